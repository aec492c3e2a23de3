#include "io_interface_base.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <iterator>
#include <new>

#include "io_messages.h"
#include "tessel.h"

namespace {

std::atomic<IORecoverClock> g_recoverClock{nullptr};

std::chrono::steady_clock::time_point RecoverNow() {
    const IORecoverClock clock = g_recoverClock.load();
    return clock != nullptr ? clock() : std::chrono::steady_clock::now();
}

constexpr BYTE kSTX = 0x02;
constexpr BYTE kETX = 0x03;

// True when the bytes end a host-status frame: ETX, then at most CR LF, and no STX left open.
bool EndsWithClosedFrame(const BYTE* data, size_t length) {
    size_t end = length;
    if (end > 0 && data[end - 1] == '\n')
        --end;
    if (end > 0 && data[end - 1] == '\r')
        --end;
    if (end == 0 || data[end - 1] != kETX)
        return false;
    bool open = false;
    for (size_t i = 0; i < end; ++i) {
        if (data[i] == kSTX)
            open = true;
        else if (data[i] == kETX)
            open = false;
    }
    return !open;
}

// Write errors after which the descriptor still works: the file system is full, not the link.
bool WriteErrorKeepsLink(int err) {
    return err == ENOSPC || err == EFBIG || err == EDQUOT;
}

} // namespace

void IOTestSetRecoverClock(IORecoverClock clock) {
    g_recoverClock.store(clock);
}

CIOInterfaceBase::CIOInterfaceBase(IIOHost* host, int32_t messageType,
                                   const IOCommonSettings& common)
    : m_common(common), m_host(host), m_messageType(messageType) {}

CIOInterfaceBase::~CIOInterfaceBase() = default;

template <class F> HRESULT CIOInterfaceBase::Guarded(F&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}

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

void CIOInterfaceBase::BeginCall() {
    m_deadline = IODeadlineIn(m_common.timeoutMs);
}

unsigned CIOInterfaceBase::CloseWaitMs() const {
    return std::min(m_common.timeoutMs, kIOCloseWaitMs);
}

void CIOInterfaceBase::Start() noexcept {
    Guarded([&] {
        std::lock_guard lock(m_mutex);
        BeginCall();
        if (!m_closed && m_fd < 0)
            Connect();
        return S_OK;
    });
}

bool CIOInterfaceBase::Connect() {
    IOLinkFailure failure;
    m_status.valid = false;
    if (OpenLink(failure)) {
        m_state = IO_STATE_CONNECTED;
        m_attemptFailed = false;
        ++m_counters.connects;
        Report(IO_MSG_CONNECTED, 0, "%s", ConnectedText());
        return true;
    }
    m_fd = -1;
    m_attemptFailed = true;
    m_lastFailedAttempt = RecoverNow();
    Report(IO_MSG_CONNECT_FAILED, failure.err, "%s", failure.text.c_str());
    return false;
}

void CIOInterfaceBase::LinkEnded(const IOLinkFailure& failure) {
    if (m_fd >= 0)
        CloseLink(false);
    m_fd = -1;
    m_status.valid = false;
    m_state = IO_STATE_LOST;
    ++m_counters.losses;
    Report(IO_MSG_LOST, failure.err, "%s", failure.text.c_str());
}

bool CIOInterfaceBase::EnsureLink(bool beforeSend) {
    if (m_fd >= 0) {
        IOLinkFailure failure;
        if (LinkIsUp(beforeSend, failure))
            return true;
        LinkEnded(failure);
    }
    // The first attempt after a loss is made at once; only failed attempts start the period.
    if (m_attemptFailed &&
        RecoverNow() - m_lastFailedAttempt < std::chrono::seconds(m_common.recoverPeriodSec))
        return false;
    return Connect();
}

int32_t CIOInterfaceBase::StateLocked() {
    // An open link is as the last send or receive left it: reading the state makes no system
    // call. A printer that closed its end is found by the check before the next send. Without
    // a link, a read is a chance to connect again (within the recover period).
    if (m_fd < 0) {
        BeginCall();
        EnsureLink(false);
    }
    return m_state;
}

HRESULT CIOInterfaceBase::Close() {
    return Guarded([&] {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return S_OK;
        m_closed = true;
        if (m_fd >= 0) {
            CloseLink(true);
            m_fd = -1;
            Note("closed");
        }
        m_state = IO_STATE_IDLE;
        m_host = nullptr;
        return S_OK;
    });
}

HRESULT CIOInterfaceBase::SendLocked(const BYTE* data, size_t length) {
    return SendLocked(data, length, m_deadline);
}

