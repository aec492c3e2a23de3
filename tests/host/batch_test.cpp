// Batches as a user runs them, against printers that fail in every way a printer can: the
// program must name the cause, count only what the printer confirmed, stop cleanly on a signal
// and resume from the row it names.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <iostream>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "program_folder.h"
#include "subprocess.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::json;
using test::Args;
using test::Lines;
using test::ChildOptions;
using test::ChildResult;
using test::Folder;
using test::In;
using test::kHealthyStatus;

const std::string kProgram = PRANDLE_PROGRAM;

// One template whose label names its row: "^XA^FO10,10^FDrow 17^FS^XZ\r\n".
const std::string kRowTemplate = "[BEGIN] row\r\n^XA^FO10,10^FDrow &1^FS^XZ\r\n[END]\r\n";
// Variable 1 ten times: a label ten times the size of the variable.
const std::string kBigTemplate = "[BEGIN] big\r\n^XA^FD&1&1&1&1&1&1&1&1&1&1^FS^XZ\r\n[END]\r\n";

std::string RowLabel(size_t row) {
    return "^XA^FO10,10^FDrow " + std::to_string(row) + "^FS^XZ\r\n";
}

ChildResult Prandle(const Folder& f, std::vector<std::string> args,
                    std::optional<ChildOptions> o = std::nullopt) {
    return test::Run(Args(std::move(args)), o ? *o : In(f));
}

void Ok(const Folder& f, std::vector<std::string> args) {
    const ChildResult r = Prandle(f, args);
    ASSERT_EQ(r.status, 0) << r.err;
}

// A settings file for the row template; the printer given by assignments.
void Settings(const Folder& f, const std::string& templates, std::vector<std::string> assignments) {
    f.Write("t.zpl", templates);
    std::vector<std::string> args = {"init", "s.json", "--force", "--templates", "t.zpl"};
    args.insert(args.end(), assignments.begin(), assignments.end());
    Ok(f, args);
}

// rows.csv with a header "1" and the rows' own numbers as values.
void Rows(const Folder& f, size_t count, const std::string& name = "rows.csv") {
    std::string csv = "1\n";
    for (size_t r = 1; r <= count; ++r)
        csv += std::to_string(r) + "\n";
    f.Write(name, csv);
}

// A network printer on 127.0.0.1 that one connection at a time reads what comes and answers
// every "~HS" once it has read it, as a printer does: in order, after the bytes before it.
// It can stop reading, hold its answers, or die after a number of bytes (closing, or resetting
// the connection), after which its port is closed too; or drop the connection once instead of
// answering a query, and serve the next one.
class FakePrinter {
  public:
    struct Options {
        std::optional<size_t> dieAfter; // bytes received over all connections
        bool reset = false;             // die with a reset instead of an orderly close
        bool read = true;               // false: accept and never read
        bool answerLast = true;         // answer what it read whole before it dies
        std::optional<size_t> dropAtQuery = std::nullopt; // the n-th "~HS" (from 1) closes instead
    };

