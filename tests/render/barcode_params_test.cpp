// ^B7's columns, rows, security level and truncation as the manual gives them, read back by
// zxing-cpp and counted in the symbol's modules; and Code 128's invocation codes that stand for
// characters (>< >0 >=) and subset C's digit pairs in every mode.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "code128.h"
#include "label_renderer.h"
#include "render_test_support.h"

namespace {

using rendertest::InkBounds;

// A dot at (10,10) keeps the label from being blank when the symbol is not drawn; the symbol
// stands at (100,100).
const QRect kSymbolArea(50, 50, 1550, 1550);

struct Drawn {
    QImage image;
    QRect symbol; // its ink
    ZXing::Result read;
    std::string warnings;
};

Drawn Draw(const std::string& field, ZXing::BarcodeFormat format) {
    const std::string zpl = "^XA^PW1600^LL1600^FO10,10^GB4,4,4^FS^FO100,100" + field + "^FS^XZ";
    const zplrender::RenderResult result = zplrender::RenderZpl(zpl);
    Drawn d;
    EXPECT_EQ(result.labels.size(), 1u) << zpl;
    if (result.labels.empty())
        return d;
    d.image = result.labels.front().image;
    for (const zplrender::RenderWarning& w : result.warnings)
        d.warnings += zplrender::FormatWarning(w) + "\n";
    d.symbol = InkBounds(d.image, kSymbolArea);
    const QImage gray = d.image.copy(kSymbolArea).convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(),
                                ZXing::ImageFormat::Lum, static_cast<int>(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(format);
    hints.setTryHarder(true);
    d.read = ZXing::ReadBarcode(view, hints);
    return d;
}

struct Pdf417Case {
    const char* name;
    std::string
        params; // ^B7's after the orientation: row height, security, columns, rows, truncate
    int module;
    int columns;       // data columns the symbol must have
    int rows;          // rows it must have, or 0 where the data chooses
    std::string level; // the security level zxing-cpp reads
    bool truncated;
};

TEST(BarcodeParameters, Pdf417ColumnsRowsSecurityAndTruncationAsAsked) {
    const std::string data = "PDF417 MODULE WIDTH TEST 0001";
    const Pdf417Case cases[] = {
        {"FourColumnsLevelFive", "8,5,4", 3, 4, 0, "5", false},
        {"DefaultLevelDetectsOnly", "8,,4", 2, 4, 0, "0", false},
        {"LevelEight", "6,8,10", 2, 10, 0, "8", false},
        {"OneColumn", "4,1,1", 2, 1, 0, "1", false},
        {"ThirtyColumns", "8,2,30", 1, 30, 3, "2", false},
        {"RowsAsked", "8,2,,10", 2, 0, 10, "2", false},
        {"ColumnsAndRowsAsked", "8,2,6,12", 2, 6, 12, "2", false},
        // Truncated: the right row indicator and the stop pattern give way to one bar module.
        {"Truncated", "8,2,4,,Y", 2, 4, 0, "2", true},
    };
    for (const Pdf417Case& c : cases) {
        const Drawn d = Draw("^BY" + std::to_string(c.module) + "^B7N," + c.params + "^FD" + data,
                             ZXing::BarcodeFormat::PDF417);
        ASSERT_TRUE(d.read.isValid()) << c.name << "\n" << d.warnings;
        EXPECT_EQ(d.read.text(), data) << c.name;
        EXPECT_EQ(d.read.ecLevel(), c.level) << c.name;
        // Start 17 modules, left row indicator 17, each column 17, right indicator 17, stop 18;
        // truncated, the stop a single bar module.
        const int across = 17 * (std::max(c.columns, 1) + (c.truncated ? 2 : 4)) + 1;
        if (c.columns > 0) {
            EXPECT_EQ(d.symbol.width(), across * c.module) << c.name;
        }
        const int rowHeight = std::stoi(c.params);
        EXPECT_EQ(d.symbol.height() % rowHeight, 0) << c.name;
        if (c.rows > 0) {
            EXPECT_EQ(d.symbol.height() / rowHeight, c.rows) << c.name;
        }
        EXPECT_TRUE(d.warnings.empty()) << c.name << ": " << d.warnings;
    }
}

TEST(BarcodeParameters, Pdf417WithoutRowHeightSharesBysHeightAmongItsRows) {
    struct Case {
        int byHeight, rows, rowHeight; // rows asked, and the dots each one gets
    };
    const Case cases[] = {{60, 10, 6}, {100, 12, 8}, {10, 12, 1}};
    for (const Case& c : cases) {
        const Drawn d = Draw("^BY2,3," + std::to_string(c.byHeight) + "^B7N,,2,4," +
                                 std::to_string(c.rows) + "^FDPDF417 ROW HEIGHT",
                             ZXing::BarcodeFormat::PDF417);
        EXPECT_EQ(d.symbol.height(), c.rows * c.rowHeight) << c.byHeight << " " << c.rows;
        if (c.rowHeight > 1) {
            ASSERT_TRUE(d.read.isValid()) << c.byHeight;
            EXPECT_EQ(d.read.text(), "PDF417 ROW HEIGHT");
        }
    }
}

TEST(BarcodeParameters, Pdf417PrintsNothingWhereColumnsAndRowsCannotHoldIt) {
    const std::string data = "PDF417 MODULE WIDTH TEST 0001";
    struct Case {
        const char* name;
        std::string params;
    };
    const Case cases[] = {
        {"DataOutgrowsThreeByThree", "8,2,3,3"},
        {"ProductOver928", "8,2,30,40"},
    };
    for (const Case& c : cases) {
        const Drawn d = Draw("^BY2^B7N," + c.params + "^FD" + data, ZXing::BarcodeFormat::PDF417);
        EXPECT_TRUE(d.symbol.isNull()) << c.name;
        EXPECT_NE(d.warnings.find("prints no symbol"), std::string::npos)
            << c.name << ": " << d.warnings;
    }
}

struct Code128Case {
    const char* name;
    std::string mode;
    std::string data;
    std::string text; // as read
    int modules;      // start to stop, or 0 where the manual leaves the subsets open
    std::string line; // the interpretation line
};

TEST(BarcodeParameters, Code128UccCheckDigitFollowsTheData) {
    struct Case {
        const char* name;
        std::string params; // ^BC's after the orientation
        std::string data;
        std::string text;
        std::string symbology;
        int modules;
    };
    const Case cases[] = {
        // An SSCC: AI 00 and 17 digits, the printer adding the 18th, as mode U does.
        {"SsccModeN", "100,N,N,Y,N", ">;>80012345678901234567", "00123456789012345675", "]C1",
         11 * 13 + 13},
        {"SsccModeU", "100,N,N,N,U", "0012345678901234567", "00123456789012345675", "]C1",
         11 * 13 + 13},
        {"DigitsModeA", "100,N,N,Y,A", "1234567", "12345670", "]C0", 11 * 6 + 13},
        {"LettersAndDigitsModeN", "100,N,N,Y,N", "AB1234567", "AB12345670", "]C0", 11 * 12 + 13},
        {"WithoutItNoDigit", "100,N,N,N,N", "AB1234567", "AB1234567", "]C0", 11 * 11 + 13},
    };
    for (const Case& c : cases) {
        const Drawn d =
            Draw("^BY2^BCN," + c.params + "^FD" + c.data, ZXing::BarcodeFormat::Code128);
        ASSERT_TRUE(d.read.isValid()) << c.name << "\n" << d.warnings;
        EXPECT_EQ(d.read.text(), c.text) << c.name;
        EXPECT_EQ(d.read.symbologyIdentifier(), c.symbology) << c.name;
        if (c.modules > 0) {
            EXPECT_EQ(d.symbol.width(), c.modules * 2) << c.name;
        }
    }
}

TEST(BarcodeParameters, Code128ModeDPutsTheCheckDigitOfAnSsccOrGtin) {
    const std::string gs = "\x1D";
    struct Case {
        const char* name;
        std::string data;
        std::string text;
    };
    const Case cases[] = {
        // The printer's own example: a placeholder digit after the SSCC's 17.
        {"SsccPlaceholder", "(00)123456789012345670", "00123456789012345675"},
        {"SsccSeventeenDigits", "(00)12345678901234567", "00123456789012345675"},
        {"SsccRightAsGiven", "(00) 1234567890 12345675", "00123456789012345675"},
        {"GtinThirteenDigits", "(01)1234567890123(10)AB",
         "0112345678901231"
         "10AB"},
        {"GtinWrongDigitReplaced", "(02)12345678901239(37)12",
         "0212345678901231"
         "3712"},
        // Other identifiers are drawn as they stand, a lot number of digits too.
        {"OtherIdentifiersAsGiven", "(10)1234567890123(21)X", "101234567890123" + gs + "21X"},
    };
    for (const Case& c : cases) {
        const Drawn d = Draw("^BY2^BCN,100,N,N,N,D^FD" + c.data, ZXing::BarcodeFormat::Code128);
        ASSERT_TRUE(d.read.isValid()) << c.name << "\n" << d.warnings;
        EXPECT_EQ(d.read.text(), c.text) << c.name;
        EXPECT_EQ(d.read.symbologyIdentifier(), "]C1") << c.name;
    }
}

TEST(BarcodeParameters, Code128CharacterInvocationsAndDigitPairsInEveryMode) {
    const Code128Case cases[] = {
        // >< is code value 62, the caret in subsets A and B; >0 and >= the > and ~ that the
        // field data cannot hold as they stand.
        {"CaretInB", "N", "A><B", "A^B", 11 * 5 + 13, "A^B"},
        {"CaretInA", "N", ">9A><B", "A^B", 11 * 5 + 13, "A^B"},
        {"GreaterAndTildeInB", "N", "A>0>=B", "A>~B", 11 * 6 + 13, "A>~B"},
        {"SixtyTwoInC", "N", ">;12><34", "126234", 11 * 5 + 13, "126234"},
        // Mode A takes the full character set as it stands: no invocation codes.
        {"AutomaticTakesThemLiterally", "A", "A><B", "A><B", 11 * 6 + 13, "A><B"},
        // Mode U keeps the digits only.
        {"CaseCodeDropsThem", "U", "0010614141><123456789", "00106141411234567897", 11 * 13 + 13,
         "(00)106141411234567897"},
        // Subset C: a non-digit first in a pair is dropped, a digit with a non-digit after it
        // drops both, and a digit alone before a code shift is dropped.
        {"PairsOnly", "N", ">;382436", "382436", 11 * 5 + 13, "382436"},
        {"LetterBeforeAPairDropped", "N", ">;38D2436", "382436", 11 * 5 + 13, "382436"},
        {"BrokenPairDropped", "N", ">;382D4365", "384365", 11 * 5 + 13, "384365"},
        {"LoneDigitBeforeShiftDropped", "N", ">;12345>6AB", "1234AB", 11 * 7 + 13, "1234AB"},
    };
    for (const Code128Case& c : cases) {
        const Drawn d =
            Draw("^BY2^BCN,100,N,N,N," + c.mode + "^FD" + c.data, ZXing::BarcodeFormat::Code128);
        ASSERT_TRUE(d.read.isValid()) << c.name << "\n" << d.warnings;
        EXPECT_EQ(d.read.text(), c.text) << c.name;
        if (c.modules > 0) {
            EXPECT_EQ(d.symbol.width(), c.modules * 2) << c.name;
            EXPECT_EQ(d.symbol.left(), 100) << c.name;
        }
        EXPECT_EQ(zplrender::EncodeCode128(c.data, c.mode[0]).text, c.line) << c.name;
    }
}

} // namespace
