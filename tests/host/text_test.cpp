// The program's small parsers and formats: one row a case.
#include <gtest/gtest.h>

#include <bit>
#include <charconv>
#include <climits>
#include <cstdint>
#include <nlohmann/json.hpp>

#include <random>
#include <string>
#include <vector>

#include "host_error.h"
#include "script.h"
#include "settings_file.h"
#include "settings_model.h"
#include "template_file.h"
#include "text_utils.h"

namespace {

using namespace std::string_literals;

TEST(TextUtf8, FindsTheFirstBadByte) {
    const std::vector<std::pair<std::string, size_t>> cases = {
        {"plain", std::string::npos},
        {"\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80", std::string::npos}, // é € 😀
        {"a\xE4z", 1},                 // Latin-1 ä
        {"\xC0\xAF", 0},               // overlong "/"
        {"ab\xED\xA0\x80", 2},         // a surrogate
        {"\xF4\x90\x80\x80", 0},       // above U+10FFFF
        {"x\xE2\x82", 1},              // cut short
        {"\x80", 0},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(host::FindInvalidUtf8(text), expected) << testing::PrintToString(text);
}

TEST(TextNumbers, WholeTextOnly) {
    EXPECT_EQ(host::ParseInt32("-12"), -12);
    EXPECT_EQ(host::ParseInt32("2147483647"), 2147483647);
    for (const char* bad : {"", "+1", " 1", "1.0", "2147483648", "0x10", "1 "})
        EXPECT_FALSE(host::ParseInt32(bad)) << bad;
    EXPECT_EQ(host::ParseNumber("3.14"), 3.14);
    EXPECT_EQ(host::ParseNumber("-.5"), -0.5);
    EXPECT_EQ(host::ParseNumber("1e3"), 1000.0);
    for (const char* bad : {"", "inf", "nan", "-inf", "1e999", "1,5", "abc", "1.5x", "-"})
        EXPECT_FALSE(host::ParseNumber(bad)) << bad;
}

// Whichever way a number is read, it is the double from_chars gives, sign of zero included:
// plain decimals around the limits of exact digits and powers of ten, and random prices.
TEST(TextNumbers, SameDoubleAsFromChars) {
    std::vector<std::string> texts = {"0", "-0", "-0.00", "5.", ".5", "-.5", "0.1", "2.675",
                                      "9007199254740992", "9007199254740993", "-9007199254740993",
                                      "900719925474099.3", "18446744073709551615",
                                      "1234567890123456789", "12345678901234567890",
                                      "0.0000000000000000000001", "0.00000000000000000000001",
                                      "1.0000000000000000000001", "00000000000000000001.5",
                                      "4.35", "1e3", "1.5e-3", "1.7976931348623157e308"};
    // 20 digits past 2^64 (wrapped, they would read as 1), 20 decimals past the exact powers.
    texts.insert(texts.end(),
                 {"18446744073709551617", "-1844674407370955161.7", ".00000000000000000005"});
    std::mt19937_64 random(7);
    for (int i = 0; i < 2000; ++i) {
        const uint64_t bits = random();
        std::string digits = std::to_string(bits >> (bits % 64));
        const size_t point = bits % (digits.size() + 1);
        std::string text = bits & 1 ? "-" : "";
        text.append(digits, 0, point).append(".").append(digits, point);
        texts.push_back(text);
    }
    for (const std::string& text : texts) {
        double expected = 0;
        const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), expected);
        ASSERT_TRUE(ec == std::errc{} && end == text.data() + text.size()) << text;
        const std::optional<double> read = host::ParseNumber(text);
        ASSERT_TRUE(read) << text;
        EXPECT_EQ(std::bit_cast<uint64_t>(*read), std::bit_cast<uint64_t>(expected)) << text;
    }
}

