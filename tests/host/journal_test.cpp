// The journal through the program, against the stand-in printer in this process: a batch
// resumed from the journal (printed rows never again, rows of unknown fate only when asked, a
// changed file refused), a reprint of exactly the bytes of a row, the journal command's lists,
// and a program killed in the middle of a batch whose journal still tells each label's state.
#include <signal.h>
#include <sqlite3.h>

#include <cstdio>
#include <gtest/gtest.h>
#include <memory>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "listener.h"
#include "program_folder.h"
#include "subprocess.h"

namespace {

using test::Args;
using test::ChildResult;
using test::Folder;
using test::In;

const std::string kRowTemplate = "[BEGIN] row\r\n^XA^FO10,10^FDrow &1^FS^XZ\r\n[END]\r\n";

class Printer {
  public:
    Printer() : m_shown(std::tmpfile()) {
        host::ListenOptions o;
        o.port = 0;
        m_printer = std::make_unique<host::StandInPrinter>(o, m_shown, m_shown);
        m_serving = std::thread([this] { m_printer->Run(); });
    }
    ~Printer() {
        m_printer->Stop();
        m_serving.join();
        std::fclose(m_shown);
    }
    host::StandInPrinter& operator*() { return *m_printer; }
    host::StandInPrinter* operator->() { return m_printer.get(); }
    // The rows of the labels received so far, in order.
    std::vector<int> Rows() const {
        std::vector<int> rows;
        for (const std::string& label : m_printer->Labels())
            rows.push_back(std::stoi(label.substr(label.find("row ") + 4)));
        return rows;
    }

