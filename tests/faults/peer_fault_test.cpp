// A printer on raw TCP that misbehaves, played by a peer on 127.0.0.1, while the host prints
// through the built driver library: it refuses, takes the connection and never reads, reads
// half a label and resets, answers the status request too slowly. Each time the host sees the
// failure result, a queued message and a log line name the link and the cause, and once the
// printer behaves again the next request succeeds.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "config_data.h"
#include "driver_library.h"
#include "interface_peers.h"
#include "io_messages.h"
#include "test_support.h"

using test::Driver;

namespace {

constexpr unsigned kTimeoutMs = 500;
const std::string kSmall = "^XA^FDsmall^FS^XZ\r\n";
// Close to the driver's largest label, so that a peer that stops reading soon stalls a send.
const std::string kBig = "^XA^FD" + std::string(900 * 1024, 'x') + "^FS^XZ\r\n";
// A healthy "~HS" answer: three host-status frames.
const std::string kStatus = "\x02"
                            "030,0,0,1245,000,0,0,0,000,0,0,0\x03\r\n"
                            "\x02"
                            "000,0,0,0,0,2,6,0,00000000,1,000\x03\r\n"
                            "\x02"
                            "1234,0\x03\r\n";

using Message = test::QueuedMessage;

class PeerFault;

struct PeerCase {
    const char* name;
    // Makes the peer misbehave.
    std::function<void(iotest::TcpPeer&)> misbehave;
    // The request that meets the fault; returns the host's result. Called again (up to a bound)
    // while it succeeds, for faults that show only once the kernel's buffers are full.
    std::function<int16_t(PeerFault&)> request;
    // What a message and the log must say: any of these kinds, with one of these texts in it.
    std::vector<int32_t> kinds;
    std::vector<std::string> causes;
    // Brings the peer back.
    std::function<void(iotest::TcpPeer&)> recover;
    // The request that failed succeeds too afterwards (besides the next print).
    bool retryRequest = false;
};

void PrintTo(const PeerCase& c, std::ostream* os) {
    *os << c.name;
}

class PeerFault : public ::testing::TestWithParam<PeerCase> {
  protected:
    void SetUp() override {
        Driver();
        m_live = hvLiveCount();
        m_value = hvCreate();
    }
    void TearDown() override {
        Driver().StopComm(0, 0, 0, 0);
        hvRelease(m_value);
        if (m_record)
            hvRelease(m_record);
        EXPECT_EQ(hvLiveCount(), m_live) << "values leaked";
    }

  public:
    void Start() {
        CConfigData bag;
        m_peer.ConfigureUnreachable(bag);
        bag.PutUInt("IO.TimeoutMs", kTimeoutMs);
        bag.PutUInt("IO.RecoverPeriodSec", 0);
        bag.PutInt("IO.Log.Enable", 1);
        bag.PutStr("IO.Log.Filename", m_log.c_str());
        bag.PutStr("Zebra.ConfigFile", ("[BEGIN] small\r\n" + kSmall + "[END]\r\n" +
                                        "[BEGIN] big\r\n" + kBig + "[END]\r\n")
                                           .c_str());
        m_record = hvCreate();
        ASSERT_EQ(bag.CopyToHVALUE(m_record), S_OK);
        Driver().SetSettingsHandle(m_record);
        ASSERT_EQ(Driver().StartComm(0, 0, 0, 0), 1);
    }
    int16_t Print(uint16_t label) {
        IORequest r = test::MakeRequest(6, 1, label, 0);
        return Driver().IO(&r, m_value);
    }
    // The printer's answer to "~HS", through the interface's special tag.
    int16_t Status() {
        IORequest r = test::MakeRequest(5, 65535, 0, 4, 0);
        return Driver().IO(&r, m_value);
    }
    std::vector<Message> Messages() {
        IORequest r = test::ReadMessagesRequest();
        EXPECT_EQ(Driver().IO(&r, m_value), 1);
        return test::MessagesIn(m_value);
    }
    std::string ResultText() const { return test::GetText(m_value); }
    iotest::TcpPeer& Peer() { return m_peer; }
    const std::string& LogFile() const { return m_log; }