HRESULT CIOInterfaceBase::SendLocked(const BYTE* data, size_t length,
                                     IOClock::time_point deadline) {
    IOTransfer t = IOWriteAll(m_fd, IsSocket(), data, length, deadline, MayRaiseSigpipe());
    if (t.done == 0 && t.err != 0 && !WriteErrorKeepsLink(t.err) && LossShowsOnWrite()) {
        // The device went away since the last send (unplugged, perhaps plugged in again), and
        // none of these bytes went out: open it again and send them there.
        LinkEnded({std::string("connection lost: ") + std::strerror(t.err), t.err});
        if (!EnsureLink(false)) {
            ReportNotConnected(length);
            return E_FAIL;
        }
        t = IOWriteAll(m_fd, IsSocket(), data, length, deadline, MayRaiseSigpipe());
    }
    m_counters.bytesSent += t.done;
    if (t.ok()) {
        ++m_counters.sendsOk;
        return S_OK;
    }
    ++m_counters.sendsFailed;
    const std::string cause = t.timedOut ? AfxFormat("timed out after %u ms", m_common.timeoutMs)
                                         : std::string(std::strerror(t.err));
    Report(IO_MSG_SEND_FAILED, t.err, "send failed after %zu of %zu bytes: %s", t.done, length,
           cause.c_str());
    if (t.err != 0 && !WriteErrorKeepsLink(t.err)) {
        LinkEnded({"connection lost: " + cause, t.err});
    } else if (t.done > 0 && DropAfterPartialSend()) {
        LinkEnded({"connection dropped after an incomplete send, so that the rest cannot join "
                   "the next one",
                   0});
    }
    return E_FAIL;
}

void CIOInterfaceBase::ReportNotConnected(size_t length) {
    ++m_counters.sendsFailed;
    Report(IO_MSG_SEND_FAILED, 0, "send of %zu bytes failed: not connected", length);
}

void CIOInterfaceBase::ReportReceiveFailure(const IOTransfer& t, size_t got, size_t wanted) {
    if (t.timedOut) {
        if (got == 0)
            Report(IO_MSG_RECEIVE_FAILED, 0, "no reply within %u ms", m_common.timeoutMs);
        else
            Report(IO_MSG_RECEIVE_FAILED, 0, "received %zu of %zu bytes within %u ms", got, wanted,
                   m_common.timeoutMs);
        return;
    }
    const std::string cause = t.closed ? std::string(ClosedText()) : std::strerror(t.err);
    Report(IO_MSG_RECEIVE_FAILED, t.err, "receive failed after %zu bytes: %s", got, cause.c_str());
    LinkEnded({"connection lost: " + cause, t.err});
}

HRESULT CIOInterfaceBase::ReceiveReplyLocked(CBuffer& reply) {
    reply.Clear();
    BYTE chunk[4096];
    for (;;) {
        auto waitUntil = m_deadline;
        if (reply.GetLength() > 0 && EndsWithClosedFrame(reply.GetData(), reply.GetLength()))
            waitUntil = std::min(waitUntil, IODeadlineIn(kIOFrameSettleMs));
        const IOTransfer t = IOReadSome(m_fd, IsSocket(), chunk, sizeof chunk, waitUntil);
        if (t.done > 0) {
            if (FAILED(reply.Append(chunk, t.done))) {
                Report(IO_MSG_RECEIVE_FAILED, 0, "reply longer than the %zu bytes allowed",
                       reply.GetMaxSize());
                return E_OUTOFMEMORY;
            }
            continue;
        }
        if (t.timedOut && reply.GetLength() > 0)
            return S_OK;
        if (t.closed && reply.GetLength() > 0) {
            // The printer answered, then closed: the answer is whole, the link is gone.
            LinkEnded({std::string("connection lost: ") + ClosedText(), 0});
            return S_OK;
        }
        ReportReceiveFailure(t, reply.GetLength(), 0);
        return E_FAIL;
    }
}

HRESULT CIOInterfaceBase::ReadExactLocked(BYTE* out, size_t count) {
    size_t got = 0;
    while (got < count) {
        const IOTransfer t = IOReadSome(m_fd, IsSocket(), out + got, count - got, m_deadline);
        if (!t.ok()) {
            ReportReceiveFailure(t, got, count);
            return E_FAIL;
        }
        got += t.done;
    }
    return S_OK;
}

