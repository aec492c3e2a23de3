// In-process peers for the interface tests: a host that records its message queue, and the
// far ends of the three interface types (a temporary file, a TCP listener on 127.0.0.1, a
// pseudo-terminal), each with the same small surface so that one typed suite runs over all.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pty.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "config_data.h"
#include "io_host_base.h"
#include "io_messages.h"
#include "iointerface.h"
#include "tessel.h"

namespace iotest {

// Every wait for a peer is bounded by this; a test never depends on how fast things are.
inline constexpr auto kPatience = std::chrono::seconds(10);

struct QueuedMessage {
    int32_t what;
    int32_t type;
    int32_t err;
    std::string text;
};

// Records QueueMessage calls; safe from any thread.
class FakeHost final : public CIOHostBase {
  public:
    HRESULT QueueMessage(int32_t i1, int32_t i2, int32_t i3, const char* format, ...) override {
        va_list args;
        va_start(args, format);
        char text[1024];
        std::vsnprintf(text, sizeof text, format, args);
        va_end(args);
        std::lock_guard lock(m_mutex);
        m_messages.push_back({i1, i2, i3, text});
        return S_OK;
    }

    std::vector<QueuedMessage> Messages() const {
        std::lock_guard lock(m_mutex);
        return m_messages;
    }
    std::vector<QueuedMessage> Of(int32_t what) const {
        std::vector<QueuedMessage> out;
        for (const QueuedMessage& m : Messages())
            if (m.what == what)
                out.push_back(m);
        return out;
    }
    size_t Count(int32_t what) const { return Of(what).size(); }
    // Every message, one a line, for the output of a failing assertion.
    std::string Trace() const {
        std::ostringstream out;
        for (const QueuedMessage& m : Messages())
            out << m.what << " [" << m.err << "] " << m.text << "\n";
        return out.str();
    }

  private:
    mutable std::mutex m_mutex;
    std::vector<QueuedMessage> m_messages;
};

// A fresh folder under the system's temporary folder, removed with the object.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "iotest-XXXXXX").string();
        if (mkdtemp(pattern.data()) == nullptr)
            ADD_FAILURE() << "mkdtemp failed";
        m_path = pattern;
    }
    ~TempDir() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    std::string File(const std::string& name) const { return (m_path / name).string(); }

  private:
    std::filesystem::path m_path;
};

inline std::string ReadWholeFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the kit has logged to path so far (LogToFile(path) is on): the log is closed for the
// read, which flushes it, and opened again to append.
inline std::string LogSoFar(const std::string& path) {
    LogClose();
    std::string text = ReadWholeFile(path);
    LogToFile(path.c_str());
    return text;
}

// A healthy idle printer's "~HS" answer: three STX ... ETX CR LF frames.
inline const std::string kHostStatus = "\x02"
                                       "030,0,0,1245,000,0,0,0,000,0,0,0\x03\r\n"
                                       "\x02"
                                       "000,0,0,0,0,2,4,0,00000000,1,000\x03\r\n"
                                       "\x02"
                                       "1234,0\x03\r\n";

// A peer thread over descriptors: it polls them and a wake-up eventfd, collects what it reads,
// answers a trigger, and runs the test's commands on its own thread, so that no descriptor is
// ever closed under a poll of another thread.
class ThreadedPeer {
  public:
    virtual ~ThreadedPeer() = default;

