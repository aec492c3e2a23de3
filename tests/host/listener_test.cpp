// The stand-in printer, run in this process on a thread of its own, with raw clients on
// 127.0.0.1 and on its pseudo-terminal.
#include "listener.h"

#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

#include "host_error.h"
#include "loopback.h"
#include "printer_model.h"

namespace {

using host::ListenOptions;
using host::StandInPrinter;

constexpr auto kPatience = std::chrono::seconds(20);

std::string ReadAll(std::FILE* f) {
    std::fflush(f);
    std::rewind(f);
    std::string text;
    char chunk[4096];
    for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
        text.append(chunk, n);
    return text;
}

class StandIn {
  public:
    explicit StandIn(ListenOptions options = {}) : m_out(std::tmpfile()), m_err(std::tmpfile()) {
        options.port = 0;
        m_printer = std::make_unique<StandInPrinter>(options, m_out, m_err);
        m_thread = std::thread([this] { m_status = m_printer->Run(); });
    }
    ~StandIn() {
        Stop();
        std::fclose(m_out);
        std::fclose(m_err);
    }
    StandInPrinter& operator*() { return *m_printer; }
    StandInPrinter* operator->() { return m_printer.get(); }
    // Ends the loop; what it showed.
    std::string Stop() {
        if (m_thread.joinable()) {
            m_printer->Stop();
            m_thread.join();
        }
        return ReadAll(m_out);
    }
    std::string Err() {
        Stop();
        return ReadAll(m_err);
    }
    int Connect() const {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(m_printer->Port());
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    }

  private:
    std::FILE* m_out;
    std::FILE* m_err;
    std::unique_ptr<StandInPrinter> m_printer;
    std::thread m_thread;
    int m_status = -1;
};

void SendAll(int fd, const std::string& bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        ASSERT_GT(n, 0) << strerror(errno);
        done += static_cast<size_t>(n);
    }
}

// n bytes from fd, or what came within the patience.
std::string Read(int fd, size_t n) {
    return test::ReadUpTo(fd, n, std::chrono::duration_cast<std::chrono::milliseconds>(kPatience));
}

const size_t kAnswerSize = host::HostStatusText({}).size();

// The ~HS answer of the stand-in over fd, as the state it reports.
std::string Ask(int fd) {
    SendAll(fd, "~HS");
    return Read(fd, kAnswerSize);
}

// Line 1 field 2 (paper out), 3 (paused), 5 (formats); line 2 field 3 (head open).
std::string Field(const std::string& answer, int line, int field) {
    size_t start = 0;
    for (int l = 1; l < line; ++l)
        start = answer.find('\x02', start + 1);
    std::string text = answer.substr(start + 1, answer.find('\x03', start) - start - 1);
    for (int f = 1; f < field; ++f)
        text.erase(0, text.find(',') + 1);
    return text.substr(0, text.find(','));
}

