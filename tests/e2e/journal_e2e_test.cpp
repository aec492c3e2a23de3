// The driver's journal through the exports, as a host that never runs the program meets it:
// the row of each label, its states as the stand-in printer's answers prove them, a journal
// that cannot be written (with and without "Journal.Required"), a reprint that differs from
// its original, and two processes printing into one file.
#include <gtest/gtest.h>

#include <sqlite3.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <string>
#include <vector>

#include "config_data.h"
#include "driver_library.h"
#include "io_messages.h"
#include "listener.h"
#include "sha256.h"
#include "stand_in_fixture.h"
#include "test_support.h"

using test::Driver;

namespace {

const char* const kBody = "^XA^LL406^FD&1 &5 &01^FS^XZ\r\n";
const std::string kTemplates = std::string("[BEGIN]  item  \r\n") + kBody + "[END]\r\n";

// One journal row, every column as text ("" for NULL).
using Row = std::map<std::string, std::string>;

std::vector<Row> Query(const std::string& path, const std::string& sql) {
    sqlite3* db = nullptr;
    std::vector<Row> rows;
    EXPECT_EQ(sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    while (s && sqlite3_step(s) == SQLITE_ROW) {
        Row row;
        for (int i = 0; i < sqlite3_column_count(s); ++i) {
            const unsigned char* text = sqlite3_column_text(s, i);
            row[sqlite3_column_name(s, i)] = text ? reinterpret_cast<const char*>(text) : "";
        }
        rows.push_back(row);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

std::vector<std::string> States(const std::string& path) {
    std::vector<std::string> states;
    for (const Row& r : Query(path, "SELECT state, cause FROM label ORDER BY id"))
        states.push_back(r.at("cause").empty() ? r.at("state")
                                               : r.at("state") + " (" + r.at("cause") + ")");
    return states;
}

class JournalE2E : public test::StandInTest<> {
  protected:
    void SetUp() override {
        StandInTest::SetUp();
        m_journal = m_dir.file("labels.journal");
    }
    void Start(int required = 0, unsigned confirmEvery = 0, bool checkBeforePrint = false) {
        CConfigData bag;
        PutLink(bag);
        bag.PutUInt("IO.TimeoutMs", 2000);
        bag.PutUInt("IO.RecoverPeriodSec", 0);
        // Each read asks the printer; the check before a print keeps its answer for the send.
        bag.PutUInt("IO.Status.MaxAgeMs", checkBeforePrint ? 60000 : 0);
        bag.PutUInt("IO.Status.CheckBeforePrint", checkBeforePrint ? 1 : 0);
        bag.PutStr("Zebra.ConfigFile", kTemplates.c_str());
        bag.PutStr("Journal.Path", m_journal.c_str());
        bag.PutInt("Journal.Required", required);
        bag.PutUInt("Journal.ConfirmEvery", confirmEvery);
        StartWith(bag);
    }
    int16_t Print(const char* item, double count = 12.5, uint16_t decimals = 2) {
        hvSetString(m_value, item);
        IORequest w = test::MakeRequest(6, 0, 1);
        EXPECT_EQ(Driver().IO(&w, m_value), 1);
        hvSetDouble(m_value, count);
        IORequest n = test::MakeRequest(6, 0, 5);
        EXPECT_EQ(Driver().IO(&n, m_value), 1);
        IORequest r = test::MakeRequest(6, 1, 0, static_cast<int16_t>(decimals));
        return Driver().IO(&r, m_value);
    }
    // A host's status read N3 = 4.
    void ReadStatus(uint16_t n4) {
        IORequest r = test::MakeRequest(5, 65535, 0, 4, n4);
        ASSERT_EQ(Driver().IO(&r, m_value), 1);
    }
    int16_t SetStatus(const char* name, double number) {
        hvSetDouble(m_value, number);
        return Driver().SetStatus(name, m_value);
    }
    int16_t SetStatus(const char* name, const std::string& text) {
        hvSetString(m_value, text.c_str());
        return Driver().SetStatus(name, m_value);
    }
    double GetStatus(const char* name) {
        EXPECT_EQ(Driver().GetStatus(name, m_value), 1) << name;
        return test::GetNumber(m_value);
    }
    std::vector<test::QueuedMessage> Messages(int32_t what) {
        return test::MessagesOf(StandInTest::Messages(), what);
    }

    std::string m_journal;
};

TEST_F(JournalE2E, EachLabelIsARowWhoseStateFollowsTheAnswersAfterIt) {
    Start();
    const std::string csvHash = CSha256::HexOf("a CSV file");
    ASSERT_EQ(SetStatus("JOURNAL.BATCH", csvHash + " /data/items.csv"), 1);
    const double batch = GetStatus("JOURNAL.BATCH");
    EXPECT_GT(batch, 0);
    hvSetInt(m_value, 7); // an integer, as a C host writes it
    ASSERT_EQ(Driver().SetStatus("JOURNAL.ROW", m_value), 1);
    m_printer->Control("pause on");
    ASSERT_EQ(Print("one\t\"quoted\""), 1);
    EXPECT_EQ(States(m_journal), (std::vector<std::string>{"sent"}));
    // Paused: an answer proves the label received, and names what holds it.
    ReadStatus(1);
    EXPECT_EQ(States(m_journal), (std::vector<std::string>{"received (paused)"}));

    std::vector<Row> rows = Query(m_journal, "SELECT * FROM label");
    ASSERT_EQ(rows.size(), 1u);
    Row& r = rows[0];
    const std::vector<std::string> labels = m_printer->Labels();
    ASSERT_EQ(labels.size(), 1u);
    EXPECT_EQ(r["printer"], "Ethernet 127.0.0.1:" + std::to_string(m_printer->Port()));
    EXPECT_EQ(r["template"], "0");
    EXPECT_EQ(r["title"], "item");
    EXPECT_EQ(r["template_sha256"], CSha256::HexOf(kBody));
    EXPECT_EQ(r["variables"], "{\"1\": \"one\\u0009\\\"quoted\\\"\", \"5\": 12.5}");
    EXPECT_EQ(r["decimals"], "2");
    // The stand-in keeps a label from ^XA to ^XZ; the template's line end follows it.
    const std::string sent = labels[0] + "\r\n";
    EXPECT_EQ(r["bytes"], std::to_string(sent.size()));
    EXPECT_EQ(r["sha256"], CSha256::HexOf(sent));
    EXPECT_EQ(r["batch"], std::to_string(static_cast<int64_t>(batch)));
    EXPECT_EQ(r["row"], "7");
    EXPECT_EQ(r["reprint_of"], "");
    EXPECT_EQ(r["time"].size(), 24u);
    EXPECT_EQ(r["time"].back(), 'Z');
    EXPECT_EQ(Query(m_journal, "SELECT text FROM template")[0]["text"], kBody);
    const std::vector<Row> b = Query(m_journal, "SELECT * FROM batch");
    ASSERT_EQ(b.size(), 1u);
    EXPECT_EQ(b[0].at("source"), "/data/items.csv");
    EXPECT_EQ(b[0].at("source_sha256"), csvHash);

    ASSERT_EQ(Print("two"), 1);
    EXPECT_EQ(States(m_journal), (std::vector<std::string>{"received (paused)", "sent"}));
    m_printer->Control("head-open on");
    ReadStatus(0);
    EXPECT_EQ(States(m_journal), (std::vector<std::string>{"received (paused, head open)",
                                                           "received (paused, head open)"}));
    m_printer->Control("head-open off");
    m_printer->Control("pause off");
    ReadStatus(10);
    EXPECT_EQ(States(m_journal), (std::vector<std::string>{"printed", "printed"}));
    EXPECT_EQ(Query(m_journal, "SELECT count(*) AS n FROM template")[0]["n"], "1");
    EXPECT_TRUE(Messages(IO_MSG_JOURNAL).empty());
}

TEST_F(JournalE2E, TheDriverAsksEveryConfirmEveryLabelsAndBeforeAStopUnlessItIsZero) {
    Start(0, 2);
    for (const char* item : {"a", "b", "c"})
        ASSERT_EQ(Print(item), 1);
    EXPECT_EQ(States(m_journal), (std::vector<std::string>{"printed", "printed", "sent"}));
    Driver().StopComm(0, 0, 0, 0);
    EXPECT_EQ(States(m_journal), (std::vector<std::string>{"printed", "printed", "printed"}));
    hvRelease(m_record);
    m_record = 0;
    // 0: the driver adds no query; a host's read alone proves.
    Start(0, 0);
    ASSERT_EQ(Print("d"), 1);
    Driver().StopComm(0, 0, 0, 0);
    EXPECT_EQ(States(m_journal).back(), "sent");
}

// The check before a print is an answer after the labels before it: it proves them, and a
// printer that is not ready leaves the label unsent, journaled as failed with the condition.
TEST_F(JournalE2E, TheCheckBeforeAPrintProvesTheLabelsBeforeIt) {
    Start(0, 0, true);
    ASSERT_EQ(Print("a"), 1);
    ASSERT_EQ(Print("b"), 1);
    EXPECT_EQ(States(m_journal), (std::vector<std::string>{"printed", "sent"}));
    m_printer->Control("paper-out on");
    EXPECT_EQ(Print("c"), -1);
    const std::vector<std::string> states = States(m_journal);
    ASSERT_EQ(states.size(), 3u);
    EXPECT_EQ(states[1], "received (paper out)");
    EXPECT_EQ(states[2].substr(0, 8), "failed (") << states[2];
    EXPECT_NE(states[2].find("paper out"), std::string::npos) << states[2];
    EXPECT_EQ(m_printer->Labels().size(), 2u);
}

// A printer that went away may have lost what it had: an answer over the next connection proves
// only the labels sent over that one.
TEST_F(JournalE2E, AnAnswerAfterAReconnectProvesNoLabelSentBeforeIt) {
    StopPrinter();
    host::ListenOptions o = Options();
    o.count = 2; // ends, closing the connection, after two labels
    ServePrinter(o);
    Start();
    ASSERT_EQ(Print("a"), 1);
    ASSERT_EQ(Print("b"), 1);
    m_serving.join(); // the printer took both and left
    o.port = m_printer->Port();
    o.count = 0;
    ServePrinter(o);
    ASSERT_EQ(Print("c"), 1);
    ReadStatus(0);
    EXPECT_EQ(States(m_journal), (std::vector<std::string>{"sent", "sent", "printed"}));
}

TEST_F(JournalE2E, AFailedSendIsJournaledWithItsCause) {
    Start();
    StopPrinter();
    ServePrinter(Options()); // for TearDown
    EXPECT_EQ(Print("lost"), -1);
    const std::vector<Row> rows = Query(m_journal, "SELECT state, cause FROM label");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("state"), "failed");
    EXPECT_NE(rows[0].at("cause").find("Ethernet 127.0.0.1:"), std::string::npos)
        << rows[0].at("cause");
}

// A folder nobody may write. The superuser may write any folder whose mode forbids it, so it
// gets one the kernel keeps read-only.
std::string ReadOnlyFolder(const test::TempDir& dir) {
    const std::string folder = dir.file("locked");
    mkdir(folder.c_str(), 0555);
    return access(folder.c_str(), W_OK) == 0 ? "/proc/self/fdinfo" : folder;
}

TEST_F(JournalE2E, AJournalThatCannotBeWrittenStopsPrintingOnlyWhenRequired) {
    m_journal = ReadOnlyFolder(m_dir) + "/labels.journal";
    for (int required : {0, 1}) {
        SCOPED_TRACE("Journal.Required " + std::to_string(required));
        const size_t before = m_printer->Labels().size();
        Start(required);
        EXPECT_EQ(GetStatus("JOURNAL"), -1);
        for (int i = 0; i < 2; ++i)
            EXPECT_EQ(Print("x"), required ? -1 : 1);
        ReadStatus(1); // its answer comes after every label the printer got
        EXPECT_EQ(m_printer->Labels().size(), before + (required ? 0 : 2));
        // One message for the run of failures, naming the file.
        const auto messages = Messages(IO_MSG_JOURNAL);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].text.find(m_journal + ": cannot open"), std::string::npos)
            << messages[0].text;
        Driver().StopComm(0, 0, 0, 0);
        hvRelease(m_record);
        m_record = 0;
    }
}

TEST_F(JournalE2E, AReprintIsSentOnlyAsTheSameBytesAndNamesItsOriginal) {
    Start();
    ASSERT_EQ(Print("same", 3, 1), 1);
    const double original = GetStatus("JOURNAL.LABEL");
    ASSERT_GT(original, 0);
    // Other values, or other decimals, make other bytes: refused, nothing sent or journaled.
    for (std::pair<double, uint16_t> other : {std::pair{4.0, uint16_t{1}}, {3.0, uint16_t{2}}}) {
        ASSERT_EQ(SetStatus("JOURNAL.REPRINT", original), 1);
        EXPECT_EQ(Print("same", other.first, other.second), -1);
        const auto messages = Messages(IO_MSG_JOURNAL);
        ASSERT_EQ(messages.size(), 1u);
        EXPECT_NE(messages[0].text.find("differs"), std::string::npos) << messages[0].text;
    }
    ASSERT_EQ(SetStatus("JOURNAL.REPRINT", original), 1);
    ASSERT_EQ(Print("same", 3, 1), 1);
    ReadStatus(1); // its answer comes after every label the printer got
    const std::vector<Row> rows = Query(m_journal, "SELECT id, sha256, reprint_of FROM label");
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[1].at("reprint_of"), rows[0].at("id"));
    EXPECT_EQ(rows[1].at("sha256"), rows[0].at("sha256"));
    ASSERT_EQ(m_printer->Labels().size(), 2u);
    EXPECT_EQ(m_printer->Labels()[1], m_printer->Labels()[0]);
    // The mark is for one print only.
    ASSERT_EQ(Print("next"), 1);
    EXPECT_EQ(Query(m_journal, "SELECT reprint_of FROM label WHERE id = 3")[0].at("reprint_of"),
              "");
    // A batch that does not exist, or a hash that is not one, is refused.
    EXPECT_EQ(SetStatus("JOURNAL.BATCH", 999.0), -1);
    EXPECT_EQ(SetStatus("JOURNAL.BATCH", "abc items.csv"), -1);
}

