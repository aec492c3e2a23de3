// `prandle listen` as a separate program, told what to do through its standard input, with
// what it shows read line by line: every step of a test waits for a line, never for a time.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "program_folder.h"
#include "subprocess.h"

namespace test {

// `prandle listen` with its standard input on a FIFO of the test's folder, so that the test
// sets its conditions while it runs.
class StandIn {
  public:
    // With notes, what the stand-in says of itself (its standard error) comes among what it
    // shows, for Sync.
    StandIn(const Folder& f, const std::string& options, bool notes = false) {
        const std::string fifo = f / "control";
        EXPECT_EQ(mkfifo(fifo.c_str(), 0600), 0);
        // Read and write: the open does not wait for a reader, and the stand-in never sees the
        // end of its input while the test holds it.
        m_control = open(fifo.c_str(), O_RDWR | O_CLOEXEC);
        m_child.emplace(std::vector<std::string>{"/bin/sh", "-c",
                                                 "exec '" + std::string(PRANDLE_PROGRAM) +
                                                     "' listen --port 0 " + options + " < control" +
                                                     (notes ? " 2>&1" : "")},
                        In(f));
        const std::string line = m_child->ReadLine();
        const std::string prefix = "listening on 127.0.0.1:";
        EXPECT_TRUE(line.starts_with(prefix)) << line;
        m_port = line.starts_with(prefix) ? line.substr(prefix.size()) : "0";
    }
    ~StandIn() {
        if (m_child)
            kill(m_child->pid(), SIGTERM);
        close(m_control);
    }
    const std::string& port() const { return m_port; }
    void Control(const std::string& line) {
        const std::string text = line + "\n";
        EXPECT_EQ(write(m_control, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    }
    // Reads what the stand-in shows up to the line that starts with prefix; the lines before
    // it are kept in shown.
    bool WaitForLine(const std::string& prefix) {
        for (;;) {
            const std::string line = m_child->ReadLine();
            if (line.empty() && !m_shown.empty() && m_shown.back().empty())
                return false; // the bound passed (ReadLine failed the test)
            m_shown.push_back(line);
            if (line.starts_with(prefix))
                return true;
        }
    }
    // Reads what the stand-in shows up to what it took before this call: it reads its input
    // between the bytes of its clients, and notes a line it does not know as it comes (a
    // StandIn with notes).
    bool Sync() {
        const std::string mark = "mark " + std::to_string(++m_marks);
        Control(mark);
        return WaitForLine("listen: unknown input \"" + mark + "\"");
    }
    // The rows of the labels shown so far, in order.
    std::vector<size_t> RowsShown() const {
        std::vector<size_t> rows;
        for (const std::string& line : m_shown)
            if (line.starts_with(kRowStart))
                rows.push_back(std::stoul(line.substr(kRowStart.size())));
        return rows;
    }
    // The rows of the labels shown so far that the stand-in printed or still holds: a restart
    // loses the last ones it received, as many as its line says.
    std::vector<size_t> RowsKept() const {
        std::vector<size_t> rows;
        const std::string restart = "restart: ";
        for (const std::string& line : m_shown) {
            if (line.starts_with(kRowStart))
                rows.push_back(std::stoul(line.substr(kRowStart.size())));
            if (line.starts_with(restart))
                rows.resize(rows.size() -
                            std::min(rows.size(), std::stoul(line.substr(restart.size()))));
        }
        return rows;
    }
    const std::vector<std::string>& shown() const { return m_shown; }

    // The label of the templates these tests print: "row &1".
    inline static const std::string kRowStart = "^XA^FO10,10^FDrow ";

  private:
    int m_control = -1;
    std::optional<Child> m_child;
    std::string m_port;
    std::vector<std::string> m_shown;
    unsigned m_marks = 0;
};

} // namespace test