    explicit FakePrinter(Options options) : m_options(options) {
        m_listen = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        EXPECT_EQ(bind(m_listen, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        EXPECT_EQ(listen(m_listen, 4), 0);
        socklen_t length = sizeof address;
        getsockname(m_listen, reinterpret_cast<sockaddr*>(&address), &length);
        m_port = std::to_string(ntohs(address.sin_port));
        m_thread = std::thread([this] { Serve(); });
    }
    ~FakePrinter() {
        m_stop = true;
        m_thread.join();
        if (m_client >= 0)
            close(m_client);
        if (m_listen >= 0)
            close(m_listen);
    }

    const std::string& port() const { return m_port; }
    void Answer(bool on) { m_answer = on; }
    std::string Received() const {
        std::lock_guard lock(m_mutex);
        return m_received;
    }
    // Waits until what it received holds text (bounded; false when it never does).
    bool WaitFor(const std::string& text) const {
        const auto deadline = std::chrono::steady_clock::now() + test::kBound;
        while (std::chrono::steady_clock::now() < deadline) {
            if (Received().find(text) != std::string::npos)
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

  private:
    void Serve() {
        while (!m_stop) {
            pollfd p[2] = {{m_listen, POLLIN, 0}, {m_client, POLLIN, 0}};
            if (m_client >= 0 && !m_options.read)
                p[1].fd = -1;
            poll(p, 2, 20);
            if (m_client < 0 && m_listen >= 0 && (p[0].revents & POLLIN) != 0)
                m_client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
            if (m_client >= 0 && m_options.read && (p[1].revents & (POLLIN | POLLHUP)) != 0)
                ReadSome();
            if (m_client >= 0 && m_answer)
                AnswerQueries();
        }
    }
    void ReadSome() {
        char buffer[4096];
        size_t want = sizeof buffer;
        if (m_options.dieAfter)
            want = std::min(want, *m_options.dieAfter - m_total);
        const ssize_t n = read(m_client, buffer, want);
        if (n <= 0) {
            close(m_client);
            m_client = -1;
            return;
        }
        m_total += static_cast<size_t>(n);
        {
            std::lock_guard lock(m_mutex);
            m_received.append(buffer, static_cast<size_t>(n));
        }
        if (m_options.dieAfter && m_total >= *m_options.dieAfter) {
            if (m_options.answerLast)
                AnswerQueries(); // what it read whole it answers; then it is gone
            if (m_options.reset) {
                const linger abort{1, 0};
                setsockopt(m_client, SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
            }
            close(m_client);
            m_client = -1;
            close(m_listen); // gone: nothing connects again
            m_listen = -1;
        }
    }
    void AnswerQueries() {
        std::string received = Received();
        for (size_t at; (at = received.find("~HS", m_answered)) != std::string::npos;) {
            m_answered = at + 3;
            if (++m_queries == m_options.dropAtQuery) {
                close(m_client);
                m_client = -1;
                return;
            }
            send(m_client, kHealthyStatus.data(), kHealthyStatus.size(), MSG_NOSIGNAL);
        }
    }

    Options m_options;
    int m_listen = -1;
    int m_client = -1;
    std::string m_port;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    std::atomic<bool> m_answer{true};
    mutable std::mutex m_mutex;
    std::string m_received;
    size_t m_total = 0;
    size_t m_answered = 0;
    size_t m_queries = 0;
};

// The rows whose labels came whole, in the order they came.
std::vector<size_t> WholeRows(const std::string& received) {
    std::vector<size_t> rows;
    const std::string start = "^XA^FO10,10^FDrow ", end = "^FS^XZ\r\n";
    for (size_t at = received.find(start); at != std::string::npos;
         at = received.find(start, at + 1)) {
        const size_t stop = received.find(end, at);
        if (stop == std::string::npos)
            break;
        const std::string number = received.substr(at + start.size(), stop - at - start.size());
        if (received.compare(at, stop + end.size() - at, RowLabel(std::stoul(number))) == 0)
            rows.push_back(std::stoul(number));
    }
    return rows;
}

// Every byte that came is a whole label or a status query: never half a label on the wire.
void ExpectOnlyWholeLabels(const std::string& received) {
    std::string rest = received;
    for (size_t row : WholeRows(received)) {
        const size_t at = rest.find(RowLabel(row));
        ASSERT_NE(at, std::string::npos);
        rest.erase(at, RowLabel(row).size());
    }
    for (size_t at; (at = rest.find("~HS")) != std::string::npos;)
        rest.erase(at, 3);
    EXPECT_EQ(rest, "") << "bytes of no whole label";
}

std::string Replace(std::string text, const std::string& what, const std::string& with) {
    for (size_t at; (at = text.find(what)) != std::string::npos;)
        text.replace(at, what.size(), with);
    return text;
}

struct FailureCase {
    const char* name;
    std::optional<FakePrinter::Options> printer; // none: the File interface on out.zpl
    std::vector<std::string> settings;           // beyond the interface's own
    std::vector<std::string> args;               // after "print s.json --label 0"
    std::string cause;   // the failure's line without "prandle: "; {port} is the printer's
    std::string summary; // the summary line without "prandle: summary: "
    std::string templates = kRowTemplate;
    std::optional<unsigned long> fileSizeLimit = std::nullopt;
    bool needsRoot = false;
};

const std::string kNotConfirmed =
    "1 label, 1 sent, 0 received, 0 printed; row 1 of unknown fate; not known printed";
const std::string kNotWritten = "1 label, 0 written to a file, which confirms nothing; not written";

TEST(HostBatch, EveryWayAPrintFailsNamesItsCause) {
    const size_t label = RowLabel(7).size();
    const std::string big(110000, 'x');
    const std::vector<FailureCase> cases = {
        {"printer that never reads",
         FakePrinter::Options{std::nullopt, false, false},
         {"IO.TimeoutMs=300"},
         {"--var", "1=7"},
         "print failed: the printer did not confirm 1 label: Ethernet 127.0.0.1:{port}: no "
         "reply within 300 ms",
         kNotConfirmed},
        {"printer that closes instead of answering",
         FakePrinter::Options{label + 3, false, true, false},
         {},
         {"--var", "1=7"},
         "print failed: the printer did not confirm 1 label: Ethernet 127.0.0.1:{port}: receive "
         "failed after 0 bytes: closed by the printer; connection lost: closed by the printer",
         kNotConfirmed},
        {"printer that resets instead of answering",
         FakePrinter::Options{label + 3, true, true, false},
         {},
         {"--var", "1=7"},
         "print failed: the printer did not confirm 1 label: Ethernet 127.0.0.1:{port}: receive "
         "failed after 0 bytes: Connection reset by peer; connection lost: Connection reset by "
         "peer",
         kNotConfirmed},
        {"file size limit",
         std::nullopt,
         {"Journal.Path="}, // the limit would stop the journal too, which warns
         {"--var", "1=7"},
         "print failed: File out.zpl: send failed after 10 of " + std::to_string(label) +
             " bytes: File too large",
         kNotWritten,
         kRowTemplate,
         10},
        {"disk full",
         std::nullopt,
         {"IO.File.Path=full"},
         {"--var", "1=7"},
         "print failed: File full: send failed after 0 of " + std::to_string(label) +
             " bytes: No space left on device",
         kNotWritten,
         kRowTemplate,
         std::nullopt,
         true},
        {"label larger than the send buffer",
         std::nullopt,
         {},
         {"--var", "1=" + big},
         "print failed: label of 1100014 bytes is larger than the driver's 1 MiB send buffer",
         kNotWritten,
         kBigTemplate},
    };
    for (const FailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.needsRoot && geteuid() != 0)
            continue; // a device node needs root
        Folder f;
        Rows(f, 3);
        std::optional<FakePrinter> printer;
        std::vector<std::string> settings = {"IO.Type=File", "IO.File.Path=out.zpl"};
        if (c.printer) {
            printer.emplace(*c.printer);
            settings = {"IO.Type=Ethernet", "IO.Ethernet.Port=" + printer->port()};
        }
        settings.insert(settings.end(), c.settings.begin(), c.settings.end());
        Settings(f, c.templates, settings);
        if (c.needsRoot) { // the kernel's full device (1, 7), made in the test's folder
            ASSERT_EQ(mknod((f / "full").c_str(), S_IFCHR | 0666, makedev(1, 7)), 0);
        }
        std::vector<std::string> args = {"print", "s.json", "--label", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        ChildOptions o = In(f);
        o.fileSizeLimit = c.fileSizeLimit;
        const ChildResult r = Prandle(f, args, o);
        EXPECT_EQ(r.status, 1);
        const std::string cause = Replace(c.cause, "{port}", printer ? printer->port() : "");
        EXPECT_EQ(r.err, "prandle: " + cause + "\nprandle: summary: " + c.summary + "\n");
        EXPECT_EQ(r.out, "");
    }
}

// A serial printer that is unplugged while the program waits for its answer.
TEST(HostBatch, SerialDeviceGoneIsNamed) {
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    close(slave);
    fcntl(master, F_SETFD, FD_CLOEXEC); // the program must not hold the printer's end
    Folder f;
    Settings(f, kRowTemplate,
             {std::string("IO.Serial.Device=") + name, "IO.Serial.DataBits=8", "IO.Serial.Parity=0",
              "IO.Serial.StopBits=0"});
    test::Child print(Args({"print", "s.json", "--label", "0", "--var", "1=7"}), In(f));
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + test::kBound;
    while (!received.ends_with("~HS") && std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 100) <= 0 || (p.revents & POLLIN) == 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, static_cast<size_t>(n));
    }
    close(master); // unplugged
    const ChildResult r = print.Wait();
    EXPECT_EQ(received, RowLabel(7) + "~HS");
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_TRUE(lines[0].starts_with("prandle: print failed: the printer did not confirm 1 "
                                     "label: Serial " +
                                     std::string(name) + ": "))
        << lines[0];
    EXPECT_NE(lines[0].find("connection lost: "), std::string::npos) << lines[0];
    EXPECT_EQ(lines[1], "prandle: summary: " + kNotConfirmed);
}

// The printer dies at a random byte of a batch. What the program reports confirmed, the
// printer has whole; the batch resumed from the row it names completes the rest.
TEST(HostBatch, PrinterDyingAtARandomByteLosesNoConfirmedLabel) {
    const size_t rows = 60;
    std::mt19937 random(std::random_device{}());
    size_t stream = 0; // bytes of the whole batch with a query after every 5th label
    for (size_t r = 1; r <= rows; ++r)
        stream += RowLabel(r).size() + (r % 5 == 0 ? 3 : 0);
    for (int round = 0; round < 6; ++round) {
        const size_t dieAfter = std::uniform_int_distribution<size_t>(1, stream - 1)(random);
        const bool reset = round % 2 == 1;
        SCOPED_TRACE("dies after byte " + std::to_string(dieAfter) + (reset ? " (reset)" : ""));
        Folder f;
        Rows(f, rows);
        std::vector<size_t> whole;
        size_t resume = 0;
        {
            FakePrinter dying({dieAfter, reset, true});
            Settings(f, kRowTemplate,
                     {"IO.Type=Ethernet", "IO.Ethernet.Port=" + dying.port(), "IO.TimeoutMs=2000"});
            const ChildResult r = Prandle(f, {"print", "s.json", "--label", "0", "--csv",
                                              "rows.csv", "--confirm-every", "5", "--json"});
            EXPECT_EQ(r.status, 1) << r.err;
            whole = WholeRows(dying.Received());
            const std::vector<std::string> out = Lines(r.out);
            ASSERT_FALSE(out.empty());
            size_t confirmed = 0, sent = 0;
            for (size_t i = 0; i + 1 < out.size(); ++i) {
                const Json label = Json::parse(out[i]);
                sent += label["result"] != "failed";
                if (label["confirmed"] == true) {
                    ++confirmed;
                    EXPECT_EQ(label["row"], confirmed) << "confirmed out of order";
                }
            }
            const Json summary = Json::parse(out.back())["summary"];
            EXPECT_EQ(summary["total"], rows);
            EXPECT_EQ(summary["confirmed"], confirmed);
            EXPECT_EQ(summary["sent"], sent);
            EXPECT_LE(confirmed, whole.size());
            for (size_t i = 0; i < confirmed && i < whole.size(); ++i)
                EXPECT_EQ(whole[i], i + 1);
            ASSERT_TRUE(summary["resume_row"].is_number()) << out.back();
            resume = summary["resume_row"];
            EXPECT_EQ(resume, confirmed + 1);
            const std::string line = "first row not known printed: " + std::to_string(resume) +
                                     " (--from-row " + std::to_string(resume) + " resumes there)";
            EXPECT_TRUE(r.err.ends_with(line + "\n")) << r.err;
        }
        FakePrinter healthy({});
        Ok(f, {"set", "s.json", "IO.Ethernet.Port=" + healthy.port()});
        const ChildResult again = Prandle(f, {"print", "s.json", "--label", "0", "--csv",
                                              "rows.csv", "--from-row", std::to_string(resume)});
        EXPECT_EQ(again.status, 0) << again.err;
        const size_t left = rows - resume + 1;
        EXPECT_EQ(again.err, "prandle: summary: " + std::to_string(left) +
                                 (left == 1 ? " label" : " labels") +
                                 (resume == 1 ? std::string()
                                              : " (rows " + std::to_string(resume) + " to " +
                                                    std::to_string(rows) + ")") +
                                 ", " + std::to_string(left) + " sent, " + std::to_string(left) +
                                 " received, " + std::to_string(left) + " printed; all printed\n");
        std::vector<size_t> expected;
        for (size_t r = resume; r <= rows; ++r)
            expected.push_back(r);
        EXPECT_TRUE(healthy.WaitFor(RowLabel(rows)));
        EXPECT_EQ(WholeRows(healthy.Received()), expected);
    }
}

// A label too large to send is named with the size the driver would have made it: the same as
// the bytes it writes for a smaller variable, grown by what the variable grew. The body holds
// every kind of tag: a text, a number, one that no variable feeds, one above 50, three digits
// and an "&" that starts none.
TEST(HostBatch, TooLargeLabelIsNamedWithTheDriversSize) {
    Folder f;
    Settings(f, "[BEGIN] tags\r\n^XA^FD&1|&x|&123|&51|&7|&&1^FS^XZ\r\n[END]\r\n",
             {"IO.Type=File", "IO.File.Path=out.zpl"});
    const size_t small = 1000, large = 600000; // the variable appears twice
    f.Write("small.csv", "1,7\n" + std::string(small, 'x') + ",2.5\n");
    f.Write("large.csv", "1,7\n" + std::string(large, 'x') + ",2.5\n");
    Ok(f, {"print", "s.json", "--label", "0", "--decimals", "2", "--csv", "small.csv"});
    const size_t written = f.Read("out.zpl").size();
    ASSERT_GT(written, 2 * small);
    const ChildResult r =
        Prandle(f, {"print", "s.json", "--label", "0", "--decimals", "2", "--csv", "large.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(Lines(r.err).front(),
              "prandle: print failed at row 1 of 1 (large.csv line 2): label of " +
                  std::to_string(written + 2 * (large - small)) +
                  " bytes is larger than the driver's 1 MiB send buffer");
}

struct ConfirmAfterFailureCase {
    const char* name;
    FakePrinter::Options printer;
    std::vector<std::string> settings; // beyond the printer's port
    std::string csv;
    std::string err; // without "prandle: "
};

// A batch that fails asks the printer about the labels it sent before: those confirmed over the
// connection they went over count, and the resume row moves past them; those sent over a
// connection that dropped since do not.
TEST(HostBatch, FailedBatchCountsWhatThePrinterConfirmed) {
    const std::string big(110000, 'x');
    const std::vector<ConfirmAfterFailureCase> cases = {
        {"a label too large for the send buffer after two that went out",
         {},
         {},
         "1\n1\n2\n" + big + "\n",
         "print failed at row 3 of 3 (rows.csv line 4): label of 1100014 bytes is larger than the "
         "driver's 1 MiB send buffer\n"
         "prandle: summary: 3 labels, 2 sent, 2 received, 2 printed; first row not known "
         "printed: 3 (--from-row 3 resumes there)\n"},
        {"the printer drops the link instead of answering the check before row 2",
         {std::nullopt, false, true, true, 2},
         {"IO.Status.CheckBeforePrint=1"},
         "1\n1\n2\n",
         "print failed: the connection to the printer was made again, so 2 labels (rows 1 to 2) "
         "sent before and not printed may not have reached it\n"
         "prandle: summary: 2 labels, 2 sent, 0 received, 0 printed; rows 1 to 2 of unknown fate; "
         "first row not known printed: 1 (--from-row 1 resumes there)\n"},
    };
    for (const ConfirmAfterFailureCase& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        f.Write("rows.csv", c.csv);
        FakePrinter printer(c.printer);
        std::vector<std::string> settings = {"IO.Type=Ethernet",
                                             "IO.Ethernet.Port=" + printer.port()};
        settings.insert(settings.end(), c.settings.begin(), c.settings.end());
        Settings(f, kBigTemplate, settings);
        const ChildResult r = Prandle(f, {"print", "s.json", "--label", "0", "--csv", "rows.csv"});
        EXPECT_EQ(r.status, 1);
        EXPECT_EQ(r.err, "prandle: " + Replace(c.err, "{port}", printer.port()));
    }
}

struct SignalCase {
    int signal;
    int status;
    const char* name;
};

// A signal in the middle of a batch: the label being sent goes out whole, the batch stops, the
// summary names the row to resume from.
TEST(HostBatch, SignalStopsAfterTheLabelBeingSent) {
    for (const SignalCase& c :
         {SignalCase{SIGINT, 130, "SIGINT"}, SignalCase{SIGTERM, 143, "SIGTERM"},
          SignalCase{SIGHUP, 129, "SIGHUP"}}) {
        SCOPED_TRACE(c.name);
        Folder f;
        Rows(f, 1000);
        FakePrinter printer({});
        printer.Answer(false); // the program waits for the answer to its first query
        Settings(f, kRowTemplate,
                 {"IO.Type=Ethernet", "IO.Ethernet.Port=" + printer.port(), "IO.TimeoutMs=20000"});
        test::Child print(Args({"print", "s.json", "--label", "0", "--csv", "rows.csv",
                                "--confirm-every", "2", "--json"}),
                          In(f));
        ASSERT_TRUE(printer.WaitFor(RowLabel(2) + "~HS"));
        kill(print.pid(), c.signal);
        ASSERT_TRUE(print.WaitForError(std::string("prandle: ") + c.name +
                                       ": stopping after "
                                       "the label being sent"));
        printer.Answer(true);
        const ChildResult r = print.Wait();
        EXPECT_EQ(r.status, c.status);
        EXPECT_TRUE(r.err.ends_with(std::string("prandle: summary: stopped by ") + c.name +
                                    ": 1000 labels, 2 sent, 2 received, 2 printed; first "
                                    "row not known printed: 3 (--from-row 3 resumes there)\n"))
            << r.err;
        EXPECT_EQ(WholeRows(printer.Received()), (std::vector<size_t>{1, 2}));
        ExpectOnlyWholeLabels(printer.Received());
        const std::vector<std::string> out = Lines(r.out);
        ASSERT_EQ(out.size(), 3u) << r.out;
        EXPECT_EQ(out[2], "{\"summary\": {\"total\": 1000, \"sent\": 2, \"received\": 2, "
                          "\"printed\": 2, \"confirmed\": 2, \"waiting\": 0, "
                          "\"unknown_rows\": [], \"resume_row\": 3}}");
    }
}

TEST(HostBatch, SecondSignalStopsAtOnce) {
    Folder f;
    Rows(f, 10);
    FakePrinter printer({});
    printer.Answer(false); // never answers: only a second signal ends the wait early
    Settings(f, kRowTemplate,
             {"IO.Type=Ethernet", "IO.Ethernet.Port=" + printer.port(), "IO.TimeoutMs=60000"});
    test::Child print(
        Args({"print", "s.json", "--label", "0", "--csv", "rows.csv", "--confirm-every", "1"}),
        In(f));
    ASSERT_TRUE(printer.WaitFor(RowLabel(1) + "~HS"));
    kill(print.pid(), SIGINT);
    ASSERT_TRUE(print.WaitForError("prandle: SIGINT: stopping"));
    kill(print.pid(), SIGINT);
    const ChildResult r = print.Wait();
    EXPECT_EQ(r.status, 130);
    EXPECT_EQ(r.err.find("summary"), std::string::npos) << r.err;
}

// A render into a regular file stopped by a signal: the file keeps what it held and no
// temporary file stays behind.
TEST(HostBatch, InterruptedRenderLeavesNoTemporaryFile) {
    Folder f;
    Settings(f, kRowTemplate, {});
    Rows(f, 400000);
    f.Write("out.zpl", "old");
    test::Child render(
        Args({"render", "s.json", "--label", "0", "--csv", "rows.csv", "-o", "out.zpl"}), In(f));
    // The temporary file shows that the labels are being made.
    const auto deadline = std::chrono::steady_clock::now() + test::kBound;
    while (f.Names().size() < 5 && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    ASSERT_EQ(f.Names().size(), 5u);
    kill(render.pid(), SIGTERM);
    const ChildResult r = render.Wait();
    EXPECT_EQ(r.status, 143) << r.err;
    EXPECT_EQ(f.Read("out.zpl"), "old");
    EXPECT_EQ(f.Names(), (std::set<std::string>{"s.json", "t.zpl", "rows.csv", "out.zpl"}));
    const std::vector<std::string> lines = Lines(r.err);
    ASSERT_EQ(lines.size(), 2u) << r.err;
    EXPECT_TRUE(lines[1].starts_with("prandle: summary: stopped by SIGTERM: 400000 labels, 0 "
                                     "written to out.zpl (left as it was); first row not known "
                                     "written: 1"))
        << lines[1];
}

// A render into a regular file whose writes fail part of the way (the file size limit, as a
// full disk would): the labels reach the file in large writes, and still none is claimed
// written, the file keeps what it held and no temporary file stays behind.
TEST(HostBatch, RenderThatCannotFinishItsFileClaimsNothingWritten) {
    Folder f;
    Settings(f, kRowTemplate, {});
    Rows(f, 20000); // about 620 KB of labels
    f.Write("out.zpl", "old");
    ChildOptions o = In(f);
    o.fileSizeLimit = 400000;
    const ChildResult r = Prandle(
        f, {"render", "s.json", "--label", "0", "--csv", "rows.csv", "-o", "out.zpl", "--json"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "prandle: cannot write out.zpl: File too large\n"
                     "prandle: summary: 20000 labels, 0 written to out.zpl (left as it was); first "
                     "row not known written: 1 (--from-row 1 resumes there)\n");
    EXPECT_EQ(f.Read("out.zpl"), "old");
    EXPECT_EQ(f.Names(), (std::set<std::string>{"s.json", "t.zpl", "rows.csv", "out.zpl"}));
    const std::vector<std::string> lines = Lines(r.out);
    ASSERT_GE(lines.size(), 2u);
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const Json line = Json::parse(lines[i]);
        EXPECT_EQ(line["row"], i + 1);
        EXPECT_EQ(line["result"], "failed") << lines[i];
    }
    const Json summary = Json::parse(lines.back())["summary"];
    EXPECT_EQ(summary["resume_row"], 1);
    EXPECT_EQ(summary["confirmed"], 0);
}

// A printer that cannot answer, told not to be asked: sent is all that can be said.
TEST(HostBatch, ConfirmEveryZeroAsksNothing) {
    Folder f;
    Rows(f, 3);
    FakePrinter printer({});
    printer.Answer(false);
    Settings(f, kRowTemplate, {"IO.Type=Ethernet", "IO.Ethernet.Port=" + printer.port()});
    const ChildResult r = Prandle(
        f, {"print", "s.json", "--label", "0", "--csv", "rows.csv", "--confirm-every", "0"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "prandle: summary: 3 labels, 3 sent, none received (--confirm-every 0 asks "
                     "the printer nothing); all sent\n");
    EXPECT_TRUE(printer.WaitFor(RowLabel(3)));
    EXPECT_EQ(printer.Received(), RowLabel(1) + RowLabel(2) + RowLabel(3));
}

TEST(HostBatch, JsonLinesPerLabelAndSummary) {
    Folder f;
    Rows(f, 3);
    {
        FakePrinter printer({});
        Settings(f, kRowTemplate, {"IO.Type=Ethernet", "IO.Ethernet.Port=" + printer.port()});
        const ChildResult r = Prandle(f, {"print", "s.json", "--label", "0", "--csv", "rows.csv",
                                          "--json", "--confirm-every", "2"});
        EXPECT_EQ(r.status, 0) << r.err;
        const size_t bytes = RowLabel(1).size();
        EXPECT_EQ(r.out,
                  "{\"row\": 1, \"result\": \"printed\", \"bytes\": " + std::to_string(bytes) +
                      ", \"confirmed\": true}\n"
                      "{\"row\": 2, \"result\": \"printed\", \"bytes\": " +
                      std::to_string(bytes) +
                      ", \"confirmed\": true}\n"
                      "{\"row\": 3, \"result\": \"printed\", \"bytes\": " +
                      std::to_string(bytes) +
                      ", \"confirmed\": true}\n"
                      "{\"summary\": {\"total\": 3, \"sent\": 3, \"received\": 3, "
                      "\"printed\": 3, \"confirmed\": 3, \"waiting\": 0, \"unknown_rows\": [], "
                      "\"resume_row\": null}}\n");
        EXPECT_EQ(WholeRows(printer.Received()), (std::vector<size_t>{1, 2, 3}));
        // A query after the 2nd label and one at the end.
        EXPECT_EQ(printer.Received(), RowLabel(1) + RowLabel(2) + "~HS" + RowLabel(3) + "~HS");
    }
    // A file: written, nothing confirmed; render -o: written to the output.
    Settings(f, kRowTemplate, {"IO.Type=File", "IO.File.Path=out.zpl"});
    const ChildResult file = Prandle(
        f, {"print", "s.json", "--label", "0", "--csv", "rows.csv", "--json", "--from-row", "3"});
    EXPECT_EQ(file.status, 0) << file.err;
    EXPECT_EQ(file.out, "{\"row\": 3, \"result\": \"written\", \"bytes\": " +
                            std::to_string(RowLabel(3).size()) +
                            ", \"confirmed\": false}\n{\"summary\": {\"total\": 1, \"sent\": 1, "
                            "\"received\": 0, \"printed\": 0, \"confirmed\": 0, \"waiting\": 0, "
                            "\"unknown_rows\": [], \"resume_row\": null}}\n");
    EXPECT_EQ(f.Read("out.zpl"), RowLabel(3));
    const ChildResult render = Prandle(
        f, {"render", "s.json", "--label", "0", "--csv", "rows.csv", "--json", "-o", "labels.zpl"});
    EXPECT_EQ(render.status, 0) << render.err;
    EXPECT_EQ(render.err, "");
    const std::vector<std::string> lines = Lines(render.out);
    ASSERT_EQ(lines.size(), 4u) << render.out;
    EXPECT_EQ(Json::parse(lines[0])["result"], "written");
    EXPECT_EQ(Json::parse(lines[3])["summary"]["resume_row"], nullptr);
    EXPECT_EQ(f.Read("labels.zpl"), RowLabel(1) + RowLabel(2) + RowLabel(3));
    const ChildResult toStdout =
        Prandle(f, {"render", "s.json", "--label", "0", "--csv", "rows.csv", "--json"});
    EXPECT_EQ(toStdout.status, 2);
}

// Labels go to their reader as they are made: a reader that stops early ends the render
// quietly, and a file of many rows never sits in memory whole.
TEST(HostBatch, RenderToAReaderThatLeaves) {
    Folder f;
    Settings(f, kRowTemplate, {});
    Rows(f, 200000);
    int fds[2];
    ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
    ChildOptions o = In(f);
    o.stdoutPath = "/proc/self/fd/" + std::to_string(fds[1]);
    test::Child render(Args({"render", "s.json", "--label", "0", "--csv", "rows.csv"}), o);
    close(fds[1]);
    char first[64] = {};
    ASSERT_GT(read(fds[0], first, sizeof first - 1), 0);
    EXPECT_TRUE(std::string(first).starts_with(RowLabel(1)));
    close(fds[0]); // as "| head" does
    const ChildResult r = render.Wait();
    EXPECT_EQ(r.status, 128 + SIGPIPE);
    EXPECT_EQ(r.err, "");
}

// Standard output is written through the descriptor the program was given, each label as it
// is made, whoever owns the pipe: one of root's pipes, mode 0600, which the program running as
// another user could not open by its /proc entry. A stop after the first label has reached its
// reader leaves whole labels behind, as many as the summary says were written.
TEST(HostBatch, RenderGivesEachLabelToAPipeWhoeverOwnsIt) {
    const std::vector<std::pair<const char*, std::optional<unsigned>>> runners = {
        {"this user", std::nullopt}, {"another user than the pipe's", 65534u}};
    for (const auto& [who, user] : runners) {
        SCOPED_TRACE(who);
        if (user && geteuid() != 0) {
            std::cout << "(skipped: running as another user needs root)\n";
            continue;
        }
        Folder f;
        Settings(f, kRowTemplate, {});
        Rows(f, 200000);
        ASSERT_EQ(chmod(f.path().c_str(), 0755), 0); // the other user reads the folder
        int fds[2];
        ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
        // One page: the render waits for its reader long before its last label.
        ASSERT_GT(fcntl(fds[1], F_SETPIPE_SZ, 4096), 0);
        ChildOptions o = In(f);
        o.stdoutPath = "/proc/self/fd/" + std::to_string(fds[1]);
        o.user = user;
        test::Child render(Args({"render", "s.json", "--label", "0", "--csv", "rows.csv"}), o);
        close(fds[1]);
        std::string got;
        char buffer[65536];
        const auto deadline = std::chrono::steady_clock::now() + test::kBound;
        while (!got.starts_with(RowLabel(1)) && std::chrono::steady_clock::now() < deadline) {
            pollfd p{fds[0], POLLIN, 0};
            if (poll(&p, 1, 100) <= 0)
                continue;
            const ssize_t n = read(fds[0], buffer, sizeof buffer);
            if (n <= 0)
                break;
            got.append(buffer, static_cast<size_t>(n));
        }
        if (!got.starts_with(RowLabel(1))) {
            close(fds[0]);
            FAIL() << got << render.Wait().err;
        }
        kill(render.pid(), SIGTERM);
        for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;)
            got.append(buffer, static_cast<size_t>(n));
        close(fds[0]);
        const ChildResult r = render.Wait();
        EXPECT_EQ(r.status, 143) << r.err;
        const std::vector<size_t> rows = WholeRows(got);
        ASSERT_FALSE(rows.empty());
        const size_t written = rows.size();
        std::string expected;
        for (size_t row = 1; row <= written; ++row)
            expected += RowLabel(row);
        EXPECT_EQ(got, expected);
        const std::vector<std::string> lines = Lines(r.err);
        ASSERT_EQ(lines.size(), 2u) << r.err;
        EXPECT_EQ(lines[1], "prandle: summary: stopped by SIGTERM: 200000 labels, " +
                                std::to_string(written) +
                                " written to standard output; first row not known written: " +
                                std::to_string(written + 1) + " (--from-row " +
                                std::to_string(written + 1) + " resumes there)");
    }
}

// Nothing of a run is left in the temporary folder, whatever the run did: the driver's log is
// off unless asked for, and what the program needs it keeps in memory.
TEST(HostBatch, NoTemporaryFilesWhetherItWorkedOrNot) {
    Folder f, tmp;
    Rows(f, 3);
    ChildOptions o = In(f);
    o.env.push_back("TMPDIR=" + tmp.path().string());
    Settings(f, kRowTemplate, {"IO.Type=File", "IO.File.Path=out.zpl"});
    EXPECT_EQ(Prandle(f, {"print", "s.json", "--label", "0", "--csv", "rows.csv"}, o).status, 0);
    EXPECT_EQ(Prandle(f, {"render", "s.json", "--label", "0", "--csv", "rows.csv"}, o).status, 0);
    EXPECT_EQ(Prandle(f, {"print", "s.json", "--label", "9"}, o).status, 1);
    Json bogus = Json::parse(f.Read("s.json")); // set refuses the type, as it should
    bogus["IO.Type"] = "Bogus";
    f.Write("s.json", bogus.dump());
    const ChildResult start = Prandle(f, {"print", "s.json", "--label", "0"}, o);
    EXPECT_EQ(start.status, 1);
    // Why the driver did not start came from its log, which it wrote into memory.
    EXPECT_NE(start.err.find("the driver did not start: IOCreateIOInterface2: unknown interface "
                             "type \"Bogus\""),
              std::string::npos)
        << start.err;
    EXPECT_EQ(tmp.Names(), std::set<std::string>{});
}

// Standard output on a file that the shell goes on writing after the program.
TEST(HostBatch, RenderIntoAFileTheShellKeepsWriting) {
    Folder f;
    Settings(f, kRowTemplate, {});
    Rows(f, 2);
    const ChildResult r =
        test::Run({"/bin/sh", "-c",
                   "{ echo before; '" + kProgram +
                       "' render s.json --label 0 --csv rows.csv; echo after; } > out.txt"},
                  In(f));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(f.Read("out.txt"), "before\n" + RowLabel(1) + RowLabel(2) + "after\n");
}

TEST(HostBatch, CsvDelimiterAndWhatIsWrongWithAFile) {
    Folder f;
    Settings(f, kRowTemplate, {"IO.Type=File", "IO.File.Path=out.zpl"});
    f.Write("semi.csv", "note;1\nfirst;4\nsecond;5\n");
    const ChildResult guessed =
        Prandle(f, {"print", "s.json", "--label", "0", "--csv", "semi.csv"});
    EXPECT_EQ(guessed.status, 1);
    EXPECT_EQ(guessed.err, "prandle: semi.csv:1:1: no column names a variable (headers such as "
                           "1, 05 or &12): the header looks separated by \";\" (--delimiter ';' "
                           "reads it)\n");
    const ChildResult semi =
        Prandle(f, {"print", "s.json", "--label", "0", "--csv", "semi.csv", "--delimiter", ";"});
    EXPECT_EQ(semi.status, 0) << semi.err;
    EXPECT_EQ(f.Read("out.zpl"), RowLabel(4) + RowLabel(5));
    f.Write("nul.csv", std::string("1\n4\nab\0c\n", 10));
    const ChildResult nul = Prandle(f, {"print", "s.json", "--label", "0", "--csv", "nul.csv"});
    EXPECT_EQ(nul.status, 1);
    EXPECT_EQ(nul.err, "prandle: nul.csv:3:3: NUL byte in a field (no variable can hold one)\n");
    // Checked whole before the first label: nothing of nul.csv was printed.
    EXPECT_EQ(f.Read("out.zpl"), RowLabel(4) + RowLabel(5));
    const ChildResult bad =
        Prandle(f, {"print", "s.json", "--label", "0", "--csv", "semi.csv", "--delimiter", "ab"});
    EXPECT_EQ(bad.status, 2);
}

} // namespace
