// CIOInterfaceBase: the calls that send and receive, each within its deadline, and the reply
// rule.
#include "io_interface_base.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "io_messages.h"
#include "tessel.h"

namespace {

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

void CIOInterfaceBase::BeginCall() {
    m_deadline = IODeadlineIn(m_common.timeoutMs);
}

unsigned CIOInterfaceBase::CloseWaitMs() const {
    return std::min(m_common.timeoutMs, kIOCloseWaitMs);
}

HRESULT CIOInterfaceBase::SendLocked(const BYTE* data, size_t length, IOClock::time_point deadline,
                                     bool more) {
    IOTransfer t = IOWriteAll(m_fd, IsSocket(), data, length, deadline, MayRaiseSigpipe(), more);
    if (t.done == 0 && t.err != 0 && !WriteErrorKeepsLink(t.err) && LossShowsOnWrite()) {
        // The device went away since the last send (unplugged, perhaps plugged in again), and
        // none of these bytes went out: open it again and send them there.
        LinkEnded({std::string("connection lost: ") + std::strerror(t.err), t.err});
        if (!EnsureLink(false)) {
            ReportNotConnected(length);
            return E_FAIL;
        }
        t = IOWriteAll(m_fd, IsSocket(), data, length, deadline, MayRaiseSigpipe(), more);
    }
    m_counters.bytesSent += t.done;
    if (t.ok()) {
        ++m_counters.sendsOk;
        return S_OK;
    }
    ++m_counters.sendsFailed;
    if (t.done > 0)
        TakeBackPartialSend(t.done);
    if (t.timedOut && t.done == 0)
        m_silent = true;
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
        m_silent = m_silent || got == 0;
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
            m_silent = false;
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
    m_silent = false;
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
        // A send that a later status query confirms goes out on the open link as it is: a
        // lost link shows in the send after it, or in that query, which looks first.
        const bool confirmedLater = m_confirmedByQuery && length > 0 && reply == nullptr;
        if (!(confirmedLater && m_fd >= 0) && !EnsureLink(length > 0)) {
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
            const HRESULT hr = SendLocked(send->GetData(), length, m_deadline, confirmedLater);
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
