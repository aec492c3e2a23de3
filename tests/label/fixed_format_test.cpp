#include "fixed_format.h"

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <limits>
#include <locale>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

constexpr double kInf = std::numeric_limits<double>::infinity();

// The reference: a fixed-point stream in the classic locale.
std::string StreamFixed(double v, unsigned decimals) {
    std::ostringstream os;
    os.imbue(std::locale::classic());
    os.setf(std::ios::fixed, std::ios::floatfield);
    os.precision(decimals);
    os << v;
    return os.str();
}

std::string Fixed(double v, unsigned decimals) {
    std::string out;
    AppendFixed(out, v, decimals);
    return out;
}

struct FixedRow {
    double value;
    unsigned decimals;
    const char* expected;
};

// The cases a label reader sees; the stream comparison below proves the rest.
TEST(AppendFixed, WritesKnownCases) {
    const FixedRow rows[] = {
        {-1.0, 0, "-1"},
        {-1.0, 1, "-1.0"},
        {-1.0, 2, "-1.00"},
        {3.14159, 0, "3"},
        {3.14159, 2, "3.14"},
        {3.14159, 6, "3.141590"},
        {0.0, 0, "0"},
        {-0.0, 0, "-0"},
        {-0.0, 2, "-0.00"},
        {-0.004, 2, "-0.00"},
        {0.5, 0, "0"}, // ties go to even
        {1.5, 0, "2"},
        {2.5, 0, "2"},
        {0.125, 2, "0.12"},
        {0.375, 2, "0.38"},
        {2.675, 2, "2.67"}, // 2.67499999... in binary
        {1e21, 0, "1000000000000000000000"},
        {123456789.987654321, 3, "123456789.988"},
        {kInf, 3, "inf"},
        {-kInf, 0, "-inf"},
        {std::numeric_limits<double>::quiet_NaN(), 2, "nan"},
        {-std::numeric_limits<double>::quiet_NaN(), 2, "-nan"},
    };
    for (const FixedRow& row : rows)
        EXPECT_EQ(Fixed(row.value, row.decimals), row.expected)
            << std::hexfloat << row.value << " with " << row.decimals << " decimals";
}

TEST(AppendFixed, AppendsToWhatIsThere) {
    std::string out = "^FD";
    AppendFixed(out, 2.5, 1);
    AppendFixed(out, -7.0, 0);
    EXPECT_EQ(out, "^FD2.5-7");
}

// Beyond the 1074th decimal a double has only zeros: the digits there must still be counted.
TEST(AppendFixed, SmallestSubnormalAtFullLength) {
    const double smallest = std::numeric_limits<double>::denorm_min();
    const std::string text = Fixed(smallest, 1080);
    ASSERT_EQ(text.size(), 2u + 1080u);
    EXPECT_EQ(text.substr(0, 2 + 323), "0." + std::string(323, '0'));
    EXPECT_EQ(text[2 + 323], '4');  // 4.94e-324
    EXPECT_EQ(text[2 + 1073], '5'); // 2^-1074 = 5^1074 / 10^1074 ends in 5
    EXPECT_EQ(text.substr(2 + 1074), "000000");
}

std::vector<double> HandPicked() {
    std::vector<double> values = {0.0, -0.0, 1.0, -1.0, 3.14159, -3.14159, 123456789.987654321};
    // Exact ties and values just off a tie.
    values.insert(values.end(), {0.5, -0.5, 1.5, 2.5, -2.5, 0.125, 0.375, 9.5, 99.5});
    values.insert(values.end(), {2.675, 0.1, 0.05, 0.005, 999.9999});
    values.insert(values.end(), {1e-300, -1e-300, 5e-324, -5e-324, DBL_MIN, DBL_TRUE_MIN * 3});
    values.insert(values.end(), {1e300, DBL_MAX, -DBL_MAX, 1e15, 1e16, 1e21, 1e22, 1e23});
    // Around 2^53, where doubles stop holding every integer.
    values.insert(values.end(), {9007199254740993.0, 4503599627370495.5});
    const double nan = std::numeric_limits<double>::quiet_NaN();
    values.insert(values.end(),
                  {kInf, -kInf, nan, -nan, std::numeric_limits<double>::signaling_NaN()});
    for (uint64_t payloadNan : {uint64_t{0x7ff8000000000001}, uint64_t{0xfff0000000000001}})
        values.push_back(std::bit_cast<double>(payloadNan));
    return values;
}

