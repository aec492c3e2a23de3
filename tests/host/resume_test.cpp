// A batch and its resume from the journal, against the stand-in printer as a separate program:
// a printer that restarts at a random byte of a batch, and a program killed in the middle of
// one. Across the runs no row prints twice but one the batch named of unknown fate, every
// other row prints, and the journal tells what the printer printed.
#include <signal.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <map>
#include <nlohmann/json.hpp>
#include <random>
#include <string>
#include <vector>

#include "program_folder.h"
#include "stand_in.h"
#include "subprocess.h"

namespace {

using Json = nlohmann::json;
using test::Args;
using test::Child;
using test::ChildResult;
using test::Folder;
using test::In;
using test::StandIn;

using Rows = std::vector<size_t>;

const std::string kRowTemplate = "[BEGIN] row\r\n^XA^FO10,10^FDrow &1^FS^XZ\r\n[END]\r\n";

ChildResult Prandle(const Folder& f, std::vector<std::string> args) {
    return test::Run(Args(std::move(args)), In(f));
}

// A folder with the row template, a CSV of rows 1 to count, and settings for the stand-in.
void Batch(const Folder& f, const StandIn& printer, size_t count) {
    f.Write("t.zpl", kRowTemplate);
    std::string csv = "1\n";
    for (size_t r = 1; r <= count; ++r)
        csv += std::to_string(r) + "\n";
    f.Write("rows.csv", csv);
    // The batch asks a printer that is still printing again after IO.Status.MaxAgeMs.
    const ChildResult r =
        Prandle(f, {"init", "s.json", "--templates", "t.zpl", "IO.Type=Ethernet",
                    "IO.Ethernet.Port=" + printer.port(), "IO.Status.MaxAgeMs=20"});
    ASSERT_EQ(r.status, 0) << r.err;
}

Json Summary(const ChildResult& r) {
    const std::vector<std::string> out = test::Lines(r.out);
    return out.empty() ? Json::object() : Json::parse(out.back())["summary"];
}

Rows Sorted(Rows rows) {
    std::sort(rows.begin(), rows.end());
    return rows;
}

Rows Range(size_t from, size_t to) {
    Rows rows;
    for (size_t r = from; r <= to; ++r)
        rows.push_back(r);
    return rows;
}

// The journal's labels, as `prandle journal --json` lists them: rows by their last state.
struct Journal {
    std::map<std::string, Rows> rows; // state -> rows in the journal's order
    Rows Of(const std::string& state) const {
        const auto it = rows.find(state);
        return it == rows.end() ? Rows{} : it->second;
    }
    // Not known printed: being sent (a program killed then), sent, or received.
    Rows Unknown() const {
        Rows r;
        for (const char* state : {"sending", "sent", "received"}) {
            const Rows of = Of(state);
            r.insert(r.end(), of.begin(), of.end());
        }
        return Sorted(r);
    }
};

Journal ReadJournal(const Folder& f) {
    const ChildResult r = Prandle(f, {"journal", "s.json", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    Journal j;
    for (const std::string& line : test::Lines(r.out)) {
        const Json label = Json::parse(line);
        j.rows[label["state"]].push_back(label["row"]);
    }
    return j;
}

// The journal agrees with the printer: each row the printer printed as often as the journal
// says it printed, or more by as many labels of that row as the journal leaves of unknown
// fate; a row it has of no other state than these.
void ExpectAgrees(const Journal& j, const Rows& printed) {
    std::map<size_t, size_t> byPrinter, byJournal, unknown;
    for (size_t r : printed)
        ++byPrinter[r];
    for (size_t r : j.Of("printed"))
        ++byJournal[r];
    for (size_t r : j.Unknown())
        ++unknown[r];
    std::map<size_t, bool> all;
    for (const auto& m : {byPrinter, byJournal, unknown})
        for (const auto& [r, n] : m)
            all[r] = true;
    for (const auto& [r, ignored] : all) {
        EXPECT_GE(byPrinter[r], byJournal[r]) << "row " << r << " journaled printed, not printed";
        EXPECT_LE(byPrinter[r], byJournal[r] + unknown[r]) << "row " << r << " printed unjournaled";
    }
    for (const auto& [state, rows] : j.rows)
        EXPECT_TRUE(state == "printed" || state == "sending" || state == "sent" ||
                    state == "received" || state == "failed")
            << state << " of " << rows.size() << " labels";
}

Rows Duplicates(const Rows& printed) {
    Rows twice;
    const Rows sorted = Sorted(printed);
    for (size_t i = 1; i < sorted.size(); ++i)
        if (sorted[i] == sorted[i - 1] && (twice.empty() || twice.back() != sorted[i]))
            twice.push_back(sorted[i]);
    return twice;
}

// A printer that restarts at a random byte of a batch, 50 times, each batch resumed from the
// journal twice: without the rows of unknown fate, then with them. PRANDLE_TEST_SEED gives a
// failed run's bytes of restart and bounds again (the printer's pace is the machine's).
TEST(HostResume, PrinterThatRestartsAtARandomByteLosesNoRowAndPrintsNoneTwice) {
    const size_t rows = 16;
    const char* given = std::getenv("PRANDLE_TEST_SEED");
    const unsigned seed = given ? static_cast<unsigned>(std::stoul(given)) : std::random_device{}();
    SCOPED_TRACE("PRANDLE_TEST_SEED=" + std::to_string(seed));
    std::mt19937 random(seed);
    Folder printerFolder;
    // A label at a time in the printer takes a millisecond: some wait in it when it restarts.
    StandIn printer(printerFolder, "--print-rate 1000", true);
    // The bytes of the labels alone: a restart at one of them comes within the first run.
    size_t labelBytes = 0;
    for (size_t r = 1; r <= rows; ++r)
        labelBytes += (StandIn::kRowStart + std::to_string(r) + "^FS^XZ\r\n").size();
    for (int round = 0; round < 50 && !testing::Test::HasFailure(); ++round) {
        const size_t inFlight = std::uniform_int_distribution<size_t>(1, 6)(random);
        const size_t at = std::uniform_int_distribution<size_t>(1, labelBytes)(random);
        SCOPED_TRACE("round " + std::to_string(round) + ": --in-flight " +
                     std::to_string(inFlight) + ", restart after " + std::to_string(at) + " bytes");
        Folder f;
        Batch(f, printer, rows);
        const std::vector<std::string> print = {
            "print",           "s.json",   "--label",     "0",
            "--csv",           "rows.csv", "--in-flight", std::to_string(inFlight),
            "--confirm-every", "2",        "--json"};
        const auto run = [&](std::vector<std::string> more) {
            std::vector<std::string> args = print;
            args.insert(args.end(), more.begin(), more.end());
            return Prandle(f, args);
        };
        const size_t shownBefore = printer.RowsKept().size();
        const auto restarts = [&] {
            return std::count_if(printer.shown().begin(), printer.shown().end(),
                                 [](const std::string& l) { return l.starts_with("restart: "); });
        };
        const auto restartsBefore = restarts();
        const auto printedSince = [&](size_t from) {
            const Rows kept = printer.RowsKept();
            return Rows(kept.begin() + static_cast<std::ptrdiff_t>(from), kept.end());
        };

        printer.Control("restart after " + std::to_string(at));
        const ChildResult first = run({});
        ASSERT_TRUE(printer.Sync());
        ASSERT_EQ(restarts(), restartsBefore + 1) << "the printer restarted in the first run";
        const Json summary = Summary(first);
        const size_t printed = summary["printed"], sent = summary["sent"];
        EXPECT_EQ(first.status, printed == rows ? 0 : 1) << first.err;
        const Rows unknown = summary["unknown_rows"].get<Rows>();
        // What the batch calls printed the printer printed; the rows it names of unknown fate
        // are the rest of those it sent, at most --in-flight.
        const Rows byPrinter = printedSince(shownBefore);
        EXPECT_EQ(Duplicates(byPrinter), Rows{});
        EXPECT_EQ(Rows(byPrinter.begin(), byPrinter.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                                  printed, byPrinter.size()))),
                  Range(1, printed));
        EXPECT_LE(byPrinter.size(), sent);
        EXPECT_EQ(unknown, Range(printed + 1, sent)) << first.err;
        EXPECT_LE(unknown.size(), inFlight);
        Journal journal = ReadJournal(f);
        EXPECT_EQ(journal.Of("printed"), Range(1, printed));
        EXPECT_EQ(journal.Unknown(), unknown);
        ExpectAgrees(journal, byPrinter);

        // Resumed: the rows not sent come, the rows of unknown fate are named and left.
        const ChildResult second = run({"--resume"});
        EXPECT_EQ(second.status, unknown.empty() ? 0 : 1) << second.err;
        ASSERT_TRUE(printer.Sync());
        const Rows both = printedSince(shownBefore);
        EXPECT_EQ(Duplicates(both), Rows{}) << second.err;
        const Rows all = Range(1, rows), bothSorted = Sorted(both);
        Rows missing;
        std::set_difference(all.begin(), all.end(), bothSorted.begin(), bothSorted.end(),
                            std::back_inserter(missing));
        Rows missingNotNamed;
        std::set_difference(missing.begin(), missing.end(), unknown.begin(), unknown.end(),
                            std::back_inserter(missingNotNamed));
        EXPECT_EQ(missingNotNamed, Rows{}) << second.err;
        if (!unknown.empty()) {
            EXPECT_NE(second.err.find(std::to_string(unknown.size()) + " of unknown fate not sent"),
                      std::string::npos)
                << second.err;
        }
        journal = ReadJournal(f);
        EXPECT_EQ(journal.Unknown(), unknown);
        ExpectAgrees(journal, both);

        // With the rows of unknown fate: each of them once more, and no row is missing.
        const ChildResult third = run({"--resume", "--reprint-unknown"});
        EXPECT_EQ(third.status, 0) << third.err;
        ASSERT_TRUE(printer.Sync());
        const Rows everything = printedSince(shownBefore);
        EXPECT_EQ(Sorted(Rows(everything.begin() + static_cast<std::ptrdiff_t>(both.size()),
                              everything.end())),
                  unknown);
        const Rows everythingSorted = Sorted(everything);
        missing.clear();
        std::set_difference(all.begin(), all.end(), everythingSorted.begin(),
                            everythingSorted.end(), std::back_inserter(missing));
        EXPECT_EQ(missing, Rows{});
        const Rows twice = Duplicates(everything);
        EXPECT_TRUE(std::includes(unknown.begin(), unknown.end(), twice.begin(), twice.end()));
        journal = ReadJournal(f);
        EXPECT_EQ(journal.Of("printed").size() + journal.Unknown().size(), rows + unknown.size());
        ExpectAgrees(journal, everything);
    }
}

// A printer that stops while some labels of a batch are printed and the rest wait in it: the
// journal names printed exactly the rows the summary counts printed, the rest received, so
// that a resume sends none of those again.
TEST(HostResume, JournalCountsPrintedAsTheSummaryDoesWhenPrintingStops) {
    const size_t rows = 6;
    Folder printerFolder;
    StandIn printer(printerFolder, "--print-rate 4", true);
    Folder f;
    Batch(f, printer, rows);
    const std::vector<std::string> print = {"print",           "s.json",   "--label",     "0",
                                            "--csv",           "rows.csv", "--in-flight", "6",
                                            "--confirm-every", "6"};
    std::vector<std::string> json = print;
    json.push_back("--json");
    Child first(Args(json), In(f));
    // The first label printed: the printer pauses with the others in it.
    EXPECT_EQ(Json::parse(first.ReadLine())["result"], "printed");
    printer.Control("pause on");
    const ChildResult r = first.Wait();
    EXPECT_EQ(r.status, 1) << r.err;
    const Json summary = Summary(r);
    const size_t printed = summary["printed"];
    ASSERT_GE(printed, 1u) << r.err;
    ASSERT_LT(printed, rows) << r.err;
    EXPECT_EQ(summary["waiting"], rows - printed) << r.err;
    Journal journal = ReadJournal(f);
    EXPECT_EQ(journal.Of("printed"), Range(1, printed));
    EXPECT_EQ(journal.Of("received"), Range(printed + 1, rows));

    // They print once the printer goes on; the resume sends none of them.
    printer.Control("pause off");
    std::vector<std::string> resume = print;
    resume.push_back("--resume");
    const ChildResult again = test::Run(Args(resume), In(f));
    EXPECT_EQ(again.status, 1) << again.err;
    EXPECT_TRUE(again.err.ends_with(
        "summary: 6 labels, 0 sent, 0 received, 0 printed, " + std::to_string(printed) +
        " printed before, " + std::to_string(rows - printed) +
        " of unknown fate not sent; first row not known printed: " + std::to_string(printed + 1) +
        " (--from-row " + std::to_string(printed + 1) + " resumes there)\n"))
        << again.err;
    ASSERT_TRUE(printer.Sync());
    EXPECT_EQ(printer.RowsKept(), Range(1, rows));
}

// A program killed in the middle of a batch: its journal tells each label as far as it got,
// and the batch resumed from it sends every row not known printed but those it names of
// unknown fate, and none twice.
TEST(HostResume, KilledProgramsBatchResumesWithoutDuplicates) {
    const size_t rows = 40, inFlight = 4;
    Folder printerFolder;
    // Labels take their time in the printer, so that some are in it when the program dies.
    StandIn printer(printerFolder, "--print-rate 200", true);
    Folder f;
    Batch(f, printer, rows);
    const std::vector<std::string> print = {
        "print",           "s.json",   "--label",     "0",
        "--csv",           "rows.csv", "--in-flight", std::to_string(inFlight),
        "--confirm-every", "2"};
    Child first(Args(print), In(f));
    ASSERT_TRUE(printer.WaitForLine(StandIn::kRowStart + "12^"));
    kill(first.pid(), SIGKILL);
    EXPECT_EQ(first.Wait().status, 128 + SIGKILL);
    ASSERT_TRUE(printer.Sync());
    const Rows byPrinter = printer.RowsKept();
    const Journal killed = ReadJournal(f);
    // Rows 1 on, once each: the printed ones first, then at most --in-flight not known printed.
    const Rows printed = killed.Of("printed"), unknown = killed.Unknown();
    EXPECT_EQ(printed, Range(1, printed.size()));
    EXPECT_EQ(unknown, Range(printed.size() + 1, printed.size() + unknown.size()));
    EXPECT_GE(printed.size(), 8u) << "row 12 went out after them";
    EXPECT_LE(unknown.size(), inFlight + 1) << "with the one being sent";
    EXPECT_LE(killed.Of("sending").size(), 1u);
    EXPECT_EQ(killed.Of("failed"), Rows{});
    ExpectAgrees(killed, byPrinter);

    std::vector<std::string> resume = print;
    resume.push_back("--resume");
    const ChildResult second = test::Run(Args(resume), In(f));
    // Rows of unknown fate stay not known printed: the exit status says so.
    EXPECT_EQ(second.status, unknown.empty() ? 0 : 1) << second.err;
    EXPECT_NE(
        second.err.find(std::to_string(printed.size()) + " rows printed before, not sent again"),
        std::string::npos)
        << second.err;
    if (!unknown.empty()) {
        EXPECT_NE(second.err.find(std::to_string(unknown.size()) + " of unknown fate not sent"),
                  std::string::npos)
            << second.err;
    }
    ASSERT_TRUE(printer.Sync());
    const Rows both = printer.RowsKept();
    EXPECT_EQ(Duplicates(both), Rows{});
    const Rows all = Range(1, rows), bothSorted = Sorted(both);
    Rows missing, missingNotNamed;
    std::set_difference(all.begin(), all.end(), bothSorted.begin(), bothSorted.end(),
                        std::back_inserter(missing));
    std::set_difference(missing.begin(), missing.end(), unknown.begin(), unknown.end(),
                        std::back_inserter(missingNotNamed));
    EXPECT_EQ(missingNotNamed, Rows{});
    const Journal resumed = ReadJournal(f);
    EXPECT_EQ(resumed.Unknown(), unknown);
    EXPECT_EQ(Sorted(resumed.Of("printed")).size(), rows - unknown.size());
    ExpectAgrees(resumed, both);
}

} // namespace
