#include "fixed_format.h"

#include <cfloat>
#include <charconv>
#include <cmath>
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

} // namespace

char* WriteFixed(char* first, char* last, double v, unsigned decimals) {
    // The stream writes these through printf("%f"): lower case, sign kept, NaN payload ignored.
    if (std::isnan(v))
        return WriteText(first, last, std::signbit(v) ? "-nan" : "nan");
    if (std::isinf(v))
        return WriteText(first, last, std::signbit(v) ? "-inf" : "inf");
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
