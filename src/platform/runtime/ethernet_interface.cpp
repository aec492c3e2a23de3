// "Ethernet": a raw TCP client to the printer (port 9100 by default).
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "io_interface_base.h"
#include "io_interfaces.h"
#include "io_messages.h"

namespace {

constexpr const char* kType = "Ethernet";

// Keepalive finds a printer that vanished without a close (power off, cable) after about
// 30 s idle + 3 probes 10 s apart, instead of the kernel's two hours.
constexpr int kKeepIdleSec = 30;
constexpr int kKeepIntervalSec = 10;
constexpr int kKeepCount = 3;

class CEthernetInterface final : public CIOInterfaceBase {
  public:
    CEthernetInterface(IIOHost* host, const IOCommonSettings& common, std::string hostName,
                       unsigned port)
        : CIOInterfaceBase(host, IO_MSG_ETHERNET, common), m_hostName(std::move(hostName)),
          m_port(port) {
        const bool v6 = m_hostName.find(':') != std::string::npos;
        m_name = std::string(kType) + " " + (v6 ? "[" + m_hostName + "]" : m_hostName) + ":" +
                 std::to_string(m_port);
    }

  protected:
    BOOL OpenLink(IOLinkFailure& failure) override;
    void CloseLink(bool orderly) override;
    BOOL LinkIsUp(bool beforeSend, IOLinkFailure& failure) override;
    BOOL DropAfterPartialSend() override { return TRUE; }
    bool IsSocket() const override { return true; }

  private:
    // -1 and failure filled, or a connected socket.
    int ConnectOne(const addrinfo& ai, IOClock::time_point deadline, IOLinkFailure& failure);

    std::string m_hostName;
    unsigned m_port;
};

void SetOption(int fd, int level, int name, int value) {
    setsockopt(fd, level, name, &value, sizeof value);
}

int CEthernetInterface::ConnectOne(const addrinfo& ai, IOClock::time_point deadline,
                                   IOLinkFailure& failure) {
    const int fd = socket(ai.ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, ai.ai_protocol);
    if (fd < 0) {
        failure = {std::string("connect failed: ") + std::strerror(errno), errno};
        return -1;
    }
    int err = 0;
    if (connect(fd, ai.ai_addr, ai.ai_addrlen) != 0) {
        err = errno;
        // After EINTR the connect goes on in the background, as after EINPROGRESS.
        if (err == EINPROGRESS || err == EINTR) {
            short revents = 0;
            const int r = IOWaitFd(fd, POLLOUT, deadline, revents);
            if (r == 0) {
                close(fd);
                failure = {"connect failed: timed out after " + std::to_string(m_common.timeoutMs) +
                               " ms",
                           0};
                return -1;
            }
            err = r < 0 ? errno : 0;
            if (err == 0) {
                socklen_t length = sizeof err;
                if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0)
                    err = errno;
            }
        }
    }
    if (err != 0) {
        close(fd);
        failure = {std::string("connect failed: ") + std::strerror(err), err};
        return -1;
    }
    // A label goes out in one send; Nagle would only hold back its last segment.
    SetOption(fd, IPPROTO_TCP, TCP_NODELAY, 1);
    SetOption(fd, SOL_SOCKET, SO_KEEPALIVE, 1);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPIDLE, kKeepIdleSec);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPINTVL, kKeepIntervalSec);
    SetOption(fd, IPPROTO_TCP, TCP_KEEPCNT, kKeepCount);
    return fd;
}

// Name resolution is bounded by the resolver's own timeout (resolv.conf), not by
// IO.TimeoutMs; the connect that follows is.
BOOL CEthernetInterface::OpenLink(IOLinkFailure& failure) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* list = nullptr;
    const std::string port = std::to_string(m_port);
    const int rc = getaddrinfo(m_hostName.c_str(), port.c_str(), &hints, &list);
    if (rc != 0) {
        const int err = rc == EAI_SYSTEM ? errno : 0;
        failure = {std::string("cannot resolve the host: ") +
                       (rc == EAI_SYSTEM ? std::strerror(err) : gai_strerror(rc)),
                   err};
        return FALSE;
    }
    const auto deadline = CallDeadline();
    failure = {"connect failed: no address", 0};
    for (const addrinfo* ai = list; ai != nullptr; ai = ai->ai_next) {
        m_fd = ConnectOne(*ai, deadline, failure);
        if (m_fd >= 0 || IOClock::now() >= deadline)
            break;
    }
    freeaddrinfo(list);
    return m_fd >= 0 ? TRUE : FALSE;
}

