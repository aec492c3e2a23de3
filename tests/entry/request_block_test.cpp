#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <optional>
#include <vector>

#include "ostrel.h"
#include "ostrel_testing.h"
#include "request_block.h"

namespace {

// An older block, written field by field at the offsets of its packing. 40 bytes of storage
// whatever its length, filled with a marker byte past its end so that a read beyond it shows.
struct RawBlock {
    unsigned char bytes[40];
    explicit RawBlock(bool packed, uint16_t version, uint16_t operation, uint16_t size,
                      uint16_t count) {
        std::memset(bytes, 0, sizeof bytes);
        m_packed = packed;
        Put16(0, version);
        Put16(2, operation);
        Put16(4, count);
        Put16(6, 0);
        Put16(8, size);
        Put16(10, 7);     // N1
        Put16(12, 8);     // N2
        Put16(14, 0xFFFE); // N3 = -2
        Put16(16, 9);     // N4
    }
    RawBlock& Extras(uint32_t e1, uint32_t e2, uint8_t e3, uint8_t e4) {
        size_t base = m_packed ? 18 : 20;
        Put32(base, e1);
        Put32(base + 4, e2);
        bytes[base + 8] = e3;
        bytes[base + 9] = e4;
        return *this;
    }
    RawBlock& Value(HVALUE h) {
        Put32(m_packed ? 28 : 32, h);
        return *this;
    }
    RawBlock& Message(HVALUE h) {
        Put32(m_packed ? 32 : 36, h);
        return *this;
    }
    void Put16(size_t at, uint16_t v) { std::memcpy(bytes + at, &v, 2); }
    void Put32(size_t at, uint32_t v) { std::memcpy(bytes + at, &v, 4); }
    bool m_packed;
};

struct Case {
    const char* name;
    RawBlock block;
    bool accepted;
    uint16_t operation;       // after conversion
    uint32_t extra1, extra2;  // after conversion
    uint8_t extra3, extra4;
    HVALUE hValue;
    std::optional<HVALUE> hMessage; // nullopt: a temporary is expected
};

constexpr HVALUE kValue = 0x00010203;   // only carried, never dereferenced here
constexpr HVALUE kMessage = 0x00040506;

std::vector<Case> Cases() {
    return {
        {"v1 packed read of 4 becomes block read", RawBlock(true, 1, 5, 4, 4).Value(kValue),
         true, 9, 0, 0, 0, 0, kValue, std::nullopt},
        {"v1 aligned read of 4 keeps its operation", RawBlock(false, 1, 5, 4, 4).Value(kValue),
         true, 5, 0, 0, 0, 0, kValue, std::nullopt},
        {"v1 op 38 is packed whatever its bytes",
         RawBlock(true, 1, 38, 1, 1).Extras(0x11111111, 0x22222222, 0x33, 0x44).Value(kValue),
         true, 38, 0x11111111, 0x22222222, 0x33, 0x44, kValue, std::nullopt},
        // Without the 0x20 bit a packed block shows by its value handle, which lies where the
        // aligned layout has extra3 and extra4.
        {"v1 packed without the 0x20 bit", RawBlock(true, 1, 6, 1, 1).Value(kValue), true, 6, 0,
         0, 0, 0, kValue, std::nullopt},
        {"v2 aligned passes its message through",
         RawBlock(false, 2, 6, 1, 1).Value(kValue).Message(kMessage), true, 6, 0, 0, 0, 0, kValue,
         kMessage},
        {"v2 packed passes its message through",
         RawBlock(true, 2, 0x25, 1, 1).Extras(1, 2, 3, 4).Value(kValue).Message(kMessage), true,
         0x25, 1, 2, 3, 4, kValue, kMessage},
        {"v2 aligned with null message gets a temporary", RawBlock(false, 2, 6, 1, 1).Value(kValue),
         true, 6, 0, 0, 0, 0, kValue, std::nullopt},
        {"v0 counts as v1: message word ignored",
         RawBlock(false, 0, 6, 1, 1).Value(kValue).Message(kMessage), true, 6, 0, 0, 0, 0, kValue,
         std::nullopt},
        {"v7 counts as v2", RawBlock(false, 7, 5, 1, 1).Value(kValue).Message(kMessage), true, 5, 0,
         0, 0, 0, kValue, kMessage},
        {"v2 aligned with extra1 is refused",
         RawBlock(false, 2, 6, 1, 1).Extras(1, 0, 0, 0).Value(kValue), false, 0, 0, 0, 0, 0, 0,
         std::nullopt},
        {"extras set at both places are refused",
         RawBlock(false, 1, 5, 1, 1).Extras(0x01010101, 0x01010101, 1, 1), false, 0, 0, 0, 0, 0, 0,
         std::nullopt},
    };
}

TEST(RequestBlock, ConvertsEveryOlderLayout) {
    for (const Case& c : Cases()) {
        SCOPED_TRACE(c.name);
        unsigned live = hvLiveCount();
        {
            CRequestBlock block;
            ASSERT_EQ(block.Convert(c.block.bytes), c.accepted);
            if (!c.accepted) {
                EXPECT_EQ(hvLiveCount(), live) << "a refused block creates no value";
                continue;
            }
            const IORequest* r = block.Get();
            ASSERT_NE(r, nullptr);
            EXPECT_NE(static_cast<const void*>(r), static_cast<const void*>(c.block.bytes));
            EXPECT_EQ(r->version, 3);
            EXPECT_EQ(r->operation, c.operation);
            EXPECT_EQ(r->count, c.block.bytes[4]);
            EXPECT_EQ(r->size, c.block.bytes[8]);
            EXPECT_EQ(r->N1, 7);
            EXPECT_EQ(r->N2, 8);
            EXPECT_EQ(r->N3, -2);
            EXPECT_EQ(r->N4, 9);
            EXPECT_EQ(r->gap1, 0);
            EXPECT_EQ(r->gap2, 0);
            EXPECT_EQ(r->extra1, c.extra1);
            EXPECT_EQ(r->extra2, c.extra2);
            EXPECT_EQ(r->extra3, c.extra3);
            EXPECT_EQ(r->extra4, c.extra4);
            EXPECT_EQ(r->hValue, c.hValue);
            if (c.hMessage) {
                EXPECT_EQ(r->hMessage, *c.hMessage);
                EXPECT_EQ(block.Temporary(), 0u);
                EXPECT_EQ(hvLiveCount(), live);
            } else {
                EXPECT_NE(r->hMessage, 0u);
                EXPECT_EQ(r->hMessage, block.Temporary());
                EXPECT_EQ(hvGetType(r->hMessage), HV_TYPE_EMPTY);
                EXPECT_EQ(hvLiveCount(), live + 1);
            }
        }
        EXPECT_EQ(hvLiveCount(), live) << "the temporary is released with the block";
    }
}

TEST(RequestBlock, CurrentLayoutIsUsedInPlace) {
    IORequest r{};
    r.version = 3;
    r.operation = 5;
    r.size = 4;
    r.count = 4;
    r.extra1 = 0xDEADBEEF; // carried, never a reason to refuse a current block
    unsigned live = hvLiveCount();
    CRequestBlock block;
    ASSERT_TRUE(block.Convert(&r));
    EXPECT_EQ(block.Get(), &r);
    EXPECT_EQ(block.Get()->operation, 5) << "no read-to-block-read rewrite for version 3";
    EXPECT_EQ(block.Get()->hMessage, 0u) << "a null hMessage stays null";
    EXPECT_EQ(hvLiveCount(), live);
}

TEST(RequestBlock, NoTemporaryMeansRefusal) {
    RawBlock raw(false, 1, 5, 1, 1);
    hvTestFailCreate(1);
    CRequestBlock block;
    EXPECT_FALSE(block.Convert(raw.bytes));
    hvTestFailCreate(0);
}

} // namespace

