#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "tessel.h"
#include "test_support.h"

namespace {

// Binary mode keeps line feeds exactly as written. A file that is empty or can't be opened gives
// an empty string.
std::string Slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Whether text starts with "YYYY-MM-DD HH:MM:SS.mmm ", each field in its range.
bool StartsWithStamp(std::string_view text) {
    // A 'd' stands for any digit and every other character for itself. The shape is 24 characters
    // long, the number the tests cut off to reach the message.
    constexpr std::string_view shape = "dddd-dd-dd dd:dd:dd.ddd ";
    if (text.size() < shape.size())
        return false;
    for (size_t i = 0; i < shape.size(); ++i) {
        const bool digit = text[i] >= '0' && text[i] <= '9';
        if (shape[i] == 'd' ? !digit : text[i] != shape[i])
            return false;
    }
    // Reads two digits as a number: '0' and '7' at offset 5 give month 7. It relies on the loop
    // above having proved that these positions hold digits.
    auto field = [&](size_t at) { return (text[at] - '0') * 10 + (text[at + 1] - '0'); };
    const int month = field(5), day = field(8), hour = field(11), minute = field(14),
              second = field(17);
    // Hours, minutes and seconds need no lower bound, as two digits can't be negative. Second 60
    // allows for a leap second, and the day isn't matched against the month's length.
    return month >= 1 && month <= 12 && day >= 1 && day <= 31 && hour <= 23 && minute <= 59 &&
           second <= 60;
}

// The file's text with every line's stamp checked and removed.
std::string WithoutStamps(const std::string& text) {
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Moves end past the line feed so that the feed stays with its line; a last line without
        // one runs to the end of the text.
        end = end == std::string::npos ? text.size() : end + 1;
        const std::string_view line(text.data() + start, end - start);
        if (StartsWithStamp(line))
            out += line.substr(24);
        else
            ADD_FAILURE() << "line without a stamp: " << line;
        start = end;
    }
    return out;
}

class LogTest : public ::testing::Test {
  protected:
    // Runs before dir is destroyed, so the log no longer holds a file in that folder, and the next
    // test starts with a closed log.
    void TearDown() override { LogClose(); }
    test::TempDir dir;
};

TEST_F(LogTest, LineIsStampTextAndOneLineFeed) {
    const std::string path = dir.file("kit.log");
    LogToFile(path.c_str());
    ASSERT_NE(LogGetFilename(), nullptr);
    EXPECT_EQ(std::string(LogGetFilename()), path);
    // Not a literal: the compiler's printf check does not know MSVC's "%hs".
    const char* format = "port %d opened as %hs, %s";
    Log(logDriver, format, 3, "narrow", "plain");
    const std::string text = Slurp(path);
    EXPECT_TRUE(StartsWithStamp(text)) << text;
    // The min keeps substr from throwing when the text is shorter than a stamp, so the test
    // reports a mismatch instead.
    EXPECT_EQ(text.substr(std::min<size_t>(24, text.size())), "port 3 opened as narrow, plain\n");
}

TEST_F(LogTest, TrailingLineFeedIsNotDoubled) {
    struct Row {
        const char* text;
        const char* written;
    };
    // A line feed is added only when the text doesn't already end in one: "" becomes "\n", while
    // "\n" stays as it is. Feeds inside the text are kept and get no stamp of their own.
    const Row rows[] = {
        {"plain", "plain\n"},
        {"ends in a line feed\n", "ends in a line feed\n"},
        {"", "\n"},
        {"\n", "\n"},
        {"two\nlines", "two\nlines\n"},
        {"blank line kept\n\n", "blank line kept\n\n"},
    };
    for (const Row& r : rows) {
        const std::string path = dir.file("row.log");
        std::remove(path.c_str());
        LogToFile(path.c_str());
        Log(logDriver, "%s", r.text);
        LogClose();
        const std::string text = Slurp(path);
        ASSERT_TRUE(StartsWithStamp(text)) << text;
        EXPECT_EQ(text.substr(24), r.written);
    }
}

TEST_F(LogTest, NothingIsWrittenWhileClosed) {
    const std::string path = dir.file("kit.log");
    Log(logDriver, "before any file");
    LogToFile(path.c_str());
    Log(logDriver, "one");
    LogClose();
    EXPECT_EQ(LogGetFilename(), nullptr);
    Log(logDriver, "after close");
    EXPECT_EQ(WithoutStamps(Slurp(path)), "one\n");
}

TEST_F(LogTest, SwitchingFilesClosesTheFirstAndReopeningAppends) {
    const std::string a = dir.file("a.log"), b = dir.file("b.log");
    LogToFile(a.c_str());
    Log(logDriver, "one");
    LogToFile(b.c_str());
    Log(logDriver, "two");
    EXPECT_EQ(std::string(LogGetFilename()), b);
    LogToFile(a.c_str());
    Log(logDriver, "three");
    EXPECT_EQ(WithoutStamps(Slurp(a)), "one\nthree\n");
    EXPECT_EQ(WithoutStamps(Slurp(b)), "two\n");
}

