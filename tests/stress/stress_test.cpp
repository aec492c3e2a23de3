// Long and concurrent use of the built driver library, as a plant host uses it for months:
// the message queue fed by several interface threads while the host drains it and prints, and
// a soak of 100,000 prints in which neither the values alive nor the resident memory may grow.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "driver_library.h"
#include "test_support.h"

using test::Driver;
using test::Fake;
using test::kSanitized;

namespace {

// Resident memory of this process, in bytes.
long ResidentBytes() {
    std::ifstream statm("/proc/self/statm");
    long size = 0, resident = 0;
    statm >> size >> resident;
    return resident * sysconf(_SC_PAGESIZE);
}

class StressTest : public ::testing::Test {
  protected:
    void SetUp() override {
        Driver();
        test::RegisterFakeInterface();
        Fake().Reset();
        m_live = hvLiveCount();
    }
    void TearDown() override {
        Driver().StopComm(0, 0, 0, 0);
        if (m_record)
            hvRelease(m_record);
        EXPECT_EQ(hvLiveCount(), m_live) << "values leaked";
    }
    void Start(const std::string& templates, bool log) {
        m_record = test::MakeRecord({{"IO.Type", std::string("Fake")},
                                     {"IO.Log.Enable", log ? 1 : 0},
                                     {"IO.Log.Filename", m_dir.file("stress.log")},
                                     {"Zebra.ConfigFile", templates}});
        Driver().SetSettingsHandle(m_record);
        ASSERT_EQ(Driver().StartComm(0, 0, 0, 0), 1);
        ASSERT_NE(Fake().host, nullptr);
    }
    int16_t Io(const IORequest& r, HVALUE value) { return Driver().IO(&r, value); }

