#include "fixed_format.h"

#include <cfloat>
#include <charconv>
#include <cmath>
#include <system_error>

namespace {

// Every finite double is a multiple of 2^-1074 = 5^1074 / 10^1074, so its decimal fraction ends
// by the 1074th digit and any further decimal is 0. This is what bounds the buffer.
constexpr unsigned kMaxSignificantDecimals = 1074;
// Sign, at most DBL_MAX_10_EXP + 1 integer digits, the point, the significant decimals.
constexpr size_t kBufferSize = 1 + (DBL_MAX_10_EXP + 1) + 1 + kMaxSignificantDecimals;

} // namespace

void AppendFixed(std::string& out, double v, unsigned decimals) {
    // The stream writes these through printf("%f"): lower case, sign kept, NaN payload ignored.
    if (std::isnan(v)) {
        out.append(std::signbit(v) ? "-nan" : "nan");
        return;
    }
    if (std::isinf(v)) {
        out.append(std::signbit(v) ? "-inf" : "inf");
        return;
    }
    const unsigned computed =
        decimals < kMaxSignificantDecimals ? decimals : kMaxSignificantDecimals;
    char buffer[kBufferSize];
    // to_chars is exact (no rounding of the binary value before the requested digit), rounds
    // ties to even like glibc's printf, and never consults a locale.
    const std::to_chars_result written = std::to_chars(
        buffer, buffer + sizeof buffer, v, std::chars_format::fixed, static_cast<int>(computed));
    if (written.ec != std::errc{})
        return; // cannot happen: kBufferSize holds the longest finite value
    out.append(buffer, written.ptr);
    if (decimals > computed)
        out.append(decimals - computed, '0');
}
