// Where render writes its labels, as they are made: standard output, a device, FIFO or socket
// written in place, or a regular file replaced at the end (a temporary file of the same folder
// renamed over it, so that it holds the old labels or all of the new ones, never a part).
#pragma once

#include <string>
#include <vector>

namespace host {

class OutputFile {
  public:
    // "" or "-": standard output. Throws HostError.
    explicit OutputFile(const std::string& path);
    // The file of that name, "-" included: for a caller whose "-" was handled before.
    struct Named {};
    OutputFile(const std::string& path, Named);
    // Removes the temporary file when Commit was not reached.
    ~OutputFile();
    OutputFile(const OutputFile&) = delete;
    OutputFile& operator=(const OutputFile&) = delete;

    int fd() const { return m_fd; }
    const std::string& name() const { return m_name; } // "standard output" or the path
    // True when what is written lands only at Commit (a regular file).
    bool replaces() const { return !m_temp.empty(); }
    // The temporary file's path, for a signal handler to remove; "" when there is none.
    const std::string& temporaryPath() const { return m_temp; }
    // True for standard output: a descriptor this program was given, not one it opened.
    bool inherited() const { return !m_own; }
    // A path that opens the device or FIFO this program opened by name once more, appending:
    // "/proc/self/fd/N". Empty for everything else, whose bytes go through fd(): a regular
    // file (its temporary file), a socket, which no open reaches, and standard output, whose
    // /proc entry another user's pipe does not let this program open.
    std::string reopenPath() const;
    // Makes the written bytes the file's (throws HostError).
    void Commit();
    // The same without waiting for the disk: for many files in a row, whose writer syncs their
    // file systems once at the end (SyncFolders).
    void CommitUnsynced();

  private:
    void Open(const std::string& path);
    void Replace(bool sync);

    int m_fd = -1;
    bool m_own = false; // m_fd is ours to close
    std::string m_name;
    std::string m_target; // a regular file's resolved path
    std::string m_temp;
};

// Waits until the files of these folders are on disk, each file system once (throws HostError).
void SyncFolders(const std::vector<std::string>& folders);

} // namespace host
