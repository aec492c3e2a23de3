#include "iodriver.h"

#include <cerrno>
#include <string>

#include "io_messages.h"
#include "tessel.h"

CIODriver::CIODriver(HVALUE settings) : CIODriver(settings, nullptr) {}

CIODriver::CIODriver(HVALUE settings, const char* lent)
    : m_nRefs(0), m_pInterface(nullptr), m_config(settings, lent), m_ioContext{},
      m_listMessages(10) {
    m_nRefs = 1;
    // The log follows the settings from the moment the object exists, so that the start lines
    // of drvStartComm already go where the settings say.
    ApplyLogSettings();
}

CIODriver::~CIODriver() {
    LogClose();
    while (!m_listMessages.IsEmpty())
        hvRelease(static_cast<HVALUE>(reinterpret_cast<uintptr_t>(m_listMessages.RemoveHead())));
}

HRESULT CIODriver::QueryInterface(REFIID iid, void** out) {
    if (!out)
        return E_POINTER;
    *out = nullptr;
    if (IsEqualGUID(iid, IID_IUnknown) || IsEqualGUID(iid, IID_IIOHost)) {
        *out = static_cast<IIOHost*>(this);
        AddRef();
        return S_OK;
    }
    return E_NOINTERFACE;
}

ULONG CIODriver::AddRef() { return static_cast<ULONG>(++m_nRefs); }

ULONG CIODriver::Release() {
    int32_t n = --m_nRefs;
    if (n == 0) {
        delete this;
        return 0;
    }
    return static_cast<ULONG>(n);
}

HRESULT CIODriver::GetVersion(int32_t* major, int32_t* minor) {
    // 0x0109 is the kit version 1.09 that the start banner names.
    if (major)
        *major = 0x0109;
    if (minor)
        *minor = 0x0106;
    return S_OK;
}

HRESULT CIODriver::IOReadValue(const IORequest* r, HVALUE v) { return IORead(r, v); }
HRESULT CIODriver::IOWriteValue(const IORequest* r, HVALUE v) { return IOWrite(r, v); }
HRESULT CIODriver::IOReadBlock(const IORequest* r, HVALUE v) { return IORead(r, v); }
HRESULT CIODriver::IOWriteBlock(const IORequest* r, HVALUE v) { return IOWrite(r, v); }
HRESULT CIODriver::IORead25(const IORequest* r, HVALUE v) { return IORead(r, v); }
HRESULT CIODriver::IOWrite26(const IORequest* r, HVALUE v) { return IOWrite(r, v); }
HRESULT CIODriver::IOWrite38(const IORequest* r, HVALUE v) { return IOWriteEx(r, v); }
HRESULT CIODriver::IOWrite58(const IORequest* r, HVALUE v) { return IOWriteEx(r, v); }
HRESULT CIODriver::IOWriteEx(const IORequest* r, HVALUE v) { return IOWrite(r, v); }
HRESULT CIODriver::IORead(const IORequest*, HVALUE) { return E_NOTIMPL; }
HRESULT CIODriver::IOWrite(const IORequest*, HVALUE) { return E_NOTIMPL; }
HRESULT CIODriver::OnInterfaceStopped() { return S_OK; }
HRESULT CIODriver::OnSettingChanged(const CString*) { return S_OK; }

HRESULT CIODriver::StartIO(BOOL force) {
    if (m_pInterface)
        return E_FAIL;
    if (!force && m_config.GetInt("IO.StartOffline", 0) != 0) {
        Log(logDriver, "I/O Interface not activated, the driver is OFFLINE!!!");
        return S_FALSE;
    }
    return IOCreateIOInterface2(m_config, this, &m_pInterface);
}

HRESULT CIODriver::StopIO() {
    if (m_pInterface) {
        OnBeforeStop();
        m_pInterface->Close();
        m_pInterface->Release();
        m_pInterface = nullptr;
    }
    OnInterfaceStopped();
    return S_OK;
}

void CIODriver::ApplyLogSettings() {
    if (m_config.GetInt("IO.Log.Enable", 0) == 0) {
        LogClose();
        return;
    }
    CString name;
    m_config.GetStr("IO.Log.Filename", name);
    std::string why;
    // The log is closed now, so the message says all there is to know.
    if (!LogToFile(name, &why))
        QueueMessage(IO_MSG_LOG_REFUSED, 0, errno,
                     "The log file \"%s\" is not used: %s; the driver goes on without a log",
                     name.GetString(), why.c_str());
}