TEST(TextFormat, QuotedTextsAndDoubles) {
    EXPECT_EQ(host::QuoteText("a\"b\\c\r\n\t\x02\xC3\xA9\xE4"), R"("a\"b\\c\r\n\t\u0002é\xE4")");
    EXPECT_EQ(host::FormatDouble(-1.0), "-1.0");
    EXPECT_EQ(host::FormatDouble(7.5), "7.5");
    EXPECT_EQ(host::FormatDouble(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(host::FormatDouble(1e21), "1e+21");
}

struct LineEndCase {
    const char* name;
    std::string file;
    std::string stored;
    bool lfExport; // the export that gives the file back
    size_t bareLfLines;
};

void PrintTo(const LineEndCase& c, std::ostream* os) { *os << c.name; }

class TemplateLineEnds : public testing::TestWithParam<LineEndCase> {};

TEST_P(TemplateLineEnds, ImportStoresCrLfAndExportGivesTheFileBack) {
    const LineEndCase& c = GetParam();
    const host::ImportedText imported = host::ImportTemplateText(c.file);
    EXPECT_EQ(imported.text, c.stored);
    EXPECT_EQ(imported.bareLfLines, c.bareLfLines);
    EXPECT_EQ(host::ExportTemplateText(imported.text, c.lfExport), c.file);
    // Taking the file's own text over gives the same.
    const host::ImportedText moved = host::ImportTemplateText(std::string(c.file));
    EXPECT_EQ(moved.text, c.stored);
    EXPECT_EQ(moved.bareLfLines, c.bareLfLines);
    EXPECT_EQ(moved.firstBareLfLine, imported.firstBareLfLine);
}

INSTANTIATE_TEST_SUITE_P(
    Files, TemplateLineEnds,
    testing::Values(LineEndCase{"crlf", "[BEGIN]\r\nA\r\n[END]\r\n", "[BEGIN]\r\nA\r\n[END]\r\n",
                                false, 0},
                    LineEndCase{"lf", "[BEGIN]\nA\n[END]\n", "[BEGIN]\r\nA\r\n[END]\r\n", true, 0},
                    LineEndCase{"lf_with_a_stray_cr", "a\rb\nc", "a\rb\r\nc", true, 0},
                    LineEndCase{"mixed", "a\r\nb\nc\r\nd\n", "a\r\nb\nc\r\nd\n", false, 2},
                    LineEndCase{"none", "one line", "one line", false, 0}),
    [](const auto& p) { return std::string(p.param.name); });

struct ValueCase {
    const char* value;
    std::optional<host::Scalar> existing; // the property's present value
    bool forceText;
    std::optional<host::Scalar> expected; // nothing: refused
};

TEST(SettingsValue, KindFollowsTheExistingPropertyOrTheText) {
    using S = std::optional<host::Scalar>;
    const std::vector<ValueCase> cases = {
        {"42", std::nullopt, false, S(int32_t{42})},
        {"4.5", std::nullopt, false, S(4.5)},
        {"3000000000", std::nullopt, false, S(3e9)},
        {"abc", std::nullopt, false, S("abc"s)},
        {"\"42\"", std::nullopt, false, S("42"s)},
        {"42", std::nullopt, true, S("42"s)},
        {"", std::nullopt, false, S(""s)},
        {"7", S(int32_t{1}), false, S(int32_t{7})},
        {"7.5", S(int32_t{1}), false, std::nullopt},
        {"x", S(int32_t{1}), false, std::nullopt},
        {"\"7\"", S(int32_t{1}), false, std::nullopt},
        {"7", S(0.5), false, S(7.0)},
        {"x", S(0.5), false, std::nullopt},
        {"12", S("a"s), false, S("12"s)},
        {"\"q\"", S("a"s), false, S("q"s)},
    };
    for (const ValueCase& c : cases) {
        const host::Property existing{"P", c.existing.value_or(host::Scalar{})};
        const host::Property* p = c.existing ? &existing : nullptr;
        if (c.expected) {
            EXPECT_EQ(host::ParsePropertyValue(c.value, p, c.forceText), *c.expected) << c.value;
        } else {
            EXPECT_THROW(host::ParsePropertyValue(c.value, p, c.forceText), host::HostError)
                << c.value;
        }
    }
}

TEST(SettingsValue, NamesCompareWithoutCase) {
    host::Settings s;
    s.Set("IO.Type", "Serial"s);
    host::ApplyAssignments(s, {"io.type=File", "New=1"}, false);
    ASSERT_EQ(s.Properties().size(), 2u);
    EXPECT_EQ(s.Properties()[0], (host::Property{"IO.Type", "File"s}));
    EXPECT_EQ(s.Properties()[1], (host::Property{"New", int32_t{1}}));
    EXPECT_THROW(host::ApplyAssignments(s, {"=1"}, false), host::HostError);
    EXPECT_THROW(host::ApplyAssignments(s, {"novalue"}, false), host::HostError);
}

TEST(SettingsJson, KindsAndOrderSurviveASaveAndALoad) {
    host::Settings s;
    s.Set("Z.Integer", int32_t{1000});
    s.Set("A.Double", 1000.0);
    s.Set("M.Text", "C:\\Prandle.log \xC3\xA9\r\n"s);
    const std::string json = host::SettingsToJson(s);
    EXPECT_EQ(json, "{\n  \"Z.Integer\": 1000,\n  \"A.Double\": 1000.0,\n"
                    "  \"M.Text\": \"C:\\\\Prandle.log \xC3\xA9\\r\\n\"\n}\n");
    EXPECT_EQ(host::ParseSettingsJson(json, "f"), s);
}

// The file is written without the JSON library, byte for byte as the library writes it.
TEST(SettingsJson, WrittenAsTheJsonLibraryWritesIt) {
    host::Settings s;
    std::string controls;
    for (int c = 1; c < 0x20; ++c)
        controls += static_cast<char>(c);
    s.Set("Controls \"quoted\" \\ \x7F", controls + "\x7F/\xE2\x82\xAC");
    s.Set("Small", 1e-7);
    s.Set("Big", 1.5e300);
    s.Set("Negative", -0.25);
    s.Set("Min", int32_t{INT32_MIN});
    s.Set("Empty", ""s);
    s.Set("Name \xC3\xA9", int32_t{0});
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const host::Property& p : s.Properties())
        std::visit([&](const auto& v) { j[p.name] = v; }, p.value);
    EXPECT_EQ(host::SettingsToJson(s), j.dump(2) + "\n");
    EXPECT_EQ(host::ParseSettingsJson(host::SettingsToJson(s), "f"), s);
    EXPECT_EQ(host::SettingsToJson(host::Settings{}), nlohmann::ordered_json::object().dump(2) + "\n");
}

TEST(SettingsJson, RefusesWhatARecordCannotHold) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"{\"A\": 1,}", "f: malformed JSON: parse error at line 1, column 9: syntax error while "
                        "parsing object key - unexpected '}'; expected string literal"},
        {"[]", "f: expected a JSON object of property names to values, found an array"},
        {"5", "f: expected a JSON object of property names to values, found a single value"},
        {"{\"A\": null}", "f: property \"A\": a null is not a setting value (numbers and texts only)"},
        {"{\"A\": false}",
         "f: property \"A\": a true/false value is not a setting value (numbers and texts only)"},
        {"{\"A\": {}}", "f: property \"A\": an object is not a setting value (numbers and texts only)"},
        {"{\"A\": [1]}", "f: property \"A\": an array is not a setting value (numbers and texts only)"},
        {"{\"A\": 2147483648}",
         "f: property \"A\": integer 2147483648 is outside the 32-bit range (write it with a "
         "point, 2147483648.0, to keep it as a double)"},
        {"{\"A\": \"a\\u0000b\"}", "f: property \"A\": a text cannot hold a NUL character"},
        {"{\"A\": 1, \"a\": 2}",
         "f: properties \"A\" and \"a\" name the same setting (case does not count)"},
        {"{\"A\": 1, \"A\": 2}", "f: property \"A\" appears twice"},
        {"{\"\": 1}", "f: a property has an empty name"},
        {"{\"A\": 1e400}", "f: a number is too large for a setting"},
    };
    for (const auto& [json, message] : cases) {
        try {
            host::ParseSettingsJson(json, "f");
            ADD_FAILURE() << "no error for " << json;
        } catch (const host::HostError& e) {
            EXPECT_EQ(std::string(e.what()), message) << json;
        }
    }
    // A name that is not UTF-8 cannot be written; a text of 8-bit bytes is written as the
    // Windows-1252 characters they stand for, and read back byte for byte.
    host::Settings badName;
    badName.Set("T\xE4", "x"s);
    EXPECT_THROW(host::SettingsToJson(badName), host::HostError);
    host::Settings eightBit;
    eightBit.Set("T", "\xE4" "a\x80\x81\\\"\r\n"s);
    const std::string json = host::SettingsToJson(eightBit);
    EXPECT_EQ(json, "{\n  \"T\": {\"cp1252\": \"\xC3\xA4" "a\xE2\x82\xAC\xC2\x81\\\\\\\"\\r\\n\"}\n}\n");
    EXPECT_TRUE(host::ParseSettingsJson(json, "f") == eightBit);
}

