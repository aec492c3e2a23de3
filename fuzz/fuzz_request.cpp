// Request blocks as a host may send them: any 40 bytes, any operation, any N1 to N4, through
// CRequestBlock::Convert and DispatchIO of a CPrandleDriver on the fake interface, mixed with
// messages queued from the interface's side, changes of the values the host owns, printer
// state changes and status calls.
//
// Each input gets a driver of its own and a pool of values; the handles in the block (hValue,
// hMessage) are mapped onto that pool or onto a handle freed before the input started, never
// onto a value the driver or the harness holds for itself. After the input every value is
// released again.
//
// Bytes: a flags byte (bit 0 "IO.StartOffline", bit 1 log to /dev/null, bit 2 templates from
// the input), the template text when bit 2 is set (16-bit length, bytes), then up to 64 steps.
//
// Checked: Convert refuses exactly the blocks whose layout is not recognised and leaves no
// gap bytes in a converted block; a print that succeeds sent one label and a print that fails
// sent none unless the printer refused it; a variable write that succeeds reads back as
// written; a variable read that succeeds left a number or a text in the value; a message read
// that succeeds delivered every queued message, each [int, int, int, text], and emptied the
// queue; the queue never holds more than 100; the driver's last reference frees it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <mutex>
#include <string>

#include "fuzz_input.h"
#include "iodriver.h"
#include "prandle_driver.h"
#include "request_block.h"
#include "tessel.h"
#include "test_support.h"

namespace {

constexpr const char* kTemplates = "// two labels and a broken one\r\n"
                                   "[BEGIN] first\r\n"
                                   "^XA^FO20,20^FD&1 x &2 = &05^FS // total\r\n"
                                   "^FD&50&51&7a&&^FS^XZ\r\n"
                                   "[END]\r\n"
                                   "[BEGIN]\r\n"
                                   "[END]\r\n"
                                   "[BEGIN] broken\r\n"
                                   "^FD&7[END]\r\n";

constexpr size_t kPoolSize = 6;

char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualNoCase(const char* a, const char* b) {
    for (; *a && *b; ++a, ++b)
        if (Fold(*a) != Fold(*b))
            return false;
    return *a == *b;
}

// A settings record for the write-settings command. Names come from a fixed list, so that no
// input can point the log at a file of its choosing or pick an interface that opens a socket.
void SetSettingsRecord(HVALUE h, fuzz::Input& in) {
    static const char* const kNames[] = {
        "IO.StartOffline", "IO.Log.Enable", "io.log.enable", "IO.Log.Filename", "io.log.FILENAME",
        "IO.Type", "Zebra.ConfigFile", "IO.TimeoutMs", "X.Custom", "",
    };
    constexpr size_t kNameCount = sizeof kNames / sizeof kNames[0];
    const unsigned pairs = in.Byte() % 6;
    hvDim(h, 12, pairs);
    for (unsigned k = 0; k < pairs; ++k) {
        const uint8_t shape = in.Byte();
        const char* name = kNames[shape % kNameCount];
        HVALUE pair = hvCreate();
        hvDim(pair, 12, shape & 0x80 ? 3 : 2); // three elements: not a pair
        hvSetElementString(pair, 0, name);
        if (EqualNoCase(name, "IO.Log.Filename")) {
            hvSetElementString(pair, 1, shape & 0x40 ? "/dev/null" : "");
        } else if (EqualNoCase(name, "IO.Type")) {
            hvSetElementString(pair, 1, shape & 0x40 ? "Fake" : "NoSuchType");
        } else {
            switch (in.Byte() % 3) {
            case 0:
                hvSetElementInt(pair, 1, static_cast<int32_t>(in.Byte() % 4));
                break;
            case 1:
                hvSetElementDouble(pair, 1, fuzz::Number(in));
                break;
            default:
                hvSetElementString(pair, 1, fuzz::Text(in).c_str());
                break;
            }
        }
        hvSetElement(h, k, pair);
        hvRelease(pair);
    }
}

// The values of the host. The slot past the last holds a handle that was freed before the
// input began: the value library must see it as stale.
class Pool {
  public:
    Pool() {
        for (size_t k = 0; k < kPoolSize; ++k)
            m_values[k] = hvCreate();
        hvSetInt(m_values[1], 7);
        hvSetDouble(m_values[2], 2.5);
        hvSetString(m_values[3], "pool text");
        hvDim(m_values[5], 138, 4);
        m_values[kPoolSize] = hvCreate();
        hvRelease(m_values[kPoolSize]);
    }
    ~Pool() {
        for (size_t k = 0; k < kPoolSize; ++k)
            hvRelease(m_values[k]);
    }
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;

    HVALUE Pick(uint32_t selector) const { return m_values[selector % (kPoolSize + 1)]; }
    HVALUE Map(uint32_t handle) const { return handle == 0 ? 0 : Pick(handle); }
    bool IsStale(HVALUE h) const { return h == m_values[kPoolSize]; }

