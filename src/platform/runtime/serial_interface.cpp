// "Serial": a serial line (or anything that speaks termios, such as a USB adapter or a
// pseudo-terminal), opened by path.
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstring>
#include <new>
#include <thread>

#include "io_interface_base.h"
#include "io_interfaces.h"
#include "io_messages.h"
#include "serial_termios.h"
#include "tessel.h"

namespace {

constexpr const char* kType = "Serial";

// A UART cannot signal "output queue empty" through poll; Close looks this often.
constexpr auto kDrainPoll = std::chrono::milliseconds(10);

const char* ParityName(tcflag_t cflag) {
    if ((cflag & PARENB) == 0)
        return "none";
    if ((cflag & CMSPAR) != 0)
        return (cflag & PARODD) != 0 ? "mark" : "space";
    return (cflag & PARODD) != 0 ? "odd" : "even";
}

int DataBits(tcflag_t cflag) {
    switch (cflag & CSIZE) {
    case CS5:
        return 5;
    case CS6:
        return 6;
    case CS7:
        return 7;
    default:
        return 8;
    }
}

class CSerialInterface final : public CIOInterfaceBase {
  public:
    CSerialInterface(IIOHost* host, const IOCommonSettings& common, std::string device,
                     const SerialLineSettings& line)
        : CIOInterfaceBase(host, IO_MSG_SERIAL, common), m_device(std::move(device)), m_line(line) {
        m_name = std::string(kType) + " " + m_device;
    }

  protected:
    BOOL OpenLink(IOLinkFailure& failure) override;
    void CloseLink(bool orderly) override;
    BOOL LinkIsUp(bool beforeSend, IOLinkFailure& failure) override;
    BOOL DropAfterPartialSend() override;
    std::string Describe() const override;
    const char* ClosedText() const override { return "the device hung up"; }

  private:
    // Warns, once per open, about each setting that the device did not keep.
    void CheckKept(const termios& asked, const termios& kept);

    std::string m_device;
    SerialLineSettings m_line;
};

std::string CSerialInterface::Describe() const {
    char frame[8];
    SerialFrameText(m_line, frame);
    return m_name + " " + std::to_string(m_line.baudrate) + " " + frame;
}

BOOL CSerialInterface::OpenLink(IOLinkFailure& failure) {
    const int fd = open(m_device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        failure = {std::string("open failed: ") + std::strerror(errno), errno};
        return FALSE;
    }
    termios current{};
    if (tcgetattr(fd, &current) != 0) {
        failure = {std::string("not a serial device: ") + std::strerror(errno), errno};
        close(fd);
        return FALSE;
    }
    const SerialTermios mapped = SerialTermiosFromSettings(m_line, current);
    if (tcsetattr(fd, TCSANOW, &mapped.tio) != 0) {
        failure = {std::string("cannot apply the line settings: ") + std::strerror(errno), errno};
        close(fd);
        return FALSE;
    }
    // Another program opening the same line would mix its bytes with ours.
    ioctl(fd, TIOCEXCL);
    termios kept{};
    if (tcgetattr(fd, &kept) == 0)
        CheckKept(mapped.tio, kept);
    if (mapped.stopBitsApproximated)
        Report(IO_MSG_SETTING, 0,
               "\"IO.Serial.StopBits\" = 1 (one and a half) does not exist on Linux: two stop "
               "bits are used");
    tcflush(fd, TCIOFLUSH);
    m_fd = fd;
    return TRUE;
}

void CSerialInterface::CheckKept(const termios& asked, const termios& kept) {
    if (cfgetospeed(&kept) != cfgetospeed(&asked)) {
        Report(IO_MSG_SETTING, 0,
               "the device did not keep \"IO.Serial.Baudrate\" = %lld (it uses %lld)",
               static_cast<long long>(m_line.baudrate),
               static_cast<long long>(SerialBaudrateFromSpeed(cfgetospeed(&kept))));
    }
    if ((kept.c_cflag & CSIZE) != (asked.c_cflag & CSIZE)) {
        Report(IO_MSG_SETTING, 0,
               "the device did not keep \"IO.Serial.DataBits\" = %lld (it uses %d)",
               static_cast<long long>(m_line.dataBits), DataBits(kept.c_cflag));
    }
    const tcflag_t parityBits = PARENB | PARODD | CMSPAR;
    // Without PARENB the other two bits mean nothing, whatever the device left in them.
    const tcflag_t askedParity = (asked.c_cflag & PARENB) != 0 ? asked.c_cflag & parityBits : 0;
    const tcflag_t keptParity = (kept.c_cflag & PARENB) != 0 ? kept.c_cflag & parityBits : 0;
    if (askedParity != keptParity) {
        Report(IO_MSG_SETTING, 0,
               "the device did not keep \"IO.Serial.Parity\" = %lld (%s; it uses %s)",
               static_cast<long long>(m_line.parity), ParityName(asked.c_cflag),
               ParityName(kept.c_cflag));
    }
    if ((kept.c_cflag & CSTOPB) != (asked.c_cflag & CSTOPB)) {
        Report(
            IO_MSG_SETTING, 0, "the device did not keep \"IO.Serial.StopBits\" = %lld (it uses %s)",
            static_cast<long long>(m_line.stopBits), (kept.c_cflag & CSTOPB) != 0 ? "two" : "one");
    }
}

BOOL CSerialInterface::LinkIsUp(bool beforeSend, IOLinkFailure& failure) {
    pollfd p{m_fd, POLLIN, 0};
    if (poll(&p, 1, 0) > 0 && (p.revents & (POLLHUP | POLLERR | POLLNVAL)) != 0) {
        failure = {"connection lost: the device hung up", 0};
        return FALSE;
    }
    if (beforeSend) {
        const IOTransfer t = IODiscardInput(m_fd, false);
        if (t.done > 0)
            Note("dropped %zu bytes that the device sent unasked", t.done);
        // A hung-up terminal reads as end of input or EIO.
        if (t.closed || t.err != 0) {
            failure = {std::string("connection lost: ") +
                           (t.closed ? "the device hung up" : std::strerror(t.err)),
                       t.err};
            return FALSE;
        }
    }
    return TRUE;
}

// The rest of a label must not go out late and join the next one.
BOOL CSerialInterface::DropAfterPartialSend() {
    tcflush(m_fd, TCOFLUSH);
    Note("output not yet transmitted was dropped after the incomplete send");
    return FALSE;
}

// tcdrain() would wait without bound on a line that does not transmit (a stalled adapter);
// the queue is watched instead, up to CloseWaitMs(), and what is left is dropped and logged.
// Closing with output pending would otherwise block in the kernel for up to 30 s.
// A lost link is flushed at once. Flushing after a complete drain would still destroy what the
// far end of a pseudo-terminal has not read yet.
void CSerialInterface::CloseLink(bool orderly) {
    int pending = 0;
    if (orderly) {
        const unsigned waitMs = CloseWaitMs();
        const auto deadline = IODeadlineIn(waitMs);
        while (ioctl(m_fd, TIOCOUTQ, &pending) == 0 && pending > 0 && IOClock::now() < deadline)
            std::this_thread::sleep_for(kDrainPoll);
        if (pending > 0)
            Note("%d bytes not transmitted within %u ms were dropped at close", pending, waitMs);
    }
    if (!orderly || pending > 0)
        tcflush(m_fd, TCIOFLUSH);
    // Exclusive use lasts until the tty's last close, which need not be ours.
    ioctl(m_fd, TIOCNXCL);
    IOCloseFd(m_fd);
}

} // namespace

