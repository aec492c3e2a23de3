/*
 * Turns one barcode request into rectangles or an image in dots, together with the text and notes
 * the caller needs to draw it. EncodeBarcode reads the command's parameters through Params, sets
 * up a libzint symbol, prepares the field data for that symbology and encodes it. Linear types
 * leave the switch with break and share the encoding and LayOutLinear at the end, while matrix
 * types and MaxiCode encode, lay out and return inside their own case. A failure fills the error
 * text and returns at once; notes report parameters that are drawn otherwise than asked.
 */
#include "barcode.h"

#include <zint.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>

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

// Code 128 field data may hold the printer's invocation codes (">" and a character) that pick a
// subset or insert a function character; the encoder picks subsets itself.
std::string WithoutInvocations(const std::string& data) {
    std::string out;
    for (size_t i = 0; i < data.size(); ++i) {
        // A doubled ">" yields one, and ">" with a digit or one of : ; < = yields nothing, so
        // ">;12>>3" becomes "12>3". Any other pair, and a ">" at the very end, stays in the data.
        if (data[i] == '>' && i + 1 < data.size()) {
            const char c = data[i + 1];
            if (c == '>') {
                out += '>';
                ++i;
                continue;
            }
            if ((c >= '0' && c <= '9') || c == ':' || c == ';' || c == '<' || c == '=') {
                ++i;
                continue;
            }
        }
        out += data[i];
    }
    return out;
}

