// The interface's readers of what comes from outside: the settings readers (an integer
// setting held as an integer, a double or a text, the common settings, the serial line
// mapping), and the reader of the printer's reply bytes (a reply to a send, the "~HS" special
// tags, a read of a number of bytes), on a TCP interface whose printer is the harness itself,
// listening on 127.0.0.1.
//
// Bytes: a mode byte (bit 0: settings, else the reply), then
//   settings: the setting's kind and value, the reader's default and range, the common
//             settings' two values, the four serial line numbers;
//   reply:    "IO.TimeoutMs" (1 to 20), the call (Transact with a reply, special tag 4 with
//             N4 0 to 15, ReadBytes of up to 64 bytes), then up to 8 chunks that the printer
//             writes after the request, each a length byte and its bytes.
//
// Checked: an integer setting is accepted exactly when it is a whole number in the range
// (texts: an optional minus and decimal digits only) and then read as that number, a missing
// one takes the default; the common settings are accepted exactly when both are in range; a
// reply, and the bytes of a read, are exactly the first bytes the printer wrote, never more.
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "fuzz_input.h"
#include "io_settings.h"
#include "iointerface.h"
#include "serial_termios.h"
#include "tessel.h"

namespace {

// What the integer reader must answer, worked out independently.
bool ExpectedInt(const CConfigData::Value& v, int64_t min, int64_t max, int64_t& out) {
    if (const auto* i = std::get_if<int32_t>(&v)) {
        out = *i;
    } else if (const auto* d = std::get_if<double>(&v)) {
        if (!std::isfinite(*d) || std::trunc(*d) != *d || std::fabs(*d) >= 4.6e18)
            return false;
        out = static_cast<int64_t>(*d);
    } else {
        const std::string& s = std::get<std::string>(v);
        const size_t digits = s.size() - (s.size() > 0 && s[0] == '-' ? 1 : 0);
        if (digits == 0 || s.find_first_not_of("0123456789", s.size() - digits) != std::string::npos)
            return false;
        const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
        if (ec != std::errc() || end != s.data() + s.size())
            return false;
    }
    return out >= min && out <= max;
}

CConfigData::Value SettingValue(fuzz::Input& in) {
    switch (in.Byte() % 4) {
    case 0:
        return static_cast<int32_t>(in.U32());
    case 1:
        return fuzz::Number(in);
    case 2: {
        static const char* const kTexts[] = {"",   "0",    "-0",   "+1",     " 1",  "1 ",
                                             "12", "-12",  "007",  "1e3",    "0x10", "3000",
                                             "99999999999999999999", "-9223372036854775808"};
        return std::string(kTexts[in.Byte() % (sizeof kTexts / sizeof kTexts[0])]);
    }
    default:
        return fuzz::Text(in);
    }
}

void PutValue(CConfigData& bag, const char* name, const CConfigData::Value& v) {
    if (const auto* i = std::get_if<int32_t>(&v))
        bag.PutInt(name, *i);
    else if (const auto* d = std::get_if<double>(&v))
        bag.PutDouble(name, *d);
    else
        bag.PutStr(name, std::get<std::string>(v).c_str());
}

void Settings(fuzz::Input& in) {
    CConfigData bag;
    const bool present = (in.Byte() & 1) == 0;
    const CConfigData::Value value = SettingValue(in);
    if (present)
        PutValue(bag, "X.Setting", value);
    const auto def = static_cast<int64_t>(static_cast<int32_t>(in.U32()));
    int64_t min = static_cast<int32_t>(in.U32());
    int64_t max = static_cast<int32_t>(in.U32());
    if (min > max)
        std::swap(min, max);
    int64_t got = -7;
    const BOOL ok = IOReadIntSetting(bag, "Fuzz", "X.Setting", def, min, max, got);
    if (!present) {
        if (!ok || got != def)
            fuzz::Fail("a missing setting did not take its default");
    } else {
        int64_t expected = 0;
        const bool want = ExpectedInt(value, min, max, expected);
        if ((ok != FALSE) != want)
            fuzz::Fail("the integer reader %s a value it should %s", ok ? "took" : "refused",
                       want ? "take" : "refuse");
        if (ok && got != expected)
            fuzz::Fail("the integer reader read %lld for %lld", static_cast<long long>(got),
                       static_cast<long long>(expected));
    }
    if (IOReadTextSetting(bag, "X.Missing") != "")
        fuzz::Fail("a missing text setting is not empty");

    CConfigData common;
    const CConfigData::Value timeout = SettingValue(in);
    const CConfigData::Value period = SettingValue(in);
    PutValue(common, "IO.TimeoutMs", timeout);
    PutValue(common, "IO.RecoverPeriodSec", period);
    IOCommonSettings settings;
    int64_t t = 0, p = 0;
    const bool want = ExpectedInt(timeout, 1, 3600000, t) && ExpectedInt(period, 0, 86400, p);
    const BOOL ok2 = IOReadCommonSettings(common, "Fuzz", settings);
    if ((ok2 != FALSE) != want)
        fuzz::Fail("the common settings were %s", ok2 ? "taken" : "refused");
    if (ok2 && (settings.timeoutMs != t || settings.recoverPeriodSec != p))
        fuzz::Fail("the common settings were read wrong");

    SerialLineSettings line;
    line.baudrate = static_cast<int32_t>(in.U32());
    line.dataBits = static_cast<int8_t>(in.Byte());
    line.parity = static_cast<int8_t>(in.Byte());
    line.stopBits = static_cast<int8_t>(in.Byte());
    const SerialTermios mapped = SerialTermiosFromSettings(line, termios{});
    if (mapped.invalidSetting != nullptr && SerialExpectedText(mapped.invalidSetting) == nullptr)
        fuzz::Fail("an invalid serial setting has no text");
}

// The printer: one listener for the process, on a port of its own choosing on 127.0.0.1.
int Listener(unsigned& port) {
    static unsigned s_port = 0;
    static const int s_fd = [] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
            listen(fd, 4) != 0)
            fuzz::Fail("cannot listen on 127.0.0.1");
        socklen_t length = sizeof address;
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
        s_port = ntohs(address.sin_port);
        return fd;
    }();
    port = s_port;
    return s_fd;
}

