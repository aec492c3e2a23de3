#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <string>
#include <utility>

#include "tessel.h"

uint16_t logDriver = 1;

namespace {

struct LogState {
    std::mutex mutex;
    int fd = -1;
    std::string path; // meaningful only while the log is open
    // The stamp's seconds as last formatted, reused while the second lasts.
    std::time_t stampSecond = -1;
    char stampText[24] = {};
};

// Never destroyed: a library's static destructors may still log after this one's would run.
LogState& State() {
    static LogState* const state = new LogState;
    return *state;
}

// Whether the log is open, read without the lock: a closed log costs a call nothing more.
std::atomic<bool> g_open{false};

// "YYYY-MM-DD HH:MM:SS.mmm " in local time: 24 characters, appended to line.
void AppendStamp(LogState& s, std::string& line) {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    if (millis < 0)
        millis = 0;
    if (seconds != s.stampSecond) {
        std::tm local{};
        localtime_r(&seconds, &local);
        char text[40];
        if (std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local) != 19)
            std::snprintf(text, sizeof text, "0000-00-00 00:00:00");
        std::char_traits<char>::copy(s.stampText, text, 19);
        s.stampSecond = seconds;
    }
    line.append(s.stampText, 19);
    const char tail[5] = {'.', static_cast<char>('0' + millis / 100),
                          static_cast<char>('0' + millis / 10 % 10),
                          static_cast<char>('0' + millis % 10), ' '};
    line.append(tail, sizeof tail);
}

// Leaves g_open to the caller: a switch from one file to another keeps it set throughout, so
// that no line of another thread is skipped during the switch.
void CloseLocked(LogState& s) {
    if (s.fd >= 0)
        close(s.fd);
    s.fd = -1;
    s.path.clear();
}

} // namespace

// Every class is written: the log file itself is the switch. A line is one write(2) of the
// whole formatted line on a descriptor opened for appending, with nothing buffered in the
// process: lines of several threads or processes never mix, and a crash loses no line that a
// Log call has returned from.
void Log(uint16_t /*logClass*/, const char* format, ...) {
    if (format == nullptr || !g_open.load(std::memory_order_relaxed))
        return;
    va_list args;
    va_start(args, format);
    try {
        std::string text = AfxFormatV(format, args);
        if (text.empty() || text.back() != '\n')
            text += '\n';
        LogState& s = State();
        std::lock_guard lock(s.mutex);
        if (s.fd >= 0) {
            // The stamp is taken under the lock, so the lines of the file are in time order.
            std::string line;
            line.reserve(24 + text.size());
            AppendStamp(s, line);
            line += text;
            for (size_t done = 0; done < line.size();) {
                const ssize_t n = write(s.fd, line.data() + done, line.size() - done);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0)
                    break; // the log's device is full or gone: the line is lost
                done += static_cast<size_t>(n);
            }
        }
    } catch (...) {
        // Out of memory: the line is lost, the caller goes on.
    }
    va_end(args);
}

// Opens path for appending without ever waiting: O_NONBLOCK makes the open of a FIFO without
// a reader fail at once (ENXIO) instead of waiting for one, and that of a device return
// without waiting for its carrier. A regular file or a character device is kept with
// O_NONBLOCK cleared again, so that a line is written whole. A pipe that has a reader (the
// host program's standard error piped on, as /dev/stderr) is kept with O_NONBLOCK: a line its
// reader has no room for is lost, and no request waits for the reader. -1 and why otherwise.
int OpenLogFile(const char* path, std::string& why, int& err) {
    // O_CLOEXEC: the descriptor is not inherited by programs the host starts.
    const int fd =
        open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NOCTTY | O_NONBLOCK, 0666);
    if (fd < 0) {
        err = errno;
        why = std::strerror(err);
        return -1;
    }
    struct stat st {};
    err = 0;
    if (fstat(fd, &st) != 0) {
        err = errno;
        why = std::strerror(err);
    } else if (S_ISFIFO(st.st_mode)) {
        return fd;
    } else if (!S_ISREG(st.st_mode) && !S_ISCHR(st.st_mode)) {
        why = "it is neither a regular file nor a character device";
    } else {
        const int flags = fcntl(fd, F_GETFL);
        if (flags >= 0 && fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) == 0)
            return fd;
        err = errno;
        why = std::strerror(err);
    }
    close(fd);
    return -1;
}

BOOL LogToFile(const char* path, std::string* refusal) {
    if (refusal != nullptr)
        refusal->clear();
    try {
        // The open happens outside the lock: however long it takes, no Log call waits for it.
        int fd = -1;
        int err = 0;
        std::string why;
        const bool wanted = path != nullptr && *path != '\0';
        if (wanted)
            fd = OpenLogFile(path, why, err);
        std::string kept = fd >= 0 ? std::string(path) : std::string();
        int previous = -1;
        {
            LogState& s = State();
            std::lock_guard lock(s.mutex);
            previous = std::exchange(s.fd, fd);
            s.path.swap(kept);
            g_open.store(fd >= 0, std::memory_order_relaxed);
        }
        if (previous >= 0)
            close(previous);
        if (!wanted || fd >= 0)
            return TRUE;
        if (refusal != nullptr)
            *refusal = why;
        errno = err;
        return FALSE;
    } catch (...) {
        LogClose();
        if (refusal != nullptr)
            *refusal = "out of memory";
        return FALSE;
    }
}

void LogClose() {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    CloseLocked(s);
    g_open.store(false, std::memory_order_relaxed);
}

// The text stays valid until the next LogToFile or LogClose.
const char* LogGetFilename() {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    return s.fd >= 0 ? s.path.c_str() : nullptr;
}
