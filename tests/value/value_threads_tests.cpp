// The value library under concurrent use; meant to run under ThreadSanitizer as well.
#include "value_test_support.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace value_test {
namespace {

using ValueThreads = ValueTest;

TEST_F(ValueThreads, ConcurrentUseLeavesNoValueBehind) {
    constexpr int kThreads = 8;
    constexpr int kRounds = 1500;
    constexpr unsigned kSharedSlots = 16;

    // Elements of `shared` are fetched by some threads while others replace them; `hub` is
    // appended to and cleared by all; `mailbox` hands values from one thread to another, so
    // their last release happens on a thread that did not create them.
    Ref shared;
    ASSERT_EQ(hvDim(shared, 0, kSharedSlots), 1);
    for (unsigned k = 0; k < kSharedSlots; ++k)
        hvSetElementInt(shared, k, static_cast<int32_t>(k));
    Ref hub;
    std::atomic<HVALUE> mailbox{0};
    std::atomic<int> wrong{0};
    std::atomic<bool> go{false};

    auto work = [&](int id) {
        while (!go.load())
            std::this_thread::yield();
        for (int r = 0; r < kRounds; ++r) {
            Ref mine;
            for (int k = 0; k < 4; ++k)
                hvAppend(mine, Int(r));
            hvAppend(mine, Text("text of some length, past small-string size"));

            const unsigned slot = static_cast<unsigned>(id + r) % kSharedSlots;
            Ref fetched = Element(shared, slot);
            // Replaced elements are fresh values, so a fetched one never changes under us.
            if (!GetInt(fetched).has_value())
                ++wrong;
            hvAppend(mine, fetched);
            hvSetElementInt(shared, (slot + 1) % kSharedSlots, id * kRounds + r);

            Ref copy;
            hvCopy(copy, mine);
            if (hvGetCount(copy) != 6)
                ++wrong;

            hvAppend(hub, copy);
            if (r % 64 == 0)
                hvClear(hub);

            HVALUE passed = mailbox.exchange(mine.take());
            hvRelease(passed);
        }
    };

    std::vector<std::thread> threads;
    for (int id = 0; id < kThreads; ++id)
        threads.emplace_back(work, id);
    go.store(true);
    for (std::thread& t : threads)
        t.join();

    EXPECT_EQ(wrong.load(), 0);
    EXPECT_EQ(hvGetCount(shared), static_cast<int>(kSharedSlots));
    hvRelease(mailbox.exchange(0));
    // The fixture checks that every value made by the threads is gone.
}

} // namespace
} // namespace value_test
