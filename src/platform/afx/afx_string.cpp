/*
 * Implements the text class's searching, slicing, comparing and printf-style formatting. The
 * formatting functions all end in AfxFormatV, which first adapts the format string and then lets
 * the C library do the conversion. Slicing goes through the two-argument Mid, whose clamping makes
 * out-of-range positions and counts harmless.
 */
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

#include "afx.h"

namespace {

// Rewrites MSVC's "%hs" (narrow text) into "%s"; every other conversion is left as it is.
// Returns false when the format has no "%hs", so that the caller can use it unchanged.
bool RewriteNarrowText(const char* format, std::string& out) {
    // A quick test only: "hs" may also be plain text, as in "months", and then changed stays
    // false.
    if (!std::strstr(format, "hs"))
        return false;
    bool changed = false;
    for (const char* p = format; *p; ++p) {
        out += *p;
        if (*p != '%')
            continue;
        ++p;
        // Consumed as a pair, so that "%%hs" stays a literal percent sign followed by "hs".
        if (*p == '%') {
            out += '%';
            continue;
        }
        // flags, width, precision
        while (*p && std::strchr("-+ #0123456789.*'", *p))
            out += *p++;
        // For "%-5hs" the loop above has copied "-5"; dropping the h gives "%-5s".
        if (p[0] == 'h' && p[1] == 's') {
            out += 's';
            ++p;
            changed = true;
            continue;
        }
        // The format ended inside a conversion; going on would step p past the terminator.
        if (!*p)
            break;
        out += *p;
    }
    return changed;
}

} // namespace

std::string AfxFormatV(const char* format, va_list args) {
    if (!format)
        return {};
    std::string rewritten;
    const char* fmt = RewriteNarrowText(format, rewritten) ? rewritten.c_str() : format;
    char small[512];
    va_list copy;
    // Each vsnprintf call uses up its argument list, so both passes work on a fresh copy of args.
    va_copy(copy, args);
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
    int n = std::vsnprintf(small, sizeof small, fmt, copy);
    va_end(copy);
    if (n < 0)
        return {};
    // n excludes the terminator: 511 characters still fit in small, while 512 need the second
    // pass.
    if (static_cast<size_t>(n) < sizeof small)
        return std::string(small, static_cast<size_t>(n));
    std::string out(static_cast<size_t>(n), '\0');
    va_copy(copy, args);
    std::vsnprintf(out.data(), out.size() + 1, fmt, copy);
    va_end(copy);
#pragma GCC diagnostic pop
    return out;
}

std::string AfxFormat(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string s = AfxFormatV(format, args);
    va_end(args);
    return s;
}

// A start equal to the length is valid but finds nothing; a negative or larger one gives -1.
int CString::Find(char c, int start) const {
    if (start < 0 || static_cast<size_t>(start) > m_s.size())
        return -1;
    size_t p = m_s.find(c, static_cast<size_t>(start));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

int CString::Find(const char* sub, int start) const {
    if (!sub || start < 0 || static_cast<size_t>(start) > m_s.size())
        return -1;
    size_t p = m_s.find(sub, static_cast<size_t>(start));
    return p == std::string::npos ? -1 : static_cast<int>(p);
}

CString CString::Mid(int first) const { return Mid(first, GetLength() - std::max(first, 0)); }

// On "abcdef", Mid(4, 10) gives "ef". A negative first moves to 0 without shortening count, so
// Mid(-2, 3) gives "abc".
CString CString::Mid(int first, int count) const {
    first = std::clamp(first, 0, GetLength());
    count = std::clamp(count, 0, GetLength() - first);
    return CString(m_s.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

CString CString::Left(int count) const { return Mid(0, count); }

CString CString::Right(int count) const {
    count = std::clamp(count, 0, GetLength());
    return Mid(GetLength() - count, count);
}

// Reduces strcmp's result to -1, 0 or 1; null compares as an empty text.
int CString::Compare(const char* other) const {
    int r = std::strcmp(m_s.c_str(), other ? other : "");
    return r < 0 ? -1 : (r > 0 ? 1 : 0);
}

int CString::CompareNoCase(const char* other) const {
    const unsigned char* a = reinterpret_cast<const unsigned char*>(m_s.c_str());
    const unsigned char* b = reinterpret_cast<const unsigned char*>(other ? other : "");
    // ASCII folding only: setting names are ASCII, and the process locale must not matter.
    for (;; ++a, ++b) {
        // Bytes are compared unsigned and in lower case, so non-ASCII bytes sort after all ASCII
        // ones.
        int ca = (*a >= 'A' && *a <= 'Z') ? *a + 32 : *a;
        int cb = (*b >= 'A' && *b <= 'Z') ? *b + 32 : *b;
        if (ca != cb)
            return ca < cb ? -1 : 1;
        // Both texts end here, since ca equals cb; a shorter prefix has already returned above,
        // its terminator being the smaller byte.
        if (!ca)
            return 0;
    }
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // The result is complete before m_s is replaced, so an argument may point into this same
    // string.
    m_s = AfxFormatV(format, args);
    va_end(args);
}

void CString::FormatV(const char* format, va_list args) { m_s = AfxFormatV(format, args); }
