// A TCP printer on 127.0.0.1 that never answers. Without accepting, it leaves every connection
// in its backlog: the driver's connect succeeds and its bytes are never read. Accepting, it
// takes one connection and reads (and counts) what comes, so that a test can tell when a query
// has gone out. Either way a status query waits for its whole timeout.
#pragma once

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <thread>

namespace gui_test {

class SilentPrinter {
  public:
    enum class Mode { Backlog, Reads };

    explicit SilentPrinter(Mode mode = Mode::Backlog)
        : m_listener(socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)) {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t size = sizeof address;
        EXPECT_EQ(bind(m_listener, reinterpret_cast<sockaddr*>(&address), size), 0);
        EXPECT_EQ(listen(m_listener, 8), 0);
        EXPECT_EQ(getsockname(m_listener, reinterpret_cast<sockaddr*>(&address), &size), 0);
        m_port = ntohs(address.sin_port);
        if (mode == Mode::Reads)
            m_reader = std::thread([this] { Read(); });
    }
    ~SilentPrinter() { Close(); }
    SilentPrinter(const SilentPrinter&) = delete;
    SilentPrinter& operator=(const SilentPrinter&) = delete;

    int Port() const { return m_port; }
    size_t Received() const { return m_received; }
    // Stops listening: connections still in the backlog are reset.
    void Close() {
        if (m_listener < 0)
            return;
        shutdown(m_listener, SHUT_RDWR); // ends a waiting accept
        if (m_reader.joinable())
            m_reader.join();
        close(m_listener);
        m_listener = -1;
    }

  private:
    void Read() {
        const int fd = accept(m_listener, nullptr, nullptr);
        if (fd < 0)
            return;
        const timeval bound{20, 0}; // a test that fails early never waits here for good
        setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
        char buffer[256];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            m_received += static_cast<size_t>(n);
        close(fd);
    }

    int m_listener;
    int m_port = 0;
    std::atomic<size_t> m_received{0};
    std::thread m_reader;
};

} // namespace gui_test