TEST_F(LogTest, EmptyNullOrUnopenablePathLeavesTheLogClosed) {
    const std::string a = dir.file("a.log");
    const std::string unopenable = dir.file("no-such-folder/x.log");
    for (const char* path : {"", static_cast<const char*>(nullptr), unopenable.c_str()}) {
        // Opens a good file first in each round, so that the bad path has an open log to close.
        // Had the old file stayed in use, "lost" would turn up in a.log.
        LogToFile(a.c_str());
        LogToFile(path);
        EXPECT_EQ(LogGetFilename(), nullptr) << (path ? path : "(null)");
        Log(logDriver, "lost");
    }
    EXPECT_EQ(Slurp(a), "");
}

// The file status flags of the descriptor this process holds open on path, or -1.
int OpenFlagsOf(const std::string& path) {
    std::error_code error;
    const std::filesystem::path wanted = std::filesystem::weakly_canonical(path, error);
    for (const auto& entry : std::filesystem::directory_iterator("/proc/self/fd", error)) {
        std::error_code linkError;
        if (std::filesystem::read_symlink(entry.path(), linkError) != wanted)
            continue;
        std::ifstream info("/proc/self/fdinfo/" + entry.path().filename().string());
        for (std::string key; info >> key;) {
            if (key == "flags:") {
                std::string octal;
                info >> octal;
                return static_cast<int>(std::stol(octal, nullptr, 8));
            }
        }
    }
    return -1;
}

// Whatever the path is, LogToFile returns at once: a regular file or a character device is
// kept and written without O_NONBLOCK (a line is never cut short), a pipe with a reader is kept
// and written with it (no line waits for the reader); anything else is refused with a reason
// and leaves the log closed. A FIFO with nobody reading it would hold an open without
// O_NONBLOCK for good.
TEST_F(LogTest, PathsThatWouldBlockAreRefusedAndNothingWaits) {
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0) << std::strerror(errno);
    const std::string readFifo = dir.file("read-fifo");
    ASSERT_EQ(mkfifo(readFifo.c_str(), 0600), 0);
    const int reader = open(readFifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    const std::string socketPath = dir.file("socket");
    const int listener = socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::strncpy(address.sun_path, socketPath.c_str(), sizeof address.sun_path - 1);
    ASSERT_EQ(bind(listener, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    const std::string folder = dir.file("folder");
    std::filesystem::create_directory(folder);
    const std::string regular = dir.file("kit.log");

    struct Row {
        const char* name;
        std::string path;
        const char* refusal; // part of the reason; null: kept
        bool nonBlocking = false;
    };
    const Row rows[] = {
        {"FIFO without a reader", fifo, "No such device or address"},
        {"socket", socketPath, "No such device or address"},
        {"folder", folder, "Is a directory"},
        {"missing folder", dir.file("none/kit.log"), "No such file or directory"},
        {"FIFO with a reader", readFifo, nullptr, true},
        {"character device", "/dev/null", nullptr},
        {"regular file", regular, nullptr},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(r.name);
        LogToFile(regular.c_str()); // an open log that a refused switch closes
        std::string why = "not set";
        const BOOL kept = LogToFile(r.path.c_str(), &why);
        if (r.refusal == nullptr) {
            EXPECT_TRUE(kept);
            EXPECT_EQ(why, "");
            ASSERT_NE(LogGetFilename(), nullptr);
            EXPECT_EQ(std::string(LogGetFilename()), r.path);
            const int flags = OpenFlagsOf(r.path);
            ASSERT_GE(flags, 0) << "no descriptor on the log file";
            EXPECT_EQ((flags & O_NONBLOCK) != 0, r.nonBlocking);
        } else {
            EXPECT_FALSE(kept);
            EXPECT_NE(why.find(r.refusal), std::string::npos) << why;
            EXPECT_EQ(LogGetFilename(), nullptr);
        }
        LogClose();
    }
    close(reader);
    close(listener);
}

// A pipe whose reader reads nothing: once the pipe is full, further lines are lost, and no Log
// call waits for the reader.
TEST_F(LogTest, AFullPipeLosesLinesAndNoCallWaits) {
    const std::string fifo = dir.file("fifo");
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    ASSERT_TRUE(LogToFile(fifo.c_str()));
    const long capacity = fcntl(reader, F_GETPIPE_SZ);
    ASSERT_GT(capacity, 0);
    const std::string line(1000, 'x');
    const long lines = 4 * capacity / 1000; // four times what the pipe holds
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (long i = 0; i < lines; ++i)
            Log(logDriver, "%s", line.c_str());
        done = true;
    });
    // A writer that waits for the reader only goes on once the pipe is read.
    std::string received;
    char buffer[65536];
    for (int round = 0; round < 1000 && !done; ++round)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    const bool returned = done.load();
    auto drain = [&] {
        for (ssize_t n; (n = read(reader, buffer, sizeof buffer)) > 0;)
            received.append(buffer, static_cast<size_t>(n));
    };
    while (!done) // only when the writer waits: read on, so that it ends
        drain();
    writer.join();
    LogClose();
    drain();
    close(reader);
    EXPECT_TRUE(returned) << "a Log call waited for the pipe's reader";
    EXPECT_LE(received.size(), static_cast<size_t>(capacity));
    EXPECT_GT(received.size(), 0u);
    EXPECT_EQ(received.size() % (24 + line.size() + 1), 0u) << "a line was cut";
}