// An original or a batch the journal does not hold: the reprint is not sent and its message
// names the label; the batch is refused, one that the journal holds is taken.
TEST_F(JournalE2E, AReprintOfALabelTheJournalDoesNotHoldIsNotSent) {
    Start();
    ASSERT_EQ(SetStatus("JOURNAL.BATCH", CSha256::HexOf("rows") + " rows.csv"), 1);
    const double batch = GetStatus("JOURNAL.BATCH");
    ASSERT_GT(batch, 0);
    EXPECT_EQ(SetStatus("JOURNAL.BATCH", batch), 1);
    EXPECT_EQ(SetStatus("JOURNAL.BATCH", batch + 1), -1);
    ASSERT_EQ(Print("one"), 1);
    ASSERT_EQ(SetStatus("JOURNAL.REPRINT", 99.0), 1);
    EXPECT_EQ(Print("one"), -1);
    const auto messages = Messages(IO_MSG_JOURNAL);
    ASSERT_EQ(messages.size(), 1u);
    EXPECT_EQ(messages[0].text, "journal " + m_journal + ": no label 99; the reprint is not sent");
    ReadStatus(1); // its answer comes after every label the printer got
    EXPECT_EQ(m_printer->Labels().size(), 1u);
    EXPECT_EQ(Query(m_journal, "SELECT count(*) AS n FROM label")[0]["n"], "1");
}

