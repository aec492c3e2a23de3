/*
 * Drives the built driver library in-process and generates the inputs the benchmarks feed it. A
 * Driver loads the library, resolves its entry points, hands over a settings record and starts it;
 * writes and prints then go through the one drvIO pointer. With the in-memory link selected, a
 * print ends in Transact, which leaves the label in the process-wide MemoryLink for the benchmark
 * to read back. The text and number helpers are deterministic, so separate benchmarks can build
 * identical labels and compare results.
 */
#include "bench_support.h"

#include <atomic>
#include <cstdio>
#include <dlfcn.h>
#include <stdexcept>

#include "iointerface.h"
#include "stub_interface.h"
#include "tessel_testing.h"

namespace bench {

// One static instance, because the driver creates the interface object itself and a benchmark has
// no pointer to it. The counters run on across successive Drivers; nothing here resets them.
MemoryLink& Memory() {
    static MemoryLink link;
    return link;
}

namespace {

// Everything happens on the benchmark's one thread: the driver calls Transact from drvIO.
class MemoryInterface final : public test::StubInterface {
  public:
    // A null send records nothing, and a reply buffer comes back empty, as this link has nothing
    // to answer.
    HRESULT Transact(CBuffer* send, CBuffer* reply, void*) override {
        if (send) {
            MemoryLink& link = Memory();
            link.last.assign(reinterpret_cast<const char*>(send->GetData()), send->GetLength());
            ++link.sends;
            link.bytes += send->GetLength();
        }
        if (reply)
            reply->Clear();
        return S_OK;
    }
};

HRESULT CreateMemory(CConfigData&, IIOHost*, IIOInterface** out) {
    *out = new MemoryInterface;
    return S_OK;
}

// Throws on a missing export, so a pointer it returns can be called without a null check.
template <typename F> F Resolve(void* library, const char* name) {
    void* symbol = dlsym(library, name);
    if (!symbol)
        throw std::runtime_error(std::string("missing export ") + name);
    return reinterpret_cast<F>(symbol);
}

} // namespace

void RegisterMemoryInterface() {
    IOTestRegisterInterfaceType("Memory", &CreateMemory);
}

HVALUE MakeRecord(const std::vector<std::pair<std::string, SettingValue>>& settings) {
    HVALUE record = hvCreate();
    hvDim(record, 12, static_cast<unsigned>(settings.size()));
    for (size_t i = 0; i < settings.size(); ++i) {
        HVALUE pair = hvCreate();
        hvDim(pair, 12, 2);
        hvSetElementString(pair, 0, settings[i].first.c_str());
        // The variant's held type picks the element type: an int32_t is stored as a number,
        // anything else as a string.
        if (const auto* number = std::get_if<int32_t>(&settings[i].second))
            hvSetElementInt(pair, 1, *number);
        else
            hvSetElementString(pair, 1, std::get<std::string>(settings[i].second).c_str());
        // The local pair handle is released in the same pass, leaving the record as the one handle
        // the caller must release.
        hvSetElement(record, static_cast<unsigned>(i), pair);
        hvRelease(pair);
    }
    return record;
}

Driver::Driver(const std::string& templates, const std::string& filePath) {
    // The library stays loaded: its one definition lives as long as the process.
    void* library = dlopen(PRANDLE_LIBRARY_PATH, RTLD_NOW | RTLD_LOCAL);
    if (!library)
        throw std::runtime_error(std::string("dlopen: ") + dlerror());
    m_setSettings = Resolve<drvSetSettingsHandle_t>(library, "drvSetSettingsHandle");
    m_start = Resolve<drvStartComm_t>(library, "drvStartComm");
    m_stop = Resolve<drvStopComm_t>(library, "drvStopComm");
    m_io = Resolve<drvIO_t>(library, "drvIO");

    RegisterMemoryInterface();
    if (filePath.empty())
        m_record = MakeRecord({{"IO.Type", std::string("Memory")},
                               {"IO.Log.Enable", 0},
                               {"Zebra.ConfigFile", templates}});
    else
        m_record = MakeRecord({{"IO.Type", std::string("File")},
                               {"IO.File.Path", filePath},
                               {"IO.Log.Enable", 0},
                               {"Zebra.ConfigFile", templates}});
    m_value = hvCreate();
    // The settings must be in place before the start call, which takes just zeros and so carries
    // no configuration.
    m_setSettings(m_record);
    if (m_start(0, 0, 0, 0) != 1)
        throw std::runtime_error("drvStartComm failed");
}

// Stops the driver first, while the record it was configured with is still held.
Driver::~Driver() {
    m_stop(0, 0, 0, 0);
    hvRelease(m_value);
    hvRelease(m_record);
}

int16_t Driver::WriteNumber(uint16_t variable, double number) {
    hvSetDouble(m_value, number);
    const IORequest r = Request(IO_OP_WRITE, 0, variable);
    return m_io(&r, m_value);
}

// Passes m_value along with whatever the last WriteNumber left in it; the label is chosen by the
// request alone.
int16_t Driver::Print(uint16_t label, int16_t decimals) {
    const IORequest r = Request(IO_OP_WRITE, 1, label, decimals);
    return m_io(&r, m_value);
}

std::string LabelBody(size_t bytes, size_t tags) {
    std::string body = "^XA\r\n^CI28\r\n";
    char line[96];
    for (size_t i = 0; i < tags; ++i) {
        // Both %02zu values stay below 100, so each tag is "&" and exactly two digits, which the
        // benchmarks' own tag parsers rely on.
        const int n =
            std::snprintf(line, sizeof line, "^FO40,%zu^A0N,28,28^FDItem %02zu: &%02zu kg^FS\r\n",
                          40 + 32 * (i % 30), i % 100, i % 51);
        body.append(line, static_cast<size_t>(n));
    }
    const std::string end = "^XZ\r\n";
    // Field comments (^FX) fill the rest, at most 80 bytes a line.
    while (body.size() + end.size() < bytes) {
        const size_t room = bytes - body.size() - end.size();
        // A filler line takes at least 6 bytes, so a smaller gap is padded with spaces to hit the
        // size exactly. With 83 bytes of room, one 80-byte line is added, then 3 spaces.
        if (room < 6) {
            body.append(room, ' ');
            break;
        }
        const size_t length = room > 80 ? 80 : room;
        body += "^FX";
        body.append(length - 5, 'x');
        body += "\r\n";
    }
    body += end;
    return body;
}

// The body must end with its own line break, or "[END]" would land on its last line.
std::string Template(const std::string& title, const std::string& body) {
    return "[BEGIN] " + title + "\r\n" + body + "[END]\r\n";
}

double VariableValue(size_t variable) {
    // Mixed magnitudes and signs, with digits past the third decimal so that rounding happens.
    const double magnitude = static_cast<double>(variable * 7919 % 100000) + 0.123456789;
    // Every third variable is negative and ten times smaller: variable 1 gives 7919.123456789,
    // variable 2 gives -1583.8123456789.
    return variable % 3 == 2 ? -magnitude / 10.0 : magnitude;
}

} // namespace bench