HRESULT CIOInterfaceBase::Transact(CBuffer* send, CBuffer* reply, void* /*context*/) {
    return Guarded([&] {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return E_FAIL;
        BeginCall();
        if (reply != nullptr && !CanReceive())
            return E_NOTIMPL;
        if (send != nullptr && send->m_bOverflow) {
            Note("send refused: the buffer overflowed, its content is incomplete");
            return E_INVALIDARG;
        }
        const size_t length = send != nullptr ? send->GetLength() : 0;
        if (!EnsureLink(length > 0)) {
            if (length > 0) {
                ReportNotConnected(length);
            } else if (reply != nullptr) {
                Report(IO_MSG_RECEIVE_FAILED, 0, "no reply: not connected");
            }
            return E_FAIL;
        }
        if (length > 0) {
            if (m_common.checkBeforePrint && CanReceive()) {
                const HRESULT ready = CheckReadyLocked(length);
                if (FAILED(ready))
                    return ready;
            }
            // What the printer said before these bytes says nothing about them.
            m_status.valid = false;
            const HRESULT hr = SendLocked(send->GetData(), length);
            if (FAILED(hr))
                return hr;
        }
        return reply != nullptr ? ReceiveReplyLocked(*reply) : S_OK;
    });
}

HRESULT CIOInterfaceBase::ReadBytes(void* destination, int32_t count) {
    if (count < 0)
        return E_INVALIDARG;
    if (destination == nullptr && count > 0)
        return E_POINTER;
    return Guarded([&] {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return E_FAIL;
        BeginCall();
        if (!CanReceive())
            return E_NOTIMPL;
        if (!EnsureLink(false)) {
            Report(IO_MSG_RECEIVE_FAILED, 0, "receive failed: not connected");
            return E_FAIL;
        }
        return ReadExactLocked(static_cast<BYTE*>(destination), static_cast<size_t>(count));
    });
}

HRESULT CIOInterfaceBase::ReadByte(char* out) {
    if (out == nullptr)
        return E_POINTER;
    return ReadBytes(out, 1);
}

HRESULT CIOInterfaceBase::GetState(int32_t* state) {
    if (state == nullptr)
        return E_POINTER;
    return Guarded([&] {
        std::lock_guard lock(m_mutex);
        *state = m_closed ? IO_STATE_IDLE : StateLocked();
        return S_OK;
    });
}

HRESULT CIOInterfaceBase::ReadSpecialTag(uint16_t n3, uint16_t n4, const IORequest* /*request*/,
                                         HVALUE value) {
    return Guarded([&] {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return E_FAIL;
        BeginCall();
        const bool known = (n3 == 0 && n4 == 2) || (n3 == 2 && n4 <= 6) || (n3 == 3 && n4 == 0) ||
                           (n3 == 4 && n4 <= std::size(kIOStatusFields));
        if (!known)
            return E_NOTIMPL;
        if (n3 == 4 && !CanReceive())
            return E_NOTIMPL;
        if (hvGetType(value) == HV_TYPE_INVALID)
            return E_INVALIDARG;
        if (n3 == 0 || (n3 == 2 && n4 == 0)) {
            hvSetInt(value, StateLocked());
        } else if (n3 == 2) {
            const Counters& c = m_counters;
            switch (n4) {
            case 1:
                hvSetDouble(value, static_cast<double>(c.bytesSent));
                break;
            case 2:
                hvSetDouble(value, static_cast<double>(c.sendsOk));
                break;
            case 3:
                hvSetDouble(value, static_cast<double>(c.sendsFailed));
                break;
            case 4:
                hvSetDouble(value, static_cast<double>(c.connects));
                break;
            case 5:
                hvSetDouble(value, static_cast<double>(c.losses));
                break;
            default:
                hvSetInt(value, c.lastErrno);
                break;
            }
        } else if (n3 == 3) {
            hvSetString(value, Describe().c_str());
        } else {
            return ReadStatusTag(n4, value);
        }
        return S_OK;
    });
}

HRESULT CIOInterfaceBase::ReceiveStatusLocked(IOClock::time_point deadline) {
    m_status.raw.clear();
    BYTE chunk[512];
    IOHostStatusResult result = IOHostStatusResult::Incomplete;
    std::string error;
    auto waitUntil = deadline;
    for (;;) {
        const IOTransfer t = IOReadSome(m_fd, IsSocket(), chunk, sizeof chunk, waitUntil);
        if (t.done > 0) {
            // Bounded: a garbled answer stops the loop below, long before this is large.
            m_status.raw.append(reinterpret_cast<const char*>(chunk), t.done);
            IOHostStatus parsed;
            result = IOParseHostStatus(m_status.raw.data(), m_status.raw.size(), parsed, error);
            if (result == IOHostStatusResult::Complete)
                m_status.status = parsed;
            if (result == IOHostStatusResult::Invalid)
                break;
            // Whole, but its last line end may be on its way: it would stay unread.
            if (result == IOHostStatusResult::Complete) {
                if (m_status.raw.back() == '\n')
                    break;
                waitUntil = std::min(deadline, IODeadlineIn(kIOFrameSettleMs));
            }
            continue;
        }
        if (t.timedOut && result == IOHostStatusResult::Complete)
            break;
        if (t.timedOut && !m_status.raw.empty()) {
            error += AfxFormat(" (within %u ms)", m_common.timeoutMs);
            break;
        }
        if (t.closed && !m_status.raw.empty()) {
            LinkEnded({std::string("connection lost: ") + ClosedText(), 0});
            break;
        }
        if (t.timedOut) {
            Report(IO_MSG_RECEIVE_FAILED, 0, "no reply within %u ms", m_common.timeoutMs);
            return E_FAIL;
        }
        ReportReceiveFailure(t, 0, 0);
        return E_FAIL;
    }
    m_status.valid = true;
    m_status.at = std::chrono::steady_clock::now();
    m_status.result = result;
    m_status.error = error;
    m_status.reported = false;
    return S_OK;
}

