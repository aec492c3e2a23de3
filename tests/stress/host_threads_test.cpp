// A plant host that calls the built driver library from several threads at once, against a TCP
// printer on 127.0.0.1: printing, variables, state and status tags, the log switches and the
// on-line command on four threads while a fifth stops and starts the driver; and stops that
// meet a request blocked on the printer or a printer that never closes its end.
//
// Bounded in time and in count. The elapsed times are checked against generous multiples of
// their bounds only, as a guard against a wait that does not end.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <map>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "driver_library.h"
#include "io_messages.h"
#include "loopback_printer.h"
#include "test_support.h"

using test::Driver;
using test::kSanitized;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

namespace {

// Each printing thread has a template and a variable of its own, so that its label names it.
const char* const kTemplates = "[BEGIN] thread 0\r\n^XA^FDT0-&10^FS^XZ\r\n[END]\r\n"
                               "[BEGIN] thread 1\r\n^XA^FDT1-&11^FS^XZ\r\n[END]\r\n";

class Value {
  public:
    Value() : m_h(hvCreate()) {}
    ~Value() { hvRelease(m_h); }
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;
    operator HVALUE() const { return m_h; }

  private:
    HVALUE m_h;
};

int16_t Io(const IORequest& r, HVALUE value) { return Driver().IO(&r, value); }

int16_t WriteVariable(uint16_t n, double v) {
    Value value;
    hvSetDouble(value, v);
    return Io(test::MakeRequest(IO_OP_WRITE, 0, n), value);
}

double ReadVariable(uint16_t n) {
    Value value;
    return Io(test::MakeRequest(IO_OP_READ, 0, n), value) == 1 ? test::GetNumber(value) : -999;
}

int16_t Online(bool on) {
    Value value;
    hvSetInt(value, on ? 1 : 0);
    return Io(test::MakeRequest(IO_OP_WRITE, IO_N1_SPECIAL, 0, 0, 4, 1, 1, value), value);
}

// Whether the thread waits for a lock: the system call it is in is futex, three looks in a
// row. False when the kernel does not tell (the caller then just gives the thread time).
bool WaitsForALock(pid_t tid) {
    int seen = 0;
    for (int look = 0; look < 3; ++look) {
        std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/syscall");
        long number = -1;
        if (!(in >> number))
            return false;
        seen += number == SYS_futex;
        std::this_thread::sleep_for(1ms);
    }
    return seen == 3;
}

// Runs call on a thread of its own and waits until the thread waits for a lock (at most ten
// seconds).
template <class F> std::thread BlockedCall(F call) {
    std::atomic<pid_t> tid{0};
    std::thread thread([&tid, call] {
        tid = static_cast<pid_t>(syscall(SYS_gettid));
        call();
    });
    while (tid == 0)
        std::this_thread::yield();
    const auto until = Clock::now() + 10s;
    while (!WaitsForALock(tid) && Clock::now() < until)
        std::this_thread::sleep_for(1ms);
    return thread;
}

class HostThreads : public ::testing::Test {
  protected:
    void SetUp() override {
        Driver();
        m_live = hvLiveCount();
    }
    void TearDown() override {
        Driver().StopComm(0, 0, 0, 0);
        if (m_record)
            hvRelease(m_record);
        EXPECT_EQ(hvLiveCount(), m_live) << "values leaked";
    }
    void Configure(unsigned port, unsigned timeoutMs) {
        m_record = test::MakeRecord({{"IO.Type", std::string("Ethernet")},
                                     {"IO.Ethernet.Host", std::string("127.0.0.1")},
                                     {"IO.Ethernet.Port", static_cast<int32_t>(port)},
                                     {"IO.TimeoutMs", static_cast<int32_t>(timeoutMs)},
                                     {"IO.RecoverPeriodSec", 0},
                                     {"IO.Log.Enable", 1},
                                     {"IO.Log.Filename", m_dir.file("a.log")},
                                     {"Zebra.ConfigFile", std::string(kTemplates)}});
        Driver().SetSettingsHandle(m_record);
    }

