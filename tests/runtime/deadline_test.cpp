// Every wait on a printer ends within its bound, whatever the printer does: a reply that
// trickles in one byte at a time cannot stretch a call past "IO.TimeoutMs", and a printer that
// never closes its end keeps Close for at most min("IO.TimeoutMs", 1000 ms).
//
// The elapsed times are checked against five times the bound only, as a guard against a wait
// that does not end; how fast a call ends is not asserted.
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

#include "interface_peers.h"
#include "io_interface_base.h"
#include "io_messages.h"
#include "loopback_printer.h"
#include "ostrel.h"
#include "tessel.h"

namespace iotest {
namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

milliseconds Since(Clock::time_point start) {
    return std::chrono::duration_cast<milliseconds>(Clock::now() - start);
}

class DeadlineTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_live = hvLiveCount();
        LogToFile(m_logPath.c_str());
    }
    void TearDown() override {
        if (m_io != nullptr) {
            m_io->Close();
            m_io->Release();
        }
        LogClose();
        EXPECT_EQ(hvLiveCount(), m_live) << "values leaked";
    }
    void Connect(const LoopbackPrinter& printer, unsigned timeoutMs) {
        CConfigData bag;
        bag.PutStr("IO.Type", "Ethernet");
        bag.PutStr("IO.Ethernet.Host", "127.0.0.1");
        bag.PutUInt("IO.Ethernet.Port", printer.Port());
        bag.PutUInt("IO.TimeoutMs", timeoutMs);
        ASSERT_EQ(IOCreateIOInterface2(bag, &m_host, &m_io), S_OK);
        ASSERT_EQ(m_host.Count(IO_MSG_CONNECTED), 1u) << m_host.Trace();
    }
    std::string LogText() { return LogSoFar(m_logPath); }

    TempDir m_tmp;
    std::string m_logPath = m_tmp.File("kit.log");
    FakeHost m_host;
    IIOInterface* m_io = nullptr;
    unsigned m_live = 0;
};

// One call that waits for the printer's bytes; its result as the test sees it.
struct ReplyCall {
    const char* name;
    HRESULT (*call)(IIOInterface& io, std::string& got);
    bool succeeds; // with what came by the deadline
};

HRESULT AskWithReply(IIOInterface& io, std::string& got) {
    CBuffer send;
    send.Append("~HS", 3);
    CBuffer reply;
    const HRESULT hr = io.Transact(&send, &reply, nullptr);
    got.assign(reinterpret_cast<const char*>(reply.GetData()), reply.GetLength());
    return hr;
}

HRESULT HostStatusTag(IIOInterface& io, std::string& got) {
    const HVALUE value = hvCreate();
    IORequest request{};
    const HRESULT hr = io.ReadSpecialTag(4, 0, &request, value);
    const char* text = nullptr;
    if (hvGetString(value, &text) && text != nullptr)
        got = text;
    hvRelease(value);
    return hr;
}

HRESULT ReadHundredBytes(IIOInterface& io, std::string& got) {
    char bytes[100];
    const HRESULT hr = io.ReadBytes(bytes, sizeof bytes);
    got.assign(bytes, hr >= 0 ? sizeof bytes : 0);
    return hr;
}

const ReplyCall kReplyCalls[] = {
    {"TransactWithReply", &AskWithReply, true},
    {"HostStatusTag", &HostStatusTag, true},
    {"ReadBytes", &ReadHundredBytes, false},
};

class TricklingReply : public DeadlineTest, public ::testing::WithParamInterface<ReplyCall> {};

// One byte every 200 ms, for as long as the connection lasts; the quiet time between two
// bytes never reaches the timeout of 300 ms, so only a deadline for the whole call ends it.
TEST_P(TricklingReply, EndsTheCallWithinTheTimeout) {
    constexpr unsigned kTimeoutMs = 300;
    LoopbackPrinterBehaviour behaviour;
    behaviour.trickleEvery = milliseconds(200);
    behaviour.trickle = kHostStatus;
    LoopbackPrinter printer(behaviour);
    ASSERT_NO_FATAL_FAILURE(Connect(printer, kTimeoutMs));

    for (int round = 0; round < 2; ++round) {
        SCOPED_TRACE(round);
        std::string got;
        const auto start = Clock::now();
        const HRESULT hr = GetParam().call(*m_io, got);
        const milliseconds took = Since(start);
        EXPECT_LT(took, milliseconds(5 * kTimeoutMs)) << "the trickle stretched the call";
        if (GetParam().succeeds) {
            EXPECT_EQ(hr, S_OK) << m_host.Trace();
            EXPECT_FALSE(got.empty());
            EXPECT_NE((kHostStatus + kHostStatus).find(got), std::string::npos) << got;
        } else {
            EXPECT_LT(hr, 0) << "an answer cut short by the deadline is not whole";
        }
    }
}

template <class Case> std::string CaseName(const ::testing::TestParamInfo<Case>& param) {
    return param.param.name;
}

