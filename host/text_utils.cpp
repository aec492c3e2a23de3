#include "text_utils.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>

namespace host {

std::optional<int32_t> ParseInt32(std::string_view text) {
    int32_t value = 0;
    const char* end = text.data() + text.size();
    const auto [ptr, ec] = std::from_chars(text.data(), end, value);
    // Overflow shows in ec ("2147483648"), trailing characters in ptr ("12a" stops at the "a").
    if (text.empty() || ec != std::errc{} || ptr != end)
        return std::nullopt;
    return value;
}

namespace {

// A plain decimal ("1234.56", "-7", ".5", "5.") of at most 19 digits that, read as an integer,
// are at most 2^53: that integer and the power of ten (at most 10^19, below 10^22) are both
// exact doubles, so their quotient is the correctly rounded value, which from_chars gives too.
// False for any other text, which from_chars then reads.
bool ParsePlainDecimal(std::string_view text, double& value) {
    static constexpr double kPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,
                                              1e7,  1e8,  1e9,  1e10, 1e11, 1e12, 1e13,
                                              1e14, 1e15, 1e16, 1e17, 1e18, 1e19};
    // Needs a non-empty text; ReadNumber has checked that.
    const bool negative = text[0] == '-';
    const char* at = text.data() + (negative ? 1 : 0);
    const char* const end = text.data() + text.size();
    // Wraps past 19 digits, which are then refused.
    uint64_t digits = 0;
    const char* const whole = at;
    for (; at != end && *at >= '0' && *at <= '9'; ++at)
        digits = digits * 10 + static_cast<unsigned>(*at - '0');
    size_t count = static_cast<size_t>(at - whole), decimals = 0;
    // The point is skipped and the digits run on in one integer: "12.50" gives 1250 with 2
    // decimals, and 1250 / 100 is 12.5.
    if (at != end && *at == '.') {
        const char* const fraction = ++at;
        for (; at != end && *at >= '0' && *at <= '9'; ++at)
            digits = digits * 10 + static_cast<unsigned>(*at - '0');
        decimals = static_cast<size_t>(at - fraction);
        count += decimals;
    }
    // Nineteen digits cannot wrap 64 bits, so the comparison with 2^53 is reliable once count has
    // passed. The same limit keeps decimals inside the table, whose last index is 19. A count of 0
    // refuses "." and "-".
    if (at != end || count == 0 || count > 19 || digits > (uint64_t{1} << 53))
        return false;
    value = static_cast<double>(digits) / kPowersOfTen[decimals];
    // Negating the double rather than the integer keeps the sign of "-0".
    if (negative)
        value = -value;
    return true;
}

} // namespace

bool ReadNumber(std::string_view text, double& value) {
    // from_chars also reads "inf", "nan" and "infinity": those are words here, not numbers.
    if (text.empty())
        return false;
    // A lone "-" is tested as itself and refused; in "--5" the second "-" is.
    const char first = text[0] == '-' && text.size() > 1 ? text[1] : text[0];
    if (!(first >= '0' && first <= '9') && first != '.')
        return false;
    // Read into a local, so that the caller's value stays unchanged on failure.
    double read = 0;
    if (!ParsePlainDecimal(text, read)) {
        const char* end = text.data() + text.size();
        const auto [ptr, ec] = std::from_chars(text.data(), end, read);
        if (ec != std::errc{} || ptr != end || !std::isfinite(read))
            return false;
    }
    value = read;
    return true;
}

std::optional<double> ParseNumber(std::string_view text) {
    if (double value = 0; ReadNumber(text, value))
        return value;
    return std::nullopt;
}

std::string QuoteText(std::string_view text) {
    std::string out = "\"";
    size_t i = 0;
    while (i < text.size()) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        // The length is only a guess from the lead byte; FindInvalidUtf8 decides. On failure one
        // byte is escaped and reading resumes at the next, so E2 82 41 shows as \xE2\x82A.
        if (c >= 0x80) {
            // A well-formed sequence passes through; a stray byte shows as \xHH.
            const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
            if (length > 1 && i + length <= text.size() &&
                FindInvalidUtf8(text.substr(i, length)) == std::string_view::npos) {
                out.append(text.substr(i, length));
                i += length;
            } else {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\x%02X", c);
                out += hex;
                ++i;
            }
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "\\u%04X", c);
                out += hex;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
    return out;
}

