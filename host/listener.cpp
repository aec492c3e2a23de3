#include "listener.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <csignal>
#include <cstring>
#include <deque>
#include <filesystem>
#include <optional>

#include "host_error.h"
#include "label_framer.h"
#include "printer_model.h"
#include "stop_signals.h"
#include "stored_formats.h"
#include "text_utils.h"

namespace host {

namespace {

using Clock = std::chrono::steady_clock;

// A client that has this much of its answers unread is not read from until it catches up: a
// client that asks ~HS and never reads holds this much of the stand-in's memory, and one read
// of its queries more.
constexpr size_t kMaxUnread = 64 * 1024;
constexpr size_t kReadChunk = 65536;
// Out of descriptors or memory, accept is tried again after this, doubling up to the maximum.
constexpr auto kFirstBackoff = std::chrono::milliseconds(100);
constexpr auto kMaxBackoff = std::chrono::milliseconds(1600);

void SetNonBlocking(int fd) { fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK); }

struct PendingAnswer {
    Clock::time_point due;
    std::string bytes;
};

// One stream: a TCP connection or the pseudo-terminal.
struct Client {
    int fd = -1;
    std::string peer; // "127.0.0.1:40122", "serial /tmp/printer"
    bool serial = false;
    uint64_t received = 0; // every byte, also the blanks between labels and the ~HS
    unsigned labels = 0;
    explicit Client(size_t maxLabel) : framer(maxLabel) {}
    LabelFramer framer;
    std::deque<PendingAnswer> answers; // not yet due
    size_t answerBytes = 0;            // of those
    std::string out;                   // due, not yet written
    std::string held; // read but not yet taken: its answers would overrun the bound
    size_t Unread() const { return out.size() + answerBytes; }
};

} // namespace

std::string HostStatusText(const StandInState& s) {
    char text[200];
    const unsigned formats = std::min(s.formats - std::min(s.formats, s.labelsRemaining), 999u);
    std::snprintf(text, sizeof text,
                  "\x02"
                  "030,%d,%d,%04u,%03u,%d,0,%d,000,%d,%d,%d\x03\r\n"
                  "\x02"
                  "001,0,%d,%d,1,2,6,%d,%08u,1,000\x03\r\n"
                  "\x02"
                  "1234,0\x03\r\n",
                  s.paperOut, s.paused, std::min(s.labelLength, 9999u), formats, s.bufferFull,
                  s.partialFormat, s.corruptRam, s.underTemperature, s.overTemperature, s.headOpen,
                  s.ribbonOut, s.labelWaiting, s.labelsRemaining);
    return text;
}

std::string ApplyStandInLine(StandInState& s, const std::string& line) {
    std::vector<std::string> words;
    size_t pos = 0;
    while (pos < line.size()) {
        const size_t start = line.find_first_not_of(" \t\r\n", pos);
        if (start == std::string::npos)
            break;
        const size_t end = std::min(line.find_first_of(" \t\r\n", start), line.size());
        words.push_back(line.substr(start, end - start));
        pos = end;
    }
    if (words.empty())
        return "";
    const auto number = [&]() -> std::optional<unsigned> {
        if (words.size() != 2)
            return std::nullopt;
        const std::optional<int32_t> n = ParseInt32(words[1]);
        if (!n || *n < 0)
            return std::nullopt;
        return static_cast<unsigned>(*n);
    };
    if (EqualNoCase(words[0], "delay")) {
        const auto n = number();
        if (!n)
            return "\"delay\" takes milliseconds: \"delay 500\"";
        s.replyDelayMs = *n;
        return "";
    }
    if (EqualNoCase(words[0], "cut")) {
        const auto n = number();
        if (!n)
            return "\"cut\" takes a count of bytes, 0 for whole answers: \"cut 40\"";
        s.replyCut = *n;
        return "";
    }
    const std::pair<const char*, bool StandInState::*> conditions[] = {
        {"paper-out", &StandInState::paperOut},
        {"pause", &StandInState::paused},
        {"paused", &StandInState::paused},
        {"head-open", &StandInState::headOpen},
        {"ribbon-out", &StandInState::ribbonOut},
        {"buffer-full", &StandInState::bufferFull},
        {"under-temperature", &StandInState::underTemperature},
        {"over-temperature", &StandInState::overTemperature},
        {"corrupt-ram", &StandInState::corruptRam},
        {"label-waiting", &StandInState::labelWaiting},
    };
    for (const auto& [name, flag] : conditions) {
        if (!EqualNoCase(words[0], name))
            continue;
        if (words.size() == 2 && EqualNoCase(words[1], "on"))
            s.*flag = true;
        else if (words.size() == 2 && EqualNoCase(words[1], "off"))
            s.*flag = false;
        else
            return "\"" + words[0] + "\" takes on or off";
        return "";
    }
    return "unknown input \"" + line +
           "\" (conditions: paper-out, pause, head-open, ribbon-out, buffer-full, "
           "under-temperature, over-temperature, corrupt-ram, label-waiting, each with on or "
           "off; delay MS; cut N; restart; restart after N)";
}

