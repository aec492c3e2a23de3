// A file that lives in memory only (memfd): the driver opens it by its /proc path as it opens
// any file, and nothing is left on disk whatever way the program ends.
#pragma once

#include <cstdint>
#include <string>

namespace host {

class MemoryFile {
  public:
    explicit MemoryFile(const char* name); // throws HostError
    ~MemoryFile();
    MemoryFile(const MemoryFile&) = delete;
    MemoryFile& operator=(const MemoryFile&) = delete;

    int fd() const { return m_fd; }
    // "/proc/self/fd/N": a path that opens this file in this process.
    const std::string& path() const { return m_path; }
    // Everything it holds (throws HostError).
    std::string ReadAll() const;
    // Copies what it holds to fd and empties it; writers that append go on from its start.
    // Returns false with errno set when fd took less than all of it.
    bool MoveTo(int fd);

  private:
    int m_fd = -1;
    std::string m_path;
};

} // namespace host
