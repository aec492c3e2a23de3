#include "io_fd.h"

#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

namespace {

// Holds SIGPIPE off for one write on a descriptor that is not a socket (a FIFO or a device
// whose reader went away), and swallows the signal that write raised, but not one that was
// already pending for another reason.
class SigpipeGuard {
  public:
    SigpipeGuard() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        sigpending(&pending);
        m_wasPending = sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    ~SigpipeGuard() {
        const int saved = errno;
        if (m_raised && !m_wasPending) {
            const timespec zero{0, 0};
            while (sigtimedwait(&m_pipe, nullptr, &zero) == -1 && errno == EINTR) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
        errno = saved;
    }
    SigpipeGuard(const SigpipeGuard&) = delete;
    SigpipeGuard& operator=(const SigpipeGuard&) = delete;
    void Raised() { m_raised = true; }

  private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_wasPending = false;
    bool m_raised = false;
};

ssize_t WriteOnce(int fd, bool socket, const BYTE* data, size_t length, bool sigpipe, bool more) {
    if (socket)
        return send(fd, data, length, MSG_NOSIGNAL | (more ? MSG_MORE : 0));
    if (!sigpipe)
        return write(fd, data, length);
    SigpipeGuard guard;
    const ssize_t n = write(fd, data, length);
    if (n < 0 && errno == EPIPE)
        guard.Raised();
    return n;
}

ssize_t ReadOnce(int fd, bool socket, BYTE* out, size_t capacity) {
    return socket ? recv(fd, out, capacity, MSG_DONTWAIT) : read(fd, out, capacity);
}

} // namespace

int IOWaitFd(int fd, short events, IOClock::time_point deadline, short& revents) {
    for (;;) {
        pollfd p{fd, events, 0};
        const int r = poll(&p, 1, IOMsUntil(deadline));
        if (r > 0) {
            revents = p.revents;
            return 1;
        }
        if (r == 0) {
            // poll rounds down to whole milliseconds: only a passed deadline is a timeout.
            if (IOClock::now() >= deadline)
                return 0;
            continue;
        }
        if (errno != EINTR)
            return -1;
    }
}

int IOMsUntil(IOClock::time_point deadline) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - IOClock::now());
    if (left.count() <= 0)
        return 0;
    return left.count() > INT_MAX ? INT_MAX : static_cast<int>(left.count());
}

IOClock::time_point IODeadlineIn(unsigned milliseconds) {
    return IOClock::now() + std::chrono::milliseconds(milliseconds);
}

IOTransfer IOWriteAll(int fd, bool socket, const BYTE* data, size_t length,
                      IOClock::time_point deadline, bool sigpipe, bool more) {
    IOTransfer t;
    while (t.done < length) {
        const ssize_t n = WriteOnce(fd, socket, data + t.done, length - t.done, sigpipe, more);
        if (n > 0) {
            t.done += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK) {
            t.err = errno;
            return t;
        }
        short revents = 0;
        const int r = IOWaitFd(fd, POLLOUT, deadline, revents);
        if (r == 0) {
            t.timedOut = true;
            return t;
        }
        if (r < 0) {
            t.err = errno;
            return t;
        }
        // POLLERR/POLLHUP: the next write reports the cause (EPIPE, ECONNRESET, EIO).
        if ((revents & POLLNVAL) != 0) {
            t.err = EBADF;
            return t;
        }
    }
    return t;
}

IOTransfer IOReadSome(int fd, bool socket, BYTE* out, size_t capacity,
                      IOClock::time_point deadline) {
    IOTransfer t;
    for (;;) {
        const ssize_t n = ReadOnce(fd, socket, out, capacity);
        if (n > 0) {
            t.done = static_cast<size_t>(n);
            return t;
        }
        if (n == 0) {
            t.closed = true;
            return t;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            // A terminal whose other end hung up answers EIO.
            t.err = errno;
            return t;
        }
        short revents = 0;
        const int r = IOWaitFd(fd, POLLIN, deadline, revents);
        if (r == 0) {
            t.timedOut = true;
            return t;
        }
        if (r < 0) {
            t.err = errno;
            return t;
        }
        if ((revents & POLLNVAL) != 0) {
            t.err = EBADF;
            return t;
        }
        if ((revents & POLLIN) == 0 && (revents & POLLHUP) != 0) {
            t.closed = true;
            return t;
        }
    }
}

IOTransfer IODiscardInput(int fd, bool socket) {
    IOTransfer t;
    BYTE scratch[4096];
    for (;;) {
        const ssize_t n = socket ? recv(fd, scratch, sizeof scratch, MSG_DONTWAIT)
                                 : read(fd, scratch, sizeof scratch);
        if (n > 0) {
            t.done += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            t.closed = true;
            return t;
        }
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            t.err = errno;
        return t;
    }
}

void IOCloseFd(int& fd) {
    if (fd >= 0)
        close(fd);
    fd = -1;
}
