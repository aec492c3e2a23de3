// CIOInterfaceBase: the COM reference count and the reporting of events to the log and the
// host's message queue.
#include "io_interface_base.h"

#include "io_messages.h"
#include "tessel.h"

CIOInterfaceBase::CIOInterfaceBase(IIOHost* host, int32_t messageType,
                                   const IOCommonSettings& common)
    : m_common(common), m_host(host), m_messageType(messageType) {}

CIOInterfaceBase::~CIOInterfaceBase() = default;

HRESULT CIOInterfaceBase::QueryInterface(REFIID iid, void** out) {
    if (out == nullptr)
        return E_POINTER;
    if (iid == IID_IUnknown || iid == IID_IIOInterface) {
        *out = static_cast<IIOInterface*>(this);
        AddRef();
        return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
}

ULONG CIOInterfaceBase::AddRef() {
    return m_refs.fetch_add(1, std::memory_order_relaxed) + 1;
}

ULONG CIOInterfaceBase::Release() {
    const ULONG left = m_refs.fetch_sub(1, std::memory_order_acq_rel) - 1;
    if (left == 0) {
        Close();
        delete this;
    }
    return left;
}

namespace {

// The formatted text, or the format itself when formatting fails (out of memory).
std::string FormatOrRaw(const char* format, va_list args) {
    try {
        return AfxFormatV(format, args);
    } catch (...) {
        return format;
    }
}

} // namespace

void CIOInterfaceBase::Report(int32_t message, int err, const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatOrRaw(format, args);
    va_end(args);
    if (message != IO_MSG_CONNECTED && message != IO_MSG_SETTING)
        m_counters.lastErrno = err;
    Log(logDriver, "%s: %s", m_name.c_str(), text.c_str());
    if (m_host != nullptr)
        m_host->QueueMessage(message, m_messageType, err, "%s: %s", m_name.c_str(), text.c_str());
}

void CIOInterfaceBase::Note(const char* format, ...) {
    va_list args;
    va_start(args, format);
    const std::string text = FormatOrRaw(format, args);
    va_end(args);
    Log(logDriver, "%s: %s", m_name.c_str(), text.c_str());
}