// After the printer closes, the kernel still takes the next send and the bytes are lost; so
// a close (or reset) must be found here, before the send. Bytes ahead of the close are read
// and dropped, which is what lets recv() reach it.
BOOL CEthernetInterface::LinkIsUp(bool beforeSend, IOLinkFailure& failure) {
    if (beforeSend) {
        const IOTransfer t = IODiscardInput(m_fd, true);
        if (t.done > 0)
            Note("dropped %zu bytes that the printer sent unasked", t.done);
        if (t.closed) {
            failure = {"connection lost: closed by the printer", 0};
            return FALSE;
        }
        if (t.err != 0) {
            failure = {std::string("connection lost: ") + std::strerror(t.err), t.err};
            return FALSE;
        }
        // The read found the socket empty, open and without a pending error: a printer's
        // close (FIN) or reset would have shown there, so no poll is needed before the send.
        return TRUE;
    }
    pollfd p{m_fd, POLLIN | POLLRDHUP, 0};
    if (poll(&p, 1, 0) <= 0)
        return TRUE;
    if ((p.revents & POLLERR) != 0) {
        int err = 0;
        socklen_t length = sizeof err;
        getsockopt(m_fd, SOL_SOCKET, SO_ERROR, &err, &length);
        failure = {std::string("connection lost: ") + std::strerror(err != 0 ? err : EIO),
                   err != 0 ? err : EIO};
        return FALSE;
    }
    if ((p.revents & (POLLRDHUP | POLLHUP)) != 0) {
        failure = {"connection lost: closed by the printer", 0};
        return FALSE;
    }
    return TRUE;
}

// Orderly: unread input is dropped first (closing with it would send a reset, which can
// destroy the printer's last received bytes), then FIN, then the printer's own close is
// awaited for CloseWaitMs(), so that everything sent has been read when Close returns. A
// printer that keeps its end open (or keeps talking) past that is dropped: the kernel still
// delivers what it holds. Otherwise the link is reset at once, discarding whatever the kernel
// still holds.
void CEthernetInterface::CloseLink(bool orderly) {
    if (orderly) {
        IODiscardInput(m_fd, true);
        shutdown(m_fd, SHUT_WR);
        // A silent printer's end is not awaited: the kernel still sends what it holds.
        const unsigned waitMs = Silent() ? 0 : CloseWaitMs();
        const auto deadline = IODeadlineIn(waitMs);
        BYTE scratch[1024];
        for (; waitMs > 0;) {
            const IOTransfer t = IOReadSome(m_fd, true, scratch, sizeof scratch, deadline);
            if (t.done > 0)
                continue;
            if (t.timedOut)
                Note("the printer did not close its end within %u ms: the connection is dropped",
                     waitMs);
            break;
        }
    } else {
        const linger reset{1, 0};
        setsockopt(m_fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    }
    IOCloseFd(m_fd);
}

} // namespace

HRESULT CreateEthernetInterface(CConfigData& bag, IIOHost* host, IIOInterface** out) {
    if (out != nullptr)
        *out = nullptr;
    try {
        IOCommonSettings common;
        if (!IOReadCommonSettings(bag, kType, common))
            return E_INVALIDARG;
        const std::string hostName = IOReadTextSetting(bag, "IO.Ethernet.Host");
        if (const char* why = IOTextSettingProblem("IO.Ethernet.Host", hostName)) {
            IOLogInvalidText(kType, "IO.Ethernet.Host", hostName, why);
            return E_INVALIDARG;
        }
        int64_t port = 0;
        if (!IOReadRangedSetting(bag, kType, "IO.Ethernet.Port", 9100, port))
            return E_INVALIDARG;
        if (out == nullptr)
            return S_OK; // the settings only
        auto* created = new CEthernetInterface(host, common, hostName, static_cast<unsigned>(port));
        created->Start();
        *out = created;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}