INSTANTIATE_TEST_SUITE_P(Calls, TricklingReply, ::testing::ValuesIn(kReplyCalls),
                         CaseName<ReplyCall>);

struct CloseCase {
    const char* name;
    unsigned timeoutMs;
    unsigned waitMs; // what Close may wait for the printer's end
};

const CloseCase kCloseCases[] = {
    {"ShortTimeout", 300, 300},
    {"TimeoutOfAnHour", 3600000, 1000},
};

class NeverClosingPrinter : public DeadlineTest, public ::testing::WithParamInterface<CloseCase> {};

// The printer reads everything and keeps its end open after the driver's FIN: Close gives up
// after its bound, says so in the log, and a later call fails instead of waiting.
TEST_P(NeverClosingPrinter, CloseDropsTheConnectionAfterItsBound) {
    const CloseCase& c = GetParam();
    LoopbackPrinterBehaviour behaviour;
    behaviour.closesWhenAsked = false;
    LoopbackPrinter printer(behaviour);
    ASSERT_NO_FATAL_FAILURE(Connect(printer, c.timeoutMs));
    CBuffer label;
    label.Append("^XA^FDlast^FS^XZ", 16);
    ASSERT_EQ(m_io->Transact(&label, nullptr, nullptr), S_OK);
    ASSERT_TRUE(printer.WaitFor("^XA^FDlast^FS^XZ", milliseconds(10000)));

    const auto start = Clock::now();
    EXPECT_EQ(m_io->Close(), S_OK);
    EXPECT_LT(Since(start), milliseconds(5 * c.waitMs)) << "Close waited past its bound";
    EXPECT_NE(LogText().find("Ethernet 127.0.0.1:" + std::to_string(printer.Port()) +
                             ": the printer did not close its end within " +
                             std::to_string(c.waitMs) + " ms: the connection is dropped"),
              std::string::npos)
        << LogText();
    EXPECT_EQ(m_io->Transact(&label, nullptr, nullptr), E_FAIL);
}

INSTANTIATE_TEST_SUITE_P(Timeouts, NeverClosingPrinter, ::testing::ValuesIn(kCloseCases),
                         CaseName<CloseCase>);

// A listener that never accepts, with its queue full: the kernel drops further connection
// requests, so a connect waits until its deadline.
class FullListener {
  public:
    FullListener() {
        m_fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(m_fd, 0) != 0)
            ADD_FAILURE() << "cannot listen: " << std::strerror(errno);
        socklen_t length = sizeof address;
        getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = ntohs(address.sin_port);
        // Connect until one does not complete: the queue is full from then on.
        for (int k = 0; k < 16; ++k) {
            const int c = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
            m_clients.push_back(c);
            connect(c, reinterpret_cast<sockaddr*>(&address), sizeof address);
            pollfd p{c, POLLOUT, 0};
            if (poll(&p, 1, 100) == 0) {
                m_full = true;
                break;
            }
        }
    }
    ~FullListener() {
        for (int c : m_clients)
            close(c);
        close(m_fd);
    }
    unsigned Port() const { return m_port; }
    bool Full() const { return m_full; }

  private:
    int m_fd = -1;
    unsigned m_port = 0;
    bool m_full = false;
    std::vector<int> m_clients;
};

TEST_F(DeadlineTest, ConnectToAPrinterThatNeverAcceptsEndsWithinTheTimeout) {
    constexpr unsigned kTimeoutMs = 300;
    FullListener listener;
    ASSERT_TRUE(listener.Full()) << "the kernel took every connection";
    CConfigData bag;
    bag.PutStr("IO.Type", "Ethernet");
    bag.PutStr("IO.Ethernet.Host", "127.0.0.1");
    bag.PutUInt("IO.Ethernet.Port", listener.Port());
    bag.PutUInt("IO.TimeoutMs", kTimeoutMs);
    bag.PutUInt("IO.RecoverPeriodSec", 0);

    auto start = Clock::now();
    ASSERT_EQ(IOCreateIOInterface2(bag, &m_host, &m_io), S_OK);
    EXPECT_LT(Since(start), milliseconds(5 * kTimeoutMs));
    const auto failed = m_host.Of(IO_MSG_CONNECT_FAILED);
    ASSERT_EQ(failed.size(), 1u) << m_host.Trace();
    EXPECT_EQ(failed[0].text, "Ethernet 127.0.0.1:" + std::to_string(listener.Port()) +
                                  ": connect failed: timed out after 300 ms");

    // The next call tries again, and its connect and send together keep to one timeout.
    CBuffer label;
    label.Append("^XA^XZ", 6);
    start = Clock::now();
    EXPECT_EQ(m_io->Transact(&label, nullptr, nullptr), E_FAIL);
    EXPECT_LT(Since(start), milliseconds(5 * kTimeoutMs));
    EXPECT_EQ(m_host.Count(IO_MSG_CONNECT_FAILED), 2u) << m_host.Trace();
}

} // namespace
} // namespace iotest
