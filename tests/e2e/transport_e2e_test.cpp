// Printing end to end through the exports, with the printer played by an in-process peer on
// each transport: a TCP listener on 127.0.0.1, a pseudo-terminal, a file.
#include <gtest/gtest.h>

#include <algorithm>

#include "config_data.h"
#include "driver_library.h"
#include "interface_peers.h"
#include "io_messages.h"
#include "test_support.h"

using test::Driver;

namespace {

const char* const kTemplates = "[BEGIN] item\r\n"
                               "^XA^FO20,20^FD&1^FS^FO20,60^FD&2 x &3^FS^XZ\r\n"
                               "[END]\r\n"
                               "[BEGIN] price // comments go\r\n"
                               "^XA^FDprice &3^FS^XZ\r\n"
                               "[END]\r\n";

using Message = test::QueuedMessage;

template <typename Peer> class TransportE2E : public ::testing::Test {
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
    // Starts the driver on the peer; reachable or not, the start itself succeeds.
    void Start(bool reachable = true) {
        CConfigData bag;
        if (reachable)
            m_peer.Configure(bag);
        else
            m_peer.ConfigureUnreachable(bag);
        bag.PutUInt("IO.TimeoutMs", 1000);
        bag.PutUInt("IO.RecoverPeriodSec", 0); // every request may try the link again
        bag.PutInt("IO.Log.Enable", 1);
        bag.PutStr("IO.Log.Filename", m_log.c_str());
        bag.PutStr("Zebra.ConfigFile", kTemplates);
        m_record = hvCreate();
        ASSERT_EQ(bag.CopyToHVALUE(m_record), S_OK);
        Driver().SetSettingsHandle(m_record);
        ASSERT_EQ(Driver().StartComm(0, 0, 0, 0), 1);
    }
    int16_t Write(uint16_t var, double number) {
        hvSetDouble(m_value, number);
        IORequest r = test::MakeRequest(6, 0, var);
        return Driver().IO(&r, m_value);
    }
    int16_t Write(uint16_t var, const char* text) {
        hvSetString(m_value, text);
        IORequest r = test::MakeRequest(6, 0, var);
        return Driver().IO(&r, m_value);
    }
    int16_t Print(uint16_t label, int16_t decimals) {
        IORequest r = test::MakeRequest(6, 1, label, decimals);
        return Driver().IO(&r, m_value);
    }
    // Interface counter N4 of special tag (65535, 0, 2).
    double Counter(uint16_t n4) {
        IORequest r = test::MakeRequest(5, 65535, 0, 2, n4);
        EXPECT_EQ(Driver().IO(&r, m_value), 1);
        return test::GetNumber(m_value);
    }
    std::vector<Message> Messages() {
        IORequest r = test::ReadMessagesRequest();
        EXPECT_EQ(Driver().IO(&r, m_value), 1);
        return test::MessagesIn(m_value);
    }
    static bool Has(const std::vector<Message>& ms, int32_t what, const std::string& text) {
        return std::any_of(ms.begin(), ms.end(), [&](const Message& m) {
            return m.what == what && m.text.find(text) != std::string::npos;
        });
    }

    Peer m_peer;
    test::TempDir m_dir;
    std::string m_log = m_dir.file("prandle.log");
    HVALUE m_record = 0;
    HVALUE m_value = 0;
    unsigned m_live = 0;
};

using Peers = ::testing::Types<iotest::TcpPeer, iotest::PtyPeer, iotest::FilePeer>;
struct PeerNames {
    template <typename T> static std::string GetName(int) { return T::kName; }
};
TYPED_TEST_SUITE(TransportE2E, Peers, PeerNames);

TYPED_TEST(TransportE2E, VariablesAndTwoLabelsArriveByteForByte) {
    this->Start();
    ASSERT_EQ(this->Write(1, "Hex bolt M6 & nut"), 1);
    ASSERT_EQ(this->Write(2, 25), 1);
    ASSERT_EQ(this->Write(3, 0.125), 1);
    IORequest read = test::MakeRequest(5, 0, 1);
    ASSERT_EQ(Driver().IO(&read, this->m_value), 1);
    EXPECT_EQ(test::GetText(this->m_value), "Hex bolt M6 & nut");
    read.N2 = 3;
    ASSERT_EQ(Driver().IO(&read, this->m_value), 1);
    EXPECT_EQ(test::GetNumber(this->m_value), 0.125);

    ASSERT_EQ(this->Print(0, 0), 1);
    ASSERT_EQ(this->Print(1, 2), 1);
    const std::string expected = "^XA^FO20,20^FDHex bolt M6 & nut^FS^FO20,60^FD25 x 0^FS^XZ\r\n"
                                 "^XA^FDprice 0.12^FS^XZ\r\n";
    EXPECT_EQ(this->m_peer.WaitReceived(expected.size()), expected);
    EXPECT_EQ(this->Counter(1), static_cast<double>(expected.size())) << "bytes sent";
    EXPECT_EQ(this->Counter(3), 0) << "failed sends";
}

TYPED_TEST(TransportE2E, AnAbsentPrinterFailsUntilItIsThere) {
    this->Start(false);
    IORequest query = test::MakeRequest(5, 65535, 0, 0, 2, 1, 1, this->m_value);
    ASSERT_EQ(Driver().IO(&query, this->m_value), 1);
    EXPECT_NE(test::GetNumber(this->m_value), IO_STATE_CONNECTED);
    EXPECT_EQ(this->Print(0, 2), -1);
    auto messages = this->Messages();
    EXPECT_TRUE(this->Has(messages, IO_MSG_CONNECT_FAILED, this->m_peer.UnreachableText()))
        << "the message names the device and the cause";

    this->m_peer.MakeReachable();
    ASSERT_EQ(this->Write(1, "back"), 1) << "the link is tried again";
    ASSERT_EQ(this->Print(1, 0), 1);
    EXPECT_EQ(this->m_peer.WaitReceived(22), "^XA^FDprice -1^FS^XZ\r\n");
    EXPECT_EQ(this->Counter(1), 22.0) << "no byte of the failed print counts as sent";
    EXPECT_TRUE(this->Has(this->Messages(), IO_MSG_CONNECTED, ""));
}

using TcpE2E = TransportE2E<iotest::TcpPeer>;

TEST_F(TcpE2E, APrinterThatClosedItsEndIsReconnectedBeforeTheNextSend) {
    Start();
    ASSERT_EQ(Print(1, 0), 1);
    const std::string label = "^XA^FDprice -1^FS^XZ\r\n";
    ASSERT_EQ(m_peer.WaitReceived(label.size()), label);
    m_peer.DropConnection(); // the printer closes; the kernel would still take a send
    ASSERT_EQ(Print(1, 0), 1);
    EXPECT_EQ(m_peer.WaitReceived(2 * label.size()), label + label);
    EXPECT_EQ(m_peer.Accepted(), 2);
    EXPECT_TRUE(Has(Messages(), IO_MSG_LOST, m_peer.LinkName()));
}

TEST_F(TcpE2E, APrinterThatWentAwayFailsThePrintAndComesBack) {
    Start();
    ASSERT_EQ(Print(1, 0), 1);
    m_peer.Vanish();
    EXPECT_EQ(Print(1, 0), -1) << "never reported as sent";
    auto messages = Messages();
    EXPECT_TRUE(Has(messages, IO_MSG_LOST, m_peer.LinkName()));
    EXPECT_TRUE(Has(messages, IO_MSG_CONNECT_FAILED, "Connection refused"));
    m_peer.Listen();
    ASSERT_EQ(Print(1, 0), 1);
    const std::string label = "^XA^FDprice -1^FS^XZ\r\n";
    EXPECT_EQ(m_peer.WaitReceived(2 * label.size()), label + label);
    EXPECT_EQ(Counter(1), static_cast<double>(2 * label.size()));
}

using FileE2E = TransportE2E<iotest::FilePeer>;

TEST_F(FileE2E, LogSwitchesAndRedirectsAtOnce) {
    Start();
    const std::string other = m_dir.file("other.log");
    hvSetString(m_value, other.c_str());
    ASSERT_EQ(Driver().SetStatus("LOGFILE", m_value), 1);
    ASSERT_EQ(Print(0, 1), 1);
    auto lines = test::ReadLogLines(other);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "drvSetStatus('LOGFILE') = '" + other + "' (after apply)");
    EXPECT_EQ(lines[1], "IOWriteValue(1, 0, 1, 0) count = 1 offset = 0.");
    EXPECT_EQ(test::ReadLogLines(m_log).back(),
              "drvSetStatus('LOGFILE') = '" + other + "' (before apply)");

