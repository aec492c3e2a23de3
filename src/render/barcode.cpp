#include "barcode.h"

#include <zint.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "code128.h"
#include "gs1.h"

namespace zplrender {

namespace {

// The unique_ptr calls this on every way out of EncodeBarcode, so the early error returns need no
// clean-up of their own.
struct SymbolDeleter {
    void operator()(zint_symbol* s) const { ZBarcode_Delete(s); }
};
using Symbol = std::unique_ptr<zint_symbol, SymbolDeleter>;

// Reads parameters by position; a missing one and an empty one both give the fallback. It keeps a
// reference to the vector, so the request must outlive it.
class Params {
  public:
    explicit Params(const std::vector<std::string>& p) : m_p(p) {}
    std::string Text(size_t i) const {
        if (i >= m_p.size())
            return {};
        std::string s = m_p[i];
        // Blanks go everywhere, not just at the ends, so "1 0" reads as 10.
        s.erase(std::remove(s.begin(), s.end(), ' '), s.end());
        return s;
    }
    char Letter(size_t i, char fallback) const {
        const std::string s = Text(i);
        return s.empty() ? fallback
                         : static_cast<char>(std::toupper(static_cast<unsigned char>(s[0])));
    }
    // The fallback answers only for an empty parameter. A first letter other than Y means no, even
    // where the fallback is yes.
    bool YesNo(size_t i, bool fallback) const {
        const char c = Letter(i, fallback ? 'Y' : 'N');
        return c == 'Y';
    }
    int Number(size_t i, int fallback, int lo, int hi) const {
        const std::string s = Text(i);
        if (s.empty())
            return fallback;
        // strtol stops at the first character it can't use, so "12x" gives 12, while "x" leaves
        // end at the start and gives the fallback. The range is applied to parsed values, not to
        // the fallback.
        char* end = nullptr;
        const long v = std::strtol(s.c_str(), &end, 10);
        if (end == s.c_str())
            return fallback;
        return static_cast<int>(std::clamp<long>(v, lo, hi));
    }

