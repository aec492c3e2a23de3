#include "stored_format.h"

#include <algorithm>
#include <cctype>

namespace {

bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

char Upper(char c) {
    return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
}

bool IsPrefix(char c) {
    return c == '^' || c == '~';
}

int LineOf(std::string_view body, size_t offset) {
    return 1 + static_cast<int>(std::count(body.begin(), body.begin() + offset, '\n'));
}

// One command of the body: its prefix at start, its name (two characters, upper case) and its
// parameters up to end, where the next command starts. Field data runs to the next "^" only:
// a "~" in it is text.
struct Piece {
    size_t start = 0;
    size_t end = 0;
    char prefix = '^';
    std::string name;
};

Piece NextCommand(std::string_view body, size_t at) {
    Piece p;
    p.start = at;
    p.prefix = body[at];
    size_t i = at + 1;
    while (p.name.size() < 2 && i < body.size() && !IsPrefix(body[i]) && !IsBlank(body[i]))
        p.name += Upper(body[i++]);
    const bool data = p.prefix == '^' && (p.name == "FD" || p.name == "FV" || p.name == "FX");
    while (i < body.size() && (data ? body[i] != '^' : !IsPrefix(body[i])))
        ++i;
    p.end = i;
    return p;
}

// A tag as the substitution reads it: "&" and one or two digits.
struct Tag {
    size_t at;
    size_t end;
    int number;
};

std::vector<Tag> TagsOf(std::string_view body) {
    std::vector<Tag> tags;
    for (size_t amp = body.find('&'); amp != std::string_view::npos;
         amp = body.find('&', amp + 1)) {
        if (amp + 1 >= body.size() || !IsDigit(body[amp + 1]))
            continue;
        Tag t{amp, amp + 2, body[amp + 1] - '0'};
        if (t.end < body.size() && IsDigit(body[t.end]))
            t.number = t.number * 10 + (body[t.end++] - '0');
        tags.push_back(t);
        amp = t.end - 1;
    }
    return tags;
}

// 32-bit FNV-1a, written in base 36: six characters, which the printer's eight allow.
std::string NameOf(std::string_view text) {
    uint32_t h = 2166136261u;
    for (char c : text) {
        h ^= static_cast<unsigned char>(c);
        h *= 16777619u;
    }
    const char* digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
    std::string name(6, '0');
    for (size_t i = name.size(); i-- > 0; h /= 36)
        name[i] = digits[h % 36];
    return name;
}

StoredFormatPlan Whole(std::string reason, size_t at = std::string_view::npos) {
    StoredFormatPlan plan;
    plan.reason = std::move(reason);
    plan.at = at;
    return plan;
}

std::string TagText(const Tag& t) {
    return "tag &" + std::to_string(t.number);
}

} // namespace

std::string StoredFormatDevice(std::string_view device) {
    if (device.empty() || device.size() > 2 || (device.size() == 2 && device[1] != ':'))
        return "";
    const char d = Upper(device[0]);
    if (d != 'R' && d != 'E' && d != 'B' && d != 'A')
        return "";
    return std::string(1, d) + ":";
}

