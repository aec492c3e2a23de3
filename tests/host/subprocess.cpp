#include "subprocess.h"

#include <fcntl.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <gtest/gtest.h>
#include <map>

extern char** environ;

namespace test {

namespace {

using Clock = std::chrono::steady_clock;

int RemainingMs(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Appends what fd has; false at its end (EIO: a terminal whose other side is closed).
bool Drain(int fd, std::string& into) {
    char buffer[65536];
    const ssize_t n = read(fd, buffer, sizeof buffer);
    if (n < 0)
        return errno == EINTR || errno == EAGAIN;
    if (n == 0)
        return false;
    into.append(buffer, static_cast<size_t>(n));
    return true;
}

std::vector<std::string> Environment(const std::vector<std::string>& changes) {
    std::map<std::string, std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
        const std::string entry = *e;
        const size_t eq = entry.find('=');
        env[entry.substr(0, eq)] = entry;
    }
    for (const std::string& change : changes) {
        const size_t eq = change.find('=');
        if (eq == std::string::npos)
            env.erase(change);
        else
            env[change.substr(0, eq)] = change;
    }
    std::vector<std::string> out;
    for (const auto& [name, entry] : env)
        out.push_back(entry);
    return out;
}

} // namespace

Child::Child(const std::vector<std::string>& argv, const ChildOptions& options) {
    int in[2], out[2], err[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "pipe: " << std::strerror(errno);
        return;
    }
    // err[0] is read here, err[1] becomes the child's standard error.
    if (options.stderrTerminal ? openpty(&err[0], &err[1], nullptr, nullptr, nullptr) != 0
                               : pipe2(err, O_CLOEXEC) != 0) {
        ADD_FAILURE() << "stderr: " << std::strerror(errno);
        return;
    }
    if (options.stderrTerminal) {
        fcntl(err[0], F_SETFD, FD_CLOEXEC);
        fcntl(err[1], F_SETFD, FD_CLOEXEC);
    }
    // Everything the child needs is made before the fork: after it only async-signal-safe
    // calls are allowed.
    const std::vector<std::string> env = Environment(options.env);
    std::vector<char*> envp, args;
    for (const std::string& e : env)
        envp.push_back(const_cast<char*>(e.c_str()));
    envp.push_back(nullptr);
    for (const std::string& a : argv)
        args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);

    m_pid = fork();
    if (m_pid == 0) {
        dup2(in[0], STDIN_FILENO);
        if (options.stdoutPath.empty()) {
            dup2(out[1], STDOUT_FILENO);
        } else {
            const int fd = open(options.stdoutPath.c_str(), O_WRONLY | O_NOCTTY);
            if (fd < 0)
                _exit(125);
            dup2(fd, STDOUT_FILENO);
            close(fd);
        }
        dup2(err[1], STDERR_FILENO);
        if (options.user && (setgroups(0, nullptr) != 0 || setgid(*options.user) != 0 ||
                             setuid(*options.user) != 0))
            _exit(124);
        if (!options.cwd.empty() && chdir(options.cwd.c_str()) != 0)
            _exit(126);
        if (options.fileSizeLimit) {
            signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
            const rlimit limit{*options.fileSizeLimit, *options.fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        execve(args[0], args.data(), envp.data());
        _exit(127);
    }
    close(in[0]);
    close(out[1]);
    close(err[1]);
    m_out = out[0];
    m_err = err[0];
    if (m_pid < 0) {
        ADD_FAILURE() << "fork: " << std::strerror(errno);
        close(in[1]);
        return;
    }
    // Small inputs only: they fit the pipe, so this cannot wait for the child.
    size_t done = 0;
    while (done < options.input.size()) {
        const ssize_t n = write(in[1], options.input.data() + done, options.input.size() - done);
        if (n <= 0 && errno != EINTR)
            break;
        if (n > 0)
            done += static_cast<size_t>(n);
    }
    close(in[1]);
}

Child::~Child() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0)
        close(m_out);
    if (m_err >= 0)
        close(m_err);
}

std::string Child::ReadLine(std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    for (;;) {
        const size_t lf = m_outSoFar.find('\n');
        if (lf != std::string::npos) {
            std::string line = m_outSoFar.substr(0, lf);
            m_outSoFar.erase(0, lf + 1);
            return line;
        }
        pollfd fds[] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        const int ready = poll(fds, 2, RemainingMs(deadline));
        if (ready == 0) {
            ADD_FAILURE() << "no line on standard output within the bound; so far: "
                          << m_outSoFar << " / " << m_errSoFar;
            return "";
        }
        if (fds[1].revents != 0)
            Drain(m_err, m_errSoFar);
        if (fds[0].revents != 0 && !Drain(m_out, m_outSoFar)) {
            ADD_FAILURE() << "standard output ended without a line; stderr: " << m_errSoFar;
            return "";
        }
    }
}

bool Child::WaitForError(const std::string& text, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    bool outOpen = true;
    while (m_errSoFar.find(text) == std::string::npos) {
        pollfd fds[] = {{m_err, POLLIN, 0}, {outOpen ? m_out : -1, POLLIN, 0}};
        if (poll(fds, 2, RemainingMs(deadline)) == 0) {
            ADD_FAILURE() << "\"" << text << "\" not on standard error within the bound; so far: "
                          << m_errSoFar;
            return false;
        }
        if (fds[1].revents != 0 && !Drain(m_out, m_outSoFar))
            outOpen = false;
        if (fds[0].revents != 0 && !Drain(m_err, m_errSoFar)) {
            ADD_FAILURE() << "standard error ended without \"" << text << "\": " << m_errSoFar;
            return false;
        }
    }
    return true;
}

ChildResult Child::Wait(std::chrono::milliseconds bound) {
    ChildResult result;
    result.out = std::move(m_outSoFar);
    result.err = std::move(m_errSoFar);
    if (m_pid <= 0)
        return result;
    const auto deadline = Clock::now() + bound;
    bool outOpen = true, errOpen = true;
    while (outOpen || errOpen) {
        pollfd fds[2];
        nfds_t n = 0;
        if (outOpen)
            fds[n++] = {m_out, POLLIN, 0};
        if (errOpen)
            fds[n++] = {m_err, POLLIN, 0};
        const int ready = poll(fds, n, RemainingMs(deadline));
        if (ready == 0) {
            ADD_FAILURE() << "the program did not finish within the bound; stdout: " << result.out
                          << " stderr: " << result.err;
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            return result;
        }
        for (nfds_t i = 0; i < n; ++i) {
            if (fds[i].revents == 0)
                continue;
            const bool isOut = fds[i].fd == m_out;
            if (!Drain(fds[i].fd, isOut ? result.out : result.err))
                (isOut ? outOpen : errOpen) = false;
        }
    }
    int status = 0;
    while (waitpid(m_pid, &status, 0) < 0 && errno == EINTR) {
    }
    m_pid = -1;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return result;
}

ChildResult Run(const std::vector<std::string>& argv, const ChildOptions& options) {
    Child child(argv, options);
    return child.Wait();
}

} // namespace test
