// The printer's status end to end: the special reads N3 = 4 and IO.Status.CheckBeforePrint
// through the exports, against the host program's stand-in printer (in this process, on a
// thread of its own) over TCP and over its pseudo-terminal.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <string>
#include <thread>
#include <vector>

#include "config_data.h"
#include "driver_library.h"
#include "io_messages.h"
#include "listener.h"
#include "stand_in_fixture.h"
#include "test_support.h"

using test::Driver;

namespace {

using test::Link;

// The conditions of the stand-in, each with what N4 reads it and how a refusal names it.
struct Condition {
    const char* line; // the stand-in's input word
    uint16_t n4;
    const char* text;
};
const Condition kStopping[] = {
    {"paper-out", 2, "paper out"},
    {"pause", 3, "paused"},
    {"head-open", 4, "head open"},
    {"ribbon-out", 5, "ribbon out"},
    {"buffer-full", 6, "receive buffer full"},
    {"under-temperature", 7, "under temperature"},
    {"over-temperature", 8, "over temperature"},
    {"corrupt-ram", 9, "corrupt RAM"},
};

const char* const kTemplates = "[BEGIN] item\r\n^XA^LL406^FD&1^FS^XZ\r\n[END]\r\n";

class StatusE2E : public test::StandInTest<::testing::TestWithParam<Link>> {
  protected:
    void TearDown() override {
        StandInTest::TearDown();
        EXPECT_EQ(hvLiveCount(), m_live) << "values leaked";
    }

    void Start(unsigned maxAgeMs, bool checkBeforePrint = false, unsigned timeoutMs = 1000) {
        CConfigData bag;
        PutLink(bag);
        bag.PutUInt("IO.TimeoutMs", timeoutMs);
        bag.PutUInt("IO.RecoverPeriodSec", 0);
        bag.PutUInt("IO.Status.MaxAgeMs", maxAgeMs);
        bag.PutUInt("IO.Status.CheckBeforePrint", checkBeforePrint ? 1 : 0);
        bag.PutStr("Zebra.ConfigFile", kTemplates);
        StartWith(bag);
    }
    // The special read N3 = 4: drvIO's answer, and the number (NaN for none) it gave.
    int16_t Status(uint16_t n4, double& number) {
        hvSetInt(m_value, -77);
        IORequest r = test::MakeRequest(5, 65535, 0, 4, n4);
        const int16_t result = Driver().IO(&r, m_value);
        number = result == 1 ? test::GetNumber(m_value) : std::nan("");
        return result;
    }
    double Status(uint16_t n4) {
        double d = 0;
        EXPECT_EQ(Status(n4, d), 1) << "N4 = " << n4 << "\n" << Trace();
        return d;
    }
    std::string Raw() {
        IORequest r = test::MakeRequest(5, 65535, 0, 4, 0);
        EXPECT_EQ(Driver().IO(&r, m_value), 1);
        return test::GetText(m_value);
    }
    int16_t Print(const char* item) {
        hvSetString(m_value, item);
        IORequest w = test::MakeRequest(6, 0, 1);
        EXPECT_EQ(Driver().IO(&w, m_value), 1);
        IORequest r = test::MakeRequest(6, 1, 0, 0);
        return Driver().IO(&r, m_value);
    }
    // The queue, each message kept for Trace as well.
    std::vector<test::QueuedMessage> Messages() {
        const std::vector<test::QueuedMessage> ms = StandInTest::Messages();
        m_seen.insert(m_seen.end(), ms.begin(), ms.end());
        return ms;
    }
    std::string Trace() {
        Messages();
        std::string text;
        for (const auto& m : m_seen)
            text += std::to_string(m.what) + " " + m.text + "\n";
        return text;
    }
    // The text after "<link>: " of the one message of kind what among ms ("" when none).
    static std::string Text(const std::vector<test::QueuedMessage>& ms, int32_t what) {
        for (const auto& m : ms)
            if (m.what == what)
                return m.text.substr(m.text.find(": ") + 2);
        return "";
    }

