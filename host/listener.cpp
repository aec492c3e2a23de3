#include "listener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <vector>

#include "host_error.h"
#include "text_utils.h"

namespace host {

namespace {

volatile sig_atomic_t g_stop = 0;

void OnStopSignal(int) { g_stop = 1; }

struct Client {
    int fd = -1;
    std::string peer; // "127.0.0.1:40122"
    std::string pending;
};

// Position just past the first ^XZ (ZPL commands are not case-sensitive), or npos.
size_t FindLabelEnd(const std::string& data) {
    for (size_t i = 0; i + 3 <= data.size(); ++i)
        if (data[i] == '^' && (data[i + 1] == 'X' || data[i + 1] == 'x') &&
            (data[i + 2] == 'Z' || data[i + 2] == 'z'))
            return i + 3;
    return std::string::npos;
}

size_t FindHostStatusQuery(const std::string& data) {
    for (size_t i = 0; i + 3 <= data.size(); ++i)
        if (data[i] == '~' && EqualNoCase(std::string_view(data).substr(i + 1, 2), "HS"))
            return i;
    return std::string::npos;
}

void SendAll(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the peer is gone; its close shows on the next read
        done += static_cast<size_t>(n);
    }
}

void Show(const std::string& text) {
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

class Listener {
  public:
    // waitMask: the signal mask while waiting, under which SIGINT and SIGTERM get through.
    Listener(const ListenOptions& options, const sigset_t& waitMask)
        : m_options(options), m_waitMask(waitMask) {}
    ~Listener() {
        for (Client& c : m_clients)
            close(c.fd);
        if (m_fd >= 0)
            close(m_fd);
    }

    int Run() {
        Open();
        while (!g_stop && !Done()) {
            std::vector<pollfd> fds;
            fds.push_back({m_fd, POLLIN, 0});
            for (const Client& c : m_clients)
                fds.push_back({c.fd, POLLIN, 0});
            if (ppoll(fds.data(), fds.size(), nullptr, &m_waitMask) < 0) {
                if (errno == EINTR)
                    continue;
                throw HostError(std::string("listen: ppoll failed: ") + std::strerror(errno));
            }
            // Clients first: a new connection is appended and must not shift the indices.
            for (size_t i = m_clients.size(); i-- > 0;)
                if (fds[i + 1].revents != 0)
                    Serve(i);
            if (fds[0].revents & POLLIN)
                Accept();
        }
        return 0;
    }

  private:
    bool Done() const {
        return (m_options.count > 0 && m_labels >= m_options.count) ||
               (m_options.once && m_closed > 0);
    }

    void Open() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd < 0)
            throw HostError(std::string("listen: no socket: ") + std::strerror(errno));
        const int yes = 1;
        setsockopt(m_fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(m_options.port);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_fd, 8) != 0)
            throw HostError("listen: cannot listen on 127.0.0.1:" +
                            std::to_string(m_options.port) + ": " + std::strerror(errno));
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        Show("listening on 127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "\n");
    }

    void Accept() {
        sockaddr_in peer{};
        socklen_t length = sizeof peer;
        const int fd = accept4(m_fd, reinterpret_cast<sockaddr*>(&peer), &length, SOCK_CLOEXEC);
        if (fd < 0)
            return; // the client gave up before we took it
        char host[INET_ADDRSTRLEN] = "?";
        inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
        m_clients.push_back({fd, std::string(host) + ":" + std::to_string(ntohs(peer.sin_port)),
                             {}});
    }

    void Serve(size_t index) {
        Client& c = m_clients[index];
        char buffer[65536];
        const ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
        if (n < 0 && errno == EINTR)
            return;
        if (n <= 0) {
            Drop(index);
            return;
        }
        c.pending.append(buffer, static_cast<size_t>(n));
        // A printer handles tilde commands at once, even in the middle of a format.
        for (size_t q = FindHostStatusQuery(c.pending); q != std::string::npos;
             q = FindHostStatusQuery(c.pending)) {
            c.pending.erase(q, 3);
            SendAll(c.fd, HealthyHostStatus());
        }
        for (size_t end = FindLabelEnd(c.pending); end != std::string::npos;
             end = FindLabelEnd(c.pending)) {
            std::string label = c.pending.substr(0, end);
            c.pending.erase(0, end);
            // The line end after the previous ^XZ belongs to no label.
            label.erase(0, label.find_first_not_of(" \t\r\n"));
            ++m_labels;
            Show("label " + std::to_string(m_labels) + ": " + std::to_string(label.size()) +
                 " bytes from " + c.peer + "\n" + label + "\n");
            if (m_options.count > 0 && m_labels >= m_options.count)
                return;
        }
    }

    void Drop(size_t index) {
        Client& c = m_clients[index];
        const size_t first = c.pending.find_first_not_of(" \t\r\n");
        if (first != std::string::npos) {
            const std::string rest = c.pending.substr(first);
            Show("incomplete label: " + std::to_string(rest.size()) + " bytes without ^XZ from " +
                 c.peer + "\n" + rest + "\n");
        }
        close(c.fd);
        m_clients.erase(m_clients.begin() + static_cast<std::ptrdiff_t>(index));
        ++m_closed;
    }

    ListenOptions m_options;
    sigset_t m_waitMask;
    int m_fd = -1;
    std::vector<Client> m_clients;
    unsigned m_labels = 0;
    unsigned m_closed = 0;
};

} // namespace

std::string_view HealthyHostStatus() {
    // Line 1: communication settings, paper out, pause, label length, formats in the buffer,
    // buffer full, diagnostic mode, partial format, unused, corrupt RAM, under and over
    // temperature. Line 2: function settings, unused, head up, ribbon out, thermal transfer,
    // print mode, width mode, label waiting, labels left in the batch, format while printing,
    // stored graphics. Line 3: password, static RAM installed.
    static constexpr std::string_view kStatus =
        "\x02" "030,0,0,1218,000,0,0,0,000,0,0,0\x03\r\n"
        "\x02" "001,0,0,0,1,2,6,0,00000000,1,000\x03\r\n"
        "\x02" "1234,0\x03\r\n";
    return kStatus;
}

int Listen(const ListenOptions& options) {
    g_stop = 0;
    struct sigaction action {};
    action.sa_handler = OnStopSignal;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // The signals stay blocked but while waiting in ppoll, so that one that comes between the
    // test of g_stop and the wait still ends the wait.
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    return Listener(options, waitMask).Run();
}

} // namespace host
