// The kit's three interface types, created as a driver creates them (IOCreateIOInterface2),
// against in-process peers: one typed suite over File, TCP and Serial, then what only TCP or
// only a serial line does, then the settings that fail creation.
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/stat.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstring>
#include <string>
#include <type_traits>
#include <thread>
#include <vector>

#include "interface_peers.h"
#include "io_interface_base.h"
#include "io_messages.h"
#include "ostrel.h"
#include "tessel.h"

namespace iotest {
namespace {

using namespace std::string_literals;

// The recover period runs on this clock, so that no test waits for it.
std::atomic<int64_t> g_fakeSeconds{1000};
std::chrono::steady_clock::time_point FakeNow() {
    return std::chrono::steady_clock::time_point(std::chrono::seconds(g_fakeSeconds.load()));
}

constexpr unsigned kTimeoutMs = 500;
constexpr unsigned kPeriodSec = 60;
// Every byte value that a terminal or a stack might translate, swallow or act upon.
const std::string kAwkwardBytes = "^XA\r\n\0\x03\x04\x11\x13\x1a\x7f\xff~HS\n^XZ"s;
enum Counter : uint16_t { kState, kBytesSent, kSendsOk, kSendsFailed, kConnects, kLosses, kErrno };

class InterfaceTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_liveAtStart = hvLiveCount();
        IOTestSetRecoverClock(&FakeNow);
        LogToFile(m_logPath.c_str());
    }
    void TearDown() override {
        if (m_io != nullptr) {
            m_io->Close();
            m_io->Release();
            m_io = nullptr;
        }
        IOTestSetRecoverClock(nullptr);
        LogClose();
        EXPECT_EQ(hvLiveCount(), m_liveAtStart) << "values leaked";
    }

    static CConfigData Common(unsigned timeoutMs = kTimeoutMs) {
        CConfigData bag;
        bag.PutUInt("IO.TimeoutMs", timeoutMs);
        bag.PutUInt("IO.RecoverPeriodSec", kPeriodSec);
        return bag;
    }
    HRESULT Create(CConfigData& bag) { return IOCreateIOInterface2(bag, &m_host, &m_io); }

    HRESULT Send(const std::string& bytes) {
        CBuffer buffer;
        buffer.Append(bytes.data(), bytes.size());
        return m_io->Transact(&buffer, nullptr, nullptr);
    }
    HRESULT Ask(const std::string& bytes, std::string& reply) {
        CBuffer send;
        send.Append(bytes.data(), bytes.size());
        CBuffer answer;
        const HRESULT hr = m_io->Transact(&send, &answer, nullptr);
        reply.assign(reinterpret_cast<const char*>(answer.GetData()), answer.GetLength());
        return hr;
    }
    int32_t State() {
        int32_t state = -1;
        EXPECT_EQ(m_io->GetState(&state), S_OK);
        return state;
    }
    // A special tag read into a fresh value: its number (NaN when none) or its text.
    HRESULT ReadTag(uint16_t n3, uint16_t n4, double* number, std::string* text = nullptr) {
        const HVALUE value = hvCreate();
        IORequest request{};
        const HRESULT hr = m_io->ReadSpecialTag(n3, n4, &request, value);
        double d = std::nan("");
        hvGetDouble(value, &d);
        if (number != nullptr)
            *number = d;
        const char* s = nullptr;
        if (text != nullptr && hvGetString(value, &s))
            *text = s;
        hvRelease(value);
        return hr;
    }
    double Count(Counter which) {
        double d = std::nan("");
        EXPECT_EQ(ReadTag(2, which, &d), S_OK);
        return d;
    }
    std::string LogText() { return LogSoFar(m_logPath); }

    TempDir m_tmp;
    std::string m_logPath = m_tmp.File("kit.log");
    FakeHost m_host;
    IIOInterface* m_io = nullptr;
    unsigned m_liveAtStart = 0;
};

// ---------------------------------------------------------------------------------------------
// One suite, every transport.

template <class Peer> class EveryInterface : public InterfaceTest {
  protected:
    void CreateConnected(unsigned timeoutMs = kTimeoutMs) {
        CConfigData bag = Common(timeoutMs);
        peer.Configure(bag);
        ASSERT_EQ(Create(bag), S_OK);
        ASSERT_NE(m_io, nullptr);
        ASSERT_EQ(State(), IO_STATE_CONNECTED) << m_host.Trace();
    }
    Peer peer;
};

struct PeerNames {
    template <class T> static std::string GetName(int) { return T::kName; }
};
using Peers = ::testing::Types<FilePeer, TcpPeer, PtyPeer>;
TYPED_TEST_SUITE(EveryInterface, Peers, PeerNames);

// The two that read and can stall or go away (a file does none of that: see FileTest).
template <class Peer> class EveryStreamInterface : public EveryInterface<Peer> {};
using StreamPeers = ::testing::Types<TcpPeer, PtyPeer>;
TYPED_TEST_SUITE(EveryStreamInterface, StreamPeers, PeerNames);

TYPED_TEST(EveryInterface, DeliversExactlyTheBytesSentAndCountsThem) {
    this->CreateConnected();
    const auto connected = this->m_host.Of(IO_MSG_CONNECTED);
    ASSERT_EQ(connected.size(), 1u) << this->m_host.Trace();
    EXPECT_EQ(connected[0].text.rfind(this->peer.LinkName() + ": ", 0), 0u) << connected[0].text;
    EXPECT_EQ(connected[0].err, 0);

    ASSERT_EQ(this->Send(kAwkwardBytes), S_OK) << this->m_host.Trace();
    ASSERT_EQ(this->Send("^XA^FDsecond^FS^XZ"), S_OK);
    const std::string expected = kAwkwardBytes + "^XA^FDsecond^FS^XZ";
    EXPECT_EQ(this->peer.WaitReceived(expected.size()), expected);

    EXPECT_EQ(this->Count(kState), IO_STATE_CONNECTED);
    EXPECT_EQ(this->Count(kBytesSent), static_cast<double>(expected.size()));
    EXPECT_EQ(this->Count(kSendsOk), 2);
    EXPECT_EQ(this->Count(kSendsFailed), 0);
    EXPECT_EQ(this->Count(kConnects), 1);
    EXPECT_EQ(this->Count(kLosses), 0);
    EXPECT_EQ(this->Count(kErrno), 0);
    double state = 0;
    EXPECT_EQ(this->ReadTag(0, 2, &state), S_OK);
    EXPECT_EQ(state, IO_STATE_CONNECTED);
    std::string description;
    EXPECT_EQ(this->ReadTag(3, 0, nullptr, &description), S_OK);
    EXPECT_EQ(description, this->peer.Description());

    EXPECT_EQ(this->m_io->WriteSpecialTag(2, 0, nullptr, 0), S_OK);
    EXPECT_EQ(this->Count(kBytesSent), 0);
    EXPECT_EQ(this->Count(kSendsOk), 0);
    EXPECT_EQ(this->Count(kConnects), 0);
    EXPECT_EQ(this->Count(kState), IO_STATE_CONNECTED);
    EXPECT_TRUE(this->m_host.Of(IO_MSG_SEND_FAILED).empty()) << this->m_host.Trace();
}

