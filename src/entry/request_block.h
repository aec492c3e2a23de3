// Brings a request block of any layout version to the current 40-byte layout.
//
// Older blocks (version other than 3) come packed (no alignment gaps; 32 bytes, 36 with
// hMessage) or aligned (the current offsets; 36 bytes, 40 with hMessage), with no field that
// says which. hMessage is present from version 2 on (version 0 counts as 1, above 3 as 2).
#pragma once

#include "iorequest.h"

enum class RequestLayout { Current, Packed, Aligned, Unrecognised };

// Which layout the raw block has; reads only bytes that both older layouts have.
RequestLayout DetectRequestLayout(const void* raw);

// The block that dispatch receives. Holds a converted copy and its temporary hMessage value
// when the host's block was an older layout; the temporary is released on destruction.
class CRequestBlock {
  public:
    CRequestBlock() = default;
    ~CRequestBlock();
    CRequestBlock(const CRequestBlock&) = delete;
    CRequestBlock& operator=(const CRequestBlock&) = delete;

    // False when the layout is not recognised or the temporary value cannot be created; then
    // nothing may be dispatched.
    bool Convert(const void* raw);

    const IORequest* Get() const { return m_pBlock; }
    HVALUE Temporary() const { return m_hTemporary; }
    RequestLayout Layout() const { return m_layout; }

  private:
    IORequest m_converted{};
    const IORequest* m_pBlock = nullptr;
    HVALUE m_hTemporary = 0;
    RequestLayout m_layout = RequestLayout::Unrecognised;
};