// QR field data: error correction letter, input mode, comma, then the data.
std::string QrData(const std::string& data, int& eccLevel) {
    // Without a comma in third place the data is taken whole and eccLevel keeps the caller's
    // value. An unknown first letter also leaves the level alone.
    if (data.size() >= 3 && data[2] == ',') {
        switch (std::toupper(static_cast<unsigned char>(data[0]))) {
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
            break;
        }
        std::string rest = data.substr(3);
        if (std::toupper(static_cast<unsigned char>(data[1])) == 'M' && !rest.empty()) {
            // Manual input: a mode letter, and for bytes ("B") a four-digit count.
            const char mode = static_cast<char>(std::toupper(static_cast<unsigned char>(rest[0])));
            // "MM,B0005HELLO" sets level 2 and leaves "B0005HELLO"; dropping the B and four digits
            // gives "HELLO". The min keeps substr in range when the count is cut short. The count
            // itself isn't compared with the data.
            rest = rest.substr(mode == 'B' ? std::min<size_t>(5, rest.size()) : 1);
        }
        return rest;
    }
    return data;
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
    // The first parameter is read as an orientation here for all types; the QR and MaxiCode cases
    // set N again.
    out.orientation = Orientation(p.Letter(0, r.orientation), r.orientation);
    switch (r.type) {
    case 'C': {
        height = p.Number(1, r.height, 1, 32000);
        out.showText = p.YesNo(2, true);
        out.textAbove = p.YesNo(3, false);
        const char mode = p.Letter(5, 'N');
        if (mode == 'D') {
            // GS1-128: application identifiers in parentheses, which the printer strips from the
            // symbol (with blanks) and keeps in the interpretation line. Like the printer, the
            // encoder does not judge the identifiers' contents.
            s->symbology = BARCODE_GS1_128;
            s->input_mode = GS1_MODE | GS1PARENS_MODE | GS1NOCHECK_MODE;
            data.erase(std::remove(data.begin(), data.end(), ' '), data.end());
            break;
        }
        if (mode == 'U')
            out.notes.push_back("mode U is drawn as plain Code 128");
        s->symbology = BARCODE_CODE128;
        data = WithoutInvocations(data);
        break;
    }
    case '3':
        s->symbology = BARCODE_CODE39;
        s->option_2 = p.YesNo(1, false) ? 1 : 0;
        height = p.Number(2, r.height, 1, 32000);
        out.showText = p.YesNo(3, true);
        out.textAbove = p.YesNo(4, false);
        wideRatio = r.ratio;
        break;
    case 'E':
    case '8':
        // A number of full length, 13 or 8 digits, already carries its check digit, which the CHK
        // symbology verifies; for 12 or 7 digits the encoder works it out.
        s->symbology = data.size() == (r.type == 'E' ? 13u : 8u) ? BARCODE_EANX_CHK : BARCODE_EANX;
        height = p.Number(1, r.height, 1, 32000);
        out.showText = p.YesNo(2, true);
        out.textAbove = p.YesNo(3, false);
        break;
    case 'U':
        s->symbology = data.size() == 12 ? BARCODE_UPCA_CHK : BARCODE_UPCA;
        height = p.Number(1, r.height, 1, 32000);
        out.showText = p.YesNo(2, true);
        out.textAbove = p.YesNo(3, false);
        break;
    case '2':
        s->symbology = BARCODE_C25INTER;
        height = p.Number(1, r.height, 1, 32000);
        out.showText = p.YesNo(2, true);
        out.textAbove = p.YesNo(3, false);
        s->option_2 = p.YesNo(4, false) ? 1 : 0;
        wideRatio = r.ratio;
        break;
    case 'A':
        s->symbology = BARCODE_CODE93;
        height = p.Number(1, r.height, 1, 32000);
        out.showText = p.YesNo(2, true);
        out.textAbove = p.YesNo(3, false);
        break;
    case 'Q': {
        // The symbol always stands upright: the command has no orientation of its own.
        out.orientation = 'N';
        s->symbology = BARCODE_QRCODE;
        if (p.Number(1, 2, 1, 2) == 1)
            out.notes.push_back("model 1 is drawn as model 2");
        // Dots per module grow with the density: up to 6 dots per mm gives 1, 8 gives 2, 12 gives
        // 3 and more than 12 gives 6.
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
        // The command's level is only the starting value: a level letter in the field data
        // replaces it.
        data = QrData(data, ecc);
        s->option_1 = ecc;
        linear = false;
        // Results below ZINT_ERROR are warnings and still leave a symbol to draw.
        if (ZBarcode_Encode(s.get(), reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size())) >= ZINT_ERROR) {
            out.error = s->errtxt;
            return out;
        }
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
        if (ZBarcode_Encode(s.get(), reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size())) >= ZINT_ERROR) {
            out.error = s->errtxt;
            return out;
        }
        LayOutMatrix(*s, element, element, out);
        return out;
    }
    case '7': {
        const int rowHeight = p.Number(1, r.height, 1, 32000);
        s->option_1 = p.Number(2, 0, 0, 8);
        const int columns = p.Number(3, 0, 0, 30);
        const int rows = p.Number(4, 0, 0, 90);
        if (columns > 0)
            s->option_2 = columns;
        // PDF417 has no symbol with fewer than 3 rows, so 1 and 2 are left to the encoder, just as
        // 0 is.
        if (rows >= 3)
            s->option_3 = rows;
        s->symbology = p.YesNo(5, false) ? BARCODE_PDF417COMP : BARCODE_PDF417;
        if (ZBarcode_Encode(s.get(), reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size())) >= ZINT_ERROR) {
            out.error = s->errtxt;
            return out;
        }
        // Modules are module dots wide but rowHeight dots tall, unlike the square cells of the QR
        // and Data Matrix cases.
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
            // In mode 2, "001840123456789" is service 001, country 840 and postal code 123456789,
            // which gives "123456789840001". The length check above keeps these substr calls in
            // range.
            const std::string primary =
                data.substr(6, postal) + data.substr(3, 3) + data.substr(0, 3);
            std::snprintf(s->primary, sizeof s->primary, "%s", primary.c_str());
            data = data.substr(6 + postal);
        }
        if (ZBarcode_Encode(s.get(), reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size())) >= ZINT_ERROR ||
            ZBarcode_Buffer(s.get(), 0) >= ZINT_ERROR || s->bitmap == nullptr) {
            out.error = s->errtxt;
            return out;
        }
        // Black where the encoder drew, see-through elsewhere: a field never whitens others.
        QImage raster(s->bitmap_width, s->bitmap_height, QImage::Format_ARGB32);
        // The bitmap has three bytes a pixel, and the first is enough to tell dark from light.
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
        // The fast transformation copies pixels without blending, so each stays fully black or
        // fully transparent. At 8 dots per mm the size is 225 by 215.
        out.raster = raster.scaled(size, Qt::IgnoreAspectRatio, Qt::FastTransformation);
        out.size = size;
        return out;
    }
    default:
        out.error = std::string("no symbology ") + r.type;
        return out;
    }
    if (linear) {
        if (ZBarcode_Encode(s.get(), reinterpret_cast<const unsigned char*>(data.data()),
                            static_cast<int>(data.size())) >= ZINT_ERROR) {
            out.error = s->errtxt;
            return out;
        }
        LayOutLinear(*s, module, wideRatio, height, out);
        out.text = reinterpret_cast<const char*>(s->text);
        if (out.text.empty())
            out.text = data;
        // Nine dots per module but at least 10: module 1 gives 10, module 2 gives 18.
        out.textHeight = std::max(10, 9 * module);
    }
    return out;
}

} // namespace zplrender
