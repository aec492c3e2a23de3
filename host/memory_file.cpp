/*
 * Keeps bytes in an anonymous memory file and hands them on to another descriptor in portions.
 * m_at marks where the part not yet moved begins, and each move goes from there to the size the
 * file has at that moment. sendfile does the copying, with plain reads and writes for targets that
 * refuse it. Progress is recorded even when a move fails, so a later call goes on at the first
 * byte that was not taken.
 */
#include "memory_file.h"

#include <poll.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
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
        // pread takes its own offset and leaves the descriptor's position alone, so reading does
        // not disturb whoever writes through it.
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

namespace {

// After EAGAIN: waits until fd takes bytes again (a reader empties its pipe); false when the
// wait itself fails.
bool AwaitRoom(int fd) {
    pollfd p{fd, POLLOUT, 0};
    for (;;) {
        // No time limit. An error or hang-up on fd also makes poll return above 0; the next write
        // then reports the cause.
        const int r = poll(&p, 1, -1);
        if (r > 0)
            return true;
        if (r < 0 && errno != EINTR)
            return false;
    }
}

// Copies length bytes from the memory file at offset `at` to fd with plain reads and writes,
// for a target that sendfile cannot feed (a file opened with O_APPEND, some devices). Moves
// `at` on by what fd took.
bool CopyOut(int from, int fd, off_t& at, off_t end) {
    char chunk[65536];
    while (at < end) {
        const ssize_t r =
            pread(from, chunk, std::min<size_t>(sizeof chunk, static_cast<size_t>(end - at)), at);
        if (r < 0 && errno == EINTR)
            continue;
        if (r <= 0) {
            // The end came before the promised size; a read of 0 sets no errno, so one is given
            // for the caller.
            if (r == 0)
                errno = EIO;
            return false;
        }
        for (ssize_t done = 0; done < r;) {
            const ssize_t w = write(fd, chunk + done, static_cast<size_t>(r - done));
            if (w < 0 && errno == EINTR)
                continue;
            if (w < 0 && errno == EAGAIN && AwaitRoom(fd))
                continue;
            if (w <= 0) {
                if (w == 0)
                    errno = EIO;
                return false;
            }
            done += w;
            // Advances by what was written, not by what was read, so the caller's count is right
            // even when a later write fails.
            at += w;
        }
    }
    return true;
}

} // namespace

bool MemoryFile::MoveTo(int fd) {
    struct stat st {};
    if (fstat(m_fd, &st) != 0)
        return false;
    off_t at = static_cast<off_t>(m_at);
    bool ok = true;
    while (at < st.st_size) {
        const off_t from = at;
        const ssize_t n = sendfile(fd, m_fd, &at, static_cast<size_t>(st.st_size - at));
        // sendfile moves at itself, so the difference is what fd took in this call, whatever n
        // says.
        m_moved += static_cast<uint64_t>(at - from);
        if (n > 0)
            continue;
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN && AwaitRoom(fd))
            continue;
        if (n < 0 && (errno == EINVAL || errno == ENOSYS)) {
            const off_t before = at;
            ok = CopyOut(m_fd, fd, at, st.st_size);
            m_moved += static_cast<uint64_t>(at - before);
            break;
        }
        if (n == 0)
            errno = EIO;
        ok = false;
        break;
    }
    m_at = static_cast<uint64_t>(at);
    // After 300000 bytes the file is emptied and m_at returns to 0; after 1000 it stays, and the
    // next move starts at 1000.
    if (ok && m_at >= kKept) {
        if (ftruncate(m_fd, 0) != 0)
            return false;
        m_at = 0;
    }
    return ok;
}

} // namespace host