TYPED_TEST(EveryInterface, AnswersOnlyTheTagsItDefines) {
    this->CreateConnected();
    double d = 0;
    const std::pair<uint16_t, uint16_t> undefined[] = {{0, 0}, {0, 1},  {1, 0}, {2, 7},
                                                       {3, 1}, {4, 16}, {5, 1}, {65535, 0}};
    for (auto [n3, n4] : undefined) {
        EXPECT_EQ(this->ReadTag(n3, n4, &d), E_NOTIMPL) << n3 << "/" << n4;
        EXPECT_EQ(this->m_io->WriteSpecialTag(n3, n4, nullptr, 0), E_NOTIMPL) << n3 << "/" << n4;
    }
    EXPECT_EQ(this->m_io->WriteSpecialTag(2, 1, nullptr, 0), E_NOTIMPL);
    EXPECT_EQ(this->m_io->ReadSpecialTag(2, 1, nullptr, 0), E_INVALIDARG);
    // A released value's handle is stale, never another value.
    const HVALUE stale = hvCreate();
    hvRelease(stale);
    EXPECT_EQ(this->m_io->ReadSpecialTag(3, 0, nullptr, stale), E_INVALIDARG);

    void* out = nullptr;
    EXPECT_EQ(this->m_io->QueryInterface(IID_IUnknown, &out), S_OK);
    EXPECT_EQ(out, static_cast<void*>(this->m_io));
    this->m_io->Release();
    EXPECT_EQ(this->m_io->QueryInterface(IID_IIOHost, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);
}

TYPED_TEST(EveryInterface, CloseEndsTheLinkCleanlyAndLaterCallsFail) {
    this->CreateConnected();
    const std::string label(64 * 1024, 'L');
    ASSERT_EQ(this->Send(label), S_OK);
    EXPECT_EQ(this->m_io->Close(), S_OK);
    if constexpr (TypeParam::kSeesClose) {
        // The orderly close returns once the printer has read everything and closed too.
        EXPECT_EQ(this->peer.Received().size(), label.size());
        EXPECT_EQ(this->peer.Eofs(), 1);
    }
    const std::string received = this->peer.WaitReceived(label.size());
    EXPECT_TRUE(received == label) << received.size() << " bytes received of " << label.size();

    EXPECT_EQ(this->m_io->Close(), S_OK);
    EXPECT_LT(this->Send("late"), 0);
    EXPECT_EQ(this->State(), IO_STATE_IDLE);
    char byte = 0;
    EXPECT_LT(this->m_io->ReadByte(&byte), 0);
    double d = 0;
    EXPECT_LT(this->ReadTag(2, 1, &d), 0);
    EXPECT_LT(this->m_io->WriteSpecialTag(2, 0, nullptr, 0), 0);
    EXPECT_EQ(this->peer.Received().size(), label.size()) << "the late send reached the peer";
    EXPECT_TRUE(this->m_host.Of(IO_MSG_LOST).empty()) << this->m_host.Trace();
}

TYPED_TEST(EveryStreamInterface, ReadsWhatThePrinterAnswers) {
    this->CreateConnected();
    std::string reply;
    double d = 0;
    this->peer.SetAnswer("~HS", kHostStatus);
    EXPECT_EQ(this->Ask("~HS", reply), S_OK) << this->m_host.Trace();
    EXPECT_EQ(reply, kHostStatus);

    std::string text;
    EXPECT_EQ(this->ReadTag(4, 0, &d, &text), S_OK) << this->m_host.Trace();
    EXPECT_EQ(text, kHostStatus);

    // Without a closing ETX the answer ends when the line stays quiet.
    this->peer.SetAnswer("PING", "pong\x11\x13\r\n");
    EXPECT_EQ(this->Ask("PING", reply), S_OK);
    EXPECT_EQ(reply, "pong\x11\x13\r\n");
    EXPECT_EQ(this->peer.WaitReceived(10), "~HS~HSPING");
    EXPECT_EQ(this->Count(kSendsOk), 3);
}

TYPED_TEST(EveryStreamInterface, ReadBytesTakesExactlyTheCountWithinTheTimeout) {
    this->CreateConnected();
    this->peer.Push("ABCDEF");
    char byte = 0;
    ASSERT_EQ(this->m_io->ReadByte(&byte), S_OK) << this->m_host.Trace();
    EXPECT_EQ(byte, 'A');
    char three[3] = {};
    ASSERT_EQ(this->m_io->ReadBytes(three, 3), S_OK);
    EXPECT_EQ(std::string(three, 3), "BCD");

    char five[5] = {};
    EXPECT_LT(this->m_io->ReadBytes(five, 5), 0);
    const auto failed = this->m_host.Of(IO_MSG_RECEIVE_FAILED);
    ASSERT_EQ(failed.size(), 1u) << this->m_host.Trace();
    EXPECT_EQ(failed[0].text, this->peer.LinkName() + ": received 2 of 5 bytes within 500 ms");

    std::string reply;
    EXPECT_LT(this->Ask("~HS", reply), 0);
    ASSERT_EQ(this->m_host.Count(IO_MSG_RECEIVE_FAILED), 2u);
    EXPECT_EQ(this->m_host.Of(IO_MSG_RECEIVE_FAILED)[1].text,
              this->peer.LinkName() + ": no reply within 500 ms");
    // A silent printer is not a lost one.
    EXPECT_EQ(this->State(), IO_STATE_CONNECTED);
    EXPECT_EQ(this->m_host.Count(IO_MSG_LOST), 0u);
}

TYPED_TEST(EveryStreamInterface, InputThatCameUnaskedIsNotTakenForTheReply) {
    this->CreateConnected();
    this->peer.Push("junk");
    char byte = 0;
    // The first byte proves that the rest of the unasked input has arrived too.
    ASSERT_EQ(this->m_io->ReadByte(&byte), S_OK);
    ASSERT_EQ(byte, 'j');
    this->peer.SetAnswer("~HS", "\x02ok\x03\r\n");
    std::string reply;
    EXPECT_EQ(this->Ask("~HS", reply), S_OK);
    EXPECT_EQ(reply, "\x02ok\x03\r\n");
    EXPECT_EQ(this->m_host.Count(IO_MSG_LOST), 0u) << this->m_host.Trace();
}

// A "~HS" answer with these first two lines and the usual third.
std::string StatusReply(const std::string& line1, const std::string& line2) {
    return "\x02" + line1 + "\x03\r\n\x02" + line2 +
           "\x03\r\n\x02"
           "1234,0\x03\r\n";
}
// Paper out, head open, 3 formats and 7 labels waiting, 812-dot labels, peel-off.
const std::string kPaperOutHeadOpen =
    StatusReply("030,1,0,0812,003,0,0,1,000,0,0,0", "001,0,1,0,1,1,6,1,00000007,1,000");

size_t Queries(const std::string& received) {
    size_t n = 0;
    for (size_t at = received.find("~HS"); at != std::string::npos;
         at = received.find("~HS", at + 1))
        ++n;
    return n;
}

TYPED_TEST(EveryStreamInterface, StatusFieldsComeFromOneQueryUntilTheNextSend) {
    CConfigData bag = this->Common();
    bag.PutUInt("IO.Status.MaxAgeMs", 3600000);
    this->peer.Configure(bag);
    ASSERT_EQ(this->Create(bag), S_OK);
    this->peer.SetAnswer("~HS", kPaperOutHeadOpen);
    //                      N4: 1  2  3  4  5  6  7  8  9  10 11 12 13 14   15
    const double expected[] = {0, 1, 0, 1, 0, 0, 0, 0, 0, 3, 7, 1, 1, 812, 1};
    for (uint16_t n4 = 1; n4 <= 15; ++n4) {
        double d = -1;
        EXPECT_EQ(this->ReadTag(4, n4, &d), S_OK) << n4 << "\n" << this->m_host.Trace();
        EXPECT_EQ(d, expected[n4 - 1]) << "N4 = " << n4;
    }
    std::string raw;
    EXPECT_EQ(this->ReadTag(4, 0, nullptr, &raw), S_OK);
    EXPECT_EQ(raw, kPaperOutHeadOpen);
    EXPECT_EQ(this->peer.Received(), "~HS");

    // A label makes the next read ask again: its answer comes after the label's last byte.
    this->peer.SetAnswer("~HS", kHostStatus);
    ASSERT_EQ(this->Send("^XA^XZ"), S_OK);
    double ready = -1;
    EXPECT_EQ(this->ReadTag(4, 1, &ready), S_OK) << this->m_host.Trace();
    EXPECT_EQ(ready, 1);
    EXPECT_EQ(this->peer.WaitReceived(12), "~HS^XA^XZ~HS");
    EXPECT_EQ(this->m_host.Count(IO_MSG_RECEIVE_FAILED), 0u) << this->m_host.Trace();
}

TYPED_TEST(EveryStreamInterface, StatusMaxAgeZeroAsksOnEveryRead) {
    CConfigData bag = this->Common();
    bag.PutUInt("IO.Status.MaxAgeMs", 0);
    this->peer.Configure(bag);
    ASSERT_EQ(this->Create(bag), S_OK);
    this->peer.SetAnswer("~HS", kHostStatus);
    for (const uint16_t n4 : {uint16_t{1}, uint16_t{2}, uint16_t{14}}) {
        double d = -1;
        EXPECT_EQ(this->ReadTag(4, n4, &d), S_OK) << this->m_host.Trace();
    }
    EXPECT_EQ(Queries(this->peer.WaitFor([](const std::string& r) { return Queries(r) >= 3; })),
              3u);
}

// A cut or garbled answer fails every field read, names what was wrong once, and is never
// read as zeros; the raw read still shows what came.
TYPED_TEST(EveryStreamInterface, CutOrGarbledStatusFailsTheFieldsAndSaysWhy) {
    const std::string cut = kHostStatus.substr(0, kHostStatus.find("\x02"
                                                                   "1234"));
    const std::string garbled =
        StatusReply("030,0,0,1245,000,0,0,0,000,0,0,0", "000,0,7,0,0,2,4,0,00000000,1,000");
    struct Case {
        std::string answer;
        std::string message;
    };
    const Case cases[] = {
        {cut, "host status reply incomplete: cut after 2 of 3 lines (within 500 ms)"},
        {garbled, "host status reply garbled: line 2, field 3 (head open): \"7\" is not 0 or 1"},
    };
    this->CreateConnected();
    for (const Case& c : cases) {
        this->peer.SetAnswer("~HS", c.answer);
        ASSERT_EQ(this->Send("^XA^XZ"), S_OK); // forgets the previous answer
        const size_t before = this->m_host.Count(IO_MSG_RECEIVE_FAILED);
        for (const uint16_t n4 : {uint16_t{1}, uint16_t{4}, uint16_t{14}}) {
            double d = -1;
            EXPECT_EQ(this->ReadTag(4, n4, &d), E_FAIL) << n4;
        }
        std::string raw;
        EXPECT_EQ(this->ReadTag(4, 0, nullptr, &raw), S_OK);
        EXPECT_EQ(raw, c.answer);
        const auto failed = this->m_host.Of(IO_MSG_RECEIVE_FAILED);
        ASSERT_EQ(failed.size(), before + 1) << this->m_host.Trace();
        EXPECT_EQ(failed.back().text, this->peer.LinkName() + ": " + c.message);
    }
}

// An answer that comes after the timeout fails that read; it is dropped before the next
// query, whose own answer is the one read.
TYPED_TEST(EveryStreamInterface, LateStatusAnswerIsNeverTakenForTheNextOne) {
    this->CreateConnected(200);
    this->peer.SetAnswer("~HS", kHostStatus, std::chrono::milliseconds(400));
    double d = -1;
    EXPECT_EQ(this->ReadTag(4, 1, &d), E_FAIL);
    EXPECT_EQ(this->m_host.Of(IO_MSG_RECEIVE_FAILED).back().text,
              this->peer.LinkName() + ": no reply within 200 ms");
    // The peer thread has written the late answer once it runs a command again.
    this->peer.SetReading(true);
    this->peer.SetAnswer("~HS", kPaperOutHeadOpen);
    EXPECT_EQ(this->ReadTag(4, 2, &d), S_OK) << this->m_host.Trace();
    EXPECT_EQ(d, 1);
    EXPECT_NE(this->LogText().find("dropped " + std::to_string(kHostStatus.size()) + " bytes"),
              std::string::npos);
}

// An answer that comes after the timeout, while the next read waits for its own: that read
// still reads the printer's fresh state (over TCP on a new connection, over a serial line once
// the late answer is in).
TYPED_TEST(EveryStreamInterface, AnswerLateIntoTheNextReadIsNotTakenForItsAnswer) {
    this->CreateConnected(400);
    this->peer.SetAnswer("~HS", kPaperOutHeadOpen, std::chrono::milliseconds(600));
    double d = -1;
    EXPECT_EQ(this->ReadTag(4, 2, &d), E_FAIL);
    // The paper is back by the time the printer reads the next query.
    this->peer.SetAnswer("~HS", kHostStatus);
    EXPECT_EQ(this->ReadTag(4, 2, &d), S_OK) << this->m_host.Trace();
    EXPECT_EQ(d, 0) << "the late answer (paper out) was taken for the fresh one";
    const bool tcp = std::is_same_v<TypeParam, TcpPeer>;
    EXPECT_EQ(this->Count(kConnects), tcp ? 2 : 1);
}

// An answer that never comes fails no further read over TCP (a new connection owes nothing),
// and one over a serial line, which then takes it for lost: no read after it fails for it.
TYPED_TEST(EveryStreamInterface, AnAnswerThatNeverComesFailsAtMostOneReadMore) {
    CConfigData bag = this->Common(300);
    bag.PutUInt("IO.Status.MaxAgeMs", 0);
    this->peer.Configure(bag);
    ASSERT_EQ(this->Create(bag), S_OK);
    this->peer.SetAnswer("~HS", "");
    double d = -1;
    EXPECT_EQ(this->ReadTag(4, 1, &d), E_FAIL);
    this->peer.SetAnswer("~HS", kHostStatus);
    const bool tcp = std::is_same_v<TypeParam, TcpPeer>;
    if (!tcp) {
        EXPECT_EQ(this->ReadTag(4, 1, &d), E_FAIL);
        EXPECT_EQ(this->m_host.Of(IO_MSG_RECEIVE_FAILED).back().text,
                  this->peer.LinkName() +
                      ": no reply within 300 ms to an earlier host status query: it is taken "
                      "for lost");
    }
    for (int read = 0; read < 3; ++read) {
        EXPECT_EQ(this->ReadTag(4, 1, &d), S_OK) << read << "\n" << this->m_host.Trace();
        EXPECT_EQ(d, 1);
    }
    EXPECT_EQ(this->m_host.Count(IO_MSG_RECEIVE_FAILED), tcp ? 1u : 2u) << this->m_host.Trace();
    EXPECT_EQ(this->Count(kConnects), tcp ? 2 : 1);
}

TYPED_TEST(EveryStreamInterface, CheckBeforePrintSendsNothingToAPrinterThatIsNotReady) {
    CConfigData bag = this->Common();
    bag.PutUInt("IO.Status.CheckBeforePrint", 1);
    this->peer.Configure(bag);
    ASSERT_EQ(this->Create(bag), S_OK);
    this->peer.SetAnswer("~HS", kPaperOutHeadOpen);
    EXPECT_EQ(this->Send("^XA^FDone^XZ"), E_FAIL);
    const auto refused = this->m_host.Of(IO_MSG_NOT_READY);
    ASSERT_EQ(refused.size(), 1u) << this->m_host.Trace();
    EXPECT_EQ(refused[0].text, this->peer.LinkName() +
                                   ": printer not ready: paper out, head open (12 bytes not sent)");
    EXPECT_NE(this->LogText().find("printer not ready: paper out, head open"), std::string::npos);
    EXPECT_EQ(this->Count(kSendsFailed), 1);

    this->peer.SetAnswer("~HS", kHostStatus);
    EXPECT_EQ(this->Send("^XA^FDtwo^XZ"), S_OK) << this->m_host.Trace();
    EXPECT_EQ(this->peer.WaitReceived(18), "~HS~HS^XA^FDtwo^XZ");

    // A printer that does not answer is not known to be ready.
    this->peer.SetAnswer("~HS", "");
    EXPECT_EQ(this->Send("^XA^FDthree^XZ"), E_FAIL);
    EXPECT_EQ(
        this->m_host.Of(IO_MSG_NOT_READY).back().text,
        this->peer.LinkName() +
            ": printer status unknown, 14 bytes not sent: no answer to the host status query");
    EXPECT_EQ(this->peer.WaitReceived(21), "~HS~HS^XA^FDtwo^XZ~HS");
}

TYPED_TEST(EveryInterface, UnreachableDeviceIsCreatedAndRetriedOncePerRecoverPeriod) {
    CConfigData bag = this->Common();
    this->peer.ConfigureUnreachable(bag);
    ASSERT_EQ(this->Create(bag), S_OK);
    ASSERT_NE(this->m_io, nullptr);
    EXPECT_NE(this->State(), IO_STATE_CONNECTED);
    auto failed = this->m_host.Of(IO_MSG_CONNECT_FAILED);
    ASSERT_EQ(failed.size(), 1u) << this->m_host.Trace();
    EXPECT_EQ(failed[0].text, this->peer.UnreachableText());
    EXPECT_EQ(failed[0].err, this->peer.UnreachableErrno());
    EXPECT_EQ(this->Count(kErrno), this->peer.UnreachableErrno());

    EXPECT_LT(this->Send("^XA^FDlost^FS^XZ"), 0);
    const auto sendFailed = this->m_host.Of(IO_MSG_SEND_FAILED);
    ASSERT_EQ(sendFailed.size(), 1u);
    EXPECT_EQ(sendFailed[0].text,
              this->peer.UnreachableName() + ": send of 16 bytes failed: not connected");

    // Reachable now, but the period since the failed attempt has not passed.
    this->peer.MakeReachable();
    g_fakeSeconds += kPeriodSec - 1;
    EXPECT_LT(this->Send("^XA^FDlost^FS^XZ"), 0);
    EXPECT_NE(this->State(), IO_STATE_CONNECTED);
    EXPECT_EQ(this->m_host.Count(IO_MSG_CONNECT_FAILED), 1u) << this->m_host.Trace();

    g_fakeSeconds += 1;
    ASSERT_EQ(this->Send("^XA^FDprinted^FS^XZ"), S_OK) << this->m_host.Trace();
    EXPECT_EQ(this->State(), IO_STATE_CONNECTED);
    EXPECT_EQ(this->peer.WaitReceived(19), "^XA^FDprinted^FS^XZ");
    EXPECT_EQ(this->m_host.Count(IO_MSG_CONNECTED), 1u);
    EXPECT_EQ(this->Count(kSendsFailed), 2);
    EXPECT_EQ(this->Count(kSendsOk), 1);
    EXPECT_EQ(this->Count(kConnects), 1);
}

TYPED_TEST(EveryStreamInterface, PrinterThatStopsReadingFailsTheSendWithinTheTimeout) {
    this->CreateConnected(300);
    this->peer.SetReading(false);
    constexpr size_t kSize = 8u << 20;
    CBuffer big(2 * kSize);
    BYTE* bytes = nullptr;
    ASSERT_EQ(big.GrowAlloc(static_cast<long>(kSize), &bytes), S_OK);
    std::memset(bytes, 'x', kSize);

    EXPECT_LT(this->m_io->Transact(&big, nullptr, nullptr), 0);
    const auto failed = this->m_host.Of(IO_MSG_SEND_FAILED);
    ASSERT_EQ(failed.size(), 1u) << this->m_host.Trace();
    EXPECT_NE(failed[0].text.find(" of 8388608 bytes: timed out after 300 ms"), std::string::npos)
        << failed[0].text;
    EXPECT_EQ(failed[0].err, 0);
    EXPECT_EQ(this->Count(kSendsFailed), 1);
    EXPECT_EQ(this->Count(kSendsOk), 0);
    EXPECT_LT(this->Count(kBytesSent), static_cast<double>(kSize));
}

TYPED_TEST(EveryStreamInterface, DeviceThatGoesAwayIsALossAndNoSendSucceeds) {
    this->CreateConnected();
    ASSERT_EQ(this->Send("^XA^FDone^FS^XZ"), S_OK);
    EXPECT_EQ(this->peer.WaitReceived(15), "^XA^FDone^FS^XZ");
    this->peer.Vanish();

    EXPECT_LT(this->Send("^XA^FDtwo^FS^XZ"), 0);
    EXPECT_NE(this->State(), IO_STATE_CONNECTED);
    const auto lost = this->m_host.Of(IO_MSG_LOST);
    ASSERT_EQ(lost.size(), 1u) << this->m_host.Trace();
    EXPECT_EQ(lost[0].text.rfind(this->peer.LinkName() + ": connection lost: ", 0), 0u)
        << lost[0].text;
    EXPECT_EQ(this->m_host.Count(IO_MSG_CONNECT_FAILED), 1u) << this->m_host.Trace();
    EXPECT_EQ(this->Count(kLosses), 1);
    EXPECT_EQ(this->Count(kSendsFailed), 1);
    EXPECT_EQ(this->Count(kSendsOk), 1);
}

// ---------------------------------------------------------------------------------------------
// TCP only.

class EthernetTest : public InterfaceTest {
  protected:
    TcpPeer peer;
};

TEST_F(EthernetTest, PrinterThatClosedAndListensAgainGetsTheNextSendOnANewConnection) {
    CConfigData bag = Common();
    peer.Configure(bag);
    ASSERT_EQ(Create(bag), S_OK);
    ASSERT_EQ(Send("^XA^FDone^FS^XZ"), S_OK);
    EXPECT_EQ(peer.WaitReceived(15), "^XA^FDone^FS^XZ");
    peer.DropConnection();

    // The kernel would take this send on the closed connection and lose it.
    ASSERT_EQ(Send("^XA^FDtwo^FS^XZ"), S_OK) << m_host.Trace();
    EXPECT_EQ(peer.WaitReceived(30), "^XA^FDone^FS^XZ^XA^FDtwo^FS^XZ");
    EXPECT_EQ(peer.Accepted(), 2);
    ASSERT_EQ(m_host.Count(IO_MSG_LOST), 1u) << m_host.Trace();
    EXPECT_EQ(m_host.Of(IO_MSG_LOST)[0].text,
              peer.LinkName() + ": connection lost: closed by the printer");
    EXPECT_EQ(m_host.Count(IO_MSG_CONNECTED), 2u);
    EXPECT_EQ(Count(kLosses), 1);
    EXPECT_EQ(Count(kSendsOk), 2);
}

// The connection dropped for an answer still owed is a link like any other that ended: when
// the printer takes no new one, the read fails and the interface says it is not connected.
TEST_F(EthernetTest, ADroppedConnectionOwingAnAnswerIsNotCalledConnected) {
    CConfigData bag = Common(300);
    bag.PutUInt("IO.Status.MaxAgeMs", 0);
    peer.Configure(bag);
    ASSERT_EQ(Create(bag), S_OK);
    peer.SetAnswer("~HS", "");
    double d = -1;
    EXPECT_EQ(ReadTag(4, 1, &d), E_FAIL);
    EXPECT_EQ(State(), IO_STATE_CONNECTED);
    peer.StopListening();
    EXPECT_EQ(ReadTag(4, 1, &d), E_FAIL);
    EXPECT_NE(State(), IO_STATE_CONNECTED) << m_host.Trace();
}

// A host that confirms its sends by status queries (tag 5 0 = 1): the sends look at nothing
// first, so the one after the printer's close goes into the dead connection; the status query
// still looks first, pushes out what the sends left, finds the close and asks over a new
// connection, so that its answer is never one the lost bytes came before.
TEST_F(EthernetTest, SendsConfirmedByQueriesLeaveAPrintersCloseToTheNextQuery) {
    CConfigData bag = Common();
    peer.Configure(bag);
    ASSERT_EQ(Create(bag), S_OK);
    double confirmed = -1;
    ASSERT_EQ(ReadTag(5, 0, &confirmed), S_OK);
    EXPECT_EQ(confirmed, 0) << "by default each send stands alone";
    const HVALUE value = hvCreate();
    for (const double refused : {2.0, 0.5, -1.0}) {
        hvSetDouble(value, refused);
        EXPECT_EQ(m_io->WriteSpecialTag(5, 0, nullptr, value), E_INVALIDARG) << refused;
    }
    hvSetString(value, "1");
    EXPECT_EQ(m_io->WriteSpecialTag(5, 0, nullptr, value), E_INVALIDARG);
    hvSetInt(value, 1);
    EXPECT_EQ(m_io->WriteSpecialTag(5, 0, nullptr, value), S_OK);
    hvRelease(value);
    ASSERT_EQ(ReadTag(5, 0, &confirmed), S_OK);
    EXPECT_EQ(confirmed, 1);

    // Input that came unasked stays until the query, which drops it: its answer is its own,
    // and it comes after every byte sent before it.
    peer.SetAnswer("~HS", kHostStatus);
    ASSERT_EQ(Send("^XA^FDone^FS^XZ"), S_OK);
    peer.Push("unasked");
    ASSERT_EQ(Send("^XA^FDtwo^FS^XZ"), S_OK);
    EXPECT_EQ(LogText().find("unasked"), std::string::npos) << LogText();
    std::string answer;
    ASSERT_EQ(ReadTag(4, 0, nullptr, &answer), S_OK) << m_host.Trace();
    EXPECT_EQ(answer, kHostStatus);
    EXPECT_EQ(peer.Received(), "^XA^FDone^FS^XZ^XA^FDtwo^FS^XZ~HS");
    EXPECT_NE(LogText().find("dropped 7 bytes that the printer sent unasked"), std::string::npos);

    peer.DropConnection();
    // Taken by the kernel and lost: nothing looks at the link before it.
    ASSERT_EQ(Send("^XA^FDlost^FS^XZ"), S_OK) << m_host.Trace();
    EXPECT_EQ(m_host.Count(IO_MSG_LOST), 0u) << m_host.Trace();
    ASSERT_EQ(ReadTag(4, 0, nullptr, &answer), S_OK) << m_host.Trace();
    EXPECT_EQ(answer, kHostStatus);
    ASSERT_EQ(m_host.Count(IO_MSG_LOST), 1u) << m_host.Trace();
    const std::string lost = m_host.Of(IO_MSG_LOST)[0].text;
    EXPECT_TRUE(lost == peer.LinkName() + ": connection lost: closed by the printer" ||
                lost == peer.LinkName() + ": connection lost: Connection reset by peer")
        << lost;
    EXPECT_EQ(peer.Accepted(), 2);
    EXPECT_EQ(Count(kConnects), 2) << "the answer came over a new connection";
    EXPECT_EQ(peer.Received(), "^XA^FDone^FS^XZ^XA^FDtwo^FS^XZ~HS~HS");
    ASSERT_EQ(ReadTag(5, 0, &confirmed), S_OK);
    EXPECT_EQ(confirmed, 1) << "kept over the new connection";
}

TEST_F(EthernetTest, IncompleteSendDropsTheConnectionSoTheRestCannotJoinTheNextLabel) {
    CConfigData bag = Common(300);
    peer.Configure(bag);
    ASSERT_EQ(Create(bag), S_OK);
    peer.SetReading(false);
    CBuffer big(16u << 20);
    BYTE* bytes = nullptr;
    ASSERT_EQ(big.GrowAlloc(8 << 20, &bytes), S_OK);
    std::memset(bytes, 'x', 8u << 20);
    EXPECT_LT(m_io->Transact(&big, nullptr, nullptr), 0);
    EXPECT_EQ(m_host.Count(IO_MSG_LOST), 1u) << m_host.Trace();
    EXPECT_EQ(Count(kLosses), 1);

    // The next label goes out whole, on a connection of its own.
    peer.SetReading(true);
    ASSERT_EQ(Send("^XA^FDnext^FS^XZ"), S_OK) << m_host.Trace();
    const std::string label = "^XA^FDnext^FS^XZ";
    const std::string received = peer.WaitFor([&](const std::string& r) {
        return r.size() >= label.size() &&
               r.compare(r.size() - label.size(), label.size(), label) == 0;
    });
    EXPECT_EQ(received.find(label), received.size() - label.size());
    EXPECT_EQ(peer.Accepted(), 2);
}

TEST_F(EthernetTest, PrinterThatResetsDuringASendFailsItWithoutKillingTheProcess) {
    CConfigData bag = Common(5000);
    peer.Configure(bag);
    ASSERT_EQ(Create(bag), S_OK);
    peer.CloseAfter(64 * 1024);
    CBuffer big(16u << 20);
    BYTE* bytes = nullptr;
    ASSERT_EQ(big.GrowAlloc(8 << 20, &bytes), S_OK);
    std::memset(bytes, 'x', 8u << 20);

    EXPECT_LT(m_io->Transact(&big, nullptr, nullptr), 0);
    const auto failed = m_host.Of(IO_MSG_SEND_FAILED);
    ASSERT_EQ(failed.size(), 1u) << m_host.Trace();
    EXPECT_TRUE(failed[0].err == ECONNRESET || failed[0].err == EPIPE) << failed[0].text;
    const auto lost = m_host.Of(IO_MSG_LOST);
    ASSERT_EQ(lost.size(), 1u) << m_host.Trace();
    EXPECT_EQ(lost[0].err, failed[0].err);
    EXPECT_EQ(Count(kErrno), failed[0].err);
    EXPECT_NE(State(), IO_STATE_LOST) << "the next operation connects again at once";
}

TEST_F(EthernetTest, HostNameIsResolvedAndEveryAddressTried) {
    // "localhost" may name ::1 first; the peer listens on 127.0.0.1 only.
    CConfigData bag = Common();
    peer.Configure(bag);
    bag.PutStr("IO.Ethernet.Host", "localhost");
    ASSERT_EQ(Create(bag), S_OK);
    EXPECT_EQ(State(), IO_STATE_CONNECTED) << m_host.Trace();
    ASSERT_EQ(Send("^XA^XZ"), S_OK);
    EXPECT_EQ(peer.WaitReceived(6), "^XA^XZ");
    EXPECT_EQ(m_host.Of(IO_MSG_CONNECTED)[0].text,
              "Ethernet localhost:" + std::to_string(peer.Port()) + ": connected");
}

// ---------------------------------------------------------------------------------------------
// File only.

class FileTest : public InterfaceTest {
  protected:
    FilePeer peer;
};

TEST_F(FileTest, AppendsToWhatTheFileHeldAndRefusesReplyRequestsWithoutSending) {
    std::ofstream(peer.Path(), std::ios::binary) << "old\n";
    CConfigData bag = Common();
    peer.Configure(bag);
    ASSERT_EQ(Create(bag), S_OK);
    ASSERT_EQ(Send("^XA^XZ"), S_OK);

    std::string reply;
    EXPECT_EQ(Ask("~HS", reply), E_NOTIMPL);
    char byte = 0;
    EXPECT_EQ(m_io->ReadByte(&byte), E_NOTIMPL);
    EXPECT_EQ(m_io->ReadBytes(&byte, 1), E_NOTIMPL);
    double d = 0;
    EXPECT_EQ(ReadTag(4, 0, &d), E_NOTIMPL);
    // No status query could confirm its sends.
    EXPECT_EQ(ReadTag(5, 0, &d), E_NOTIMPL);
    const HVALUE on = hvCreate();
    hvSetInt(on, 1);
    EXPECT_EQ(m_io->WriteSpecialTag(5, 0, nullptr, on), E_NOTIMPL);
    hvRelease(on);
    EXPECT_EQ(peer.Received(), "old\n^XA^XZ");
    EXPECT_EQ(Count(kSendsOk), 1);
}

TEST_F(FileTest, ReaderOfAFifoThatLeavesDuringAWriteIsALossNotASignal) {
    const std::string fifo = m_tmp.File("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    CConfigData bag = Common(5000);
    bag.PutStr("IO.Type", "File");
    bag.PutStr("IO.File.Path", fifo.c_str());
    ASSERT_EQ(Create(bag), S_OK);
    ASSERT_EQ(State(), IO_STATE_CONNECTED) << m_host.Trace();

    // The reader leaves once the pipe is full, that is while the interface waits to write.
    const int capacity = fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    std::thread leaver([reader, capacity] {
        const auto until = std::chrono::steady_clock::now() + kPatience;
        int queued = 0;
        while (std::chrono::steady_clock::now() < until && ioctl(reader, FIONREAD, &queued) == 0 &&
               queued < capacity)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        close(reader);
    });
    const std::string label(1 << 20, 'x');
    EXPECT_LT(Send(label), 0);
    leaver.join();

    const auto failed = m_host.Of(IO_MSG_SEND_FAILED);
    ASSERT_EQ(failed.size(), 1u) << m_host.Trace();
    EXPECT_EQ(failed[0].err, EPIPE) << failed[0].text;
    EXPECT_EQ(m_host.Count(IO_MSG_LOST), 1u);
    // The signal that write raised was taken back, and the thread's mask is as it was.
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    sigset_t mask;
    pthread_sigmask(SIG_SETMASK, nullptr, &mask);
    EXPECT_EQ(sigismember(&mask, SIGPIPE), 0);
}

// A printer's device node as udev names it, by a link that an unplug removes and a plug-in
// makes again to another terminal: a pseudo-terminal hangs up once its master side closes, and
// writes to it fail with EIO.
class FileDeviceTest : public InterfaceTest {
  protected:
    void SetUp() override {
        InterfaceTest::SetUp();
        std::filesystem::create_symlink(first.SlavePath(), m_link);
        CConfigData bag = Common();
        bag.PutStr("IO.Type", "File");
        bag.PutStr("IO.File.Path", m_link.c_str());
        ASSERT_EQ(Create(bag), S_OK);
        ASSERT_EQ(State(), IO_STATE_CONNECTED) << m_host.Trace();
        ASSERT_EQ(Send("^XA^FDone^FS^XZ"), S_OK) << m_host.Trace();
        ASSERT_EQ(first.WaitReceived(15), "^XA^FDone^FS^XZ");
    }
    void Unplug() {
        first.Vanish();
        std::filesystem::remove(m_link);
    }
    void PlugInAgain() { std::filesystem::create_symlink(second.SlavePath(), m_link); }
    std::string Name() const { return "File " + m_link; }

    std::string m_link = m_tmp.File("zebra");
    PtyPeer first;
    PtyPeer second;
};

// Nothing asks the device before a send: the failed write is what finds it gone, and no byte of
// the label was lost with the old descriptor.
TEST_F(FileDeviceTest, DeviceUnpluggedAndBackBeforeTheNextLabelTakesItOnANewDescriptor) {
    Unplug();
    PlugInAgain();

    ASSERT_EQ(Send("^XA^FDtwo^FS^XZ"), S_OK) << m_host.Trace();
    EXPECT_EQ(second.WaitReceived(15), "^XA^FDtwo^FS^XZ");
    const auto lost = m_host.Of(IO_MSG_LOST);
    ASSERT_EQ(lost.size(), 1u) << m_host.Trace();
    EXPECT_EQ(lost[0].text, Name() + ": connection lost: Input/output error");
    EXPECT_EQ(lost[0].err, EIO);
    EXPECT_EQ(m_host.Count(IO_MSG_CONNECTED), 2u) << m_host.Trace();
    EXPECT_TRUE(m_host.Of(IO_MSG_SEND_FAILED).empty()) << m_host.Trace();
    EXPECT_EQ(Count(kSendsOk), 2);
    EXPECT_EQ(Count(kSendsFailed), 0);
    EXPECT_EQ(Count(kLosses), 1);
    EXPECT_EQ(Count(kBytesSent), 30);
}

TEST_F(FileDeviceTest, DeviceThatStaysAwayFailsTheLabelUntilItIsBackAndThePeriodIsOver) {
    Unplug();
    EXPECT_LT(Send("^XA^FDtwo^FS^XZ"), 0);
    const auto failed = m_host.Of(IO_MSG_SEND_FAILED);
    ASSERT_EQ(failed.size(), 1u) << m_host.Trace();
    EXPECT_EQ(failed[0].text, Name() + ": send of 15 bytes failed: not connected");
    EXPECT_EQ(m_host.Count(IO_MSG_LOST), 1u) << m_host.Trace();
    EXPECT_EQ(m_host.Count(IO_MSG_CONNECT_FAILED), 1u) << m_host.Trace();
    EXPECT_NE(State(), IO_STATE_CONNECTED);

    PlugInAgain();
    g_fakeSeconds += kPeriodSec;
    ASSERT_EQ(Send("^XA^FDthree^FS^XZ"), S_OK) << m_host.Trace();
    EXPECT_EQ(second.WaitReceived(17), "^XA^FDthree^FS^XZ");
    EXPECT_EQ(Count(kSendsOk), 2);
    EXPECT_EQ(Count(kSendsFailed), 1);
    EXPECT_EQ(Count(kLosses), 1);
    EXPECT_EQ(Count(kConnects), 2);
}

// A full device keeps its descriptor: the failure is the medium's, so nothing is opened again.
TEST_F(FileTest, FullDeviceFailsEachSendWithoutDroppingTheLink) {
    CConfigData bag = Common();
    bag.PutStr("IO.Type", "File");
    bag.PutStr("IO.File.Path", "/dev/full");
    ASSERT_EQ(Create(bag), S_OK);
    for (int i = 0; i < 2; ++i)
        EXPECT_LT(Send("^XA^XZ"), 0);
    const auto failed = m_host.Of(IO_MSG_SEND_FAILED);
    ASSERT_EQ(failed.size(), 2u) << m_host.Trace();
    for (const QueuedMessage& m : failed) {
        EXPECT_EQ(m.text, "File /dev/full: send failed after 0 of 6 bytes: No space left on device");
        EXPECT_EQ(m.err, ENOSPC);
    }
    EXPECT_EQ(m_host.Count(IO_MSG_LOST), 0u) << m_host.Trace();
    EXPECT_EQ(Count(kConnects), 1);
    EXPECT_EQ(State(), IO_STATE_CONNECTED);
}

// ---------------------------------------------------------------------------------------------
// Serial only.

class SerialTest : public InterfaceTest {
  protected:
    PtyPeer peer;
};

TEST_F(SerialTest, SettingsTheDeviceDoesNotKeepAreReportedAndTheLineStillWorks) {
    CConfigData bag = Common();
    peer.Configure(bag);
    bag.PutInt("IO.Serial.DataBits", 7);
    bag.PutInt("IO.Serial.Parity", 2);
    bag.PutInt("IO.Serial.StopBits", 1);
    ASSERT_EQ(Create(bag), S_OK);
    EXPECT_EQ(State(), IO_STATE_CONNECTED) << m_host.Trace();

    // A pseudo-terminal keeps 8 data bits and no parity; 1.5 stop bits do not exist on Linux.
    std::vector<std::string> settings;
    for (const QueuedMessage& m : m_host.Of(IO_MSG_SETTING)) {
        EXPECT_EQ(m.type, IO_MSG_SERIAL);
        settings.push_back(m.text);
    }
    const std::string name = peer.LinkName();
    EXPECT_EQ(settings,
              (std::vector<std::string>{
                  name + ": the device did not keep \"IO.Serial.DataBits\" = 7 (it uses 8)",
                  name + ": the device did not keep \"IO.Serial.Parity\" = 2 (even; it uses none)",
                  name + ": \"IO.Serial.StopBits\" = 1 (one and a half) does not exist on Linux: "
                         "two stop bits are used"}))
        << m_host.Trace();
    const std::string log = LogText();
    for (const std::string& s : settings)
        EXPECT_NE(log.find(s), std::string::npos) << s;

    std::string description;
    EXPECT_EQ(ReadTag(3, 0, nullptr, &description), S_OK);
    EXPECT_EQ(description, name + " 19200 7E2");
    ASSERT_EQ(Send(kAwkwardBytes), S_OK);
    EXPECT_EQ(peer.WaitReceived(kAwkwardBytes.size()), kAwkwardBytes);
}

TEST_F(SerialTest, PortNumberNamesTheDeviceWhenNoDeviceIsGiven) {
    CConfigData bag = Common();
    bag.PutStr("IO.Type", "Serial");
    bag.PutStr("IO.Serial.Device", "");
    bag.PutInt("IO.Serial.Port", 4000);
    ASSERT_EQ(Create(bag), S_OK);
    EXPECT_NE(State(), IO_STATE_CONNECTED);
    const auto failed = m_host.Of(IO_MSG_CONNECT_FAILED);
    ASSERT_EQ(failed.size(), 1u) << m_host.Trace();
    EXPECT_EQ(failed[0].text, "Serial /dev/ttyS3999: open failed: No such file or directory");
    EXPECT_EQ(failed[0].type, IO_MSG_SERIAL);
}

// ---------------------------------------------------------------------------------------------
// Settings that fail creation.

struct InvalidCase {
    const char* type;
    const char* setting;
    CConfigData::Value value;
    const char* logged; // the start of the log line
};

class InvalidSettingTest : public InterfaceTest,
                           public ::testing::WithParamInterface<InvalidCase> {};

TEST_P(InvalidSettingTest, FailsCreationAndNamesTheSetting) {
    const InvalidCase& c = GetParam();
    CConfigData bag = Common();
    bag.PutStr("IO.Type", c.type);
    // Valid settings that reach nothing, should the invalid one slip through.
    // "IO.Serial.Port" counts only without a device.
    if (std::strcmp(c.setting, "IO.Serial.Port") != 0)
        bag.PutStr("IO.Serial.Device", m_tmp.File("no-tty").c_str());
    bag.PutStr("IO.Ethernet.Host", "127.0.0.1");
    bag.PutUInt("IO.Ethernet.Port", 9);
    bag.PutStr("IO.File.Path", m_tmp.File("never.zpl").c_str());
    if (const auto* i = std::get_if<int32_t>(&c.value))
        bag.PutInt(c.setting, *i);
    else if (const auto* d = std::get_if<double>(&c.value))
        bag.PutDouble(c.setting, *d);
    else
        bag.PutStr(c.setting, std::get<std::string>(c.value).c_str());

    IIOInterface* out = reinterpret_cast<IIOInterface*>(&m_host); // must be reset to null
    EXPECT_EQ(IOCreateIOInterface2(bag, &m_host, &out), E_INVALIDARG);
    EXPECT_EQ(out, nullptr);
    EXPECT_TRUE(m_host.Messages().empty()) << m_host.Trace();
    const std::string log = LogText();
    EXPECT_NE(log.find(c.logged), std::string::npos) << log;
    EXPECT_FALSE(std::filesystem::exists(m_tmp.File("never.zpl")));
}

INSTANTIATE_TEST_SUITE_P(
    Rows, InvalidSettingTest,
    ::testing::Values(
        InvalidCase{"Serial", "IO.Serial.Baudrate", 12345,
                    "Serial: invalid setting \"IO.Serial.Baudrate\" = 12345 ("},
        InvalidCase{"Serial", "IO.Serial.Baudrate", 0,
                    "Serial: invalid setting \"IO.Serial.Baudrate\" = 0 ("},
        InvalidCase{"Serial", "IO.Serial.Baudrate", "fast"s,
                    "Serial: invalid setting \"IO.Serial.Baudrate\" = \"fast\" ("},
        InvalidCase{"Serial", "IO.Serial.DataBits", 9,
                    "Serial: invalid setting \"IO.Serial.DataBits\" = 9 (expected 5 to 8)"},
        InvalidCase{"Serial", "IO.Serial.DataBits", 4,
                    "Serial: invalid setting \"IO.Serial.DataBits\" = 4 ("},
        InvalidCase{"Serial", "IO.Serial.Parity", 7,
                    "Serial: invalid setting \"IO.Serial.Parity\" = 7 ("},
        InvalidCase{"Serial", "IO.Serial.StopBits", 3,
                    "Serial: invalid setting \"IO.Serial.StopBits\" = 3 ("},
        InvalidCase{"Serial", "IO.Serial.Port", 0,
                    "Serial: invalid setting \"IO.Serial.Port\" = 0 ("},
        InvalidCase{"Ethernet", "IO.Ethernet.Host", ""s,
                    "Ethernet: invalid setting \"IO.Ethernet.Host\" = \"\" ("},
        InvalidCase{"Ethernet", "IO.Ethernet.Port", 0,
                    "Ethernet: invalid setting \"IO.Ethernet.Port\" = 0 ("},
        InvalidCase{"Ethernet", "IO.Ethernet.Port", 65536,
                    "Ethernet: invalid setting \"IO.Ethernet.Port\" = 65536 ("},
        InvalidCase{"Ethernet", "IO.RecoverPeriodSec", -1,
                    "Ethernet: invalid setting \"IO.RecoverPeriodSec\" = -1 ("},
        InvalidCase{"File", "IO.File.Path", ""s, "File: invalid setting \"IO.File.Path\" = \"\" ("},
        InvalidCase{"File", "IO.TimeoutMs", 0, "File: invalid setting \"IO.TimeoutMs\" = 0 ("},
        InvalidCase{"Serial", "IO.TimeoutMs", 2.5,
                    "Serial: invalid setting \"IO.TimeoutMs\" = 2.5 ("}),
    [](const ::testing::TestParamInfo<InvalidCase>& row) {
        std::string name =
            std::string(row.param.type) + "_" + row.param.setting + "_" + std::to_string(row.index);
        for (char& ch : name)
            if (!std::isalnum(static_cast<unsigned char>(ch)))
                ch = '_';
        return name;
    });

} // namespace
} // namespace iotest
