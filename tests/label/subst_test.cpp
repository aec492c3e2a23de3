#include "subst.h"

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <limits>
#include <locale>
#include <optional>
#include <ostream>
#include <sstream>
#include <string>
#include <unistd.h>
#include <utility>
#include <variant>
#include <vector>

#include <gtest/gtest.h>

#include "fixed_format.h"
#include "ostrel.h"
#include "tessel.h"

namespace {

constexpr unsigned kVariables = 51;
const std::string kBadFormat = "SubstConfString error: bad label format.";

std::string InvalidTag(int number) {
    return "SubstConfString error: invalid tag = " + std::to_string(number) + "!";
}

// The 51 variables as the driver starts them (every one -1.0), and the kit log in a file of the
// test's own. The value library's live count must come back to where it was: no element
// reference kept, none released twice.
class Variables : public ::testing::Test {
  protected:
    void SetUp() override {
        m_liveBefore = hvLiveCount();
        m_vars = hvCreate();
        ASSERT_NE(m_vars, 0u);
        ASSERT_TRUE(hvDim(m_vars, 138, kVariables));
        for (unsigned i = 0; i < kVariables; ++i)
            hvSetElementDouble(m_vars, i, -1.0);
        m_liveWithVars = hvLiveCount();
        static int serial = 0;
        m_logPath =
            (std::filesystem::temp_directory_path() /
             ("label_algo_" + std::to_string(getpid()) + "_" + std::to_string(++serial) + ".log"))
                .string();
        std::filesystem::remove(m_logPath);
        LogToFile(m_logPath.c_str());
    }

    void TearDown() override {
        LogClose();
        std::filesystem::remove(m_logPath);
        if (!m_vars)
            return;
        EXPECT_EQ(hvLiveCount(), m_liveWithVars) << "an element was released too often";
        hvRelease(m_vars);
        EXPECT_EQ(hvLiveCount(), m_liveBefore) << "an element reference was kept";
    }

    void SetDouble(unsigned index, double v) { hvSetElementDouble(m_vars, index, v); }
    void SetInt(unsigned index, int32_t v) { hvSetElementInt(m_vars, index, v); }
    void SetText(unsigned index, const std::string& s) {
        hvSetElementString(m_vars, index, s.c_str());
    }
    void SetEmpty(unsigned index) {
        HVALUE element = 0;
        ASSERT_TRUE(hvGetElement(m_vars, index, &element));
        hvClear(element);
        hvRelease(element);
    }
    void SetArray(unsigned index) {
        HVALUE element = hvCreate();
        ASSERT_TRUE(hvDim(element, 138, 2));
        hvSetElementString(element, 0, "inside");
        ASSERT_TRUE(hvSetElement(m_vars, index, element));
        hvRelease(element);
        m_liveWithVars = hvLiveCount();
    }

    // The lines logged so far, without their time stamps. Closes the log.
    std::vector<std::string> TakeLog() {
        LogClose();
        std::vector<std::string> lines;
        std::ifstream in(m_logPath);
        const size_t stampLength = std::string("YYYY-MM-DD HH:MM:SS.mmm ").size();
        for (std::string line; std::getline(in, line);)
            lines.push_back(line.size() >= stampLength && line[stampLength - 1] == ' '
                                ? line.substr(stampLength)
                                : line);
        return lines;
    }

