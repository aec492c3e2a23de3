/*
 * Converts between C++ data and the driver's array values, reads log files, and plays a printer in
 * memory. RegisterFakeInterface hands CreateFake to the kit; the objects it creates hold no data
 * of their own, but take their behaviour from the one block that Fake() returns and record there
 * what was done to them. A test therefore resets and sets up that block first, drives the driver,
 * then reads the counters. Its mutex is not recursive: a thread holding it must not call Reset or
 * those interface methods that lock it, nor drop an interface's last reference.
 */
#include "test_support.h"
#include "stub_interface.h"

#include <ostream>

#include <atomic>
#include <cmath>
#include <fstream>
#include <random>
#include <sstream>
#include <unistd.h>

#include "tessel.h"
#include "tessel_testing.h"

namespace test {

HVALUE MakeRecord(const Settings& settings) {
    HVALUE record = hvCreate();
    hvDim(record, 12, static_cast<unsigned>(settings.size()));
    for (size_t i = 0; i < settings.size(); ++i) {
        HVALUE pair = hvCreate();
        hvDim(pair, 12, 2);
        hvSetElementString(pair, 0, settings[i].first.c_str());
        const SettingValue& v = settings[i].second;
        if (auto p = std::get_if<int32_t>(&v))
            hvSetElementInt(pair, 1, *p);
        else if (auto d = std::get_if<double>(&v))
            hvSetElementDouble(pair, 1, *d);
        else
            hvSetElementString(pair, 1, std::get<std::string>(v).c_str());
        hvSetElement(record, static_cast<unsigned>(i), pair);
        // The record took its own reference in hvSetElement, so dropping this one leaves the
        // record as the pair's only holder.
        hvRelease(pair);
    }
    return record;
}

// Entries that cannot be fetched, or that lack a name or a value, are skipped, so the result can
// be shorter than the record.
Settings ReadRecord(HVALUE record) {
    Settings out;
    int n = hvGetCount(record);
    for (int i = 0; i < n; ++i) {
        HVALUE pair = 0;
        if (!hvGetElement(record, static_cast<unsigned>(i), &pair))
            continue;
        // Zero marks a reference not obtained: if the name is fetched but the value is not, the
        // name is still released below.
        HVALUE name = 0, value = 0;
        if (hvGetElement(pair, 0, &name) && hvGetElement(pair, 1, &value)) {
            SettingValue v;
            int32_t iv = 0;
            double dv = 0;
            if (hvGetType(value) == HV_TYPE_INT && hvGetInt(value, &iv))
                v = iv;
            else if (hvGetType(value) == HV_TYPE_DOUBLE && hvGetDouble(value, &dv))
                v = dv;
            else
                v = GetText(value);
            out.emplace_back(GetText(name), v);
        }
        if (name)
            hvRelease(name);
        if (value)
            hvRelease(value);
        hvRelease(pair);
    }
    return out;
}

// The first match wins. Only ASCII letters are folded, whatever the locale. The pointer leads into
// settings and ends with it or with a change that moves its elements.
const SettingValue* FindSetting(const Settings& settings, const std::string& name) {
    auto lower = [](std::string s) {
        for (char& c : s)
            if (c >= 'A' && c <= 'Z')
                c = static_cast<char>(c + 32);
        return s;
    };
    for (const auto& [n, v] : settings)
        if (lower(n) == lower(name))
            return &v;
    return nullptr;
}

TempDir::TempDir() {
    static std::mt19937_64 rng(std::random_device{}());
    for (;;) {
        auto p =
            std::filesystem::temp_directory_path() /
            ("prandle-test-" + std::to_string(getpid()) + "-" + std::to_string(rng() % 1000000));
        // create_directory returns false when the folder already exists, and another number is
        // then drawn; other errors throw, so the loop does not spin on an unwritable place.
        if (std::filesystem::create_directory(p)) {
            m_path = p;
            break;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ec;
    // The overload with an error code reports failure without throwing a filesystem error, which
    // would end the program if it left a destructor.
    std::filesystem::remove_all(m_path, ec);
}

// A file that cannot be opened reads as an empty text, just like an empty file.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::vector<std::string> ReadLogLines(const std::string& path) {
    std::vector<std::string> lines;
    std::istringstream in(ReadFile(path));
    std::string line;
    while (std::getline(in, line)) {
        // "YYYY-MM-DD HH:MM:SS.mmm " is 24 characters.
        lines.push_back(line.size() >= 24 ? line.substr(24) : line);
    }
    return lines;
}

IORequest MakeRequest(uint16_t operation, uint16_t n1, uint16_t n2, int16_t n3, uint16_t n4,
                      uint16_t size, uint16_t count, HVALUE hValue, HVALUE hMessage) {
    IORequest r{};
    r.version = 3;
    r.operation = operation;
    r.count = count;
    r.offset = 0;
    r.size = size;
    r.N1 = n1;
    r.N2 = n2;
    r.N3 = n3;
    r.N4 = n4;
    r.hValue = hValue;
    r.hMessage = hMessage;
    return r;
}

std::string GetText(HVALUE h) {
    const char* s = nullptr;
    return hvGetString(h, &s) && s ? std::string(s) : std::string();
}

double GetNumber(HVALUE h) {
    double d = 0;
    // NaN compares unequal to every number, so a comparison with an expected number fails when the
    // value was none.
    return hvGetDouble(h, &d) ? d : std::nan("");
}

void PrintTo(const QueuedMessage& m, std::ostream* os) {
    *os << "[" << m.what << ", " << m.type << ", " << m.err << ", \"" << m.text << "\"]";
}

// Elements 0 to 2 fill what, type and err, and element 3 the text. A missing field keeps its
// default, and the message is still listed.
std::vector<QueuedMessage> MessagesIn(HVALUE array) {
    std::vector<QueuedMessage> out;
    for (int k = 0; k < hvGetCount(array); ++k) {
        HVALUE m = 0;
        if (!hvGetElement(array, static_cast<unsigned>(k), &m))
            continue;
        QueuedMessage msg;
        int32_t* fields[] = {&msg.what, &msg.type, &msg.err};
        for (unsigned f = 0; f < 3; ++f) {
            HVALUE e = 0;
            if (hvGetElement(m, f, &e)) {
                hvGetInt(e, fields[f]);
                hvRelease(e);
            }
        }
        HVALUE t = 0;
        if (hvGetElement(m, 3, &t)) {
            msg.text = GetText(t);
            hvRelease(t);
        }
        out.push_back(msg);
        hvRelease(m);
    }
    return out;
}

IORequest ReadMessagesRequest() {
    return MakeRequest(IO_OP_READ_BLOCK, IO_N1_SPECIAL, 0, 0, 1, 4, 4);
}

// Interfaces still alive are not detached: a Close or last release after this counts in the fresh
// counters. The host pointer is dropped without a Release, as CreateFake took no reference.
void FakeInterfaceControl::Reset() {
    std::lock_guard lock(mutex);
    sent.clear();
    sends = 0;
    state = IO_STATE_CONNECTED;
    createResult = S_OK;
    sendResult = S_OK;
    reply.clear();
    created = closed = released = 0;
    host = nullptr;
    specialReads.clear();
}

FakeInterfaceControl& Fake() {
    static FakeInterfaceControl control;
    return control;
}

namespace {

class FakeInterface final : public StubInterface {
  public:
    HRESULT Close() override {
        std::lock_guard lock(Fake().mutex);
        ++Fake().closed;
        return S_OK;
    }
    HRESULT Transact(CBuffer* send, CBuffer* reply, void*) override {
        std::lock_guard lock(Fake().mutex);
        if (send) {
            // Counted before the result is checked, so refused sends count too, while sent grows
            // by accepted bytes only.
            ++Fake().sends;
            if (Fake().sendResult < 0)
                return Fake().sendResult;
            Fake().sent.append(reinterpret_cast<const char*>(send->GetData()), send->GetLength());
        }
        // The reply is copied and not used up: the next Transact answers the same bytes again,
        // whereas ReadByte and ReadBytes remove what they deliver.
        if (reply)
            reply->Append(Fake().reply.data(), Fake().reply.size());
        return S_OK;
    }
    HRESULT ReadByte(char* out) override {
        std::lock_guard lock(Fake().mutex);
        if (Fake().reply.empty())
            return E_FAIL;
        *out = Fake().reply.front();
        Fake().reply.erase(0, 1);
        return S_OK;
    }
    HRESULT ReadBytes(void* destination, int32_t count) override {
        std::lock_guard lock(Fake().mutex);
        // All or nothing: with "abc" waiting, a count of 2 leaves "c", and a count of 4 fails and
        // leaves "abc". A negative count becomes a huge size and fails here.
        if (Fake().reply.size() < static_cast<size_t>(count))
            return E_FAIL;
        Fake().reply.copy(static_cast<char*>(destination), static_cast<size_t>(count));
        Fake().reply.erase(0, static_cast<size_t>(count));
        return S_OK;
    }
    HRESULT ReadSpecialTag(uint16_t n3, uint16_t n4, const IORequest*, HVALUE value) override {
        std::lock_guard lock(Fake().mutex);
        // Recorded before the answer is chosen, so tags refused with E_NOTIMPL are listed as well.
        // An n3 of 2 with n4 of 5 answers 1005.
        Fake().specialReads.emplace_back(n3, n4);
        if (n3 == 0 && n4 == 2) {
            hvSetInt(value, Fake().state);
            return S_OK;
        }
        if (n3 == 2) {
            hvSetInt(value, 1000 + n4);
            return S_OK;
        }
        return E_NOTIMPL;
    }
    HRESULT WriteSpecialTag(uint16_t n3, uint16_t, const IORequest*, HVALUE) override {
        return n3 == 2 ? S_OK : E_NOTIMPL;
    }
    HRESULT GetState(int32_t* state) override {
        std::lock_guard lock(Fake().mutex);
        *state = Fake().state;
        return S_OK;
    }

  private:
    void OnLastRelease() override {
        std::lock_guard lock(Fake().mutex);
        ++Fake().released;
    }
};

HRESULT CreateFake(CConfigData&, IIOHost* host, IIOInterface** out) {
    std::lock_guard lock(Fake().mutex);
    *out = nullptr;
    if (Fake().createResult < 0)
        return Fake().createResult;
    ++Fake().created;
    Fake().host = host;
    *out = new FakeInterface;
    return S_OK;
}

} // namespace

void RegisterFakeInterface() {
    IOTestRegisterInterfaceType("Fake", &CreateFake);
}

} // namespace test