struct ScriptCase {
    std::string line;
    host::ScriptOp op;
    unsigned number;
    host::Scalar value;
};

TEST(ScriptParse, Requests) {
    const std::vector<ScriptCase> cases = {
        {"write 3 \"a \\\"b\\\"\\r\\n\\x41\"", host::ScriptOp::Write, 3, "a \"b\"\r\nA"s},
        {"write 4 -2.5", host::ScriptOp::Write, 4, -2.5},
        {"write 5 7  # a comment", host::ScriptOp::Write, 5, int32_t{7}},
        {"read 60", host::ScriptOp::Read, 60, {}},
        {"print 1", host::ScriptOp::Print, 1, {}},
        {"online", host::ScriptOp::Online, 0, {}},
        {"online 1", host::ScriptOp::SetOnline, 1, {}},
        {"set LOGFILE \"/tmp/x.log\"", host::ScriptOp::SetStatus, 0, "/tmp/x.log"s},
        {"wait 100", host::ScriptOp::Wait, 100, {}},
        // Stray CRs outside quotes are blanks; inside quotes they are text.
        {"write 6 500\r\r\r", host::ScriptOp::Write, 6, int32_t{500}},
        {"write 7\r\"a\r\"\r", host::ScriptOp::Write, 7, "a\r"s},
    };
    for (const ScriptCase& c : cases) {
        const auto requests = host::ParseScript(c.line);
        ASSERT_EQ(requests.size(), 1u) << c.line;
        EXPECT_EQ(requests[0].op, c.op) << c.line;
        EXPECT_EQ(requests[0].number, c.number) << c.line;
        if (c.op == host::ScriptOp::Write || c.op == host::ScriptOp::SetStatus) {
            EXPECT_EQ(requests[0].value, c.value) << c.line;
        }
    }
    const auto r = host::ParseScript("# heading\n\nprint 2 3\r\nsettings A=1 B=\"x y\" C=2.5 D=z\n");
    ASSERT_EQ(r.size(), 2u);
    EXPECT_EQ(r[0].line, 3u);
    EXPECT_EQ(r[0].source, "print 2 3");
    EXPECT_EQ(r[0].decimals, 3u);
    using P = std::vector<std::pair<std::string, host::Scalar>>;
    EXPECT_EQ(r[1].settings, (P{{"A", int32_t{1}}, {"B", "x y"s}, {"C", 2.5}, {"D", "z"s}}));
}