// Lines long enough that an unguarded write would interleave; one thread keeps switching
// between two files meanwhile. Every line must arrive whole, exactly once, in one file.
TEST_F(LogTest, ConcurrentCallsGiveWholeLinesAndSwitchingLosesNone) {
    constexpr int kThreads = 8;
    constexpr int kLines = 300;
    const std::string a = dir.file("a.log"), b = dir.file("b.log");
    const std::string padding(200, '.');
    LogToFile(a.c_str());

    std::atomic<bool> done{false};
    std::thread switcher([&] {
        bool toB = true;
        while (!done.load()) {
            LogToFile((toB ? b : a).c_str());
            (void)LogGetFilename();
            toB = !toB;
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < kThreads; ++t)
        writers.emplace_back([&, t] {
            // t is captured by value because the loop goes on changing its own copy while this
            // thread runs.
            for (int i = 0; i < kLines; ++i)
                Log(logDriver, "thread %d line %d %s end", t, i, padding.c_str());
        });
    for (std::thread& w : writers)
        w.join();
    // Set only after the writers are joined, so that switching goes on during all their calls. The
    // switcher must be joined before LogClose, or it could open a file again afterwards.
    done = true;
    switcher.join();
    LogClose();

    std::map<std::pair<int, int>, int> seen;
    for (const std::string& path : {a, b}) {
        std::istringstream in(WithoutStamps(Slurp(path)));
        std::string l;
        while (std::getline(in, l)) {
            int t = -1, i = -1, used = 0;
            ASSERT_EQ(std::sscanf(l.c_str(), "thread %d line %d %n", &t, &i, &used), 2) << l;
            EXPECT_EQ(l.substr(static_cast<size_t>(used)), padding + " end") << l;
            ++seen[{t, i}];
        }
    }
    // 8 threads times 300 lines make 2400 different keys. The size shows that none is missing, and
    // the counts below that none was written twice.
    EXPECT_EQ(seen.size(), size_t{kThreads * kLines});
    for (const auto& [key, count] : seen)
        EXPECT_EQ(count, 1) << "thread " << key.first << " line " << key.second;
}


// Two processes log long lines into one file (longer than any stdio buffer, so that a line
// written in pieces would be cut by the other's); one of them is killed at the end without any
// chance to flush. Every line of both must be there, whole.
TEST_F(LogTest, LinesOfTwoProcessesNeverMixAndAKilledOneLosesNone) {
    constexpr int kLines = 200;
    const std::string path = dir.file("shared.log");
    const std::string padding(20000, '.');
    const auto writeLines = [&](int process) {
        LogToFile(path.c_str());
        for (int i = 0; i < kLines; ++i)
            Log(logDriver, "process %d line %d %s end", process, i, padding.c_str());
    };
    std::vector<pid_t> children;
    for (int process = 0; process < 2; ++process) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // Each child opens the file itself after the fork, so the two share the path but not
            // an open log.
            writeLines(process);
            // SIGKILL can't be caught, so no handler, destructor or exit code runs; a line still
            // held in the process's memory would be lost.
            if (process == 1)
                raise(SIGKILL);
            // Ends the child without exit handlers or static destructors and without returning
            // into the test runner, which must go on in the parent only.
            _exit(0);
        }
        children.push_back(child);
    }
    for (pid_t child : children) {
        int status = 0;
        // Both children must have ended before the file is read, or lines could still be on their
        // way.
        ASSERT_EQ(waitpid(child, &status, 0), child);
    }

    std::map<std::pair<int, int>, int> seen;
    std::istringstream in(WithoutStamps(Slurp(path)));
    std::string l;
    while (std::getline(in, l)) {
        int process = -1, i = -1, used = 0;
        // A line cut by the other process would fail here, in the padding comparison or already in
        // the stamp check. Messages show only 80 characters of the 20000 and more.
        ASSERT_EQ(std::sscanf(l.c_str(), "process %d line %d %n", &process, &i, &used), 2)
            << l.substr(0, 80);
        EXPECT_EQ(l.substr(static_cast<size_t>(used)), padding + " end") << l.substr(0, 80);
        ++seen[{process, i}];
    }
    EXPECT_EQ(seen.size(), size_t{2 * kLines});
    for (const auto& [key, count] : seen)
        EXPECT_EQ(count, 1) << "process " << key.first << " line " << key.second;
}

} // namespace
