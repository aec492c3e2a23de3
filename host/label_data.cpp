#include "label_data.h"

#include <cmath>
#include <cstdio>

#include "fixed_format.h"
#include "text_utils.h"

namespace host {

namespace {

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// The command that starts at i ("^FD" and the like), case as a printer reads it.
bool CommandAt(std::string_view text, size_t i, const char* name) {
    return i + 2 < text.size() && text[i] == '^' && Upper(text[i + 1]) == name[0] &&
           Upper(text[i + 2]) == name[1];
}

bool HoldsTag(std::string_view data) {
    for (size_t i = 0; i + 1 < data.size(); ++i)
        if (data[i] == '&' && IsDigit(data[i + 1]))
            return true;
    return false;
}

bool HoldsMultibyteUtf8(std::string_view text) {
    for (char c : text)
        if (static_cast<unsigned char>(c) >= 0x80)
            return FindInvalidUtf8(text) == std::string_view::npos;
    return false;
}

std::string Number(double v) {
    char text[40];
    std::snprintf(text, sizeof text, "%.15g", v);
    return text;
}

} // namespace

CodePage LabelCodePage(std::string_view body) {
    std::optional<CodePage> seen;
    for (size_t i = 0; i < body.size(); ++i) {
        if (!CommandAt(body, i, "CI"))
            continue;
        size_t end = i + 3;
        unsigned n = 0;
        while (end < body.size() && IsDigit(body[end]) && end < i + 6)
            n = n * 10 + static_cast<unsigned>(body[end++] - '0');
        const CodePage page = end == i + 3         ? CodePage::Unknown
                              : n == 28            ? CodePage::Utf8
                              : n <= 13 || n == 27 ? CodePage::EightBit
                                                   : CodePage::Unknown;
        if (seen && *seen != page)
            return CodePage::Unknown; // a label that changes its code page: not told apart
        seen = page;
    }
    return seen.value_or(CodePage::Unknown);
}

DataCheck::DataCheck(std::string_view body, unsigned decimals, bool escape, bool force)
    : m_codePage(LabelCodePage(body)), m_decimals(decimals), m_scale(std::pow(10.0, decimals)),
      m_escape(escape), m_force(force) {}

unsigned DataCheck::WarningBit(Finding f) {
    switch (f) {
    case Finding::Decimals:
        return 1;
    case Finding::Command:
        return 2;
    case Finding::NotUtf8:
    case Finding::Utf8In8Bit:
        return 4; // one warning of the code page a column, whichever the text's fault
    case Finding::None:
        break;
    }
    return 0;
}

void DataCheck::MarkWarned(size_t column, Finding f) {
    if (column == kNoColumn)
        return;
    if (m_columnWarned.size() <= column)
        m_columnWarned.resize(column + 1);
    m_columnWarned[column] |= static_cast<uint8_t>(WarningBit(f));
}

void DataCheck::Warn(const std::string& column, const std::string& what, const std::string& text) {
    const std::string key = column + "|" + what;
    for (const std::string& k : m_warned)
        if (k == key)
            return;
    m_warned.push_back(key);
    m_warnings.push_back(text);
}

DataCheck::Finding DataCheck::Look(const Scalar& value) const {
    if (const double* d = std::get_if<double>(&value)) {
        const double scaled = *d * m_scale;
        if (std::isfinite(scaled) &&
            std::fabs(scaled - std::round(scaled)) > 1e-9 * std::max(1.0, std::fabs(scaled)))
            return Finding::Decimals;
        return Finding::None;
    }
    const std::string* text = std::get_if<std::string>(&value);
    if (text == nullptr)
        return Finding::None;
    // One pass over the bytes answers both questions that do not need UTF-8 decoded (a text
    // of ASCII alone is valid UTF-8 and holds no multibyte character), written so that the
    // compiler reads sixteen bytes at a time.
    unsigned char bits = 0, commands = 0;
    for (const char byte : *text) {
        const auto c = static_cast<unsigned char>(byte);
        bits |= c;
        commands |= static_cast<unsigned char>((c == '^') | (c == '~'));
    }
    const bool high = (bits & 0x80) != 0, command = commands != 0;
    if (high && m_codePage == CodePage::Utf8 && FindInvalidUtf8(*text) != std::string_view::npos)
        return Finding::NotUtf8;
    if (high && m_codePage == CodePage::EightBit && HoldsMultibyteUtf8(*text))
        return Finding::Utf8In8Bit;
    if (!m_escape && command)
        return Finding::Command;
    return Finding::None;
}

std::optional<std::string> DataCheck::Tell(Finding f, const ValuePlace& place,
                                           const Scalar& value) {
    if (f == Finding::Decimals) {
        const double d = std::get<double>(value);
        std::string shown;
        AppendFixed(shown, d, m_decimals);
        Warn(place.column, "decimals",
             place.column + ": " + Number(d) + " at " + place.where + " prints as " + shown +
                 " with --decimals " + std::to_string(m_decimals) +
                 " (the first such number of this column)");
        return std::nullopt;
    }
    if (f == Finding::Command) {
        Warn(place.column, "command",
             place.column + ": the text at " + place.where +
                 " holds ^ or ~, which the printer takes as the start of a command (--escape "
                 "prints such texts as they are; the first such text of this column)");
        return std::nullopt;
    }
    const std::string wrong =
        f == Finding::NotUtf8
            ? place.where + ": the text is not UTF-8, and the label's ^CI28 takes its bytes as "
                            "UTF-8"
            : place.where + ": the text is UTF-8, and the label's code page (^CI) prints each "
                            "of its bytes as a character of its own";
    if (!m_force)
        return wrong + " (--force prints it anyway)";
    Warn(place.column, "code page", wrong + " (printed as it is: --force)");
    return std::nullopt;
}

std::string FieldHexText(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (c == '_')
            out += "_5F";
        else if (c == '^')
            out += "_5E";
        else if (c == '~')
            out += "_7E";
        else
            out += c;
    }
    return out;
}

