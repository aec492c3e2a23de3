// A printer that closes its end of the connection in the middle of a batch and takes the next
// one. The batch's sends between its status queries do not look at the link first, so the
// labels sent after the close go into the dead connection: the program must never count them
// received or printed, must name exactly the rows of unknown fate in the summary, the JSON
// lines and the journal, and a resume that reprints those rows prints every row.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "program_folder.h"
#include "subprocess.h"

namespace {

using Json = nlohmann::json;
using test::Args;
using test::ChildResult;
using test::Folder;
using test::In;
using Rows = std::vector<size_t>;

// The label of a row: it names the row, and carries padding bytes more.
std::string RowLabel(size_t row, size_t padding = 0) {
    return "^XA^FO10,10^FDrow " + std::to_string(row) + "^FS" +
           (padding > 0 ? "^FO10,40^FD" + std::string(padding, 'x') + "^FS" : "") + "^XZ\r\n";
}

Rows Range(size_t from, size_t to) {
    Rows rows;
    for (size_t r = from; r <= to; ++r)
        rows.push_back(r);
    return rows;
}

ChildResult Prandle(const Folder& f, std::vector<std::string> args) {
    return test::Run(Args(std::move(args)), In(f));
}

// A network printer on 127.0.0.1, one connection at a time, that answers each "~HS" as a
// healthy idle printer once it has read it. On its first connection it closes its end once,
// either right after its answer to query closeAfterAnswer (nothing unread: the batch waited for
// the answer) or once it has read closeAfterBytes (what came after them unread); then it
// takes the next connection as usual.
class ClosingPrinter {
  public:
    struct Options {
        std::optional<size_t> closeAfterAnswer;
        std::optional<size_t> closeAfterBytes;
    };

    ClosingPrinter(Options options, size_t padding) : m_options(options), m_padding(padding) {
        m_listen = test::BindLoopback(4);
        EXPECT_GE(m_listen, 0);
        m_port = std::to_string(test::PortOf(m_listen));
        m_thread = std::thread([this] { Serve(); });
    }
    ~ClosingPrinter() {
        m_stop = true;
        m_thread.join();
        if (m_client >= 0)
            close(m_client);
        close(m_listen);
    }

    const std::string& port() const { return m_port; }
    // What each connection brought, in the order they came.
    std::vector<std::string> Connections() const {
        std::lock_guard lock(m_mutex);
        return m_connections;
    }
    // The rows of the whole labels of all connections, in the order they came.
    Rows Printed() const {
        Rows rows;
        const std::string start = "^XA^FO10,10^FDrow ";
        for (const std::string& received : Connections())
            for (size_t at = received.find(start); at != std::string::npos;
                 at = received.find(start, at + 1)) {
                const size_t row = std::stoul(received.substr(at + start.size()));
                const std::string label = RowLabel(row, m_padding);
                if (received.compare(at, label.size(), label) == 0)
                    rows.push_back(row);
            }
        return rows;
    }

  private:
    void Serve() {
        while (!m_stop) {
            pollfd p[2] = {{m_listen, POLLIN, 0}, {m_client, POLLIN, 0}};
            poll(p, 2, 10);
            if (m_client < 0 && (p[0].revents & POLLIN) != 0) {
                m_client = accept4(m_listen, nullptr, nullptr, SOCK_CLOEXEC);
                std::lock_guard lock(m_mutex);
                m_connections.emplace_back();
                m_answered = 0;
            }
            if (m_client >= 0 && (p[1].revents & (POLLIN | POLLHUP)) != 0)
                ReadSome();
        }
    }
    void ReadSome() {
        char buffer[4096];
        const bool first = m_connections.size() == 1 && !m_closed;
        size_t want = sizeof buffer;
        if (first && m_options.closeAfterBytes)
            want = std::min(want, *m_options.closeAfterBytes - m_connections[0].size());
        const ssize_t n = read(m_client, buffer, want);
        if (n <= 0) {
            CloseClient();
            return;
        }
        std::string received;
        {
            std::lock_guard lock(m_mutex);
            m_connections.back().append(buffer, static_cast<size_t>(n));
            received = m_connections.back();
        }
        for (size_t at; (at = received.find("~HS", m_answered)) != std::string::npos;) {
            m_answered = at + 3;
            send(m_client, test::kHealthyStatus.data(), test::kHealthyStatus.size(), MSG_NOSIGNAL);
            if (first && m_options.closeAfterAnswer && ++m_queries == *m_options.closeAfterAnswer) {
                CloseClient();
                return;
            }
        }
        if (first && m_options.closeAfterBytes && received.size() >= *m_options.closeAfterBytes)
            CloseClient();
    }
    void CloseClient() {
        close(m_client);
        m_client = -1;
        m_closed = true;
    }

