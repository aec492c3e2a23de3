// What a test of the program as a user runs it needs around test::Run: a fresh folder to run it
// in, the options every run gets there, and the answer of a healthy printer.
#pragma once

#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "subprocess.h"

namespace test {

inline std::string ReadFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// The lines of a program's output, without their line feeds.
inline std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        lines.push_back(line);
    return lines;
}

inline void WriteFile(const std::filesystem::path& path, const std::string& content) {
    std::ofstream(path, std::ios::binary) << content;
}

// A fresh folder that the program runs in, removed with the object.
class Folder {
  public:
    Folder() {
        std::string pattern =
            (std::filesystem::temp_directory_path() / "prandle-host-test-XXXXXX").string();
        m_path = mkdtemp(pattern.data());
    }
    ~Folder() {
        std::error_code ec;
        std::filesystem::remove_all(m_path, ec);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    std::string operator/(const std::string& name) const { return (m_path / name).string(); }
    std::string Read(const std::string& name) const { return ReadFile(m_path / name); }
    void Write(const std::string& name, const std::string& content) const {
        WriteFile(m_path / name, content);
    }
    std::set<std::string> Names() const {
        std::set<std::string> names;
        for (const auto& e : std::filesystem::directory_iterator(m_path))
            names.insert(e.path().filename().string());
        return names;
    }
    const std::filesystem::path& path() const { return m_path; }

  private:
    std::filesystem::path m_path;
};

// What every run gets: the folder as working directory, the built driver beside the program,
// no display for the settings dialog.
inline ChildOptions In(const Folder& f, std::vector<std::string> env = {}) {
    ChildOptions o;
    o.cwd = f.path().string();
    o.env = {"PRANDLE_DRIVER", "DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"};
    o.env.insert(o.env.end(), env.begin(), env.end());
    return o;
}

// The program's command line: the built program, then args.
inline std::vector<std::string> Args(std::vector<std::string> args) {
    args.insert(args.begin(), PRANDLE_PROGRAM);
    return args;
}

// What a healthy idle printer answers to ~HS: three STX ... ETX CR LF frames.
inline const std::string kHealthyStatus = "\x02"
                                          "030,0,0,1245,000,0,0,0,000,0,0,0\x03\r\n"
                                          "\x02"
                                          "000,0,0,0,0,2,4,0,00000000,1,000\x03\r\n"
                                          "\x02"
                                          "1234,0\x03\r\n";

} // namespace test