    // Bytes received so far, once there are at least n of them (or the patience ran out).
    std::string WaitReceived(size_t n) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kPatience, [&] { return m_received.size() >= n; });
        return m_received;
    }
    // Bytes received so far, once done(bytes) holds (or the patience ran out).
    std::string WaitFor(const std::function<bool(const std::string&)>& done) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, kPatience, [&] { return done(m_received); });
        return m_received;
    }
    std::string Received() {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    size_t ReceivedSize() {
        std::lock_guard lock(m_mutex);
        return m_received.size();
    }
    // Once the bytes received since the last answer contain trigger, answer is written back,
    // after delay: a slow printer.
    void SetAnswer(std::string trigger, std::string answer,
                   std::chrono::milliseconds delay = std::chrono::milliseconds(0)) {
        std::lock_guard lock(m_mutex);
        m_trigger = std::move(trigger);
        m_answer = std::move(answer);
        m_answerDelay = delay;
        m_sinceAnswer.clear();
    }
    // With reading off the peer takes nothing more: the interface's writes back up.
    void SetReading(bool on) {
        Run([this, on] { m_reading = on; });
    }
    // Writes bytes to the interface unasked.
    void Push(const std::string& bytes) {
        Run([this, bytes] { WriteAll(StreamFd(), bytes); });
    }

  protected:
    void Start() {
        m_wake = eventfd(0, EFD_CLOEXEC);
        m_thread = std::thread([this] { Loop(); });
    }
    void Stop() {
        Run([this] { m_stop = true; });
        m_thread.join();
        close(m_wake);
    }
    // Runs f on the peer thread and waits for it.
    void Run(std::function<void()> f) {
        std::unique_lock lock(m_mutex);
        const uint64_t ticket = ++m_posted;
        m_commands.push_back(std::move(f));
        const uint64_t one = 1;
        if (write(m_wake, &one, sizeof one) != sizeof one)
            ADD_FAILURE() << "eventfd write failed";
        if (!m_changed.wait_for(lock, kPatience, [&] { return m_done >= ticket; }))
            ADD_FAILURE() << "the peer thread did not run a command";
    }

    // The descriptors to poll besides the wake-up one, and what to do when one is ready.
    virtual void Fill(std::vector<pollfd>& fds) = 0;
    virtual void Ready(const pollfd& p) = 0;
    // The descriptor that answers and pushes go to, -1 when there is none.
    virtual int StreamFd() = 0;

    // On the peer thread: reads what is there from fd. 0 bytes or an error is returned as is.
    ssize_t ReadFrom(int fd) {
        char chunk[65536];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n > 0) {
            std::string answer;
            std::chrono::milliseconds delay{0};
            {
                std::lock_guard lock(m_mutex);
                m_received.append(chunk, static_cast<size_t>(n));
                if (!m_trigger.empty()) {
                    m_sinceAnswer.append(chunk, static_cast<size_t>(n));
                    if (m_sinceAnswer.find(m_trigger) != std::string::npos) {
                        answer = m_answer;
                        delay = m_answerDelay;
                        m_sinceAnswer.clear();
                    }
                }
            }
            m_changed.notify_all();
            if (!answer.empty()) {
                std::this_thread::sleep_for(delay);
                WriteAll(fd, answer);
            }
        }
        return n;
    }
    // The peer's descriptors are non-blocking; answers are small, but wait for room anyway.
    static void WriteAll(int fd, const std::string& bytes) {
        size_t done = 0;
        while (fd >= 0 && done < bytes.size()) {
            ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
            if (n < 0 && errno == ENOTSOCK)
                n = write(fd, bytes.data() + done, bytes.size() - done);
            if (n < 0 && errno == EAGAIN) {
                pollfd p{fd, POLLOUT, 0};
                poll(&p, 1, 1000);
                continue;
            }
            if (n <= 0)
                return;
            done += static_cast<size_t>(n);
        }
    }
    // End of input or a real error, not merely nothing to read now.
    static bool Ended(ssize_t n) { return n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR); }

    bool m_reading = true; // peer thread only

  private:
    void Loop() {
        while (!m_stop) {
            std::vector<pollfd> fds{{m_wake, POLLIN, 0}};
            Fill(fds);
            if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR)
                break;
            for (size_t i = 1; i < fds.size(); ++i)
                if (fds[i].revents != 0)
                    Ready(fds[i]);
            if (fds[0].revents != 0) {
                uint64_t count = 0;
                if (read(m_wake, &count, sizeof count) < 0)
                    continue;
                std::vector<std::function<void()>> commands;
                {
                    std::lock_guard lock(m_mutex);
                    commands.swap(m_commands);
                }
                for (auto& f : commands)
                    f();
                {
                    std::lock_guard lock(m_mutex);
                    m_done += commands.size();
                }
                m_changed.notify_all();
            }
        }
    }

    std::thread m_thread;
    int m_wake = -1;
    bool m_stop = false; // peer thread only
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<std::function<void()>> m_commands;
    uint64_t m_posted = 0;
    uint64_t m_done = 0;
    std::string m_received;
    std::string m_trigger;
    std::string m_answer;
    std::chrono::milliseconds m_answerDelay{0};
    std::string m_sinceAnswer;
};

// A printer's raw port on 127.0.0.1: accepts one connection at a time (a new one replaces
// the old), closes its end when the interface closes its own.
class TcpPeer final : public ThreadedPeer {
  public:
    static constexpr const char* kName = "Ethernet";
    static constexpr bool kSeesClose = true;