    Options m_options;
    size_t m_padding;
    int m_listen = -1;
    int m_client = -1; // the printer's thread only, as the members below but the connections
    std::string m_port;
    std::thread m_thread;
    std::atomic<bool> m_stop{false};
    mutable std::mutex m_mutex;
    std::vector<std::string> m_connections;
    size_t m_answered = 0;
    size_t m_queries = 0;
    bool m_closed = false;
};

// The journal's rows by their last state, as `prandle journal --json` lists them.
std::map<std::string, Rows> JournalRows(const Folder& f) {
    const ChildResult r = Prandle(f, {"journal", "s.json", "--json"});
    EXPECT_EQ(r.status, 0) << r.err;
    std::map<std::string, Rows> rows;
    for (const std::string& line : test::Lines(r.out)) {
        const Json label = Json::parse(line);
        rows[label["state"]].push_back(label["row"]);
    }
    for (auto& [state, list] : rows)
        std::sort(list.begin(), list.end());
    return rows;
}

struct ClosedLinkCase {
    const char* name;
    ClosingPrinter::Options printer;
    Rows printedBeforeClose; // the whole labels of the first connection
    size_t padding = 0;      // bytes more in each label
};

TEST(HostClosedLink, LabelsSentAfterThePrintersCloseAreOfUnknownFateAndReprintedOnce) {
    const size_t rows = 20, every = 5;
    size_t throughSeven = 0; // bytes up to the end of row 7: five labels, a query, two labels
    for (size_t r = 1; r <= 7; ++r)
        throughSeven += RowLabel(r).size() + (r == every ? 3 : 0);
    // The loss shows where the timing of the kernels has it, each way named as a failure:
    // small labels wait for the next query, which finds the close and connects again, or gets
    // a reset instead of its answer; labels that fill segments go out before it, and a send
    // after them meets the reset.
    const std::vector<ClosedLinkCase> cases = {
        {"closed right after the first answer", {1, std::nullopt}, Range(1, 5)},
        {"closed after row 7, between two queries", {std::nullopt, throughSeven}, Range(1, 7)},
        {"large labels, closed right after the first answer",
         {1, std::nullopt},
         Range(1, 5),
         30000},
    };
    for (const ClosedLinkCase& c : cases) {
        SCOPED_TRACE(c.name);
        ClosingPrinter printer(c.printer, c.padding);
        Folder f;
        std::string body = RowLabel(0, c.padding);
        body.replace(body.find("row 0"), 5, "row &1");
        f.Write("t.zpl", "[BEGIN] row\r\n" + body + "[END]\r\n");
        std::string csv = "1\n";
        for (size_t r = 1; r <= rows; ++r)
            csv += std::to_string(r) + "\n";
        f.Write("rows.csv", csv);
        const ChildResult init =
            Prandle(f, {"init", "s.json", "--templates", "t.zpl", "IO.Type=Ethernet",
                        "IO.Ethernet.Port=" + printer.port()});
        ASSERT_EQ(init.status, 0) << init.err;
        const std::vector<std::string> print = {
            "print", "s.json",   "--label",         "0",
            "--csv", "rows.csv", "--confirm-every", std::to_string(every),
            "--json"};

        const ChildResult first = Prandle(f, print);
        EXPECT_EQ(first.status, 1) << first.err;
        const std::vector<std::string> out = test::Lines(first.out);
        ASSERT_FALSE(out.empty()) << first.err;
        const Json summary = Json::parse(out.back())["summary"];
        const size_t sent = summary["sent"];
        // The first answer proved rows 1 to 5; the labels after it went over the connection the
        // printer closed, row 6 at least, and no answer over it came.
        ASSERT_GE(sent, every + 1) << first.err;
        EXPECT_EQ(summary["received"], every) << first.err;
        EXPECT_EQ(summary["printed"], every);
        EXPECT_EQ(summary["unknown_rows"].get<Rows>(), Range(every + 1, sent));
        EXPECT_EQ(summary["resume_row"], every + 1);
        // One line a row, in row order: the printed ones, those sent, and at most the one that
        // failed to go out.
        std::map<std::string, Rows> results;
        for (size_t i = 0; i + 1 < out.size(); ++i) {
            const Json label = Json::parse(out[i]);
            EXPECT_EQ(label["row"], i + 1) << out[i];
            results[label["result"]].push_back(label["row"]);
            EXPECT_EQ(label["confirmed"], label["result"] == "printed") << out[i];
        }
        EXPECT_EQ(results["printed"], Range(1, every));
        EXPECT_EQ(results["sent"], Range(every + 1, sent));
        const Rows failed = results.count("failed") != 0 ? results["failed"] : Rows{};
        EXPECT_LE(failed.size(), 1u);
        EXPECT_EQ(results.size(), failed.empty() ? 2u : 3u) << first.out;
        if (!failed.empty()) {
            EXPECT_EQ(failed, Rows{sent + 1});
        }
        const std::vector<std::string> err = test::Lines(first.err);
        ASSERT_EQ(err.size(), 2u) << first.err;
        EXPECT_TRUE(err[0].starts_with("prandle: print failed")) << err[0];
        const std::string unknown =
            sent == every + 1 ? "row 6" : "rows 6 to " + std::to_string(sent);
        EXPECT_EQ(err[1], "prandle: summary: 20 labels, " + std::to_string(sent) +
                              " sent, 5 received, 5 printed; " + unknown +
                              " of unknown fate; first row not known printed: 6 (--from-row 6 "
                              "resumes there)");

        // What the printer took before it closed, and nothing of this run after.
        EXPECT_EQ(printer.Printed(), c.printedBeforeClose);
        std::map<std::string, Rows> journal = JournalRows(f);
        EXPECT_EQ(journal["printed"], Range(1, every));
        EXPECT_EQ(journal["sent"], Range(every + 1, sent));
        EXPECT_EQ(journal.count("failed") != 0 ? journal["failed"] : Rows{}, failed);
        EXPECT_EQ(journal.size(), failed.empty() ? 2u : 3u);

        // Resumed with the rows of unknown fate: those the printer never took print once, the
        // others of them a second time, and every other row once.
        std::vector<std::string> resume = print;
        resume.insert(resume.end(), {"--resume", "--reprint-unknown"});
        const ChildResult second = Prandle(f, resume);
        EXPECT_EQ(second.status, 0) << second.err;
        Rows all = printer.Printed();
        std::sort(all.begin(), all.end());
        Rows expected = Range(1, rows);
        for (size_t r : c.printedBeforeClose)
            if (r > every)
                expected.push_back(r);
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(all, expected);
        journal = JournalRows(f);
        EXPECT_EQ(journal["printed"], Range(1, rows));
        EXPECT_EQ(journal["sent"], Range(every + 1, sent)) << "the labels lost stay as they were";
    }
}

} // namespace