    test::TempDir m_dir;
    HVALUE m_record = 0;
    unsigned m_live = 0;
};

struct Delivered {
    int32_t producer = 0, sequence = 0;
    std::string text;
};

std::vector<Delivered> ReadMessages(HVALUE value) {
    std::vector<Delivered> out;
    IORequest r = test::MakeRequest(IO_OP_READ_BLOCK, IO_N1_SPECIAL, 0, 0, 1, 4, 4);
    EXPECT_EQ(Driver().IO(&r, value), 1);
    for (int k = 0; k < hvGetCount(value); ++k) {
        HVALUE m = 0;
        if (!hvGetElement(value, static_cast<unsigned>(k), &m))
            continue;
        Delivered d;
        HVALUE e = 0;
        if (hvGetElement(m, 0, &e)) {
            hvGetInt(e, &d.producer);
            hvRelease(e);
        }
        if (hvGetElement(m, 1, &e)) {
            hvGetInt(e, &d.sequence);
            hvRelease(e);
        }
        if (hvGetElement(m, 3, &e)) {
            d.text = test::GetText(e);
            hvRelease(e);
        }
        hvRelease(m);
        out.push_back(d);
    }
    return out;
}

std::string MessageText(int32_t producer, int32_t sequence) {
    return "producer " + std::to_string(producer) + " message " + std::to_string(sequence);
}

// Producers queue numbered messages from threads of their own, as interfaces do; the host
// drains the queue and prints in between. Each producer's messages arrive in the order it
// queued them, none twice, none altered, never more than 100 at once; the queue trims the
// oldest when the host falls behind.
TEST_F(StressTest, QueueKeepsEachProducersOrderUnderConcurrentDrain) {
    ASSERT_NO_FATAL_FAILURE(Start("[BEGIN]\r\n^XA^FD&1^FS^XZ\r\n[END]\r\n", false));
    constexpr int kProducers = 4;
    constexpr int kMessagesEach = 5000;
    IIOHost* host = Fake().host;

    std::atomic<int> running{kProducers};
    std::atomic<bool> go{false};
    std::vector<std::thread> producers;
    for (int p = 0; p < kProducers; ++p) {
        producers.emplace_back([&, p] {
            while (!go.load())
                std::this_thread::yield();
            for (int s = 0; s < kMessagesEach; ++s)
                ASSERT_EQ(host->QueueMessage(p, s, 0, "%s", MessageText(p, s).c_str()), S_OK);
            running.fetch_sub(1);
        });
    }

    std::map<int32_t, int32_t> last; // producer -> last sequence seen
    long delivered = 0;
    int reads = 0;
    size_t largestRead = 0;
    HVALUE value = hvCreate(); // reused from read to read, as a host does
    HVALUE printValue = hvCreate();
    auto drain = [&] {
        const std::vector<Delivered> batch = ReadMessages(value);
        ++reads;
        largestRead = std::max(largestRead, batch.size());
        EXPECT_LE(batch.size(), 100u);
        for (const Delivered& d : batch) {
            ASSERT_GE(d.producer, 0);
            ASSERT_LT(d.producer, kProducers);
            ASSERT_EQ(d.text, MessageText(d.producer, d.sequence));
            auto it = last.find(d.producer);
            if (it != last.end()) {
                ASSERT_GT(d.sequence, it->second) << "out of order or delivered twice";
            }
            last[d.producer] = d.sequence;
            ++delivered;
        }
    };
    go.store(true);
    while (running.load() > 0) {
        ASSERT_NO_FATAL_FAILURE(drain());
        ASSERT_EQ(Io(test::MakeRequest(IO_OP_WRITE, 1, 0, 0), printValue), 1);
    }
    for (std::thread& t : producers)
        t.join();
    ASSERT_NO_FATAL_FAILURE(drain());
    const std::vector<Delivered> after = ReadMessages(value);
    EXPECT_TRUE(after.empty()) << "a read empties the queue";
    hvRelease(value);
    hvRelease(printValue);

    EXPECT_GT(delivered, 0);
    EXPECT_LE(delivered, long{kProducers} * kMessagesEach);
    RecordProperty("reads", reads);
    RecordProperty("delivered", static_cast<int>(delivered));
    // After the producers stopped, the queue held the newest messages: each producer's last
    // message was queued after every message of every read before the final one.
    int finishedOnLast = 0;
    for (const auto& [producer, sequence] : last)
        finishedOnLast += sequence == kMessagesEach - 1 ? 1 : 0;
    EXPECT_GE(finishedOnLast, 1) << "the final read must hold the newest message";
}

// A queue nobody reads holds the newest 100, oldest first.
TEST_F(StressTest, QueueThatIsNeverReadHoldsTheNewestHundred) {
    ASSERT_NO_FATAL_FAILURE(Start("", false));
    IIOHost* host = Fake().host;
    std::vector<std::thread> producers;
    for (int p = 0; p < 3; ++p)
        producers.emplace_back([host, p] {
            for (int s = 0; s < 2000; ++s)
                host->QueueMessage(p, s, 0, "%s", MessageText(p, s).c_str());
        });
    for (std::thread& t : producers)
        t.join();
    ASSERT_EQ(host->QueueMessage(9, 0, 0, "last"), S_OK);
    HVALUE value = hvCreate();
    const std::vector<Delivered> held = ReadMessages(value);
    hvRelease(value);
    ASSERT_EQ(held.size(), 100u);
    EXPECT_EQ(held.back().text, "last");
    // The oldest were dropped: what is held of each producer is its newest messages, one after
    // the other in the order it queued them, up to its last.
    std::map<int32_t, std::vector<int32_t>> heldOf;
    for (size_t k = 0; k + 1 < held.size(); ++k)
        heldOf[held[k].producer].push_back(held[k].sequence);
    ASSERT_FALSE(heldOf.empty());
    for (const auto& [producer, sequences] : heldOf) {
        ASSERT_GE(producer, 0);
        ASSERT_LT(producer, 3);
        EXPECT_EQ(sequences.back(), 1999) << "producer " << producer;
        for (size_t k = 1; k < sequences.size(); ++k)
            EXPECT_EQ(sequences[k], sequences[k - 1] + 1) << "producer " << producer;
    }
}

// 100,000 prints with a variable written before each. From the thousandth print on, the values
// alive stay the same and the resident memory stays within a fixed slack: a plant runs this
// for months.
TEST_F(StressTest, HundredThousandPrintsKeepValuesAndMemoryFlat) {
    const std::string body = "^XA^FO20,20^FDLot &1 weight &2 kg^FS^FO20,60^FD&3^FS^XZ\r\n";
    ASSERT_NO_FATAL_FAILURE(Start("[BEGIN] soak\r\n" + body + "[END]\r\n", true));
    constexpr int kPrints = 100000;
    constexpr int kWarmUp = 1000;
    constexpr long kSlackBytes = 1 << 20;
    HVALUE value = hvCreate();
    hvSetString(value, "operator A");
    ASSERT_EQ(Io(test::MakeRequest(IO_OP_WRITE, 0, 3), value), 1);

    unsigned liveAtWarmUp = 0;
    long residentAtWarmUp = 0;
    for (int i = 1; i <= kPrints; ++i) {
        hvSetInt(value, i);
        ASSERT_EQ(Io(test::MakeRequest(IO_OP_WRITE, 0, 1), value), 1) << i;
        hvSetDouble(value, i * 0.25);
        ASSERT_EQ(Io(test::MakeRequest(IO_OP_WRITE, 0, 2), value), 1) << i;
        ASSERT_EQ(Io(test::MakeRequest(IO_OP_WRITE, 1, 0, 2), value), 1) << i;
        if (i % 1000 == 0) {
            std::lock_guard lock(Fake().mutex);
            char weight[32];
            std::snprintf(weight, sizeof weight, "%.2f", i * 0.25);
            const std::string last = "^XA^FO20,20^FDLot " + std::to_string(i) + ".00 weight " +
                                     weight + " kg^FS^FO20,60^FDoperator A^FS^XZ\r\n";
            ASSERT_GE(Fake().sent.size(), last.size());
            ASSERT_EQ(Fake().sent.substr(Fake().sent.size() - last.size()), last) << i;
            ASSERT_EQ(Fake().sends, i);
            Fake().sent.clear();
        }
        if (i == kWarmUp) {
            liveAtWarmUp = hvLiveCount();
            residentAtWarmUp = ResidentBytes();
        }
    }
    EXPECT_EQ(hvLiveCount(), liveAtWarmUp) << "values grew over the soak";
    const long growth = ResidentBytes() - residentAtWarmUp;
    RecordProperty("resident_growth_bytes", static_cast<int>(growth));
    if (!kSanitized) {
        EXPECT_LE(growth, kSlackBytes) << "resident memory grew over the soak";
    }
    hvRelease(value);
}

} // namespace