    test::TempDir m_dir;
    HVALUE m_record = 0;
    unsigned m_live = 0;
};

// What one print answered, and whether its label is known to carry its number: the variable
// read back after the print still held it, so no restart (which sets the variables to -1)
// came between the write and the print.
struct Print {
    int32_t sequence = 0;
    int16_t result = 0;
    bool known = false;
};

TEST_F(HostThreads, FourHostsAndAStopperAgainstAPrinterThatClosesAndAcceptsAgain) {
    iotest::LoopbackPrinterBehaviour behaviour;
    behaviour.closeAfterLabels = 7;
    iotest::LoopbackPrinter printer(behaviour);
    Configure(printer.Port(), 2000);
    ASSERT_EQ(Driver().StartComm(0, 0, 0, 0), 1);

    const auto runFor = kSanitized ? 3s : 2s;
    constexpr int kMaxPrints = 3000; // per printing thread
    const auto until = Clock::now() + runFor;
    std::atomic<bool> stop{false};
    auto running = [&] { return !stop && Clock::now() < until; };

    std::vector<Print> prints[2];
    std::vector<std::thread> threads;
    for (int k = 0; k < 2; ++k) {
        threads.emplace_back([&, k] {
            const auto variable = static_cast<uint16_t>(10 + k);
            for (int32_t seq = 0; seq < kMaxPrints && running(); ++seq) {
                Print p;
                p.sequence = seq;
                if (WriteVariable(variable, seq) != 1) {
                    std::this_thread::sleep_for(1ms);
                    continue;
                }
                Value value;
                p.result = Io(test::MakeRequest(IO_OP_WRITE, 1, static_cast<uint16_t>(k), 0),
                              value);
                p.known = ReadVariable(variable) == seq;
                prints[k].push_back(p);
            }
        });
    }
    threads.emplace_back([&] { // variables, state and status tags
        std::mt19937 random(7);
        while (running()) {
            const auto n = static_cast<uint16_t>(20 + random() % 31);
            WriteVariable(n, static_cast<double>(random() % 1000));
            ReadVariable(n);
            Value value;
            for (uint16_t n4 = 0; n4 <= 6; ++n4)
                Io(test::MakeRequest(IO_OP_READ, IO_N1_SPECIAL, 0, 2, n4), value);
            Io(test::MakeRequest(IO_OP_READ, IO_N1_SPECIAL, 0, 0, 2, 1, 1, value), value);
            Io(test::MakeRequest(IO_OP_READ, IO_N1_SPECIAL, 0, 0, 4, 1, 1, value), value);
            Io(test::MakeRequest(IO_OP_READ, IO_N1_SPECIAL, 0, 3, 0), value);
            Driver().GetStatus("LOG", value);
            Driver().GetStatus("LOGFILE", value);
        }
    });
    threads.emplace_back([&] { // the log switches, on- and off-line, the message queue
        const std::string files[] = {m_dir.file("a.log"), m_dir.file("b.log")};
        for (unsigned round = 0; running(); ++round) {
            Value value;
            hvSetInt(value, static_cast<int32_t>(round % 2));
            Driver().SetStatus("LOG", value);
            hvSetString(value, files[round % 2].c_str());
            Driver().SetStatus("LOGFILE", value);
            if (round % 5 == 0) {
                Online(false);
                std::this_thread::sleep_for(2ms);
                Online(true);
            }
            Value messages;
            Io(test::ReadMessagesRequest(), messages);
            std::this_thread::sleep_for(1ms);
        }
    });
    threads.emplace_back([&] { // the fifth: stop and start
        while (running()) {
            std::this_thread::sleep_for(40ms);
            Driver().StopComm(0, 0, 0, 0);
            std::this_thread::sleep_for(5ms);
            Driver().StartComm(0, 0, 0, 0);
        }
    });
    for (std::thread& t : threads)
        t.join();
    Driver().StopComm(0, 0, 0, 0);

    // What the printer received, label by label.
    std::map<std::pair<int, int32_t>, int> arrived;
    size_t stray = 0;
    std::string strayText; // the first bytes that are not whole labels
    // A label is the template's body: its line, with the line's CR LF.
    const std::regex label("\\^XA\\^FDT([01])-(-?[0-9]+)\\^FS\\^XZ\r\n");
    // Every label that answered 1 has left the driver; give the printer's reads time.
    printer.WaitQuiet(200ms, 10000ms);
    const std::vector<std::string> received = printer.Received();
    for (const std::string& bytes : received) {
        size_t end = 0; // of the last label
        size_t matched = 0;
        for (auto it = std::sregex_iterator(bytes.begin(), bytes.end(), label);
             it != std::sregex_iterator(); ++it) {
            ++arrived[{std::stoi((*it)[1]), std::stoi((*it)[2])}];
            const auto at = static_cast<size_t>(it->position());
            if (at > end && strayText.size() < 200)
                strayText += bytes.substr(end, at - end) + "|";
            end = at + static_cast<size_t>(it->length());
            matched += static_cast<size_t>(it->length());
        }
        if (bytes.size() > end && strayText.size() < 200)
            strayText += bytes.substr(end) + "|";
        stray += bytes.size() - matched;
    }

    int answered = 0, failed = 0;
    for (int k = 0; k < 2; ++k) {
        SCOPED_TRACE("thread " + std::to_string(k));
        for (const Print& p : prints[k]) {
            const int count = arrived.count({k, p.sequence}) ? arrived[{k, p.sequence}] : 0;
            if (p.result == 1) {
                ++answered;
                if (p.known) {
                    EXPECT_EQ(count, 1) << "print " << p.sequence << " answered 1";
                } else {
                    EXPECT_LE(count, 1) << "print " << p.sequence;
                }
            } else {
                ++failed;
                EXPECT_LE(count, 1) << "print " << p.sequence << " answered -1";
            }
        }
        std::set<int32_t> printed;
        for (const Print& p : prints[k])
            printed.insert(p.sequence);
        for (const auto& [key, count] : arrived) {
            if (key.first != k || key.second == -1)
                continue; // a label printed right after a restart carries -1
            EXPECT_EQ(count, 1) << "label " << key.second << " arrived " << count << " times";
            EXPECT_EQ(printed.count(key.second), 1u)
                << "label " << key.second << " was never printed";
        }
    }
    // Only a print that failed halfway may leave part of a label (at most 24 bytes) behind.
    EXPECT_LE(stray, static_cast<size_t>(failed) * 24)
        << "bytes that are not whole labels, first: " << strayText;
    EXPECT_GT(answered, 0) << "no print answered 1";
    EXPECT_GT(printer.Accepted(), 1) << "the printer never closed and accepted again";
    std::printf("prints answered 1: %d, answered -1: %d, connections: %d\n", answered, failed,
                printer.Accepted());
}

// A request blocked on the printer (a status query it never answers), two more requests
// queued behind it, then a stop: the stop waits for the running request only, the queued ones
// give way at once, and nothing is freed under the running one.
TEST_F(HostThreads, StopWaitsForTheRunningRequestOnlyAndNeverFreesUnderIt) {
    constexpr unsigned kTimeoutMs = 1500;
    iotest::LoopbackPrinter printer; // never answers
    Configure(printer.Port(), kTimeoutMs);
    ASSERT_EQ(Driver().StartComm(0, 0, 0, 0), 1);

    std::atomic<int16_t> blocked{0};
    std::thread running([&] {
        Value value;
        blocked = Io(test::MakeRequest(IO_OP_READ, IO_N1_SPECIAL, 0, 4, 0), value);
    });
    ASSERT_TRUE(printer.WaitFor("~HS", 10000ms));
    std::atomic<int16_t> queued[2] = {{0}, {0}};
    std::vector<std::thread> behind;
    for (auto& q : queued)
        behind.emplace_back([&q] { q = WriteVariable(3, 1.5); });
    std::this_thread::sleep_for(50ms);

    const auto start = Clock::now();
    EXPECT_EQ(Driver().StopComm(0, 0, 0, 0), 1);
    const auto took = Clock::now() - start;
    running.join();
    for (std::thread& t : behind)
        t.join();
    EXPECT_LT(took, 5 * std::chrono::milliseconds(kTimeoutMs)) << "the stop waited past its bound";
    EXPECT_EQ(blocked, -1) << "the printer never answered";
    EXPECT_EQ(queued[0], -1);
    EXPECT_EQ(queued[1], -1);
    EXPECT_EQ(WriteVariable(3, 1.5), -1) << "no driver after the stop";
}

// A request blocked on the printer, then a start, then a write queued behind both: the write
// was asked of the driver object that the start replaces, so it fails with -1 and the new
// object never sees it. (The start is queued first, so that it takes the lock first: without
// the rule the write would then run on the new object.)
TEST_F(HostThreads, RequestQueuedBehindAStartNeverReachesTheNewDriver) {
    iotest::LoopbackPrinter printer; // never answers
    Configure(printer.Port(), 1500);
    ASSERT_EQ(Driver().StartComm(0, 0, 0, 0), 1);
    ASSERT_EQ(WriteVariable(3, 1.5), 1);

    std::atomic<int16_t> blocked{0}, started{0}, queued{0};
    std::thread running([&] {
        Value value;
        blocked = Io(test::MakeRequest(IO_OP_READ, IO_N1_SPECIAL, 0, 4, 0), value);
    });
    ASSERT_TRUE(printer.WaitFor("~HS", 10000ms));
    std::thread start = BlockedCall([&] { started = Driver().StartComm(0, 0, 0, 0); });
    std::thread write = BlockedCall([&] { queued = WriteVariable(3, 7.5); });
    running.join();
    start.join();
    write.join();
    EXPECT_EQ(blocked, -1) << "the printer never answered";
    EXPECT_EQ(started, 1);
    EXPECT_EQ(queued, -1) << "the write ran although a start came between";
    EXPECT_EQ(ReadVariable(3), -1) << "the new driver holds the queued write";
    // Requests asked after the start run on the new driver.
    EXPECT_EQ(WriteVariable(3, 2.5), 1);
    EXPECT_EQ(ReadVariable(3), 2.5);
}

// The log's path names a FIFO that nobody reads: opening it for writing would wait for a
// reader for good, inside the lock of every export. The start, the log switch from another
// thread and the requests of a third all answer, the queue says why there is no log, and the
// driver prints without one.
TEST_F(HostThreads, ALogThatWouldWaitHoldsNoExport) {
    const std::string fifo = m_dir.file("log.fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string output = m_dir.file("labels.zpl");
    m_record = test::MakeRecord({{"IO.Type", std::string("File")},
                                 {"IO.File.Path", output},
                                 {"IO.Log.Enable", 1},
                                 {"IO.Log.Filename", fifo},
                                 {"Zebra.ConfigFile", std::string(kTemplates)}});
    Driver().SetSettingsHandle(m_record);

    // Each call on a thread of its own, so that one that waits for good cannot hold the test.
    // A reader lets a waiting open go on: the test can then end.
    auto answers = [&fifo](std::future<int16_t>& call) {
        if (call.wait_for(10s) == std::future_status::ready)
            return true;
        const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
        call.wait();
        close(reader);
        return false;
    };
    auto start = std::async(std::launch::async, [] { return Driver().StartComm(0, 0, 0, 0); });
    ASSERT_TRUE(answers(start)) << "drvStartComm waited for the log's reader";
    ASSERT_EQ(start.get(), 1);
    // The switch on one thread, requests on another.
    auto logOn = std::async(std::launch::async, [] {
        Value on;
        hvSetInt(on, 1);
        return Driver().SetStatus("LOG", on);
    });
    auto other = std::async(std::launch::async, [] {
        int16_t worst = 1;
        for (int i = 0; i < 50; ++i)
            worst = std::min(worst, WriteVariable(10, i));
        return worst;
    });
    EXPECT_TRUE(answers(logOn)) << "drvSetStatus(\"LOG\", 1) waited for the log's reader";
    EXPECT_TRUE(answers(other)) << "a request of another thread waited";
    EXPECT_EQ(logOn.get(), 1);
    EXPECT_EQ(other.get(), 1);

    Value messages;
    ASSERT_EQ(Io(test::ReadMessagesRequest(), messages), 1);
    int refusals = 0;
    for (const test::QueuedMessage& m : test::MessagesIn(messages)) {
        if (m.what != IO_MSG_LOG_REFUSED)
            continue;
        ++refusals;
        EXPECT_EQ(m.text, "The log file \"" + fifo +
                              "\" is not used: No such device or address; the driver goes on "
                              "without a log");
        EXPECT_EQ(m.err, ENXIO);
    }
    EXPECT_GE(refusals, 2) << "the start and the switch each say why";
    ASSERT_EQ(WriteVariable(10, 4), 1);
    Value value;
    ASSERT_EQ(Io(test::MakeRequest(IO_OP_WRITE, 1, 0, 0), value), 1);
    Driver().StopComm(0, 0, 0, 0);
    EXPECT_NE(test::ReadFile(output).find("T0-4^FS"), std::string::npos) << test::ReadFile(output);
}

// A printer that keeps its end open after the driver's close: with "IO.TimeoutMs" of an hour,
// the stop and a start (which stops first) still end after at most a second of waiting.
TEST_F(HostThreads, StopAndStartDoNotWaitForAPrinterThatNeverCloses) {
    iotest::LoopbackPrinterBehaviour behaviour;
    behaviour.closesWhenAsked = false;
    iotest::LoopbackPrinter printer(behaviour);
    Configure(printer.Port(), 3600000);
    ASSERT_EQ(Driver().StartComm(0, 0, 0, 0), 1);
    Value value;
    ASSERT_EQ(Io(test::MakeRequest(IO_OP_WRITE, 1, 0, 0), value), 1);

    auto start = Clock::now();
    EXPECT_EQ(Driver().StartComm(0, 0, 0, 0), 1);
    EXPECT_LT(Clock::now() - start, 5s);
    ASSERT_EQ(Io(test::MakeRequest(IO_OP_WRITE, 1, 1, 0), value), 1);
    start = Clock::now();
    EXPECT_EQ(Driver().StopComm(0, 0, 0, 0), 1);
    EXPECT_LT(Clock::now() - start, 5s);
    EXPECT_TRUE(printer.WaitFor("T1--1^FS^XZ", 10000ms));
    EXPECT_EQ(printer.Accepted(), 2);
}

} // namespace
