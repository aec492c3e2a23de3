/*
 * Works out a raw block's layout from its contents and brings older ones into a version 3 copy. A
 * current block is passed on by pointer, so the host's memory must stay valid as long as Get's
 * result is used; for older blocks that result points into the CRequestBlock itself.
 */
#include "request_block.h"

#include <cstring>

namespace {

// Copies bytes instead of casting the pointer, since packed offsets such as 18 and 22 are not
// aligned for 32-bit values.
template <typename T> T ReadAt(const void* raw, size_t offset) {
    T v;
    std::memcpy(&v, static_cast<const unsigned char*>(raw) + offset, sizeof v);
    return v;
}

bool ExtrasZeroAt(const void* raw, size_t word1, size_t word2, size_t byte3, size_t byte4) {
    return ReadAt<uint32_t>(raw, word1) == 0 && ReadAt<uint32_t>(raw, word2) == 0 &&
           ReadAt<uint8_t>(raw, byte3) == 0 && ReadAt<uint8_t>(raw, byte4) == 0;
}

// Bit 0x20 of the operation marks a packed block (38 and 58 carry it as well).
constexpr uint16_t kPackedBit = 0x20;

} // namespace

RequestLayout DetectRequestLayout(const void* raw) {
    if (ReadAt<uint16_t>(raw, 0) == 3)
        return RequestLayout::Current;
    if (ReadAt<uint16_t>(raw, 2) & kPackedBit)
        return RequestLayout::Packed;
    // Aligned is tried before packed. A packed block with zero extras and handle 5 has 5 in byte
    // 28 on a little-endian machine, so this test fails and the next one finds it.
    if (ExtrasZeroAt(raw, 20, 24, 28, 29))
        return RequestLayout::Aligned;
    if (ExtrasZeroAt(raw, 18, 22, 26, 27))
        return RequestLayout::Packed;
    return RequestLayout::Unrecognised;
}

bool CRequestBlock::Convert(const void* raw) {
    m_layout = DetectRequestLayout(raw);
    if (m_layout == RequestLayout::Current) {
        m_pBlock = static_cast<const IORequest*>(raw);
        return true;
    }
    if (m_layout == RequestLayout::Unrecognised)
        return false;

    const uint16_t version = ReadAt<uint16_t>(raw, 0);
    // Without this test, a 32-byte packed block of version 1 would be read past its end.
    const bool hasMessage = version >= 2;
    IORequest& b = m_converted;
    std::memset(&b, 0, sizeof b);
    b.version = 3;
    // version .. N4 share the first 18 bytes in every layout.
    std::memcpy(reinterpret_cast<unsigned char*>(&b) + 2, static_cast<const unsigned char*>(raw) + 2, 16);

    if (m_layout == RequestLayout::Packed) {
        b.extra1 = ReadAt<uint32_t>(raw, 18);
        b.extra2 = ReadAt<uint32_t>(raw, 22);
        b.extra3 = ReadAt<uint8_t>(raw, 26);
        b.extra4 = ReadAt<uint8_t>(raw, 27);
        b.hValue = ReadAt<HVALUE>(raw, 28);
        if (hasMessage)
            b.hMessage = ReadAt<HVALUE>(raw, 32);
        // An old read of several elements is a block read.
        if (b.operation == IO_OP_READ && b.size > 1)
            b.operation = IO_OP_READ_BLOCK;
    } else {
        // The extras stay zero from the memset: this layout is only detected when they are zero.
        b.hValue = ReadAt<HVALUE>(raw, 32);
        if (hasMessage)
            b.hMessage = ReadAt<HVALUE>(raw, 36);
    }

    if (!b.hMessage) {
        m_hTemporary = hvCreate();
        if (!m_hTemporary)
            return false;
        b.hMessage = m_hTemporary;
    }
    m_pBlock = &b;
    return true;
}

// Only the value made by Convert is released; an hMessage that came from the host is left alone.
CRequestBlock::~CRequestBlock() {
    if (m_hTemporary)
        hvRelease(m_hTemporary);
}