std::optional<std::string> WithFieldHex(std::string_view body, std::string& error) {
    std::string out;
    out.reserve(body.size() + 64);
    size_t fieldStart = 0; // where the field of the next ^FD began: after the last ^FS
    size_t i = 0;
    while (i < body.size()) {
        if (CommandAt(body, i, "FS")) {
            out.append(body.substr(i, 3));
            i += 3;
            fieldStart = i;
            continue;
        }
        if (!CommandAt(body, i, "FD")) {
            out += body[i++];
            continue;
        }
        size_t end = i + 3;
        while (end < body.size() && !CommandAt(body, end, "FS") && body[end] != '^' &&
               body[end] != '~')
            ++end;
        const std::string_view data = body.substr(i + 3, end - i - 3);
        if (!HoldsTag(data)) {
            out.append(body.substr(i, end - i));
            i = end;
            continue;
        }
        const std::string_view field = body.substr(fieldStart, i - fieldStart);
        bool hex = false;
        for (size_t k = 0; k < field.size(); ++k) {
            if (!CommandAt(field, k, "FH"))
                continue;
            const char indicator = k + 3 < field.size() ? field[k + 3] : '^';
            if (indicator != '^' && indicator != '_') {
                error = std::string("its field at byte ") + std::to_string(i) +
                        " has ^FH with the indicator " + indicator + ", not _";
                return std::nullopt;
            }
            hex = true;
        }
        if (!hex)
            out += "^FH";
        out += "^FD";
        if (hex) {
            out.append(data);
        } else {
            for (size_t k = 0; k < data.size(); ++k) {
                // A tag's digits stay; the label's own _ is written as its escape.
                if (data[k] == '_')
                    out += "_5F";
                else
                    out += data[k];
            }
        }
        i = end;
    }
    return out;
}

} // namespace host
