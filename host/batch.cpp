#include "batch.h"
#include "journal_commands.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "csv_reader.h"
#include "driver_library.h"
#include "host_error.h"
#include "host_status.h"
#include "label_data.h"
#include "memory_file.h"
#include "output_file.h"
#include "session.h"
#include "settings_file.h"
#include "template_text.h"
#include "text_utils.h"

namespace host {

namespace {

// A render to a regular file or a socket: the labels wait in memory until this much is there
// (or this many labels), then go to the output in one call.
constexpr uint64_t kRenderFlushBytes = MemoryFile::kKept;
constexpr size_t kRenderFlushLabels = 4096;
constexpr int kUsageError = 2;

std::string SystemError(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

volatile sig_atomic_t g_signal = 0;
// A temporary output file that a second signal removes before the program ends at once.
char g_temporary[PATH_MAX] = "";

extern "C" void OnStopSignal(int sig) {
    if (g_signal != 0) {
        if (g_temporary[0] != '\0')
            unlink(g_temporary);
        _exit(128 + sig);
    }
    g_signal = sig;
    static constexpr char kInt[] =
        "prandle: SIGINT: stopping after the label being sent (again: at once)\n";
    static constexpr char kTerm[] =
        "prandle: SIGTERM: stopping after the label being sent (again: at once)\n";
    static constexpr char kHup[] =
        "prandle: SIGHUP: stopping after the label being sent (again: at once)\n";
    const int saved = errno;
    if (sig == SIGINT)
        (void)!write(STDERR_FILENO, kInt, sizeof kInt - 1);
    else if (sig == SIGTERM)
        (void)!write(STDERR_FILENO, kTerm, sizeof kTerm - 1);
    else
        (void)!write(STDERR_FILENO, kHup, sizeof kHup - 1);
    errno = saved;
}

// SIGINT, SIGTERM and SIGHUP end the batch after the label being sent; a second one ends the
// program at once. SIGPIPE is ignored: a printer or reader that went away is a failed write.
class StopSignals {
  public:
    StopSignals() {
        g_signal = 0;
        struct sigaction stop {};
        stop.sa_handler = OnStopSignal;
        sigemptyset(&stop.sa_mask);
        for (size_t i = 0; i < 3; ++i)
            sigaction(kSignals[i], &stop, &m_old[i]);
        struct sigaction ignore {};
        ignore.sa_handler = SIG_IGN;
        sigemptyset(&ignore.sa_mask);
        sigaction(SIGPIPE, &ignore, &m_oldPipe);
    }
    ~StopSignals() {
        g_temporary[0] = '\0';
        for (size_t i = 0; i < 3; ++i)
            sigaction(kSignals[i], &m_old[i], nullptr);
        sigaction(SIGPIPE, &m_oldPipe, nullptr);
    }
    StopSignals(const StopSignals&) = delete;
    StopSignals& operator=(const StopSignals&) = delete;

    static void RemoveOnSecond(const std::string& path) {
        if (path.size() < sizeof g_temporary)
            std::memcpy(g_temporary, path.c_str(), path.size() + 1);
    }

  private:
    static constexpr int kSignals[3] = {SIGINT, SIGTERM, SIGHUP};
    struct sigaction m_old[3]{};
    struct sigaction m_oldPipe {};
};

const char* SignalName(int sig) {
    switch (sig) {
    case SIGINT:
        return "SIGINT";
    case SIGTERM:
        return "SIGTERM";
    case SIGHUP:
        return "SIGHUP";
    }
    return "a signal";
}

std::string Plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// Writes all of text to fd; false when fd took less.
bool WriteAllTo(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = write(fd, text.data(), text.size());
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        text.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// How far a label got, and what can be known of it.
enum class Path {
    TwoWay,  // a printer that answers: sent, received (a status answer after it), printed
    File,    // a file or device: written is all that can be said
    Unasked, // a printer that answers, told not to be asked (--confirm-every 0): sent
    Render,  // render: labels in memory, written to the output
};

// The labels of one run: rows from..to (1-based data rows). The labels of a run go out in row
// order and the printer works them off in that order, so the rows in each state are always
// the first ones: printed <= received <= sent.
// The labels of a batch not yet in their last state, in row order. Rows that follow each
// other are kept as one run, so a batch whose labels stay open to its end (a render into a
// file that is whole only once it is renamed) holds a few runs, not a row each; with --json
// each label's size is kept as well, for its line.
class OpenLabels {
  public:
    explicit OpenLabels(bool sizes) : m_sizes(sizes) {}
    void push(size_t row, uint64_t bytes) {
        if (m_runs.empty() || m_runs.back().first + m_runs.back().count != row)
            m_runs.push_back({row, 0});
        ++m_runs.back().count;
        ++m_size;
        if (m_sizes)
            m_bytes.push_back(bytes);
    }
    bool empty() const { return m_runs.empty(); }
    size_t size() const { return m_size; }
    size_t frontRow() const { return m_runs.front().first; }
    // f(row, bytes) for each label, first to last; bytes is 0 where sizes are not kept.
    template <class F> void each(F&& f) const {
        size_t at = 0;
        for (const Run& run : m_runs)
            for (size_t i = 0; i < run.count; ++i, ++at)
                f(run.first + i, m_sizes ? m_bytes[at] : 0);
    }
    // f(row, bytes) for the first n labels (or all there are), which then leave.
    template <class F> void pop(size_t n, F&& f) {
        while (n > 0 && !m_runs.empty()) {
            Run& run = m_runs.front();
            f(run.first, m_sizes ? m_bytes.front() : 0);
            if (m_sizes)
                m_bytes.pop_front();
            ++run.first;
            --n;
            --m_size;
            if (--run.count == 0)
                m_runs.pop_front();
        }
    }

  private:
    struct Run {
        size_t first, count;
    };
    bool m_sizes;
    size_t m_size = 0;
    std::deque<Run> m_runs;
    std::deque<uint64_t> m_bytes;
};

class Ledger {
  public:
    Ledger(Path path, size_t from, size_t to, bool rows, bool json, bool replaces,
           bool untilPrinted)
        : m_path(path), m_from(from), m_to(to), m_rows(rows), m_json(json), m_replaces(replaces),
          m_untilPrinted(untilPrinted) {}

    void Sent(size_t row, uint64_t bytes) {
        ++m_sent;
        m_next = row + 1;
        if (m_path == Path::File || m_path == Path::Unasked) {
            ++m_done;
            Emit(row, m_path == Path::File ? "written" : "sent", bytes, false);
            return;
        }
        // The rows of the open labels name those of unknown fate, and where a run resumes:
        // with --resume the rows sent are not one run of rows.
        m_open.push(row, bytes);
    }
    // A row --resume does not send: printed before, or of unknown fate, which stays not done.
    void Skipped(size_t row, bool printedBefore) {
        m_next = row + 1;
        if (printedBefore) {
            ++m_printedBefore;
            return;
        }
        ++m_unknownSkipped;
        NotDone(row);
    }
    size_t sent() const { return m_sent; }
    size_t received() const { return m_received; }
    size_t printed() const { return m_printed; }
    // Labels sent and not yet where the batch takes them: printed (or, with --wait-printed 0,
    // received); render: not yet written.
    size_t open() const { return m_open.size(); }
    size_t unreceived() const { return m_sent - m_received; }
    size_t firstUnreceived() const { return m_from + m_received; }

    // A status answer came after every label sent.
    void Received() {
        m_received = m_sent;
        if (!m_untilPrinted)
            Close(m_received, "received");
    }
    // The printer has worked off the first count labels (count <= received).
    void Printed(size_t count) {
        m_printed = std::max(m_printed, std::min(count, m_received));
        if (m_untilPrinted)
            Close(m_printed, "printed");
    }
    // What the latest status answer said of the labels not yet printed.
    void Waiting(size_t labels, std::string conditions) {
        m_waiting = labels;
        m_conditions = std::move(conditions);
    }
    // The link failed: what was not printed (with --wait-printed 0: not received) may have
    // been lost with it, or may still print.
    void Unknown() {
        m_unknown = m_sent > Final();
        m_unknownRows.clear();
        if (m_unknown)
            m_open.each([this](size_t row, uint64_t) { m_unknownRows.push_back(row); });
    }
    // Every open label is written to the output (render, a File path).
    void Done() {
        m_done += m_open.size();
        m_open.pop(m_open.size(), [this](size_t row, uint64_t bytes) {
            Emit(row, "written", bytes, false);
        });
    }
    // The open labels stay as far as they got: reported as received or sent (render: never
    // written).
    void Abandon() {
        if (!m_open.empty())
            NotDone(m_open.frontRow());
        size_t i = 0;
        const size_t closed = m_untilPrinted ? m_printed : m_received;
        m_open.pop(m_open.size(), [&](size_t row, uint64_t bytes) {
            const bool received = closed + i < m_received;
            Emit(row,
                 m_path != Path::TwoWay ? "failed"
                 : received             ? "received"
                                        : "sent",
                 bytes, received);
            ++i;
        });
        for (size_t row : m_failedAfterOpen)
            Emit(row, "failed", 0, false);
        m_failedAfterOpen.clear();
    }
    // A row that did not go out. Its line waits for those of the open labels before it, whose
    // last state a query after the failure may still tell.
    void Failed(size_t row) {
        if (!m_open.empty())
            m_failedAfterOpen.push_back(row);
        else
            Emit(row, "failed", 0, false);
    }

    // The first row not known done (printed; with --wait-printed 0 received); 0 when every
    // row is.
    size_t ResumeRow() const {
        size_t row = m_firstNotDone;
        const auto take = [&row](size_t r) {
            if (row == 0 || r < row)
                row = r;
        };
        if (!m_open.empty())
            take(m_open.frontRow());
        if (m_next <= m_to)
            take(m_next); // rows the batch did not come to
        return row;
    }

    std::string SummaryLine(int stoppedBy, const std::string& output) const {
        const size_t total = m_to - m_from + 1;
        std::string line = "summary: ";
        if (stoppedBy != 0)
            line += std::string("stopped by ") + SignalName(stoppedBy) + ": ";
        line += Plural(total, "label", "labels");
        if (m_from > 1 && m_from == m_to)
            line += " (row " + std::to_string(m_from) + ")";
        else if (m_from > 1)
            line += " (rows " + std::to_string(m_from) + " to " + std::to_string(m_to) + ")";
        const size_t resume = ResumeRow();
        const char* done = "printed";
        switch (m_path) {
        case Path::TwoWay:
            line += ", " + std::to_string(m_sent) + " sent, " + std::to_string(m_received) +
                    " received, " + std::to_string(m_printed) + " printed";
            if (!m_conditions.empty())
                line += "; printer paused" +
                        (m_conditions == "paused" ? std::string() : ": " + m_conditions);
            if (m_unknown)
                line += "; " + RowList(m_unknownRows) + " of unknown fate";
            else if (m_waiting > 0 && m_printed < m_sent)
                line += "; " + Plural(m_waiting, "label", "labels") + " waiting in the printer";
            if (!m_untilPrinted)
                done = "received";
            break;
        case Path::File:
            line += ", " + std::to_string(m_done) + " written to a file, which confirms nothing";
            done = "written";
            break;
        case Path::Unasked:
            line += ", " + std::to_string(m_done) +
                    " sent, none received (--confirm-every 0 asks the printer nothing)";
            done = "sent";
            break;
        case Path::Render:
            line += ", " + std::to_string(m_done) + " written to " + output;
            if (m_replaces && m_done == 0)
                line += " (left as it was)";
            done = "written";
            break;
        }
        if (m_printedBefore > 0)
            line += ", " + std::to_string(m_printedBefore) + " printed before";
        if (m_unknownSkipped > 0)
            line += ", " + std::to_string(m_unknownSkipped) + " of unknown fate not sent";
        if (resume == 0)
            return line + "; all " + done;
        if (!m_rows)
            return line + (m_sent == 0 ? "; not " : "; not known ") + done;
        return line + "; first row not known " + done + ": " + std::to_string(resume) +
               " (--from-row " + std::to_string(resume) + " resumes there)";
    }

    void JsonSummary() const {
        if (!m_json)
            return;
        const size_t resume = ResumeRow();
        const bool twoWay = m_path == Path::TwoWay;
        std::string unknown = "[]";
        if (m_unknown) {
            unknown = "[";
            for (size_t i = 0; i < m_unknownRows.size(); ++i)
                unknown += (i == 0 ? "" : ", ") + std::to_string(m_unknownRows[i]);
            unknown += "]";
        }
        Write("{\"summary\": {\"total\": " + std::to_string(m_to - m_from + 1) +
              ", \"sent\": " + std::to_string(m_sent) +
              ", \"received\": " + std::to_string(twoWay ? m_received : 0) +
              ", \"printed\": " + std::to_string(twoWay ? m_printed : 0) +
              ", \"confirmed\": " + std::to_string(twoWay ? m_received : 0) +
              ", \"waiting\": " + std::to_string(twoWay && !m_unknown ? m_waiting : 0) +
              ", \"unknown_rows\": " + unknown +
              ", \"resume_row\": " + (resume == 0 ? "null" : std::to_string(resume)) + "}}\n");
    }

  private:
    // The labels in the last state the batch asks for.
    size_t Final() const { return m_untilPrinted ? m_printed : m_received; }
    // "row 4", "rows 4 to 9", "rows 4 to 9, 12, 15 to 16": rows in increasing order.
    static std::string RowList(const std::vector<size_t>& rows) {
        std::string text;
        size_t runs = 0;
        for (size_t i = 0; i < rows.size();) {
            size_t j = i;
            while (j + 1 < rows.size() && rows[j + 1] == rows[j] + 1)
                ++j;
            text += (runs++ == 0 ? "" : ", ") + std::to_string(rows[i]);
            if (j > i)
                text += " to " + std::to_string(rows[j]);
            i = j + 1;
        }
        return (rows.size() == 1 ? "row " : "rows ") + text;
    }
    void NotDone(size_t row) {
        if (m_firstNotDone == 0 || row < m_firstNotDone)
            m_firstNotDone = row;
    }
    // The open labels up to count (of the run) reached their last state.
    void Close(size_t count, const char* result) {
        const size_t closed = m_sent - m_open.size();
        const size_t n = count > closed ? std::min(count - closed, m_open.size()) : 0;
        m_open.pop(n, [&](size_t row, uint64_t bytes) { Emit(row, result, bytes, true); });
    }
    void Emit(size_t row, const char* result, uint64_t bytes, bool received) const {
        if (!m_json)
            return;
        Write("{\"row\": " + std::to_string(row) + ", \"result\": \"" + result + "\", \"bytes\": " +
              std::to_string(bytes) + ", \"confirmed\": " + (received ? "true" : "false") + "}\n");
    }
    static void Write(const std::string& line) {
        if (!WriteAllTo(STDOUT_FILENO, line) && errno != EPIPE)
            throw HostError(std::string("cannot write to standard output: ") +
                            std::strerror(errno));
    }

    Path m_path;
    size_t m_from, m_to;
    bool m_rows, m_json, m_replaces;
    bool m_untilPrinted; // a two-way batch ends at printed, not at received
    size_t m_sent = 0;
    size_t m_done = 0; // written (File, Unasked: sent)
    size_t m_received = 0, m_printed = 0;
    size_t m_waiting = 0;     // labels of ours in the printer, as its latest answer counts them
    std::string m_conditions; // what stops printing, as its latest answer says
    bool m_unknown = false;
    // The labels not yet in their last state: at most --in-flight of them on a two-way link.
    OpenLabels m_open{m_json};
    std::vector<size_t> m_unknownRows; // the open labels' rows when the link failed
    // Rows that failed while labels before them were open: their lines come after those.
    std::vector<size_t> m_failedAfterOpen;
    size_t m_next = m_from;            // the row after the last one sent or skipped
    size_t m_firstNotDone = 0;         // a row left behind: of unknown fate, or abandoned
    // --resume: rows printed before, and rows of unknown fate not sent.
    size_t m_printedBefore = 0, m_unknownSkipped = 0;
};

// Keeps the progress line of a batch tidy: it is ended before anything else is written.
class Progress {
  public:
    Progress(size_t total, bool enabled) : m_total(total), m_enabled(enabled) {}
    ~Progress() { End(); }
    void Done(size_t n) {
        if (!m_enabled)
            return;
        // Ten redraws a second are as many as a reader follows; one a label would write more
        // to the terminal than the labels take to print.
        const auto now = std::chrono::steady_clock::now();
        if (m_shown && n != m_total && now - m_drawn < std::chrono::milliseconds(100))
            return;
        m_drawn = now;
        std::cerr << "\rprinted " << n << "/" << m_total << std::flush;
        m_shown = true;
    }
    void End() {
        if (m_shown)
            std::cerr << "\n";
        m_shown = false;
    }

  private:
    size_t m_total;
    bool m_enabled;
    bool m_shown = false;
    std::chrono::steady_clock::time_point m_drawn{};
};

// The rows of a batch: a CSV file read twice, once whole to check it and count its rows
// before the first label, then row by row as the labels go. A file that cannot be read twice
// (a pipe) is kept in memory.
class Rows {
  public:
    explicit Rows(const PrintOptions& o) : m_o(o) {
        if (o.csv.empty())
            return;
        // "-": standard input, which a reopen reads from its start when it is a file.
        m_fd = open(o.csv == "-" ? "/dev/stdin" : o.csv.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            throw HostError(SystemError("cannot open", o.csv, errno));
        if (lseek(m_fd, 0, SEEK_CUR) < 0) {
            close(m_fd);
            m_fd = -1;
            m_text = ReadWholeFile(o.csv == "-" ? "/dev/stdin" : o.csv);
        }
        Guard([&] {
            BatchReader check = Open();
            while (check.Skip())
                ++m_count;
        });
        if (m_fd >= 0 && lseek(m_fd, 0, SEEK_SET) < 0)
            throw HostError(SystemError("cannot read", o.csv, errno));
        Guard([&] { m_reader.emplace(Open()); });
    }
    ~Rows() {
        if (m_fd >= 0)
            close(m_fd);
    }
    Rows(const Rows&) = delete;
    Rows& operator=(const Rows&) = delete;

    bool csv() const { return !m_o.csv.empty(); }
    size_t count() const { return csv() ? m_count : 1; }
    // Reads every row once more, before the first label: f(row number, row, reader). The
    // rows are then read from the start again.
    template <class F> void Inspect(F&& f) {
        if (!csv())
            return;
        if (m_fd >= 0 && lseek(m_fd, 0, SEEK_SET) < 0)
            throw HostError(SystemError("cannot read", m_o.csv, errno));
        Guard([&] {
            BatchReader reader = Open();
            BatchRow row;
            for (size_t n = 1; reader.Next(row); ++n)
                f(n, row, reader);
        });
        if (m_fd >= 0 && lseek(m_fd, 0, SEEK_SET) < 0)
            throw HostError(SystemError("cannot read", m_o.csv, errno));
        Guard([&] { m_reader.emplace(Open()); });
    }
    // The next row's variables (none without a CSV).
    const BatchRow& Next() {
        if (m_reader)
            Guard([&] {
                if (!m_reader->Next(m_row))
                    throw HostError(m_o.csv + " changed while it was printed");
            });
        return m_row;
    }

  private:
    BatchReader Open() {
        return m_fd >= 0 ? BatchReader(m_fd, m_o.delimiter) : BatchReader(m_text, m_o.delimiter);
    }
    template <class F> void Guard(F&& body) {
        try {
            body();
        } catch (const CsvError& e) {
            throw HostError(m_o.csv + ":" + std::to_string(e.line()) + ":" +
                            std::to_string(e.column()) + ": " + e.what());
        }
    }

    const PrintOptions& m_o;
    int m_fd = -1;
    std::string m_text;
    size_t m_count = 0;
    std::optional<BatchReader> m_reader;
    BatchRow m_row;
};

// A reader of standard output that went away (| head): no failure to report.
struct ReaderGone {};

class Batch {
  public:
    Batch(const PrintOptions& o, const GlobalOptions& g, bool render)
        : m_o(o), m_g(g), m_render(render), m_what(render ? "render failed" : "print failed") {}

    int Run() {
        StopSignals signals;
        const std::string command = m_render ? "render" : "print";
        std::string usage;
        if (m_render && m_o.json && (m_o.output.empty() || m_o.output == "-"))
            usage = "--json needs -o FILE: the labels take standard output";
        else if (m_o.csv.empty() && m_o.fromRow != 1)
            usage = "--from-row needs --csv";
        if (!usage.empty()) {
            std::cerr << "prandle: " << command << ": " << usage << " (see prandle " << command
                      << " --help)\n";
            return kUsageError;
        }
        std::vector<std::pair<unsigned, Scalar>> fixed;
        for (const std::string& v : m_o.variables)
            fixed.push_back(ParseVariableArgument(v));
        Rows rows(m_o);
        if (rows.count() == 0) {
            std::cerr << "prandle: note: " << m_o.csv << " has no rows: nothing "
                      << (m_render ? "rendered" : "printed") << "\n";
            if (m_render)
                OutputFile(m_o.output).Commit();
            return 0;
        }
        if (m_o.fromRow > rows.count())
            throw HostError("--from-row " + std::to_string(m_o.fromRow) + ": " + m_o.csv + " has " +
                            Plural(rows.count(), "row", "rows"));

        DriverLibrary driver;
        Settings settings = LoadAndHandOver(driver, m_o.file);
        if (m_g.log)
            ShowDriverLogOnStderr(settings);
        CheckData(settings, rows, fixed);
        std::optional<MemoryFile> rendered;
        std::optional<OutputFile> output;
        Path path = Path::TwoWay;
        if (m_render) {
            // Whatever the record's interface, the labels go through the File interface: to
            // a device or FIFO named by -o, opened again by its /proc path; to anything else
            // through a file of ours in memory, from which they are moved on to the output.
            // Standard output on a pipe or terminal gets each label as it is made; a regular
            // file's temporary file or standard output on a regular file, which nobody reads
            // before the end, and a socket get them in large writes (a
            // write of a label to a file on disk costs as much as making it). The file on
            // disk keeps its settings.
            output.emplace(m_o.output);
            std::string target = output->reopenPath();
            if (target.empty()) {
                rendered.emplace("prandle-labels");
                target = rendered->path();
                struct stat st {};
                m_eachLabel = output->inherited() &&
                              !(fstat(output->fd(), &st) == 0 && S_ISREG(st.st_mode));
            }
            settings.Set("IO.Type", std::string("File"));
            settings.Set("IO.File.Path", target);
            if (m_o.storedFormats)
                settings.Set("Zebra.StoredFormats", int32_t{1});
            StopSignals::RemoveOnSecond(output->temporaryPath());
            path = Path::Render;
        } else if (EqualNoCase(settings.Text("IO.Type").value_or(""), "File")) {
            path = Path::File;
        } else if (m_o.confirmEvery == 0) {
            path = Path::Unasked; // a line that only receives, as some serial cables do
        }
        if (m_render)
            settings.Set("Journal.Path", std::string()); // nothing of it reaches a printer
        settings.Set("Journal.ConfirmEvery", int32_t{0}); // the batch asks, as --confirm-every says
        JournalBatch journal(m_o, settings);
        m_journal = &journal;
        Ledger ledger(path, m_o.fromRow, rows.count(), rows.csv(), m_o.json,
                      output && output->replaces(), m_o.waitPrinted > 0);
        m_formatsPerLabel = FormatsPerLabel(settings, m_o.label);
        // The driver keeps an answer this long: the wait for the printer asks no sooner.
        m_pollInterval = std::chrono::milliseconds(
            std::clamp<int64_t>(settings.Integer("IO.Status.MaxAgeMs").value_or(250), 20, 1000));
        // The session's record holds the templates from here on and nothing here reads them
        // again: the text moves into it, so that a large one is held once.
        Session session(driver, settings, "Zebra.ConfigFile");
        std::optional<std::string> failure;
        try {
            Labels(session, rows, fixed, ledger, path, rendered ? &*rendered : nullptr,
                   output ? &*output : nullptr);
        } catch (const HostError& e) {
            failure = e.what();
        } catch (const ReaderGone&) {
            return 128 + SIGPIPE;
        }
        // What did get there counts, when the link is as it was: a query that got no answer
        // has its verdict, which a late answer read by another query must not turn round, and
        // a link that failed would only cost one more timeout to learn nothing.
        session.TakeMessages();
        if (failure && path == Path::TwoWay && !m_askFailed && ledger.open() > 0 &&
            session.running() && session.Failures() == m_failures &&
            session.Connects() == m_connects) {
            try {
                Ask(session, ledger, std::nullopt);
            } catch (const HostError&) {
            }
        }
        if (failure && path == Path::TwoWay)
            ledger.Unknown();
        ledger.Abandon();
        session.TakeMessages();
        session.Stop();
        if (failure)
            std::cerr << "prandle: " << *failure << "\n";
        else if (!m_notPrinted.empty())
            std::cerr << "prandle: " << m_what << ": " << m_notPrinted << "\n";
        const int stoppedBy = g_signal;
        // A render that wrote every label says nothing: its output is its account.
        if (!m_render || failure || stoppedBy != 0 || ledger.ResumeRow() != 0)
            std::cerr << "prandle: " << ledger.SummaryLine(stoppedBy, output ? output->name() : "")
                      << "\n";
        if (!m_render && m_labelsSent > 0 &&
            settings.Integer("Zebra.StoredFormats").value_or(0) != 0)
            std::cerr << "prandle: stored formats: " << m_labelBytes << " bytes for "
                      << Plural(m_labelsSent, "label", "labels") << ", "
                      << (m_labelBytes + m_labelsSent / 2) / m_labelsSent
                      << " a label (downloads and directory queries included)\n";
        ledger.JsonSummary();
        if (failure)
            return 1;
        if (stoppedBy != 0)
            return 128 + stoppedBy;
        // Rows that --resume left of unknown fate are not known printed either.
        return m_notPrinted.empty() && ledger.ResumeRow() == 0 ? 0 : 1;
    }

  private:
    // The value as it is written: with --escape a text in ^FH form.
    const Scalar& Escaped(const Scalar& value) {
        const std::string* text = std::get_if<std::string>(&value);
        if (!m_o.escape || text == nullptr)
            return value;
        m_escaped = FieldHexText(*text);
        return m_escaped;
    }

    // The data of every row to print looked at before the first label: a text the label's
    // code page cannot carry is an error (--force: a warning), a text with ^ or ~ and a number
    // whose digits the decimals drop are a warning, once a column. With --escape the label
    // is given ^FH for its fields that hold a tag.
    void CheckData(Settings& settings, Rows& rows,
                   const std::vector<std::pair<unsigned, Scalar>>& fixed) {
        std::string stripped;
        const std::string_view text = TemplatesOf(settings, stripped);
        std::string_view body;
        if (!FindLabelView(text, static_cast<uint16_t>(m_o.label), body))
            return; // the driver names what is wrong with the template
        DataCheck check(body, m_o.decimals, m_o.escape, m_o.force);
        const std::string command = m_render ? "render" : "print";
        for (const auto& [variable, value] : fixed) {
            const std::string name = "--var " + std::to_string(variable);
            if (auto error = check.Check(value, [&] { return ValuePlace{name, name}; }))
                throw HostError(command + ": " + *error);
        }
        rows.Inspect([&](size_t n, const BatchRow& row, const BatchReader& reader) {
            if (n < m_o.fromRow)
                return;
            for (size_t i = 0; i < row.variables.size(); ++i) {
                const auto place = [&] {
                    const std::string column = std::to_string(reader.columns()[i].first + 1);
                    return ValuePlace{m_o.csv + ":" + std::to_string(row.line) + ":" + column +
                                          " (row " + std::to_string(n) + ")",
                                      m_o.csv + " column " + column + " (variable " +
                                          std::to_string(row.variables[i].first) + ")"};
                };
                if (auto error = check.Check(row.variables[i].second, place, i))
                    throw HostError(command + ": " + *error);
            }
        });
        for (const std::string& w : check.warnings())
            std::cerr << "prandle: warning: " << w << "\n";
        if (!m_o.escape)
            return;
        std::string error;
        const std::optional<std::string> hex = WithFieldHex(body, error);
        if (!hex)
            throw HostError("--escape: template " + std::to_string(m_o.label) + ": " + error);
        const size_t at = static_cast<size_t>(body.data() - text.data());
        std::string escaped(text);
        escaped.replace(at, body.size(), *hex);
        settings.Set("Zebra.ConfigFile", std::move(escaped));
    }

    // The template text without its comments: the settings' own text when it has none (a
    // large one is not copied), else a copy in stripped.
    static std::string_view TemplatesOf(const Settings& settings, std::string& stripped) {
        const Property* p = settings.Find("Zebra.ConfigFile");
        const std::string* text = p != nullptr ? std::get_if<std::string>(&p->value) : nullptr;
        if (text == nullptr)
            return {};
        if (text->find("//") == std::string::npos)
            return *text;
        stripped = *text;
        StripComments(stripped);
        return stripped;
    }

    // Labels to the printer: the formats ("^XA") of the template's label, at least one.
    static size_t FormatsPerLabel(const Settings& settings, unsigned label) {
        std::string stripped;
        std::string_view body;
        if (!FindLabelView(TemplatesOf(settings, stripped), static_cast<uint16_t>(label), body))
            return 1;
        size_t formats = 0;
        for (size_t i = 0; i + 2 < body.size(); ++i)
            formats += body[i] == '^' && (body[i + 1] == 'X' || body[i + 1] == 'x') &&
                       (body[i + 2] == 'A' || body[i + 2] == 'a');
        return std::max<size_t>(formats, 1);
    }

    std::string RowsOf(size_t first, size_t count) const {
        const size_t last = first + count - 1;
        return !m_rowsNamed ? ""
               : first == last
                   ? " (row " + std::to_string(first) + ")"
                   : " (rows " + std::to_string(first) + " to " + std::to_string(last) + ")";
    }

    // Asks the printer for its status. An answer over the connection the labels not yet
    // printed went over receives every label sent; its counts of formats in the receive
    // buffer and labels remaining say how many of them are still to print. With where set,
    // no answer is a failure (thrown). Returns what stops printing ("paper out, head open"),
    // empty when nothing does or the answer could not be read.
    std::string Ask(Session& session, Ledger& ledger, std::optional<std::string> where) {
        const std::optional<std::string> answer = session.HostStatus();
        const uint64_t connects = session.Connects();
        if (!answer)
            m_askFailed = true;
        if (answer && (connects == m_connects || ledger.open() == 0)) {
            ledger.Received();
            IOHostStatus status;
            std::string error;
            if (IOParseHostStatus(answer->data(), answer->size(), status, error) !=
                IOHostStatusResult::Complete)
                return "";
            const size_t formats = static_cast<size_t>(std::max(status.formatsInBuffer, 0));
            const size_t waiting = (formats + m_formatsPerLabel - 1) / m_formatsPerLabel +
                                   (status.labelsRemaining > 0 ? 1 : 0);
            const size_t unprinted = ledger.received() - ledger.printed();
            if (status.Ready() || waiting > 0)
                ledger.Printed(ledger.received() - std::min(waiting, unprinted));
            const std::string stops = status.Ready() ? "" : status.NotReadyText();
            ledger.Waiting(std::min(waiting, ledger.received() - ledger.printed()), stops);
            return stops;
        }
        if (!where)
            return "";
        if (answer)
            throw HostError(*where + ": the connection to the printer was made again, so " +
                            Plural(ledger.open(), "label", "labels") +
                            RowsOf(ledger.firstUnreceived() + ledger.unreceived() - ledger.open(),
                                   ledger.open()) +
                            " sent before " +
                            (m_o.waitPrinted > 0 ? "and not printed" : "and not received") +
                            " may not have reached it");
        throw HostError(*where + ": the printer did not confirm " +
                        Plural(ledger.unreceived(), "label", "labels") +
                        RowsOf(ledger.firstUnreceived(), ledger.unreceived()) + ": " +
                        session.ExplainFailure(std::nullopt));
    }

    // Asks until at most left labels are open, while the printer works them off. Ends (false)
    // at once when its answer names a condition that stops printing, when --wait-printed
    // seconds pass without one more label printed (m_notPrinted says which), or at a signal.
    bool WaitFor(Session& session, Ledger& ledger, size_t left, const std::string& where) {
        using Clock = std::chrono::steady_clock;
        const auto patience = std::chrono::duration<double>(m_o.waitPrinted);
        auto lastProgress = Clock::now();
        size_t lastOpen = ledger.open();
        for (;;) {
            const std::string stops = Ask(session, ledger, where);
            if (ledger.open() <= left)
                return true;
            if (g_signal != 0)
                return false;
            if (!stops.empty()) {
                m_notPrinted = "the printer stopped printing: " + stops;
                return false;
            }
            const auto now = Clock::now();
            if (ledger.open() < lastOpen) {
                lastOpen = ledger.open();
                lastProgress = now;
            }
            if (now - lastProgress >= patience) {
                m_notPrinted = "no label printed within " + FormatSeconds(m_o.waitPrinted) +
                               " s (--wait-printed)";
                return false;
            }
            const auto pause = std::min<Clock::duration>(
                std::chrono::duration_cast<Clock::duration>(patience - (now - lastProgress)),
                m_pollInterval);
            timespec t{static_cast<time_t>(pause.count() / 1000000000),
                       static_cast<long>(pause.count() % 1000000000)};
            nanosleep(&t, nullptr); // a signal ends it early
        }
    }

    static std::string FormatSeconds(double seconds) {
        char text[32];
        std::snprintf(text, sizeof text, "%g", seconds);
        return text;
    }

    [[noreturn]] static void CannotWrite(const OutputFile& output, int err) {
        if (err == EPIPE)
            throw ReaderGone{};
        throw HostError((output.fd() == STDOUT_FILENO ? std::string("cannot write to ")
                                                      : std::string("cannot write ")) +
                        output.name() + ": " + std::strerror(err));
    }

    // Hands the labels made since the last flush to the output: moved there from the file in
    // memory, or, without one, written there by the driver already. A label counts as handed
    // over once all its bytes are; one that the output took in part is not known written, and
    // one of which it took nothing is not written (nor sent). Throws when the output failed.
    void Flush(MemoryFile* rendered, OutputFile& output, Ledger& ledger) {
        uint64_t moved = UINT64_MAX;
        bool ok = true;
        int err = 0;
        if (rendered != nullptr) {
            const uint64_t before = rendered->moved();
            ok = rendered->MoveTo(output.fd());
            err = errno;
            moved = rendered->moved() - before;
            if (ok && output.replaces())
                sync_file_range(output.fd(), 0, 0, SYNC_FILE_RANGE_WRITE); // fsync waits less
        }
        size_t i = 0;
        for (; i < m_unflushed.size() && m_unflushed[i].second <= moved; ++i) {
            moved -= m_unflushed[i].second;
            ledger.Sent(m_unflushed[i].first, m_unflushed[i].second);
        }
        if (!output.replaces())
            ledger.Done();
        if (!ok) {
            if (i < m_unflushed.size() && moved > 0) {
                ledger.Sent(m_unflushed[i].first, m_unflushed[i].second);
                ++i;
            }
            ledger.Abandon(); // row order: the labels handed over before come first
            for (; i < m_unflushed.size(); ++i)
                ledger.Failed(m_unflushed[i].first);
        }
        m_unflushed.clear();
        m_unflushedBytes = 0;
        if (!ok)
            CannotWrite(output, err);
    }

    // A render that fails before its labels were handed over: they never got to the output.
    void DropUnflushed(Ledger& ledger) {
        if (!m_render)
            return;
        ledger.Abandon();
        for (const auto& [row, bytes] : m_unflushed)
            ledger.Failed(row);
        m_unflushed.clear();
        m_unflushedBytes = 0;
    }

    void Labels(Session& session, Rows& rows, const std::vector<std::pair<unsigned, Scalar>>& fixed,
                Ledger& ledger, Path path, MemoryFile* rendered, OutputFile* output) {
        m_rowsNamed = rows.csv();
        if (session.Start() != 1)
            throw HostError(m_what + ": the driver did not start: " + session.StartFailure());
        session.TakeMessages();
        session.RequireConnection(m_what);
        // The batch confirms its labels by its status queries: the sends in between go out
        // without looking at the link first, one system call a label, and may leave their
        // last bytes to the next send, which the next query pushes out. A printer's close is
        // then found by the send after the label it lost, which fails, or by the next query,
        // which looks first; either way no answer over the old connection proves the labels
        // since the last one, and they are named of unknown fate, at most --in-flight of them,
        // as after any lost link. A driver that does not know the tag sends each label as
        // before, which only costs time.
        if (path == Path::TwoWay)
            session.WriteInterfaceTag(5, 0, int32_t{1});
        m_journal->Begin(session);
        const size_t total = rows.count();
        Progress progress(total, rows.csv() && isatty(STDERR_FILENO));
        uint64_t bytesBefore = session.BytesSent();
        const std::string suffix = " of " + std::to_string(total);
        for (size_t r = 1; r <= total; ++r) {
            const BatchRow& row = rows.Next();
            if (r < m_o.fromRow)
                continue;
            if (g_signal != 0)
                break;
            if (const std::optional<bool> before = m_journal->Skip(session, r)) {
                ledger.Skipped(r, *before);
                continue;
            }
            const auto where = [&] {
                return rows.csv() ? m_what + " at row " + std::to_string(r) + suffix + " (" +
                                        m_o.csv + " line " + std::to_string(row.line) + ")"
                                  : m_what;
            };
            // Room for this label among those the printer has not yet printed.
            if (path == Path::TwoWay && ledger.open() >= m_o.inFlight &&
                !WaitFor(session, ledger, m_o.inFlight - 1, where()))
                break;
            for (const auto* list : {&fixed, &row.variables})
                for (const auto& [variable, value] : *list)
                    if (session.WriteVariable(variable, Escaped(value)) != 1) {
                        const std::string cause = session.ExplainFailure(std::nullopt);
                        DropUnflushed(ledger);
                        ledger.Failed(r);
                        throw HostError(where() + ": writing variable " + std::to_string(variable) +
                                        ": " + cause);
                    }
            if (session.Print(m_o.label, m_o.decimals) != 1) {
                // A render's interface writes the output itself: its failure is the output's.
                const int err = m_render ? session.LastErrno() : 0;
                const std::string cause = session.ExplainFailure(m_o.label, m_o.decimals);
                DropUnflushed(ledger);
                ledger.Failed(r);
                if (err != 0)
                    CannotWrite(*output, err);
                throw HostError(where() + ": " + cause);
            }
            const uint64_t bytesNow = session.BytesSent();
            m_labelBytes += bytesNow - bytesBefore;
            ++m_labelsSent;
            if (path == Path::Render) {
                m_unflushed.emplace_back(r, bytesNow - bytesBefore);
                m_unflushedBytes += bytesNow - bytesBefore;
            } else {
                ledger.Sent(r, bytesNow - bytesBefore);
            }
            if (path == Path::TwoWay && ledger.open() == 1) {
                m_connects = session.Connects(); // the connection this label went over
                m_failures = session.Failures();
            }
            bytesBefore = bytesNow;
            progress.Done(r - m_o.fromRow + 1);
            if (path == Path::TwoWay && ledger.unreceived() >= m_o.confirmEvery) {
                Ask(session, ledger, where());
                bytesBefore = session.BytesSent(); // the query's bytes are no label's
            }
            if (path == Path::Render &&
                (rendered == nullptr || m_eachLabel || m_unflushedBytes >= kRenderFlushBytes ||
                 m_unflushed.size() >= kRenderFlushLabels))
                Flush(rendered, *output, ledger);
        }
        progress.End();
        if (path == Path::TwoWay && ledger.unreceived() > 0 && m_notPrinted.empty())
            Ask(session, ledger, m_what);
        if (path == Path::TwoWay && m_o.waitPrinted > 0 && g_signal == 0 && m_notPrinted.empty() &&
            ledger.open() > 0)
            WaitFor(session, ledger, 0, m_what);
        if (path == Path::Render) {
            Flush(rendered, *output, ledger);
            if (g_signal == 0 || !output->replaces()) {
                output->Commit();
                ledger.Done();
            }
        }
    }

    const PrintOptions& m_o;
    const GlobalOptions& m_g;
    bool m_render;
    std::string m_what;
    bool m_rowsNamed = false;
    uint64_t m_connects = 0;  // the interface's connects when the unprinted labels began
    JournalBatch* m_journal = nullptr; // the batch in the journal, while Run runs
    bool m_askFailed = false; // a status query got no answer
    size_t m_failures = 0;    // the link failures queued when the open labels began
    size_t m_formatsPerLabel = 1;
    std::chrono::nanoseconds m_pollInterval{std::chrono::milliseconds(250)};
    // Why the batch ended with labels not printed, though nothing failed: the printer stopped,
    // or took too long.
    std::string m_notPrinted;
    Scalar m_escaped;         // the latest text written in ^FH form
    bool m_eachLabel = false; // render: each label goes on to the output as it is made
    // The bytes of the labels sent, each with what went out before it for it (a stored
    // format's download and directory queries; no status query).
    uint64_t m_labelBytes = 0;
    uint64_t m_labelsSent = 0;
    // Render: the labels (row, bytes) made but not yet handed to the output, in row order.
    std::vector<std::pair<size_t, uint64_t>> m_unflushed;
    uint64_t m_unflushedBytes = 0;
};

} // namespace

int PrintBatch(const PrintOptions& o, const GlobalOptions& g) {
    return Batch(o, g, false).Run();
}

int RenderBatch(const PrintOptions& o, const GlobalOptions& g) {
    return Batch(o, g, true).Run();
}

} // namespace host
