// The driver object base: lifetime, start/stop, routing, special tags, the message queue,
// status parameters and transport helpers, over the fake interface type.
#include <gtest/gtest.h>

#include <algorithm>
#include <thread>

#include "afx_testing.h"
#include "iodriver.h"
#include "ostrel_testing.h"
#include "tessel.h"
#include "test_support.h"

using test::Fake;

namespace {

// The marks are non-negative, so they count as success codes, yet they differ from S_OK, S_FALSE
// and E_NOTIMPL. A result therefore tells exactly which override answered.
constexpr HRESULT kReadMark = 0x100;
constexpr HRESULT kWriteMark = 0x200;
constexpr HRESULT kWriteExMark = 0x300;

// A driver that answers the generic read and write with marks, so that routing shows.
class CMarkDriver : public CIODriver {
  public:
    using CIODriver::CIODriver;
    HRESULT HostCallbackG(int32_t, int32_t) override { return S_OK; }
    HRESULT IORead(const IORequest*, HVALUE) override { return kReadMark; }
    HRESULT IOWrite(const IORequest*, HVALUE) override { return kWriteMark; }
    // The counter shows that the hook runs on each StopIO the tests make, also when there was no
    // interface to stop.
    HRESULT OnInterfaceStopped() override {
        ++stopped;
        return S_OK;
    }
    // Names are kept in call order and with repeats, so a test that compares the whole vector also
    // catches a second, unwanted notification.
    HRESULT OnSettingChanged(const CString* name) override {
        changed.push_back(name->str());
        return S_OK;
    }
    int stopped = 0;
    std::vector<std::string> changed;
};

// It differs from its base in the extended write alone. Comparing the two shows what CIODriver
// does when IOWriteEx is not overridden: the request ends up in IOWrite.
class CWriteExDriver : public CMarkDriver {
  public:
    using CMarkDriver::CMarkDriver;
    HRESULT IOWriteEx(const IORequest*, HVALUE) override { return kWriteExMark; }
};

// Each test runs with a reset fake interface, its own directory for logs and one result value. The
// count of live values is compared at the end, so a reference that a test or the driver fails to
// give back makes that test fail.
class DriverTest : public ::testing::Test {
  protected:
    void SetUp() override {
        test::RegisterFakeInterface();
        Fake().Reset();
        // The baseline must be taken before m_value is created. TearDown releases m_value before
        // it compares, so both counts leave it out.
        m_live = hvLiveCount();
        m_log = m_dir.file("driver.log");
        m_value = hvCreate();
    }
    void TearDown() override {
        hvRelease(m_value);
        // The log is closed while m_dir still exists, since members are destroyed after TearDown.
        LogClose();
        EXPECT_EQ(hvLiveCount(), m_live) << "values leaked";
    }
    // A driver over a record with the fake interface, logging to m_log.
    template <typename D = CMarkDriver> D* Make(test::Settings extra = {}) {
        test::Settings s = {{"IO.Type", std::string("Fake")},
                            {"IO.Log.Enable", 1},
                            {"IO.Log.Filename", m_log}};
        // The extra settings are appended to the three defaults, so IO.Type and the log settings
        // are present in the record whatever a test adds.
        s.insert(s.end(), extra.begin(), extra.end());
        HVALUE record = test::MakeRecord(s);
        D* d = new D(record);
        // The creating reference is dropped as soon as the constructor returns, so the driver
        // cannot depend on the caller keeping the record.
        hvRelease(record);
        return d;
    }
    // Stopping first runs OnInterfaceStopped while the derived object still exists. The count must
    // then fall to 0, so a test that leaves an extra reference behind fails here. It also works
    // for a driver that was not started.
    static void Destroy(CIODriver* d) {
        d->StopIO();
        EXPECT_EQ(d->Release(), 0u);
    }
    std::vector<std::string> Log() {
        LogClose();
        return test::ReadLogLines(m_log);
    }
    // Compares whole lines, not parts of them. The file is read while the log may still be open,
    // so a line must have reached the file by the time the logging call returns.
    bool Logged(const std::string& line) {
        auto lines = test::ReadLogLines(m_log);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    test::TempDir m_dir;
    std::string m_log;
    unsigned m_live = 0;
    HVALUE m_value = 0;
};

TEST_F(DriverTest, ComLifetimeAndIdentity) {
    CMarkDriver* d = Make();
    // A new driver already holds one reference for its creator, hence 2 after the first AddRef.
    EXPECT_EQ(d->AddRef(), 2u);
    EXPECT_EQ(d->Release(), 1u);

    void* out = reinterpret_cast<void*>(1);
    EXPECT_EQ(d->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    ASSERT_EQ(d->QueryInterface(IID_IUnknown, &out), S_OK);
    void* host = nullptr;
    ASSERT_EQ(d->QueryInterface(IID_IIOHost, &host), S_OK);
    // COM identity: both interface ids must lead to the same pointer, because clients compare
    // IUnknown pointers to tell whether two objects are one.
    EXPECT_EQ(out, host);
    EXPECT_EQ(out, static_cast<IIOHost*>(d));
    // The two successful queries raised the count from 1 to 3; the failed one with a null target
    // added nothing.
    EXPECT_EQ(d->Release(), 2u); // the two QueryInterface references
    EXPECT_EQ(d->Release(), 1u);

    IID other = IID_IIOHost;
    // Flipping one bit in the last byte gives an id that differs as little and as late as
    // possible, so a comparison that stops early would wrongly match.
    other.Data4[7] ^= 1;
    // A non-null start value proves that the failing query itself clears the pointer.
    out = reinterpret_cast<void*>(1);
    EXPECT_EQ(d->QueryInterface(other, &out), E_NOINTERFACE);
    EXPECT_EQ(out, nullptr);

    int32_t major = 0, minor = 0;
    EXPECT_EQ(d->GetVersion(&major, &minor), S_OK);
    EXPECT_EQ(major, 265);
    EXPECT_EQ(minor, 262);
    EXPECT_EQ(d->HostCallbackC(), E_FAIL);
    EXPECT_EQ(d->HostCallbackF(0), E_FAIL);
    EXPECT_EQ(d->HostCallbackA(), S_OK);
    Destroy(d);
}

TEST_F(DriverTest, StartAndStop) {
    CMarkDriver* d = Make({{"IO.StartOffline", 1}});
    // S_FALSE passes the SUCCEEDED test although nothing was started. A caller that needs an
    // interface has to compare with S_OK or look at GetInterface.
    EXPECT_EQ(d->StartIO(FALSE), S_FALSE);
    EXPECT_EQ(d->GetInterface(), nullptr);
    EXPECT_TRUE(Logged("I/O Interface not activated, the driver is OFFLINE!!!"));
    EXPECT_EQ(d->StopIO(), S_OK);
    EXPECT_EQ(d->stopped, 1) << "stopping while off-line still tells the driver";

    EXPECT_EQ(d->StartIO(TRUE), S_OK) << "a forced start ignores IO.StartOffline";
    IIOInterface* first = d->GetInterface();
    ASSERT_NE(first, nullptr);
    // A second start is refused and leaves the running interface in place; the creation count of 1
    // shows that no replacement was made and thrown away.
    EXPECT_EQ(d->StartIO(TRUE), E_FAIL);
    EXPECT_EQ(d->GetInterface(), first);
    EXPECT_EQ(Fake().created, 1);

    EXPECT_EQ(d->StopIO(), S_OK);
    EXPECT_EQ(d->GetInterface(), nullptr);
    // One stop both closes the interface and gives up the driver's reference to it.
    EXPECT_EQ(Fake().closed, 1);
    EXPECT_EQ(Fake().released, 1);
    EXPECT_EQ(d->stopped, 2);

    // With creation failing, the driver must stay off-line and hold no half-made interface, so
    // that Destroy can still stop and release it.
    Fake().createResult = E_INVALIDARG;
    EXPECT_EQ(d->StartIO(TRUE), E_INVALIDARG) << "creation's failure is passed on";
    EXPECT_EQ(d->GetInterface(), nullptr);
    Destroy(d);
}

TEST_F(DriverTest, LogFollowsSettingsFromConstruction) {
    // A log is opened beforehand so that the check below shows the constructor closing it, not
    // merely leaving a closed log alone.
    LogToFile(m_dir.file("other.log").c_str());
    HVALUE record = test::MakeRecord({{"IO.Type", std::string("Fake")}});
    // Built by hand because Make puts IO.Log.Enable into every record.
    CMarkDriver* d = new CMarkDriver(record);
    hvRelease(record);
    EXPECT_EQ(LogGetFilename(), nullptr) << "no IO.Log.Enable closes the log";
    Destroy(d);

    d = Make();
    ASSERT_NE(LogGetFilename(), nullptr);
    EXPECT_EQ(std::string(LogGetFilename()), m_log);
    Destroy(d);
    EXPECT_EQ(LogGetFilename(), nullptr) << "destruction closes the log";
}

TEST_F(DriverTest, RoutesOrdinaryRequestsByOperation) {
    struct Row {
        uint16_t operation;
        HRESULT base;    // CMarkDriver
        HRESULT writeEx; // CWriteExDriver
    };
    // 5, 9 and 25 go to IORead, 6, 10 and 26 to IOWrite, and 38 and 58 to IOWriteEx. For 38 the
    // plain driver returns kWriteMark through the fallback, the other kWriteExMark. The remaining
    // numbers reach no override and give E_NOTIMPL.
    const Row rows[] = {
        {5, kReadMark, kReadMark},     {6, kWriteMark, kWriteMark},
        {9, kReadMark, kReadMark},     {10, kWriteMark, kWriteMark},
        {25, kReadMark, kReadMark},    {26, kWriteMark, kWriteMark},
        {38, kWriteMark, kWriteExMark}, {58, kWriteMark, kWriteExMark},
        {7, E_NOTIMPL, E_NOTIMPL},     {0, E_NOTIMPL, E_NOTIMPL},
        {37, E_NOTIMPL, E_NOTIMPL},
    };
    // Neither driver is started: ordinary requests reach the overrides without an interface.
    CMarkDriver* base = Make();
    CWriteExDriver* ex = Make<CWriteExDriver>();
    for (const Row& row : rows) {
        SCOPED_TRACE(row.operation);
        // The second argument is 0 here, which makes the request ordinary; the tests of special
        // tags pass 65535 in its place.
        IORequest r = test::MakeRequest(row.operation, 0, 0);
        EXPECT_EQ(base->DispatchIO(&r, m_value), row.base);
        EXPECT_EQ(ex->DispatchIO(&r, m_value), row.writeEx);
    }
    Destroy(base);
    Destroy(ex);
}

TEST_F(DriverTest, SpecialTagsOutsideTheCommands) {
    CMarkDriver* d = Make({{"IO.StartOffline", 1}});
    struct Row {
        const char* name;
        uint16_t operation;
        uint16_t n2;
        int16_t n3;
        bool online;
        HRESULT expected;
    };
    // The first four rows run on-line, so their refusal comes from the address and not from a
    // missing interface. N3 from 2 to 5 is accepted on-line, where an unsuitable operation such as
    // 7 gives E_FAIL instead of E_NOTIMPL.
    const Row rows[] = {
        {"N2 not 0", 5, 1, 0, true, E_NOTIMPL},
        {"N3 1", 5, 0, 1, true, E_NOTIMPL},
        {"N3 negative", 5, 0, -2, true, E_NOTIMPL},
        {"N3 6", 5, 0, 6, true, E_NOTIMPL},
        {"N3 3 off-line", 5, 0, 3, false, E_NOTIMPL},
        {"N3 2 read on-line", 5, 0, 2, true, S_OK},
        {"N3 2 block read on-line", 9, 0, 2, true, S_OK},
        {"N3 2 read25 on-line", 25, 0, 2, true, S_OK},
        {"N3 2 write on-line", 6, 0, 2, true, S_OK},
        {"N3 3 write26 on-line", 26, 0, 3, true, E_NOTIMPL},
        {"N3 4 op 7 on-line", 7, 0, 4, true, E_FAIL},
        {"N3 5 op 38 on-line", 38, 0, 5, true, E_FAIL},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        // The results are ignored on purpose: starting a running driver returns E_FAIL but keeps
        // its interface, so each row gets the state it asks for whatever the row before left.
        if (row.online)
            d->StartIO(TRUE);
        else
            d->StopIO();
        IORequest r = test::MakeRequest(row.operation, 65535, row.n2, row.n3, 3);
        // Cleared for each row, so a number found afterwards cannot be left over from an earlier
        // read.
        hvClear(m_value);
        EXPECT_EQ(d->DispatchIO(&r, m_value), row.expected);
        if (row.expected == S_OK && row.operation != 6) {
            EXPECT_EQ(test::GetNumber(m_value), 1003) << "the interface answered into the value";
        }
    }
    Destroy(d);
}

TEST_F(DriverTest, ReadMessagesDrainsOldestFirstAndKeepsTheLast100) {
    CMarkDriver* d = Make();
    // Queueing still returns S_OK once the queue is full: the oldest message makes room. Of 0 to
    // 149, the first fifty are dropped and 50 to 149 remain.
    for (int i = 0; i < 150; ++i)
        EXPECT_EQ(d->QueueMessage(i, 2 * i, 3 * i, "message %d of %s", i, "test"), S_OK);
    EXPECT_EQ(d->GetQueueLength(), 100);

    // Size 4 with count 3 is refused, while size 4 with count 4 is accepted below. The check has
    // to come before the drain, or the messages would be lost with the failed read.
    IORequest wrong = test::MakeRequest(9, 65535, 0, 0, 1, 4, 3);
    EXPECT_EQ(d->DispatchIO(&wrong, m_value), E_FAIL);
    EXPECT_EQ(d->GetQueueLength(), 100) << "a refused read keeps the queue";

    IORequest read = test::MakeRequest(9, 65535, 0, 0, 1, 4, 4);
    ASSERT_EQ(d->DispatchIO(&read, m_value), S_OK);
    ASSERT_EQ(hvGetCount(m_value), 100);
    for (int k = 0; k < 100; ++k) {
        HVALUE m = 0;
        // Each element fetched is a reference of its own and must be released, or the leak check
        // in TearDown fails.
        ASSERT_TRUE(hvGetElement(m_value, static_cast<unsigned>(k), &m));
        EXPECT_EQ(hvGetCount(m), 4);
        HVALUE e = 0;
        int32_t v = -1;
        hvGetElement(m, 0, &e);
        hvGetInt(e, &v);
        hvRelease(e);
        // Element k holds message 50 + k. For k = 0 that is 50, with 150 as its third number and
        // the text "message 50 of test".
        EXPECT_EQ(v, 50 + k);
        hvGetElement(m, 2, &e);
        hvGetInt(e, &v);
        hvRelease(e);
        EXPECT_EQ(v, 3 * (50 + k));
        hvGetElement(m, 3, &e);
        EXPECT_EQ(test::GetText(e), "message " + std::to_string(50 + k) + " of test");
        hvRelease(e);
        hvRelease(m);
    }
    EXPECT_EQ(d->GetQueueLength(), 0);
    // An empty queue is not an error: the read succeeds with an array of no elements, so a reader
    // can take the count without a special case.
    ASSERT_EQ(d->DispatchIO(&read, m_value), S_OK);
    EXPECT_EQ(hvGetType(m_value), HV_TYPE_ARRAY);
    EXPECT_EQ(hvGetCount(m_value), 0);
    Destroy(d);
}

TEST_F(DriverTest, QueueMessageFailures) {
    CMarkDriver* d = Make();
    EXPECT_EQ(d->QueueMessage(1, 2, 3, nullptr), E_POINTER);
    // The two faults hit different steps of building a message, first creating a value and then
    // sizing the array. Both must give E_OUTOFMEMORY and leave the queue empty.
    hvTestFailCreate(1);
    EXPECT_EQ(d->QueueMessage(1, 2, 3, "x"), E_OUTOFMEMORY);
    hvTestFailDim(1);
    EXPECT_EQ(d->QueueMessage(1, 2, 3, "x"), E_OUTOFMEMORY);
    EXPECT_EQ(d->GetQueueLength(), 0);
    // The list cannot take the message: it is released, not left behind, and nothing throws.
    const unsigned live = hvLiveCount();
    AfxTestFailListBlock(1);
    EXPECT_EQ(d->QueueMessage(1, 2, 3, "x"), E_OUTOFMEMORY);
    // The fault has to be switched off again, because the next message is expected to be stored.
    AfxTestFailListBlock(0);
    EXPECT_EQ(hvLiveCount(), live);
    EXPECT_EQ(d->GetQueueLength(), 0);
    EXPECT_EQ(d->QueueMessage(1, 2, 3, "plain text, no conversions"), S_OK);
    IORequest read = test::MakeRequest(9, 65535, 0, 0, 1, 4, 4);
    ASSERT_EQ(d->DispatchIO(&read, m_value), S_OK);
    HVALUE m = 0, text = 0;
    ASSERT_TRUE(hvGetElement(m_value, 0, &m));
    hvGetElement(m, 3, &text);
    EXPECT_EQ(test::GetText(text), "plain text, no conversions") << "a text without conversions stays as it is";
    hvRelease(text);
    hvRelease(m);
    Destroy(d);
}

TEST_F(DriverTest, QueueIsSharedSafelyWithAnInterfaceThread) {
    CMarkDriver* d = Make();
    constexpr int kMessages = 5000;
    // The producer queues from its own thread while the test thread drains through DispatchIO, so
    // both work on the queue at the same time. The driver needs no interface for this.
    std::thread producer([d] {
        for (int i = 0; i < kMessages; ++i)
            d->QueueMessage(i, 0, 0, "m%d", i);
    });
    std::vector<std::vector<int>> batches;
    IORequest read = test::MakeRequest(9, 65535, 0, 0, 1, 4, 4);
    // A lambda without a result, as ASSERT_EQ requires; a failed assertion leaves the lambda, not
    // the test body.
    auto drain = [&] {
        ASSERT_EQ(d->DispatchIO(&read, m_value), S_OK);
        std::vector<int> batch;
        for (int k = 0; k < hvGetCount(m_value); ++k) {
            HVALUE m = 0, e = 0;
            hvGetElement(m_value, static_cast<unsigned>(k), &m);
            hvGetElement(m, 0, &e);
            int32_t v = 0;
            hvGetInt(e, &v);
            batch.push_back(v);
            hvRelease(e);
            hvRelease(m);
        }
        // Empty drains are not kept, so front() and back() are valid on every stored batch.
        if (!batch.empty())
            batches.push_back(batch);
    };
    // The loop can rely on seeing message 4999: a full queue drops its oldest entry, and nothing
    // newer comes to push the last one out.
    auto done = [&] { return !batches.empty() && batches.back().back() == kMessages - 1; };
    while (!done()) {
        drain();
        std::this_thread::yield();
    }
    producer.join();
    // One more drain after the producer has ended. Should it return anything already delivered,
    // the walk below would notice.
    drain();
    // Each drain is a run of consecutive messages, oldest first. Messages go missing only
    // between drains, and only when the queue was full: the drain after a gap holds 100.
    int expected = 0;
    for (const auto& batch : batches) {
        ASSERT_LE(batch.size(), 100u);
        for (size_t i = 1; i < batch.size(); ++i)
            ASSERT_EQ(batch[i], batch[i - 1] + 1);
        ASSERT_GE(batch.front(), expected) << "a message was delivered twice";
        // Suppose one batch ends with 120. If the next starts with 121, nothing was lost. If it
        // starts with 150, then 121 to 149 were pushed out, which takes a full queue, so that
        // batch must hold 100 messages.
        if (batch.front() != expected) {
            EXPECT_EQ(batch.size(), 100u) << "messages lost below the bound";
        }
        expected = batch.back() + 1;
    }
    EXPECT_EQ(expected, kMessages);
    Destroy(d);
}

TEST_F(DriverTest, InterfaceQueryCommand) {
    CMarkDriver* d = Make({{"IO.StartOffline", 1}});
    d->StartIO(FALSE);
    HVALUE hv = hvCreate();
    // 77 is neither expected answer, so the 0 below must have been written by the driver. The
    // answer goes into the request's own value, not into the one passed to DispatchIO.
    hvSetInt(hv, 77);
    IORequest q = test::MakeRequest(5, 65535, 0, 0, 2, 1, 1, hv);
    EXPECT_EQ(d->DispatchIO(&q, m_value), S_OK);
    EXPECT_EQ(test::GetNumber(hv), 0) << "off-line answers 0";
    d->StartIO(TRUE);
    Fake().state = IO_STATE_LOST;
    EXPECT_EQ(d->DispatchIO(&q, m_value), S_OK);
    EXPECT_EQ(test::GetNumber(hv), IO_STATE_LOST);
    // On-line the state comes from the interface, which has recorded the query.
    EXPECT_EQ(Fake().specialReads.back(), std::make_pair(0, 2));
    IORequest bad = test::MakeRequest(6, 65535, 0, 0, 2, 1, 1, hv);
    EXPECT_EQ(d->DispatchIO(&bad, m_value), E_FAIL);
    hvRelease(hv);
    Destroy(d);
}

TEST_F(DriverTest, WriteSettingsCommand) {
    CMarkDriver* d = Make({{"IO.StartOffline", 1}});
    HVALUE message = hvCreate();
    HVALUE record = test::MakeRecord({{"Zebra.X", 5}, {"io.log.ENABLE", 2}});
    struct Row {
        const char* name;
        uint16_t version, operation, size, count;
        bool online;
        HRESULT expected;
        const char* text; // null: no text stored
    };
    // A refusal stores its reason in the message value, but not for a version 1 request. Success
    // stores an empty text, which differs from storing none. A block write needs size and count to
    // agree: 2 and 2 is accepted, 4 and 2 is not.
    const Row rows[] = {
        {"read", 2, 5, 1, 1, false, E_FAIL, "Unsupported tag operation"},
        {"block element", 2, 10, 4, 2, false, E_FAIL, "Block element write not supported"},
        {"on-line", 2, 6, 1, 1, true, E_FAIL,
         "Cannot set configuration parameters while the driver is ONLINE"},
        {"on-line, version 1", 1, 6, 1, 1, true, E_FAIL, nullptr},
        {"stored", 2, 6, 1, 1, false, S_OK, ""},
        {"stored as block", 3, 10, 2, 2, false, S_OK, ""},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.online)
            d->StartIO(TRUE);
        else
            d->StopIO();
        // Reset for every row, so that "untouched" afterwards proves that the driver did not write
        // to the message.
        hvSetString(message, "untouched");
        IORequest r = test::MakeRequest(row.operation, 65535, 0, 0, 3, row.size, row.count,
                                        record, message);
        r.version = row.version;
        EXPECT_EQ(d->DispatchIO(&r, m_value), row.expected);
        EXPECT_EQ(test::GetText(message), row.text ? row.text : "untouched");
    }
    EXPECT_EQ(d->GetConfig().GetInt("Zebra.X"), 5);
    // Only the first successful write changed anything.
    EXPECT_EQ(d->changed, (std::vector<std::string>{"Zebra.X", "io.log.ENABLE"}));

    HVALUE broken = hvCreate();
    // An integer in place of a record must be refused with a reason, not taken as a record without
    // settings.
    hvSetInt(broken, 3);
    IORequest r = test::MakeRequest(6, 65535, 0, 0, 3, 1, 1, broken, message);
    r.version = 2;
    EXPECT_EQ(d->DispatchIO(&r, m_value), E_FAIL);
    EXPECT_FALSE(test::GetText(message).empty()) << "a refused record says why";
    hvRelease(broken);
    hvRelease(record);
    hvRelease(message);
    Destroy(d);
}

TEST_F(DriverTest, WriteSettingsReappliesTheLogOnlyForLogNames) {
    const std::string second = m_dir.file("second.log");
    const std::string third = m_dir.file("third.log");
    CMarkDriver* d = Make({{"IO.StartOffline", 1}});
    // The bag now names another file, but nothing applied it yet.
    d->GetConfig().PutStr("IO.Log.Filename", third.c_str());
    HVALUE other = test::MakeRecord({{"IO.TimeoutMs", 5}});
    IORequest r = test::MakeRequest(6, 65535, 0, 0, 3, 1, 1, other);
    EXPECT_EQ(d->DispatchIO(&r, m_value), S_OK);
    // Had the log been reapplied here, it would have moved to the third file, which the
    // configuration already names.
    EXPECT_EQ(std::string(LogGetFilename()), m_log) << "other settings leave the log alone";

    HVALUE logName = test::MakeRecord({{"io.LOG.filename", second}});
    // The same request is sent again with another record, so the setting's name is what makes the
    // difference.
    r.hValue = logName;
    EXPECT_EQ(d->DispatchIO(&r, m_value), S_OK);
    EXPECT_EQ(std::string(LogGetFilename()), second) << "a log name in any case reapplies";
    hvRelease(other);
    hvRelease(logName);
    Destroy(d);
}

TEST_F(DriverTest, OnlineStateCommand) {
    CMarkDriver* d = Make({{"IO.StartOffline", 1}});
    d->StartIO(FALSE);
    HVALUE hv = hvCreate();
    IORequest get = test::MakeRequest(5, 65535, 0, 0, 4, 1, 1, hv);
    IORequest set = test::MakeRequest(6, 65535, 0, 0, 4, 1, 1, hv);

    EXPECT_EQ(d->DispatchIO(&get, m_value), S_OK);
    EXPECT_EQ(test::GetNumber(hv), 0);
    hvSetInt(hv, 0);
    EXPECT_EQ(d->DispatchIO(&set, m_value), S_OK) << "off-line to off-line changes nothing";
    EXPECT_EQ(Fake().created, 0);

    // A failed start passes its error back and leaves the driver off-line, so the same request can
    // simply be repeated, as happens next.
    Fake().createResult = E_FAIL;
    hvSetInt(hv, 1);
    EXPECT_EQ(d->DispatchIO(&set, m_value), E_FAIL);
    EXPECT_EQ(d->GetInterface(), nullptr);
    Fake().createResult = S_OK;
    EXPECT_EQ(d->DispatchIO(&set, m_value), S_OK) << "forced past IO.StartOffline";
    EXPECT_NE(d->GetInterface(), nullptr);
    // The command compares the wanted state with the present one before it acts. A plain StartIO
    // on a running driver would return E_FAIL, but here the answer is S_OK.
    EXPECT_EQ(d->DispatchIO(&set, m_value), S_OK);
    EXPECT_EQ(Fake().created, 1) << "on-line to on-line changes nothing";
    EXPECT_EQ(d->DispatchIO(&get, m_value), S_OK);
    EXPECT_EQ(test::GetNumber(hv), 1);

    hvSetString(hv, "yes");
    EXPECT_EQ(d->DispatchIO(&set, m_value), E_FAIL) << "not an integer";
    hvSetInt(hv, 0);
    EXPECT_EQ(d->DispatchIO(&set, m_value), S_OK);
    EXPECT_EQ(d->GetInterface(), nullptr);

    IORequest op7 = test::MakeRequest(7, 65535, 0, 0, 4, 1, 1, hv);
    EXPECT_EQ(d->DispatchIO(&op7, m_value), E_FAIL);
    // 0 and 5 lie just outside commands 1 to 4 and give E_NOTIMPL, whereas a known command with an
    // unsuitable operation, as above, gives E_FAIL.
    for (uint16_t command : {uint16_t{0}, uint16_t{5}}) {
        IORequest c = test::MakeRequest(5, 65535, 0, 0, command, 1, 1, hv);
        EXPECT_EQ(d->DispatchIO(&c, m_value), E_NOTIMPL);
    }
    hvRelease(hv);
    Destroy(d);
}

TEST_F(DriverTest, StatusParameters) {
    CMarkDriver* d = Make();
    // Removing the property applies nothing to the open log. The status therefore reads 0 while
    // its line can still be found in the file.
    d->GetConfig().RemoveProperty("IO.Log.Enable");
    EXPECT_EQ(d->GetStatus("LOG", m_value), S_OK);
    EXPECT_EQ(test::GetNumber(m_value), 0);
    EXPECT_TRUE(Logged("drvGetStatus('LOG') = 0 (OFF)"));

    hvSetInt(m_value, 5);
    EXPECT_EQ(d->SetStatus("LOG", m_value), S_OK);
    EXPECT_TRUE(Logged("drvSetStatus('LOG') = ON"));
    EXPECT_EQ(d->GetStatus("LOG", m_value), S_OK);
    EXPECT_EQ(test::GetNumber(m_value), 5) << "stored unchanged, not reduced to 1";
    EXPECT_TRUE(Logged("drvGetStatus('LOG') = 5 (ON)"));

    hvSetString(m_value, "keep");
    // Status names must match in case, unlike the setting names, which are accepted in any case.
    EXPECT_EQ(d->GetStatus("log", m_value), E_INVALIDARG);
    EXPECT_EQ(hvGetType(m_value), HV_TYPE_EMPTY) << "emptied before the name is looked at";
    EXPECT_TRUE(Logged("drvGetStatus('log') = error, invalid parameter"));
    EXPECT_EQ(d->SetStatus("LogFile", m_value), E_INVALIDARG);
    EXPECT_TRUE(Logged("drvSetStatus('LogFile') = error, invalid parameter"));
    EXPECT_EQ(d->GetStatus(nullptr, m_value), E_POINTER);
    EXPECT_EQ(d->SetStatus("LOG", 0), E_POINTER);

    // The line count is compared because a wrong name is logged but a wrong value is not. The
    // stored 5 must survive the refused write as well.
    size_t before = test::ReadLogLines(m_log).size();
    hvSetString(m_value, "on");
    EXPECT_EQ(d->SetStatus("LOG", m_value), E_INVALIDARG);
    EXPECT_EQ(test::ReadLogLines(m_log).size(), before) << "refused without a line";
    EXPECT_EQ(d->GetConfig().GetInt("IO.Log.Enable"), 5);

    EXPECT_EQ(d->GetStatus("LOGFILE", m_value), S_OK);
    EXPECT_EQ(test::GetText(m_value), m_log);

    // LOGFILE: two lines, the first in the old file, the second in the new one.
    const std::string next = m_dir.file("next.log");
    hvSetString(m_value, next.c_str());
    EXPECT_EQ(d->SetStatus("LOGFILE", m_value), S_OK);
    EXPECT_TRUE(Logged("drvSetStatus('LOGFILE') = '" + next + "' (before apply)"));
    auto nextLines = test::ReadLogLines(next);
    // The whole file is compared, which also proves that the "before apply" line did not reach the
    // new file.
    EXPECT_EQ(nextLines, std::vector<std::string>{"drvSetStatus('LOGFILE') = '" + next +
                                                  "' (after apply)"});

    // LOG 0: the OFF line is written before the log closes.
    hvSetInt(m_value, 0);
    EXPECT_EQ(d->SetStatus("LOG", m_value), S_OK);
    EXPECT_EQ(test::ReadLogLines(next).back(), "drvSetStatus('LOG') = OFF");
    EXPECT_EQ(LogGetFilename(), nullptr);
    Destroy(d);
}

TEST_F(DriverTest, TransportHelpers) {
    CMarkDriver* d = Make({{"IO.StartOffline", 1}});
    d->StartIO(FALSE);
    CBuffer request, reply;
    request.Append("x", 1);
    // Old content is put in so that an empty reply after the failed call shows that it was
    // cleared.
    reply.Append("stale", 5);
    EXPECT_FALSE(d->IsConnected());
    EXPECT_EQ(d->Send(request), E_FAIL);
    EXPECT_EQ(d->Transact(request, reply), E_FAIL);
    EXPECT_EQ(reply.GetLength(), 0u) << "the reply is cleared whatever happens";
    char c = 'q';
    EXPECT_EQ(d->sgetc(reply, &c), E_FAIL);
    // The character is set to 0 even on failure, so a caller that ignores the result does not go
    // on with an old one.
    EXPECT_EQ(c, 0);
    EXPECT_EQ(d->sgets(reply, 0), E_FAIL) << "off-line is reported before the count";
    EXPECT_TRUE(Logged("sgetc failed, I/O interface is not connected!"));
    EXPECT_TRUE(Logged("sgets failed, I/O interface is not connected!"));

    d->StartIO(TRUE);
    // Having an interface is not enough: any state other than IO_STATE_CONNECTED counts as not
    // connected.
    for (int32_t state : {0, 1, 3}) {
        Fake().state = state;
        EXPECT_FALSE(d->IsConnected()) << state;
    }
    Fake().state = IO_STATE_CONNECTED;
    EXPECT_TRUE(d->IsConnected());
    EXPECT_EQ(d->sgets(reply, 0), E_INVALIDARG);

    // Five bytes into a buffer limited to four set the overflow flag. Send checks it first, so
    // that no cut-off request goes out.
    CBuffer small(4);
    small.Append("12345", 5);
    ASSERT_TRUE(small.m_bOverflow);
    EXPECT_EQ(d->Send(small), E_OUTOFMEMORY);
    EXPECT_EQ(Fake().sends, 0) << "an overflowed buffer never reaches the interface";

    Fake().reply = "0123456789";
    CBuffer tiny(4);
    // The ten-byte reply does not fit into four bytes. The buffer is left empty, so a truncated
    // reply cannot be mistaken for a complete one.
    EXPECT_EQ(d->Transact(request, tiny), E_OUTOFMEMORY);
    EXPECT_EQ(tiny.GetLength(), 0u);
    Fake().reply = "OK";
    EXPECT_EQ(d->Transact(request, reply), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(reply.GetData()), reply.GetLength()), "OK");
    // One x comes from each of the two on-line transactions: the request had already gone out when
    // the first reply turned out too long.
    EXPECT_EQ(Fake().sent, "xx");

    Fake().reply = "AB";
    CBuffer got;
    EXPECT_EQ(d->sgetc(got, &c), S_OK);
    EXPECT_EQ(c, 'A');
    // Reads append to the buffer: sgetc put A there and this call adds B, giving "AB".
    EXPECT_EQ(d->sgets(got, 1), S_OK);
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(got.GetData()), got.GetLength()), "AB");
    // Nothing is left to read, yet the three bytes were reserved beforehand: 2 + 3 = 5. After a
    // failure the length does not tell how much was received.
    EXPECT_EQ(d->sgets(got, 3), E_FAIL);
    EXPECT_EQ(got.GetLength(), 5u) << "reserved bytes stay part of the buffer";
    Destroy(d);
}

} // namespace
