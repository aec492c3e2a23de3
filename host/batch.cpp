#include "batch.h"

#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <vector>

#include "csv_reader.h"
#include "driver_library.h"
#include "host_error.h"
#include "memory_file.h"
#include "output_file.h"
#include "session.h"
#include "settings_file.h"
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
    TwoWay,  // a printer that answers: sent, then confirmed by a status answer
    File,    // a file or device: written is all that can be said
    Unasked, // a printer that answers, told not to be asked (--confirm-every 0): sent
    Render,  // render: labels in memory, written to the output
};

// The labels of one run: rows from..to (1-based data rows). The labels of a run go out in row
// order, so the rows known to be done are always the first ones.
class Ledger {
  public:
    Ledger(Path path, size_t from, size_t to, bool rows, bool json, bool replaces)
        : m_path(path), m_from(from), m_to(to), m_rows(rows), m_json(json), m_replaces(replaces) {}

    void Sent(size_t row, uint64_t bytes) {
        ++m_sent;
        if (m_path == Path::File || m_path == Path::Unasked) {
            ++m_done;
            Emit(row, m_path == Path::File ? "written" : "sent", bytes, false);
            return;
        }
        if (m_pending == 0)
            m_firstPending = row;
        ++m_pending;
        if (m_json)
            m_pendingLabels.emplace_back(row, bytes);
    }
    size_t pending() const { return m_pending; }
    size_t firstPending() const { return m_firstPending; }
    // Every pending label is confirmed (or, for render, written to the output).
    void Done() {
        m_done += m_pending;
        for (const auto& [row, bytes] : m_pendingLabels)
            Emit(row, m_path == Path::TwoWay ? "confirmed" : "written", bytes,
                 m_path == Path::TwoWay);
        Clear();
    }
    // The pending labels stay unknown: reported as sent (render: never written).
    void Abandon() {
        for (const auto& [row, bytes] : m_pendingLabels)
            Emit(row, m_path == Path::TwoWay ? "sent" : "failed", bytes, false);
        Clear();
    }
    void Failed(size_t row) { Emit(row, "failed", 0, false); }

    // The first row not known to be done; 0 when every row is.
    size_t ResumeRow() const { return m_from + m_done > m_to ? 0 : m_from + m_done; }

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
            line += ", " + std::to_string(m_sent) + " sent, " + std::to_string(m_done) +
                    " confirmed by the printer";
            break;
        case Path::File:
            line += ", " + std::to_string(m_done) + " written to a file, which confirms nothing";
            done = "written";
            break;
        case Path::Unasked:
            line += ", " + std::to_string(m_done) +
                    " sent, none confirmed (--confirm-every 0 asks the printer nothing)";
            done = "sent";
            break;
        case Path::Render:
            line += ", " + std::to_string(m_done) + " written to " + output;
            if (m_replaces && m_done == 0)
                line += " (left as it was)";
            done = "written";
            break;
        }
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
        Write("{\"summary\": {\"total\": " + std::to_string(m_to - m_from + 1) +
              ", \"sent\": " + std::to_string(m_sent) +
              ", \"confirmed\": " + std::to_string(m_path == Path::TwoWay ? m_done : 0) +
              ", \"resume_row\": " + (resume == 0 ? "null" : std::to_string(resume)) + "}}\n");
    }

  private:
    void Clear() {
        m_pending = 0;
        m_pendingLabels.clear();
    }
    void Emit(size_t row, const char* result, uint64_t bytes, bool confirmed) const {
        if (!m_json)
            return;
        Write("{\"row\": " + std::to_string(row) + ", \"result\": \"" + result + "\", \"bytes\": " +
              std::to_string(bytes) + ", \"confirmed\": " + (confirmed ? "true" : "false") + "}\n");
    }
    static void Write(const std::string& line) {
        if (!WriteAllTo(STDOUT_FILENO, line) && errno != EPIPE)
            throw HostError(std::string("cannot write to standard output: ") +
                            std::strerror(errno));
    }

    Path m_path;
    size_t m_from, m_to;
    bool m_rows, m_json, m_replaces;
    size_t m_sent = 0;
    size_t m_done = 0; // confirmed, written
    size_t m_pending = 0;
    size_t m_firstPending = 0;
    std::vector<std::pair<size_t, uint64_t>> m_pendingLabels; // --json only
};