std::vector<double> ValueTable() {
    std::vector<double> values = HandPicked();
    std::mt19937_64 random(20240611);
    // Every bit pattern: all exponents equally likely, NaN payloads and subnormals included.
    for (int i = 0; i < 1000; ++i)
        values.push_back(std::bit_cast<double>(random()));
    // Magnitudes around 1e-21..1e21, where 0..25 decimals cut through the significant digits.
    for (int i = 0; i < 1000; ++i) {
        const uint64_t bits = random();
        const double mantissa = 1.0 + static_cast<double>(bits >> 12) / 0x1p52;
        const int exponent = static_cast<int>(bits % 141) - 70;
        values.push_back(std::ldexp((bits & 0x800) ? -mantissa : mantissa, exponent));
    }
    // Dyadic fractions: exact ties at many precisions.
    for (int i = 0; i < 500; ++i) {
        const uint64_t bits = random();
        const double whole = static_cast<double>(bits >> 44);
        values.push_back(std::ldexp(whole, -static_cast<int>(1 + bits % 12)));
    }
    // What a CSV of prices holds: decimal texts of up to 4 decimals, read as the nearest double
    // (1.005 is 1.00499999999999989...).
    for (int i = 0; i < 1000; ++i) {
        const uint64_t bits = random();
        const int decimals = static_cast<int>(bits % 5);
        const uint64_t digits = (bits >> 8) % 100000000;
        values.push_back(static_cast<double>(digits) / std::pow(10.0, decimals));
        const std::string text =
            std::to_string(digits / 100) + "." + std::to_string(digits % 100 + 100).substr(1);
        double read = 0;
        std::from_chars(text.data(), text.data() + text.size(), read);
        values.push_back(read);
    }
    // Where |v| * 10^decimals stops fitting 64 bits, for each short number of decimals.
    for (int decimals = 0; decimals <= 10; ++decimals) {
        const double limit = 0x1p64 / std::pow(10.0, decimals);
        for (double v : {limit, std::nextafter(limit, 0.0), std::nextafter(limit, kInf)})
            values.insert(values.end(), {v, -v, std::nextafter(std::nextafter(v, 0.0), 0.0)});
    }
    values.insert(values.end(), {0x1p63, 0x1p64, 0x1p65, 0x1p-60, 0x1p-80, 0x1p-84, 0x1p-85});
    return values;
}

TEST(AppendFixed, MatchesClassicStreamOnValueTable) {
    std::vector<unsigned> precisions;
    for (unsigned p = 0; p <= 25; ++p)
        precisions.push_back(p);
    for (unsigned p : {50u, 100u, 400u, 1000u, 1073u, 1074u, 1075u, 2000u})
        precisions.push_back(p);

    const std::vector<double> values = ValueTable();
    unsigned long pairs = 0;
    int mismatches = 0;
    auto check = [&](double v, unsigned decimals) {
        ++pairs;
        std::string out = "x=";
        AppendFixed(out, v, decimals);
        if (out != "x=" + StreamFixed(v, decimals) && ++mismatches <= 10)
            ADD_FAILURE() << std::hexfloat << v << " with " << decimals << " decimals: got "
                          << out.substr(0, 80) << ", stream writes "
                          << StreamFixed(v, decimals).substr(0, 80);
    };
    for (double v : values)
        for (unsigned decimals : precisions)
            check(v, decimals);
    // The largest N3 a request can carry, on the hand-picked values.
    for (double v : HandPicked())
        check(v, 65535);
    EXPECT_EQ(mismatches, 0);
    RecordProperty("pairs", std::to_string(pairs));
}

} // namespace
