#include <cstring>
#include <new>

#include "iodriver.h"
#include "tessel.h"

namespace {
constexpr INT_PTR kMaxQueuedMessages = 100;

void* ToItem(HVALUE h) { return reinterpret_cast<void*>(static_cast<uintptr_t>(h)); }
HVALUE FromItem(void* p) { return static_cast<HVALUE>(reinterpret_cast<uintptr_t>(p)); }
} // namespace

HRESULT CIODriver::QueueMessage(int32_t i1, int32_t i2, int32_t i3, const char* format, ...) {
    if (!format)
        return E_POINTER;
    std::string text;
    try {
        va_list args;
        va_start(args, format);
        text = AfxFormatV(format, args);
        va_end(args);
    } catch (...) {
        return E_OUTOFMEMORY;
    }
    HVALUE message = hvCreate();
    if (!message)
        return E_OUTOFMEMORY;
    if (!hvDim(message, 138, 4)) {
        hvRelease(message);
        return E_OUTOFMEMORY;
    }
    hvSetElementInt(message, 0, i1);
    hvSetElementInt(message, 1, i2);
    hvSetElementInt(message, 2, i3);
    hvSetElementString(message, 3, text.c_str());

    CSingleLock lock(&m_csMessages, TRUE);
    try {
        m_listMessages.AddTail(ToItem(message));
    } catch (const std::bad_alloc&) {
        // The list could not take it: the message goes, the queue stays as it was.
        lock.Unlock();
        hvRelease(message);
        return E_OUTOFMEMORY;
    }
    while (m_listMessages.GetCount() > kMaxQueuedMessages)
        hvRelease(FromItem(m_listMessages.RemoveHead()));
    ++m_messagesQueued;
    m_latestMessage = std::move(text);
    return S_OK;
}

uint64_t CIODriver::MessagesQueued() {
    CSingleLock lock(&m_csMessages, TRUE);
    return m_messagesQueued;
}

std::string CIODriver::LatestMessage() {
    CSingleLock lock(&m_csMessages, TRUE);
    return m_latestMessage;
}

INT_PTR CIODriver::GetQueueLength() {
    CSingleLock lock(&m_csMessages, TRUE);
    return m_listMessages.GetCount();
}

HRESULT CIODriver::GetStatus(const char* name, HVALUE value) {
    if (!name || !value)
        return E_POINTER;
    hvClear(value);
    if (std::strcmp(name, "LOG") == 0) {
        int v = m_config.GetInt("IO.Log.Enable", 0);
        hvSetInt(value, v);
        Log(logDriver, "drvGetStatus('%s') = %d (%s)", name, v, v ? "ON" : "OFF");
        return S_OK;
    }
    if (std::strcmp(name, "LOGFILE") == 0) {
        CString file;
        m_config.GetStr("IO.Log.Filename", file);
        hvSetString(value, file);
        Log(logDriver, "drvGetStatus('%s') = '%s'", name, file.GetString());
        return S_OK;
    }
    Log(logDriver, "drvGetStatus('%s') = error, invalid parameter", name);
    return E_INVALIDARG;
}

HRESULT CIODriver::SetStatus(const char* name, HVALUE value) {
    if (!name || !value)
        return E_POINTER;
    if (std::strcmp(name, "LOG") == 0) {
        int32_t v = 0;
        if (!hvGetInt(value, &v))
            return E_INVALIDARG;
        if (!m_config.PutInt("IO.Log.Enable", v))
            return E_INVALIDARG;
        // The OFF line goes to the log that is about to close, the ON line to the one just
        // opened: either way the switch is recorded where the reader looks.
        if (v == 0)
            Log(logDriver, "drvSetStatus('%s') = OFF", name);
        ApplyLogSettings();
        if (v != 0)
            Log(logDriver, "drvSetStatus('%s') = ON", name);
        return S_OK;
    }
    if (std::strcmp(name, "LOGFILE") == 0) {
        const char* text = nullptr;
        if (!hvGetString(value, &text) || !text)
            return E_INVALIDARG;
        // The value's text may change under a concurrent host write; keep our own copy.
        std::string file(text);
        if (!m_config.PutStr("IO.Log.Filename", file.c_str()))
            return E_INVALIDARG;
        Log(logDriver, "drvSetStatus('%s') = '%s' (before apply)", name, file.c_str());
        ApplyLogSettings();
        Log(logDriver, "drvSetStatus('%s') = '%s' (after apply)", name, file.c_str());
        return S_OK;
    }
    Log(logDriver, "drvSetStatus('%s') = error, invalid parameter", name);
    return E_INVALIDARG;
}