bool WaitReadable(int fd, int ms) {
    pollfd p{fd, POLLIN, 0};
    return poll(&p, 1, ms) > 0;
}

// On its own thread: takes the interface's connection, waits for its request (unless the call
// sends none), writes the chunks, then reads until the interface closes.
void Printer(int listener, bool waitForRequest, const std::vector<std::string>& chunks) {
    if (!WaitReadable(listener, 2000))
        return;
    const int fd = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    char scratch[256];
    if (waitForRequest && WaitReadable(fd, 2000) && recv(fd, scratch, sizeof scratch, 0) <= 0) {
        close(fd);
        return;
    }
    for (const std::string& chunk : chunks)
        send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
    while (WaitReadable(fd, 2000) && recv(fd, scratch, sizeof scratch, 0) > 0) {
    }
    close(fd);
}

void Reply(fuzz::Input& in) {
    unsigned port = 0;
    const int listener = Listener(port);
    const unsigned timeoutMs = 1 + in.Byte() % 20;
    const uint8_t call = in.Byte();
    std::vector<std::string> chunks;
    std::string written;
    const unsigned count = in.Byte() % 9;
    for (unsigned k = 0; k < count && !in.Empty(); ++k) {
        std::string chunk = in.Text(255);
        written += chunk;
        chunks.push_back(std::move(chunk));
    }
    const int mode = call % 3;
    std::thread printer(Printer, listener, mode != 2, chunks);

    CConfigData bag;
    bag.PutStr("IO.Type", "Ethernet");
    bag.PutStr("IO.Ethernet.Host", "127.0.0.1");
    bag.PutUInt("IO.Ethernet.Port", port);
    bag.PutUInt("IO.TimeoutMs", timeoutMs);
    bag.PutUInt("IO.RecoverPeriodSec", 0);
    IIOInterface* io = nullptr;
    if (IOCreateIOInterface2(bag, nullptr, &io) < 0 || io == nullptr)
        fuzz::Fail("the interface was not created");
    if (mode == 0) {
        CBuffer send;
        send.Append("~HS", 3);
        CBuffer reply;
        const HRESULT hr = io->Transact(&send, &reply, nullptr);
        const std::string got(reinterpret_cast<const char*>(reply.GetData()), reply.GetLength());
        if (hr >= 0 && written.compare(0, got.size(), got) != 0)
            fuzz::Fail("the reply is not what the printer wrote");
        if (hr >= 0 && got.empty())
            fuzz::Fail("an empty reply succeeded");
    } else if (mode == 1) {
        const HVALUE value = hvCreate();
        IORequest request{};
        const HRESULT hr = io->ReadSpecialTag(4, static_cast<uint16_t>(call >> 2 & 15), &request,
                                              value);
        if (hr >= 0 && hvGetType(value) == HV_TYPE_INVALID)
            fuzz::Fail("a status tag succeeded without a value");
        hvRelease(value);
    } else {
        char bytes[64];
        const auto n = static_cast<int32_t>((call >> 2) % 65);
        const HRESULT hr = io->ReadBytes(bytes, n);
        if (hr >= 0 && written.compare(0, static_cast<size_t>(n), bytes, static_cast<size_t>(n)) != 0)
            fuzz::Fail("ReadBytes gave bytes the printer did not write");
    }
    io->Close();
    io->Release();
    printer.join();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const unsigned live = hvLiveCount();
    fuzz::Input in(data, size);
    if (in.Byte() & 1)
        Settings(in);
    else
        Reply(in);
    fuzz::CheckLive(live, "fuzz_interface");
    return 0;
}
