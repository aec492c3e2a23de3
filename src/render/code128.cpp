#include "code128.h"

#include <array>
#include <cctype>
#include <string>

namespace zplrender {

namespace {

// Element widths (bar, space, bar, ...) of code values 0 to 105; the stop pattern apart.
constexpr std::array<const char*, 106> kPatterns = {
    "212222", "222122", "222221", "121223", "121322", "131222", "122213", "122312", "132212",
    "221213", "221312", "231212", "112232", "122132", "122231", "113222", "123122", "123221",
    "223211", "221132", "221231", "213212", "223112", "312131", "311222", "321122", "321221",
    "312212", "322112", "322211", "212123", "212321", "232121", "111323", "131123", "131321",
    "112313", "132113", "132311", "211313", "231113", "231311", "112133", "112331", "132131",
    "113123", "113321", "133121", "313121", "211331", "231131", "213113", "213311", "213131",
    "311123", "311321", "331121", "312113", "312311", "332111", "314111", "221411", "431111",
    "111224", "111422", "121124", "121421", "141122", "141221", "112214", "112412", "122114",
    "122411", "142112", "142211", "241211", "221114", "413111", "241112", "134111", "111242",
    "121142", "121241", "114212", "124112", "124211", "411212", "421112", "421211", "212141",
    "214121", "412121", "111143", "111341", "131141", "114113", "114311", "411113", "411311",
    "113141", "114131", "311141", "411131", "211412", "211214", "211232"};
constexpr const char* kStop = "2331112";

constexpr int kShift = 98;
constexpr int kCodeC = 99;
constexpr int kCodeB = 100; // FNC4 in subset B
constexpr int kCodeA = 101; // FNC4 in subset A
constexpr int kFnc1 = 102;
constexpr int kStartA = 103;

bool Digit(char c) {
    return c >= '0' && c <= '9';
}

// The code value of a byte in subset A or B, or -1.
int ValueIn(char subset, unsigned char c) {
    if (subset == 'A') {
        if (c >= 32 && c <= 95)
            return c - 32;
        if (c < 32)
            return c + 64;
        return -1;
    }
    return c >= 32 && c <= 127 ? c - 32 : -1;
}

size_t DigitRun(const std::string& d, size_t i) {
    size_t k = i;
    while (k < d.size() && Digit(d[k]))
        ++k;
    return k - i;
}

class Builder {
  public:
    explicit Builder(Code128Symbol& out) : m_out(out) {}

    void Start(char subset) {
        m_subset = subset;
        m_out.values.push_back(kStartA + (subset - 'A'));
    }
    char Subset() const { return m_subset; }
    void Value(int v) { m_out.values.push_back(v); }
    void SwitchTo(char subset) {
        if (subset == m_subset)
            return;
        Value(subset == 'A' ? kCodeA : subset == 'B' ? kCodeB : kCodeC);
        m_subset = subset;
    }
    // A code value an invocation code names; the interpretation line shows its character.
    void Coded(int v) {
        Value(v);
        if (m_subset == 'C')
            m_out.text += std::to_string(v / 10) + std::to_string(v % 10);
        else if (v < (m_subset == 'A' ? 64 : 95))
            m_out.text += static_cast<char>(v + 32);
    }
    void Pair(char a, char b) {
        Value((a - '0') * 10 + (b - '0'));
        m_out.text += a;
        m_out.text += b;
    }
    // One byte in subset A or B: shifted into the other for one character, or after FNC4 for
    // the upper half of the byte range.
    void Byte(unsigned char c) {
        const char other = m_subset == 'A' ? 'B' : 'A';
        bool extended = false;
        if (c >= 128) {
            extended = true;
            c = static_cast<unsigned char>(c - 128);
        }
        int v = ValueIn(m_subset, c);
        const int shifted = v < 0 ? ValueIn(other, c) : -1;
        if (extended)
            Value(m_subset == 'A' ? kCodeA : kCodeB);
        if (v < 0) {
            Value(kShift);
            v = shifted;
        }
        Value(v);
        const unsigned char shown = extended ? static_cast<unsigned char>(c + 128) : c;
        if (shown >= 32 && shown != 127)
            m_out.text += static_cast<char>(shown);
    }

