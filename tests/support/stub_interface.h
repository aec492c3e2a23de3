// The part of an interface that a stand-in printer rarely cares about: COM reference counting
// and IUnknown, and a connected link that answers nothing else. A test or benchmark overrides
// what its printer does. Header only, so that programs without GoogleTest can use it.
#pragma once

#include <atomic>

#include "iointerface.h"

namespace test {

class StubInterface : public IIOInterface {
  public:
    HRESULT QueryInterface(REFIID iid, void** out) override {
        if (!out)
            return E_POINTER;
        *out = nullptr;
        if (!IsEqualGUID(iid, IID_IUnknown))
            return E_NOINTERFACE;
        *out = this;
        AddRef();
        return S_OK;
    }
    ULONG AddRef() override { return static_cast<ULONG>(++m_refs); }
    ULONG Release() override {
        const int n = --m_refs;
        if (n == 0) {
            OnLastRelease();
            delete this;
        }
        return static_cast<ULONG>(n);
    }
    HRESULT Close() override { return S_OK; }
    HRESULT Transact(CBuffer*, CBuffer*, void*) override { return S_OK; }
    HRESULT ReadByte(char*) override { return E_FAIL; }
    HRESULT ReadBytes(void*, int32_t) override { return E_FAIL; }
    HRESULT ReadSpecialTag(uint16_t, uint16_t, const IORequest*, HVALUE) override {
        return E_NOTIMPL;
    }
    HRESULT WriteSpecialTag(uint16_t, uint16_t, const IORequest*, HVALUE) override {
        return E_NOTIMPL;
    }
    HRESULT GetState(int32_t* state) override {
        *state = IO_STATE_CONNECTED;
        return S_OK;
    }

  protected:
    virtual ~StubInterface() = default;
    // Called once the last reference is gone, just before the object is deleted.
    virtual void OnLastRelease() {}

  private:
    std::atomic<int> m_refs{1};
};

} // namespace test
