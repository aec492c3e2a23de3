// prandle listen as a user runs it, under loads that would stall it or fill its memory: a
// client that never stops sending, one that never reads its answers, tiny labels by the
// million, more connections than it serves. Memory is read from the kernel's high-water mark
// of the stand-in (VmHWM), against the mark it had before the load.
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "program_folder.h"

namespace {

using test::Args;
using test::ChildOptions;
using test::Folder;
using test::In;

// A free port of 127.0.0.1, for a stand-in whose first line goes where the test cannot read.
uint16_t FreePort() {
    const int fd = test::BindLoopback();
    EXPECT_GE(fd, 0);
    const uint16_t port = test::PortOf(fd);
    close(fd);
    return port;
}

// A connection to the stand-in, tried until it listens (within the bound of every wait).
int Connect(uint16_t port) {
    const auto until = std::chrono::steady_clock::now() + test::kBound;
    while (std::chrono::steady_clock::now() < until) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0)
            return fd;
        close(fd);
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "nobody listens on port " << port;
    return -1;
}

bool SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

std::string Receive(int fd, size_t n) {
    return test::ReadUpTo(fd, n, test::kBound);
}

const size_t kAnswerSize = test::kHealthyStatus.size();

// Asks ~HS and waits for the answer: the stand-in has taken everything sent before it.
void RoundTrip(int fd) {
    ASSERT_TRUE(SendAll(fd, "~HS"));
    ASSERT_EQ(Receive(fd, kAnswerSize).size(), kAnswerSize);
}

// The kernel's high-water mark of a process's resident memory, in kB.
long HighWater(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:"))
            return std::atol(line.c_str() + 6);
    ADD_FAILURE() << "no VmHWM for " << pid;
    return 0;
}

// A freed block goes back to the stand-in's heap at once under the address sanitizer too, so
// that its high-water mark shows what it holds.
ChildOptions Measured(const Folder& f) {
    const char* asan = std::getenv("ASAN_OPTIONS");
    return In(f, {std::string("ASAN_OPTIONS=") + (asan != nullptr ? asan : "") +
                  ":quarantine_size_mb=0:thread_local_quarantine_size_kb=0"});
}

// What the stand-in may grow by under the loads below, whatever their size: a label and a read
// for the labels; for each client that never reads, its answers up to their bound (64 KiB) and
// one read of its queries, with room for the allocator's own (under the sanitizer, several
// times that).
constexpr long kGrowthKb = 12 * 1024;
constexpr long kStalledClients = 24;
constexpr long kGrowthPerStalledClientKb = 1024;

TEST(HostListen, MemoryStaysBoundedUnderTinyLabelsAndUnreadAnswers) {
    Folder f;
    const uint16_t port = FreePort();
    ChildOptions o = Measured(f);
    o.stdoutPath = "/dev/null"; // every label is shown; what is shown is not the point here
    test::Child listen(Args({"listen", "--port", std::to_string(port)}), o);
    const int fd = Connect(port);
    ASSERT_GE(fd, 0);
    RoundTrip(fd);
    const long before = HighWater(listen.pid());

    // 16 MiB of labels of 40 bytes, all taken before the answer to the query after them.
    std::string labels;
    for (int i = 0; labels.size() < (1u << 20); ++i)
        labels += "^XA^FO10,10^FDlabel " + std::to_string(1000000 + i % 1000) + "^FS^XZ\r\n";
    for (int round = 0; round < 16; ++round)
        ASSERT_TRUE(SendAll(fd, labels));
    RoundTrip(fd);
    const long afterLabels = HighWater(listen.pid());
    EXPECT_LT(afterLabels - before, kGrowthKb) << "kB before " << before;

    // Clients that ask and never read, each as much as the connection takes.
    std::vector<int> stalled;
    std::string asks;
    while (asks.size() < (3u << 20))
        asks += "~HS";
    for (int i = 0; i < kStalledClients; ++i) {
        const int s = Connect(port);
        ASSERT_GE(s, 0);
        stalled.push_back(s);
        while (send(s, asks.data(), asks.size(), MSG_NOSIGNAL | MSG_DONTWAIT) > 0) {
        }
    }
    RoundTrip(fd);
    RoundTrip(fd);
    EXPECT_LT(HighWater(listen.pid()) - afterLabels, kStalledClients * kGrowthPerStalledClientKb)
        << "kB before " << afterLabels;
    for (int s : stalled)
        close(s);
    close(fd);
    kill(listen.pid(), SIGTERM);
    EXPECT_EQ(listen.Wait().status, 0);
}