// Keeps the progress line of a batch tidy: it is ended before anything else is written.
class Progress {
  public:
    Progress(size_t total, bool enabled) : m_total(total), m_enabled(enabled) {}
    ~Progress() { End(); }
    void Done(size_t n) {
        if (!m_enabled)
            return;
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
};

// The rows of a batch: a CSV file read twice, once whole to check it and count its rows
// before the first label, then row by row as the labels go. A file that cannot be read twice
// (a pipe) is kept in memory.
class Rows {
  public:
    explicit Rows(const PrintOptions& o) : m_o(o) {
        if (o.csv.empty())
            return;
        m_fd = open(o.csv.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            throw HostError(SystemError("cannot open", o.csv, errno));
        if (lseek(m_fd, 0, SEEK_CUR) < 0) {
            close(m_fd);
            m_fd = -1;
            m_text = ReadWholeFile(o.csv);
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
            StopSignals::RemoveOnSecond(output->temporaryPath());
            path = Path::Render;
        } else if (EqualNoCase(settings.Text("IO.Type").value_or(""), "File")) {
            path = Path::File;
        } else if (m_o.confirmEvery == 0) {
            path = Path::Unasked; // a line that only receives, as some serial cables do
        }
        Ledger ledger(path, m_o.fromRow, rows.count(), rows.csv(), m_o.json,
                      output && output->replaces());
        Session session(driver, settings);
        std::optional<std::string> failure;
        try {
            Labels(session, rows, fixed, ledger, path, rendered ? &*rendered : nullptr,
                   output ? &*output : nullptr);
        } catch (const HostError& e) {
            failure = e.what();
        } catch (const ReaderGone&) {
            return 128 + SIGPIPE;
        }
        if (failure && path == Path::TwoWay && ledger.pending() > 0 && session.running())
            Confirm(session, ledger, std::nullopt); // what did get there counts
        ledger.Abandon();
        session.TakeMessages();
        session.Stop();
        if (failure)
            std::cerr << "prandle: " << *failure << "\n";
        const int stoppedBy = g_signal;
        // A render that wrote every label says nothing: its output is its account.
        if (!m_render || failure || stoppedBy != 0 || ledger.ResumeRow() != 0)
            std::cerr << "prandle: " << ledger.SummaryLine(stoppedBy, output ? output->name() : "")
                      << "\n";
        ledger.JsonSummary();
        if (failure)
            return 1;
        return stoppedBy != 0 ? 128 + stoppedBy : 0;
    }

  private:
    // Asks the printer for its status. The answer confirms the pending labels when it came
    // over the connection they were sent on. With where set, no answer is a failure (thrown).
    bool Confirm(Session& session, Ledger& ledger, std::optional<std::string> where) {
        const std::optional<std::string> answer = session.HostStatus();
        const uint64_t connects = session.Connects();
        if (answer && connects == m_connects) {
            ledger.Done();
            return true;
        }
        if (!where)
            return false;
        const size_t first = ledger.firstPending(), last = first + ledger.pending() - 1;
        const std::string rows = !m_rowsNamed    ? ""
                                 : first == last ? " (row " + std::to_string(first) + ")"
                                                 : " (rows " + std::to_string(first) + " to " +
                                                       std::to_string(last) + ")";
        if (answer)
            throw HostError(*where + ": the connection to the printer was made again, so " +
                            Plural(ledger.pending(), "label", "labels") + rows +
                            " sent before may not have reached it");
        throw HostError(*where + ": the printer did not confirm " +
                        Plural(ledger.pending(), "label", "labels") + rows + ": " +
                        session.ExplainFailure(std::nullopt));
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
            const auto where = [&] {
                return rows.csv() ? m_what + " at row " + std::to_string(r) + suffix + " (" +
                                        m_o.csv + " line " + std::to_string(row.line) + ")"
                                  : m_what;
            };
            for (const auto* list : {&fixed, &row.variables})
                for (const auto& [variable, value] : *list)
                    if (session.WriteVariable(variable, value) != 1) {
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
            if (path == Path::Render) {
                m_unflushed.emplace_back(r, bytesNow - bytesBefore);
                m_unflushedBytes += bytesNow - bytesBefore;
            } else {
                ledger.Sent(r, bytesNow - bytesBefore);
            }
            if (path == Path::TwoWay && ledger.pending() == 1)
                m_connects = session.Connects(); // the connection this label went over
            bytesBefore = bytesNow;
            progress.Done(r - m_o.fromRow + 1);
            if (path == Path::TwoWay && ledger.pending() >= m_o.confirmEvery) {
                Confirm(session, ledger, where());
                bytesBefore = session.BytesSent(); // the query's bytes are no label's
            }
            if (path == Path::Render &&
                (rendered == nullptr || m_eachLabel || m_unflushedBytes >= kRenderFlushBytes ||
                 m_unflushed.size() >= kRenderFlushLabels))
                Flush(rendered, *output, ledger);
        }
        progress.End();
        if (path == Path::TwoWay && ledger.pending() > 0)
            Confirm(session, ledger, m_what);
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
    uint64_t m_connects = 0;  // the interface's connects when the pending labels began
    bool m_eachLabel = false; // render: each label goes on to the output as it is made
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
