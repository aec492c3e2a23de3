/*
 * Exercises a bounded byte buffer on what it accepts, refuses and reports. The main test drives
 * one buffer through a table of steps and checks result, content and overflow flag after each, so
 * a row depends on the state the earlier rows left. The other tests start from a fresh buffer for
 * the default maximum, huge lengths, bad arguments and a maximum of zero. A refused call must
 * leave the content as it was, and only a lack of room may set the flag.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "buffer.h"

namespace {

// The length comes from the buffer, so the bytes need no terminator.
std::string Contents(const CBuffer& b) {
    return std::string(reinterpret_cast<const char*>(b.GetData()), b.GetLength());
}

// One step of a sequence on a buffer of maximum size 8.
struct Step {
    const char* what; // "append:<text>", "grow:<n>" or "clear"
    HRESULT result;
    const char* contentsAfter; // grown bytes are filled with '#'
    BOOL overflowAfter;
};

void ApplyStep(CBuffer& b, const Step& s) {
    const std::string what = s.what;
    HRESULT hr = S_OK;
    if (what.rfind("append:", 0) == 0) {
        const std::string text = what.substr(7);
        // A one-character text goes through the single-byte overload, so "append:z" and "append:x"
        // cover that path.
        hr = text.size() == 1 ? b.Append(static_cast<BYTE>(text[0]))
                              : b.Append(text.data(), text.size());
    } else if (what.rfind("grow:", 0) == 0) {
        const long n = std::stol(what.substr(5));
        BYTE* p = nullptr;
        hr = b.GrowAlloc(n, &p);
        if (hr == S_OK) {
            ASSERT_NE(p, nullptr);
            for (long i = 0; i < n; ++i)
                p[i] = '#';
        } else {
            EXPECT_EQ(p, nullptr);
        }
    } else {
        b.Clear();
    }
    EXPECT_EQ(hr, s.result) << s.what;
    EXPECT_EQ(Contents(b), s.contentsAfter) << s.what;
    EXPECT_EQ(b.m_bOverflow, s.overflowAfter) << s.what;
}

TEST(CBuffer, RefusesAnAppendPastTheMaximumWholeAndKeepsTheFlagUntilClear) {
    const Step steps[] = {
        {"append:abcde", S_OK, "abcde", FALSE},
        {"append:fghi", E_OUTOFMEMORY, "abcde", TRUE}, // one byte too many: none taken
        {"append:fgh", S_OK, "abcdefgh", TRUE},        // fits exactly; the flag stays
        {"append:z", E_OUTOFMEMORY, "abcdefgh", TRUE},
        {"clear", S_OK, "", FALSE},
        {"append:12", S_OK, "12", FALSE},
        {"grow:3", S_OK, "12###", FALSE},
        {"append:x", S_OK, "12###x", FALSE},
        {"grow:3", E_OUTOFMEMORY, "12###x", TRUE},
        {"grow:2", S_OK, "12###x##", TRUE},
        {"grow:0", S_OK, "12###x##", TRUE},
        {"clear", S_OK, "", FALSE},
        {"grow:8", S_OK, "########", FALSE},
    };
    CBuffer b(8);
    for (const Step& s : steps)
        ApplyStep(b, s);
}

TEST(CBuffer, DefaultMaximumIsOneMebibyte) {
    CBuffer b;
    EXPECT_EQ(b.GetMaxSize(), size_t{1} << 20);
    std::vector<BYTE> block(size_t{1} << 20, 0x5A);
    // Leaves room for one byte: the two-byte append is refused whole, then the single byte fills
    // the buffer exactly.
    EXPECT_EQ(b.Append(block.data(), block.size() - 1), S_OK);
    EXPECT_EQ(b.Append(block.data(), 2), E_OUTOFMEMORY);
    EXPECT_EQ(b.GetLength(), block.size() - 1);
    EXPECT_EQ(b.Append(0x5A), S_OK);
    EXPECT_TRUE(b.m_bOverflow);
    EXPECT_EQ(b.GetLength(), block.size());
}

TEST(CBuffer, HugeLengthsAreRefusedNotWrappedAround) {
    CBuffer b(16);
    ASSERT_EQ(b.Append("abc", 3), S_OK);
    const char byte = 'x';
    // With 3 bytes stored, 3 + SIZE_MAX wraps to 2 and the next length to 1, both under 16, so a
    // check on the plain sum would accept them. Only one byte exists behind the pointer, so the
    // refusal has to come before any read.
    EXPECT_EQ(b.Append(&byte, SIZE_MAX), E_OUTOFMEMORY);
    EXPECT_EQ(b.Append(&byte, SIZE_MAX - 1), E_OUTOFMEMORY);
    EXPECT_EQ(Contents(b), "abc");
    EXPECT_TRUE(b.m_bOverflow);
}

TEST(CBuffer, BadArgumentsAreRefusedWithoutOverflow) {
    CBuffer b(8);
    // Starts non-null, so the null found below must have been written by the failing call.
    BYTE* p = reinterpret_cast<BYTE*>(&b);
    EXPECT_EQ(b.GrowAlloc(-1, &p), E_INVALIDARG);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(b.GrowAlloc(1, nullptr), E_POINTER);
    EXPECT_EQ(b.Append(nullptr, 1), E_POINTER);
    EXPECT_EQ(b.Append(nullptr, 0), S_OK);
    EXPECT_EQ(b.GetLength(), 0u);
    EXPECT_FALSE(b.m_bOverflow);
}

TEST(CBuffer, ZeroMaximumTakesNothing) {
    CBuffer b(0);
    EXPECT_EQ(b.Append(BYTE{1}), E_OUTOFMEMORY);
    EXPECT_TRUE(b.m_bOverflow);
    EXPECT_EQ(b.GetLength(), 0u);
}

} // namespace