// Only a batch that asks the printer tells the interface, through the driver, that its queries
// confirm the sends: one that asks nothing (--confirm-every 0) keeps the look before each
// label, without which a printer's close would show nowhere.
TEST(HostClosedLink, OnlyABatchThatAsksLeavesTheLookToItsQueries) {
    const std::string note = ": the host confirms its sends by status queries";
    const struct {
        const char* confirmEvery;
        bool told;
    } cases[] = {{"5", true}, {"0", false}};
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string("--confirm-every ") + c.confirmEvery);
        ClosingPrinter printer({}, 0);
        Folder f;
        f.Write("t.zpl", "[BEGIN] row\r\n^XA^FO10,10^FDrow &1^FS^XZ\r\n[END]\r\n");
        f.Write("rows.csv", "1\n1\n2\n");
        const ChildResult init =
            Prandle(f, {"init", "s.json", "--templates", "t.zpl", "IO.Type=Ethernet",
                        "IO.Ethernet.Port=" + printer.port()});
        ASSERT_EQ(init.status, 0) << init.err;
        const ChildResult r = Prandle(f, {"--log", "print", "s.json", "--label", "0", "--csv",
                                          "rows.csv", "--confirm-every", c.confirmEvery});
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(r.err.find(note) != std::string::npos, c.told) << r.err;
        EXPECT_EQ(printer.Printed(), Range(1, 2));
    }
}
