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
    // Copies to fd what was written since the last move, waiting while fd takes nothing (a
    // full pipe), and empties itself once it holds kKept bytes or more: writers that append
    // go on from its start, so it never holds much more. Returns false with errno set when fd
    // took less than all of it; moved() tells how much it did take.
    bool MoveTo(int fd);
    // The bytes that moves handed to their descriptors, in all.
    uint64_t moved() const { return m_moved; }

    static constexpr uint64_t kKept = 256 * 1024;

  private:
    int m_fd = -1;
    std::string m_path;
    uint64_t m_at = 0; // where the bytes not moved yet begin
    uint64_t m_moved = 0;
};

} // namespace host