  private:
    Code128Symbol& m_out;
    char m_subset = 'B';
};

void Finish(Code128Symbol& out) {
    long sum = out.values.front();
    for (size_t i = 1; i < out.values.size(); ++i)
        sum += static_cast<long>(i) * out.values[i];
    out.values.push_back(static_cast<int>(sum % 103));
    for (int v : out.values) {
        bool bar = true;
        for (const char* w = kPatterns[static_cast<size_t>(v)]; *w != 0; ++w, bar = !bar)
            out.modules.insert(out.modules.end(), static_cast<size_t>(*w - '0'), bar);
    }
    bool bar = true;
    for (const char* w = kStop; *w != 0; ++w, bar = !bar)
        out.modules.insert(out.modules.end(), static_cast<size_t>(*w - '0'), bar);
}

// Mode N: subset B unless the data's invocation codes say otherwise.
void Invoked(const std::string& d, Code128Symbol& out) {
    Builder b(out);
    size_t i = 0;
    if (d.size() >= 2 && d[0] == '>' && (d[1] == '9' || d[1] == ':' || d[1] == ';')) {
        b.Start(d[1] == '9' ? 'A' : d[1] == ':' ? 'B' : 'C');
        i = 2;
    } else {
        b.Start('B');
    }
    bool warnedC = false;
    while (i < d.size()) {
        if (d[i] == '>' && i + 1 < d.size()) {
            const char c = d[i + 1];
            i += 2;
            switch (c) {
            case '<':
                b.Coded(62);
                continue;
            case '0':
                b.Coded(30);
                continue;
            case '=':
                b.Coded(94);
                continue;
            case '1':
                b.Coded(95);
                continue;
            case '2':
                b.Value(96);
                continue;
            case '3':
                b.Value(97);
                continue;
            case '4':
                b.Value(kShift);
                continue;
            case '5':
                b.SwitchTo('C');
                continue;
            case '6':
                if (b.Subset() == 'B')
                    b.Value(kCodeB); // FNC4
                else
                    b.SwitchTo('B');
                continue;
            case '7':
                if (b.Subset() == 'A')
                    b.Value(kCodeA); // FNC4
                else
                    b.SwitchTo('A');
                continue;
            case '8':
                b.Value(kFnc1);
                continue;
            case '9':
            case ':':
            case ';':
                out.notes.push_back(std::string("the start code >") + c +
                                    " inside the data is drawn as a subset switch");
                b.SwitchTo(c == '9' ? 'A' : c == ':' ? 'B' : 'C');
                continue;
            default:
                i -= 2; // a ">" that invokes nothing is the character itself
                break;
            }
        }
        if (b.Subset() == 'C') {
            if (i + 1 < d.size() && Digit(d[i]) && Digit(d[i + 1])) {
                b.Pair(d[i], d[i + 1]);
                i += 2;
                continue;
            }
            if (Digit(d[i]) && i + 1 == d.size()) {
                // A last digit alone: drawn in subset B.
                out.notes.push_back("subset C holds digit pairs only; the last digit is drawn in "
                                    "subset B");
                b.SwitchTo('B');
            } else {
                // The printer drops what makes no digit pair: a non-digit, a digit and the
                // non-digit after it, a digit alone before an invocation code.
                const size_t dropped = Digit(d[i]) && d[i + 1] != '>' ? 2 : 1;
                if (!warnedC) {
                    out.notes.push_back("subset C holds digit pairs only; \"" +
                                        d.substr(i, dropped) +
                                        "\" and whatever else makes no pair is left out");
                    warnedC = true;
                }
                i += dropped;
                continue;
            }
        }
        b.Byte(static_cast<unsigned char>(d[i]));
        ++i;
    }
}

// Mode A and the GS1 strings of mode D: the printer's own choice, subset C for four digits or
// more (two at the start of data that is digits only), A for control characters, else B.
void Automatic(const std::string& d, Code128Symbol& out, bool gs1) {
    Builder b(out);
    const auto fnc1At = [&](size_t i) {
        return gs1 && i + 1 < d.size() && d[i] == '>' && d[i + 1] == '8';
    };
    const size_t lead = DigitRun(d, 0);
    if (lead >= 4 || (lead >= 2 && lead == d.size()) || (gs1 && lead >= 2))
        b.Start('C');
    else
        b.Start(!d.empty() && static_cast<unsigned char>(d[0]) < 32 ? 'A' : 'B');
    if (gs1)
        b.Value(kFnc1);
    size_t i = 0;
    while (i < d.size()) {
        if (fnc1At(i)) {
            b.Value(kFnc1);
            i += 2;
            continue;
        }
        const size_t run = DigitRun(d, i);
        if (b.Subset() == 'C') {
            if (run >= 2) {
                b.Pair(d[i], d[i + 1]);
                i += 2;
                continue;
            }
            b.SwitchTo(static_cast<unsigned char>(d[i]) < 32 ? 'A' : 'B');
        }
        if (run >= 4 ||
            (run >= 2 && run % 2 == 0 && (i + run == d.size() || fnc1At(i + run)) && gs1)) {
            if (run % 2 == 1) {
                b.Byte(static_cast<unsigned char>(d[i]));
                ++i;
            }
            b.SwitchTo('C');
            continue;
        }
        const auto c = static_cast<unsigned char>(d[i]);
        if (ValueIn(b.Subset(), c & 0x7F) < 0)
            b.SwitchTo(b.Subset() == 'A' ? 'B' : 'A');
        b.Byte(c);
        ++i;
    }
}

// Mode U: a case code of 19 digits and its check digit, after FNC1.
void CaseCode(const std::string& data, Code128Symbol& out) {
    std::string digits;
    for (char c : data)
        if (Digit(c))
            digits += c;
    if (digits.size() != data.size())
        out.notes.push_back("mode U takes digits only; the other characters are left out");
    if (digits.size() > 19) {
        out.notes.push_back("mode U takes 19 digits; the rest is left out");
        digits.resize(19);
    }
    digits.insert(0, 19 - digits.size(), '0');
    int sum = 0;
    for (size_t k = 0; k < digits.size(); ++k)
        sum += (digits[digits.size() - 1 - k] - '0') * (k % 2 == 0 ? 3 : 1);
    digits += static_cast<char>('0' + (10 - sum % 10) % 10);
    Builder b(out);
    b.Start('C');
    b.Value(kFnc1);
    for (size_t k = 0; k < digits.size(); k += 2)
        b.Pair(digits[k], digits[k + 1]);
    out.text = "(" + digits.substr(0, 2) + ")" + digits.substr(2);
}

} // namespace

std::string WithUccCheckDigit(const std::string& data, bool invocations) {
    std::string digits;
    for (size_t i = 0; i < data.size(); ++i) {
        if (invocations && data[i] == '>' && i + 1 < data.size()) {
            ++i;
            continue;
        }
        if (Digit(data[i]))
            digits += data[i];
    }
    int sum = 0;
    for (size_t k = 0; k < digits.size(); ++k)
        sum += (digits[digits.size() - 1 - k] - '0') * (k % 2 == 0 ? 3 : 1);
    return data + static_cast<char>('0' + (10 - sum % 10) % 10);
}

Code128Symbol EncodeCode128(const std::string& data, char mode) {
    Code128Symbol out;
    switch (mode) {
    case 'U':
        CaseCode(data, out);
        break;
    case 'A':
        if (data.empty()) {
            out.error = "no field data";
            return out;
        }
        Automatic(data, out, false);
        break;
    case 'D':
        Automatic(data, out, true);
        break;
    default:
        Invoked(data, out);
        break;
    }
    if (out.values.size() <= 1 && mode != 'D') {
        out.error = "no field data";
        out.values.clear();
        return out;
    }
    Finish(out);
    return out;
}

} // namespace zplrender
