// The exported functions as a host calls them, from two threads at once, over the fake
// interface: drvGetDriverName, drvGetCaps, drvSetSettingsHandle, drvStartComm, drvStopComm,
// drvIO, drvGetStatus and drvSetStatus. (drvDriverDialog opens a window and waits for a
// person; the dialog tests drive it.)
//
// Request blocks come in every length from 0 to 40 bytes, each copied into a heap block of
// exactly that length, so that a read past the block is an AddressSanitizer report. A block
// is made to be what a host can send in that many bytes: none shorter than 32 bytes exists
// (length 0 is passed as a null pointer instead); 32 to 35 bytes hold a packed version 0 or 1
// block, 36 to 39 a packed version 2 block or an aligned version 0 or 1 one, 40 anything. Its
// value handles are mapped onto the harness's values, so a packed block's hValue is a real
// handle; a packed block with a null hValue and no 0x20 bit cannot be told from an aligned
// one by its bytes and is not made.
//
// Bytes: a flags byte (bit 0 "IO.StartOffline", bit 1 log to /dev/null, bits 2 and 3 the kind
// of a value that is not a record, handed over first), that value, then steps, each a head
// byte (bit 0: which of the two threads runs it; the rest: the step's length) and the step's
// own bytes. The steps of each thread run in their order; the two threads run at once.
//
// Checked: every 16-bit result is 1 or -1, drvStopComm always 1, drvGetCaps 39, the name is
// the driver's; a stopped driver answers every request with -1; no value is left behind.
#include <cstddef>
#include <cstdint>
#include <algorithm>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "driver_settings.h"
#include "fuzz_input.h"
#include "iodriverinfo.h"
#include "prandle_api.h"
#include "prandle_driver.h"
#include "tessel.h"
#include "test_support.h"