std::string FormatDouble(double value) {
    // Handled first, since neither "nan" nor "inf" has a point or an "e" and would get ".0" added
    // below.
    if (std::isnan(value))
        return "nan";
    if (std::isinf(value))
        return value < 0 ? "-inf" : "inf";
    char buffer[64];
    const auto [ptr, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    std::string out(buffer, ec == std::errc{} ? ptr : buffer);
    // 3 is written as "3" and becomes "3.0"; 1e22 is written as "1e+22" and stays.
    if (out.find_first_of(".e") == std::string::npos)
        out += ".0";
    return out;
}

} // namespace host

namespace host {

namespace {

char Folded(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

// Optimal string alignment distance: insertions, deletions, substitutions and swaps of two
// neighbours, each 1.
size_t EditDistance(std::string_view a, std::string_view b) {
    // Three rows of the distance table suffice: current for i characters of a, previous for i - 1,
    // and before for i - 2, which only a swap looks back to.
    std::vector<size_t> before(b.size() + 1), previous(b.size() + 1), current(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        previous[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        current[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const bool same = Folded(a[i - 1]) == Folded(b[j - 1]);
            current[j] = std::min({previous[j] + 1, current[j - 1] + 1,
                                   previous[j - 1] + (same ? 0 : 1)});
            // Swapped neighbours cost one step from two rows and two columns back: "sohw" to
            // "show" is 1, where two substitutions would make 2.
            if (i > 1 && j > 1 && Folded(a[i - 1]) == Folded(b[j - 2]) &&
                Folded(a[i - 2]) == Folded(b[j - 1]))
                current[j] = std::min(current[j], before[j - 2] + 1);
        }
        // Rotates the rows without copying; current is left with the oldest one, which the next
        // pass overwrites.
        before.swap(previous);
        previous.swap(current);
    }
    // The last finished row has been rotated into previous. For an empty a it is still the initial
    // row, giving b.size().
    return previous[b.size()];
}

} // namespace

std::optional<std::string> NearestWord(std::string_view word,
                                       const std::vector<std::string>& candidates) {
    // A third of the word, at least 1 and at most 3 edits: "prin" is print, "sow" show, but
    // "x" is nothing.
    const size_t allowed = std::clamp<size_t>(word.size() / 3, 1, 3);
    std::optional<std::string> best;
    // Starting one above the limit lets a single strict comparison both enforce the limit and keep
    // the first of equals.
    size_t bestDistance = allowed + 1;
    for (const std::string& c : candidates) {
        const size_t d = EditDistance(word, c);
        if (d < bestDistance) {
            bestDistance = d;
            best = c;
        }
    }
    return best;
}

std::string Printable(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    const auto escape = [&](unsigned char c) {
        char hex[8];
        std::snprintf(hex, sizeof hex, "\\x%02X", c);
        out += hex;
    };
    for (size_t i = 0; i < text.size();) {
        const auto c = static_cast<unsigned char>(text[i]);
        if (c < 0x80) {
            if ((c < 0x20 && c != '\t') || c == 0x7F)
                escape(c);
            else
                out += static_cast<char>(c);
            ++i;
            continue;
        }
        const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC2 ? 2 : 1;
        const bool c1 = c == 0xC2 && i + 1 < text.size() &&
                        static_cast<unsigned char>(text[i + 1]) < 0xA0;
        if (length > 1 && !c1 && i + length <= text.size() &&
            FindInvalidUtf8(text.substr(i, length)) == std::string_view::npos) {
            out.append(text.substr(i, length));
            i += length;
        } else {
            escape(c);
            ++i;
        }
    }
    return out;
}

} // namespace host
