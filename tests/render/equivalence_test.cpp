// Commands that must draw the same dots as a plainer spelling of the same label: encodings of
// field data, defaults taken from ^CF/^FW/^BY, field direction, prefix changes. Each row's
// second label must not be blank, so that two empty images never pass.
#include <gtest/gtest.h>

#include <string>

#include "label_renderer.h"
#include "render_test_support.h"

namespace {

struct Same {
    const char* name;
    std::string zpl;
    std::string plain;
};

void PrintTo(const Same& s, std::ostream* os) {
    *os << s.name;
}

class Equivalent : public ::testing::TestWithParam<Same> {};

QImage Draw(const std::string& zpl) {
    const zplrender::RenderResult r = zplrender::RenderZpl("^XA^PW400^LL200" + zpl + "^XZ");
    EXPECT_EQ(r.labels.size(), 1u);
    return r.labels.empty() ? QImage() : r.labels[0].image;
}

TEST_P(Equivalent, DrawsTheSameDots) {
    const Same& s = GetParam();
    const QImage plain = Draw(s.plain);
    ASSERT_FALSE(rendertest::InkBounds(plain).isNull()) << s.name << ": the plain label is blank";
    EXPECT_TRUE(Draw(s.zpl) == plain) << s.name;
}

const Same kSame[] = {
    {"HexEscapes", "^FO10,10^A0N,40^FH^FD_48_65llo^FS", "^FO10,10^A0N,40^FDHello^FS"},
    {"OwnHexIndicator", "^FO10,10^A0N,40^FH#^FD#48ello^FS", "^FO10,10^A0N,40^FDHello^FS"},
    {"CodePage850AndUtf8", "^CI0^FO10,10^A0N,40^FH^FD_82t_82^FS",
     "^CI28^FO10,10^A0N,40^FD\xC3\xA9t\xC3\xA9^FS"},
    {"DefaultFontFromCF", "^CFD,36,20^FO10,10^FDAbc^FS", "^FO10,10^ADN,36,20^FDAbc^FS"},
    {"DefaultOrientationFromFW", "^FWR^FO10,10^A0,40^FDAbc^FS", "^FO10,10^A0R,40^FDAbc^FS"},
    {"FontWidthDefaultsToHeight", "^FO10,10^A0N,40^FDAbc^FS", "^FO10,10^A0N,40,40^FDAbc^FS"},
    {"ReverseDirection", "^FO10,10^ABN,22,14^FPR^FDABC^FS", "^FO10,10^ABN,22,14^FDCBA^FS"},
    {"NamedFontDrawnAsFontZero", "^FO10,10^A@N,40,40,E:ARIAL.TTF^FDAbc^FS",
     "^FO10,10^A0N,40,40^FDAbc^FS"},
    {"FieldVariable", "^FO10,10^A0N,40^FVAbc^FS", "^FO10,10^A0N,40^FDAbc^FS"},
    {"CommentsDrawNothing", "^FXa note^FO10,10^A0N,40^FDAbc^FS^FX", "^FO10,10^A0N,40^FDAbc^FS"},
    {"BarHeightFromBY", "^BY2,3,60^FO10,10^BCN,,N^FD1234^FS", "^BY2^FO10,10^BCN,60,N^FD1234^FS"},
    {"NewFormatPrefix", "^CC!!FO10,10!A0N,40!FDAbc!FS!CC^", "^FO10,10^A0N,40^FDAbc^FS"},
    {"NewControlPrefixAndDelimiter", "~CT+^CD;^FO10;10^A0N;40^FDAbc^FS^CD,+CT~",
     "^FO10,10^A0N,40^FDAbc^FS"},
    {"LineBreaksInCommandsIgnored", "^FO10,\r\n10^A0N,\n40^FDAbc^FS", "^FO10,10^A0N,40^FDAbc^FS"},
    {"BlockLineBreakEscape", "^FO10,10^ABN,11,7^FB200,2^FDAB\\&CD^FS",
     "^FO10,10^ABN,11,7^FDAB^FS^FO10,21^ABN,11,7^FDCD^FS"},
    {"TypesetDefaultContinuesAfterText", "^FT10,50^ABN,11,7^FDAB^FS^FT^ABN,11,7^FDCD^FS",
     "^FT10,50^ABN,11,7^FDABCD^FS"},
    // ^CI0 has the cent sign (code page 850's 0xBD) where ASCII has the backslash; a field
    // block reads its line break and its doubled backslash first; ^CI13 keeps the backslash.
    {"BackslashIsTheCentSign", "^FO10,10^A0N,40^FDA\\B^FS", "^FO10,10^A0N,40^FH^FDA_BDB^FS"},
    {"BlockEscapesBeforeTheCentSign", "^FO10,10^A0N,40^FB300,2^FDA\\\\B\\&C^FS",
     "^FO10,10^A0N,40^FH^FDA_BDB^FS^FO10,50^A0N,40^FDC^FS"},
    {"CodePage850KeepsTheBackslash", "^CI13^FO10,10^A0N,40^FDA\\B^FS",
     "^CI28^FO10,10^A0N,40^FDA\\B^FS"},
    {"FontBHasCapitalsOnly", "^FO10,10^ABN,22,14^FDAbc xyz^FS", "^FO10,10^ABN,22,14^FDABC XYZ^FS"},
};

INSTANTIATE_TEST_SUITE_P(Spellings, Equivalent, ::testing::ValuesIn(kSame),
                         [](const ::testing::TestParamInfo<Same>& param) {
                             return std::string(param.param.name);
                         });

// Barcode geometry in dots: module widths from ^BY, the wide-to-narrow ratio of Code 39, the
// bars' base at the ^FT origin, the interpretation line below or above.
TEST(BarcodeGeometry, ModulesRatioOriginAndInterpretationLine) {
    const auto runs = [](const QImage& image, int y) {
        std::vector<int> bars;
        int run = 0;
        for (int x = 0; x < image.width(); ++x) {
            if (rendertest::Black(image, x, y)) {
                ++run;
            } else if (run > 0) {
                bars.push_back(run);
                run = 0;
            }
        }
        return bars;
    };
    for (int module : {2, 3, 4}) {
        const QImage image =
            Draw("^BY" + std::to_string(module) + "^FO10,10^BCN,50,N^FDPRANDLE 128^FS");
        for (int bar : runs(image, 30))
            EXPECT_EQ(bar % module, 0) << "module " << module << ", bar " << bar;
    }
    for (const auto& [ratio, wide] :
         {std::pair{"2.0", 6}, std::pair{"3.0", 9}, std::pair{"2.5", 8}}) {
        const QImage image = Draw(std::string("^BY3,") + ratio + "^FO10,10^B3N,N,50,N^FDA1^FS");
        for (int bar : runs(image, 30))
            EXPECT_TRUE(bar == 3 || bar == wide) << "ratio " << ratio << ", bar " << bar;
    }
    const QRect plain = rendertest::InkBounds(Draw("^BY2^FO10,10^BCN,50,N^FD1234^FS"));
    EXPECT_EQ(plain.top(), 10);
    EXPECT_EQ(plain.bottom(), 59);
    EXPECT_EQ(plain.left(), 10);
    EXPECT_EQ(rendertest::InkBounds(Draw("^BY2^FT10,60^BCN,50,N^FD1234^FS")), plain);
    // The line below: the bars keep their place, the ink reaches lower; above: the bars move
    // down by the line, and with ^FT their base stays on the origin.
    const QRect below = rendertest::InkBounds(Draw("^BY2^FO10,10^BCN,50,Y,N^FD1234^FS"));
    EXPECT_EQ(below.top(), 10);
    EXPECT_GT(below.bottom(), 65);
    const QImage above = Draw("^BY2^FT10,100^BCN,50,Y,Y^FD1234^FS");
    EXPECT_EQ(rendertest::InkBounds(above, QRect(0, 0, 400, 101)).bottom(), 99);
    EXPECT_TRUE(rendertest::InkBounds(above, QRect(0, 101, 400, 99)).isNull());
    EXPECT_LT(rendertest::InkBounds(above).top(), 49);
}

// A QR symbol placed by ^FO stands the ^BY bar height below its origin (10 dots by default), as
// printers set it; placed by ^FT its base stays on the origin.
TEST(BarcodeGeometry, QrSymbolStandsTheBarHeightBelowItsFieldOrigin) {
    const QRect plain = rendertest::InkBounds(Draw("^FO50,40^BQN,2,3^FDMA,PRANDLE^FS"));
    ASSERT_FALSE(plain.isNull());
    EXPECT_EQ(plain.left(), 50);
    EXPECT_EQ(plain.top(), 50);
    const QRect higher = rendertest::InkBounds(Draw("^BY2,3,30^FO50,40^BQN,2,3^FDMA,PRANDLE^FS"));
    EXPECT_EQ(higher.top(), 70);
    EXPECT_EQ(higher.size(), plain.size());
    const QRect typeset = rendertest::InkBounds(Draw("^FT50,190^BQN,2,3^FDMA,PRANDLE^FS"));
    EXPECT_EQ(typeset.bottom(), 189);
    EXPECT_EQ(typeset.size(), plain.size());
}

// Data Matrix comes out square, as the printer sets it, unless the aspect ratio (the eighth
// parameter) asks for a rectangle; this data fits a smaller rectangle than square.
TEST(BarcodeGeometry, DataMatrixIsSquareUnlessARectangleIsAsked) {
    const std::string data = "^FD_101123456789012312^FS";
    for (const char* aspect : {"", ",1"}) {
        const QRect ink =
            rendertest::InkBounds(Draw(std::string("^FO20,20^BXN,4,200,0,0,1,_") + aspect + data));
        ASSERT_FALSE(ink.isNull()) << aspect;
        EXPECT_EQ(ink.width(), ink.height()) << aspect;
    }
    const QRect wide = rendertest::InkBounds(Draw("^FO20,20^BXN,4,200,0,0,1,_,2" + data));
    EXPECT_GT(wide.width(), 2 * wide.height());
}

} // namespace
