// Out-of-memory paths, reached through the value library's seam: for n = 1, 2, 3, ... the
// n-th hvCreate (or hvDim) of one host call fails, until the call makes fewer than n of them.
// Whatever fails, the call answers with its failure result or does its whole job, never half
// of it under a success; the driver's documented degraded state is the only other outcome;
// and no value is left behind. The driver is the built library, loaded as a host loads it.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "driver_library.h"
#include "ostrel_testing.h"
#include "test_support.h"

using test::Driver;
using test::Fake;

namespace {

enum class Seam { Create, Dim };

// More calls than any one host call makes: a loop that reaches it never ends.
constexpr unsigned kMaxFailurePoint = 400;

const char* const kTemplates = "[BEGIN] fault label\r\n^XA^FD&1 / &2^FS^XZ\r\n[END]\r\n";

// Arms the seam for the n-th call from now. Fired() tells whether that call came within what
// ran since: if not, the seam is still armed and one of n further calls of its own trips it.
class SeamRun {
  public:
    SeamRun(Seam seam, unsigned n) : m_seam(seam), m_n(n) {
        if (seam == Seam::Dim)
            m_probe = hvCreate(); // before arming, so that the probe costs no create
        Arm(n);
    }
    ~SeamRun() {
        Arm(0);
        if (m_probe)
            hvRelease(m_probe);
    }
    SeamRun(const SeamRun&) = delete;
    SeamRun& operator=(const SeamRun&) = delete;

    bool Fired() {
        bool fired = true;
        for (unsigned k = 0; k < m_n && fired; ++k) {
            if (m_seam == Seam::Create) {
                const HVALUE h = hvCreate();
                fired = h != 0;
                hvRelease(h);
            } else {
                fired = hvDim(m_probe, 12, 0) != 0;
            }
        }
        Arm(0);
        return fired;
    }

  private:
    void Arm(unsigned n) const {
        if (m_seam == Seam::Create)
            hvTestFailCreate(n);
        else
            hvTestFailDim(n);
    }
    Seam m_seam;
    unsigned m_n;
    HVALUE m_probe = 0;
};

void PrintTo(Seam seam, std::ostream* os) {
    *os << (seam == Seam::Create ? "hvCreate" : "hvDim");
}

using Message = test::QueuedMessage;
using test::MessagesIn;

// An hValue for requests that do not use it. Its low bytes, at offsets 28 and 29, are what
// tells a packed block without bit 0x20 in its operation from an aligned one.
constexpr HVALUE kNotAValue = 0x0101;

// A block of an older layout: version 1 or 2, packed (no gaps) or aligned (current offsets).
std::array<unsigned char, 40> OldBlock(uint16_t version, bool packed, uint16_t operation,
                                       uint16_t n1, uint16_t n2, int16_t n3, uint16_t n4,
                                       uint16_t size, HVALUE hValue) {
    std::array<unsigned char, 40> raw{};
    const uint16_t head[] = {version, operation, size, 0, size, n1, n2, static_cast<uint16_t>(n3),
                             n4};
    std::memcpy(raw.data(), head, sizeof head);
    std::memcpy(raw.data() + (packed ? 28 : 32), &hValue, sizeof hValue);
    return raw; // hMessage, where the version has one, stays null: the block needs a temporary
}

// The helpers are public: the case table below drives the fixture through them.
class FaultTest : public ::testing::Test {
  public:
    void SetUp() override {
        Driver();
        test::RegisterFakeInterface();
        m_live = hvLiveCount();
        m_refused = hvTestRefusedReleases();
    }
    void TearDown() override {
        hvTestFailCreate(0);
        hvTestFailDim(0);
        Stop();
        EXPECT_EQ(hvLiveCount(), m_live) << "values leaked";
        // A release the value library refused is a release the caller did not own.
        EXPECT_EQ(hvTestRefusedReleases(), m_refused) << "a value was released once too often";
    }