namespace {

constexpr const char* kTemplates = "[BEGIN]\r\n^XA^FD&1 &2^FS^XZ\r\n[END]\r\n"
                                   "[BEGIN]\r\n^XA^FD&50^FS^XZ\r\n[END]\r\n";
constexpr const char* kName = "Fuzz exports driver";

// The definition the library would register while loading; the harness has no library.
class FuzzDefinition final : public CIODriverInfo {
  public:
    const char* GetDriverName() override { return kName; }
    uint32_t GetCaps() override { return 3; }
    CIODriver* CreateDriver(HVALUE settings, uint16_t, uint16_t, uint16_t, uint16_t) override {
        return new CPrandleDriver(settings);
    }
    void LoadDefaultSettings(CConfigData& bag) override { LoadPrandleDefaultSettings(bag); }
};

constexpr size_t kPoolSize = 6;

// The host's values; each thread has its own, as a host keeps the values of each thread.
class Pool {
  public:
    Pool() {
        for (HVALUE& h : m_values)
            h = hvCreate();
        hvSetInt(m_values[1], 1);
        hvSetDouble(m_values[2], 2.5);
        hvSetString(m_values[3], "text");
        hvDim(m_values[5], 12, 0);
    }
    ~Pool() {
        for (HVALUE h : m_values)
            hvRelease(h);
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    HVALUE Pick(uint8_t selector) const { return m_values[selector % kPoolSize]; }

  private:
    HVALUE m_values[kPoolSize] = {};
};

void Check16(int16_t result, const char* what) {
    if (result != 1 && result != -1)
        fuzz::Fail("%s answered %d", what, result);
}

void Put32(unsigned char* block, size_t at, uint32_t v) { std::memcpy(block + at, &v, 4); }

// A request block of the given length, as a host can send it in that many bytes.
std::vector<unsigned char> MakeBlock(fuzz::Input& in, size_t length, const Pool& pool) {
    unsigned char raw[40];
    in.Bytes(raw, sizeof raw);
    const uint8_t shape = in.Byte();
    const HVALUE value = pool.Pick(in.Byte());
    const HVALUE message = shape & 0x80 ? 0 : pool.Pick(in.Byte());
    uint16_t version = 0;
    std::memcpy(&version, raw, 2);
    if (length < 36) {
        version &= 1; // packed, no hMessage
        Put32(raw, 28, value);
    } else if (length < 40) {
        if (shape & 1) { // packed with hMessage
            version = static_cast<uint16_t>(2 + (version & 1));
            Put32(raw, 28, value);
            Put32(raw, 32, message);
        } else { // aligned without hMessage
            version &= 1;
            Put32(raw, 32, value);
        }
    } else if (shape & 2) { // current layout
        version = 3;
        Put32(raw, 32, value);
        Put32(raw, 36, message);
    } else if (shape & 4) { // packed: its hValue is a real handle
        Put32(raw, 28, value);
        Put32(raw, 32, message);
    } else {
        Put32(raw, 32, value);
        Put32(raw, 36, message);
    }
    std::memcpy(raw, &version, 2);
    return std::vector<unsigned char>(raw, raw + length);
}

void Step(fuzz::Input& in, const Pool& pool, HVALUE record) {
    switch (in.Byte() % 9) {
    case 0:
        if (std::strcmp(drvGetDriverName(), kName) != 0)
            fuzz::Fail("drvGetDriverName answered another name");
        if (drvGetCaps() != 39)
            fuzz::Fail("drvGetCaps answered %u", drvGetCaps());
        break;
    case 1:
        drvSetSettingsHandle(record);
        break;
    case 2:
        Check16(drvStartComm(in.U32(), in.U32(), 0, 0), "drvStartComm");
        break;
    case 3:
        if (drvStopComm(in.U32(), 0, 0, 0) != 1)
            fuzz::Fail("drvStopComm did not answer 1");
        break;
    case 4:
    case 5:
    case 6: {
        const size_t length = in.Byte() % 41;
        const HVALUE value = pool.Pick(in.Byte());
        if (length == 0) {
            if (drvIO(nullptr, value) != -1)
                fuzz::Fail("drvIO without a block did not answer -1");
            break;
        }
        if (length < 32)
            break; // no layout is that short
        const std::vector<unsigned char> bytes = MakeBlock(in, length, pool);
        const auto exact = std::make_unique<unsigned char[]>(length);
        std::memcpy(exact.get(), bytes.data(), length);
        Check16(drvIO(exact.get(), value), "drvIO");
        break;
    }
    case 7: {
        static const char* const kNames[] = {"LOG", "LOGFILE", "log", ""};
        const uint8_t how = in.Byte();
        const char* name = kNames[how % 4];
        if (how & 0x10) {
            Check16(drvGetStatus(name, pool.Pick(in.Byte())), "drvGetStatus");
            break;
        }
        const HVALUE v = hvCreate();
        if (std::strcmp(name, "LOGFILE") == 0)
            hvSetString(v, how & 0x20 ? "/dev/null" : ""); // never a path from the input
        else
            hvCopy(v, pool.Pick(in.Byte()));
        Check16(drvSetStatus(name, v), "drvSetStatus");
        hvRelease(v);
        break;
    }
    default: {
        // The printer's state, as the interface's side changes it.
        const uint8_t b = in.Byte();
        std::lock_guard lock(test::Fake().mutex);
        test::Fake().state = b % 4;
        test::Fake().sendResult = b & 4 ? E_FAIL : S_OK;
        test::Fake().sent.clear();
        break;
    }
    }
}

// The steps of one thread: each step's bytes, copied out of the input in order.
struct Script {
    std::vector<std::string> steps;
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzDefinition* definition = new FuzzDefinition; // registers itself, never deleted
    (void)definition;
    test::RegisterFakeInterface();
    test::Fake().Reset();
    const unsigned live = hvLiveCount();
    {
        fuzz::Input in(data, size);
        const uint8_t flags = in.Byte();
        const HVALUE record = test::MakeRecord({{"IO.Type", std::string("Fake")},
                                                {"IO.StartOffline", flags & 1},
                                                {"IO.Log.Enable", flags & 2 ? 1 : 0},
                                                {"IO.Log.Filename", std::string("/dev/null")},
                                                {"Zebra.ConfigFile", std::string(kTemplates)}});
        // A value that is not a record first: it must be left as it is. Not while the threads
        // run: a start beside it would make a driver without "IO.Type" "Fake".
        const HVALUE notARecord = hvCreate();
        switch (flags >> 2 & 3) {
        case 0:
            hvSetInt(notARecord, static_cast<int32_t>(in.U32()));
            break;
        case 1:
            hvSetDouble(notARecord, fuzz::Number(in));
            break;
        default:
            hvSetString(notARecord, fuzz::Text(in).c_str());
            break;
        }
        const int type = hvGetType(notARecord);
        drvSetSettingsHandle(notARecord);
        if (hvGetType(notARecord) != type)
            fuzz::Fail("drvSetSettingsHandle changed a value that is not a record");
        hvRelease(notARecord);
        drvSetSettingsHandle(record);
        // Each step of the input goes to one of two threads; a step is at most 64 bytes.
        Script scripts[2];
        for (unsigned k = 0; k < 128 && !in.Empty(); ++k) {
            const uint8_t head = in.Byte();
            const size_t length = 1 + (head >> 2) % 64;
            std::string step(std::min(length, in.Left()), '\0');
            in.Bytes(step.data(), step.size());
            scripts[head & 1].steps.push_back(std::move(step));
        }
        auto run = [&](const Script& script) {
            Pool pool;
            for (const std::string& step : script.steps) {
                fuzz::Input stepInput(reinterpret_cast<const uint8_t*>(step.data()), step.size());
                Step(stepInput, pool, record);
            }
        };
        std::thread other([&] { run(scripts[1]); });
        run(scripts[0]);
        other.join();

        if (drvStopComm(0, 0, 0, 0) != 1)
            fuzz::Fail("drvStopComm did not answer 1");
        const HVALUE value = hvCreate();
        unsigned char block[40] = {3}; // version 3, everything else zero
        if (drvIO(block, value) != -1 || drvGetStatus("LOG", value) != -1 ||
            drvSetStatus("LOG", value) != -1)
            fuzz::Fail("a request after the stop did not answer -1");
        hvRelease(value);
        drvSetSettingsHandle(0);
        hvRelease(record);
    }
    fuzz::CheckLive(live, "fuzz_exports");
    return 0;
}