    TcpPeer() {
        // A port that nobody listens on until Listen, reserved for the peer's whole life by a
        // socket bound to it that never listens: connections to it are refused, and no other
        // socket of the process or the machine can take the port meanwhile (a parallel test's
        // listener would turn "unreachable" into "connected"). The listener joins it through
        // SO_REUSEPORT, which only sockets of this peer set.
        m_reserved = NewSocket(0, false);
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(m_reserved, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        Start();
    }
    ~TcpPeer() override {
        Run([this] {
            CloseConnection();
            if (m_listener >= 0)
                close(m_listener);
            m_listener = -1;
        });
        Stop();
        close(m_reserved);
    }

    unsigned Port() const { return m_port; }
    void Listen() {
        Run([this] {
            if (m_listener < 0)
                m_listener = NewSocket(m_port, true);
        });
    }
    void StopListening() {
        Run([this] {
            if (m_listener >= 0)
                close(m_listener);
            m_listener = -1;
        });
    }
    // The printer closes the connection; returns once the interface's kernel has the close,
    // so that the next send of the test meets a connection already closed.
    void DropConnection() {
        Run([this] {
            if (m_conn < 0)
                return;
            shutdown(m_conn, SHUT_WR);
            const auto until = std::chrono::steady_clock::now() + kPatience;
            while (std::chrono::steady_clock::now() < until) {
                tcp_info info{};
                socklen_t length = sizeof info;
                getsockopt(m_conn, IPPROTO_TCP, TCP_INFO, &info, &length);
                // FIN_WAIT2: the other side has acknowledged our FIN.
                if (info.tcpi_state != TCP_FIN_WAIT1)
                    break;
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
            CloseConnection();
        });
    }
    // Once n bytes have come in all, the printer closes without reading the rest, which makes
    // its kernel answer with a reset.
    void CloseAfter(size_t n) {
        Run([this, n] { m_closeAfter = n; });
    }
    // Once n bytes have come in on the current connection, the printer stops reading (0: reads
    // everything again); with Reset it plays a printer that dies in the middle of a label.
    void StopReadingAfter(size_t n) {
        Run([this, n] {
            m_stopAfter = n;
            if (n == 0)
                m_reading = true;
        });
    }
    // The printer resets the connection at once (SO_LINGER 0: an RST, whatever is unread).
    void Reset() {
        Run([this] {
            if (m_conn < 0)
                return;
            const linger now{1, 0};
            setsockopt(m_conn, SOL_SOCKET, SO_LINGER, &now, sizeof now);
            CloseConnection();
        });
    }
    int Accepted() {
        int n = 0;
        Run([&] { n = m_accepted; });
        return n;
    }
    // Times the interface closed its end (the peer read end of input).
    int Eofs() {
        int n = 0;
        Run([&] { n = m_eofs; });
        return n;
    }

    void Configure(CConfigData& bag) {
        Listen();
        ConfigureUnreachable(bag);
    }
    void ConfigureUnreachable(CConfigData& bag) {
        bag.PutStr("IO.Type", "Ethernet");
        bag.PutStr("IO.Ethernet.Host", "127.0.0.1");
        bag.PutUInt("IO.Ethernet.Port", m_port);
    }
    void MakeReachable() { Listen(); }
    std::string LinkName() const { return "Ethernet 127.0.0.1:" + std::to_string(m_port); }
    std::string Description() const { return LinkName(); }
    std::string UnreachableName() const { return LinkName(); }
    std::string UnreachableText() const {
        return UnreachableName() + ": connect failed: Connection refused";
    }
    int UnreachableErrno() const { return ECONNREFUSED; }
    // The printer goes away for good.
    void Vanish() {
        StopListening();
        DropConnection();
    }

  protected:
    void Fill(std::vector<pollfd>& fds) override {
        if (m_listener >= 0)
            fds.push_back({m_listener, POLLIN, 0});
        if (m_conn >= 0 && m_reading)
            fds.push_back({m_conn, POLLIN, 0});
    }
    void Ready(const pollfd& p) override {
        if (p.fd == m_listener) {
            const int fd = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd >= 0) {
                CloseConnection();
                m_conn = fd;
                m_connReceived = 0;
                ++m_accepted;
            }
            return;
        }
        if (p.fd != m_conn)
            return;
        const ssize_t n = ReadFrom(m_conn);
        if (n == 0)
            ++m_eofs;
        if (n > 0) {
            m_connReceived += static_cast<size_t>(n);
            if (m_stopAfter > 0 && m_connReceived >= m_stopAfter)
                m_reading = false;
        }
        if (Ended(n) || (m_closeAfter > 0 && ReceivedSize() >= m_closeAfter))
            CloseConnection();
    }
    int StreamFd() override { return m_conn; }

  private:
    // Bound to port on 127.0.0.1 (0: a free one), listening or not; both kinds share the
    // port through SO_REUSEPORT.
    static int NewSocket(unsigned port, bool listening) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        const int one = 1;
        // Not on the reserving socket: with SO_REUSEADDR on both, a socket elsewhere could
        // share the port while neither listens.
        if (listening)
            setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
        setsockopt(fd, SOL_SOCKET, SO_REUSEPORT, &one, sizeof one);
        // A small receive buffer (inherited by accepted sockets) makes a peer that stops
        // reading back up after little data.
        const int small = 4096;
        setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port));
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            (listening && listen(fd, 4) != 0))
            ADD_FAILURE() << "cannot bind or listen on 127.0.0.1:" << port << ": "
                          << strerror(errno);
        return fd;
    }
    void CloseConnection() {
        if (m_conn >= 0)
            close(m_conn);
        m_conn = -1;
    }

    unsigned m_port = 0;
    int m_reserved = -1; // bound, never listening, for the peer's life
    int m_listener = -1; // peer thread only, like the members below
    int m_conn = -1;
    int m_accepted = 0;
    int m_eofs = 0;
    size_t m_closeAfter = 0;
    size_t m_stopAfter = 0;
    size_t m_connReceived = 0; // on the current connection
};