    void Change(fuzz::Input& in) {
        const HVALUE h = m_values[in.Byte() % kPoolSize];
        switch (in.Byte() % 6) {
        case 0:
            hvClear(h);
            break;
        case 1:
            hvSetInt(h, static_cast<int32_t>(in.U32()));
            break;
        case 2:
            hvSetDouble(h, fuzz::Number(in));
            break;
        case 3:
            hvSetString(h, fuzz::Text(in).c_str());
            break;
        case 4:
            SetSettingsRecord(h, in);
            break;
        default:
            hvDim(h, 138, in.Byte() % 5);
            break;
        }
    }

  private:
    HVALUE m_values[kPoolSize + 1] = {};
};

int Sends() {
    std::lock_guard lock(test::Fake().mutex);
    return test::Fake().sends;
}

bool SendRefused() {
    std::lock_guard lock(test::Fake().mutex);
    return test::Fake().sendResult < 0;
}

bool IsMessage(HVALUE m) {
    if (hvGetType(m) != HV_TYPE_ARRAY || hvGetCount(m) != 4)
        return false;
    bool ok = true;
    for (unsigned k = 0; k < 4; ++k) {
        HVALUE e = 0;
        if (!hvGetElement(m, k, &e))
            return false;
        ok = ok && hvGetType(e) == (k < 3 ? HV_TYPE_INT : HV_TYPE_STRING);
        hvRelease(e);
    }
    return ok;
}

bool SameDouble(double a, double b) { return a == b || (std::isnan(a) && std::isnan(b)); }

// What a value held before a write, to compare the variable with afterwards.
struct Snapshot {
    int type = HV_TYPE_INVALID;
    std::string text;
    double number = 0;