HRESULT CreateSerialInterface(CConfigData& bag, IIOHost* host, IIOInterface** out) {
    if (out != nullptr)
        *out = nullptr;
    try {
        IOCommonSettings common;
        if (!IOReadCommonSettings(bag, kType, common))
            return E_INVALIDARG;
        std::string device = IOReadTextSetting(bag, "IO.Serial.Device");
        if (device.empty()) {
            int64_t port = 0;
            if (!IOReadRangedSetting(bag, kType, "IO.Serial.Port", 1, port))
                return E_INVALIDARG;
            device = "/dev/ttyS" + std::to_string(port - 1);
        }
        // The line settings take any integer here; their ranges are the mapping's.
        SerialLineSettings line;
        if (!IOReadIntSetting(bag, kType, "IO.Serial.Baudrate", line.baudrate, INT_MIN, INT_MAX,
                              line.baudrate) ||
            !IOReadIntSetting(bag, kType, "IO.Serial.DataBits", line.dataBits, INT_MIN, INT_MAX,
                              line.dataBits) ||
            !IOReadIntSetting(bag, kType, "IO.Serial.Parity", line.parity, INT_MIN, INT_MAX,
                              line.parity) ||
            !IOReadIntSetting(bag, kType, "IO.Serial.StopBits", line.stopBits, INT_MIN, INT_MAX,
                              line.stopBits))
            return E_INVALIDARG;
        const SerialTermios mapped = SerialTermiosFromSettings(line, termios{});
        if (mapped.invalidSetting != nullptr) {
            IOReportSettingProblem(mapped.invalidSetting,
                                   AfxFormat("%s: invalid setting \"%s\" = %lld (%s)", kType,
                                             mapped.invalidSetting,
                                             static_cast<long long>(mapped.invalidValue),
                                             SerialExpectedText(mapped.invalidSetting)));
            return E_INVALIDARG;
        }
        if (out == nullptr)
            return S_OK; // the settings only
        auto* created = new CSerialInterface(host, common, device, line);
        created->Start();
        *out = created;
        return S_OK;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    } catch (...) {
        return E_FAIL;
    }
}
