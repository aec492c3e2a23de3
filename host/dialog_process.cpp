/*
 * Runs the driver's settings dialog in a forked child and brings its result back over two pipes.
 * The child hands the settings over, opens the dialog and writes one answer: a letter, then the
 * edited settings or a failure text. A second pipe carries the child's standard error. The parent
 * drains both pipes to their ends, reaps the child, and turns the answer into a DialogOutcome or a
 * HostError. An empty answer means the child ended before it could write one, so the cause comes
 * from its messages or its wait status.
 */
#include "dialog_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>

#include "host_error.h"
#include "host_value.h"
#include "session.h"
#include "settings_file.h"

namespace host {

namespace {

// The child's answer on its pipe: one of these bytes, then the settings file text (accepted)
// or the failure's text (failed).
constexpr char kAccepted = 'A';
constexpr char kNotAccepted = 'N';
constexpr char kFailed = 'E';

// A write may take only part of the bytes: if 4 of 10 go out, done is 4 and the next round starts
// at byte 4. An interrupted write is repeated from the same place.
void WriteAllTo(int fd, std::string_view bytes) {
    size_t done = 0;
    while (done < bytes.size()) {
        const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return; // the parent is gone: nobody to tell
        done += static_cast<size_t>(n);
    }
}

// It must not return, or the child would go on in the parent's code. Exceptions are turned into an
// answer here for the same reason.
[[noreturn]] void RunChild(DriverLibrary& driver, const Settings& settings, int answerFd,
                           int errorFd) {
    dup2(errorFd, STDERR_FILENO);
    close(errorFd);
    // An abort of the window framework is expected here; it leaves no core file behind.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);
    std::string answer;
    try {
        Value record;
        HandOver(driver, settings, record);
        // Only a result of 1 counts as accepted. The record is read back after the dialog has
        // ended, so it holds what the driver left in it.
        if (driver.DriverDialog(nullptr) == 1)
            answer = kAccepted + SettingsToJson(ReadRecord(record.get()));
        else
            answer = kNotAccepted;
    } catch (const std::exception& e) {
        answer = kFailed + std::string(e.what());
    } catch (...) {
        answer = kFailed + std::string("the settings dialog ended with an unknown failure");
    }
    // The answer goes out in one place, after the dialog. A process that aborts earlier leaves the
    // pipe empty, and the parent relies on that to tell the two ends apart.
    WriteAllTo(answerFd, answer);
    close(answerFd);
    // _exit does not flush stdio, so the child's own buffered output has to be written here.
    std::fflush(nullptr);
    // The process image is the parent's: none of its exit handlers are the child's to run.
    _exit(0);
}

// Reads both pipes to their ends; a chatty child never blocks on a full pipe meanwhile.
void ReadBoth(int answerFd, int errorFd, std::string& answer, std::string& errors) {
    pollfd fds[2] = {{answerFd, POLLIN, 0}, {errorFd, POLLIN, 0}};
    std::string* into[2] = {&answer, &errors};
    int open = 2;
    while (open > 0) {
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR)
                continue;
            throw HostError(std::string("configure: cannot wait for the settings dialog: ") +
                            std::strerror(errno));
        }
        // Any event leads to a read, not just POLLIN: a pipe whose writer has closed may report
        // POLLHUP alone, and the read that returns 0 is what ends the loop.
        for (int i = 0; i < 2; ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            char buffer[65536];
            const ssize_t n = read(fds[i].fd, buffer, sizeof buffer);
            if (n < 0 && (errno == EINTR || errno == EAGAIN))
                continue;
            // End of file and a lasting read error both finish the pipe. poll skips a negative
            // descriptor, so the other pipe can go on alone.
            if (n <= 0) {
                close(fds[i].fd);
                fds[i].fd = -1;
                --open;
                continue;
            }
            into[i]->append(buffer, static_cast<size_t>(n));
        }
    }
}

// Lines that hold nothing but blanks or CR are passed over: "\r\n  \nno display\n" gives "no
// display". Leading blanks of the returned line stay.
std::string FirstLine(const std::string& text) {
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        if (end == std::string::npos)
            end = text.size();
        std::string line = text.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == ' '))
            line.pop_back();
        if (!line.empty())
            return line;
        start = end + 1;
    }
    return {};
}

// A child that aborted gives "it ended with signal 6 (Aborted)". Since waitpid is called without
// options, a status that is not a signal's is a normal exit.
std::string HowItEnded(int status) {
    if (WIFSIGNALED(status)) {
        const char* name = strsignal(WTERMSIG(status));
        return "it ended with signal " + std::to_string(WTERMSIG(status)) +
               (name != nullptr ? std::string(" (") + name + ")" : std::string());
    }
    return "it ended with exit status " + std::to_string(WEXITSTATUS(status)) +
           " and no answer";
}

} // namespace

bool DisplayNamed() {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    return false;
}

DialogOutcome RunSettingsDialog(DriverLibrary& driver, const Settings& settings) {
    int answerPipe[2];
    int errorPipe[2];
    if (pipe2(answerPipe, O_CLOEXEC) != 0)
        throw HostError(std::string("configure: cannot make a pipe: ") + std::strerror(errno));
    if (pipe2(errorPipe, O_CLOEXEC) != 0) {
        // The close calls may change errno, so it is kept for the message.
        const int err = errno;
        close(answerPipe[0]);
        close(answerPipe[1]);
        throw HostError(std::string("configure: cannot make a pipe: ") + std::strerror(err));
    }
    // fork copies unwritten buffers. Without these flushes the child's own flush would write the
    // parent's pending output a second time.
    std::cout.flush();
    std::cerr.flush();
    std::fflush(nullptr);
    // Taken before the fork, so that the child can tell its parent from the process that adopts it
    // when the parent has already ended.
    const pid_t parent = getpid();
    const pid_t pid = fork();
    if (pid < 0) {
        const int err = errno;
        for (int fd : {answerPipe[0], answerPipe[1], errorPipe[0], errorPipe[1]})
            close(fd);
        throw HostError(std::string("configure: cannot start the settings dialog: ") +
                        std::strerror(err));
    }
    if (pid == 0) {
        // The dialog ends with the program (killed, stopped by a signal): a window left on
        // the screen would edit a record nobody saves.
        prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (getppid() != parent)
            _exit(1); // it ended before the line above took effect
        close(answerPipe[0]);
        close(errorPipe[0]);
        RunChild(driver, settings, answerPipe[1], errorPipe[1]);
    }
    // The parent must drop its write ends: while it held them, the pipes would never reach their
    // end and ReadBoth would wait forever.
    close(answerPipe[1]);
    close(errorPipe[1]);

    DialogOutcome outcome;
    std::string answer;
    try {
        ReadBoth(answerPipe[0], errorPipe[0], answer, outcome.messages);
    } catch (...) {
        // Without a reader the dialog is of no use, so the child is killed and reaped before the
        // error goes on.
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        throw;
    }
    // The wait comes after both pipes are drained. Waiting first could hang on a child that is
    // blocked writing to a full pipe.
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }

    if (answer.empty()) {
        std::string cause = FirstLine(outcome.messages);
        if (cause.empty())
            cause = HowItEnded(status);
        throw HostError("the settings dialog could not be shown: " + cause);
    }
    if (answer[0] == kFailed)
        throw HostError(answer.substr(1));
    // The letter is cut off before parsing. A kNotAccepted answer leaves accepted empty, and the
    // messages are returned either way.
    if (answer[0] == kAccepted)
        outcome.accepted = ParseSettingsJson(std::string_view(answer).substr(1),
                                             "the settings dialog's record");
    return outcome;
}

} // namespace host
