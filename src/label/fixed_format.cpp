#include "fixed_format.h"

#include <bit>
#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <string_view>
#include <system_error>

namespace {

// Every finite double is a multiple of 2^-1074 = 5^1074 / 10^1074, so its decimal fraction ends
// by the 1074th digit and any further decimal is 0. This is what bounds the buffer.
constexpr unsigned kMaxSignificantDecimals = 1074;
// Sign, at most DBL_MAX_10_EXP + 1 integer digits, the point, the significant decimals.
constexpr size_t kBufferSize = 1 + (DBL_MAX_10_EXP + 1) + 1 + kMaxSignificantDecimals;

char* WriteText(char* first, char* last, std::string_view text) {
    if (static_cast<size_t>(last - first) < text.size())
        return nullptr;
    std::memcpy(first, text.data(), text.size());
    return first + text.size();
}

// The numbers labels hold: up to kShortDecimals decimals of a value whose scaled magnitude
// fits 64 bits, rounded from the exact binary value in integer arithmetic.
constexpr unsigned kShortDecimals = 9;
constexpr uint64_t kPowersOfTen[kShortDecimals + 1] = {
    1, 10, 100, 1000, 10000, 100000, 1000000, 10000000, 100000000, 1000000000};
// Sign, the 20 digits of a 64-bit number (a leading "0." takes no more) and the point.
constexpr size_t kShortRoom = 1 + 20 + 1;

// Writes finite v with decimals <= kShortDecimals as to_chars does, to end at the end of
// text; returns where it begins, or null when |v| * 10^decimals, rounded, does not fit 64 bits.
char* WriteShortFixed(char (&text)[kShortRoom], double v, unsigned decimals) {
    __extension__ typedef unsigned __int128 u128; // GCC and Clang
    const uint64_t bits = std::bit_cast<uint64_t>(v);
    const unsigned biased = static_cast<unsigned>(bits >> 52) & 0x7FF;
    uint64_t mantissa = bits & ((uint64_t{1} << 52) - 1); // |v| = mantissa * 2^exponent
    int exponent = -1074;
    if (biased != 0) {
        mantissa |= uint64_t{1} << 52;
        exponent = static_cast<int>(biased) - 1075;
    }
    const uint64_t scale = kPowersOfTen[decimals];
    // |v| * 10^decimals rounded to the nearest integer, ties to even.
    uint64_t scaled = 0;
    if (mantissa == 0) {
        scaled = 0;
    } else if (exponent >= 0) {
        if (exponent > 11) // |v| >= 2^64
            return nullptr;
        const u128 n = (u128{mantissa} << exponent) * scale;
        if (n > UINT64_MAX)
            return nullptr;
        scaled = static_cast<uint64_t>(n);
    } else if (const auto shift = static_cast<unsigned>(-exponent); shift <= 84) {
        const u128 n = u128{mantissa} * scale; // below 2^83
        u128 whole = n >> shift;
        const u128 rest = n - (whole << shift);
        const u128 half = u128{1} << (shift - 1);
        if (rest > half || (rest == half && (whole & 1) != 0))
            ++whole;
        if (whole > UINT64_MAX)
            return nullptr;
        scaled = static_cast<uint64_t>(whole);
    }
    // else: below 2^83 / 2^85 < 1/2, which rounds to 0.

    char* at = text + kShortRoom;
    for (unsigned i = 0; i < decimals; ++i) {
        *--at = static_cast<char>('0' + scaled % 10);
        scaled /= 10;
    }
    if (decimals > 0)
        *--at = '.';
    do {
        *--at = static_cast<char>('0' + scaled % 10);
        scaled /= 10;
    } while (scaled != 0);
    if ((bits >> 63) != 0)
        *--at = '-'; // -0.0 and negatives that round to 0 too, as to_chars writes them
    return at;
}

} // namespace

char* WriteFixed(char* first, char* last, double v, unsigned decimals) {
    // The stream writes these through printf("%f"): lower case, sign kept, NaN payload ignored.
    if (std::isnan(v))
        return WriteText(first, last, std::signbit(v) ? "-nan" : "nan");
    if (std::isinf(v))
        return WriteText(first, last, std::signbit(v) ? "-inf" : "inf");
    if (decimals <= kShortDecimals) {
        char text[kShortRoom];
        if (const char* begin = WriteShortFixed(text, v, decimals))
            return WriteText(
                first, last,
                std::string_view(begin, static_cast<size_t>(text + kShortRoom - begin)));
    }
    const unsigned computed =
        decimals < kMaxSignificantDecimals ? decimals : kMaxSignificantDecimals;
    // to_chars is exact (no rounding of the binary value before the requested digit), rounds
    // ties to even like glibc's printf, and never consults a locale.
    const std::to_chars_result written =
        std::to_chars(first, last, v, std::chars_format::fixed, static_cast<int>(computed));
    if (written.ec != std::errc{})
        return nullptr;
    const size_t zeros = decimals - computed;
    if (zeros == 0)
        return written.ptr;
    if (static_cast<size_t>(last - written.ptr) < zeros)
        return nullptr;
    std::memset(written.ptr, '0', zeros);
    return written.ptr + zeros;
}

void AppendFixed(std::string& out, double v, unsigned decimals) {
    const unsigned computed =
        decimals < kMaxSignificantDecimals ? decimals : kMaxSignificantDecimals;
    char buffer[kBufferSize];
    // Never null: kBufferSize holds the longest finite value at up to the significant decimals.
    const char* end = WriteFixed(buffer, buffer + sizeof buffer, v, computed);
    if (end == nullptr)
        return;
    out.append(buffer, static_cast<size_t>(end - buffer));
    if (decimals > computed && std::isfinite(v))
        out.append(decimals - computed, '0');
}
