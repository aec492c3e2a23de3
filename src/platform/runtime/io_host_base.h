// CIOHostBase: an IIOHost that is no driver, for code that only opens an interface to hear
// what it says. It lives as long as the interfaces it is given (AddRef and Release count
// nothing), answers version 1.0, offers no other interface and implements no callback; what
// becomes of the queued messages is the derived class's QueueMessage.
#pragma once

#include "iointerface.h"

class CIOHostBase : public IIOHost {
  public:
    HRESULT QueryInterface(REFIID, void** out) override {
        *out = nullptr;
        return E_NOINTERFACE;
    }
    ULONG AddRef() override { return 1; }
    ULONG Release() override { return 1; }
    HRESULT GetVersion(int32_t* major, int32_t* minor) override {
        *major = 1;
        *minor = 0;
        return S_OK;
    }
    HRESULT HostCallbackA() override { return E_NOTIMPL; }
    HRESULT HostCallbackB() override { return E_NOTIMPL; }
    HRESULT HostCallbackC() override { return E_NOTIMPL; }
    HRESULT HostCallbackD(int32_t) override { return E_NOTIMPL; }
    HRESULT HostCallbackE(int32_t) override { return E_NOTIMPL; }
    HRESULT HostCallbackF(int32_t) override { return E_NOTIMPL; }
    HRESULT HostCallbackG(int32_t, int32_t) override { return E_NOTIMPL; }
    HRESULT HostCallbackH(int32_t) override { return E_NOTIMPL; }

  protected:
    ~CIOHostBase() = default;
};