    hvSetInt(m_value, 0);
    ASSERT_EQ(Driver().SetStatus("LOG", m_value), 1);
    ASSERT_EQ(Print(0, 1), 1);
    EXPECT_EQ(test::ReadLogLines(other).back(), "drvSetStatus('LOG') = OFF");
    hvSetInt(m_value, 1);
    ASSERT_EQ(Driver().SetStatus("LOG", m_value), 1);
    EXPECT_EQ(test::ReadLogLines(other).back(), "drvSetStatus('LOG') = ON");
    ASSERT_EQ(Driver().GetStatus("LOGFILE", m_value), 1);
    EXPECT_EQ(test::GetText(m_value), other);
    EXPECT_EQ(Driver().GetStatus("Log", m_value), -1);
    // The host's record is not changed by status parameters.
    const test::Settings record = test::ReadRecord(m_record);
    const auto* stored = test::FindSetting(record, "IO.Log.Filename");
    ASSERT_NE(stored, nullptr);
    EXPECT_EQ(std::get<std::string>(*stored), m_log);
}

TEST_F(FileE2E, OnlineOfflineAndWriteSettings) {
    Start();
    HVALUE hv = hvCreate();
    HVALUE message = hvCreate();
    IORequest state = test::MakeRequest(5, 65535, 0, 0, 4, 1, 1, hv);
    IORequest setState = test::MakeRequest(6, 65535, 0, 0, 4, 1, 1, hv);
    ASSERT_EQ(Driver().IO(&state, m_value), 1);
    EXPECT_EQ(test::GetNumber(hv), 1);

    // Settings cannot be written while on-line.
    const std::string elsewhere = m_dir.file("elsewhere.zpl");
    HVALUE settings = test::MakeRecord({{"IO.File.Path", elsewhere}});
    IORequest write = test::MakeRequest(6, 65535, 0, 0, 3, 1, 1, settings, message);
    EXPECT_EQ(Driver().IO(&write, m_value), -1);
    EXPECT_EQ(test::GetText(message),
              "Cannot set configuration parameters while the driver is ONLINE");

    hvSetInt(hv, 0);
    ASSERT_EQ(Driver().IO(&setState, m_value), 1);
    ASSERT_EQ(Driver().IO(&state, m_value), 1);
    EXPECT_EQ(test::GetNumber(hv), 0);
    EXPECT_EQ(Print(1, 0), -1) << "off-line";
    ASSERT_EQ(Driver().IO(&write, m_value), 1);
    EXPECT_EQ(test::GetText(message), "");

    hvSetInt(hv, 1);
    ASSERT_EQ(Driver().IO(&setState, m_value), 1);
    ASSERT_EQ(Print(1, 0), 1);
    EXPECT_EQ(test::ReadFile(elsewhere), "^XA^FDprice -1^FS^XZ\r\n")
        << "the new settings took effect when going on-line";
    hvRelease(settings);
    hvRelease(message);
    hvRelease(hv);
}

} // namespace
