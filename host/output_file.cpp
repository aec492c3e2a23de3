#include "output_file.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>

#include "host_error.h"

namespace host {

namespace {

std::string Cannot(const std::string& path, int err) {
    return "cannot write " + path + ": " + std::strerror(err);
}

} // namespace

OutputFile::OutputFile(const std::string& path) {
    if (path.empty() || path == "-") {
        m_fd = STDOUT_FILENO;
        m_name = "standard output";
        return;
    }
    Open(path);
}

OutputFile::OutputFile(const std::string& path, Named) {
    Open(path);
}

void OutputFile::Open(const std::string& path) {
    m_name = path;
    m_own = true;
    struct stat st {};
    const bool exists = stat(path.c_str(), &st) == 0;
    if (exists && S_ISDIR(st.st_mode))
        throw HostError("cannot write " + path + ": it is a folder");
    if (exists && S_ISSOCK(st.st_mode)) {
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        if (path.size() >= sizeof address.sun_path)
            throw HostError("cannot write " + path + ": the socket's path is too long");
        std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
        m_fd = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (m_fd >= 0 &&
            connect(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
            const int err = errno;
            close(m_fd);
            m_fd = -1;
            throw HostError(Cannot(path, err));
        }
        if (m_fd < 0)
            throw HostError(Cannot(path, errno));
        return;
    }
    if (exists && !S_ISREG(st.st_mode)) {
        // A device or FIFO is the way to a reader: written in place, never replaced.
        m_fd = open(path.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
        if (m_fd < 0)
            throw HostError(Cannot(path, errno));
        return;
    }
    namespace fs = std::filesystem;
    std::error_code ec;
    fs::path target(path);
    // Renaming over a link would replace the link; its target is what the user means.
    if (fs::is_symlink(fs::symlink_status(target, ec))) {
        const fs::path resolved = fs::weakly_canonical(target, ec);
        if (!ec)
            target = resolved;
    }
    const fs::path folder = target.has_parent_path() ? target.parent_path() : fs::path(".");
    const std::string name = target.filename().string();
    std::string temp = (folder / ("." + name + ".XXXXXX")).string();
    m_fd = mkostemp(temp.data(), O_CLOEXEC);
    if (m_fd < 0)
        throw HostError(Cannot(path, errno) + " (no temporary file in its folder)");
    m_temp = temp;
    m_target = target.string();
    mode_t mode = 0;
    int err = 0;
    if (exists) {
        mode = st.st_mode & 07777;
        // The replacement belongs to whoever owned the file (a root edit of a user's file
        // stays the user's). Only root can give a file away; anyone else keeps their own.
        if (fchown(m_fd, st.st_uid, st.st_gid) != 0 && errno != EPERM)
            err = errno;
    } else {
        const mode_t mask = umask(0);
        umask(mask);
        mode = 0666 & ~mask;
    }
    // After the chown, which clears set-ID bits.
    if (err == 0 && fchmod(m_fd, mode) != 0)
        err = errno;
    if (err != 0) {
        // A constructor that throws runs no destructor: the temporary file goes here.
        close(m_fd);
        m_fd = -1;
        unlink(m_temp.c_str());
        m_temp.clear();
        throw HostError(Cannot(path, err));
    }
}

std::string OutputFile::reopenPath() const {
    struct stat st {};
    if (!m_own || !m_temp.empty() || m_fd < 0 || fstat(m_fd, &st) != 0 || S_ISSOCK(st.st_mode))
        return "";
    return "/proc/self/fd/" + std::to_string(m_fd);
}

OutputFile::~OutputFile() {
    if (m_own && m_fd >= 0)
        close(m_fd);
    if (!m_temp.empty())
        unlink(m_temp.c_str());
}

void OutputFile::Commit() { Replace(true); }

void OutputFile::CommitUnsynced() { Replace(false); }

void OutputFile::Replace(bool sync) {
    if (m_temp.empty()) {
        if (m_own) {
            const int fd = m_fd;
            m_fd = -1;
            if (close(fd) != 0 && errno != EINTR)
                throw HostError(Cannot(m_name, errno));
        }
        return;
    }
    if (sync && fsync(m_fd) != 0)
        throw HostError(Cannot(m_name, errno));
    const int fd = m_fd;
    m_fd = -1;
    if (close(fd) != 0)
        throw HostError(Cannot(m_name, errno));
    if (rename(m_temp.c_str(), m_target.c_str()) != 0)
        throw HostError(Cannot(m_name, errno));
    m_temp.clear();
    if (!sync)
        return;
    // The rename itself lasts only once the folder is on disk too.
    const std::string folder = std::filesystem::path(m_target).has_parent_path()
                                   ? std::filesystem::path(m_target).parent_path().string()
                                   : std::string(".");
    const int dir = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dir >= 0) {
        fsync(dir);
        close(dir);
    }
}

void SyncFolders(const std::vector<std::string>& folders) {
    for (const std::string& folder : folders) {
        const int dir = open(folder.empty() ? "." : folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir < 0)
            throw HostError(Cannot(folder, errno));
        const bool ok = syncfs(dir) == 0 && fsync(dir) == 0;
        const int err = errno;
        close(dir);
        if (!ok)
            throw HostError(Cannot(folder, err));
    }
}

} // namespace host
