// CIOInterfaceBase: the host status query, its answer kept for IO.Status.MaxAgeMs, the status
// tags and the check before a print.
#include "io_interface_base.h"

#include <algorithm>

#include "io_messages.h"
#include "tessel.h"

namespace {

constexpr unsigned kHostStatusFrames = 3;
constexpr BYTE kEtx = 0x03;

} // namespace

void CIOInterfaceBase::CollectOwedLocked(IOClock::time_point until) {
    BYTE chunk[512];
    size_t dropped = 0;
    while (m_owedFrames > 0 && m_fd >= 0) {
        const IOTransfer t = IOReadSome(m_fd, IsSocket(), chunk, sizeof chunk, until);
        if (t.done == 0)
            break;
        dropped += t.done;
        for (size_t i = 0; i < t.done && m_owedFrames > 0; ++i)
            m_owedFrames -= chunk[i] == kEtx ? 1 : 0;
    }
    if (dropped > 0)
        Note("dropped %zu bytes of the late answer to an earlier host status query", dropped);
}

bool CIOInterfaceBase::SettleOwedLocked() {
    if (m_owedFrames == 0 || m_fd < 0)
        return true;
    // A socket is not waited for: a new connection owes nothing.
    CollectOwedLocked(IsSocket() ? IOClock::now() : m_deadline);
    if (m_owedFrames == 0)
        return true;
    m_owedFrames = 0;
    if (IsSocket()) {
        Note("the connection is opened again: the answer to an earlier host status query has "
             "not come");
        // The printer answered nothing for a whole timeout: its close is not awaited.
        m_silent = true;
        DropLinkLocked(true);
        return true;
    }
    m_silent = true;
    Report(IO_MSG_RECEIVE_FAILED, 0,
           "no reply within %u ms to an earlier host status query: it is taken for lost",
           m_common.timeoutMs);
    return false;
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
            // The rest of a cut answer is not owed: without its first line (and each line has
            // a field count of its own) it cannot pass for an answer, only garble one.
            error += AfxFormat(" (within %u ms)", m_common.timeoutMs);
            break;
        }
        if (t.closed && !m_status.raw.empty()) {
            LinkEnded({std::string("connection lost: ") + ClosedText(), 0});
            break;
        }
        if (t.timedOut) {
            m_silent = true;
            m_owedFrames = kHostStatusFrames;
            Report(IO_MSG_RECEIVE_FAILED, 0, "no reply within %u ms", m_common.timeoutMs);
            return E_FAIL;
        }
        ReportReceiveFailure(t, 0, 0);
        return E_FAIL;
    }
    m_silent = false;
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
    if (!SettleOwedLocked())
        return E_FAIL;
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