TEST(ScriptParse, ErrorsNameTheLine) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"frob", "unknown request \"frob\" (write, read, print, messages, state, online, "
                 "settings, counters, link, hoststatus, get, set, wait, start, stop)"},
        {"write 1 abc", "\"abc\" is not a number; write a text in quotes"},
        {"write 1", "usage: write VARIABLE VALUE"},
        {"write -1 2", "the variable must be a whole number from 0 to 65535, not \"-1\""},
        {"print 1 x", "the decimals must be a whole number from 0 to 32767, not \"x\""},
        {"online 2", "the on-line value must be a whole number from 0 to 1, not \"2\""},
        {"write 1 \"open", "text not closed: a \" is missing"},
        {"write 1 \"\\q\"", "unknown escape \\q (use \\\" \\\\ \\n \\r \\t \\xHH)"},
        {"settings novalue", "\"novalue\" is not NAME=VALUE"},
    };
    for (const auto& [line, message] : cases) {
        try {
            host::ParseScript("# first\n" + line + "\n");
            ADD_FAILURE() << "no error for " << line;
        } catch (const host::ScriptError& e) {
            EXPECT_EQ(e.line(), 2u) << line;
            EXPECT_EQ(std::string(e.what()), message) << line;
        }
    }
}

} // namespace
