#include "host_status.h"

#include <cstdio>
#include <string_view>

namespace {

constexpr char kSTX = 0x02;
constexpr char kETX = 0x03;

// More digits than this cannot be a field of a real answer, and would not fit an int32.
constexpr size_t kMaxDigits = 8;
// Longer than any line can be (12 fields of kMaxDigits and their commas): a stream of digits
// without end is garbage, not an answer still on its way.
constexpr size_t kMaxLineBytes = 12 * (kMaxDigits + 1);

enum class Kind { Number, Flag, Mode };

struct FieldSpec {
    const char* name;
    Kind kind;
};

constexpr FieldSpec kLine1[] = {
    {"communication settings", Kind::Number},
    {"paper out", Kind::Flag},
    {"paused", Kind::Flag},
    {"label length", Kind::Number},
    {"formats in the buffer", Kind::Number},
    {"buffer full", Kind::Flag},
    {"diagnostic mode", Kind::Flag},
    {"partial format", Kind::Flag},
    {"unused", Kind::Number},
    {"corrupt RAM", Kind::Flag},
    {"under temperature", Kind::Flag},
    {"over temperature", Kind::Flag},
};
constexpr FieldSpec kLine2[] = {
    {"function settings", Kind::Number}, {"unused", Kind::Number},
    {"head open", Kind::Flag},           {"ribbon out", Kind::Flag},
    {"thermal transfer", Kind::Flag},    {"print mode", Kind::Mode},
    {"print width mode", Kind::Number},  {"label waiting", Kind::Flag},
    {"labels remaining", Kind::Number},  {"format while printing", Kind::Flag},
    {"graphics stored", Kind::Number},
};
constexpr FieldSpec kLine3[] = {
    {"password", Kind::Number},
    {"static RAM", Kind::Flag},
};

struct LineSpec {
    const FieldSpec* fields;
    size_t count;
};
constexpr LineSpec kLines[] = {
    {kLine1, std::size(kLine1)}, {kLine2, std::size(kLine2)}, {kLine3, std::size(kLine3)}};

std::string Printf(const char* format, auto... args) {
    char text[160];
    std::snprintf(text, sizeof text, format, args...);
    return text;
}

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}
bool IsUpper(char c) {
    return c >= 'A' && c <= 'Z';
}
// What may stand between STX and ETX.
bool IsFieldByte(char c) {
    return IsDigit(c) || IsUpper(c) || c == ',';
}

// A field's text as an error shows it: short, and printable.
std::string Shown(std::string_view text) {
    std::string shown = "\"";
    for (char c : text.substr(0, 12)) {
        if (c >= 0x20 && c < 0x7f && c != '"' && c != '\\')
            shown += c;
        else
            shown += Printf("\\x%02X", static_cast<unsigned char>(c));
    }
    if (text.size() > 12)
        shown += "...";
    return shown + "\"";
}

// One field into its value; false with error filled.
bool ParseField(std::string_view text, const FieldSpec& spec, size_t line, size_t index,
                int32_t& number, char& mode, std::string& error) {
    const auto fail = [&](const char* why) {
        error = Printf("line %zu, field %zu (%s): %s %s", line + 1, index + 1, spec.name,
                       Shown(text).c_str(), why);
        return false;
    };
    switch (spec.kind) {
    case Kind::Flag:
        if (text != "0" && text != "1")
            return fail("is not 0 or 1");
        number = text[0] - '0';
        return true;
    case Kind::Mode:
        if (text.size() != 1 || !(IsDigit(text[0]) || IsUpper(text[0])))
            return fail("is not one digit or letter");
        mode = text[0];
        return true;
    case Kind::Number:
        if (text.empty())
            return fail("is empty");
        if (text.size() > kMaxDigits)
            return fail("has too many digits");
        number = 0;
        for (char c : text) {
            if (!IsDigit(c))
                return fail("is not a number");
            number = number * 10 + (c - '0');
        }
        return true;
    }
    return fail("is of no known kind");
}

// Stores field index of line into status.
void Store(IOHostStatus& s, size_t line, size_t index, int32_t n, char mode) {
    const bool flag = n != 0;
    switch (line * 100 + index) {
    case 0:
        s.commSettings = n;
        break;
    case 1:
        s.paperOut = flag;
        break;
    case 2:
        s.paused = flag;
        break;
    case 3:
        s.labelLengthDots = n;
        break;
    case 4:
        s.formatsInBuffer = n;
        break;
    case 5:
        s.bufferFull = flag;
        break;
    case 6:
        s.diagnosticMode = flag;
        break;
    case 7:
        s.partialFormat = flag;
        break;
    case 9:
        s.corruptRam = flag;
        break;
    case 10:
        s.underTemperature = flag;
        break;
    case 11:
        s.overTemperature = flag;
        break;
    case 100:
        s.functionSettings = n;
        break;
    case 102:
        s.headOpen = flag;
        break;
    case 103:
        s.ribbonOut = flag;
        break;
    case 104:
        s.thermalTransfer = flag;
        break;
    case 105:
        s.printMode = mode;
        break;
    case 106:
        s.printWidthMode = n;
        break;
    case 107:
        s.labelWaiting = flag;
        break;
    case 108:
        s.labelsRemaining = n;
        break;
    case 109:
        s.formatWhilePrinting = flag;
        break;
    case 110:
        s.graphicsStored = n;
        break;
    case 200:
        s.password = n;
        break;
    case 201:
        s.staticRam = flag;
        break;
    default:
        break; // the unused fields
    }
}