StoredFormatPlan PlanStoredFormat(std::string_view body, std::string_view device) {
    // The substitution refuses a body with an "&" among its last two characters; such a body
    // goes the whole way, where that refusal is reported.
    if (const size_t last = body.rfind('&');
        last != std::string_view::npos && last + 2 >= body.size())
        return Whole("it ends in an unfinished tag", last);
    size_t first = 0;
    while (first < body.size() && IsBlank(body[first]))
        ++first;
    size_t last = body.size();
    while (last > first && IsBlank(body[last - 1]))
        --last;
    const std::vector<Tag> tags = TagsOf(body);
    if (first == last || body[first] != '^' || NextCommand(body, first).name != "XA")
        return Whole("it does not start with ^XA", first);

    struct Edit {
        size_t start;
        size_t end;
        std::string text;
    };
    std::vector<Edit> edits;
    StoredFormatPlan plan;
    size_t tag = 0;
    // A tag in [start, end) that the field data did not take.
    size_t strayAt = 0;
    const auto strayTag = [&](size_t start, size_t end, const std::string& where) -> std::string {
        while (tag < tags.size() && tags[tag].at < start)
            ++tag;
        if (tag < tags.size() && tags[tag].at < end) {
            strayAt = tags[tag].at;
            return TagText(tags[tag]) + " is in " + where + ", not in field data";
        }
        return "";
    };
    size_t fieldHex = std::string_view::npos; // the ^FH of the field being read
    size_t fieldHexEnd = 0;
    size_t at = first + 3;
    size_t closing = std::string_view::npos;
    while (at < last) {
        if (!IsPrefix(body[at])) {
            size_t end = at;
            while (end < last && !IsPrefix(body[end]))
                ++end;
            if (std::string r = strayTag(at, end, "text outside any command"); !r.empty())
                return Whole(r, strayAt);
            at = end;
            continue;
        }
        const Piece p = NextCommand(body, at);
        const std::string where = std::string(1, p.prefix) + p.name;
        const size_t here = p.start;
        if (p.prefix == '~')
            return Whole(where + " acts when the printer receives it and cannot be stored", here);
        if (p.name == "XZ") {
            closing = p.start;
            if (p.end < last)
                return Whole("it holds more than one label", here);
            if (std::string r = strayTag(p.start, body.size(), "text after ^XZ"); !r.empty())
                return Whole(r, strayAt);
            break;
        }
        if (p.name == "XA")
            return Whole("it holds more than one label", here);
        if (p.name == "CC" || p.name == "CT" || p.name == "CD")
            return Whole(where + " changes how the printer reads commands", here);
        if (p.name == "DF" || p.name == "XF" || p.name == "FN")
            return Whole(where + " already works with stored formats", here);
        if (p.name == "GF") {
            size_t k = p.start + 3;
            while (k < p.end && IsBlank(body[k]))
                ++k;
            if (k < p.end && (Upper(body[k]) == 'B' || Upper(body[k]) == 'C'))
                return Whole("binary ^GF data cannot be told apart from commands", here);
        }
        if (p.name == "FH") {
            fieldHex = p.start;
            fieldHexEnd = p.end;
        } else if (p.name == "FS") {
            fieldHex = std::string_view::npos;
        }
        const size_t dataStart = p.start + 3;
        const bool fieldData = p.name == "FD" && dataStart <= p.end;
        bool holdsTags = false;
        if (fieldData) {
            while (tag < tags.size() && tags[tag].at < dataStart)
                ++tag;
            holdsTags = tag < tags.size() && tags[tag].at < p.end;
        }
        if (holdsTags) {
            StoredField f;
            f.number = static_cast<unsigned>(plan.fields.size() + 1);
            f.dataStart = dataStart;
            f.dataEnd = p.end;
            if (fieldHex != std::string_view::npos) {
                f.hex = std::string(body.substr(fieldHex, fieldHexEnd - fieldHex));
                // Without its line ends: they would cost a byte each in every recall.
                f.hex.erase(std::remove_if(f.hex.begin(), f.hex.end(), IsBlank), f.hex.end());
                edits.push_back({fieldHex, fieldHexEnd, ""});
                fieldHex = std::string_view::npos;
            }
            edits.push_back({p.start, p.end, "^FN" + std::to_string(f.number)});
            plan.fields.push_back(std::move(f));
            while (tag < tags.size() && tags[tag].at < p.end)
                ++tag;
        } else if (std::string r = strayTag(p.start, p.end, where); !r.empty()) {
            return Whole(r, strayAt);
        }
        at = p.end;
    }
    if (closing == std::string_view::npos)
        return Whole("it does not end with ^XZ");

    std::string content;
    size_t from = first + 3;
    for (const Edit& e : edits) {
        content.append(body.substr(from, e.start - from));
        content.append(e.text);
        from = e.end;
    }
    content.append(body.substr(from, closing - from));
    plan.storable = true;
    plan.file = std::string(device) + NameOf(content) + ".ZPL";
    plan.download = "^XA^DF" + plan.file + "^FS" + content + "^XZ";
    return plan;
}

std::string StoredFormatReason(const StoredFormatPlan& plan, std::string_view body) {
    if (plan.at >= body.size())
        return plan.reason;
    return plan.reason + " (line " + std::to_string(LineOf(body, plan.at)) + ")";
}

std::string StoredDirectoryQuery(std::string_view device) {
    return "^XA^HW" + std::string(device) + "*.ZPL^XZ";
}

bool ParseStoredDirectory(std::string_view reply, std::string_view device,
                          std::vector<std::string>& files) {
    const size_t stx = reply.find('\x02');
    const size_t etx = stx == std::string_view::npos ? stx : reply.find('\x03', stx);
    if (etx == std::string_view::npos)
        return false;
    std::string dir(device);
    files.clear();
    const std::string_view listing = reply.substr(stx + 1, etx - stx - 1);
    size_t start = 0;
    while (start < listing.size()) {
        size_t end = listing.find('\n', start);
        if (end == std::string_view::npos)
            end = listing.size();
        std::string_view line = listing.substr(start, end - start);
        start = end + 1;
        while (!line.empty() && IsBlank(line.front()))
            line.remove_prefix(1);
        if (line.size() > 4 && Upper(line[0]) == 'D' && Upper(line[1]) == 'I' &&
            Upper(line[2]) == 'R' && IsBlank(line[3])) {
            line.remove_prefix(4);
            while (!line.empty() && IsBlank(line.front()))
                line.remove_prefix(1);
            if (line.size() >= 2 && line[1] == ':')
                dir = std::string(1, Upper(line[0])) + ":";
            continue;
        }
        if (line.empty() || line[0] != '*')
            continue;
        line.remove_prefix(1);
        while (!line.empty() && line.front() == ' ')
            line.remove_prefix(1);
        std::string name;
        while (!line.empty() && !IsBlank(line.front())) {
            name += Upper(line.front());
            line.remove_prefix(1);
        }
        if (name.empty())
            continue;
        if (name.size() < 2 || name[1] != ':')
            name = dir + name;
        files.push_back(std::move(name));
    }
    return true;
}
