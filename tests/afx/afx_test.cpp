/*
 * Tests the framework layer's parts that need no window: strings, string arrays, pointer lists,
 * locks and module states. The string, array, list and lock tests work on objects of their own.
 * The two module state tests change the thread's current module or the shared resource chain, and
 * each puts back what it changed before it ends.
 */
#include <gtest/gtest.h>

#include <thread>

#include "afx.h"

namespace {

TEST(CString, FindMidCompareAndFormat) {
    CString s("[BEGIN]\r\nabc[END]");
    // "[BEGIN]" takes 0 to 6, CR 7, LF 8, "abc" 9 to 11 and "[END]" 12 to 16.
    EXPECT_EQ(s.Find("[END]"), 12);
    // A search from 13 starts behind the first character of the only match.
    EXPECT_EQ(s.Find("[END]", 13), -1);
    EXPECT_EQ(s.Find('\n'), 8);
    EXPECT_EQ(s.Find("x", 99), -1);
    EXPECT_EQ(s.Mid(9, 3), "abc");
    EXPECT_EQ(s.Mid(12), "[END]");
    EXPECT_EQ(s.Mid(40, 2), "");
    EXPECT_EQ(s.Left(7), "[BEGIN]");
    EXPECT_EQ(s.Right(5), "[END]");
    EXPECT_EQ(CString("IO.Log.Enable").CompareNoCase("io.LOG.enable"), 0);
    EXPECT_NE(CString("IO.Log.Enable").CompareNoCase("io.LOG.enabl"), 0);
    EXPECT_EQ(CString("a").Compare("b"), -1);

    CString f;
    // Held in a variable: the compiler's format check does not know the narrow-text "%hs".
    const char* narrow = "drvGetStatus('%hs') = %d (%s) %5.2f%%";
    // "%5.2f" pads 3.14 to five characters, hence the two spaces after "(ON)".
    f.Format(narrow, "LOG", 5, "ON", 3.14159);
    EXPECT_EQ(f, "drvGetStatus('LOG') = 5 (ON)  3.14%");
    std::string big(5000, 'x');
    f.Format("<%s>", big.c_str());
    EXPECT_EQ(f.GetLength(), 5002) << "long results are not cut";
}

TEST(CStringArray, AddAndIndex) {
    CStringArray a;
    EXPECT_TRUE(a.IsEmpty());
    EXPECT_EQ(a.Add("one"), 0);
    EXPECT_EQ(a.Add("two"), 1);
    EXPECT_EQ(a.GetSize(), 2);
    EXPECT_EQ(a[1], "two");
    a.RemoveAll();
    EXPECT_EQ(a.GetCount(), 0);
}

TEST(CPtrList, OrderRemovalAndBlockAllocation) {
    CPtrList list(10);
    EXPECT_EQ(list.GetBlockSize(), 10);
    int items[25];
    for (int& i : items)
        list.AddTail(&i);
    EXPECT_EQ(list.GetCount(), 25);
    // 25 nodes need three blocks of ten, which leaves five nodes spare.
    EXPECT_EQ(list.GetBlockCount(), 3) << "nodes come ten at a time";
    // The same pointer may stand in the list twice. Taking it off both ends leaves items 0 to 23.
    list.AddHead(&items[24]);
    EXPECT_EQ(list.RemoveHead(), &items[24]);
    EXPECT_EQ(list.RemoveTail(), &items[24]);
    POSITION pos = list.GetHeadPosition();
    for (int k = 0; k < 24; ++k)
        ASSERT_EQ(list.GetNext(pos), &items[k]);
    // GetNext returns the element at pos and moves on; after the last one pos is null.
    EXPECT_EQ(pos, nullptr);
    list.RemoveAt(list.Find(&items[5]));
    EXPECT_EQ(list.GetCount(), 23);
    EXPECT_EQ(list.Find(&items[5]), nullptr);
    // Freed nodes are reused before a new block is taken.
    list.AddTail(&items[5]);
    EXPECT_EQ(list.GetBlockCount(), 3);
    while (!list.IsEmpty())
        list.RemoveHead();
    EXPECT_EQ(list.GetBlockCount(), 0) << "an emptied list returns its blocks";
}

TEST(CSingleLock, ExcludesAndUnlocksOnScopeExit) {
    CCriticalSection cs;
    // A plain long, not an atomic: only the lock keeps the two threads' 20000 increments each from
    // being lost.
    long counter = 0;
    auto work = [&] {
        for (int i = 0; i < 20000; ++i) {
            CSingleLock lock(&cs, TRUE);
            EXPECT_TRUE(lock.IsLocked());
            ++counter;
        }
    };
    std::thread a(work), b(work);
    a.join();
    b.join();
    EXPECT_EQ(counter, 40000);
    // Without TRUE the lock starts open and has to be taken by hand.
    CSingleLock lock(&cs);
    EXPECT_FALSE(lock.IsLocked());
    EXPECT_TRUE(lock.Lock());
    EXPECT_TRUE(lock.Unlock());
    EXPECT_FALSE(lock.IsLocked());
}

TEST(ModuleState, MaintainStateSwitchesAndRestoresPerThread) {
    AFX_MODULE_STATE* before = AfxGetModuleState();
    EXPECT_EQ(before, AfxGetAppModuleState());
    AFX_MODULE_STATE* mine = AfxGetStaticModuleState();
    EXPECT_NE(mine, before);
    EXPECT_STREQ(mine->m_lpszName, "afx_tests");
    {
        AFX_MAINTAIN_STATE2 state(mine);
        EXPECT_EQ(AfxGetModuleState(), mine);
        // The current module belongs to a thread, so a new one starts with the application's, not
        // with mine. It is joined at once, while mine is still current here.
        std::thread([&] { EXPECT_EQ(AfxGetModuleState(), AfxGetAppModuleState()); }).join();
        AFX_MODULE_STATE other("other");
        {
            AFX_MAINTAIN_STATE2 inner(&other);
            EXPECT_EQ(AfxGetModuleState(), &other);
        }
        // Leaving the inner scope brings back the module that was current before it, not the
        // application's.
        EXPECT_EQ(AfxGetModuleState(), mine);
    }
    EXPECT_EQ(AfxGetModuleState(), before);
}

TEST(ModuleState, ResourceChainSearchesCurrentModuleFirst) {
    AFX_MODULE_STATE a("a"), b("b");
    AfxJoinResourceChain(&a);
    AfxJoinResourceChain(&b);
    AfxJoinResourceChain(&a); // joining twice changes nothing
    std::vector<std::string> order;
    // Returning false lets the walk go on to the next module. The lambda captures nothing; the
    // vector reaches it through ctx.
    auto collect = [](AFX_MODULE_STATE* s, void* ctx) {
        static_cast<std::vector<std::string>*>(ctx)->push_back(s->m_lpszName);
        return false;
    };
    {
        AFX_MAINTAIN_STATE2 state(&a);
        AfxForEachResourceModule(collect, &order);
    }
    // a appears once although it is both the current module and a member of the chain.
    EXPECT_EQ(order, (std::vector<std::string>{"a", "b"}));
    // a and b are locals joined by address, so they have to leave the chain before the test ends.
    AfxLeaveResourceChain(&a);
    AfxLeaveResourceChain(&b);
    order.clear();
    AfxForEachResourceModule(collect, &order);
    EXPECT_EQ(order, (std::vector<std::string>{"process"}));
}

} // namespace
