#include <chrono>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <string>

#include "tessel.h"

uint16_t logDriver = 1;

namespace {

struct LogState {
    std::mutex mutex;
    FILE* file = nullptr;
    std::string path; // meaningful only while file is open
};

// Never destroyed: a library's static destructors may still log after this one's would run.
LogState& State() {
    static LogState* const state = new LogState;
    return *state;
}

// "YYYY-MM-DD HH:MM:SS.mmm " in local time: 24 characters.
std::string Timestamp() {
    const auto now = std::chrono::system_clock::now();
    const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    const auto millis =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() %
        1000;
    std::tm local{};
    localtime_r(&seconds, &local);
    char text[40];
    const size_t n = std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &local);
    std::snprintf(text + n, sizeof text - n, ".%03d ", static_cast<int>(millis < 0 ? 0 : millis));
    return text;
}

void CloseLocked(LogState& s) {
    if (s.file != nullptr)
        std::fclose(s.file);
    s.file = nullptr;
    s.path.clear();
}

} // namespace

// Every class is written: the log file itself is the switch.
void Log(uint16_t /*logClass*/, const char* format, ...) {
    if (format == nullptr)
        return;
    va_list args;
    va_start(args, format);
    try {
        LogState& s = State();
        std::lock_guard lock(s.mutex);
        if (s.file != nullptr) {
            std::string text = AfxFormatV(format, args);
            if (text.empty() || text.back() != '\n')
                text += '\n';
            // The stamp is taken under the lock, so the lines of the file are in time order.
            const std::string line = Timestamp() + text;
            std::fwrite(line.data(), 1, line.size(), s.file);
            std::fflush(s.file);
        }
    } catch (...) {
        // Out of memory: the line is lost, the caller goes on.
    }
    va_end(args);
}

void LogToFile(const char* path) {
    try {
        LogState& s = State();
        std::lock_guard lock(s.mutex);
        CloseLocked(s);
        if (path == nullptr || *path == '\0')
            return;
        // "e": the descriptor is not inherited by programs the host starts.
        s.file = std::fopen(path, "ae");
        if (s.file != nullptr)
            s.path = path;
    } catch (...) {
        CloseLocked(State());
    }
}

void LogClose() {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    CloseLocked(s);
}

// The text stays valid until the next LogToFile or LogClose.
const char* LogGetFilename() {
    LogState& s = State();
    std::lock_guard lock(s.mutex);
    return s.file != nullptr ? s.path.c_str() : nullptr;
}