    explicit Snapshot(HVALUE h) : type(hvGetType(h)) {
        const char* s = nullptr;
        if (type == HV_TYPE_STRING && hvGetString(h, &s) && s)
            text = s;
        if (type == HV_TYPE_INT || type == HV_TYPE_DOUBLE)
            hvGetDouble(h, &number);
    }
};

void CheckVariable(CPrandleDriver& driver, uint16_t n2, const Snapshot& written) {
    IORequest read = test::MakeRequest(IO_OP_READ, 0, n2);
    HVALUE back = hvCreate();
    if (driver.DispatchIO(&read, back) < 0)
        fuzz::Fail("variable %u was written but cannot be read", unsigned{n2});
    const Snapshot got(back);
    hvRelease(back);
    const bool same = written.type == HV_TYPE_STRING
                          ? got.type == HV_TYPE_STRING && got.text == written.text
                          : got.type == HV_TYPE_DOUBLE && SameDouble(got.number, written.number);
    if (!same)
        fuzz::Fail("variable %u reads back as type %d after a successful write of type %d",
                   unsigned{n2}, got.type, written.type);
}

void Request(fuzz::Input& in, CPrandleDriver& driver, const Pool& pool) {
    unsigned char raw[sizeof(IORequest)];
    in.Bytes(raw, sizeof raw);
    const HVALUE value = pool.Pick(in.Byte());

    const RequestLayout layout = DetectRequestLayout(raw);
    CRequestBlock block;
    if (!block.Convert(raw)) {
        if (layout != RequestLayout::Unrecognised)
            fuzz::Fail("Convert refused a block of a recognised layout");
        return;
    }
    if (layout == RequestLayout::Unrecognised)
        fuzz::Fail("Convert took a block of no recognised layout");
    IORequest r = *block.Get();
    if (r.version != 3)
        fuzz::Fail("a converted block has version %u", unsigned{r.version});
    if (layout != RequestLayout::Current && (r.gap1 != 0 || r.gap2 != 0))
        fuzz::Fail("a converted block has non-zero gap bytes");
    if (block.Temporary() != 0 && r.hMessage != block.Temporary())
        fuzz::Fail("the temporary value is not the block's hMessage");
    r.hValue = pool.Map(r.hValue);
    if (r.hMessage != block.Temporary())
        r.hMessage = pool.Map(r.hMessage);

    const bool special = r.N1 == IO_N1_SPECIAL;
    const bool print = !special && r.operation == IO_OP_WRITE && r.N1 == 1;
    const bool writeVariable = !special && r.operation == IO_OP_WRITE && r.N1 == 0;
    const bool readVariable = !special && r.operation == IO_OP_READ && r.N1 == 0;
    const bool readMessages = special && r.N2 == 0 && r.N3 == 0 && r.N4 == 1 &&
                              r.operation == IO_OP_READ_BLOCK && r.size == 4 && r.count == 4 &&
                              r.offset == 0;
    const Snapshot before(value);
    const int sendsBefore = Sends();
    const INT_PTR queued = driver.GetQueueLength();

    const HRESULT hr = driver.DispatchIO(&r, value);

    const int sent = Sends() - sendsBefore;
    if (print) {
        if (hr >= 0 && sent != 1)
            fuzz::Fail("a print succeeded with %d sends", sent);
        if (hr < 0 && sent != 0 && !SendRefused())
            fuzz::Fail("a failed print sent %d labels", sent);
    } else if (sent != 0) {
        fuzz::Fail("a request other than a print sent %d labels", sent);
    }
    if (writeVariable && hr >= 0) {
        if (r.N2 > 50 || (before.type != HV_TYPE_STRING && before.type != HV_TYPE_INT &&
                          before.type != HV_TYPE_DOUBLE))
            fuzz::Fail("a write of variable %u with a value of type %d succeeded",
                       unsigned{r.N2}, before.type);
        CheckVariable(driver, r.N2, before);
    }
    if (readVariable && hr >= 0) {
        const int type = hvGetType(value);
        if (type != HV_TYPE_DOUBLE && type != HV_TYPE_STRING)
            fuzz::Fail("a read of variable %u succeeded and left a value of type %d%s",
                       unsigned{r.N2}, type, pool.IsStale(value) ? " (a stale handle)" : "");
    }
    if (readMessages && hr >= 0) {
        if (driver.GetQueueLength() != 0)
            fuzz::Fail("the message queue is not empty after a read");
        if (hvGetType(value) != HV_TYPE_ARRAY || hvGetCount(value) != queued)
            fuzz::Fail("a message read succeeded with %ld queued; the value is of type %d with "
                       "%d elements%s",
                       static_cast<long>(queued), hvGetType(value), hvGetCount(value),
                       pool.IsStale(value) ? " (a stale handle)" : "");
        for (int k = 0; k < hvGetCount(value); ++k) {
            HVALUE m = 0;
            hvGetElement(value, static_cast<unsigned>(k), &m);
            const bool ok = IsMessage(m);
            hvRelease(m);
            if (!ok)
                fuzz::Fail("message %d is not [int, int, int, text]", k);
        }
    }
    if (driver.GetQueueLength() > 100)
        fuzz::Fail("the queue holds %ld messages", static_cast<long>(driver.GetQueueLength()));
}

void Status(fuzz::Input& in, CPrandleDriver& driver, const Pool& pool) {
    static const char* const kNames[] = {"LOG", "LOGFILE", "log", "LogFile", ""};
    const uint8_t how = in.Byte();
    const char* name = kNames[how % 5];
    if (how & 0x80) {
        driver.GetStatus(name, pool.Pick(in.Byte()));
        return;
    }
    HVALUE v = hvCreate();
    if (std::strcmp(name, "LOGFILE") == 0)
        hvSetString(v, how & 0x40 ? "/dev/null" : ""); // never a path from the input
    else
        hvCopy(v, pool.Pick(in.Byte()));
    driver.SetStatus(name, v);
    hvRelease(v);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    test::RegisterFakeInterface();
    test::Fake().Reset();
    const unsigned live = hvLiveCount();
    {
        fuzz::Input in(data, size);
        const uint8_t flags = in.Byte();
        std::string templates = kTemplates;
        if (flags & 4) {
            templates.assign(in.U16() % 2048, '\0');
            in.Bytes(templates.data(), templates.size());
            templates.resize(std::strlen(templates.c_str()));
        }
        const HVALUE record = test::MakeRecord({{"IO.Type", std::string("Fake")},
                                                {"IO.StartOffline", flags & 1},
                                                {"IO.Log.Enable", flags & 2 ? 1 : 0},
                                                {"IO.Log.Filename", std::string("/dev/null")},
                                                {"Zebra.ConfigFile", templates}});
        auto* driver = new CPrandleDriver(record);
        hvRelease(record);
        if (!driver->IsConstructed())
            fuzz::Fail("the driver was not constructed");
        driver->StartIO(FALSE);
        {
            Pool pool;
            for (unsigned step = 0; step < 64 && !in.Empty(); ++step) {
                switch (in.Byte() % 8) {
                case 4: {
                    const auto i1 = static_cast<int32_t>(in.U32());
                    const auto i2 = static_cast<int32_t>(in.Byte());
                    const std::string text = fuzz::Text(in);
                    if (driver->QueueMessage(i1, i2, 0, "%s", text.c_str()) != S_OK)
                        fuzz::Fail("QueueMessage failed");
                    if (driver->GetQueueLength() > 100)
                        fuzz::Fail("the queue holds more than 100 messages");
                    break;
                }
                case 5:
                    pool.Change(in);
                    break;
                case 6: {
                    const uint8_t b = in.Byte();
                    std::lock_guard lock(test::Fake().mutex);
                    test::Fake().state = b % 4;
                    test::Fake().sendResult = b & 4 ? E_FAIL : S_OK;
                    break;
                }
                case 7:
                    Status(in, *driver, pool);
                    break;
                default:
                    Request(in, *driver, pool);
                    break;
                }
                std::lock_guard lock(test::Fake().mutex);
                test::Fake().sent.clear(); // only the count matters; keeps long inputs small
            }
            driver->StopIO();
            if (driver->Release() != 0)
                fuzz::Fail("the driver's last reference did not free it");
        }
    }
    fuzz::CheckLive(live, "fuzz_request");
    return 0;
}