    std::vector<test::QueuedMessage> m_seen;
};

TEST_P(StatusE2E, EveryFieldInEachCondition) {
    Start(0);
    //                          N4: 1  2  3  4  5  6  7  8  9  10 11 12 13 14    15
    const std::vector<double> idle = {1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1218, 2};
    const auto fields = [&] {
        std::vector<double> got;
        for (uint16_t n4 = 1; n4 <= 15; ++n4)
            got.push_back(Status(n4));
        return got;
    };
    EXPECT_EQ(fields(), idle);
    for (const Condition& c : kStopping) {
        m_printer->Control(std::string(c.line) + " on");
        std::vector<double> expected = idle;
        expected[0] = 0;
        expected[c.n4 - 1] = 1;
        EXPECT_EQ(fields(), expected) << c.line;
        EXPECT_EQ(Raw(), host::HostStatusText(m_printer->State())) << c.line;
        m_printer->Control(std::string(c.line) + " off");
    }
    // The counts: labels kept while paused, the latest label length; a peel-off label waiting.
    m_printer->Control("pause on");
    m_printer->Control("label-waiting on");
    ASSERT_EQ(Print("one"), 1);
    ASSERT_EQ(Print("two"), 1);
    std::vector<double> expected = idle;
    expected[0] = 0;
    expected[2] = 1;   // paused
    expected[9] = 2;   // formats in the buffer
    expected[10] = 0;  // labels remaining: paused, none is being printed
    expected[11] = 1;  // label waiting
    expected[13] = 406; // label length
    EXPECT_EQ(fields(), expected);
    m_printer->Control("pause off");
    m_printer->Control("label-waiting off");
    EXPECT_EQ(Status(10), 0);
    EXPECT_EQ(Status(1), 1);
    EXPECT_EQ(Text(Messages(), IO_MSG_RECEIVE_FAILED), "");
}

// A host that reads every field pays one query while the answer is young; a label makes the
// next read ask again, and its answer counts the label: the printer has received it.
TEST_P(StatusE2E, OneQueryPerAnswerAgeAndAnAnswerAfterALabelConfirmsIt) {
    Start(3600000);
    m_printer->Control("pause on");
    EXPECT_EQ(Status(3), 1);
    EXPECT_EQ(Status(10), 0);
    const double afterFirst = BytesSent();
    m_printer->Control("paper-out on");
    for (uint16_t n4 = 1; n4 <= 15; ++n4)
        Status(n4);
    EXPECT_EQ(Status(2), 0) << "answered from the first query";
    EXPECT_EQ(BytesSent(), afterFirst) << "no query went out";

    ASSERT_EQ(Print("confirmed"), 1);
    const double afterLabel = BytesSent();
    EXPECT_EQ(Status(2), 1) << "a read after a label asks again";
    EXPECT_EQ(Status(10), 1) << "the answer counts the label just sent";
    EXPECT_EQ(BytesSent(), afterLabel + 3) << "one query, ~HS";
    EXPECT_EQ(m_printer->Labels().size(), 1u);
}

TEST_P(StatusE2E, CutAndLateAnswersFailAndNeverReadAsZeros) {
    Start(0, false, 500);
    m_printer->Control("cut 40");
    double d = 0;
    EXPECT_EQ(Status(1, d), -1);
    EXPECT_EQ(Status(14, d), -1);
    EXPECT_EQ(Text(Messages(), IO_MSG_RECEIVE_FAILED),
              "host status reply incomplete: cut inside line 2 (within 500 ms)");
    EXPECT_EQ(Raw().size(), 40u) << "the raw read gives what came";

    m_printer->Control("cut 0");
    m_printer->Control("delay 800");
    EXPECT_EQ(Status(2, d), -1);
    EXPECT_EQ(Text(Messages(), IO_MSG_RECEIVE_FAILED), "no reply within 500 ms");
    // The late answer (paper in) comes while the printer runs out of paper; the next read
    // drops it and reads the printer's own answer.
    m_printer->Control("delay 0");
    m_printer->Control("paper-out on");
    std::this_thread::sleep_for(std::chrono::milliseconds(600)); // a wait, not a measurement
    EXPECT_EQ(Status(2), 1);
    EXPECT_EQ(Status(1), 0);
}

// The late answer (paper out) comes while the next read waits for its own and the printer
// has paper again: the read gives the fresh state, and so does the check before a print.
TEST_P(StatusE2E, AnswerLateIntoTheNextReadIsNotTakenForItsAnswer) {
    struct Case {
        const char* what;
        bool check; // the next read is the check before a print
    };
    for (const Case c : {Case{"status read", false}, Case{"check before a print", true}}) {
        Start(0, c.check, 500);
        m_printer->Control("paper-out on");
        m_printer->Control("delay 700");
        double d = 0;
        EXPECT_EQ(Status(2, d), -1) << c.what;
        m_printer->Control("delay 0");
        m_printer->Control("paper-out off");
        if (c.check)
            EXPECT_EQ(Print("fresh"), 1) << c.what << "\n" << Trace();
        else
            EXPECT_EQ(Status(2), 0) << c.what;
        Driver().StopComm(0, 0, 0, 0);
    }
}

TEST_P(StatusE2E, CheckBeforePrintRefusesEachNotReadyConditionAndSendsNothing) {
    Start(250, true);
    ASSERT_EQ(Print("first"), 1) << Trace();
    size_t labels = 1;
    for (const Condition& c : kStopping) {
        m_printer->Control(std::string(c.line) + " on");
        const double before = BytesSent();
        EXPECT_EQ(Print("refused"), -1) << c.line;
        EXPECT_EQ(BytesSent(), before + 3) << c.line << ": only the status query went out";
        const std::vector<test::QueuedMessage> ms = Messages();
        EXPECT_EQ(Text(ms, IO_MSG_NOT_READY),
                  std::string("printer not ready: ") + c.text + " (27 bytes not sent)")
            << c.line;
        m_printer->Control(std::string(c.line) + " off");
        EXPECT_EQ(Print("accepted"), 1) << c.line << "\n" << Trace();
        ++labels;
    }
    // Every condition at once is named at once.
    m_printer->Control("paper-out on");
    m_printer->Control("head-open on");
    EXPECT_EQ(Print("refused"), -1);
    EXPECT_EQ(Text(Messages(), IO_MSG_NOT_READY),
              "printer not ready: paper out, head open (27 bytes not sent)");

    std::vector<std::string> got;
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while ((got = m_printer->Labels()).size() < labels && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    ASSERT_EQ(got.size(), labels);
    EXPECT_EQ(got[0], "^XA^LL406^FDfirst^FS^XZ");
    for (size_t i = 1; i < got.size(); ++i)
        EXPECT_EQ(got[i], "^XA^LL406^FDaccepted^FS^XZ") << i;
}

INSTANTIATE_TEST_SUITE_P(Links, StatusE2E, ::testing::Values(Link::Tcp, Link::Serial),
                         test::LinkName);

} // namespace