TEST(StandIn, AClientThatNeverReadsItsAnswersStallsNobody) {
    StandIn printer;
    const int stalled = printer.Connect();
    // Far more answers than any socket buffer holds, never read.
    std::string queries;
    for (int i = 0; i < 200000; ++i)
        queries += "~HS";
    std::thread flood([&] {
        size_t done = 0;
        fcntl(stalled, F_SETFL, O_NONBLOCK);
        const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(3);
        while (done < queries.size() && std::chrono::steady_clock::now() < until) {
            const ssize_t n = write(stalled, queries.data() + done, queries.size() - done);
            if (n > 0)
                done += static_cast<size_t>(n);
            else
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
    });
    const int other = printer.Connect();
    SendAll(other, "^XA^FDother^XZ");
    EXPECT_EQ(Ask(other).size(), kAnswerSize);
    flood.join();
    close(other);
    close(stalled);
    const std::string shown = printer.Stop();
    EXPECT_NE(shown.find("label 1: 14 bytes from 127.0.0.1:"), std::string::npos) << shown;
    EXPECT_EQ(printer->Labels(), std::vector<std::string>{"^XA^FDother^XZ"});
}

TEST(StandIn, OversizedLabelIsReportedAndDroppedAndTheNextOneTaken) {
    ListenOptions o;
    o.maxLabel = 64;
    StandIn printer(o);
    const int fd = printer.Connect();
    const std::string big = "^XA^FD" + std::string(1000, 'x') + "^XZ";
    // A status query inside the long label is still answered.
    SendAll(fd, big.substr(0, 500) + "~HS");
    EXPECT_EQ(Read(fd, kAnswerSize).size(), kAnswerSize);
    SendAll(fd, big.substr(500) + "\r\n^XA^FDsmall^XZ\r\n");
    EXPECT_EQ(Ask(fd).size(), kAnswerSize);
    close(fd);
    const std::string shown = printer.Stop();
    EXPECT_NE(shown.find("label dropped: 1009 bytes from 127.0.0.1:"), std::string::npos)
        << shown;
    EXPECT_NE(shown.find(", more than the 64 a label may have\nlabel 1: 14 bytes from"),
              std::string::npos)
        << shown;
    EXPECT_EQ(printer->Labels(), std::vector<std::string>{"^XA^FDsmall^XZ"});
}

TEST(StandIn, CountsEveryByteAndShowsBytesThatAreNotTextEscaped) {
    StandIn printer;
    const int fd = printer.Connect();
    const std::string label = "^XA\r\n^FD\x01\x7f\xff Gr\xc3\xb6\xc3\x9f" "e\t\\^FS^XZ";
    SendAll(fd, "\r\n" + label + "\r\n");
    EXPECT_EQ(Ask(fd).size(), kAnswerSize);
    SendAll(fd, "^XA^FDcut");
    close(fd);
    // The summary comes once the stand-in has seen the close.
    const auto until = std::chrono::steady_clock::now() + kPatience;
    while (printer->Labels().size() < 1 && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    const std::string shown = printer.Stop();
    EXPECT_NE(shown.find("label 1: " + std::to_string(label.size()) + " bytes from 127.0.0.1:"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("\n^XA\r\n^FD\\x01\\x7F\\xFF Gr\xc3\xb6\xc3\x9f" "e\t\\^FS^XZ\n"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find("incomplete label: 9 bytes without ^XZ from 127.0.0.1:"),
              std::string::npos)
        << shown;
    EXPECT_NE(shown.find(" closed: " + std::to_string(2 + label.size() + 2 + 3 + 9) +
                         " bytes received, 1 label\n"),
              std::string::npos)
        << shown;
    EXPECT_EQ(printer->Labels(), std::vector<std::string>{label});
}

// ^XZ and ~HS are found wherever the reads cut them (the pauses let the stand-in read each
// piece on its own; where it reads them together the result must be the same).
TEST(StandIn, LabelEndAndQueryCutAcrossReadsAreFound) {
    StandIn printer;
    const int fd = printer.Connect();
    for (const char* piece : {"^XA^FDcut^", "x", "z~", "h", "S"}) {
        SendAll(fd, piece);
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(Read(fd, kAnswerSize).size(), kAnswerSize);
    close(fd);
    printer.Stop();
    EXPECT_EQ(printer->Labels(), std::vector<std::string>{"^XA^FDcut^xz"});
}

// A label runs from ^XA to ^XZ, as on a printer: what comes outside is counted and reported
// as ignored (but for the blanks and line ends between labels), and the bound of a label's
// length counts from its ^XA.
TEST(StandIn, ALabelRunsFromXaToXzAndWhatIsOutsideIsCountedAsIgnored) {
    struct Case {
        const char* name;
        std::string sent;
        size_t maxLabel;
        std::vector<std::string> labels;
        std::vector<std::string> shown; // lines, each found in what the stand-in showed
        uint64_t ignored;               // in the closing line
    };
    const std::string junk(10000, 'j');
    const Case cases[] = {
        {"junk before the first label", "hello^XA^FDa^XZ", 1u << 20, {"^XA^FDa^XZ"},
         {"ignored: 5 bytes outside ^XA...^XZ from 127.0.0.1:", "label 1: 10 bytes from"}, 5},
        {"the bound counts from ^XA", junk + "^XA^FDvalid^XZ", 1000, {"^XA^FDvalid^XZ"},
         {"ignored: 10000 bytes outside", "label 1: 14 bytes from"}, 10000},
        {"blanks between labels are no junk", "\r\n ^XA^XZ\r\n\t^xa^FDlow^xZ\r\n", 1u << 20,
         {"^XA^XZ", "^xa^FDlow^xZ"}, {"label 2: 12 bytes from"}, 0},
        {"a query among junk is answered, not counted", "ab~HScd^XA^XZ", 1u << 20, {"^XA^XZ"},
         {"ignored: 4 bytes outside"}, 4},
        {"junk after the last label", "^XA^XZ trailing", 1u << 20, {"^XA^XZ"},
         {"ignored: 8 bytes outside"}, 8},
        {"^XZ without ^XA ends nothing", "^FDstray^XZ^XA^XZ", 1u << 20, {"^XA^XZ"},
         {"ignored: 11 bytes outside"}, 11},
        {"a label too long is dropped, the next taken", "^XA" + junk + "^XZ^XA^FDok^XZ", 1000,
         {"^XA^FDok^XZ"}, {"label dropped: 10006 bytes from", "label 1: 11 bytes from"}, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ListenOptions o;
        o.maxLabel = c.maxLabel;
        StandIn printer(o);
        const int fd = printer.Connect();
        SendAll(fd, c.sent);
        EXPECT_EQ(Ask(fd).size(), kAnswerSize);
        close(fd);
        // The close was there before this client came: its answer comes after the close is seen.
        const int later = printer.Connect();
        EXPECT_EQ(Ask(later).size(), kAnswerSize);
        close(later);
        const std::string shown = printer.Stop();
        EXPECT_EQ(printer->Labels(), c.labels);
        for (const std::string& line : c.shown)
            EXPECT_NE(shown.find(line), std::string::npos) << line << "\n" << shown;
        const std::string outside = " outside ^XA...^XZ ignored\n";
        if (c.ignored > 0)
            EXPECT_NE(shown.find(", " + std::to_string(c.ignored) + " bytes" + outside),
                      std::string::npos)
                << shown;
        else
            EXPECT_EQ(shown.find("ignored"), std::string::npos) << shown;
    }
}

// Connections beyond the bound are told so and closed; the ones served go on.
TEST(StandIn, AConnectionBeyondTheBoundIsRefusedWithALine) {
    ListenOptions o;
    o.maxClients = 2;
    StandIn printer(o);
    const int a = printer.Connect();
    EXPECT_EQ(Ask(a).size(), kAnswerSize);
    const int b = printer.Connect();
    EXPECT_EQ(Ask(b).size(), kAnswerSize);
    const int refused = printer.Connect();
    EXPECT_EQ(Read(refused, 200),
              "busy: 2 connections are open, the most this printer takes; try again later\r\n");
    close(refused);
    close(b);
    // Seen after the close of b, which came first.
    SendAll(a, "^XA^FDa^XZ");
    EXPECT_EQ(Ask(a).size(), kAnswerSize);
    const int c = printer.Connect(); // in the place of b
    EXPECT_EQ(Ask(c).size(), kAnswerSize);
    close(a);
    close(c);
    const std::string shown = printer.Stop();
    EXPECT_NE(shown.find(" refused: 2 connections open\n"), std::string::npos) << shown;
    EXPECT_EQ(printer->Labels(), std::vector<std::string>{"^XA^FDa^XZ"});
}

TEST(StandIn, PausedOrOutOfPaperItKeepsTheLabelsInItsBuffer) {
    ListenOptions o;
    o.status = "paper-out,head-open";
    StandIn printer(o);
    const int fd = printer.Connect();
    SendAll(fd, "^XA^LL406^XZ^XA^XZ");
    std::string answer = Ask(fd);
    EXPECT_EQ(Field(answer, 1, 2), "1");    // paper out
    EXPECT_EQ(Field(answer, 1, 4), "0406"); // label length of the latest ^LL
    EXPECT_EQ(Field(answer, 1, 5), "002");  // formats in the buffer
    EXPECT_EQ(Field(answer, 2, 3), "1");    // head open
    EXPECT_EQ(Field(answer, 2, 9), "00000000"); // labels remaining: none is being printed

    printer->Control("pause on");
    printer->Control("paper-out off");
    printer->Control("head-open off");
    answer = Ask(fd);
    EXPECT_EQ(Field(answer, 1, 2), "0");
    EXPECT_EQ(Field(answer, 1, 3), "1");
    EXPECT_EQ(Field(answer, 1, 5), "002");
    // Part of a label is a partial format.
    SendAll(fd, "^XA^FDhalf");
    EXPECT_EQ(Field(Ask(fd), 1, 8), "1");
    printer->Control("pause off");
    answer = Ask(fd);
    EXPECT_EQ(Field(answer, 1, 3), "0");
    EXPECT_EQ(Field(answer, 1, 5), "000"); // printed at once
    close(fd);
    printer->Control("cover-open on");
    EXPECT_NE(printer.Err().find("listen: unknown input \"cover-open on\""), std::string::npos);
}

TEST(StandIn, PrintRateKeepsLabelsWaitingAndAnswersCanComeCutOrLate) {
    ListenOptions o;
    o.printRate = 0.001; // one label in 1000 s
    StandIn printer(o);
    const int fd = printer.Connect();
    SendAll(fd, "^XA^XZ^XA^XZ^XA^XZ");
    const std::string answer = Ask(fd);
    EXPECT_EQ(Field(answer, 1, 5), "002");      // waiting in the buffer
    EXPECT_EQ(Field(answer, 2, 9), "00000001"); // the one being printed
    printer->Control("cut 40");
    SendAll(fd, "~HS");
    EXPECT_EQ(Read(fd, 40), host::HostStatusText(printer->State()).substr(0, 40));
    printer->Control("cut 0");
    printer->Control("delay 300");
    const auto asked = std::chrono::steady_clock::now();
    EXPECT_EQ(Ask(fd).size(), kAnswerSize);
    EXPECT_GE(std::chrono::steady_clock::now() - asked, std::chrono::milliseconds(300));
    close(fd);
}

TEST(StandIn, ServesItsPseudoTerminalAsASerialPrinter) {
    const std::filesystem::path dir =
        std::filesystem::temp_directory_path() / ("standin-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    ListenOptions o;
    o.serial = (dir / "printer").string();
    o.status = "paused";
    {
        StandIn printer(o);
        EXPECT_TRUE(std::filesystem::is_symlink(o.serial));
        const int fd = open(o.serial.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << strerror(errno);
        termios tio{};
        tcgetattr(fd, &tio);
        cfmakeraw(&tio);
        tcsetattr(fd, TCSANOW, &tio);
        SendAll(fd, "^XA^FDserial^XZ\r\n");
        const std::string answer = Ask(fd);
        EXPECT_EQ(Field(answer, 1, 3), "1");
        EXPECT_EQ(Field(answer, 1, 5), "001");
        close(fd);
        const std::string shown = printer.Stop();
        EXPECT_NE(shown.find("label 1: 15 bytes from serial " + o.serial + "\n"),
                  std::string::npos)
            << shown;
        EXPECT_NE(shown.find("\nserial " + o.serial + ": 20 bytes received, 1 label\n"),
                  std::string::npos)
            << shown;
        // The same path cannot be served twice.
        EXPECT_THROW(StandInPrinter(o, stdout, stderr), host::HostError);
    }
    EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(o.serial)));
    std::filesystem::remove_all(dir);
}

TEST(StandIn, UnknownStartConditionIsRefused) {
    ListenOptions o;
    o.status = "paused,cover-open";
    try {
        StandInPrinter printer(o, stdout, stderr);
        ADD_FAILURE() << "no error";
    } catch (const host::HostError& e) {
        EXPECT_NE(std::string(e.what()).find("unknown condition \"cover-open\""),
                  std::string::npos)
            << e.what();
    }
}

} // namespace

namespace {

// A restart loses what the stand-in had not printed and drops every connection; a bounded
// receive buffer says when it is full, and takes labels again once it prints.
TEST(StandIn, RestartLosesWhatWasNotPrintedAndAFullBufferSaysSo) {
    {
        ListenOptions o;
        o.printRate = 0.001;
        StandIn printer(o);
        const int fd = printer.Connect();
        SendAll(fd, "^XA^XZ^XA^XZ^XA^XZ");
        EXPECT_EQ(Field(Ask(fd), 1, 5), "002");
        printer->Control("pause on");
        printer->Control("restart");
        EXPECT_EQ(Read(fd, 1), ""); // the connection is gone
        close(fd);
        const int again = printer.Connect();
        const std::string answer = Ask(again);
        EXPECT_EQ(Field(answer, 1, 5), "000");
        EXPECT_EQ(Field(answer, 1, 3), "0");        // it comes up running
        EXPECT_EQ(Field(answer, 2, 9), "00000000"); // nothing to print
        close(again);
        EXPECT_NE(printer.Stop().find("restart: 3 labels not printed lost\n"), std::string::npos);
    }
    // At a byte: what came up to it is taken, the rest of that write is lost with the label it
    // cut, and the count runs across writes.
    // Bytes 1 to 6 the first label, 7 to 9 the query, 10 to 21 the second label, 22 on the third.
    const struct {
        size_t at;
        const char* lost;
        bool second, third; // shown
    } bytes[] = {{10, "1 label", false, false},
                 {16, "1 label", false, false},
                 {21, "2 labels", true, false},
                 {22, "2 labels", true, false}};
    for (const auto& c : bytes) {
        SCOPED_TRACE("restart after " + std::to_string(c.at));
        ListenOptions o;
        o.printRate = 0.001;
        StandIn printer(o);
        const int fd = printer.Connect();
        printer->Control("restart after " + std::to_string(c.at));
        SendAll(fd, "^XA^XZ");
        EXPECT_EQ(Ask(fd).size(), kAnswerSize); // taken before the next write
        SendAll(fd, "^XA^FDcut^XZ^XA^XZ");
        EXPECT_EQ(Read(fd, 1), ""); // the connection is gone
        close(fd);
        const std::string shown = printer.Stop();
        EXPECT_NE(shown.find("restart: " + std::string(c.lost) + " not printed lost\n"),
                  std::string::npos)
            << shown;
        EXPECT_EQ(shown.find("label 2:") != std::string::npos, c.second) << shown;
        EXPECT_EQ(shown.find("label 3:") != std::string::npos, c.third) << shown;
        EXPECT_EQ(printer->State().restarts, 1u);
    }
    const struct {
        const char* line;
        std::optional<uint64_t> bytes;
    } lines[] = {{"restart after 10", 10},  {"Restart After 0", 0},
                 {"restart after", {}},     {"restart after -1", {}},
                 {"restart after 5 x", {}}, {"restart after 5x", {}},
                 {"restart", {}},           {"restart after 99999999999999999999", {}}};
    for (const auto& c : lines)
        EXPECT_EQ(host::RestartAfterLine(c.line), c.bytes) << c.line;

    ListenOptions o;
    o.bufferFormats = 2;
    o.status = "paused";
    StandIn printer(o);
    const int fd = printer.Connect();
    SendAll(fd, "^XA^XZ^XA^XZ");
    std::string answer = Ask(fd);
    EXPECT_EQ(Field(answer, 1, 5), "002");
    EXPECT_EQ(Field(answer, 1, 6), "1"); // buffer full
    printer->Control("pause off");
    answer = Ask(fd);
    EXPECT_EQ(Field(answer, 1, 5), "000");
    EXPECT_EQ(Field(answer, 1, 6), "0");
    close(fd);
}

} // namespace
