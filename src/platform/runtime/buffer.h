// CBuffer: the kit's byte buffer, bounded by a maximum size. An append that would grow the
// buffer past the maximum is refused whole and sets m_bOverflow, which stays set until Clear.
#pragma once

#include <cstddef>
#include <vector>

#include "wintypes.h"

#define TESSEL_API __attribute__((visibility("default")))

class TESSEL_API CBuffer {
  public:
    static constexpr size_t kDefaultMaxSize = 1u << 20; // 1 MiB

    explicit CBuffer(size_t maxSize = kDefaultMaxSize);

    // S_OK, or E_OUTOFMEMORY (m_bOverflow set, nothing appended) past the maximum.
    HRESULT Append(const void* data, size_t length);
    HRESULT Append(BYTE byte);
    // Empties the buffer and clears m_bOverflow.
    void Clear();
    // Reserves n bytes at the end (contents unspecified) and points *out at them; the bytes
    // belong to the buffer from then on. Same overflow rule as Append; E_INVALIDARG for n < 0.
    HRESULT GrowAlloc(long n, BYTE** out);

    const BYTE* GetData() const { return m_data.data(); }
    size_t GetLength() const { return m_data.size(); }
    size_t GetMaxSize() const { return m_maxSize; }
    // Bytes the buffer holds room for without allocating; Clear keeps them.
    size_t GetCapacity() const { return m_data.capacity(); }

    BOOL m_bOverflow = FALSE;

  private:
    std::vector<BYTE> m_data;
    size_t m_maxSize;
};
