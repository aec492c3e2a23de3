// CIOInterfaceBase: the link, opened, found lost, and opened again within the recover period;
// its state, and Close.
#include "io_interface_base.h"

#include <atomic>

#include "io_messages.h"
#include "tessel.h"

namespace {

std::atomic<IORecoverClock> g_recoverClock{nullptr};

std::chrono::steady_clock::time_point RecoverNow() {
    const IORecoverClock clock = g_recoverClock.load();
    return clock != nullptr ? clock() : std::chrono::steady_clock::now();
}

} // namespace

void IOTestSetRecoverClock(IORecoverClock clock) {
    g_recoverClock.store(clock);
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
    m_owedFrames = 0; // a link opened anew owes no answer
    if (OpenLink(failure)) {
        m_state = IO_STATE_CONNECTED;
        m_linkUp.store(true, std::memory_order_release);
        m_attemptFailed = false;
        m_silent = false;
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

void CIOInterfaceBase::DropLinkLocked(bool orderly) {
    m_linkUp.store(false, std::memory_order_release);
    if (m_fd >= 0)
        CloseLink(orderly);
    m_fd = -1;
    m_state = IO_STATE_LOST;
}

void CIOInterfaceBase::LinkEnded(const IOLinkFailure& failure) {
    DropLinkLocked(false);
    m_status.valid = false;
    ++m_counters.losses;
    Report(IO_MSG_LOST, failure.err, "%s", failure.text.c_str());
}

bool CIOInterfaceBase::EnsureLink(bool beforeSend) {
    // Counted, not only dropped with the rest of what came unasked.
    if (beforeSend && m_owedFrames > 0)
        CollectOwedLocked(IOClock::now());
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
        m_linkUp.store(false, std::memory_order_release);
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

HRESULT CIOInterfaceBase::GetState(int32_t* state) {
    if (state == nullptr)
        return E_POINTER;
    // An open link answers as StateLocked would, without a system call or the lock.
    if (m_linkUp.load(std::memory_order_acquire)) {
        *state = IO_STATE_CONNECTED;
        return S_OK;
    }
    return Guarded([&] {
        std::lock_guard lock(m_mutex);
        *state = m_closed ? IO_STATE_IDLE : StateLocked();
        return S_OK;
    });
}
