#include "iodriver.h"
#include "tessel.h"

BOOL CIODriver::IsConnected() {
    if (!m_pInterface)
        return FALSE;
    int32_t state = 0;
    if (m_pInterface->GetState(&state) < 0)
        return FALSE;
    return state == IO_STATE_CONNECTED ? TRUE : FALSE;
}

HRESULT CIODriver::Send(CBuffer& request) {
    if (!m_pInterface)
        return E_FAIL;
    if (request.m_bOverflow)
        return E_OUTOFMEMORY;
    return m_pInterface->Transact(&request, nullptr, m_ioContext);
}

HRESULT CIODriver::Transact(CBuffer& request, CBuffer& reply) {
    reply.Clear();
    if (!m_pInterface)
        return E_FAIL;
    if (request.m_bOverflow)
        return E_OUTOFMEMORY;
    HRESULT hr = m_pInterface->Transact(&request, &reply, m_ioContext);
    if (hr < 0)
        return hr;
    if (reply.m_bOverflow) {
        reply.Clear();
        return E_OUTOFMEMORY;
    }
    return hr;
}

HRESULT CIODriver::Receive(CBuffer& reply) {
    reply.Clear();
    if (!m_pInterface)
        return E_FAIL;
    HRESULT hr = m_pInterface->Transact(nullptr, &reply, m_ioContext);
    if (hr < 0)
        return hr;
    if (reply.m_bOverflow) {
        reply.Clear();
        return E_OUTOFMEMORY;
    }
    return hr;
}

HRESULT CIODriver::sgetc(CBuffer& buffer, char* out) {
    *out = 0;
    if (!m_pInterface) {
        Log(logDriver, "sgetc failed, I/O interface is not connected!");
        return E_FAIL;
    }
    HRESULT hr = m_pInterface->ReadByte(out);
    if (hr < 0)
        return hr;
    return buffer.Append(static_cast<BYTE>(*out));
}

HRESULT CIODriver::sgets(CBuffer& buffer, int32_t n) {
    if (!m_pInterface) {
        Log(logDriver, "sgets failed, I/O interface is not connected!");
        return E_FAIL;
    }
    if (n <= 0)
        return E_INVALIDARG;
    BYTE* reserved = nullptr;
    HRESULT hr = buffer.GrowAlloc(n, &reserved);
    if (hr < 0)
        return hr;
    return m_pInterface->ReadBytes(reserved, n);
}
