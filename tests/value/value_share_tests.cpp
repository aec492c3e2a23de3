// Texts shared without a copy: hvShareString's bytes stay as they were whatever becomes of the
// value, and hvAdoptString's bytes are released once, when the last value or share lets go.
#include "value_test_support.h"

#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace value_test {
namespace {

using ValueShare = ValueTest;

// Something the owner of a value does to it after a share was taken.
struct Change {
    const char* name;
    std::function<void(Ref& holder, Ref& value)> apply; // holder: an array holding value
    const char* after;                                  // the value's text then; null: gone
};

const std::vector<Change>& Changes() {
    static const std::vector<Change> changes = {
        {"set a shorter text in place", [](Ref&, Ref& v) { hvSetString(v, "B"); }, "B"},
        {"set a longer text in place",
         [](Ref&, Ref& v) { hvSetString(v, "a longer text than before, set over it"); },
         "a longer text than before, set over it"},
        {"set a number", [](Ref&, Ref& v) { hvSetInt(v, 7); }, nullptr},
        {"clear", [](Ref&, Ref& v) { hvClear(v); }, nullptr},
        {"copy another text over it",
         [](Ref&, Ref& v) {
             Ref other = Text("copied");
             hvCopy(v, other);
         },
         "copied"},
        {"set the array's element",
         [](Ref& holder, Ref& v) {
             v.reset(); // the array's entry alone holds it, as a host's record does
             hvSetElementString(holder, 0, "element");
         },
         nullptr},
        {"release every handle", [](Ref& holder, Ref& v) { v.reset(), holder.reset(); }, nullptr},
    };
    return changes;
}

TEST_F(ValueShare, SharedBytesStayAsTheyWereWhateverBecomesOfTheValue) {
    const std::string original = "[BEGIN] a\r\n^XA^FDshared^FS^XZ\r\n[END]\r\n";
    for (const Change& c : Changes()) {
        SCOPED_TRACE(c.name);
        Ref value = Text(original.c_str());
        Ref holder = Array(value);
        const char* text = nullptr;
        size_t size = 0;
        void* token = nullptr;
        ASSERT_EQ(hvShareString(value, &text, &size, &token), 1);
        ASSERT_EQ(std::string(text, size), original);
        // The value reads the same bytes it shares.
        const char* read = nullptr;
        ASSERT_EQ(hvGetString(value, &read), 1);
        EXPECT_EQ(read, text);
        // A second share of the same value shares the same bytes.
        const char* again = nullptr;
        size_t againSize = 0;
        void* second = nullptr;
        ASSERT_EQ(hvShareString(value, &again, &againSize, &second), 1);
        EXPECT_EQ(again, text);
        hvUnshareString(second);

        c.apply(holder, value);
        EXPECT_EQ(std::string(text, size), original);
        EXPECT_EQ(text[size], '\0');
        if (c.after != nullptr) {
            ASSERT_EQ(hvGetString(value, &read), 1);
            EXPECT_STREQ(read, c.after);
        }
        hvUnshareString(token);
    }
}

TEST_F(ValueShare, OnlyTextsAreShared) {
    std::vector<Ref> others;
    others.push_back(Ref());
    others.push_back(Int(1));
    others.push_back(Double(2.5));
    others.push_back(Array(Text("x")));
    for (const Ref& v : others) {
        const char* text = "untouched";
        size_t size = 99;
        void* token = nullptr;
        EXPECT_EQ(hvShareString(v, &text, &size, &token), 0);
        EXPECT_STREQ(text, "untouched");
        EXPECT_EQ(token, nullptr);
    }
    Ref stale = Text("gone");
    const HVALUE h = stale;
    stale.reset();
    const char* text = nullptr;
    size_t size = 0;
    void* token = nullptr;
    EXPECT_EQ(hvShareString(h, &text, &size, &token), 0);
    Ref t = Text("t");
    EXPECT_EQ(hvShareString(t, nullptr, &size, &token), 0);
}

struct Adopted {
    std::string bytes;
    int releases = 0;
    static void Release(void* self) { ++static_cast<Adopted*>(self)->releases; }
};

TEST_F(ValueShare, AdoptedBytesAreReleasedOnceWhenTheLastHolderGoes) {
    {
        // The value alone: released with it.
        Adopted a{"adopted text"};
        Ref v;
        ASSERT_EQ(hvAdoptString(v, a.bytes.c_str(), a.bytes.size(), Adopted::Release, &a), 1);
        const char* read = nullptr;
        ASSERT_EQ(hvGetString(v, &read), 1);
        EXPECT_EQ(read, a.bytes.c_str()) << "not copied";
        EXPECT_EQ(Describe(v), "\"adopted text\"");
        v.reset();
        EXPECT_EQ(a.releases, 1);
    }
    {
        // A copy and a share hold them too; a set gives the value bytes of its own.
        Adopted a{"shared by three"};
        Ref v;
        ASSERT_EQ(hvAdoptString(v, a.bytes.c_str(), a.bytes.size(), Adopted::Release, &a), 1);
        Ref copy;
        hvCopy(copy, v);
        const char* text = nullptr;
        size_t size = 0;
        void* token = nullptr;
        ASSERT_EQ(hvShareString(v, &text, &size, &token), 1);
        EXPECT_EQ(text, a.bytes.c_str());
        hvSetString(v, "own bytes");
        EXPECT_EQ(Describe(v), "\"own bytes\"");
        EXPECT_EQ(Describe(copy), "\"shared by three\"");
        copy.reset();
        EXPECT_EQ(a.releases, 0);
        hvUnshareString(token);
        EXPECT_EQ(a.releases, 1);
    }
    {
        // A value that is not live, or bytes without their NUL: released at once, nothing set.
        Adopted a{"refused"};
        Ref stale;
        const HVALUE h = stale;
        stale.reset();
        EXPECT_EQ(hvAdoptString(h, a.bytes.c_str(), a.bytes.size(), Adopted::Release, &a), 0);
        EXPECT_EQ(a.releases, 1);
        Ref v = Int(5);
        EXPECT_EQ(hvAdoptString(v, a.bytes.c_str(), 3, Adopted::Release, &a), 0);
        EXPECT_EQ(a.releases, 2);
        EXPECT_EQ(Describe(v), "5");
    }
}

} // namespace
} // namespace value_test
