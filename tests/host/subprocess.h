// Runs a program as a user would, with pipes on its standard streams. Every wait is bounded;
// a child that is still running when its object goes is killed and reaped.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace test {

// Long enough for a loaded machine under a sanitizer: it only guards against a hang.
inline constexpr std::chrono::milliseconds kBound{30000};

struct ChildOptions {
    std::vector<std::string> env; // "NAME=VALUE" sets, "NAME" removes, over this process's
    std::string cwd;              // empty: this process's
    std::string input;            // written to standard input, which is then closed
    std::optional<unsigned long> fileSizeLimit; // RLIMIT_FSIZE in bytes, SIGXFSZ ignored
    bool stderrTerminal = false; // standard error on a pseudo-terminal instead of a pipe
    std::string stdoutPath; // standard output opened for writing there instead of a pipe
    std::optional<unsigned> user; // run as this user and group id (the test runs as root)
};

struct ChildResult {
    int status = -1; // exit status, 128 + signal when killed, -1 when it hung
    std::string out;
    std::string err;
};

class Child {
  public:
    Child(const std::vector<std::string>& argv, const ChildOptions& options = {});
    ~Child();
    Child(const Child&) = delete;
    Child& operator=(const Child&) = delete;

    // The next line of standard output, without its line feed; "" after the bound or at the
    // end of output (and the test fails).
    std::string ReadLine(std::chrono::milliseconds bound = kBound);
    // Waits until standard error holds text; false after the bound (and the test fails).
    bool WaitForError(const std::string& text, std::chrono::milliseconds bound = kBound);
    // Reads both streams to their end and reaps the child. After the bound the child is
    // killed, and the test fails.
    ChildResult Wait(std::chrono::milliseconds bound = kBound);
    pid_t pid() const { return m_pid; }

  private:
    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_outSoFar; // read by ReadLine, not yet handed out
    std::string m_errSoFar;
};

ChildResult Run(const std::vector<std::string>& argv, const ChildOptions& options = {});

} // namespace test
