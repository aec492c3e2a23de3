#include "zpl_parser.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

namespace zplrender {

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\0';
}

std::string WithoutLineBreaks(std::string_view s) {
    std::string out;
    out.reserve(s.size());
    for (char c : s)
        if (c != '\r' && c != '\n')
            out += c;
    return out;
}

// Text that belongs to no command, placed at its first character that is not blank.
StrayText Stray(std::string_view piece, size_t offset) {
    size_t lead = 0;
    while (lead < piece.size() && IsBlank(piece[lead]))
        ++lead;
    return {offset + lead, std::string(piece.substr(lead))};
}

bool TakesNoParameters(const std::string& name) {
    return name == "XA" || name == "XZ" || name == "FS" || name == "FR";
}

char Upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

// The byte count of a binary ^GF ("B" or "C" compression): its second parameter.
// Returns npos when the header is not one of a binary field.
size_t BinaryGraphicBytes(std::string_view header, char delimiter) {
    size_t i = 0;
    while (i < header.size() && IsBlank(header[i]))
        ++i;
    if (i >= header.size())
        return std::string_view::npos;
    const char kind = Upper(header[i]);
    if (kind != 'B' && kind != 'C')
        return std::string_view::npos;
    const size_t comma = header.find(delimiter, i);
    if (comma == std::string_view::npos)
        return std::string_view::npos;
    size_t n = 0;
    size_t digits = 0;
    for (size_t k = comma + 1;
         k < header.size() && std::isdigit(static_cast<unsigned char>(header[k])); ++k) {
        n = n * 10 + static_cast<size_t>(header[k] - '0');
        if (++digits > 9)
            return std::string_view::npos;
    }
    return digits > 0 ? n : std::string_view::npos;
}

} // namespace

ParsedZpl ParseZpl(std::string_view text, const PrefixState& from) {
    ParsedZpl out;
    char caret = from.caret;
    char tilde = from.tilde;
    char delimiter = from.delimiter;
    size_t i = 0;
    const size_t n = text.size();
    const auto isPrefix = [&](char c) { return c == caret || c == tilde; };
    while (i < n) {
        if (!isPrefix(text[i])) {
            const size_t start = i;
            while (i < n && !isPrefix(text[i]))
                ++i;
            const std::string_view piece = text.substr(start, i - start);
            if (!std::all_of(piece.begin(), piece.end(), IsBlank))
                out.stray.push_back(Stray(piece, start));
            continue;
        }
        Command c;
        c.offset = i;
        c.prefix = text[i] == caret ? '^' : '~';
        c.delimiter = delimiter;
        ++i;
        // Names are two characters, except ^A with its font name right behind it.
        std::string name;
        while (name.size() < 2 && i < n && !isPrefix(text[i]) && text[i] != '\r' &&
               text[i] != '\n') {
            name += Upper(text[i]);
            ++i;
            if (name == "A" && c.prefix == '^' && (i >= n || text[i] != '@'))
                break;
        }
        c.name = name;
        const bool fieldData = c.prefix == '^' && (name == "FD" || name == "FV" || name == "FX");
        if (c.name == "CC" || c.name == "CT" || c.name == "CD") {
            // The new character is the one parameter, whatever it is (even a prefix).
            size_t k = i;
            while (k < n && (text[k] == '\r' || text[k] == '\n'))
                ++k;
            if (k < n) {
                c.params = std::string(1, text[k]);
                i = k + 1;
                const char ch = text[k];
                if (c.name == "CC")
                    caret = ch;
                else if (c.name == "CT")
                    tilde = ch;
                else
                    delimiter = ch;
            } else {
                i = k;
            }
            out.commands.push_back(std::move(c));
            continue;
        }
        size_t end = i;
        if (fieldData) {
            // Field data and comments run to the next format prefix; a control prefix is text.
            while (end < n && text[end] != caret)
                ++end;
        } else {
            while (end < n && !isPrefix(text[end]))
                ++end;
        }
        if (c.prefix == '^' && name == "GF") {
            // A binary graphic holds raw bytes that may look like prefixes: take them by count.
            const std::string_view head = text.substr(i, end - i);
            const size_t bytes = BinaryGraphicBytes(head, delimiter);
            if (bytes != std::string_view::npos) {
                size_t commas = 0;
                size_t k = i;
                while (k < n && commas < 4) {
                    if (text[k] == delimiter)
                        ++commas;
                    ++k;
                }
                if (commas == 4) {
                    end = std::min(n, k + bytes);
                    c.params = WithoutLineBreaks(text.substr(i, k - i));
                    c.params.append(text.substr(k, end - k));
                    i = end;
                    out.commands.push_back(std::move(c));
                    continue;
                }
            }
        }
        if (c.prefix == '^' && TakesNoParameters(name)) {
            // What follows a command without parameters belongs to no command.
            const std::string_view rest = text.substr(i, end - i);
            if (!std::all_of(rest.begin(), rest.end(), IsBlank))
                out.stray.push_back(Stray(rest, i));
        } else {
            c.params = WithoutLineBreaks(text.substr(i, end - i));
        }
        i = end;
        out.commands.push_back(std::move(c));
    }
    return out;
}

std::vector<std::string> SplitParams(const Command& c, size_t maxParts) {
    std::vector<std::string> parts;
    std::string current;
    for (char ch : c.params) {
        if (ch == c.delimiter && (maxParts == 0 || parts.size() + 1 < maxParts)) {
            parts.push_back(std::move(current));
            current.clear();
        } else {
            current += ch;
        }
    }
    parts.push_back(std::move(current));
    return parts;
}

TextPosition PositionOf(std::string_view text, size_t offset) {
    TextPosition p;
    offset = std::min(offset, text.size());
    for (size_t k = 0; k < offset; ++k) {
        if (text[k] == '\n') {
            ++p.line;
            p.column = 1;
        } else {
            ++p.column;
        }
    }
    return p;
}

} // namespace zplrender
