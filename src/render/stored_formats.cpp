#include "stored_formats.h"

#include <cctype>
#include <cstdio>

#include "zpl_parser.h"

namespace zplrender {

namespace {

char Upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

std::string Trimmed(std::string_view s) {
    while (!s.empty() && IsBlank(s.front()))
        s.remove_prefix(1);
    while (!s.empty() && IsBlank(s.back()))
        s.remove_suffix(1);
    return std::string(s);
}

// "R:NAME.ZPL" from the parameters of ^DF, ^XF ("d:o.x"): the device R: and the name UNKNOWN
// when left out, the extension always .ZPL.
std::string FileName(const std::string& params) {
    std::string p;
    for (char c : Trimmed(params))
        p += Upper(c);
    std::string device = "R:";
    if (p.size() >= 2 && p[1] == ':') {
        device = p.substr(0, 2);
        p.erase(0, 2);
    }
    if (const size_t dot = p.find('.'); dot != std::string::npos)
        p.erase(dot);
    return device + (p.empty() ? "UNKNOWN" : p) + ".ZPL";
}

// The field number of ^FN's parameters: its leading digits.
std::string FieldNumber(const std::string& params) {
    std::string digits;
    for (char c : params) {
        if (c < '0' || c > '9')
            break;
        digits += c;
    }
    const size_t nonZero = digits.find_first_not_of('0');
    return nonZero == std::string::npos ? "0" : digits.substr(nonZero);
}

size_t EndOf(const ParsedZpl& z, size_t index, size_t size) {
    return index + 1 < z.commands.size() ? z.commands[index + 1].offset : size;
}

} // namespace

bool MentionsStoredFormats(std::string_view text) {
    for (size_t at = text.find('^'); at != std::string_view::npos && at + 2 < text.size();
         at = text.find('^', at + 1)) {
        const char a = Upper(text[at + 1]);
        const char b = Upper(text[at + 2]);
        if ((a == 'D' && b == 'F') || (a == 'X' && b == 'F') || (a == 'H' && b == 'W'))
            return true;
    }
    return false;
}

StoredLabel FormatMemory::Take(std::string_view label) {
    StoredLabel out;
    if (!MentionsStoredFormats(label))
        return out;
    const ParsedZpl z = ParseZpl(label);
    const std::vector<Command>& c = z.commands;
    size_t xa = 0;
    while (xa < c.size() && c[xa].name != "XA")
        ++xa;
    size_t xz = xa;
    while (xz < c.size() && c[xz].name != "XZ")
        ++xz;
    if (xz >= c.size())
        return out;
    if (xa + 1 < xz && c[xa + 1].name == "DF") {
        out.kind = StoredLabel::Kind::Download;
        out.file = FileName(c[xa + 1].params);
        size_t start = EndOf(z, xa + 1, label.size());
        if (xa + 2 < xz && c[xa + 2].name == "FS")
            start = c[xa + 2].offset + 3;
        const std::string_view format = label.substr(start, c[xz].offset - start);
        const auto old = m_formats.find(out.file);
        const size_t kept = m_used - (old != m_formats.end() ? old->second.size() : 0);
        out.known = format.size() <= kBytes - kept;
        if (out.known) {
            m_formats[out.file] = std::string(format);
            m_used = kept + format.size();
        }
        return out;
    }
    for (size_t i = xa + 1; i < xz; ++i) {
        if (c[i].name != "HW")
            continue;
        out.kind = StoredLabel::Kind::Directory;
        const std::string pattern = FileName(c[i].params);
        out.file = pattern.substr(0, 2);
        std::string answer = "\x02\r\nDIR " + out.file + " \r\n";
        for (const auto& [file, format] : m_formats) {
            if (file.compare(0, 2, out.file) != 0)
                continue;
            char line[64];
            std::snprintf(line, sizeof line, "* %-12s  %6zu     \r\n", file.c_str() + 2,
                          format.size());
            answer += line;
        }
        answer += "\r\n-" + std::to_string(kBytes - m_used) + " bytes free\r\n\x03\r\n";
        out.expanded = std::move(answer);
        return out;
    }
    size_t xf = xa + 1;
    while (xf < xz && c[xf].name != "XF")
        ++xf;
    if (xf >= xz)
        return out;

    // The recall's fields: ^FN<n> up to its ^FS, whose data fills the format's ^FN<n>.
    std::map<std::string, std::string> fields;
    std::vector<std::pair<size_t, size_t>> cut; // byte ranges of the recall that go
    for (size_t i = xa + 1; i < xz; ++i) {
        if (c[i].name == "XF") {
            const size_t end = i + 1 < xz && c[i + 1].name == "FS" ? c[i + 1].offset + 3
                                                                   : EndOf(z, i, label.size());
            cut.emplace_back(c[i].offset, end);
            continue;
        }
        if (c[i].name != "FN")
            continue;
        size_t fs = i + 1;
        while (fs < xz && c[fs].name != "FS")
            ++fs;
        const size_t from = EndOf(z, i, label.size());
        const size_t to = fs < xz ? c[fs].offset : c[xz].offset;
        fields[FieldNumber(c[i].params)] = std::string(label.substr(from, to - from));
        cut.emplace_back(c[i].offset, fs < xz ? to + 3 : to);
        i = fs;
    }
    out.kind = StoredLabel::Kind::Recall;
    out.file = FileName(c[xf].params);
    const auto kept = m_formats.find(out.file);
    out.known = kept != m_formats.end();
    std::string merged;
    if (out.known) {
        const std::string& format = kept->second;
        const ParsedZpl f = ParseZpl(format);
        size_t from = 0;
        for (size_t i = 0; i < f.commands.size(); ++i) {
            if (f.commands[i].name != "FN")
                continue;
            merged.append(format, from, f.commands[i].offset - from);
            if (const auto data = fields.find(FieldNumber(f.commands[i].params));
                data != fields.end())
                merged += data->second;
            from = EndOf(f, i, format.size());
        }
        merged.append(format, from);
    }
    size_t from = 0;
    for (const auto& [start, end] : cut) {
        out.expanded.append(label.substr(from, start - from));
        if (start == c[xf].offset)
            out.expanded += merged;
        from = end;
    }
    out.expanded.append(label.substr(from));
    return out;
}

std::string FormatMemory::Expand(std::string_view zpl, std::vector<std::string>* notes) {
    if (!MentionsStoredFormats(zpl))
        return std::string(zpl);
    const ParsedZpl z = ParseZpl(zpl);
    std::string out;
    size_t copied = 0;
    for (size_t i = 0; i < z.commands.size(); ++i) {
        if (z.commands[i].name != "XA")
            continue;
        size_t j = i + 1;
        while (j < z.commands.size() && z.commands[j].name != "XZ")
            ++j;
        if (j >= z.commands.size())
            break;
        const size_t start = z.commands[i].offset;
        const size_t end = z.commands[j].offset + 3;
        out.append(zpl.substr(copied, start - copied));
        const StoredLabel taken = Take(zpl.substr(start, end - start));
        switch (taken.kind) {
        case StoredLabel::Kind::Plain:
            out.append(zpl.substr(start, end - start));
            break;
        case StoredLabel::Kind::Recall:
            if (!taken.known && notes)
                notes->push_back("recall of " + taken.file +
                                 ": no such format was stored; the label prints without it");
            out += taken.expanded;
            break;
        case StoredLabel::Kind::Download:
        case StoredLabel::Kind::Directory:
            break;
        }
        copied = end;
        i = j;
    }
    out.append(zpl.substr(copied));
    return out;
}

} // namespace zplrender
