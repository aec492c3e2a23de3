// The driver as a host process meets it, for the side-by-side script (bench/side_by_side.py):
// one measurement per run of this program, on whatever libprandle.so the command line names, so
// that the same probe measures an older build as well. It links nothing of the project: the
// value library comes with the driver (dlsym through the driver's handle).
//
//   driver_probe startup  LIB        dlopen + drvSetSettingsHandle + drvStartComm + drvStopComm,
//                                    in microseconds (building the settings record not counted)
//   driver_probe writes   LIB N      N variable writes through drvIO, nanoseconds each
//   driver_probe textwrites LIB N    N writes of a 24-byte text, nanoseconds each
//   driver_probe prints   LIB N      N prints of a 1 KiB label with 20 tags, nanoseconds each
//   driver_probe template LIB K N    N prints of template K of 1,000, nanoseconds each
//   driver_probe large    LIB N      N prints of a 128 KiB label with 2,560 tags, ns each
//
// Every run uses the File interface on /dev/null with the log off, and prints one number.
// N = 0 does everything but the loop: strace of N and of 0 gives the system calls of N requests.
#include <dlfcn.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "iorequest.h"
#include "prandle_api.h"
#include "request_block.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Values {
    HVALUE (*create)();
    void (*release)(HVALUE);
    int (*dim)(HVALUE, unsigned, unsigned);
    void (*setDouble)(HVALUE, double);
    void (*setElementString)(HVALUE, unsigned, const char*);
    void (*setElementInt)(HVALUE, unsigned, int32_t);
    int (*setElement)(HVALUE, unsigned, HVALUE);
    void (*setString)(HVALUE, const char*);
};

[[noreturn]] void Die(const std::string& why) {
    std::fprintf(stderr, "driver_probe: %s\n", why.c_str());
    std::exit(2);
}

template <typename F> F Symbol(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (!symbol)
        Die(std::string("missing symbol ") + name);
    return reinterpret_cast<F>(symbol);
}

// "[BEGIN]" line, a 1 KiB body of ZPL with `tags` numeric tags, "[END]" line.
std::string Template(int index, size_t bytes, int tags) {
    std::string body = "^XA\r\n^CI28\r\n";
    char line[96];
    for (int i = 0; i < tags; ++i) {
        const int n = std::snprintf(line, sizeof line, "^FO40,%d^A0N,28,28^FDItem %02d: &%02d^FS\r\n",
                                    40 + 32 * (i % 30), i, i % 51);
        body.append(line, static_cast<size_t>(n));
    }
    while (body.size() + 5 < bytes)
        body += "^FX" + std::string(std::min<size_t>(75, bytes - body.size() - 5 - 5), 'x') + "\r\n";
    body += "^XZ\r\n";
    return "[BEGIN] label " + std::to_string(index) + "\r\n" + body + "[END]\r\n";
}

HVALUE Record(const Values& v, const std::string& templates) {
    const char* names[] = {"IO.Type", "IO.File.Path", "IO.Log.Enable", "Zebra.ConfigFile"};
    const HVALUE record = v.create();
    v.dim(record, 12, 4);
    for (unsigned i = 0; i < 4; ++i) {
        const HVALUE pair = v.create();
        v.dim(pair, 12, 2);
        v.setElementString(pair, 0, names[i]);
        if (i == 2)
            v.setElementInt(pair, 1, 0);
        else
            v.setElementString(pair, 1,
                               i == 0 ? "File" : i == 1 ? "/dev/null" : templates.c_str());
        v.setElement(record, i, pair);
        v.release(pair);
    }
    return record;
}

double Since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 3)
        Die("usage: driver_probe startup|writes|textwrites|prints|template|large LIB [K] [N]");
    const std::string mode = argv[1];
    const int templates = mode == "template" ? 1000 : 1;
    std::string text;
    for (int i = 0; i < templates; ++i)
        text += mode == "template" ? Template(i, 256, 4)
                : mode == "large"  ? Template(i, 128 * 1024, 2560)
                                   : Template(i, 1024, 20);

    const Clock::time_point loadStart = Clock::now();
    void* library = dlopen(argv[2], RTLD_NOW | RTLD_LOCAL);
    if (!library)
        Die(dlerror());
    const double loadSeconds = Since(loadStart);
    const Values v{Symbol<HVALUE (*)()>(library, "hvCreate"),
                   Symbol<void (*)(HVALUE)>(library, "hvRelease"),
                   Symbol<int (*)(HVALUE, unsigned, unsigned)>(library, "hvDim"),
                   Symbol<void (*)(HVALUE, double)>(library, "hvSetDouble"),
                   Symbol<void (*)(HVALUE, unsigned, const char*)>(library, "hvSetElementString"),
                   Symbol<void (*)(HVALUE, unsigned, int32_t)>(library, "hvSetElementInt"),
                   Symbol<int (*)(HVALUE, unsigned, HVALUE)>(library, "hvSetElement"),
                   Symbol<void (*)(HVALUE, const char*)>(library, "hvSetString")};
    auto setSettings = Symbol<drvSetSettingsHandle_t>(library, "drvSetSettingsHandle");
    auto start = Symbol<drvStartComm_t>(library, "drvStartComm");
    auto stop = Symbol<drvStopComm_t>(library, "drvStopComm");
    auto io = Symbol<drvIO_t>(library, "drvIO");
    const HVALUE record = Record(v, text);

    const Clock::time_point startStart = Clock::now();
    setSettings(record);
    if (start(0, 0, 0, 0) != 1)
        Die("drvStartComm failed");
    if (mode == "startup") {
        stop(0, 0, 0, 0);
        std::printf("%.1f\n", (loadSeconds + Since(startStart)) * 1e6);
        return 0;
    }

    const HVALUE value = v.create();
    for (uint16_t k = 0; k < 51; ++k) {
        v.setDouble(value, 1000.0 + k * 1.5);
        const IORequest w = bench::Request(IO_OP_WRITE, 0, k, 0);
        if (io(&w, value) != 1)
            Die("variable write failed");
    }
    const long n = std::atol(argv[argc - 1]);
    const uint16_t label = mode == "template" ? static_cast<uint16_t>(std::atoi(argv[3])) : 0;
    const IORequest write = bench::Request(IO_OP_WRITE, 0, 7, 0);
    const IORequest print = bench::Request(IO_OP_WRITE, 1, label, 2);
    const bool texts = mode == "textwrites";
    const bool writes = mode == "writes" || texts;
    if (!writes && io(&print, value) != 1)
        Die("print failed");
    const Clock::time_point loop = Clock::now();
    for (long i = 0; i < n; ++i) {
        if (texts)
            v.setString(value, (i & 1) ? "Consignee 1, Mill Road 1" : "Consignee 2, Mill Road 2");
        else if (writes)
            v.setDouble(value, (i & 1) ? 1.25 : -1.25);
        if (io(writes ? &write : &print, value) != 1)
            Die("request failed");
    }
    const double seconds = Since(loop);
    stop(0, 0, 0, 0);
    v.release(value);
    v.release(record);
    std::printf("%.1f\n", n > 0 ? seconds / static_cast<double>(n) * 1e9 : 0.0);
    return 0;
}
