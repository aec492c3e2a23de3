// Sent, received, printed, against the stand-in printer as a separate program: its conditions
// set before, during and after a batch, a restart in the middle of one, a late answer, and a
// file on a disk that fills. The stand-in is told what to do through its standard input, and
// every step waits for what the stand-in shows, never for a time.
#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <netinet/in.h>

#include <nlohmann/json.hpp>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "program_folder.h"
#include "stand_in.h"
#include "subprocess.h"

namespace {

using Json = nlohmann::json;
using test::Args;
using test::ChildOptions;
using test::ChildResult;
using test::Folder;
using test::In;
using test::StandIn;

const std::string kRowTemplate = "[BEGIN] row\r\n^XA^FO10,10^FDrow &1^FS^XZ\r\n[END]\r\n";

std::string RowLabel(size_t row) {
    return "^XA^FO10,10^FDrow " + std::to_string(row) + "^FS^XZ\r\n";
}

void Rows(const Folder& f, size_t count) {
    std::string csv = "1\n";
    for (size_t r = 1; r <= count; ++r)
        csv += std::to_string(r) + "\n";
    f.Write("rows.csv", csv);
}

ChildResult Prandle(const Folder& f, std::vector<std::string> args,
                    std::optional<ChildOptions> o = std::nullopt) {
    return test::Run(Args(std::move(args)), o ? *o : In(f));
}

void Settings(const Folder& f, std::vector<std::string> assignments) {
    f.Write("t.zpl", kRowTemplate);
    std::vector<std::string> args = {"init", "s.json", "--force", "--templates", "t.zpl"};
    args.insert(args.end(), assignments.begin(), assignments.end());
    const ChildResult r = Prandle(f, args);
    ASSERT_EQ(r.status, 0) << r.err;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

Json Summary(const ChildResult& r) {
    const std::vector<std::string> out = Lines(r.out);
    if (out.empty())
        return Json::object();
    return Json::parse(out.back())["summary"];
}

struct ConditionCase {
    const char* name;
    const char* on;     // input line that sets it
    const char* status; // listen --status
    const char* shown;  // as the summary names it
};

enum class When { Before, During, After };

// A printer that stops printing while it holds labels of a batch: the batch sends no more than
// --in-flight, ends at once when the printer's answer names the condition, and says how many
// labels wait in the printer. Before: the condition is there when the batch starts; during:
// it comes while the batch waits for room among its labels in flight; after: while it waits
// for the last labels to print. The printer prints one label in 1000 s, so that none leaves
// the buffer by itself.
TEST(HostStates, ConditionThatStopsPrintingEndsTheWaitAndCountsWhatWaits) {
    const ConditionCase conditions[] = {
        {"paper out", "paper-out on", "paper-out", "printer paused: paper out"},
        {"head open", "head-open on", "head-open", "printer paused: head open"},
        {"pause", "pause on", "paused", "printer paused"},
    };
    for (const ConditionCase& c : conditions) {
        for (When when : {When::Before, When::During, When::After}) {
            SCOPED_TRACE(std::string(c.name) + (when == When::Before   ? " before"
                                                : when == When::During ? " during"
                                                                       : " after"));
            Folder f;
            Rows(f, when == When::After ? 4 : 12);
            StandIn printer(f,
                            std::string("--print-rate 0.001") +
                                (when == When::Before ? std::string(" --status ") + c.status : ""));
            Settings(f, {"IO.Type=Ethernet", "IO.Ethernet.Port=" + printer.port()});
            test::Child print(Args({"print", "s.json", "--label", "0", "--csv", "rows.csv",
                                    "--in-flight", "4", "--confirm-every", "2", "--json"}),
                              In(f));
            if (when != When::Before) {
                ASSERT_TRUE(printer.WaitForLine("label 4:"));
                ASSERT_TRUE(printer.WaitForLine("^XA")); // its bytes
                printer.Control(c.on);
            }
            const ChildResult r = print.Wait();
            EXPECT_EQ(r.status, 1) << r.err;
            const size_t total = when == When::After ? 4 : 12;
            // One label is being printed (slowly); the other three wait in the buffer. With
            // the condition there from the start, none is being printed.
            const size_t waiting = 4;
            EXPECT_EQ(r.err, "prandle: print failed: the printer stopped printing: " +
                                 std::string(c.name == std::string("pause") ? "paused" : c.name) +
                                 "\nprandle: summary: " + std::to_string(total) +
                                 " labels, 4 sent, 4 received, 0 printed; " + c.shown + "; " +
                                 std::to_string(waiting) +
                                 " labels waiting in the printer; first row not known printed: "
                                 "1 (--from-row 1 resumes there)\n");
            const Json summary = Summary(r);
            EXPECT_EQ(summary["sent"], 4);
            EXPECT_EQ(summary["received"], 4);
            EXPECT_EQ(summary["printed"], 0);
            EXPECT_EQ(summary["waiting"], 4);
            EXPECT_EQ(summary["unknown_rows"], Json::array());
            const std::vector<std::string> out = Lines(r.out);
            ASSERT_EQ(out.size(), 5u) << r.out;
            for (size_t i = 0; i < 4; ++i)
                EXPECT_EQ(Json::parse(out[i])["result"], "received") << out[i];
            if (when != When::Before) { // before: the test read nothing of what it showed
                EXPECT_EQ(printer.RowsShown(), (std::vector<size_t>{1, 2, 3, 4}));
            }
        }
    }
}

// A printer that restarts while the batch waits for its last labels to print loses them: the
// batch names them all of unknown fate.
TEST(HostStates, RestartWhileTheLastLabelsWaitLeavesThemOfUnknownFate) {
    Folder f;
    Rows(f, 3);
    StandIn printer(f, "--print-rate 0.001");
    Settings(f, {"IO.Type=Ethernet", "IO.Ethernet.Port=" + printer.port()});
    test::Child print(Args({"print", "s.json", "--label", "0", "--csv", "rows.csv", "--json"}),
                      In(f));
    ASSERT_TRUE(printer.WaitForLine("label 3:"));
    printer.Control("restart");
    ASSERT_TRUE(printer.WaitForLine("restart: 3 labels not printed lost"));
    const ChildResult r = print.Wait();
    EXPECT_EQ(r.status, 1);
    // Whether the answer to the query after label 3 came before the restart is the machine's
    // timing (under a sanitizer it may not): the labels are received or only sent, and of
    // unknown fate either way.
    const bool received = r.err.find(", 3 received, ") != std::string::npos;
    EXPECT_TRUE(r.err.ends_with(std::string("prandle: summary: 3 labels, 3 sent, ") +
                                (received ? "3" : "0") +
                                " received, 0 printed; rows 1 to 3 of unknown fate; first row "
                                "not known printed: 1 (--from-row 1 resumes there)\n"))
        << r.err;
    EXPECT_EQ(Summary(r)["unknown_rows"], Json::parse("[1, 2, 3]"));
}

// --wait-printed 0 ends at received, which is all the batch then asks for; a printer that
// prints nothing within --wait-printed seconds ends the wait.
TEST(HostStates, WaitPrintedBoundsTheWait) {
    Folder f;
    Rows(f, 3);
    StandIn printer(f, "--print-rate 0.001");
    Settings(f, {"IO.Type=Ethernet", "IO.Ethernet.Port=" + printer.port()});
    const ChildResult received = Prandle(f, {"print", "s.json", "--label", "0", "--csv", "rows.csv",
                                             "--wait-printed", "0", "--json"});
    EXPECT_EQ(received.status, 0) << received.err;
    EXPECT_EQ(received.err, "prandle: summary: 3 labels, 3 sent, 3 received, 0 printed; 3 labels "
                            "waiting in the printer; all received\n");
    const std::vector<std::string> out = Lines(received.out);
    ASSERT_EQ(out.size(), 4u) << received.out;
    EXPECT_EQ(Json::parse(out[0])["result"], "received");

    const ChildResult late = Prandle(
        f, {"print", "s.json", "--label", "0", "--csv", "rows.csv", "--wait-printed", "0.3"});
    EXPECT_EQ(late.status, 1);
    EXPECT_EQ(Lines(late.err).front(),
              "prandle: print failed: no label printed within 0.3 s (--wait-printed)");

    // A printer that prints, slowly: the batch keeps at most --in-flight labels in it and
    // ends when it has printed them all.
    Folder g;
    Rows(g, 20);
    StandIn slow(g, "--print-rate 200");
    Settings(g, {"IO.Type=Ethernet", "IO.Ethernet.Port=" + slow.port(), "IO.Status.MaxAgeMs=20"});
    const ChildResult all = Prandle(g, {"print", "s.json", "--label", "0", "--csv", "rows.csv",
                                        "--in-flight", "3", "--confirm-every", "2"});
    EXPECT_EQ(all.status, 0) << all.err;
    EXPECT_EQ(all.err, "prandle: summary: 20 labels, 20 sent, 20 received, 20 printed; all "
                       "printed\n");
}

// The printer restarts at a random label of a batch and loses what it had not printed. The
// batch stops; what it reports printed the printer did print; the rows it names of unknown
// fate are at most --in-flight, right after the printed ones; the batch resumed from the row
// it names completes the rest, and only rows named unknown can have printed twice.
TEST(HostStates, PrinterThatRestartsLeavesAtMostInFlightRowsOfUnknownFate) {
    const size_t rows = 60, inFlight = 8;
    std::mt19937 random(std::random_device{}());
    for (int round = 0; round < 8; ++round) {
        const size_t at = std::uniform_int_distribution<size_t>(1, rows - 1)(random);
        SCOPED_TRACE("restart after label " + std::to_string(at));
        Folder f;
        Rows(f, rows);
        StandIn printer(f, "--print-rate 400");
        // The batch asks a printer that is still printing again after IO.Status.MaxAgeMs.
        Settings(
            f, {"IO.Type=Ethernet", "IO.Ethernet.Port=" + printer.port(), "IO.Status.MaxAgeMs=20"});
        test::Child print(
            Args({"print", "s.json", "--label", "0", "--csv", "rows.csv", "--in-flight",
                  std::to_string(inFlight), "--confirm-every", "3", "--json"}),
            In(f));
        ASSERT_TRUE(printer.WaitForLine("label " + std::to_string(at) + ":"));
        printer.Control("restart");
        ASSERT_TRUE(printer.WaitForLine("restart: "));
        const std::string restartLine = printer.shown().back();
        const size_t lost = std::stoul(restartLine.substr(std::string("restart: ").size()));
        const std::vector<size_t> before = printer.RowsShown();
        const size_t printedByPrinter = before.size() - lost;
        const ChildResult r = print.Wait();
        const Json summary = Summary(r);
        const size_t printed = summary["printed"], sent = summary["sent"];
        if (r.status == 0) {
            // The restart came after the batch knew every label printed.
            EXPECT_EQ(printed, rows);
            continue;
        }
        EXPECT_EQ(r.status, 1) << r.err;
        EXPECT_LE(printed, printedByPrinter) << r.err;
        std::vector<size_t> unknown;
        for (const auto& row : summary["unknown_rows"])
            unknown.push_back(row);
        EXPECT_LE(unknown.size(), inFlight) << r.err;
        for (size_t i = 0; i < unknown.size(); ++i)
            EXPECT_EQ(unknown[i], printed + 1 + i);
        EXPECT_EQ(printed + unknown.size(), sent);
        ASSERT_EQ(summary["resume_row"], printed + 1);
        // The rows printed twice across both runs are among those named unknown.
        for (size_t row = printed + 1; row <= printedByPrinter; ++row)
            EXPECT_NE(std::find(unknown.begin(), unknown.end(), row), unknown.end()) << row;

        const ChildResult again =
            Prandle(f, {"print", "s.json", "--label", "0", "--csv", "rows.csv", "--from-row",
                        std::to_string(printed + 1)});
        EXPECT_EQ(again.status, 0) << again.err;
        EXPECT_TRUE(again.err.ends_with("; all printed\n")) << again.err;
    }
}

// A status answer that comes later than IO.TimeoutMs: the label has one verdict, sent and not
// known received, also though the answer then comes; and the fault costs one timeout: one
// wait for the reply, none at the close.
TEST(HostStates, LateAnswerGivesOneVerdictAndOneWait) {
    Folder f;
    StandIn printer(f, "");
    Settings(f, {"IO.Type=Ethernet", "IO.Ethernet.Port=" + printer.port(), "IO.TimeoutMs=400"});
    printer.Control("delay 700");
    const ChildResult r =
        Prandle(f, {"--log", "print", "s.json", "--label", "0", "--var", "1=7", "--json"});
    EXPECT_EQ(r.status, 1);
    const std::string name = "Ethernet 127.0.0.1:" + printer.port();
    EXPECT_NE(r.err.find("prandle: print failed: the printer did not confirm 1 label: " + name +
                         ": no reply within 400 ms\n"),
              std::string::npos)
        << r.err;
    EXPECT_TRUE(r.err.ends_with("prandle: summary: 1 label, 1 sent, 0 received, 0 printed; row 1 "
                                "of unknown fate; not known printed\n"))
        << r.err;
    const std::vector<std::string> out = Lines(r.out);
    ASSERT_EQ(out.size(), 2u) << r.out;
    EXPECT_EQ(Json::parse(out[0])["result"], "sent");
    EXPECT_EQ(Json::parse(out[1])["summary"]["received"], 0);
    size_t waits = 0;
    for (size_t at = r.err.find("no reply within"); at != std::string::npos;
         at = r.err.find("no reply within", at + 1))
        ++waits;
    EXPECT_EQ(waits, 2u) << r.err; // the driver's log line and the failure's cause
    EXPECT_EQ(r.err.find("did not close its end"), std::string::npos) << r.err;
}

// A printer that answers nothing: `prandle status` waits one IO.TimeoutMs, not one more at
// the close.
TEST(HostStates, SilentPrinterCostsOneTimeoutOfAStatusQuery) {
    const int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(listener, 4), 0); // the kernel takes the connection; nobody reads it
    socklen_t length = sizeof address;
    getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    Folder f;
    Settings(f, {"IO.Type=Ethernet", "IO.Ethernet.Port=" + std::to_string(ntohs(address.sin_port)),
                 "IO.TimeoutMs=300"});
    const ChildResult r = Prandle(f, {"--log", "status", "s.json"});
    close(listener);
    EXPECT_EQ(r.status, 2);
    EXPECT_NE(r.err.find("no reply within 300 ms"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("did not close its end"), std::string::npos) << r.err;
}

// A file on a disk that fills (here a file size limit): the label that did not fit is cut off
// again, so the file holds whole labels only, and the batch resumed from the row the summary
// names appends no label to half of another.
TEST(HostStates, FullFileKeepsWholeLabelsOnlyAndResumesCleanly) {
    Folder f;
    Rows(f, 10);
    Settings(f, {"IO.Type=File", "IO.File.Path=out.zpl"});
    ChildOptions limited = In(f);
    limited.fileSizeLimit = RowLabel(1).size() * 3 + RowLabel(1).size() / 2;
    const ChildResult r =
        Prandle(f, {"print", "s.json", "--label", "0", "--csv", "rows.csv"}, limited);
    EXPECT_EQ(r.status, 1);
    EXPECT_TRUE(r.err.ends_with("prandle: summary: 10 labels, 3 written to a file, which "
                                "confirms nothing; first row not known written: 4 (--from-row 4 "
                                "resumes there)\n"))
        << r.err;
    EXPECT_EQ(f.Read("out.zpl"), RowLabel(1) + RowLabel(2) + RowLabel(3));
    const ChildResult again =
        Prandle(f, {"print", "s.json", "--label", "0", "--csv", "rows.csv", "--from-row", "4"});
    EXPECT_EQ(again.status, 0) << again.err;
    std::string all;
    for (size_t row = 1; row <= 10; ++row)
        all += RowLabel(row);
    EXPECT_EQ(f.Read("out.zpl"), all);
}

} // namespace
