// CIODriver: the base of every driver object. It is what the host talks to between
// drvStartComm and drvStopComm, and what the kit's interface talks back to (IIOHost).
#pragma once

#include <atomic>
#include <cstdint>
#include <string>

#include "afx.h"
#include "buffer.h"
#include "config_data.h"
#include "iointerface.h"
#include "iorequest.h"
#include "ostrel.h"
#include "wintypes.h"

class CIODriver : public IIOHost {
  public:
    explicit CIODriver(HVALUE settings);
    // The text setting lent is shared with the record, not copied (CConfigData::TakeLent).
    CIODriver(HVALUE settings, const char* lent);

    // IUnknown
    HRESULT QueryInterface(REFIID iid, void** out) override;
    ULONG AddRef() override;
    ULONG Release() override;

    // IIOHost
    HRESULT GetVersion(int32_t* major, int32_t* minor) override;
    HRESULT HostCallbackA() override { return S_OK; }
    HRESULT HostCallbackB() override { return S_OK; }
    HRESULT HostCallbackC() override { return E_FAIL; }
    HRESULT HostCallbackD(int32_t) override { return S_OK; }
    HRESULT HostCallbackE(int32_t) override { return S_OK; }
    HRESULT HostCallbackF(int32_t) override { return E_FAIL; }
    HRESULT HostCallbackG(int32_t a, int32_t b) override = 0;
    HRESULT QueueMessage(int32_t i1, int32_t i2, int32_t i3, const char* format, ...) override
        __attribute__((format(printf, 5, 6)));
    HRESULT HostCallbackH(int32_t) override { return S_OK; }

    virtual ~CIODriver();

    // The I/O operations a concrete driver overrides; the defaults end in IORead / IOWrite.
    virtual HRESULT IOReadValue(const IORequest* request, HVALUE value);
    virtual HRESULT IOWriteValue(const IORequest* request, HVALUE value);
    virtual HRESULT IOReadBlock(const IORequest* request, HVALUE value);
    virtual HRESULT IOWriteBlock(const IORequest* request, HVALUE value);
    virtual HRESULT IORead25(const IORequest* request, HVALUE value);
    virtual HRESULT IOWrite26(const IORequest* request, HVALUE value);
    virtual HRESULT IOWrite38(const IORequest* request, HVALUE value);
    virtual HRESULT IOWrite58(const IORequest* request, HVALUE value);
    virtual HRESULT IOWriteEx(const IORequest* request, HVALUE value);
    virtual HRESULT IORead(const IORequest* request, HVALUE value);
    virtual HRESULT IOWrite(const IORequest* request, HVALUE value);
    virtual HRESULT OnInterfaceStopped();
    virtual HRESULT OnSettingChanged(const CString* name);
    // After each read of the printer's status (special reads N3 = 4) with its result.
    virtual void OnStatusAnswer(HRESULT) {}
    // Before the interface of a stop is closed, while it is still there.
    virtual void OnBeforeStop() {}
    // After a special read N3 = 4 that the interface answered (request and value as the host
    // gave them).
    virtual void OnStatusAnswered(const IORequest* /*request*/, HVALUE /*value*/) {}

    // S_OK (or another non-negative creation result) when the interface was created; S_FALSE
    // when "IO.StartOffline" holds the driver off-line (force 0 only); E_FAIL when an interface
    // exists already; the creation's negative result otherwise.
    HRESULT StartIO(BOOL force);
    // Closes and releases the interface, if any. Always S_OK.
    HRESULT StopIO();
    // Opens or closes the kit log as "IO.Log.Enable" and "IO.Log.Filename" say.
    void ApplyLogSettings();

    // Routes one request (version 3 block) to the I/O operations or the special tags.
    HRESULT DispatchIO(const IORequest* request, HVALUE value);
    // The driver commands of the special tag (65535, 0, 0, command).
    HRESULT DriverCommand(uint16_t command, const IORequest* request, HVALUE value);

    // Status parameters "LOG" and "LOGFILE".
    virtual HRESULT GetStatus(const char* name, HVALUE value);
    virtual HRESULT SetStatus(const char* name, HVALUE value);

    // Transport helpers over the interface.
    BOOL IsConnected();
    HRESULT Send(CBuffer& request);
    HRESULT Transact(CBuffer& request, CBuffer& reply);
    HRESULT Receive(CBuffer& reply);
    HRESULT sgetc(CBuffer& buffer, char* out);
    HRESULT sgets(CBuffer& buffer, int32_t n);

    // Read-only views for tests and the host of the object.
    IIOInterface* GetInterface() const { return m_pInterface; }
    CConfigData& GetConfig() { return m_config; }
    INT_PTR GetQueueLength();
    // Messages queued since the object exists, and the text of the latest one: a caller that
    // counted before a call learns what the call reported.
    uint64_t MessagesQueued();
    std::string LatestMessage();

  protected:
    std::atomic<int32_t> m_nRefs;
    IIOInterface* m_pInterface;
    CConfigData m_config;
    uint32_t m_ioContext[5]; // the kit's transaction context; passed with every Transact
    CCriticalSection m_csMessages;
    CPtrList m_listMessages; // HVALUE messages, oldest at the head
    uint64_t m_messagesQueued = 0;
    std::string m_latestMessage;
};