// The first line of the file the stand-in writes its output to: where it listens.
uint16_t PortFromFile(const std::string& path) {
    const std::string prefix = "listening on 127.0.0.1:";
    const auto until = std::chrono::steady_clock::now() + test::kBound;
    while (std::chrono::steady_clock::now() < until) {
        const std::string text = test::ReadFile(path);
        const size_t lf = text.find('\n');
        if (lf != std::string::npos) {
            EXPECT_TRUE(text.starts_with(prefix)) << text;
            return static_cast<uint16_t>(std::atoi(text.c_str() + prefix.size()));
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "the stand-in did not start";
    return 0;
}

// A signal ends the stand-in while a client keeps sending as fast as it can: it ends with a
// line that counts the labels it took. Today's hang shows as a stand-in still running at the
// bound of the wait.
TEST(HostListen, SignalEndsItWhileAClientKeepsSending) {
    for (const auto& [signal, name] : {std::pair{SIGTERM, "SIGTERM"}, {SIGINT, "SIGINT"}}) {
        SCOPED_TRACE(name);
        Folder f;
        ChildOptions o = In(f);
        f.Write("out.txt", "");
        o.stdoutPath = f / "out.txt";
        // Labels over the bound are counted and dropped with a short line: the load is on
        // the input, not on the output file.
        test::Child listen(Args({"listen", "--port", "0", "--max-label", "100"}), o);
        const int fd = Connect(PortFromFile(f / "out.txt"));
        ASSERT_GE(fd, 0);
        ASSERT_TRUE(SendAll(fd, "^XA^FDone^XZ^XA^FDtwo^XZ\r\n^XA^FDthree^XZ"));
        RoundTrip(fd);
        std::atomic<uint64_t> sent{0};
        std::thread flood([&] {
            const std::string big = "^XA^FD" + std::string(65536, 'x') + "^XZ";
            while (SendAll(fd, big))
                sent += big.size();
        });
        while (sent.load() < (8u << 20))
            std::this_thread::yield();
        kill(listen.pid(), signal);
        const test::ChildResult r = listen.Wait();
        shutdown(fd, SHUT_RDWR);
        flood.join();
        close(fd);
        EXPECT_EQ(r.status, 0) << r.err;
        const std::string out = test::ReadFile(f / "out.txt");
        EXPECT_TRUE(out.ends_with(std::string("\nstopped by ") + name + ": 3 labels taken\n"))
            << out.substr(out.size() - std::min<size_t>(out.size(), 300));
    }
}

// One connection more than it serves is told so and closed; the others go on.
TEST(HostListen, ConnectionsBeyondTheBoundAreRefusedWithALine) {
    Folder f;
    test::Child listen(Args({"listen", "--port", "0"}), In(f));
    const std::string first = listen.ReadLine();
    const uint16_t port = static_cast<uint16_t>(std::atoi(first.c_str() + first.rfind(':') + 1));
    std::vector<int> open;
    for (int i = 0; i < 64; ++i) {
        open.push_back(Connect(port));
        ASSERT_GE(open.back(), 0);
        RoundTrip(open.back()); // taken before the next one comes
    }
    const int refused = Connect(port);
    ASSERT_GE(refused, 0);
    const std::string line = Receive(refused, 1000); // to its close
    EXPECT_EQ(line, "busy: 64 connections are open, the most this printer takes; try again "
                    "later\r\n");
    close(refused);
    ASSERT_TRUE(SendAll(open.front(), "^XA^FDstill served^XZ"));
    RoundTrip(open.back());
    for (int fd : open)
        close(fd);
    kill(listen.pid(), SIGTERM);
    const test::ChildResult r = listen.Wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(" refused: 64 connections open\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("label 1: 21 bytes from"), std::string::npos) << r.out;
    EXPECT_TRUE(r.out.ends_with("stopped by SIGTERM: 1 label taken\n")) << r.out;
}

} // namespace
