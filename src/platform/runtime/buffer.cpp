/*
 * Collects bytes in a vector up to a fixed maximum, either copying them in or handing out new room
 * at the end for the caller to fill. Both ways check the limit before touching the vector, so a
 * refused request leaves the contents as they were.
 */
#include "buffer.h"

#include <new>

CBuffer::CBuffer(size_t maxSize) : m_maxSize(maxSize) {}

HRESULT CBuffer::Append(const void* data, size_t length) {
    // Comes before the null check, so an empty append succeeds even with a null pointer.
    if (length == 0)
        return S_OK;
    if (data == nullptr)
        return E_POINTER;
    // Written as a subtraction: size + length could wrap for a huge length.
    if (length > m_maxSize - m_data.size()) {
        m_bOverflow = TRUE;
        return E_OUTOFMEMORY;
    }
    const BYTE* bytes = static_cast<const BYTE*>(data);
    try {
        m_data.insert(m_data.end(), bytes, bytes + length);
    } catch (const std::bad_alloc&) {
        // insert gives the strong guarantee: nothing was appended, which the flag records.
        m_bOverflow = TRUE;
        return E_OUTOFMEMORY;
    }
    return S_OK;
}

HRESULT CBuffer::Append(BYTE byte) {
    return Append(&byte, 1);
}

void CBuffer::Clear() {
    m_data.clear();
    m_bOverflow = FALSE;
}

HRESULT CBuffer::GrowAlloc(long n, BYTE** out) {
    if (out == nullptr)
        return E_POINTER;
    *out = nullptr;
    if (n < 0)
        return E_INVALIDARG;
    const size_t count = static_cast<size_t>(n);
    if (count > m_maxSize - m_data.size()) {
        m_bOverflow = TRUE;
        return E_OUTOFMEMORY;
    }
    // The offset is kept, not a pointer, because resize may move the storage. For the same reason,
    // a pointer from an earlier call may no longer be valid after the buffer grows.
    const size_t start = m_data.size();
    try {
        m_data.resize(start + count);
    } catch (const std::bad_alloc&) {
        m_bOverflow = TRUE;
        return E_OUTOFMEMORY;
    }
    *out = m_data.data() + start;
    return S_OK;
}