  private:
    iotest::TcpPeer m_peer;
    test::TempDir m_dir;
    std::string m_log = m_dir.file("prandle.log");
    HVALUE m_record = 0;
    HVALUE m_value = 0;
    unsigned m_live = 0;
};

int16_t PrintBigUntilItFails(PeerFault& t) {
    for (int k = 0; k < 64; ++k)
        if (int16_t result = t.Print(1); result != 1)
            return result;
    return 1;
}

const PeerCase kCases[] = {
    {"Refuses",
     [](iotest::TcpPeer&) {},
     [](PeerFault& t) { return t.Print(0); },
     {IO_MSG_CONNECT_FAILED},
     {"connect failed: Connection refused"},
     [](iotest::TcpPeer& p) { p.Listen(); }},
    {"AcceptsAndNeverReads",
     [](iotest::TcpPeer& p) {
         p.Listen();
         p.SetReading(false);
     },
     PrintBigUntilItFails,
     {IO_MSG_SEND_FAILED},
     {"timed out after " + std::to_string(kTimeoutMs) + " ms"},
     [](iotest::TcpPeer& p) { p.SetReading(true); }},
    {"ReadsHalfALabelAndResets",
     [](iotest::TcpPeer& p) {
         p.Listen();
         p.StopReadingAfter(kBig.size() / 2);
     },
     // The printer dies while the driver is still writing to it: the kernel's buffers take a
     // whole label or more on loopback, so a reset after the last byte went into them could not
     // be seen by the send at all. Once the printer has stopped reading, a print soon waits for
     // room; the reset comes then, well inside the timeout.
     [](PeerFault& t) {
         std::thread printer([&t] {
             std::this_thread::sleep_for(std::chrono::milliseconds(kTimeoutMs / 4));
             t.Peer().Reset();
         });
         const int16_t result = PrintBigUntilItFails(t);
         printer.join();
         return result;
     },
     {IO_MSG_SEND_FAILED, IO_MSG_LOST},
     // Which the kernel says depends on whether the reset came before a write or during it.
     {"Connection reset by peer", "Broken pipe"},
     [](iotest::TcpPeer& p) { p.StopReadingAfter(0); }},
    {"AnswersSlowerThanTheTimeout",
     [](iotest::TcpPeer& p) {
         p.Listen();
         p.SetAnswer("~HS", kStatus, std::chrono::milliseconds(3 * kTimeoutMs));
     },
     [](PeerFault& t) { return t.Status(); },
     {IO_MSG_RECEIVE_FAILED},
     {"no reply within " + std::to_string(kTimeoutMs) + " ms"},
     [](iotest::TcpPeer& p) {
         p.SetAnswer("~HS", kStatus, std::chrono::milliseconds(kTimeoutMs / 5));
     },
     true},
};

TEST_P(PeerFault, HostSeesTheFailureAndTheCauseThenTheNextRequestSucceeds) {
    const PeerCase& c = GetParam();
    ASSERT_NO_FATAL_FAILURE(Start());
    c.misbehave(Peer());
    EXPECT_EQ(c.request(*this), -1) << "a failure reported as success";

    const std::vector<Message> messages = Messages();
    const auto named = std::find_if(messages.begin(), messages.end(), [&](const Message& m) {
        return std::find(c.kinds.begin(), c.kinds.end(), m.what) != c.kinds.end() &&
               std::any_of(c.causes.begin(), c.causes.end(), [&](const std::string& cause) {
                   return m.text.find(cause) != std::string::npos;
               });
    });
    ASSERT_NE(named, messages.end()) << "no queued message names the cause \"" << c.causes.front()
                                     << "\"; queued: " << ::testing::PrintToString(messages);
    EXPECT_EQ(named->text.rfind(Peer().LinkName() + ": ", 0), 0u) << named->text;
    EXPECT_EQ(named->type, IO_MSG_ETHERNET);
    const std::vector<std::string> log = test::ReadLogLines(LogFile());
    EXPECT_NE(std::find(log.begin(), log.end(), named->text), log.end())
        << "the log has no line \"" << named->text << "\"";

    c.recover(Peer());
    ASSERT_EQ(Print(0), 1) << "the next print after the printer is back";
    const std::string received = Peer().WaitFor([](const std::string& r) {
        return r.size() >= kSmall.size() &&
               r.compare(r.size() - kSmall.size(), kSmall.size(), kSmall) == 0;
    });
    EXPECT_EQ(received.substr(received.size() - std::min(received.size(), kSmall.size())), kSmall);
    if (c.retryRequest) {
        ASSERT_EQ(c.request(*this), 1);
        EXPECT_EQ(ResultText(), kStatus) << "a slow answer within the timeout is whole";
    }
}

INSTANTIATE_TEST_SUITE_P(Tcp, PeerFault, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PeerCase>& p) {
                             return std::string(p.param.name);
                         });

} // namespace
