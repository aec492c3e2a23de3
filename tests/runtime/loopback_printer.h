// A TCP printer on 127.0.0.1 for the deadline and thread tests, played by one thread that
// polls its listener and every connection it accepted. Unlike the peers of the interface
// suite it can misbehave over time: trickle bytes at the driver, never close its end, or close
// each connection after a number of labels (half-close: it still reads what was on the way,
// so a label the driver sent in that moment is not lost). It keeps every byte it received per
// connection.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace iotest {

struct LoopbackPrinterBehaviour {
    // Sends the next byte of trickle (over and over) every trickleEvery on every connection,
    // from the moment it is accepted; 0 ms: never.
    std::chrono::milliseconds trickleEvery{0};
    std::string trickle = "x";
    // Closes a connection's sending side once it has received this many "^XZ"; 0: never. The
    // connection is closed for good when the driver closes its own end.
    unsigned closeAfterLabels = 0;
    // Closes its end when the driver closes its own (what a printer does); false: keeps the
    // connection open whatever the driver does.
    bool closesWhenAsked = true;
};

class LoopbackPrinter {
  public:
    explicit LoopbackPrinter(LoopbackPrinterBehaviour behaviour = {}) : m_behaviour(behaviour) {
        m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = 0;
        if (bind(m_listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_listener, 16) != 0)
            std::abort();
        socklen_t length = sizeof address;
        getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        m_wake = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
        m_thread = std::thread([this] { Loop(); });
    }
    ~LoopbackPrinter() {
        m_stop = true;
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = write(m_wake, &one, sizeof one);
        m_thread.join();
        for (Connection& c : m_connections)
            if (c.fd >= 0)
                close(c.fd);
        close(m_listener);
        close(m_wake);
    }
    LoopbackPrinter(const LoopbackPrinter&) = delete;
    LoopbackPrinter& operator=(const LoopbackPrinter&) = delete;

    unsigned Port() const { return m_port; }

    // Every byte received, one text per connection in the order accepted.
    std::vector<std::string> Received() {
        std::lock_guard lock(m_mutex);
        std::vector<std::string> out;
        for (const Connection& c : m_connections)
            out.push_back(c.received);
        return out;
    }
    // Waits (at most patience) until the bytes of all connections together hold needle.
    bool WaitFor(const std::string& needle, std::chrono::milliseconds patience) {
        std::unique_lock lock(m_mutex);
        return m_changed.wait_for(lock, patience, [&] {
            for (const Connection& c : m_connections)
                if (c.received.find(needle) != std::string::npos)
                    return true;
            return false;
        });
    }
    // Waits (at most patience) until no byte has come for quiet, on any connection.
    void WaitQuiet(std::chrono::milliseconds quiet, std::chrono::milliseconds patience) {
        const auto until = std::chrono::steady_clock::now() + patience;
        std::unique_lock lock(m_mutex);
        while (std::chrono::steady_clock::now() < until) {
            const size_t before = m_bytes;
            m_changed.wait_for(lock, quiet, [&] { return m_bytes != before; });
            if (m_bytes == before)
                return;
        }
    }
    int Accepted() {
        std::lock_guard lock(m_mutex);
        return static_cast<int>(m_connections.size());
    }

  private:
    struct Connection {
        int fd = -1;
        std::string received;
        unsigned labels = 0;
        size_t trickled = 0;
        bool halfClosed = false;
        bool peerClosed = false;
    };

    void Loop() {
        using Clock = std::chrono::steady_clock;
        auto nextTrickle = Clock::now();
        while (!m_stop) {
            std::vector<pollfd> fds{{m_wake, POLLIN, 0}, {m_listener, POLLIN, 0}};
            std::vector<size_t> which;
            {
                std::lock_guard lock(m_mutex);
                for (size_t i = 0; i < m_connections.size(); ++i) {
                    if (m_connections[i].fd >= 0 && !m_connections[i].peerClosed) {
                        fds.push_back({m_connections[i].fd, POLLIN, 0});
                        which.push_back(i);
                    }
                }
            }
            int wait = -1;
            if (m_behaviour.trickleEvery.count() > 0) {
                const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    nextTrickle - Clock::now());
                wait = left.count() > 0 ? static_cast<int>(left.count()) : 0;
            }
            if (poll(fds.data(), fds.size(), wait) < 0 && errno != EINTR)
                return;
            if ((fds[1].revents & POLLIN) != 0)
                Accept();
            for (size_t k = 2; k < fds.size(); ++k)
                if (fds[k].revents != 0)
                    Read(which[k - 2]);
            if (m_behaviour.trickleEvery.count() > 0 && Clock::now() >= nextTrickle) {
                nextTrickle = Clock::now() + m_behaviour.trickleEvery;
                std::lock_guard lock(m_mutex);
                for (Connection& c : m_connections) {
                    if (c.fd < 0 || c.halfClosed)
                        continue;
                    const char byte = m_behaviour.trickle[c.trickled++ % m_behaviour.trickle.size()];
                    send(c.fd, &byte, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                }
            }
        }
    }
    void Accept() {
        for (;;) {
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0)
                return;
            Connection c;
            c.fd = fd;
            std::lock_guard lock(m_mutex);
            m_connections.push_back(std::move(c));
        }
    }
    void Read(size_t index) {
        char chunk[65536];
        std::unique_lock lock(m_mutex);
        Connection& c = m_connections[index];
        const ssize_t n = recv(c.fd, chunk, sizeof chunk, MSG_DONTWAIT);
        if (n > 0) {
            const size_t before = c.received.size();
            c.received.append(chunk, static_cast<size_t>(n));
            m_bytes += static_cast<size_t>(n);
            // "^XZ" ends a label; count those that end in the new bytes.
            for (size_t at = before >= 2 ? before - 2 : 0;
                 (at = c.received.find("^XZ", at)) != std::string::npos; at += 3)
                ++c.labels;
            if (m_behaviour.closeAfterLabels > 0 && !c.halfClosed &&
                c.labels >= m_behaviour.closeAfterLabels) {
                shutdown(c.fd, SHUT_WR);
                c.halfClosed = true;
            }
        } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
            c.peerClosed = true;
            if (m_behaviour.closesWhenAsked) {
                close(c.fd);
                c.fd = -1;
            }
        }
        lock.unlock();
        m_changed.notify_all();
    }

    const LoopbackPrinterBehaviour m_behaviour;
    int m_listener = -1;
    int m_wake = -1;
    unsigned m_port = 0;
    std::atomic<bool> m_stop{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Connection> m_connections;
    size_t m_bytes = 0; // received on all connections
    std::thread m_thread;
};

} // namespace iotest