    HVALUE m_vars = 0;
    unsigned m_liveBefore = 0;
    unsigned m_liveWithVars = 0;
    std::string m_logPath;
};

struct Cleared {};
struct Nested {};
using Assignment = std::pair<unsigned, std::variant<double, int32_t, std::string, Cleared, Nested>>;

struct SubstRow {
    const char* name;
    std::string body;
    uint16_t decimals;
    std::vector<Assignment> vars;        // on top of every variable at -1.0
    std::optional<std::string> expected; // none: the body is malformed
    std::vector<std::string> log;
};
void PrintTo(const SubstRow& row, std::ostream* os) {
    *os << row.name;
}

class SubstTable : public Variables, public ::testing::WithParamInterface<SubstRow> {};

TEST_P(SubstTable, WritesLabelOrFails) {
    const SubstRow& row = GetParam();
    for (const auto& [index, value] : row.vars) {
        if (auto d = std::get_if<double>(&value))
            SetDouble(index, *d);
        else if (auto i = std::get_if<int32_t>(&value))
            SetInt(index, *i);
        else if (auto s = std::get_if<std::string>(&value))
            SetText(index, *s);
        else if (std::holds_alternative<Cleared>(value))
            SetEmpty(index);
        else
            SetArray(index);
    }
    std::string result = "previous label";
    const int ok = SubstConfString(row.body, result, row.decimals, m_vars);
    EXPECT_EQ(ok, row.expected ? 1 : 0);
    EXPECT_EQ(result, row.expected.value_or("previous label"));
    EXPECT_EQ(TakeLog(), row.log);
}

const double kInf = std::numeric_limits<double>::infinity();
const std::string kCommands = "A&5^FS^XZ"; // a tag and printer commands inside a text variable
const std::string kOne = "one";

const SubstRow kSubstRows[] = {
    {"NoTagUnchanged", "^XA^FO20,20^FDHello^FS^XZ\r\n", 3, {}, "^XA^FO20,20^FDHello^FS^XZ\r\n", {}},
    {"EmptyBody", "", 2, {}, "", {}},
    {"NumberNoDecimals", "^FD&7^FS", 0, {{7, 3.14159}}, "^FD3^FS", {}},
    {"NumberTwoDecimals", "^FD&7^FS", 2, {{7, 3.14159}}, "^FD3.14^FS", {}},
    {"NumberSixDecimals", "^FD&7^FS", 6, {{7, 3.14159}}, "^FD3.141590^FS", {}},
    {"StartValueOneDecimal", "^FD&0^FS", 1, {}, "^FD-1.0^FS", {}},
    {"StartValueNoDecimals", "^FD&0^FS", 0, {}, "^FD-1^FS", {}},
    {"ManyDecimals", "&0\r\n", 40, {}, "-1." + std::string(40, '0') + "\r\n", {}},
    {"NegativeZero", "&1\r\n", 2, {{1, -0.0}}, "-0.00\r\n", {}},
    {"Infinity", "&1\r\n", 2, {{1, -kInf}}, "-inf\r\n", {}},
    {"TextKeepsTagAndCommands", "^FD&3^FS\r\n", 0, {{3, kCommands}}, "^FDA&5^FS^XZ^FS\r\n", {}},
    {"TextIgnoresDecimals", "^FD&3^FS\r\n", 6, {{3, kCommands}}, "^FDA&5^FS^XZ^FS\r\n", {}},
    {"EmptyText", "[&3]\r\n", 2, {{3, std::string()}}, "[]\r\n", {}},
    {"TagFiftyIsLast", "&50\r\n", 0, {{50, std::string("last")}}, "last\r\n", {}},
    {"TagFiftyOneDropped", "a&51b\r\n", 0, {}, "ab\r\n", {InvalidTag(51)}},
    {"TagNinetyNineDropped", "&99\r\n", 0, {}, "\r\n", {InvalidTag(99)}},
    {"TagThenLetter", "&5x\r\n", 1, {{5, 2.5}}, "2.5x\r\n", {}},
    {"TagThenCrLf", "&5\r\n", 1, {{5, 2.5}}, "2.5\r\n", {}},
    {"ThirdDigitIsText", "&123\r\n", 0, {{12, std::string("X")}, {1, kOne}}, "X3\r\n", {}},
    {"AdjacentTags", "&1&2\r\n", 0, {{1, std::string("a")}, {2, std::string("b")}}, "ab\r\n", {}},
    {"LeadingZeroTag", "&05\r\n", 0, {{5, std::string("five")}}, "five\r\n", {}},
    {"TagZeroZero", "&00\r\n", 0, {{0, std::string("zero")}}, "zero\r\n", {}},
    {"AmpersandAsText", "AT&T rules", 0, {}, "AT&T rules", {}},
    {"DoubleAmpersand", "&&5x", 0, {{5, std::string("v")}}, "&vx", {}},
    {"ClearedElementWritesNothing", "[&4]\r\n", 2, {{4, Cleared{}}}, "[]\r\n", {}},
    {"ArrayElementWritesNothing", "[&4]\r\n", 2, {{4, Nested{}}}, "[]\r\n", {}},
    {"IntegerAsNumber", "&9\r\n", 2, {{9, int32_t{42}}}, "42.00\r\n", {}},
    {"NegativeIntegerNoDecimals", "&9\r\n", 0, {{9, int32_t{-3}}}, "-3\r\n", {}},
    {"BodyEndsInTag", "^FD&5", 0, {}, std::nullopt, {kBadFormat}},
    {"BodyEndsInAmpersand", "^FD&", 0, {}, std::nullopt, {kBadFormat}},
    {"AmpersandSecondToLast", "A&T", 0, {}, std::nullopt, {kBadFormat}},
    {"OnlyTag", "&5", 0, {}, std::nullopt, {kBadFormat}},
    {"MalformedAfterGoodTags", "&1 &2 &", 0, {}, std::nullopt, {kBadFormat}},
    {"MalformedAfterInvalidTag", "&77 x&5", 0, {}, std::nullopt, {InvalidTag(77), kBadFormat}},
};

INSTANTIATE_TEST_SUITE_P(Rows, SubstTable, ::testing::ValuesIn(kSubstRows),
                         [](const auto& row) { return std::string(row.param.name); });

// A variable array that is missing, short or not an array gives no values but no failure.
TEST_F(Variables, TagsWithoutElementWriteNothing) {
    HVALUE shortArray = hvCreate();
    ASSERT_TRUE(hvDim(shortArray, 138, 3));
    hvSetElementString(shortArray, 1, "one");
    HVALUE notArray = hvCreate();
    hvSetString(notArray, "text");
    const std::pair<HVALUE, std::string> rows[] = {
        {0, "abc\r\n"},
        {shortArray, "aonebc\r\n"},
        {notArray, "abc\r\n"},
    };
    for (const auto& [vars, expected] : rows) {
        std::string result;
        EXPECT_EQ(SubstConfString("a&1b&10c\r\n", result, 1, vars), 1);
        EXPECT_EQ(result, expected);
    }
    hvRelease(shortArray);
    hvRelease(notArray);
    EXPECT_EQ(TakeLog(), std::vector<std::string>{});
}

// Restores the C++ and C global locales, however the test ends.
class GlobalLocaleGuard {
  public:
    GlobalLocaleGuard() : m_cpp(std::locale()), m_c(std::setlocale(LC_ALL, nullptr)) {}
    ~GlobalLocaleGuard() {
        std::locale::global(m_cpp);
        std::setlocale(LC_ALL, m_c.c_str());
    }
    GlobalLocaleGuard(const GlobalLocaleGuard&) = delete;
    GlobalLocaleGuard& operator=(const GlobalLocaleGuard&) = delete;

