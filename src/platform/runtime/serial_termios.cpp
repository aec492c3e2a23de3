/*
 * Turns a serial line's integer settings into a termios ready for tcsetattr, and back into text
 * for messages. One table of rates serves the list of rates, the forward lookup and the reverse
 * one, so a new rate needs a single new row. The mapping checks the settings as it goes and hands
 * back the name and value of the first one it refuses, and SerialExpectedText turns that name into
 * the wording for the log. It opens no device and changes none, so the same mapping can check
 * settings before a device is opened.
 */
#include "serial_termios.h"

#include <array>

#include "io_catalog.h"

#include <cstdio>
#include <cstring>
#include <iterator>

namespace {

struct SpeedEntry {
    int64_t baudrate;
    speed_t speed;
};

// B134 is really 134.5 bit/s; settings are integers, so 134 selects it.
constexpr SpeedEntry kSpeeds[] = {
    {50, B50},           {75, B75},           {110, B110},         {134, B134},
    {150, B150},         {200, B200},         {300, B300},         {600, B600},
    {1200, B1200},       {1800, B1800},       {2400, B2400},       {4800, B4800},
    {9600, B9600},       {19200, B19200},     {38400, B38400},     {57600, B57600},
    {115200, B115200},   {230400, B230400},   {460800, B460800},   {500000, B500000},
    {576000, B576000},   {921600, B921600},   {1000000, B1000000}, {1152000, B1152000},
    {1500000, B1500000}, {2000000, B2000000}, {2500000, B2500000}, {3000000, B3000000},
    {3500000, B3500000}, {4000000, B4000000},
};

// The non-null name marks the result as refused; CreateSerialInterface tests it and does not use
// the termios.
SerialTermios Invalid(const char* name, int64_t value) {
    SerialTermios result;
    result.invalidSetting = name;
    result.invalidValue = value;
    return result;
}

} // namespace

// The array has one element more than the table, and value initialization leaves that last one 0,
// which ends the list. It is built on the first call and lives as long as the process, so the
// caller must not free it.
const int32_t* IOGetSerialBaudrates() {
    static const auto rates = [] {
        std::array<int32_t, std::size(kSpeeds) + 1> list{};
        for (size_t i = 0; i < std::size(kSpeeds); ++i)
            list[i] = static_cast<int32_t>(kSpeeds[i].baudrate);
        return list;
    }();
    return rates.data();
}

// Only an exact match counts: 9600 gives B9600, 9601 gives B0. B0 can stand for "no such rate"
// because the table has no row for it.
speed_t SerialSpeedFromBaudrate(int64_t baudrate) {
    for (const SpeedEntry& entry : kSpeeds)
        if (entry.baudrate == baudrate)
            return entry.speed;
    return B0;
}

// A speed outside the table gives 0, which CheckKept then prints as the rate in use.
int64_t SerialBaudrateFromSpeed(speed_t speed) {
    for (const SpeedEntry& entry : kSpeeds)
        if (entry.speed == speed)
            return entry.baudrate;
    return 0;
}

// Flags that are not set or cleared here keep their value from base, so OpenLink passes the
// device's current state.
SerialTermios SerialTermiosFromSettings(const SerialLineSettings& settings, const termios& base) {
    const speed_t speed = SerialSpeedFromBaudrate(settings.baudrate);
    if (speed == B0)
        return Invalid("IO.Serial.Baudrate", settings.baudrate);

    tcflag_t size = 0;
    switch (settings.dataBits) {
    case 5:
        size = CS5;
        break;
    case 6:
        size = CS6;
        break;
    case 7:
        size = CS7;
        break;
    case 8:
        size = CS8;
        break;
    default:
        return Invalid("IO.Serial.DataBits", settings.dataBits);
    }

    tcflag_t parity = 0;
    switch (settings.parity) {
    case SERIAL_PARITY_NONE:
        break;
    case SERIAL_PARITY_ODD:
        parity = PARENB | PARODD;
        break;
    case SERIAL_PARITY_EVEN:
        parity = PARENB;
        break;
    // With CMSPAR the parity bit is fixed: PARODD selects 1 (mark), its absence 0 (space).
    case SERIAL_PARITY_MARK:
        parity = PARENB | PARODD | CMSPAR;
        break;
    case SERIAL_PARITY_SPACE:
        parity = PARENB | CMSPAR;
        break;
    default:
        return Invalid("IO.Serial.Parity", settings.parity);
    }

    SerialTermios result;
    tcflag_t stop = 0;
    switch (settings.stopBits) {
    case SERIAL_STOPBITS_ONE:
        break;
    case SERIAL_STOPBITS_ONE_AND_HALF:
        stop = CSTOPB;
        result.stopBitsApproximated = true;
        break;
    case SERIAL_STOPBITS_TWO:
        stop = CSTOPB;
        break;
    default:
        return Invalid("IO.Serial.StopBits", settings.stopBits);
    }

    termios tio = base;
    // Input and output bytes must pass unchanged: IXON, for one, would swallow the bytes 0x11 and
    // 0x13 as flow control.
    tio.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR |
                                          ICRNL | IXON | IXOFF | IXANY | INPCK | IUCLC | IMAXBEL);
    tio.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    tio.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHOE | ECHOK | ECHONL | ICANON | ISIG | IEXTEN);
    // The old frame bits must go before the new ones are added: on Linux, CS6 left under CS7 would
    // read as CS8.
    tio.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB | PARODD | CMSPAR | CSTOPB | CRTSCTS);
    tio.c_cflag |= size | parity | stop | CREAD | CLOCAL;
    // With O_NONBLOCK, VMIN 1 makes a read return what is there or EAGAIN, and 0 only after a
    // hang-up. VMIN 0 would answer 0 for "nothing yet" too, which looks like the hang-up.
    tio.c_cc[VMIN] = 1;
    tio.c_cc[VTIME] = 0;
    cfsetispeed(&tio, speed);
    cfsetospeed(&tio, speed);
    result.tio = tio;
    return result;
}

// The names must stay the same as those given to Invalid, or the text falls back to "out of
// range".
const char* SerialExpectedText(const char* setting) {
    if (std::strcmp(setting, "IO.Serial.Baudrate") == 0)
        return "not a rate that termios offers";
    if (std::strcmp(setting, "IO.Serial.DataBits") == 0)
        return "expected 5 to 8";
    if (std::strcmp(setting, "IO.Serial.Parity") == 0)
        return "expected 0 none, 1 odd, 2 even, 3 mark, 4 space";
    if (std::strcmp(setting, "IO.Serial.StopBits") == 0)
        return "expected 0 one, 1 one and a half, 2 two";
    return "out of range";
}

// 8 data bits, no parity and one stop bit give "8N1"; one and a half stop bits show as 2, as the
// line really uses them. The remainder by 10 keeps the text within out even for an unchecked
// value.
void SerialFrameText(const SerialLineSettings& settings, char out[8]) {
    static constexpr char kParity[] = {'N', 'O', 'E', 'M', 'S'};
    const char parity =
        settings.parity >= 0 && settings.parity < static_cast<int64_t>(std::size(kParity))
            ? kParity[settings.parity]
            : '?';
    const int stop = settings.stopBits == SERIAL_STOPBITS_ONE ? 1 : 2;
    std::snprintf(out, 8, "%d%c%d", static_cast<int>(settings.dataBits % 10), parity, stop);
}