std::string ShowBytes(const std::string& bytes) {
    std::string shown;
    shown.reserve(bytes.size());
    size_t pos = 0;
    while (pos < bytes.size()) {
        const std::string_view rest = std::string_view(bytes).substr(pos);
        const size_t bad = std::min(FindInvalidUtf8(rest), rest.size());
        for (char c : rest.substr(0, bad)) {
            const auto u = static_cast<unsigned char>(c);
            if ((u < 0x20 && c != '\t' && c != '\r' && c != '\n') || u == 0x7f) {
                char escaped[8];
                std::snprintf(escaped, sizeof escaped, "\\x%02X", u);
                shown += escaped;
            } else {
                shown += c;
            }
        }
        if (bad < rest.size()) {
            char escaped[8];
            std::snprintf(escaped, sizeof escaped, "\\x%02X",
                          static_cast<unsigned char>(rest[bad]));
            shown += escaped;
        }
        pos += bad + 1;
    }
    return shown;
}

struct StandInPrinter::Impl {
    ListenOptions options;
    std::FILE* out;
    std::FILE* err;
    int listenFd = -1;
    uint16_t port = 0;
    int wake[2] = {-1, -1}; // Control and Stop write here; the loop reads
    int serialMaster = -1;
    int serialSlave = -1; // kept open, so that the master never hangs up between users
    std::vector<std::unique_ptr<Client>> clients;
    unsigned labels = 0;
    unsigned closed = 0;
    bool stopping = false;
    std::string inputLine; // of inputFd, up to its line feed
    std::string wakeLine;
    Clock::time_point nextPrint{};
    Clock::time_point acceptAgain{};
    std::chrono::milliseconds backoff{0};
    const sigset_t* waitMask = nullptr; // of Run: the signals it lets through stop it

    mutable std::mutex mutex; // guards what other threads read and write below
    std::atomic<bool> stopAsked{false};
    std::atomic<bool> restartAsked{false};
    std::atomic<uint64_t> restartAfter{0}; // bytes of the clients until a restart; 0: none
    bool restartHere = false;              // the byte came: nothing more is taken until the restart

    // Power off and on: what was not printed is lost, and every connection with it.
    void Restart() {
        unsigned lost = 0;
        {
            std::lock_guard lock(mutex);
            lost = state.formats;
            Restarted(state);
        }
        formats.Forget();
        restartHere = false;
        for (size_t i = clients.size(); i-- > 0;) {
            Client& c = *clients[i];
            c.answers.clear();
            c.answerBytes = 0;
            c.out.clear();
            c.held.clear();
            c.framer.Restart();
            if (c.serial)
                continue;
            const linger reset{1, 0};
            setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            Closed(i);
        }
        Show("restart: " + std::to_string(lost) + " label" + (lost == 1 ? "" : "s") +
             " not printed lost\n");
    }
    StandInState state;
    PrinterModel model;
    // The formats stored with ^DF (loop thread only).
    zplrender::FormatMemory formats;
    std::vector<std::string> received;