// A serial printer on a pseudo-terminal: the interface opens the slave by path, the peer
// reads the master. The test keeps a slave descriptor of its own open, so the line never
// hangs up between the interface's opens.
class PtyPeer final : public ThreadedPeer {
  public:
    static constexpr const char* kName = "Serial";
    static constexpr bool kSeesClose = false;

    PtyPeer() {
        if (openpty(&m_master, &m_slave, nullptr, nullptr, nullptr) != 0)
            ADD_FAILURE() << "openpty failed: " << strerror(errno);
        fcntl(m_master, F_SETFL, fcntl(m_master, F_GETFL) | O_NONBLOCK);
        char name[256] = {};
        ttyname_r(m_slave, name, sizeof name);
        m_slavePath = name;
        Start();
    }
    ~PtyPeer() override {
        Run([this] { CloseMaster(); });
        Stop();
        close(m_slave);
    }

    const std::string& SlavePath() const { return m_slavePath; }

    void Configure(CConfigData& bag) {
        bag.PutStr("IO.Type", "Serial");
        bag.PutStr("IO.Serial.Device", m_slavePath.c_str());
        bag.PutUInt("IO.Serial.Baudrate", 19200);
    }
    // The device path names nothing until MakeReachable links it to the slave.
    void ConfigureUnreachable(CConfigData& bag) {
        Configure(bag);
        bag.PutStr("IO.Serial.Device", m_link.c_str());
    }
    void MakeReachable() { std::filesystem::create_symlink(m_slavePath, m_link); }
    std::string UnreachableName() const { return "Serial " + m_link; }
    std::string LinkName() const { return "Serial " + m_slavePath; }
    std::string Description() const { return LinkName() + " 19200 8N1"; }
    std::string UnreachableText() const {
        return UnreachableName() + ": open failed: No such file or directory";
    }
    int UnreachableErrno() const { return ENOENT; }
    // The device hangs up: the master side closes.
    void Vanish() {
        Run([this] { CloseMaster(); });
    }

  protected:
    void Fill(std::vector<pollfd>& fds) override {
        if (m_master >= 0 && m_reading)
            fds.push_back({m_master, POLLIN, 0});
    }
    void Ready(const pollfd& p) override {
        // Between the interface's opens the master reads EIO; that is no reason to stop.
        if ((p.revents & POLLIN) == 0 || Ended(ReadFrom(m_master)))
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    int StreamFd() override { return m_master; }

  private:
    void CloseMaster() {
        if (m_master >= 0)
            close(m_master);
        m_master = -1;
    }

    TempDir m_dir;
    std::string m_link = m_dir.File("ttyS-nonexistent");
    int m_master = -1; // peer thread only once started
    int m_slave = -1;
    std::string m_slavePath;
};

// A label file: the interface appends, the test reads the file.
class FilePeer {
  public:
    static constexpr const char* kName = "File";
    static constexpr bool kSeesClose = false;

    void Configure(CConfigData& bag) {
        bag.PutStr("IO.Type", "File");
        bag.PutStr("IO.File.Path", m_path.c_str());
    }
    // A file in a folder that does not exist yet.
    void ConfigureUnreachable(CConfigData& bag) {
        bag.PutStr("IO.Type", "File");
        bag.PutStr("IO.File.Path", m_missingPath.c_str());
    }
    void MakeReachable() {
        std::filesystem::create_directory(std::filesystem::path(m_missingPath).parent_path());
        m_path = m_missingPath;
    }
    std::string UnreachableName() const { return "File " + m_missingPath; }
    std::string LinkName() const { return "File " + m_path; }
    std::string Description() const { return LinkName(); }
    std::string UnreachableText() const {
        return UnreachableName() + ": open failed: No such file or directory";
    }
    int UnreachableErrno() const { return ENOENT; }

    std::string WaitReceived(size_t) { return ReadWholeFile(m_path); }
    std::string Received() { return ReadWholeFile(m_path); }
    const std::string& Path() const { return m_path; }

  private:
    TempDir m_dir;
    std::string m_path = m_dir.File("label.zpl");
    std::string m_missingPath = m_dir.File("later/label.zpl");
};

} // namespace iotest
