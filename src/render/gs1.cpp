#include "gs1.h"

#include <algorithm>
#include <cctype>

namespace zplrender {

namespace {

constexpr char kGroupSeparator = 0x1D;

// Digits of the identifier, from its first two (GS1's table of identifier lengths).
int IdentifierLength(int prefix) {
    if (prefix == 23 || prefix == 24 || prefix == 25 || (prefix >= 40 && prefix <= 49) ||
        prefix == 71)
        return 3;
    if ((prefix >= 31 && prefix <= 36) || prefix == 39 || (prefix >= 70 && prefix <= 89))
        return 4;
    return 2; // 00 to 30, 37, 90 to 99
}

// Identifier and data together, for the identifiers whose length is fixed whatever follows
// (no separator after them); 0 for the others.
int FixedLength(int prefix) {
    switch (prefix) {
    case 0:
        return 20;
    case 1:
    case 2:
    case 3:
        return 16;
    case 4:
        return 18;
    case 11:
    case 12:
    case 13:
    case 14:
    case 15:
    case 16:
    case 17:
    case 18:
    case 19:
        return 8;
    case 20:
        return 4;
    case 31:
    case 32:
    case 33:
    case 34:
    case 35:
    case 36:
        return 10;
    case 41:
        return 16;
    default:
        return 0;
    }
}

bool Digits(const std::string& s, size_t at, size_t n) {
    if (at + n > s.size())
        return false;
    for (size_t k = at; k < at + n; ++k)
        if (!std::isdigit(static_cast<unsigned char>(s[k])))
            return false;
    return true;
}

} // namespace

std::optional<std::string> BracketedGs1(const std::string& s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        if (s[i] == kGroupSeparator) {
            ++i;
            continue;
        }
        if (!Digits(s, i, 2))
            return std::nullopt;
        const int prefix = (s[i] - '0') * 10 + (s[i + 1] - '0');
        const auto idLength = static_cast<size_t>(IdentifierLength(prefix));
        if (!Digits(s, i, idLength))
            return std::nullopt;
        out += '[' + s.substr(i, idLength) + ']';
        i += idLength;
        size_t end = s.find(kGroupSeparator, i);
        if (end == std::string::npos)
            end = s.size();
        if (const int fixed = FixedLength(prefix); fixed > 0)
            end = std::min(end, i - idLength + static_cast<size_t>(fixed));
        if (end <= i)
            return std::nullopt;
        out += s.substr(i, end - i);
        i = end;
    }
    if (out.empty())
        return std::nullopt;
    return out;
}

std::string WithKeyCheckDigits(const std::string& s) {
    std::string out;
    size_t i = 0;
    while (i < s.size()) {
        const size_t open = s.find('(', i);
        const size_t close = open == std::string::npos ? open : s.find(')', open);
        if (close == std::string::npos) {
            out += s.substr(i);
            break;
        }
        const size_t next = std::min(s.find('(', close), s.size());
        const std::string id = s.substr(open + 1, close - open - 1);
        std::string field = s.substr(close + 1, next - close - 1);
        const size_t length = id == "00" ? 18 : id == "01" || id == "02" ? 14 : 0;
        if (length > 0 && (field.size() == length || field.size() == length - 1) &&
            Digits(field, 0, field.size())) {
            field.resize(length - 1);
            int sum = 0;
            for (size_t k = 0; k < field.size(); ++k)
                sum += (field[field.size() - 1 - k] - '0') * (k % 2 == 0 ? 3 : 1);
            field += static_cast<char>('0' + (10 - sum % 10) % 10);
        }
        out += s.substr(i, close + 1 - i) + field;
        i = next;
    }
    return out;
}

} // namespace zplrender