  private:
    std::locale m_cpp;
    std::string m_c;
};

// Decimal comma and grouping by thousands, as a German host has them; needs no installed locale.
class CommaNumpunct : public std::numpunct<char> {
  protected:
    char do_decimal_point() const override { return ','; }
    char do_thousands_sep() const override { return '.'; }
    std::string do_grouping() const override { return "\3"; }
};

std::string DefaultStream(double v, int decimals) {
    std::ostringstream os;
    os.setf(std::ios::fixed, std::ios::floatfield);
    os.precision(decimals);
    os << v;
    return os.str();
}

TEST_F(Variables, GlobalCppLocaleDoesNotReachLabel) {
    GlobalLocaleGuard guard;
    std::locale::global(std::locale(std::locale::classic(), new CommaNumpunct));
    ASSERT_EQ(DefaultStream(1234567.5, 2), "1.234.567,50"); // the host's streams see it

    std::string fixed;
    AppendFixed(fixed, 1234567.5, 2);
    EXPECT_EQ(fixed, "1234567.50");
    SetDouble(7, 3.14159);
    SetDouble(8, 1234567.5);
    std::string result;
    EXPECT_EQ(SubstConfString("^FD&7 &8^FS", result, 2, m_vars), 1);
    EXPECT_EQ(result, "^FD3.14 1234567.50^FS");
}

std::optional<std::pair<std::string, std::locale>> InstalledDecimalCommaLocale() {
    for (const char* name :
         {"de_DE.UTF-8", "fr_FR.UTF-8", "de_DE.utf8", "fr_FR.utf8", "de_DE", "fr_FR"}) {
        try {
            std::locale loc(name);
            if (std::use_facet<std::numpunct<char>>(loc).decimal_point() == ',')
                return std::make_pair(std::string(name), loc);
        } catch (const std::runtime_error&) {
        }
    }
    return std::nullopt;
}

TEST_F(Variables, InstalledHostLocaleDoesNotReachLabel) {
    const auto comma = InstalledDecimalCommaLocale();
    if (!comma) {
        // The build makes de_DE.UTF-8 where the locales package is there; elsewhere the case
        // cannot run.
        if (std::getenv("PRANDLE_REQUIRE_COMMA_LOCALE"))
            FAIL() << "no locale with a decimal comma is installed";
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    GlobalLocaleGuard guard;
    std::locale::global(comma->second);
    ASSERT_NE(std::setlocale(LC_ALL, comma->first.c_str()), nullptr);
    // The host's streams and printf see it.
    ASSERT_EQ(DefaultStream(3.14159, 2), "3,14");
    char printed[16];
    std::snprintf(printed, sizeof printed, "%.2f", 3.14159);
    ASSERT_STREQ(printed, "3,14");

    std::string fixed;
    AppendFixed(fixed, 3.14159, 2);
    EXPECT_EQ(fixed, "3.14");
    SetDouble(7, 3.14159);
    SetDouble(8, 1234567.5);
    std::string result;
    EXPECT_EQ(SubstConfString("^FD&7 &8^FS", result, 2, m_vars), 1);
    EXPECT_EQ(result, "^FD3.14 1234567.50^FS");
}

} // namespace
