// What every fuzz harness shares: reading typed fields from the fuzz bytes, the numbers and
// texts that break formatting and parsing most often, and the abort that reports a wrong
// answer. Header only, so that the fuzzer build and the replay test compile the same code.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <string>
#include <string_view>

#include "ostrel.h"

namespace fuzz {

// Reads fields front to back; past the end every field reads as zero bytes, so a harness never
// has to test the length before it reads.
class Input {
  public:
    Input(const uint8_t* data, size_t size) : m_data(data), m_size(size) {}

    bool Empty() const { return m_pos >= m_size; }
    size_t Left() const { return m_size - m_pos; }

    void Bytes(void* out, size_t n) {
        auto* p = static_cast<unsigned char*>(out);
        const size_t take = n < Left() ? n : Left();
        if (take != 0)
            std::memcpy(p, m_data + m_pos, take);
        std::memset(p + take, 0, n - take);
        m_pos += take;
    }
    uint8_t Byte() {
        uint8_t b = 0;
        Bytes(&b, 1);
        return b;
    }
    uint16_t U16() {
        uint16_t v = 0;
        Bytes(&v, sizeof v);
        return v;
    }
    uint32_t U32() {
        uint32_t v = 0;
        Bytes(&v, sizeof v);
        return v;
    }
    double RawDouble() {
        double v = 0;
        Bytes(&v, sizeof v);
        return v;
    }
    // A length byte (at most maxLength) and that many bytes.
    std::string Text(size_t maxLength = 255) {
        size_t n = Byte();
        if (n > maxLength)
            n = maxLength;
        std::string s(n < Left() ? n : Left(), '\0');
        Bytes(s.data(), s.size());
        return s;
    }
    // Everything not read yet.
    std::string_view Rest() {
        std::string_view rest(reinterpret_cast<const char*>(m_data) + m_pos, Left());
        m_pos = m_size;
        return rest;
    }

  private:
    const uint8_t* m_data;
    size_t m_size;
    size_t m_pos = 0;
};

// One of the doubles that formatting gets wrong most often, or any 64-bit pattern.
inline double Number(Input& in) {
    static const double kSpecial[] = {
        std::numeric_limits<double>::quiet_NaN(),
        -std::numeric_limits<double>::quiet_NaN(),
        std::numeric_limits<double>::infinity(),
        -std::numeric_limits<double>::infinity(),
        DBL_MAX,
        -DBL_MAX,
        DBL_MIN,
        std::numeric_limits<double>::denorm_min(),
        -std::numeric_limits<double>::denorm_min(),
        0.0,
        -0.0,
        -1.0,
        0.5,
        2.5,
        -2.5,
        0.125,
        1e22,
        1e23,
        9007199254740993.0,
        123456789012345678901234567890.0,
        1e300,
        1e-300,
        3.14159,
        9.995,
        0.005,
        1.0 / 3.0,
        2147483648.0,
        -2147483649.0,
    };
    constexpr size_t kCount = sizeof kSpecial / sizeof kSpecial[0];
    const uint8_t pick = in.Byte();
    if (pick < kCount)
        return kSpecial[pick];
    if (pick < 128)
        return static_cast<double>(static_cast<int32_t>(in.U32())) / 1000.0;
    return in.RawDouble();
}

// A text of the kind that tags, comments and markers trip over, or any bytes. The value
// library keeps texts as C strings, so a NUL ends the text there too.
inline std::string Text(Input& in) {
    static const char* const kSpecial[] = {
        "", "&", "&&", "&1", "&50", "&51", "&5x", "//", "\r\n", "[BEGIN]", "[END]",
        "^XA^FD&7^FS^XZ", "\xc3\xbc", "%s%n%d",
    };
    constexpr size_t kCount = sizeof kSpecial / sizeof kSpecial[0];
    const uint8_t pick = in.Byte();
    if (pick < kCount)
        return kSpecial[pick];
    std::string s = in.Text(64);
    s.resize(std::strlen(s.c_str()));
    return s;
}

// Decimals of a print: mostly small, sometimes far past what a double holds.
inline uint16_t Decimals(Input& in) {
    static const uint16_t kLarge[] = {250, 340, 767, 1073, 1074, 1075, 1100, 4000, 32767, 65535};
    const uint8_t b = in.Byte();
    if (b < 128)
        return static_cast<uint16_t>(b % 8);
    if (b < 220)
        return static_cast<uint16_t>(b - 128);
    return kLarge[b % (sizeof kLarge / sizeof kLarge[0])];
}

// Reports a wrong answer and aborts, which libFuzzer records as a crash with its input.
[[noreturn]] inline void Fail(const char* format, ...) __attribute__((format(printf, 1, 2)));
inline void Fail(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::fputs("fuzz check failed: ", stderr);
    std::vfprintf(stderr, format, args);
    std::fputc('\n', stderr);
    va_end(args);
    std::abort();
}

inline void CheckLive(unsigned before, const char* what) {
    const unsigned after = hvLiveCount();
    if (after != before)
        Fail("%s: %u values alive before the input, %u after", what, before, after);
}

// Quotes a text for a failure report: printable bytes as they are, others as \xNN.
inline std::string Quote(std::string_view s, size_t max = 400) {
    std::string out;
    for (size_t i = 0; i < s.size() && i < max; ++i) {
        const auto c = static_cast<unsigned char>(s[i]);
        if (c >= 0x20 && c < 0x7f && c != '\\') {
            out.push_back(static_cast<char>(c));
        } else {
            char hex[8];
            std::snprintf(hex, sizeof hex, "\\x%02x", c);
            out += hex;
        }
    }
    if (s.size() > max)
        out += "...";
    return out;
}

} // namespace fuzz
