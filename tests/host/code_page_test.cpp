// Windows-1252 and UTF-8 as the template editor and the host program read and write them: one
// table of bytes whose characters are known, every byte back as itself, characters with no byte,
// and each length of a UTF-8 sequence at its bounds.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>

#include "code_page.h"
#include "text_basics.h"

namespace {

TEST(TextCp1252, EachByteIsItsCharacterAndComesBack) {
    struct Row {
        unsigned char byte;
        char32_t c;
        const char* utf8;
    };
    const Row rows[] = {
        {0x41, U'A', "A"},
        {0x7F, 0x7F, "\x7F"},
        {0x80, U'\u20AC', "\xE2\x82\xAC"}, // euro sign
        {0x81, 0x81, "\xC2\x81"},          // unassigned: the C1 control of the same number
        {0x83, U'\u0192', "\xC6\x92"},
        {0x8A, U'\u0160', "\xC5\xA0"},
        {0x8D, 0x8D, "\xC2\x8D"},
        {0x8F, 0x8F, "\xC2\x8F"},
        {0x90, 0x90, "\xC2\x90"},
        {0x92, U'\u2019', "\xE2\x80\x99"},
        {0x96, U'\u2013', "\xE2\x80\x93"},
        {0x99, U'\u2122', "\xE2\x84\xA2"},
        {0x9D, 0x9D, "\xC2\x9D"},
        {0x9E, U'\u017E', "\xC5\xBE"},
        {0x9F, U'\u0178', "\xC5\xB8"},
        {0xA0, 0xA0, "\xC2\xA0"},
        {0xE9, 0xE9, "\xC3\xA9"},
        {0xFF, 0xFF, "\xC3\xBF"},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "byte 0x" << std::hex << int(r.byte));
        const std::string byte(1, static_cast<char>(r.byte));
        EXPECT_EQ(host::FromCp1252(r.byte), r.c);
        EXPECT_EQ(host::ToCp1252(r.c), int(r.byte));
        EXPECT_EQ(host::Cp1252ToUtf8(byte), r.utf8);
        EXPECT_EQ(host::Utf8ToCp1252(r.utf8), std::optional<std::string>(byte));
    }
    std::string every;
    for (int b = 0; b < 256; ++b)
        every += static_cast<char>(b);
    EXPECT_EQ(host::Utf8ToCp1252(host::Cp1252ToUtf8(every)), std::optional<std::string>(every));
}

TEST(TextCp1252, ACharacterWithNoByteIsRefused) {
    // U+0080 and U+009F are C1 controls whose bytes stand for the euro sign and Y diaeresis.
    const std::pair<char32_t, const char*> rows[] = {
        {0x80, "\xC2\x80"},
        {0x9F, "\xC2\x9F"},
        {0x100, "\xC4\x80"},
        {0x2603, "\xE2\x98\x83"},
        {0x1F600, "\xF0\x9F\x98\x80"},
    };
    for (const auto& [c, utf8] : rows) {
        EXPECT_EQ(host::ToCp1252(c), -1) << std::hex << uint32_t(c);
        EXPECT_EQ(host::Utf8ToCp1252(std::string("a") + utf8 + "b"), std::nullopt)
            << std::hex << uint32_t(c);
    }
    EXPECT_EQ(host::Utf8ToCp1252("a\xE4z"), std::nullopt) << "not UTF-8";
}

TEST(TextUtf8, AppendsEachLengthAtItsBounds) {
    const std::pair<char32_t, std::string> rows[] = {
        {0x00, std::string(1, '\0')},
        {0x7F, "\x7F"},
        {0x80, "\xC2\x80"},
        {0x7FF, "\xDF\xBF"},
        {0x800, "\xE0\xA0\x80"},
        {0xFFFF, "\xEF\xBF\xBF"},
        {0x10000, "\xF0\x90\x80\x80"},
        {0x10FFFF, "\xF4\x8F\xBF\xBF"},
    };
    for (const auto& [c, utf8] : rows) {
        std::string out = "a";
        host::AppendUtf8(out, c);
        EXPECT_EQ(out, "a" + utf8) << std::hex << uint32_t(c);
        EXPECT_EQ(host::FindInvalidUtf8(out), std::string::npos) << std::hex << uint32_t(c);
    }
}

} // namespace