    void Show(const std::string& text) const {
        std::fwrite(text.data(), 1, text.size(), out);
        std::fflush(out);
    }
    void Note(const std::string& text) const {
        std::fprintf(err, "listen: %s\n", text.c_str());
        std::fflush(err);
    }

    void OpenTcp() {
        listenFd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (listenFd < 0)
            throw HostError(std::string("listen: no socket: ") + std::strerror(errno));
        const int yes = 1;
        setsockopt(listenFd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(options.port);
        if (bind(listenFd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(listenFd, 16) != 0)
            throw HostError("listen: cannot listen on 127.0.0.1:" + std::to_string(options.port) +
                            ": " + std::strerror(errno));
        socklen_t length = sizeof address;
        getsockname(listenFd, reinterpret_cast<sockaddr*>(&address), &length);
        port = ntohs(address.sin_port);
    }

    void OpenSerial() {
        namespace fs = std::filesystem;
        std::error_code ec;
        if (fs::symlink_status(options.serial, ec).type() != fs::file_type::not_found)
            throw HostError("listen: " + options.serial + " exists already");
        serialMaster = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (serialMaster < 0 || grantpt(serialMaster) != 0 || unlockpt(serialMaster) != 0)
            throw HostError(std::string("listen: no pseudo-terminal: ") + std::strerror(errno));
        const char* slave = ptsname(serialMaster);
        if (slave == nullptr)
            throw HostError(std::string("listen: no pseudo-terminal: ") + std::strerror(errno));
        const std::string slaveName = slave;
        serialSlave = open(slaveName.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (serialSlave < 0)
            throw HostError("listen: cannot open " + slaveName + ": " + std::strerror(errno));
        // Raw: no echo of what the driver sends, no line-end translation of the answers.
        termios tio{};
        tcgetattr(serialSlave, &tio);
        cfmakeraw(&tio);
        tcsetattr(serialSlave, TCSANOW, &tio);
        SetNonBlocking(serialMaster);
        fs::create_symlink(slaveName, options.serial, ec);
        if (ec)
            throw HostError("listen: cannot link " + options.serial + ": " + ec.message());
        auto c = std::make_unique<Client>(options.maxLabel);
        c->fd = serialMaster;
        c->peer = "serial " + options.serial;
        c->serial = true;
        clients.push_back(std::move(c));
    }

    void CloseAll() {
        for (const auto& c : clients)
            if (!c->serial)
                close(c->fd);
        clients.clear();
        for (int* fd : {&listenFd, &serialMaster, &serialSlave, &wake[0], &wake[1]}) {
            if (*fd >= 0)
                close(*fd);
            *fd = -1;
        }
        if (!options.serial.empty()) {
            std::error_code ec;
            if (std::filesystem::is_symlink(options.serial, ec))
                std::filesystem::remove(options.serial, ec);
        }
    }

    // A stop signal that ppoll did not deliver: it returns the descriptors that are ready
    // without taking a pending signal, which a client that keeps sending keeps ready.
    void TakePendingSignal() {
        if (waitMask == nullptr || g_stop != 0)
            return;
        sigset_t pending;
        if (sigpending(&pending) != 0)
            return;
        for (int signal : {SIGINT, SIGTERM})
            if (sigismember(&pending, signal) == 1 && sigismember(waitMask, signal) == 0) {
                const sigset_t one = [&] {
                    sigset_t set;
                    sigemptyset(&set);
                    sigaddset(&set, signal);
                    return set;
                }();
                const timespec now{0, 0};
                if (sigtimedwait(&one, nullptr, &now) == signal)
                    g_stop = signal;
            }
    }

    bool Done() const {
        return stopping || (waitMask != nullptr && g_stop != 0) || (options.count > 0 && labels >= options.count) ||
               (options.once && closed > 0);
    }

    bool PrintingStops(const StandInState& s) const {
        return s.paused || s.paperOut || s.headOpen || s.ribbonOut;
    }

    Clock::duration PrintPeriod() const {
        return std::chrono::duration_cast<Clock::duration>(
            std::chrono::duration<double>(1.0 / options.printRate));
    }

    // Labels in the buffer go out at the print rate, or at once, unless printing stops. Called
    // with the lock held.
    void PrintDueLocked(Clock::time_point now) {
        if (state.formats == 0)
            return;
        if (options.printRate <= 0) {
            if (!PrintingStops(state))
                state.formats = 0;
            return;
        }
        if (PrintingStops(state)) {
            nextPrint = now + PrintPeriod(); // a label takes its time again once it goes on
            return;
        }
        while (state.formats > 0 && now >= nextPrint) {
            --state.formats;
            nextPrint += PrintPeriod();
        }
    }
    void PrintDue(Clock::time_point now) {
        std::lock_guard lock(mutex);
        PrintDueLocked(now);
    }

    void ApplyLine(const std::string& line) {
        if (IsRestartLine(line)) {
            restartAsked = true;
            return;
        }
        if (const std::optional<uint64_t> bytes = RestartAfterLine(line)) {
            restartAfter = *bytes;
            restartAsked = *bytes == 0;
            return;
        }
        std::string error;
        {
            std::lock_guard lock(mutex);
            error = ApplyStandInLine(state, line);
        }
        if (!error.empty())
            Note(error);
    }

    // Reads lines from fd into buffer; false at its end.
    bool ReadLines(int fd, std::string& buffer) {
        char chunk[1024];
        const ssize_t n = read(fd, chunk, sizeof chunk);
        if (n < 0)
            return errno == EINTR || errno == EAGAIN;
        if (n == 0)
            return false;
        buffer.append(chunk, static_cast<size_t>(n));
        for (size_t lf = buffer.find('\n'); lf != std::string::npos; lf = buffer.find('\n')) {
            ApplyLine(buffer.substr(0, lf));
            buffer.erase(0, lf + 1);
        }
        // A line is never longer than this; what is, is not a command.
        if (buffer.size() > 4096) {
            Note("input line longer than 4096 bytes ignored");
            buffer.clear();
        }
        return true;
    }

    void Accept() {
        for (;;) {
            sockaddr_in peer{};
            socklen_t length = sizeof peer;
            const int fd = accept4(listenFd, reinterpret_cast<sockaddr*>(&peer), &length,
                                   SOCK_CLOEXEC | SOCK_NONBLOCK);
            if (fd < 0) {
                if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
                    backoff = backoff.count() == 0 ? kFirstBackoff
                                                   : std::min(backoff * 2, kMaxBackoff);
                    acceptAgain = Clock::now() + backoff;
                    Note(std::string("cannot take a connection: ") + std::strerror(errno) +
                         " (trying again in " + std::to_string(backoff.count()) + " ms)");
                }
                // EAGAIN: taken all; ECONNABORTED and the like: that client gave up.
                return;
            }
            backoff = std::chrono::milliseconds(0);
            char host[INET_ADDRSTRLEN] = "?";
            inet_ntop(AF_INET, &peer.sin_addr, host, sizeof host);
            const std::string name = std::string(host) + ":" + std::to_string(ntohs(peer.sin_port));
            const size_t open = static_cast<size_t>(std::count_if(
                clients.begin(), clients.end(), [](const auto& c) { return !c->serial; }));
            if (open >= options.maxClients) {
                const std::string busy = "busy: " + std::to_string(open) +
                                         " connections are open, the most this printer takes; "
                                         "try again later\r\n";
                [[maybe_unused]] const ssize_t n =
                    send(fd, busy.data(), busy.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
                close(fd);
                Show("connection from " + name + " refused: " + std::to_string(open) +
                     " connections open\n");
                continue;
            }
            auto c = std::make_unique<Client>(options.maxLabel);
            c->fd = fd;
            c->peer = name;
            clients.push_back(std::move(c));
        }
    }

    void QueueAnswer(Client& c) {
        StandInState s;
        {
            std::lock_guard lock(mutex);
            PrintDueLocked(Clock::now()); // what a change of conditions let go meanwhile
            state.partialFormat = AnyPartial();
            s = state;
            model.Count(s, options.printRate > 0 && !PrintingStops(state));
        }
        std::string answer = HostStatusText(s);
        if (s.replyCut > 0 && s.replyCut < answer.size())
            answer.resize(s.replyCut);
        c.answerBytes += answer.size();
        c.answers.push_back(
            {Clock::now() + std::chrono::milliseconds(s.replyDelayMs), std::move(answer)});
    }

    bool AnyPartial() const {
        return std::any_of(clients.begin(), clients.end(),
                           [](const auto& c) { return c->framer.InLabel(); });
    }

    // A download, a directory query or a recall: what the printer's memory makes of it. true
    // when the label was a download or a query, which prints nothing; a recall is expanded
    // into expanded with the line that tells it in recall.
    bool StoredLabel(Client& c, const std::string& label, uint64_t bytes, std::string& expanded,
                     std::string& recall) {
        StandInState s;
        {
            std::lock_guard lock(mutex);
            s = state;
        }
        zplrender::StoredLabel taken = formats.Take(label);
        const std::string from = std::to_string(bytes) + " bytes from " + c.peer;
        switch (taken.kind) {
        case zplrender::StoredLabel::Kind::Plain:
            return false;
        case zplrender::StoredLabel::Kind::Download:
            Show("format " + taken.file + (taken.known ? " stored: " : " not stored: ") + from +
                 (taken.known ? "" : ", more than the memory has free") + "\n");
            return true;
        case zplrender::StoredLabel::Kind::Directory:
            Show("directory of " + taken.file + " asked: " + from + "\n");
            // Late or cut as the status answers are, when the input says so.
            if (s.replyCut > 0 && s.replyCut < taken.expanded.size())
                taken.expanded.resize(s.replyCut);
            c.answerBytes += taken.expanded.size();
            c.answers.push_back({Clock::now() + std::chrono::milliseconds(s.replyDelayMs),
                                 std::move(taken.expanded)});
            return true;
        case zplrender::StoredLabel::Kind::Recall:
            expanded = std::move(taken.expanded);
            recall = "recall of " + taken.file + ": " + from +
                     (taken.known ? "" : ", a format this printer does not hold") + "\n";
            return false;
        }
        return false;
    }

    void LabelEnded(Client& c, bool tooLong) {
        uint64_t bytes = c.framer.LabelBytes();
        if (tooLong) {
            Show("label dropped: " + std::to_string(bytes) + " bytes from " + c.peer +
                 ", more than the " + std::to_string(options.maxLabel) + " a label may have\n");
            return;
        }
        std::string expanded, recall;
        if (StoredLabel(c, c.framer.Label(), bytes, expanded, recall))
            return;
        if (!recall.empty()) {
            Show(recall);
            bytes = expanded.size();
        }
        const std::string& label = recall.empty() ? c.framer.Label() : expanded;
        ++labels;
        ++c.labels;
        Show("label " + std::to_string(labels) + ": " + std::to_string(bytes) + " bytes from " +
             c.peer + "\n" + ShowBytes(label) + "\n");
        if (options.onLabel)
            if (const std::string note = options.onLabel(labels, label); !note.empty())
                Show(note + "\n");
        std::lock_guard lock(mutex);
        if (state.formats == 0 && options.printRate > 0)
            nextPrint = Clock::now() + PrintPeriod();
        ++state.formats;
        PrintDueLocked(Clock::now());
        // The latest ^LL sets the label length that ~HS reports.
        for (size_t at = label.find("^LL"); at != std::string::npos;
             at = label.find("^LL", at + 3)) {
            const size_t digits = label.find_first_not_of("0123456789", at + 3);
            const std::string number = label.substr(at + 3, digits - at - 3);
            if (!number.empty() && number.size() <= 5)
                state.labelLength = static_cast<unsigned>(std::stoul(number));
        }
        if (options.keepLabels)
            received.push_back(label);
    }

    void ShowIgnored(const Client& c, uint64_t bytes) {
        Show("ignored: " + std::to_string(bytes) + " byte" + (bytes == 1 ? "" : "s") +
             " outside ^XA...^XZ from " + c.peer + "\n");
    }

    // Takes bytes until a limit ends the run, or until the client's unread answers reach their
    // bound: the rest waits in held, and the client is not read from until it catches up.
    void Consume(Client& c, const char* data, size_t n) {
        size_t pos = 0;
        while (pos < n && !Done() && !restartHere) {
            if (c.Unread() >= kMaxUnread) {
                c.held.assign(data + pos, n - pos);
                return;
            }
            // A restart at a byte: the framer gets the bytes up to it, the rest is lost.
            const uint64_t countdown = restartAfter.load();
            const size_t offered = countdown > 0
                                       ? static_cast<size_t>(std::min<uint64_t>(countdown, n - pos))
                                       : n - pos;
            LabelFramer::Event event;
            const size_t taken = c.framer.Take(std::string_view(data + pos, offered), event);
            c.received += taken;
            pos += taken;
            if (countdown > 0 && taken > 0 && restartAfter.fetch_sub(taken) == taken)
                restartAsked = restartHere = true;
            switch (event) {
            case LabelFramer::Event::None:
                break;
            case LabelFramer::Event::Query:
                QueueAnswer(c);
                break;
            case LabelFramer::Event::Ignored:
                ShowIgnored(c, c.framer.IgnoredRun());
                break;
            case LabelFramer::Event::Label:
            case LabelFramer::Event::TooLong:
                LabelEnded(c, event == LabelFramer::Event::TooLong);
                break;
            }
        }
    }

    // The bytes a client sent while its answers were at their bound.
    void TakeHeld(Client& c) {
        if (c.held.empty() || c.Unread() >= kMaxUnread)
            return;
        std::string held;
        held.swap(c.held);
        Consume(c, held.data(), held.size());
    }

    std::string Summary(const Client& c) const {
        std::string text = std::to_string(c.received) + " bytes received, " +
                           std::to_string(c.labels) + " label" + (c.labels == 1 ? "" : "s");
        if (const uint64_t ignored = c.framer.IgnoredTotal(); ignored > 0)
            text += ", " + std::to_string(ignored) + " byte" + (ignored == 1 ? "" : "s") +
                    " outside ^XA...^XZ ignored";
        return text;
    }

    void Closed(size_t index) {
        Client& c = *clients[index];
        if (c.framer.InLabel()) {
            const std::string rest = ShowBytes(c.framer.Label());
            Show("incomplete label: " + std::to_string(c.framer.LabelBytes()) +
                 " bytes without ^XZ from " + c.peer + "\n" + rest + "\n");
        } else if (c.framer.IgnoredRun() > 0) {
            ShowIgnored(c, c.framer.IgnoredRun());
        }
        Show("connection from " + c.peer + " closed: " + Summary(c) + "\n");
        close(c.fd);
        clients.erase(clients.begin() + static_cast<std::ptrdiff_t>(index));
        ++closed;
    }

    // False when the client has gone.
    bool ReadClient(Client& c) {
        char chunk[kReadChunk];
        for (int round = 0; round < 4; ++round) {
            const ssize_t n = read(c.fd, chunk, sizeof chunk);
            if (n > 0) {
                Consume(c, chunk, static_cast<size_t>(n));
                TakePendingSignal();
                if (c.Unread() >= kMaxUnread || !c.held.empty() || Done() || restartHere)
                    return true;
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return true;
            // A pseudo-terminal without a user answers EIO; it stays, for the next one.
            if (c.serial)
                return true;
            return false;
        }
        return true; // the rest next time round, after the others had their turn
    }

    // False when the client has gone.
    bool WriteClient(Client& c) {
        while (!c.out.empty()) {
            const ssize_t n = c.serial ? write(c.fd, c.out.data(), c.out.size())
                                       : send(c.fd, c.out.data(), c.out.size(), MSG_NOSIGNAL);
            if (n > 0) {
                c.out.erase(0, static_cast<size_t>(n));
                continue;
            }
            if (n < 0 && (errno == EAGAIN || errno == EINTR))
                return true;
            if (c.serial) {
                c.out.clear(); // nobody on the line: the answer is lost, as on a real one
                return true;
            }
            return false;
        }
        return true;
    }

    void MoveDueAnswers(Clock::time_point now) {
        for (const auto& c : clients)
            while (!c->answers.empty() && c->answers.front().due <= now) {
                c->out += c->answers.front().bytes;
                c->answerBytes -= c->answers.front().bytes.size();
                c->answers.pop_front();
            }
    }

    // Milliseconds until the next timed event (a late answer, a label printed, accept again),
    // -1 when there is none.
    int Timeout(Clock::time_point now) const {
        std::optional<Clock::time_point> next;
        const auto consider = [&](Clock::time_point t) {
            if (!next || t < *next)
                next = t;
        };
        for (const auto& c : clients)
            if (!c->answers.empty())
                consider(c->answers.front().due);
        {
            std::lock_guard lock(mutex);
            if (state.formats > 0 && !PrintingStops(state) && options.printRate > 0)
                consider(nextPrint);
        }
        if (backoff.count() > 0)
            consider(acceptAgain);
        if (!next)
            return -1;
        const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*next - now).count();
        return static_cast<int>(std::clamp<long long>(ms, 0, INT_MAX));
    }

    int Run(const sigset_t* mask, int inputFd) {
        waitMask = mask;
        bool inputOpen = inputFd >= 0;
        for (;;) {
            TakePendingSignal();
            if (Done() || stopAsked.load())
                break;
            if (restartAsked.exchange(false))
                Restart();
            const Clock::time_point now = Clock::now();
            PrintDue(now);
            bool full = false;
            {
                std::lock_guard lock(mutex);
                full = model.Full(state);
            }
            MoveDueAnswers(now);
            if (!full)
                for (const auto& c : clients)
                    TakeHeld(*c);
            std::vector<pollfd> fds;
            fds.push_back({wake[0], POLLIN, 0});
            const bool accepting = listenFd >= 0 && (backoff.count() == 0 || now >= acceptAgain);
            fds.push_back({accepting ? listenFd : -1, POLLIN, 0});
            fds.push_back({inputOpen ? inputFd : -1, POLLIN, 0});
            constexpr size_t kFirstClient = 3;
            for (const auto& c : clients) {
                short events = c->Unread() < kMaxUnread && c->held.empty() && !full ? POLLIN : 0;
                if (!c->out.empty())
                    events |= POLLOUT;
                fds.push_back({c->fd, events, 0});
            }
            const int ms = Timeout(now);
            timespec wait{ms / 1000, (ms % 1000) * 1000000L};
            if (ppoll(fds.data(), fds.size(), ms < 0 ? nullptr : &wait, waitMask) < 0) {
                if (errno == EINTR)
                    continue;
                throw HostError(std::string("listen: ppoll failed: ") + std::strerror(errno));
            }
            if (fds[0].revents != 0)
                ReadLines(wake[0], wakeLine);
            if (fds[2].revents != 0 && !ReadLines(inputFd, inputLine)) {
                if (!inputLine.empty())
                    ApplyLine(inputLine);
                inputLine.clear();
                inputOpen = false; // end of input: the stand-in goes on as it is
            }
            // Clients from the back: one that closes is erased without shifting the others.
            for (size_t i = clients.size(); i-- > 0;) {
                const short revents = fds[kFirstClient + i].revents;
                if (revents == 0)
                    continue;
                Client& c = *clients[i];
                bool alive = true;
                if ((revents & (POLLIN | POLLHUP | POLLERR)) != 0)
                    alive = ReadClient(c);
                MoveDueAnswers(Clock::now());
                if (alive && (revents & (POLLOUT | POLLIN)) != 0)
                    alive = WriteClient(c);
                if (!alive)
                    Closed(i);
            }
            if (fds[1].revents != 0)
                Accept();
        }
        // The pseudo-terminal never closes: its count is told at the end.
        for (const auto& c : clients)
            if (c->serial)
                Show(c->peer + ": " + Summary(*c) + "\n");
        const std::string taken =
            std::to_string(labels) + " label" + (labels == 1 ? "" : "s") + " taken";
        if (waitMask != nullptr && g_stop != 0)
            Show(std::string("stopped by ") + (g_stop == SIGINT ? "SIGINT" : "SIGTERM") + ": " +
                 taken + "\n");
        else
            Show("stopped: " + taken + "\n");
        return 0;
    }
};

StandInState CheckStartConditions(const ListenOptions& options) {
    StandInState state;
    std::vector<std::string> names;
    for (size_t start = 0; start <= options.status.size();) {
        const size_t comma = std::min(options.status.find(',', start), options.status.size());
        if (comma > start)
            names.push_back(options.status.substr(start, comma - start));
        start = comma + 1;
    }
    for (const std::string& name : names) {
        const std::string error = ApplyStandInLine(state, name + " on");
        if (!error.empty())
            throw HostError("listen: --status: unknown condition \"" + name +
                            "\" (paper-out, paused, head-open, ribbon-out, buffer-full, "
                            "under-temperature, over-temperature, corrupt-ram, label-waiting)");
    }
    return state;
}

StandInPrinter::StandInPrinter(const ListenOptions& options, std::FILE* out, std::FILE* err)
    : m(std::make_unique<Impl>()) {
    m->options = options;
    m->model.bufferFormats = options.bufferFormats;
    m->out = out;
    m->err = err;
    m->state = CheckStartConditions(options);
    if (!(options.printRate >= 0) || !std::isfinite(options.printRate))
        throw HostError("listen: --print-rate must be 0 or more labels a second");
    try {
        if (pipe2(m->wake, O_CLOEXEC | O_NONBLOCK) != 0)
            throw HostError(std::string("listen: no pipe: ") + std::strerror(errno));
        m->OpenTcp();
        if (!options.serial.empty())
            m->OpenSerial();
    } catch (...) {
        m->CloseAll();
        throw;
    }
}

StandInPrinter::~StandInPrinter() { m->CloseAll(); }

uint16_t StandInPrinter::Port() const { return m->port; }

int StandInPrinter::Run(const sigset_t* waitMask, int inputFd) {
    return m->Run(waitMask, inputFd);
}

void StandInPrinter::Stop() {
    m->stopAsked.store(true);
    const char lf = '\n';
    [[maybe_unused]] const ssize_t n = write(m->wake[1], &lf, 1);
}

void StandInPrinter::Control(const std::string& line) {
    // Applied at once, so that a test's next step sees it; the line feed wakes the loop to
    // print or answer what the change allows.
    m->ApplyLine(line);
    const char lf = '\n';
    [[maybe_unused]] const ssize_t n = write(m->wake[1], &lf, 1);
}

std::vector<std::string> StandInPrinter::Labels() const {
    std::lock_guard lock(m->mutex);
    return m->received;
}

StandInState StandInPrinter::State() const {
    std::lock_guard lock(m->mutex);
    StandInState s = m->state;
    m->model.Count(s, m->options.printRate > 0 && !m->PrintingStops(s));
    return s;
}

int Listen(const ListenOptions& options) {
    CatchStopSignals();
    // The signals stay blocked but while waiting in ppoll, so that one that comes between the
    // test of g_stop and the wait still ends the wait.
    sigset_t stopSignals, waitMask;
    sigemptyset(&stopSignals);
    sigaddset(&stopSignals, SIGINT);
    sigaddset(&stopSignals, SIGTERM);
    sigprocmask(SIG_BLOCK, &stopSignals, &waitMask);
    sigdelset(&waitMask, SIGINT);
    sigdelset(&waitMask, SIGTERM);
    ListenOptions served = options;
    served.keepLabels = false;
    StandInPrinter printer(served, stdout, stderr);
    std::printf("listening on 127.0.0.1:%u\n", unsigned{printer.Port()});
    if (!options.serial.empty())
        std::printf("listening on %s\n", options.serial.c_str());
    std::fflush(stdout);
    return printer.Run(&waitMask, STDIN_FILENO);
}

} // namespace host