    // A record for a driver on the fake printer, logging to a file of this round.
    void MakeSettings(unsigned round) {
        Fake().Reset();
        m_log = m_dir.file("round" + std::to_string(round) + ".log");
        m_record = test::MakeRecord({{"IO.Type", std::string("Fake")},
                                     {"IO.Log.Enable", 1},
                                     {"IO.Log.Filename", m_log},
                                     {"Zebra.ConfigFile", std::string(kTemplates)}});
        Driver().SetSettingsHandle(m_record);
    }
    void Start(unsigned round) {
        MakeSettings(round);
        ASSERT_EQ(Driver().StartComm(0, 0, 0, 0), 1);
    }
    void Stop() {
        Driver().StopComm(0, 0, 0, 0);
        if (m_record)
            hvRelease(m_record);
        m_record = 0;
    }
    bool Logged(const std::string& line) const {
        const auto lines = test::ReadLogLines(m_log);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    int16_t Io(const IORequest& r, HVALUE value) { return Driver().IO(&r, value); }
    int16_t WriteVariable(uint16_t n, double v) {
        HVALUE value = hvCreate();
        hvSetDouble(value, v);
        const int16_t result = Io(test::MakeRequest(IO_OP_WRITE, 0, n), value);
        hvRelease(value);
        return result;
    }
    double ReadVariable(uint16_t n) {
        HVALUE value = hvCreate();
        const int16_t result = Io(test::MakeRequest(IO_OP_READ, 0, n), value);
        const double v = result == 1 ? test::GetNumber(value) : -999.0;
        hvRelease(value);
        return v;
    }
    int16_t ReadMessagesInto(HVALUE value) { return Io(test::ReadMessagesRequest(), value); }
    std::vector<Message> Drain() {
        HVALUE value = hvCreate();
        EXPECT_EQ(ReadMessagesInto(value), 1);
        std::vector<Message> out = MessagesIn(value);
        hvRelease(value);
        return out;
    }
    // The driver as its interface sees it.
    IIOHost* Host() { return Fake().host; }

    test::TempDir m_dir;
    std::string m_log;
    HVALUE m_record = 0;
    unsigned m_live = 0;
    unsigned m_refused = 0;
};

class SeamTest : public FaultTest, public ::testing::WithParamInterface<Seam> {};

std::string SeamName(const ::testing::TestParamInfo<Seam>& param) {
    return param.param == Seam::Create ? "hvCreate" : "hvDim";
}

// The variables array is the start's one value: without it the object still starts, logs
// "Error: hvDim failed!" and refuses every request; with it, it works.
TEST_P(SeamTest, StartCommWorksOrRefusesEveryRequest) {
    bool sawDegraded = false;
    for (unsigned n = 1;; ++n) {
        ASSERT_LT(n, kMaxFailurePoint);
        SCOPED_TRACE("failing call " + std::to_string(n));
        const unsigned live = hvLiveCount();
        MakeSettings(n);
        int16_t started = 0;
        bool fired = false;
        {
            SeamRun run(GetParam(), n);
            started = Driver().StartComm(0, 0, 0, 0);
            fired = run.Fired();
        }
        if (!fired) {
            ASSERT_EQ(started, 1) << "a start without a failure must succeed";
        }
        if (started == 1) {
            const bool degraded = Logged("Error: hvDim failed!");
            sawDegraded = sawDegraded || degraded;
            const int16_t wrote = WriteVariable(1, 3.14159);
            HVALUE value = hvCreate();
            const int16_t printed = Io(test::MakeRequest(IO_OP_WRITE, 1, 0, 2), value);
            hvRelease(value);
            if (!fired) {
                EXPECT_FALSE(degraded);
            }
            if (degraded) {
                EXPECT_EQ(wrote, -1);
                EXPECT_EQ(printed, -1);
                EXPECT_EQ(Fake().sends, 0);
                EXPECT_EQ(test::ReadLogLines(m_log).back(),
                          "Error: driver not properly constructed.");
            } else {
                EXPECT_EQ(wrote, 1) << "a start that reported no problem must work";
                EXPECT_EQ(printed, 1);
                EXPECT_EQ(Fake().sent, "^XA^FD3.14 / -1.00^FS^XZ\r\n");
                EXPECT_EQ(ReadVariable(1), 3.14159);
            }
        } else {
            EXPECT_EQ(started, -1);
            EXPECT_EQ(WriteVariable(1, 1.0), -1) << "no object is active after a failed start";
        }
        Stop();
        EXPECT_EQ(hvLiveCount(), live) << "values leaked";
        if (!fired)
            break;
    }
    EXPECT_TRUE(sawDegraded) << "the variables array never failed: the seam did not reach it";
}

// An empty record is filled with every default, or, when values run out, left empty: never a
// record with only some of the settings.
TEST_P(SeamTest, EmptyRecordGetsAllDefaultsOrNone) {
    HVALUE reference = hvCreate();
    Driver().SetSettingsHandle(reference);
    const test::Settings defaults = test::ReadRecord(reference);
    ASSERT_GT(defaults.size(), 8u);
    hvRelease(reference);

    for (unsigned n = 1;; ++n) {
        ASSERT_LT(n, kMaxFailurePoint);
        SCOPED_TRACE("failing call " + std::to_string(n));
        const unsigned live = hvLiveCount();
        HVALUE record = hvCreate();
        bool fired = false;
        {
            SeamRun run(GetParam(), n);
            Driver().SetSettingsHandle(record);
            fired = run.Fired();
        }
        const test::Settings got = test::ReadRecord(record);
        if (!fired || !got.empty()) {
            ASSERT_EQ(got.size(), defaults.size());
            for (size_t k = 0; k < got.size(); ++k) {
                EXPECT_EQ(got[k].first, defaults[k].first);
                EXPECT_EQ(got[k].second, defaults[k].second) << got[k].first;
            }
        }
        Driver().SetSettingsHandle(0);
        hvRelease(record);
        EXPECT_EQ(hvLiveCount(), live) << "values leaked";
        if (!fired) {
            EXPECT_GT(n, defaults.size()) << "the hand-over made fewer values than settings";
            break;
        }
    }
}

// A message that cannot be made is not queued and is reported; the messages queued before it
// keep their place.
TEST_P(SeamTest, QueueMessageQueuesWholeMessagesOrNone) {
    for (unsigned n = 1;; ++n) {
        ASSERT_LT(n, kMaxFailurePoint);
        SCOPED_TRACE("failing call " + std::to_string(n));
        const unsigned live = hvLiveCount();
        Start(n);
        ASSERT_NE(Host(), nullptr);
        ASSERT_EQ(Host()->QueueMessage(1, 2, 3, "first"), S_OK);
        HRESULT hr = S_OK;
        bool fired = false;
        {
            SeamRun run(GetParam(), n);
            hr = Host()->QueueMessage(4, 5, 6, "%s %u", "second", n);
            fired = run.Fired();
        }
        const std::vector<Message> queued = Drain();
        std::vector<Message> want = {{1, 2, 3, "first"}};
        if (fired) {
            EXPECT_EQ(hr, E_OUTOFMEMORY);
        } else {
            EXPECT_EQ(hr, S_OK);
            want.push_back({4, 5, 6, "second " + std::to_string(n)});
        }
        EXPECT_EQ(queued, want);
        Stop();
        EXPECT_EQ(hvLiveCount(), live) << "values leaked";
        if (!fired) {
            EXPECT_GT(n, 1u) << "the seam never reached QueueMessage";
            break;
        }
    }
}

// One host request, failed at every value it makes: the request either did all of its job and
// said so, or failed and changed nothing that the host can see.
struct RequestCase {
    const char* name;
    // Before the failure: brings the driver to the state the request needs.
    std::function<void(FaultTest&, HVALUE value)> prepare;
    std::function<int16_t(FaultTest&, HVALUE value)> request;
    // After it: checks the outcome against the result; value is the request's data value.
    std::function<void(FaultTest&, HVALUE value, int16_t result)> check;
};

void PrintTo(const RequestCase& c, std::ostream* os) {
    *os << c.name;
}

const std::vector<Message> kTwo = {{1, 10, 0, "one"}, {2, 20, 0, "two"}};

void QueueTwo(FaultTest& t) {
    for (const Message& m : kTwo)
        ASSERT_EQ(t.Host()->QueueMessage(m.what, m.type, m.err, "%s", m.text.c_str()), S_OK);
}

// Every message of kTwo reached the host exactly once, in order, over the request's own value
// and a drain afterwards.
void CheckDeliveredOnce(FaultTest& t, HVALUE value, int16_t result) {
    const std::vector<Message> first = MessagesIn(value);
    const std::vector<Message> rest = t.Drain();
    if (result == 1) {
        EXPECT_EQ(first, kTwo) << "a read that succeeded delivers every queued message, once";
        EXPECT_TRUE(rest.empty());
    } else {
        EXPECT_EQ(rest, kTwo) << "a read that failed must leave the messages queued";
    }
}

const RequestCase kRequests[] = {
    {"CurrentRead", [](FaultTest& t, HVALUE) { ASSERT_EQ(t.WriteVariable(4, 6.25), 1); },
     [](FaultTest& t, HVALUE v) { return t.Io(test::MakeRequest(IO_OP_READ, 0, 4), v); },
     [](FaultTest&, HVALUE v, int16_t result) {
         if (result == 1) {
             EXPECT_EQ(test::GetNumber(v), 6.25);
         }
     }},
    {"OldAlignedWrite",
     [](FaultTest& t, HVALUE v) {
         ASSERT_EQ(t.WriteVariable(4, 6.25), 1);
         hvSetDouble(v, 2.5);
     },
     [](FaultTest&, HVALUE v) {
         const auto raw = OldBlock(1, false, IO_OP_WRITE, 0, 4, 0, 0, 1, 0);
         return Driver().IO(raw.data(), v);
     },
     [](FaultTest& t, HVALUE, int16_t result) {
         EXPECT_EQ(t.ReadVariable(4), result == 1 ? 2.5 : 6.25);
     }},
    {"OldPackedPrint", [](FaultTest& t, HVALUE) { ASSERT_EQ(t.WriteVariable(2, 0.5), 1); },
     [](FaultTest&, HVALUE v) {
         const auto raw = OldBlock(2, true, IO_OP_WRITE, 1, 0, 1, 0, 1, kNotAValue);
         return Driver().IO(raw.data(), v);
     },
     [](FaultTest&, HVALUE, int16_t result) {
         EXPECT_EQ(Fake().sends, result == 1 ? 1 : 0);
         EXPECT_EQ(Fake().sent, result == 1 ? "^XA^FD-1.0 / 0.5^FS^XZ\r\n" : "");
     }},
    {"OldPackedMessageRead", // operation 5 of four elements: a block read, the drain
     [](FaultTest& t, HVALUE) { QueueTwo(t); },
     [](FaultTest&, HVALUE v) {
         const auto raw = OldBlock(1, true, IO_OP_READ, IO_N1_SPECIAL, 0, 0, 1, 4, kNotAValue);
         return Driver().IO(raw.data(), v);
     },
     CheckDeliveredOnce},
    {"MessageReadIntoReusedValue", // the host reads again into the value of its last read
     [](FaultTest& t, HVALUE v) {
         ASSERT_EQ(t.Host()->QueueMessage(0, 0, 0, "old"), S_OK);
         ASSERT_EQ(t.ReadMessagesInto(v), 1);
         ASSERT_EQ(MessagesIn(v).size(), 1u);
         QueueTwo(t);
     },
     [](FaultTest& t, HVALUE v) { return t.ReadMessagesInto(v); }, CheckDeliveredOnce},
};

class RequestFaultTest : public FaultTest,
                         public ::testing::WithParamInterface<std::tuple<Seam, RequestCase>> {};

TEST_P(RequestFaultTest, DoesItsWholeJobOrFailsWithoutEffect) {
    const auto& [seam, c] = GetParam();
    for (unsigned n = 1;; ++n) {
        ASSERT_LT(n, kMaxFailurePoint);
        SCOPED_TRACE("failing call " + std::to_string(n));
        const unsigned live = hvLiveCount();
        Start(n);
        HVALUE value = hvCreate();
        ASSERT_NO_FATAL_FAILURE(c.prepare(*this, value));
        int16_t result = 0;
        bool fired = false;
        {
            SeamRun run(seam, n);
            result = c.request(*this, value);
            fired = run.Fired();
        }
        if (!fired) {
            EXPECT_EQ(result, 1) << "the request must succeed when nothing fails";
        }
        EXPECT_TRUE(result == 1 || result == -1) << result;
        c.check(*this, value, result);
        hvRelease(value);
        Stop();
        EXPECT_EQ(hvLiveCount(), live) << "values leaked";
        if (!fired)
            break;
    }
}

INSTANTIATE_TEST_SUITE_P(Seams, SeamTest, ::testing::Values(Seam::Create, Seam::Dim), SeamName);

INSTANTIATE_TEST_SUITE_P(Requests, RequestFaultTest,
                         ::testing::Combine(::testing::Values(Seam::Create, Seam::Dim),
                                            ::testing::ValuesIn(kRequests)),
                         [](const ::testing::TestParamInfo<std::tuple<Seam, RequestCase>>& param) {
                             return std::string(std::get<1>(param.param).name) +
                                    (std::get<0>(param.param) == Seam::Create ? "_hvCreate"
                                                                              : "_hvDim");
                         });

} // namespace