// Two processes print into one journal at once (each through the File interface into a file
// of its own): every label of both is a row, none lost.
TEST(JournalProcesses, TwoProcessesPrintingIntoOneFileLoseNoRow) {
    Driver();
    test::TempDir dir;
    const std::string journal = dir.file("shared.journal");
    constexpr int kLabels = 300;
    std::vector<pid_t> children;
    for (int p = 0; p < 2; ++p) {
        const pid_t pid = fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            HVALUE record = test::MakeRecord({{"IO.Type", std::string("File")},
                                              {"IO.File.Path", dir.file("out" + std::to_string(p))},
                                              {"Zebra.ConfigFile", kTemplates},
                                              {"Journal.Path", journal}});
            Driver().SetSettingsHandle(record);
            int failures = Driver().StartComm(0, 0, 0, 0) == 1 ? 0 : 100;
            HVALUE value = hvCreate();
            for (int i = 0; i < kLabels; ++i) {
                hvSetDouble(value, p * 1000 + i);
                IORequest w = test::MakeRequest(6, 0, 5);
                IORequest print = test::MakeRequest(6, 1, 0, 0);
                failures += Driver().IO(&w, value) == 1 && Driver().IO(&print, value) == 1 ? 0 : 1;
            }
            Driver().StopComm(0, 0, 0, 0);
            _exit(failures > 100 ? 100 : failures);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        ASSERT_EQ(waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "status " << status;
    }
    const std::vector<Row> rows = Query(
        journal, "SELECT count(*) AS n, count(DISTINCT variables) AS v, count(DISTINCT session) "
                 "AS s, sum(state = 'sent') AS sent FROM label");
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].at("n"), std::to_string(2 * kLabels));
    EXPECT_EQ(rows[0].at("v"), std::to_string(2 * kLabels));
    EXPECT_EQ(rows[0].at("s"), "2");
    EXPECT_EQ(rows[0].at("sent"), std::to_string(2 * kLabels));
}

} // namespace