HRESULT CIOInterfaceBase::QueryStatusLocked(bool fresh) {
    if (!fresh && m_status.valid &&
        std::chrono::steady_clock::now() - m_status.at <
            std::chrono::milliseconds(m_common.statusMaxAgeMs))
        return S_OK;
    m_status.valid = false;
    if (!EnsureLink(true)) {
        Report(IO_MSG_SEND_FAILED, 0, "host status query failed: not connected");
        return E_FAIL;
    }
    static constexpr BYTE kHostStatus[] = {'~', 'H', 'S'};
    // The call's deadline bounds the question and the whole answer.
    const HRESULT hr = SendLocked(kHostStatus, sizeof kHostStatus, m_deadline);
    if (FAILED(hr))
        return hr;
    return ReceiveStatusLocked(m_deadline);
}

HRESULT CIOInterfaceBase::ParsedStatusLocked(const IOHostStatus*& status) {
    status = nullptr;
    if (m_status.result == IOHostStatusResult::Complete) {
        status = &m_status.status;
        return S_OK;
    }
    if (!m_status.reported) {
        m_status.reported = true;
        Report(IO_MSG_RECEIVE_FAILED, 0, "host status reply %s: %s",
               m_status.result == IOHostStatusResult::Invalid ? "garbled" : "incomplete",
               m_status.error.c_str());
    }
    return E_FAIL;
}

HRESULT CIOInterfaceBase::ReadStatusTag(uint16_t n4, HVALUE value) {
    HRESULT hr = QueryStatusLocked(false);
    if (FAILED(hr))
        return hr;
    if (n4 == 0) {
        hvSetString(value, m_status.raw.c_str());
        return S_OK;
    }
    const IOHostStatus* s = nullptr;
    hr = ParsedStatusLocked(s);
    if (FAILED(hr))
        return hr;
    if (kIOStatusFields[n4 - 1].kind == IOStatusFieldKind::Mode) {
        if (s->printMode >= '0' && s->printMode <= '9') {
            hvSetInt(value, s->printMode - '0');
        } else {
            const char mode[2] = {s->printMode, '\0'};
            hvSetString(value, mode);
        }
        return S_OK;
    }
    hvSetInt(value, IOStatusFieldValue(*s, n4));
    return S_OK;
}

HRESULT CIOInterfaceBase::CheckReadyLocked(size_t length) {
    const bool answered = SUCCEEDED(QueryStatusLocked(true));
    std::string why;
    if (!answered) {
        why = "no answer to the host status query";
    } else if (m_status.result != IOHostStatusResult::Complete) {
        why =
            "host status reply " +
            std::string(m_status.result == IOHostStatusResult::Invalid ? "garbled" : "incomplete") +
            ": " + m_status.error;
        m_status.reported = true;
    } else if (m_status.status.Ready()) {
        return S_OK;
    }
    ++m_counters.sendsFailed;
    if (why.empty())
        Report(IO_MSG_NOT_READY, 0, "printer not ready: %s (%zu bytes not sent)",
               m_status.status.NotReadyText().c_str(), length);
    else
        Report(IO_MSG_NOT_READY, 0, "printer status unknown, %zu bytes not sent: %s", length,
               why.c_str());
    return E_FAIL;
}

HRESULT CIOInterfaceBase::WriteSpecialTag(uint16_t n3, uint16_t n4, const IORequest* /*request*/,
                                          HVALUE /*value*/) {
    return Guarded([&] {
        std::lock_guard lock(m_mutex);
        if (m_closed)
            return E_FAIL;
        if (n3 != 2 || n4 != 0)
            return E_NOTIMPL;
        m_counters = Counters{};
        Note("counters reset");
        return S_OK;
    });
}