bool ParseLine(std::string_view content, size_t line, IOHostStatus& s, std::string& error) {
    const LineSpec& spec = kLines[line];
    size_t fields = 1;
    for (char c : content)
        fields += c == ',' ? 1 : 0;
    if (fields != spec.count) {
        error = Printf("line %zu has %zu fields, %zu expected", line + 1, fields, spec.count);
        return false;
    }
    size_t start = 0;
    for (size_t i = 0; i < spec.count; ++i) {
        size_t end = content.find(',', start);
        if (end == std::string_view::npos)
            end = content.size();
        int32_t number = 0;
        char mode = '0';
        if (!ParseField(content.substr(start, end - start), spec.fields[i], line, i, number, mode,
                        error))
            return false;
        Store(s, line, i, number, mode);
        start = end + 1;
    }
    return true;
}

std::string ByteText(char c) {
    return Printf("byte 0x%02X", static_cast<unsigned char>(c));
}

} // namespace

bool IOHostStatus::Ready() const {
    return NotReadyText().empty();
}

std::string IOHostStatus::NotReadyText() const {
    std::string text;
    for (const IOStatusField& f : kIOStatusFields) {
        if (!f.stopsPrinting || IOStatusFieldValue(*this, f.n4) == 0)
            continue;
        if (!text.empty())
            text += ", ";
        text += f.name;
    }
    return text;
}

int32_t IOStatusFieldValue(const IOHostStatus& s, uint16_t n4) {
    switch (n4) {
    case 1:
        return s.Ready() ? 1 : 0;
    case 2:
        return s.paperOut;
    case 3:
        return s.paused;
    case 4:
        return s.headOpen;
    case 5:
        return s.ribbonOut;
    case 6:
        return s.bufferFull;
    case 7:
        return s.underTemperature;
    case 8:
        return s.overTemperature;
    case 9:
        return s.corruptRam;
    case 10:
        return s.formatsInBuffer;
    case 11:
        return s.labelsRemaining;
    case 12:
        return s.labelWaiting;
    case 13:
        return s.partialFormat;
    case 14:
        return s.labelLengthDots;
    case 15:
        return s.printMode;
    }
    return 0;
}

IOHostStatusResult IOParseHostStatus(const char* data, size_t length, IOHostStatus& out,
                                     std::string& error) {
    const std::string_view in(data, data != nullptr ? length : 0);
    IOHostStatus parsed;
    size_t pos = 0;
    for (size_t line = 0; line < std::size(kLines); ++line) {
        if (pos == in.size()) {
            error = line == 0 ? std::string("empty") : Printf("cut after %zu of 3 lines", line);
            return IOHostStatusResult::Incomplete;
        }
        if (in[pos] != kSTX) {
            error = Printf("line %zu starts with %s, not STX", line + 1, ByteText(in[pos]).c_str());
            return IOHostStatusResult::Invalid;
        }
        ++pos;
        size_t etx = pos;
        while (etx < in.size() && IsFieldByte(in[etx]))
            ++etx;
        if (etx - pos > kMaxLineBytes) {
            error = Printf("line %zu runs on past %zu bytes without ETX", line + 1, kMaxLineBytes);
            return IOHostStatusResult::Invalid;
        }
        if (etx == in.size()) {
            error = Printf("cut inside line %zu", line + 1);
            return IOHostStatusResult::Incomplete;
        }
        if (in[etx] != kETX) {
            error =
                Printf("line %zu holds %s at offset %zu", line + 1, ByteText(in[etx]).c_str(), etx);
            return IOHostStatusResult::Invalid;
        }
        if (!ParseLine(in.substr(pos, etx - pos), line, parsed, error))
            return IOHostStatusResult::Invalid;
        pos = etx + 1;
        const bool last = line + 1 == std::size(kLines);
        if (pos < in.size() && in[pos] == '\r') {
            if (pos + 1 < in.size() && in[pos + 1] == '\n') {
                pos += 2;
            } else if (pos + 1 == in.size()) {
                if (!last) {
                    error = Printf("cut in the line end of line %zu", line + 1);
                    return IOHostStatusResult::Incomplete;
                }
                ++pos; // the LF of the last line end may still be on its way
            } else {
                error = Printf("line %zu ends with CR and %s, not CR LF", line + 1,
                               ByteText(in[pos + 1]).c_str());
                return IOHostStatusResult::Invalid;
            }
        } else if (pos < in.size() && in[pos] == '\n') {
            ++pos;
        }
    }
    if (pos != in.size()) {
        error = Printf("%zu bytes after the third line", in.size() - pos);
        return IOHostStatusResult::Invalid;
    }
    out = parsed;
    error.clear();
    return IOHostStatusResult::Complete;
}
