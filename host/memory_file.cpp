#include "memory_file.h"

#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host_error.h"

namespace host {

MemoryFile::MemoryFile(const char* name) {
    m_fd = memfd_create(name, MFD_CLOEXEC);
    if (m_fd < 0)
        throw HostError(std::string("cannot make a file in memory: ") + std::strerror(errno));
    m_path = "/proc/self/fd/" + std::to_string(m_fd);
}

MemoryFile::~MemoryFile() {
    close(m_fd);
}

std::string MemoryFile::ReadAll() const {
    std::string text;
    char chunk[65536];
    off_t at = 0;
    for (;;) {
        const ssize_t n = pread(m_fd, chunk, sizeof chunk, at);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            throw HostError(std::string("cannot read a file in memory: ") + std::strerror(errno));
        if (n == 0)
            return text;
        text.append(chunk, static_cast<size_t>(n));
        at += n;
    }
}

bool MemoryFile::MoveTo(int fd) {
    struct stat st {};
    if (fstat(m_fd, &st) != 0)
        return false;
    off_t at = 0;
    while (at < st.st_size) {
        const ssize_t n = sendfile(fd, m_fd, &at, static_cast<size_t>(st.st_size - at));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
            // A target that sendfile cannot feed (a file opened with O_APPEND): plain writes.
            char chunk[65536];
            while (at < st.st_size) {
                const ssize_t r = pread(m_fd, chunk, sizeof chunk, at);
                if (r < 0 && errno == EINTR)
                    continue;
                if (r <= 0)
                    return false;
                for (ssize_t done = 0; done < r;) {
                    const ssize_t w = write(fd, chunk + done, static_cast<size_t>(r - done));
                    if (w < 0 && errno == EINTR)
                        continue;
                    if (w <= 0)
                        return false;
                    done += w;
                }
                at += r;
            }
            break;
        }
        if (n <= 0) {
            if (n == 0)
                errno = EIO;
            return false;
        }
    }
    return ftruncate(m_fd, 0) == 0;
}

} // namespace host