  private:
    std::FILE* m_shown;
    std::unique_ptr<host::StandInPrinter> m_printer;
    std::thread m_serving;
};

ChildResult Prandle(const Folder& f, std::vector<std::string> args) {
    return test::Run(Args(std::move(args)), In(f));
}

void Init(const Folder& f, Printer& printer, size_t rows) {
    f.Write("t.zpl", kRowTemplate);
    std::string csv = "&1\n";
    for (size_t r = 1; r <= rows; ++r)
        csv += std::to_string(r) + "\n";
    f.Write("rows.csv", csv);
    const ChildResult r = Prandle(f, {"init", "s.json", "--templates", "t.zpl", "IO.Type=Ethernet",
                                      "IO.Ethernet.Host=127.0.0.1",
                                      "IO.Ethernet.Port=" + std::to_string(printer->Port())});
    ASSERT_EQ(r.status, 0) << r.err;
}

// Every (row, state) of the journal, in the order of its rows.
std::vector<std::pair<int, std::string>> Journal(const Folder& f,
                                                 const std::string& sql = "SELECT row, state FROM "
                                                                          "label ORDER BY id") {
    sqlite3* db = nullptr;
    std::vector<std::pair<int, std::string>> rows;
    EXPECT_EQ(sqlite3_open_v2((f / "s.journal").c_str(), &db, SQLITE_OPEN_READONLY, nullptr),
              SQLITE_OK);
    sqlite3_stmt* s = nullptr;
    EXPECT_EQ(sqlite3_prepare_v2(db, sql.c_str(), -1, &s, nullptr), SQLITE_OK) << sql;
    while (s && sqlite3_step(s) == SQLITE_ROW)
        rows.emplace_back(sqlite3_column_int(s, 0),
                          reinterpret_cast<const char*>(sqlite3_column_text(s, 1)));
    sqlite3_finalize(s);
    sqlite3_close(db);
    return rows;
}

// Labels journaled so far; 0 while there is no journal yet.
int Journaled(const Folder& f) {
    sqlite3* db = nullptr;
    int n = 0;
    sqlite3_stmt* s = nullptr;
    if (sqlite3_open_v2((f / "s.journal").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) ==
            SQLITE_OK &&
        sqlite3_prepare_v2(db, "SELECT count(*) FROM label", -1, &s, nullptr) == SQLITE_OK &&
        sqlite3_step(s) == SQLITE_ROW)
        n = sqlite3_column_int(s, 0);
    sqlite3_finalize(s);
    sqlite3_close(db);
    return n;
}

void Exec(const Folder& f, const std::string& sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open((f / "s.journal").c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK) << sql;
    sqlite3_close(db);
}

TEST(HostJournal, ResumeSendsNoPrintedRowAgainAndUnknownOnesOnlyWhenAsked) {
    Folder f;
    Printer printer;
    Init(f, printer, 6);
    const std::vector<std::string> print = {"print", "s.json",   "--label",         "0",
                                            "--csv", "rows.csv", "--confirm-every", "2"};
    const auto run = [&](std::vector<std::string> more) {
        std::vector<std::string> args = print;
        args.insert(args.end(), more.begin(), more.end());
        return Prandle(f, args);
    };
    ASSERT_EQ(run({"--from-row", "4"}).status, 0);
    EXPECT_EQ(printer.Rows(), (std::vector<int>{4, 5, 6}));
    // Paused: rows 2 and 3 reach the printer and wait there; the batch ends when the printer
    // has received them.
    printer->Control("pause on");
    ChildResult r = run({"--resume", "--from-row", "2", "--wait-printed", "0"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("3 rows printed before, not sent again"), std::string::npos) << r.err;
    EXPECT_EQ(printer.Rows(), (std::vector<int>{4, 5, 6, 2, 3}));
    printer->Control("pause off");
    r = run({"--resume"});
    EXPECT_EQ(r.status, 1) << "rows 2 and 3 are not known printed";
    EXPECT_NE(r.err.find("rows sent but not known printed: 2-3; not sent"), std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("summary: 6 labels, 1 sent, 1 received, 1 printed, 3 printed "
                                "before, 2 of unknown fate not sent; first row not known "
                                "printed: 2 (--from-row 2 resumes there)\n"))
        << r.err;
    EXPECT_EQ(printer.Rows(), (std::vector<int>{4, 5, 6, 2, 3, 1}));
    r = run({"--resume", "--reprint-unknown"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(printer.Rows(), (std::vector<int>{4, 5, 6, 2, 3, 1, 2, 3}));
    r = run({"--resume"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("6 rows printed before"), std::string::npos) << r.err;
    EXPECT_TRUE(r.err.ends_with("summary: 6 labels, 0 sent, 0 received, 0 printed, 6 printed "
                                "before; all printed\n"))
        << r.err;
    EXPECT_EQ(printer.Rows().size(), 8u);
    EXPECT_EQ(Journal(f), (std::vector<std::pair<int, std::string>>{{4, "printed"},
                                                                    {5, "printed"},
                                                                    {6, "printed"},
                                                                    {2, "received"},
                                                                    {3, "received"},
                                                                    {1, "printed"},
                                                                    {2, "printed"},
                                                                    {3, "printed"}}));
    // One batch throughout, with the file's hash; a changed file is refused.
    EXPECT_EQ(Journal(f, "SELECT count(DISTINCT batch), 'x' FROM label")[0].first, 1);
    f.Write("rows.csv", "&1\n1\n2\n3\n4\n5\n7\n");
    r = run({"--resume"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("rows.csv is not the file of batch 1"), std::string::npos) << r.err;
    EXPECT_EQ(printer.Rows().size(), 8u);
    // Without a journal there is nothing to resume from.
    ASSERT_EQ(Prandle(f, {"set", "s.json", "Journal.Path="}).status, 0);
    r = run({"--resume"});
    EXPECT_EQ(r.status, 1);
    EXPECT_NE(r.err.find("no \"Journal.Path\""), std::string::npos) << r.err;
}

// A batch begun with --from-row holds only the rows from there on: the rows an earlier batch
// of the same file printed are printed all the same, and a resume sends none of them again.
TEST(HostJournal, ResumeKnowsTheRowsAnEarlierBatchOfTheSameFilePrinted) {
    Folder f;
    Printer printer;
    Init(f, printer, 5);
    const auto print = [&](std::vector<std::string> more) {
        std::vector<std::string> args = {"print", "s.json", "--label", "0", "--csv", "rows.csv"};
        args.insert(args.end(), more.begin(), more.end());
        return Prandle(f, args);
    };
    ChildResult r = print({});
    ASSERT_EQ(r.status, 0) << r.err;
    r = print({"--from-row", "4"}); // printed again on purpose: a new batch of rows 4 and 5
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(printer.Rows(), (std::vector<int>{1, 2, 3, 4, 5, 4, 5}));
    r = print({"--resume"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_NE(r.err.find("resuming batch 2 of rows.csv: 5 rows printed before"), std::string::npos)
        << r.err;
    EXPECT_EQ(printer.Rows(), (std::vector<int>{1, 2, 3, 4, 5, 4, 5})) << "nothing sent again";
    // An earlier batch of another text of the file proves nothing of this one.
    f.Write("rows.csv", "&1\n1\n2\n3\n4\n5\n6\n");
    ASSERT_EQ(print({"--from-row", "6"}).status, 0);
    r = print({"--resume"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(printer.Rows(), (std::vector<int>{1, 2, 3, 4, 5, 4, 5, 6, 1, 2, 3, 4, 5}));
}

TEST(HostJournal, SetKnowsTheJournalSettingsAndTheirRanges) {
    Folder f;
    Printer printer;
    Init(f, printer, 1);
    const struct {
        const char* assignment;
        int status;
    } cases[] = {
        {"Journal.Path=other.journal", 0}, {"Journal.Required=1", 0},
        {"Journal.Required=2", 1},         {"Journal.ConfirmEvery=50", 0},
        {"Journal.ConfirmEvery=-1", 1},    {"Journal.Confirm=5", 1},
    };
    for (const auto& c : cases) {
        const ChildResult r = Prandle(f, {"set", "s.json", c.assignment});
        EXPECT_EQ(r.status, c.status) << c.assignment << ": " << r.err;
    }
    EXPECT_NE(f.Read("s.json").find("\"Journal.Required\""), std::string::npos);
}

// A journal nobody can write: the batch says so and prints, unless the journal is required.
TEST(HostJournal, AnUnwritableJournalIsAWarningUnlessRequired) {
    Folder f;
    Printer printer;
    Init(f, printer, 3);
    // /proc takes no new file, whoever asks (the tests run as the superuser).
    const std::string journal = "/proc/self/fdinfo/labels.journal";
    for (int required : {0, 1}) {
        SCOPED_TRACE("Journal.Required " + std::to_string(required));
        const size_t before = printer->Labels().size();
        ASSERT_EQ(Prandle(f, {"set", "s.json", "Journal.Path=" + journal,
                              "Journal.Required=" + std::to_string(required)})
                      .status,
                  0);
        const ChildResult r = Prandle(f, {"print", "s.json", "--label", "0", "--csv", "rows.csv"});
        EXPECT_EQ(r.status, required);
        const std::string cause = "journal " + journal + ": cannot open: ";
        EXPECT_NE(r.err.find("prandle: warning: " + cause), std::string::npos) << r.err;
        if (required) {
            EXPECT_NE(r.err.find("the driver refused JOURNAL.BATCH: " + cause), std::string::npos)
                << r.err;
        }
        EXPECT_EQ(printer->Labels().size(), before + (required ? 0 : 3));
    }
}

TEST(HostJournal, ReprintSendsTheSameBytesOrNothingAndTheListShowsIt) {
    Folder f;
    Printer printer;
    Init(f, printer, 3);
    ChildResult r = Prandle(f, {"print", "s.json", "--label", "0", "--csv", "rows.csv"});
    ASSERT_EQ(r.status, 0) << r.err;
    r = Prandle(f, {"reprint", "s.json", "2"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, "label 2 sent again as label 4\n");
    EXPECT_EQ(printer.Rows(), (std::vector<int>{1, 2, 3, 2}));
    EXPECT_EQ(printer->Labels()[3], printer->Labels()[1]);
    EXPECT_EQ(Journal(f, "SELECT reprint_of, sha256 = (SELECT sha256 FROM label WHERE id = 2) "
                         "FROM label WHERE id = 4"),
              (std::vector<std::pair<int, std::string>>{{2, "1"}}));

    // A stored text or value that no longer gives the row's bytes is refused.
    Exec(f, "UPDATE label SET variables = '{\"1\": \"9\"}' WHERE id = 1");
    Exec(f, "UPDATE template SET text = text || ' '");
    for (const char* id : {"1", "3", "99"}) {
        r = Prandle(f, {"reprint", "s.json", id});
        EXPECT_EQ(r.status, 1) << id;
        EXPECT_FALSE(r.err.empty()) << id;
    }
    EXPECT_EQ(printer.Rows().size(), 4u);

    // The lists: each filter, and JSON and CSV that a reader can take.
    const auto count = [&](std::vector<std::string> args) {
        args.insert(args.begin(), {"journal", "s.json"});
        const ChildResult l = Prandle(f, args);
        EXPECT_EQ(l.status, 0) << l.err;
        size_t lines = 0;
        for (char c : l.out)
            lines += c == '\n';
        return lines;
    };
    // A render reaches no printer: it journals nothing.
    r = Prandle(f, {"render", "s.json", "--label", "0", "--csv", "rows.csv", "-o", "out.zpl"});
    ASSERT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(count({}), 4u);
    EXPECT_EQ(count({"--state", "printed"}), 4u);
    EXPECT_EQ(count({"--state", "failed"}), 0u);
    EXPECT_EQ(count({"--batch", "1"}), 4u);
    EXPECT_EQ(count({"--template", "1"}), 0u);
    EXPECT_EQ(count({"--since", "2000-01-01", "--until", "2999-01-01"}), 4u);
    EXPECT_EQ(count({"--since", "2999-01-01"}), 0u);
    EXPECT_EQ(count({"--csv"}), 5u);
    r = Prandle(f, {"journal", "s.json", "--json", "--batch", "1"});
    const nlohmann::json first = nlohmann::json::parse(r.out.substr(0, r.out.find('\n')));
    EXPECT_EQ(first["row"], 1);
    EXPECT_EQ(first["state"], "printed");
    EXPECT_EQ(first["variables"]["1"], "9"); // as tampered with above
    for (std::vector<std::string> wrong : {std::vector<std::string>{"--state", "done"},
                                           {"--since", "yesterday"},
                                           {"--json", "--csv"}}) {
        wrong.insert(wrong.begin(), {"journal", "s.json"});
        EXPECT_NE(Prandle(f, wrong).status, 0) << wrong[2];
    }
}

TEST(HostJournal, AKilledProgramLeavesEachLabelsLastKnownState) {
    Folder f;
    Printer printer;
    Init(f, printer, 100000);
    test::Child print(
        Args({"print", "s.json", "--label", "0", "--csv", "rows.csv", "--confirm-every", "5"}),
        In(f));
    // Wait until a good part of the batch is journaled, then kill it.
    for (int i = 0; i < 30000 && Journaled(f) < 60; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    kill(print.pid(), SIGKILL);
    EXPECT_EQ(print.Wait().status, 128 + SIGKILL);
    const std::vector<int> got = printer.Rows();
    const auto journal = Journal(f);
    ASSERT_GE(journal.size(), 60u);
    // Rows in order, one each; a row printed or received is one the printer has; only the
    // last can have been cut in its send; the printer has no row the journal lacks.
    size_t sending = 0;
    for (size_t i = 0; i < journal.size(); ++i) {
        const auto& [row, state] = journal[i];
        EXPECT_EQ(row, static_cast<int>(i + 1));
        if (state == "printed" || state == "received") {
            EXPECT_LT(i, got.size()) << row;
        }
        sending += state == "sending";
        if (state == "sending") {
            EXPECT_EQ(i + 1, journal.size());
        }
    }
    EXPECT_LE(sending, 1u);
    EXPECT_LE(got.size(), journal.size());
    EXPECT_EQ(journal.front().second, "printed");
    const ChildResult listed = Prandle(f, {"journal", "s.json", "--csv"});
    EXPECT_EQ(listed.status, 0) << listed.err;
}

} // namespace
