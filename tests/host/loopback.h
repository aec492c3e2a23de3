// Raw TCP on 127.0.0.1 for the tests of the stand-in printer and of the programs that talk to
// printers: a socket on a port of its own, and bounded reads.
#pragma once

#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

namespace test {

// A socket bound to a free port of 127.0.0.1 (listening, when backlog is 0 or more), or -1.
inline int BindLoopback(int backlog = -1) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
        (backlog >= 0 && listen(fd, backlog) != 0)) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    return fd;
}

inline uint16_t PortOf(int fd) {
    sockaddr_in a{};
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    return ntohs(a.sin_port);
}

// Up to n bytes from fd: what came before its end or the bound.
inline std::string ReadUpTo(int fd, size_t n, std::chrono::milliseconds bound) {
    std::string got;
    const auto until = std::chrono::steady_clock::now() + bound;
    while (got.size() < n && std::chrono::steady_clock::now() < until) {
        pollfd p{fd, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0)
            continue;
        char chunk[4096];
        const ssize_t r = read(fd, chunk, std::min(sizeof chunk, n - got.size()));
        if (r <= 0)
            break;
        got.append(chunk, static_cast<size_t>(r));
    }
    return got;
}

} // namespace test