  private:
    const std::vector<std::string>& m_p;
};

// The fallback is returned unchecked, so it must already be one of the four letters.
char Orientation(char c, char fallback) {
    return c == 'N' || c == 'R' || c == 'I' || c == 'B' ? c : fallback;
}

// Modules are packed eight to a byte, lowest bit first: column 10 is bit 2 of byte 1.
bool Module(const zint_symbol& s, int row, int column) {
    return (s.encoded_data[row][column >> 3] >> (column & 7)) & 1;
}

// A linear symbol's first row as runs of alike modules; true runs are bars.
std::vector<std::pair<bool, int>> Runs(const zint_symbol& s) {
    std::vector<std::pair<bool, int>> runs;
    for (int x = 0; x < s.width; ++x) {
        const bool bar = Module(s, 0, x);
        if (!runs.empty() && runs.back().first == bar)
            ++runs.back().second;
        else
            runs.emplace_back(bar, 1);
    }
    return runs;
}

// Lays the bars out: each module `module` dots, or for a two-width symbology each narrow
// element `module` dots and each wide one ratio times that.
void LayOutLinear(const zint_symbol& s, int module, double wideRatio, int height,
                  BarcodeSymbol& out) {
    int x = 0;
    for (const auto& [bar, length] : Runs(s)) {
        // With a ratio above 0 a run is just narrow or wide: at module 3 and ratio 2.5 a wide one
        // is lround(7.5) = 8 dots, whether the encoder made it 2 modules or 3. At ratio 0 the run
        // keeps its length, times module.
        int dots = length * module;
        if (wideRatio > 0)
            dots = length > 1 ? static_cast<int>(std::lround(wideRatio * module)) : module;
        if (bar)
            out.rects.emplace_back(x, 0, dots, height);
        x += dots;
    }
    out.size = QSize(x, height);
}

void LayOutMatrix(const zint_symbol& s, int moduleX, int moduleY, BarcodeSymbol& out) {
    for (int row = 0; row < s.rows; ++row) {
        int x = 0;
        while (x < s.width) {
            if (!Module(s, row, x)) {
                ++x;
                continue;
            }
            // Joins neighbouring dark modules of a row into one rectangle: columns 3 to 5 at
            // moduleX 4 become x 12, width 12.
            int end = x;
            while (end < s.width && Module(s, row, end))
                ++end;
            out.rects.emplace_back(x * moduleX, row * moduleY, (end - x) * moduleX, moduleY);
            x = end;
        }
    }
    out.size = QSize(s.width * moduleX, s.rows * moduleY);
}

void LayOutModules(const std::vector<bool>& modules, int module, int height, BarcodeSymbol& out) {
    size_t x = 0;
    while (x < modules.size()) {
        size_t end = x;
        while (end < modules.size() && modules[end] == modules[x])
            ++end;
        if (modules[x])
            out.rects.emplace_back(static_cast<int>(x) * module, 0,
                                   static_cast<int>(end - x) * module, height);
        x = end;
    }
    out.size = QSize(static_cast<int>(modules.size()) * module, height);
}

// Postal symbols: bars of full, upper or lower height in the rows the encoder gives, each row
// its share of height dots.
void LayOutRows(const zint_symbol& s, int module, int height, BarcodeSymbol& out) {
    double total = 0;
    for (int row = 0; row < s.rows; ++row)
        total += s.row_height[row] > 0 ? s.row_height[row] : 1;
    double y = 0;
    for (int row = 0; row < s.rows; ++row) {
        const double share = (s.row_height[row] > 0 ? s.row_height[row] : 1) / total;
        const int top = static_cast<int>(std::lround(y * height));
        y += share;
        const int bottom = static_cast<int>(std::lround(y * height));
        for (int x = 0; x < s.width; ++x)
            if (Module(s, row, x))
                out.rects.emplace_back(x * module, top, module, bottom - top);
    }
    out.size = QSize(s.width * module, height);
}

// EAN and UPC: the guard bars reach into the interpretation line, whose digits stand in groups
// between them (the leading digit of EAN-13 and UPC-A, and UPC's check digit, outside).
void LayOutRetail(const zint_symbol& s, char kind, int module, int height, BarcodeSymbol& out) {
    std::vector<bool> modules;
    for (int x = 0; x < s.width; ++x)
        modules.push_back(Module(s, 0, x));
    const int main = kind == '8' ? 67 : kind == 'E' ? 51 : 95; // modules before any add-on
    std::vector<std::pair<int, int>> guards;                   // [first, last) modules
    if (kind == 'E') {
        guards = {{0, 3}, {45, 51}};
    } else {
        const int centre = kind == '8' ? 32 : 45;
        guards = {{0, 3}, {centre, centre + 5}, {main - 3, main}};
        if (kind == 'U') // UPC-A's first and last characters are as long as the guards
            guards = {{0, 10}, {45, 50}, {85, 95}};
    }
    const int descent = out.showText ? 5 * module : 0;
    LayOutModules(modules, module, height, out);
    for (QRect& r : out.rects) {
        const int first = r.left() / module;
        for (const auto& [from, to] : guards)
            if (first >= from && first < to && first < main)
                r.setHeight(height + descent);
    }
    std::string digits = reinterpret_cast<const char*>(s.text);
    const size_t plus = digits.find('+');
    std::string addOn;
    if (plus != std::string::npos) {
        addOn = digits.substr(plus + 1);
        digits.resize(plus);
    }
    digits.erase(
        std::remove_if(digits.begin(), digits.end(),
                       [](char c) { return !std::isdigit(static_cast<unsigned char>(c)); }),
        digits.end());
    const auto at = [module](double count) { return count * module; };
    const double outside = at(-4.5);
    if (kind == '8' && digits.size() == 8) {
        out.pieces = {{at(17.5), digits.substr(0, 4)}, {at(49.5), digits.substr(4)}};
    } else if (kind == 'E' && digits.size() == 8) {
        out.pieces = {{outside, digits.substr(0, 1)},
                      {at(24), digits.substr(1, 6)},
                      {at(main + 4.5), digits.substr(7)}};
    } else if (kind == 'U' && digits.size() == 12) {
        out.pieces = {{outside, digits.substr(0, 1)},
                      {at(27.5), digits.substr(1, 5)},
                      {at(67.5), digits.substr(6, 5)},
                      {at(main + 4.5), digits.substr(11)}};
    } else if (digits.size() == 13) {
        out.pieces = {{outside, digits.substr(0, 1)},
                      {at(24), digits.substr(1, 6)},
                      {at(70), digits.substr(7)}};
    }
    if (!addOn.empty() && static_cast<int>(modules.size()) > main)
        out.pieces.push_back({at((main + static_cast<double>(modules.size())) / 2), addOn});
    if (out.pieces.empty())
        out.text = digits;
}

// QR field data: error correction letter, input mode, comma, then the data; in manual input a
// character mode letter first ("B" with a four-digit count of bytes). The printer takes the
// first two characters as the switches whatever they are, and the third as the comma after a
// valid input mode ("A" or "M") whatever it is.
std::string QrData(std::string data, int& eccLevel, std::vector<std::string>& notes) {
    // Structured append: "D", the symbol's number and the count of symbols (two digits each),
    // a parity byte in hex and a comma come before the switches.
    if (data.size() > 8 && data[0] == 'D' && data[7] == ',' &&
        std::all_of(data.begin() + 1, data.begin() + 5,
                    [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }) &&
        std::isxdigit(static_cast<unsigned char>(data[5])) &&
        std::isxdigit(static_cast<unsigned char>(data[6]))) {
        notes.push_back("symbol " + data.substr(1, 2) + " of " + data.substr(3, 2) +
                        " is drawn as a symbol of its own");
        data = data.substr(8);
    }
    if (data.size() < 2) {
        notes.push_back("the field data is shorter than its switches (such as QA,)");
        return {};
    }
    switch (data[0]) {
    case 'L':
        eccLevel = 1;
        break;
    case 'M':
        eccLevel = 2;
        break;
    case 'Q':
        eccLevel = 3;
        break;
    case 'H':
        eccLevel = 4;
        break;
    default:
        notes.push_back(std::string("the field data does not start with its switches (such as "
                                    "QA,): \"") +
                        data.substr(0, 2) + "\" is taken as them");
        break;
    }
    const char input = data[1];
    if (input != 'A' && input != 'M') {
        if (notes.empty())
            notes.push_back(std::string("input mode ") + input +
                            " is neither A nor M: the data starts after it");
        return data.substr(2);
    }
    if (data.size() > 2 && data[2] != ',')
        notes.push_back(std::string("\"") + data[2] +
                        "\" stands where the comma after the switches belongs; taken as it");
    std::string rest = data.substr(std::min<size_t>(3, data.size()));
    if (input == 'M' && !rest.empty()) {
        const char mode = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
        if (mode == 'B') {
            size_t count = 0;
            bool counted = rest.size() >= 5;
            for (size_t k = 1; k < 5 && k < rest.size(); ++k) {
                if (!std::isdigit(static_cast<unsigned char>(rest[k])))
                    counted = false;
                else
                    count = count * 10 + static_cast<size_t>(rest[k] - '0');
            }
            if (!counted) {
                notes.push_back("byte mode needs a four-digit count after B");
                return rest.substr(1);
            }
            rest = rest.substr(5);
            if (count < rest.size())
                rest.resize(count);
            return rest;
        }
        if (mode != 'N' && mode != 'A' && mode != 'K')
            notes.push_back(std::string("character mode ") + rest[0] +
                            " is none of N, A, B, K; taken as data");
        else
            rest = rest.substr(1);
    }
    return rest;
}

// UPC-E's six digits (after the number system) of a UPC-A number given as 10 digits, or 11
// with its number system first; nothing when its zeros do not stand where UPC-E drops them.
std::optional<std::string> ZeroSuppressed(const std::string& digits) {
    if (!std::all_of(digits.begin(), digits.end(),
                     [](char c) { return std::isdigit(static_cast<unsigned char>(c)); }))
        return std::nullopt;
    const std::string system = digits.size() == 11 ? digits.substr(0, 1) : "0";
    if (system != "0" && system != "1")
        return std::nullopt;
    const std::string m = digits.substr(digits.size() - 10, 5); // manufacturer
    const std::string p = digits.substr(digits.size() - 5);     // product
    std::string e;
    if (m[2] <= '2' && m.substr(3) == "00" && p.substr(0, 2) == "00")
        e = m.substr(0, 2) + p.substr(2) + m[2];
    else if (m.substr(3) == "00" && p.substr(0, 3) == "000")
        e = m.substr(0, 3) + p.substr(3) + "3";
    else if (m[4] == '0' && p.substr(0, 4) == "0000")
        e = m.substr(0, 4) + p.substr(4) + "4";
    else if (p.substr(0, 4) == "0000" && p[4] >= '5')
        e = m + p.substr(4);
    else
        return std::nullopt;
    return system + e;
}

// Data Matrix field data with its escape sequences (quality 200): escape then 1 is FNC1, then
// d and three digits a byte, twice the escape the escape itself.
std::string MatrixEscapes(const std::string& data, char escape, bool& gs1,
                          std::vector<std::string>& notes) {
    std::string out;
    gs1 = false;
    for (size_t i = 0; i < data.size(); ++i) {
        if (data[i] != escape || i + 1 >= data.size()) {
            out += data[i];
            continue;
        }
        const char c = data[i + 1];
        if (c == escape) {
            out += escape;
            ++i;
        } else if (c == '1') {
            if (out.empty())
                gs1 = true;
            else
                out += '\x1D';
            ++i;
        } else if ((c == 'd' || c == 'D') && i + 4 < data.size() &&
                   std::isdigit(static_cast<unsigned char>(data[i + 2])) &&
                   std::isdigit(static_cast<unsigned char>(data[i + 3])) &&
                   std::isdigit(static_cast<unsigned char>(data[i + 4]))) {
            const int byte = std::stoi(data.substr(i + 2, 3));
            if (byte <= 255)
                out += static_cast<char>(byte);
            else
                notes.push_back("escape " + data.substr(i, 5) + " is no byte; left out");
            i += 4;
        } else {
            notes.push_back(std::string("escape sequence ") + escape + c +
                            " is not drawn by the preview; left out");
            ++i;
        }
    }
    return out;
}

// Encodes data into s; false, with libzint's reason in out.error, when it refuses.
bool Encoded(zint_symbol& s, const std::string& data, BarcodeSymbol& out) {
    if (ZBarcode_Encode(&s, reinterpret_cast<const unsigned char*>(data.data()),
                        static_cast<int>(data.size())) < ZINT_ERROR)
        return true;
    out.error = s.errtxt;
    return false;
}

} // namespace

BarcodeSymbol EncodeBarcode(const BarcodeRequest& r) {
    BarcodeSymbol out;
    const Params p(r.params);
    const int module = std::max(1, r.moduleWidth);
    Symbol s(ZBarcode_Create());
    if (!s) {
        out.error = "out of memory";
        return out;
    }
    s->input_mode = DATA_MODE;
    s->show_hrt = 1;
    std::string data = r.data;
    int height = r.height;
    double wideRatio = 0;
    bool linear = true;
    char retail = 0; // EAN-13 ('3'), EAN-8 ('8'), UPC-A ('U') or UPC-E ('E')
    out.orientation = Orientation(p.Letter(0, r.orientation), r.orientation);
    // The height, the interpretation line and whether it stands above, from parameter first
    // on: how most linear symbols' parameters go on after the orientation.
    const auto heightAndText = [&](size_t first, bool shown, bool above) {
        height = p.Number(first, r.height, 1, 32000);
        out.showText = p.YesNo(first + 1, shown);
        out.textAbove = p.YesNo(first + 2, above);
    };
    switch (r.type) {
    case 'C': {
        heightAndText(1, true, false);
        const char mode = p.Letter(5, 'N');
        if (mode == 'D' && data.find('(') != std::string::npos) {
            // GS1-128: application identifiers in parentheses, which the printer strips from the
            // symbol (with blanks) and keeps in the interpretation line. The printer puts the
            // check digit of an SSCC or GTIN itself and judges the identifiers' contents no
            // further.
            s->symbology = BARCODE_GS1_128;
            s->input_mode = GS1_MODE | GS1PARENS_MODE | GS1NOCHECK_MODE;
            data.erase(std::remove(data.begin(), data.end(), ' '), data.end());
            data = WithKeyCheckDigits(data);
            break;
        }
        if (mode != 'N' && mode != 'A' && mode != 'U' && mode != 'D')
            out.notes.push_back(std::string("mode ") + mode + " is none of N, U, A, D; drawn as N");
        // The UCC check digit after the data (mode U adds its own, mode D judges itself).
        if (p.YesNo(4, false) && mode != 'U' && mode != 'D')
            data = WithUccCheckDigit(data, mode != 'A');
        const Code128Symbol code = EncodeCode128(data, mode);
        out.notes.insert(out.notes.end(), code.notes.begin(), code.notes.end());
        if (!code.error.empty()) {
            out.error = code.error;
            return out;
        }
        LayOutModules(code.modules, module, height, out);
        out.text = code.text;
        out.textHeight = std::max(10, 9 * module);
        return out;
    }
    case '3':
        s->symbology = BARCODE_CODE39;
        s->option_2 = p.YesNo(1, false) ? 1 : 0;
        heightAndText(2, true, false);
        wideRatio = r.ratio;
        break;
    case 'E':
    case '8':
        s->symbology = data.size() == (r.type == 'E' ? 13u : 8u) ? BARCODE_EANX_CHK : BARCODE_EANX;
        heightAndText(1, true, false);
        retail = r.type == 'E' ? '3' : '8';
        break;
    case 'U':
        s->symbology = data.size() == 12 ? BARCODE_UPCA_CHK : BARCODE_UPCA;
        heightAndText(1, true, false);
        retail = 'U';
        break;
    case '9':
        if (data.size() == 10 || data.size() == 11) {
            // A UPC-A number (with or without its number system): the printer suppresses its
            // zeros into the six digits of UPC-E.
            const std::optional<std::string> six = ZeroSuppressed(data);
            if (!six) {
                out.error = "the UPC-A number " + data + " has no UPC-E form";
                return out;
            }
            data = *six;
        }
        s->symbology = data.size() == 8 ? BARCODE_UPCE_CHK : BARCODE_UPCE;
        heightAndText(1, true, false);
        retail = 'E';
        break;
    case 'S':
        // The two- or five-digit add-on of an EAN or UPC symbol, drawn as a field of its own.
        s->symbology = BARCODE_EANX;
        heightAndText(1, true, true);
        if (data.size() != 2 && data.size() != 5) {
            out.error = "an add-on holds 2 or 5 digits";
            return out;
        }
        break;
    case '2':
        s->symbology = BARCODE_C25INTER;
        if (std::any_of(data.begin(), data.end(),
                        [](char c) { return !std::isdigit(static_cast<unsigned char>(c)); })) {
            out.notes.push_back("interleaved 2 of 5 holds digits only; \"" + data +
                                "\" is drawn without its other characters");
            data.erase(
                std::remove_if(data.begin(), data.end(),
                               [](char c) { return !std::isdigit(static_cast<unsigned char>(c)); }),
                data.end());
        }
        heightAndText(1, true, false);
        s->option_2 = p.YesNo(4, false) ? 1 : 0;
        wideRatio = r.ratio;
        break;
    case 'A':
        s->symbology = BARCODE_CODE93;
        heightAndText(1, true, false);
        break;
    case 'Q': {
        // The symbol always stands upright: the command has no orientation of its own.
        out.orientation = 'N';
        s->symbology = BARCODE_QRCODE;
        if (p.Number(1, 2, 1, 2) == 1)
            out.notes.push_back("model 1 is drawn as model 2");
        const int defaultMagnification = r.dpmm <= 6 ? 1 : r.dpmm <= 8 ? 2 : r.dpmm <= 12 ? 3 : 6;
        const int magnification = p.Number(2, defaultMagnification, 1, 100);
        int ecc = 3;
        switch (p.Letter(3, 'Q')) {
        case 'H':
            ecc = 4;
            break;
        case 'M':
            ecc = 2;
            break;
        case 'L':
            ecc = 1;
            break;
        default:
            ecc = 3;
            break;
        }
        data = QrData(data, ecc, out.notes);
        s->option_1 = ecc;
        linear = false;
        if (!Encoded(*s, data, out))
            return out;
        LayOutMatrix(*s, magnification, magnification, out);
        return out;
    }
    case 'X': {
        s->symbology = BARCODE_DATAMATRIX;
        const int element = p.Number(1, module, 1, 10000);
        if (p.Number(2, 200, 0, 200) != 200)
            out.notes.push_back("quality below 200 is drawn as ECC 200");
        if (!p.Text(3).empty() || !p.Text(4).empty())
            out.notes.push_back("columns and rows are chosen by the encoder");
        // The printer sets a square symbol unless the aspect ratio asks for a rectangle (2).
        if (p.Number(7, 1, 1, 2) == 1)
            s->option_3 = DM_SQUARE;
        const std::string escape = r.params.size() > 6 ? r.params[6] : std::string();
        bool gs1 = false;
        data = MatrixEscapes(data, escape.empty() ? '~' : escape[0], gs1, out.notes);
        if (gs1) {
            if (const std::optional<std::string> bracketed = BracketedGs1(data)) {
                s->input_mode = GS1_MODE | GS1NOCHECK_MODE;
                data = *bracketed;
            } else {
                out.notes.push_back("FNC1 starts data that is no GS1 element string; drawn "
                                    "without it");
            }
        }
        if (!Encoded(*s, data, out))
            return out;
        LayOutMatrix(*s, element, element, out);
        return out;
    }
    case 'Z': {
        // The postal symbols: POSTNET (0), PLANET (1) and the Intelligent Mail barcode (3).
        heightAndText(1, false, false);
        const int type = p.Number(4, 0, 0, 3);
        s->symbology = type == 1   ? BARCODE_PLANET
                       : type == 3 ? BARCODE_USPS_IMAIL
                                   : BARCODE_POSTNET;
        if (type == 2)
            out.notes.push_back("postal code type 2 is reserved; drawn as POSTNET");
        if (type == 3 && data.size() > 20 && data.find('-') == std::string::npos)
            data.insert(20, "-"); // the tracking code's 20 digits, then the routing code
        if (!Encoded(*s, data, out))
            return out;
        LayOutRows(*s, module, height, out);
        out.text = reinterpret_cast<const char*>(s->text);
        if (out.text.empty())
            out.text = data;
        out.textHeight = std::max(10, 9 * module);
        return out;
    }
    case 'O':
    case '0': {
        s->symbology = BARCODE_AZTEC;
        const int defaultMagnification = r.dpmm <= 6 ? 1 : r.dpmm <= 8 ? 2 : r.dpmm <= 12 ? 3 : 6;
        const int magnification = p.Number(1, defaultMagnification, 1, 10);
        if (p.YesNo(2, false))
            s->input_mode |= ESCAPE_MODE; // extended channel interpretations in the data
        const int size = p.Number(3, 0, 0, 300);
        if (size >= 1 && size <= 99)
            s->option_1 = size <= 16 ? 1 : size <= 29 ? 2 : size <= 42 ? 3 : 4;
        else if (size >= 101 && size <= 104)
            s->option_2 = size - 100;
        else if (size >= 201 && size <= 232)
            s->option_2 = size - 200 + 4;
        else if (size == 300)
            out.notes.push_back("the rune is drawn as a full symbol");
        if (p.YesNo(4, false))
            out.notes.push_back("the menu symbol flag is not drawn");
        if (!Encoded(*s, data, out))
            return out;
        LayOutMatrix(*s, magnification, magnification, out);
        return out;
    }
    case '7': {
        const int askedRowHeight = p.Number(1, 0, 1, 32000);
        s->option_1 = p.Number(2, 0, 0, 8);
        const int columns = p.Number(3, 0, 0, 30);
        const int rows = p.Number(4, 0, 0, 90);
        if (columns > 0)
            s->option_2 = columns;
        if (rows >= 3)
            s->option_3 = rows;
        const bool truncated = p.YesNo(5, false);
        s->symbology = truncated ? BARCODE_PDF417COMP : BARCODE_PDF417;
        if (columns > 0 && rows >= 3 && columns * rows > 928) {
            out.error = std::to_string(columns) + " columns by " + std::to_string(rows) +
                        " rows exceed 928 code words: the printer prints no symbol";
            return out;
        }
        if (!Encoded(*s, data, out))
            return out;
        // Columns and rows both fixed: data they cannot hold prints no symbol, where the
        // encoder would add rows.
        const int drawnColumns = (s->width - 1) / 17 - (truncated ? 2 : 4);
        if (columns > 0 && rows >= 3 && (s->rows > rows || drawnColumns != columns)) {
            out.error = "the data needs more code words than " + std::to_string(columns) +
                        " columns by " + std::to_string(rows) +
                        " rows hold: the printer prints no symbol";
            return out;
        }
        // Without a row height, ^BY's height is the whole symbol's, in whole dots a row.
        const int rowHeight =
            askedRowHeight > 0 ? askedRowHeight : std::max(1, r.height / std::max(1, s->rows));
        LayOutMatrix(*s, module, rowHeight, out);
        return out;
    }
    case 'D': {
        out.orientation = 'N';
        s->symbology = BARCODE_MAXICODE;
        const int mode = p.Number(0, 2, 2, 6);
        s->option_1 = mode;
        if (mode == 2 || mode == 3) {
            // The printer's structured message: class of service (3), country (3), postal code
            // (9 digits in mode 2, 6 characters in mode 3), then the secondary message. The
            // encoder takes postal code, country and service as its primary message.
            const size_t postal = mode == 2 ? 9 : 6;
            if (data.size() < 6 + postal) {
                out.error = "mode " + std::to_string(mode) +
                            " needs class of service, country "
                            "and postal code in its field data";
                return out;
            }
            const std::string primary =
                data.substr(6, postal) + data.substr(3, 3) + data.substr(0, 3);
            std::snprintf(s->primary, sizeof s->primary, "%s", primary.c_str());
            data = data.substr(6 + postal);
        }
        if (!Encoded(*s, data, out) || ZBarcode_Buffer(s.get(), 0) >= ZINT_ERROR ||
            s->bitmap == nullptr) {
            out.error = s->errtxt;
            return out;
        }
        // Black where the encoder drew, see-through elsewhere: a field never whitens others.
        QImage raster(s->bitmap_width, s->bitmap_height, QImage::Format_ARGB32);
        for (int y = 0; y < s->bitmap_height; ++y) {
            auto* line = reinterpret_cast<QRgb*>(raster.scanLine(y));
            for (int x = 0; x < s->bitmap_width; ++x)
                line[x] = s->bitmap[(static_cast<size_t>(y) * s->bitmap_width + x) * 3] < 128
                              ? 0xFF000000u
                              : 0u;
        }
        // A MaxiCode symbol is 28.14 by 26.91 mm whatever the density.
        const QSize size(static_cast<int>(std::lround(28.14 * r.dpmm)),
                         static_cast<int>(std::lround(26.91 * r.dpmm)));
        out.raster = raster.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        out.size = size;
        return out;
    }
    default:
        out.error = std::string("no symbology ") + r.type;
        return out;
    }
    if (linear) {
        if (!Encoded(*s, data, out))
            return out;
        out.textHeight = std::max(10, 9 * module);
        if (retail != 0) {
            LayOutRetail(*s, retail, module, height, out);
            return out;
        }
        LayOutLinear(*s, module, wideRatio, height, out);
        out.text = reinterpret_cast<const char*>(s->text);
        if (out.text.empty())
            out.text = data;
    }
    return out;
}

} // namespace zplrender
