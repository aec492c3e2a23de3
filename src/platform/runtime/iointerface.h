// The two COM-style interfaces between a driver object and the kit's physical-layer interface.
#pragma once

#include <cstdarg>
#include <cstdint>

#include "buffer.h"
#include "iorequest.h"
#include "ostrel.h"
#include "wintypes.h"

// {5A2819C6-E745-43F1-A465-C3B4EFE51E83}
inline constexpr IID IID_IIOHost = {0x5A2819C6, 0xE745, 0x43F1,
                                    {0xA4, 0x65, 0xC3, 0xB4, 0xEF, 0xE5, 0x1E, 0x83}};

// What the driver object offers the interface. The slot order is fixed.
struct IIOHost : IUnknown {
    virtual HRESULT GetVersion(int32_t* major, int32_t* minor) = 0;
    virtual HRESULT HostCallbackA() = 0;
    virtual HRESULT HostCallbackB() = 0;
    virtual HRESULT HostCallbackC() = 0;
    virtual HRESULT HostCallbackD(int32_t a) = 0;
    virtual HRESULT HostCallbackE(int32_t a) = 0;
    virtual HRESULT HostCallbackF(int32_t a) = 0;
    virtual HRESULT HostCallbackG(int32_t a, int32_t b) = 0;
    // Queues a message for the host: three integers (see io_messages.h for the kit's own) and
    // a printf-style text. May be called from any thread at any time.
    virtual HRESULT QueueMessage(int32_t i1, int32_t i2, int32_t i3, const char* format, ...)
        __attribute__((format(printf, 5, 6))) = 0;
    virtual HRESULT HostCallbackH(int32_t a) = 0;

  protected:
    ~IIOHost() = default;
};

// The physical-layer interface. The slot order is fixed.
struct IIOInterface : IUnknown {
    // Ends the connection cleanly; called once before the final Release.
    virtual HRESULT Close() = 0;
    // Sends every byte of send (if not null), then, if reply is not null, reads what the device
    // answers within the timeout into reply. A partial send is a failure (negative code).
    virtual HRESULT Transact(CBuffer* send, CBuffer* reply, void* context) = 0;
    // One byte received within the timeout.
    virtual HRESULT ReadByte(char* out) = 0;
    // Exactly count bytes received within the timeout.
    virtual HRESULT ReadBytes(void* destination, int32_t count) = 0;
    virtual HRESULT ReadSpecialTag(uint16_t n3, uint16_t n4, const IORequest* request,
                                   HVALUE value) = 0;
    virtual HRESULT WriteSpecialTag(uint16_t n3, uint16_t n4, const IORequest* request,
                                    HVALUE value) = 0;
    // 2 while connected; 0 never connected, 1 connecting, 3 connection lost.
    virtual HRESULT GetState(int32_t* state) = 0;

  protected:
    ~IIOInterface() = default;
};

enum : int32_t {
    IO_STATE_IDLE = 0,
    IO_STATE_CONNECTING = 1,
    IO_STATE_CONNECTED = 2,
    IO_STATE_LOST = 3,
};
