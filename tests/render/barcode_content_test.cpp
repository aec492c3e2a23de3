// Barcodes with the printer's contents and widths: Code 128 in every mode with the subsets the
// printer picks (the width in modules tells them apart), GS1 strings with their separators,
// Data Matrix escapes, QR switches, Interleaved 2 of 5 with stray characters, EAN/UPC guard
// bars and split digits, add-ons and Aztec. zxing-cpp reads every symbol back.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "label_renderer.h"
#include "render_test_support.h"

namespace {

using rendertest::Black;
using rendertest::InkBounds;

struct Rendered {
    QImage image;
    std::vector<std::string> warnings;
};

Rendered Render(const std::string& zpl) {
    const zplrender::RenderResult result = zplrender::RenderZpl(zpl);
    Rendered out;
    EXPECT_EQ(result.labels.size(), 1u) << zpl;
    if (!result.labels.empty())
        out.image = result.labels.front().image;
    for (const zplrender::RenderWarning& w : result.warnings)
        out.warnings.push_back(zplrender::FormatWarning(w));
    return out;
}

ZXing::Result Read(const QImage& image, ZXing::BarcodeFormat format, bool pure = false) {
    QImage source = image;
    if (pure) {
        const QRect ink = InkBounds(image);
        source = image.copy(ink.adjusted(-20, -20, 20, 20));
    }
    const QImage gray = source.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(),
                                ZXing::ImageFormat::Lum, static_cast<int>(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(format);
    hints.setTryHarder(true);
    hints.setIsPure(pure);
    return ZXing::ReadBarcode(view, hints);
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

struct Code128Case {
    const char* name;
    std::string mode; // ^BC's sixth parameter
    std::string data;
    int modules;      // start to stop, each character 11, the stop 13
    std::string text; // as read, a GS1 separator as 0x1D
    std::string symbology;
};

// Every character of subsets B and C (and A's control characters, through ^FH), so that each
// code value's pattern is read once.
std::string AllOfB() {
    std::string s;
    for (char c = ' '; c <= '}'; ++c)
        if (c != '^' && c != '>')
            s += c;
    return s;
}
std::string AllOfC() {
    std::string s = ">;";
    for (int v = 0; v < 100; ++v)
        s += std::to_string(v / 10) + std::to_string(v % 10);
    return s;
}
std::string Controls(bool hex) {
    std::string s;
    for (int c = 0; c < 32; ++c) {
        if (hex) {
            const char* digits = "0123456789ABCDEF";
            s += std::string("_") + digits[c / 16] + digits[c % 16];
        } else {
            s += static_cast<char>(c);
        }
    }
    return s;
}

TEST(BarcodeContent, Code128SubsetsAndFunctionCharactersAsThePrinterPicksThem) {
    const std::string gs = "\x1D";
    std::string allC;
    for (size_t k = 2; k < AllOfC().size(); ++k)
        allC += AllOfC()[k];
    const Code128Case cases[] = {
        {"EveryB", "N", AllOfB() + ">0>=", 0, AllOfB() + ">~", "]C0"},
        {"EveryC", "N", AllOfC(), 11 * 102 + 13, allC, "]C0"},
        // Mode N stays in subset B: ten digits are ten characters.
        {"DigitsStayInB", "N", "1234567890", 11 * 12 + 13, "1234567890", "]C0"},
        {"StartC", "N", ">;1234567890", 11 * 7 + 13, "1234567890", "]C0"},
        {"SwitchToC", "N", ">:AB>512345678", 11 * 9 + 13, "AB12345678", "]C0"},
        {"StartAControl", "N", ">9AB", 11 * 4 + 13, "AB", "]C0"},
        {"Gs1ByInvocation", "N", ">;>842098028>892612345678901234567",
         11 * (1 + 1 + 4 + 1 + 10 + 1) + 13, "42098028" + gs + "92612345678901234567", "]C1"},
        {"LiteralGreaterThan", "N", "A>0B", 11 * 5 + 13, "A>B", "]C0"},
        // Mode A: four digits or more go to subset C, an odd run keeps its first digit in B.
        {"AutomaticRun", "A", "ABC1234567", 11 * 10 + 13, "ABC1234567", "]C0"},
        {"AutomaticDigits", "A", "123456", 11 * 5 + 13, "123456", "]C0"},
        // Mode U: 19 digits and the check digit, after FNC1.
        {"CaseCode", "U", "0010614141123456789", 11 * 13 + 13, "00106141411234567897", "]C1"},
        {"CaseCodePadded", "U", "10614141123456789", 11 * 13 + 13, "00106141411234567897", "]C1"},
        // Mode D: GS1 with parentheses (the library's GS1 mode) and without (>8 separates).
        {"Gs1Parentheses", "D", "(10)ABC123(01)00012345678905", 0,
         "10ABC123" + gs + "0100012345678905", "]C1"},
        {"Gs1Plain", "D", "10ABC123>80100012345678905", 0, "10ABC123" + gs + "0100012345678905",
         "]C1"},
    };
    for (const Code128Case& c : cases) {
        const std::string zpl =
            "^XA^PW2400^LL400^BY2^FO100,100^BCN,120,N,N,N," + c.mode + "^FD" + c.data + "^FS^XZ";
        const Rendered r = Render(zpl);
        EXPECT_TRUE(r.warnings.empty()) << c.name << ": " << Joined(r.warnings);
        const ZXing::Result result = Read(r.image, ZXing::BarcodeFormat::Code128);
        ASSERT_TRUE(result.isValid()) << c.name << ": " << zpl;
        EXPECT_EQ(result.text(), c.text) << c.name;
        EXPECT_EQ(result.symbologyIdentifier(), c.symbology) << c.name;
        if (c.modules > 0) {
            const QRect ink = InkBounds(r.image);
            EXPECT_EQ(ink.left(), 100) << c.name;
            EXPECT_EQ(ink.width(), c.modules * 2) << c.name;
        }
    }
}

TEST(BarcodeContent, Code128SubsetAControlCharacters) {
    const std::string zpl =
        "^XA^PW2400^LL400^BY2^FO100,100^BCN,120,N,N,N^FH^FD>9" + Controls(true) + "AZ^FS^XZ";
    const Rendered r = Render(zpl);
    EXPECT_TRUE(r.warnings.empty()) << Joined(r.warnings);
    const ZXing::Result result = Read(r.image, ZXing::BarcodeFormat::Code128);
    ASSERT_TRUE(result.isValid());
    EXPECT_EQ(result.text(), Controls(false) + "AZ");
    EXPECT_EQ(InkBounds(r.image).width(), (11 * (1 + 34 + 1) + 13) * 2);
}

TEST(BarcodeContent, Code128ModuleWidthFollowsBy) {
    for (int module : {1, 2, 3, 5}) {
        const std::string zpl = "^XA^PW2400^LL300^BY" + std::to_string(module) +
                                "^FO50,50^BCN,100,N^FDPRANDLE 128^FS^XZ";
        const QRect ink = InkBounds(Render(zpl).image);
        EXPECT_EQ(ink.width(), (11 * 13 + 13) * module) << zpl;
    }
}

struct ContentCase {
    const char* name;
    std::string field; // the barcode command and its field data
    ZXing::BarcodeFormat format;
    std::string text;
    bool pure;
    const char* warning; // a part of the one warning expected, or nullptr
};

TEST(BarcodeContent, SymbolsReadBackWithTheirContents) {
    const std::string gs = "\x1D";
    const ContentCase cases[] = {
        {"MatrixGs1Escape", "^BXN,8,200,,,,_^FD_110ABC_10100012345678905^FS",
         ZXing::BarcodeFormat::DataMatrix, "10ABC" + gs + "0100012345678905", true, nullptr},
        {"MatrixByteEscape", "^BXN,8,200,,,,_^FDA_d066C__^FS", ZXing::BarcodeFormat::DataMatrix,
         "ABC_", true, nullptr},
        {"MatrixDefaultEscapeIsTilde", "^BXN,8,200^FD~d065~~^FS", ZXing::BarcodeFormat::DataMatrix,
         "A~", true, nullptr},
        {"QrAutomatic", "^BQN,2,5^FDMA,PRANDLE QR 42^FS", ZXing::BarcodeFormat::QRCode,
         "PRANDLE QR 42", false, nullptr},
        {"QrManualBytes", "^BQN,2,5^FDLM,B0005HELLOWORLD^FS", ZXing::BarcodeFormat::QRCode, "HELLO",
         false, nullptr},
        {"QrManualNumeric", "^BQN,2,5^FDHM,N0123456789^FS", ZXing::BarcodeFormat::QRCode,
         "0123456789", false, nullptr},
        // Without switches the first two characters are taken as them; after a valid
        // input mode the third as the comma.
        {"QrWithoutSwitches", "^BQN,2,5^FDhttps://example.com/x^FS", ZXing::BarcodeFormat::QRCode,
         "tps://example.com/x", false, "switches"},
        {"QrValidSwitchesNoComma", "^BQN,2,5^FDQAF4ED7mhfcg^FS", ZXing::BarcodeFormat::QRCode,
         "4ED7mhfcg", false, "comma"},
        {"QrStructuredAppend", "^BQN,2,5^FDD0302A1,MA,PART TWO^FS", ZXing::BarcodeFormat::QRCode,
         "PART TWO", false, "of its own"},
        {"QrValidLevelOnly", "^BQN,2,5^FDH4ED7mhfcg^FS", ZXing::BarcodeFormat::QRCode, "ED7mhfcg",
         false, "input mode"},
        {"Interleaved2of5StrayCharacters", "^B2N,100,N,N,N^FD>;123456^FS",
         ZXing::BarcodeFormat::ITF, "123456", false, "digits only"},
        {"Aztec", "^BON,4^FDPRANDLE AZTEC 1234^FS", ZXing::BarcodeFormat::Aztec,
         "PRANDLE AZTEC 1234", true, nullptr},
        {"AztecCompact", "^B0N,4,N,102^FDAZ12^FS", ZXing::BarcodeFormat::Aztec, "AZ12", true,
         nullptr},
        {"UpcE", "^B9N,100,Y,N^FD0123456^FS", ZXing::BarcodeFormat::UPCE, "01234565", false,
         nullptr},
    };
    for (const ContentCase& c : cases) {
        const std::string zpl = "^XA^PW1200^LL1200^BY2^FO200,200" + c.field + "^XZ";
        const Rendered r = Render(zpl);
        if (c.warning == nullptr) {
            EXPECT_TRUE(r.warnings.empty()) << c.name << ": " << Joined(r.warnings);
        } else {
            ASSERT_EQ(r.warnings.size(), 1u) << c.name << ": " << Joined(r.warnings);
            EXPECT_NE(r.warnings[0].find(c.warning), std::string::npos) << r.warnings[0];
        }
        const ZXing::Result result = Read(r.image, c.format, c.pure);
        ASSERT_TRUE(result.isValid()) << c.name << ": " << zpl;
        EXPECT_EQ(result.text(), c.text) << c.name;
    }
}

struct RetailCase {
    const char* command;
    std::string data;
    int modules;        // of the bars
    int guardStarts[3]; // module where each guard pattern starts (-1: none)
    int groups;         // pieces of the interpretation line under and beside the bars
    bool leadingDigitOutside;
};

TEST(BarcodeContent, RetailSymbolsHaveLongGuardsAndSplitDigits) {
    const RetailCase cases[] = {
        {"^BEN,100,Y,N", "400638133393", 95, {0, 45, 92}, 3, true},
        {"^B8N,100,Y,N", "9638507", 67, {0, 32, 64}, 2, false},
        {"^BUN,100,Y,N", "03600029145", 95, {0, 45, 92}, 4, true},
        {"^B9N,100,Y,N", "0123456", 51, {0, 45, -1}, 3, true},
    };
    const int module = 2, x0 = 200, y0 = 100, height = 100;
    for (const RetailCase& c : cases) {
        const std::string zpl = "^XA^PW800^LL400^BY2^FO" + std::to_string(x0) + "," +
                                std::to_string(y0) + c.command + "^FD" + c.data + "^FS^XZ";
        const Rendered r = Render(zpl);
        EXPECT_TRUE(r.warnings.empty()) << Joined(r.warnings);
        const QImage& image = r.image;
        const QRect bars = InkBounds(image, QRect(x0, y0, c.modules * module, height));
        EXPECT_EQ(bars.left(), x0) << zpl;
        EXPECT_EQ(bars.width(), c.modules * module) << zpl;
        // Just below the bars only the guards go on: every black dot there is in a guard.
        const int row = y0 + height + 1;
        int guardDots = 0;
        for (int x = x0; x < x0 + c.modules * module; ++x) {
            if (!Black(image, x, row))
                continue;
            const int m = (x - x0) / module;
            bool inGuard = false;
            for (int g : c.guardStarts)
                if (g >= 0 && m >= g && m < g + (g == 45 && c.modules == 51 ? 6 : 5))
                    inGuard = true;
            if (c.modules == 95 && std::string(c.command).rfind("^BU", 0) == 0)
                inGuard = inGuard || m < 10 || m >= 85; // UPC-A's first and last characters
            EXPECT_TRUE(inGuard) << zpl << " module " << m;
            ++guardDots;
        }
        EXPECT_GT(guardDots, 0) << zpl;
        // The digits: groups of ink in the interpretation line, the first left of the bars
        // where the symbology puts one there.
        const QRect textBand(0, y0 + height + 4, 800, 40);
        const QRect text = InkBounds(image, textBand);
        ASSERT_FALSE(text.isNull()) << zpl;
        if (c.leadingDigitOutside)
            EXPECT_LT(text.left(), x0) << zpl;
        else
            EXPECT_GE(text.left(), x0) << zpl;
        int groups = 0;
        bool inGroup = false;
        int blank = 0;
        for (int x = 0; x < 800; ++x) {
            bool ink = false;
            for (int y = y0 + height + 12; y < y0 + height + 30 && !ink; ++y)
                ink = Black(image, x, y);
            if (ink) {
                if (!inGroup)
                    ++groups;
                inGroup = true;
                blank = 0;
            } else if (++blank > 6) {
                inGroup = false;
            }
        }
        EXPECT_EQ(groups, c.groups) << zpl;
    }
}

// The postal symbols have no reader here: their bars are counted. POSTNET and PLANET: five bars
// a digit (with the check digit) between two frame bars, two (POSTNET) or three (PLANET) of each
// five full height; the Intelligent Mail barcode: 65 bars.
TEST(BarcodeContent, PostalSymbolsHaveTheirBars) {
    struct Postal {
        const char* field;
        int bars, full;
    };
    const Postal cases[] = {
        {"^BZN,40,N^FD12345678901", 62, 26},
        {"^BZN,40,N,N,1^FD12345678901", 62, 38},
        {"^BZN,40,N,N,3^FD0123456709498765432101234567891", 65, -1},
    };
    const auto runs = [](const QImage& image, int y) {
        int n = 0;
        for (int x = 1; x < image.width(); ++x)
            n += Black(image, x, y) && !Black(image, x - 1, y);
        return n;
    };
    for (const Postal& c : cases) {
        const std::string zpl = std::string("^XA^PW700^LL200^BY2^FO20,20") + c.field + "^FS^XZ";
        const Rendered r = Render(zpl);
        EXPECT_TRUE(r.warnings.empty()) << Joined(r.warnings);
        const QRect ink = InkBounds(r.image);
        ASSERT_EQ(ink.height(), 40) << zpl;
        // Across the middle every bar; across the top only the full and ascending ones.
        EXPECT_EQ(runs(r.image, ink.top() + 20), c.bars) << zpl;
        if (c.full > 0) {
            EXPECT_EQ(runs(r.image, ink.top() + 1), c.full) << zpl;
            EXPECT_EQ(runs(r.image, ink.bottom() - 1), c.bars) << zpl;
        }
    }
}

TEST(BarcodeContent, AddOnsHaveTheirModuleWidths) {
    for (const auto& [data, modules] : {std::pair<std::string, int>{"12", 20}, {"12345", 47}}) {
        const std::string zpl = "^XA^PW800^LL400^BY2^FO100,100^BSN,80,N,N^FD" + data + "^FS^XZ";
        const Rendered r = Render(zpl);
        EXPECT_TRUE(r.warnings.empty()) << Joined(r.warnings);
        EXPECT_EQ(InkBounds(r.image).width(), modules * 2) << zpl;
    }
    EXPECT_EQ(Render("^XA^FO0,0^GB2,2,2^FS^BSN,80^FD123^FS^XZ").warnings.size(), 1u);
}

} // namespace
