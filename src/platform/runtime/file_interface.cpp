// "File": appends to a file, or writes to a character device such as /dev/usb/lp0.
//
// Write-only, for files and devices alike: a reply request (Transact with a reply buffer,
// ReadByte, ReadBytes, the "~HS" tag) answers E_NOTIMPL without sending anything. A printer
// whose status is needed is reached through its serial or TCP port instead.
#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

#include "io_interface_base.h"
#include "io_interfaces.h"
#include "io_messages.h"

namespace {

constexpr const char* kType = "File";

class CFileInterface final : public CIOInterfaceBase {
  public:
    CFileInterface(IIOHost* host, const IOCommonSettings& common, std::string path)
        : CIOInterfaceBase(host, IO_MSG_FILE, common), m_path(std::move(path)) {
        m_name = std::string(kType) + " " + m_path;
    }

  protected:
    // O_NONBLOCK changes nothing for a regular file; on a device it lets a printer that takes
    // no data time out instead of blocking the caller. A path once opened as a device or FIFO
    // is not created again: while an unplugged printer's node is gone, its labels fail instead
    // of going into a regular file made in its place.
    BOOL OpenLink(IOLinkFailure& failure) override {
        const int create = m_kind == Kind::Regular ? O_CREAT : 0;
        m_fd = open(m_path.c_str(),
                    O_WRONLY | O_APPEND | create | O_NONBLOCK | O_NOCTTY | O_CLOEXEC, 0644);
        if (m_fd < 0) {
            failure = {std::string("open failed: ") + std::strerror(errno), errno};
            return FALSE;
        }
        struct stat st {};
        if (fstat(m_fd, &st) != 0)
            m_kind = Kind::Fifo;
        else
            m_kind = S_ISREG(st.st_mode)    ? Kind::Regular
                     : S_ISFIFO(st.st_mode) ? Kind::Fifo
                                            : Kind::Device;
        return TRUE;
    }
    void CloseLink(bool /*orderly*/) override { IOCloseFd(m_fd); }
    // Only a FIFO is asked: its reader may have left. A regular file never reports an error or
    // a hang-up, and a device that went away (an unplugged printer) fails the write itself
    // before any byte of it goes out (ENODEV, EIO), which the base takes as the loss.
    BOOL LinkIsUp(bool /*beforeSend*/, IOLinkFailure& failure) override {
        if (m_kind != Kind::Fifo)
            return TRUE;
        pollfd p{m_fd, 0, 0};
        if (poll(&p, 1, 0) > 0 && (p.revents & (POLLERR | POLLHUP | POLLNVAL)) != 0) {
            failure = {"connection lost: the device reports an error or hang-up", 0};
            return FALSE;
        }
        return TRUE;
    }
    // A regular file that took part of a label (full disk, file size limit) is cut back to
    // its end before the label: no partial label stays to merge with the next one. With
    // O_APPEND the label's bytes are the last ones, unless another writer appended meanwhile.
    void TakeBackPartialSend(size_t done) override {
        struct stat st {};
        if (m_kind != Kind::Regular || fstat(m_fd, &st) != 0 ||
            static_cast<uint64_t>(st.st_size) < done)
            return;
        const off_t before = st.st_size - static_cast<off_t>(done);
        if (ftruncate(m_fd, before) == 0)
            Note("the %zu bytes of the incomplete send were cut off again: the file ends with "
                 "its last whole send",
                 done);
        else
            Note("the %zu bytes of the incomplete send could not be cut off: %s", done,
                 std::strerror(errno));
    }
    bool LossShowsOnWrite() const override { return m_kind == Kind::Device; }
    bool CanReceive() const override { return false; }
    bool MayRaiseSigpipe() const override { return m_kind == Kind::Fifo; }
    const char* ConnectedText() const override { return "opened"; }

  private:
    // What the path was when last opened (a regular file until then). A FIFO is the only kind
    // of file here whose writes can raise SIGPIPE; when fstat fails, the descriptor is taken
    // for one.
    enum class Kind { Regular, Fifo, Device };

    std::string m_path;
    Kind m_kind = Kind::Regular;
};

} // namespace

HRESULT CreateFileInterface(CConfigData& bag, IIOHost* host, IIOInterface** out) {
    if (out != nullptr)
        *out = nullptr;
    try {
        IOCommonSettings common;
        if (!IOReadCommonSettings(bag, kType, common))
            return E_INVALIDARG;
        const std::string path = IOReadTextSetting(bag, "IO.File.Path");
        if (const char* why = IOTextSettingProblem("IO.File.Path", path)) {
            IOLogInvalidText(kType, "IO.File.Path", path, why);
            return E_INVALIDARG;
        }
        if (out == nullptr)
            return S_OK; // the settings only
        auto* created = new CFileInterface(host, common, path);
        created->Start();
        *out = created;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}