namespace {

// A packed version 1 block without the 0x20 bit and with zero extras is told from an aligned
// one only by the two low bytes of its hValue. Every handle the value library gives out must
// keep the block packed; the block sits in a heap allocation of exactly its 32 bytes, so that
// a read at the aligned hValue offset (32) is a read past it, which AddressSanitizer reports.
// The handles span more than 65536 slots, so that slots whose index ends in 16 zero bits are
// among them if the library ever hands them out.
TEST(RequestBlock, PackedBlockOfThirtyTwoBytesIsReadAsPackedForEveryHandle) {
    constexpr size_t kHandles = 70000;
    std::vector<HVALUE> handles;
    handles.reserve(kHandles);
    for (size_t k = 0; k < kHandles; ++k) {
        const HVALUE h = hvCreate();
        ASSERT_NE(h, 0u);
        handles.push_back(h);
    }
    size_t misread = 0;
    for (const HVALUE h : handles) {
        RawBlock raw(true, 1, 6, 1, 1);
        raw.Value(h);
        const auto exact = std::make_unique<unsigned char[]>(32);
        std::memcpy(exact.get(), raw.bytes, 32);
        CRequestBlock block;
        if (!block.Convert(exact.get()) || block.Layout() != RequestLayout::Packed ||
            block.Get()->hValue != h) {
            if (++misread == 1)
                ADD_FAILURE() << "handle 0x" << std::hex << h << " makes the block read as "
                              << static_cast<int>(block.Layout());
        }
    }
    EXPECT_EQ(misread, 0u);
    for (const HVALUE h : handles)
        hvRelease(h);
}

} // namespace
