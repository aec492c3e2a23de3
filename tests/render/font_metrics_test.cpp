// Text at the printer's sizes: font 0's capitals three quarters of the cell height, its advance
// following the width parameter alone, each character by the printer's width of it; the bitmap
// fonts grown by whole multiples, one dimension following the other when only one is given; fields
// that end at their origin when right-justified.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "render_test_support.h"

namespace {

using rendertest::InkBounds;
using rendertest::RenderOne;

struct CapCase {
    int height, width, dpmm;
};

TEST(FontMetrics, FontZeroCapitalsAreThreeQuartersOfTheCell) {
    for (const CapCase& c :
         {CapCase{100, 100, 8}, CapCase{50, 50, 8}, CapCase{200, 100, 8}, CapCase{40, 80, 8},
          CapCase{30, 30, 8}, CapCase{150, 150, 12}, CapCase{300, 250, 24}}) {
        const std::string zpl = "^XA^PW1200^LL600^FO40,50^A0N," + std::to_string(c.height) + "," +
                                std::to_string(c.width) + "^FDHE^FS^XZ";
        const QRect ink = InkBounds(RenderOne(zpl, c.dpmm));
        ASSERT_FALSE(ink.isNull()) << zpl;
        const double expected = 0.75 * c.height;
        EXPECT_NEAR(ink.height(), expected, std::max(1.0, 0.03 * expected)) << zpl;
        // The capitals stand on the baseline three quarters down the cell: their top is the
        // cell's top.
        EXPECT_NEAR(ink.top(), 50, std::max(1.0, 0.03 * expected)) << zpl;
    }
}

TEST(FontMetrics, FontZeroAdvanceFollowsTheWidthNotTheHeight) {
    const auto inkWidth = [](int height, int width) {
        return InkBounds(RenderOne("^XA^PW1600^LL400^FO20,20^A0N," + std::to_string(height) + "," +
                                   std::to_string(width) + "^FD0123456789^FS^XZ"))
            .width();
    };
    const int square = inkWidth(60, 60);
    ASSERT_GT(square, 0);
    // A taller cell of the same width sets the same line; a width twice as large, twice it.
    EXPECT_NEAR(inkWidth(120, 60), square, 3);
    EXPECT_NEAR(inkWidth(60, 120), 2 * square, 4);
    // A digit of the printer's condensed face advances half the width: ten digits take nine
    // advances and most of the last one (its bearings are not ink).
    EXPECT_GE(square, 9 * 30 + 20);
    EXPECT_LE(square, 10 * 30);
    // An omitted width follows the height.
    const QRect omitted =
        InkBounds(RenderOne("^XA^PW1600^LL400^FO20,20^A0N,60^FD0123456789^FS^XZ"));
    EXPECT_EQ(omitted.width(), square);
}

struct AdvanceCase {
    char c;
    int thousandths; // of the width parameter
};

TEST(FontMetrics, FontZeroCharactersAdvanceByThePrintersWidths) {
    // Ten of a character between two capitals move the second one by ten advances; at width
    // 100 a thousandth of it is 0.1 dots (a digit 50).
    const auto right = [](const std::string& text) {
        return InkBounds(RenderOne("^XA^PW2000^LL300^FO20,20^A0N,100,100^FD" + text + "^FS^XZ"))
            .right();
    };
    const int pair = right("HH");
    for (const AdvanceCase& c :
         {AdvanceCase{'0', 500}, AdvanceCase{'l', 278}, AdvanceCase{'A', 556},
          AdvanceCase{'m', 778}, AdvanceCase{'W', 833}, AdvanceCase{' ', 250},
          AdvanceCase{'-', 333}, AdvanceCase{'r', 333}}) {
        const double advance = (right("H" + std::string(10, c.c) + "H") - pair) / 10.0;
        EXPECT_NEAR(advance, c.thousandths * 0.1, 0.15) << "'" << c.c << "'";
    }
}

struct BitmapCase {
    const char* font; // everything after ^A
    int cellHeight;   // dots
    int pitch;        // dots from one character's cell to the next
};

TEST(FontMetrics, BitmapFontsGrowByWholeMultiplesInBothDirections) {
    // Font B: 11 by 7 dots, 2 between characters; capitals fill the cell from top to baseline.
    const BitmapCase cases[] = {
        {"BN,,14", 22, 18},      // width alone: the height follows
        {"BN,33", 33, 27},       // height alone: the width follows
        {"BN,22,7", 22, 9},      // both given, each its own multiple
        {"BN,24,13", 22, 18},    // rounded to the nearest multiple
        {"BN,500,500", 110, 90}, // ten times at most
    };
    for (const BitmapCase& c : cases) {
        const QRect one =
            InkBounds(RenderOne(std::string("^XA^PW2000^LL400^FO20,20^A") + c.font + "^FDH^FS^XZ"));
        const QRect two = InkBounds(
            RenderOne(std::string("^XA^PW2000^LL400^FO20,20^A") + c.font + "^FDHH^FS^XZ"));
        ASSERT_FALSE(one.isNull()) << c.font;
        EXPECT_NEAR(one.height(), c.cellHeight, 1) << c.font;
        EXPECT_EQ(two.width() - one.width(), c.pitch) << c.font;
    }
}

struct JustifyCase {
    std::string field; // ^FO or ^FT with its parameters, then the field
    int (*edge)(const QRect&);
    int expected;
};

TEST(FontMetrics, RightJustifiedFieldsEndAtTheirOrigin) {
    const JustifyCase cases[] = {
        // Text: the cell's right end at x (bitmap cells have no bearing at the end of H).
        {"^FO300,50,1^ABN,22,14^FDHEH^FS", [](const QRect& r) { return r.right(); }, 299},
        {"^FT300,100,1^ABN,22,14^FDHEH^FS", [](const QRect& r) { return r.right(); }, 299},
        {"^FT300,100,1^ABN,22,14^FDHEH^FS", [](const QRect& r) { return r.bottom(); }, 99},
        // Turned text ends at y when it reads downwards.
        {"^FO300,300,1^ABR,22,14^FDHEH^FS", [](const QRect& r) { return r.bottom(); }, 299},
        {"^FO300,300,1^ABR,22,14^FDHEH^FS", [](const QRect& r) { return r.left(); }, 300},
        // Font 0, and a box.
        {"^FO300,50,1^A0N,40,40^FDHEH^FS", [](const QRect& r) { return r.right(); }, 297},
        {"^FO300,50,1^GB100,20,20^FS", [](const QRect& r) { return r.left(); }, 200},
        {"^FO300,50,1^GB100,20,20^FS", [](const QRect& r) { return r.right(); }, 299},
        // Automatic justification of text read left to right is left justification.
        {"^FO300,50,2^ABN,22,14^FDHEH^FS", [](const QRect& r) { return r.left(); }, 300},
        {"^FO300,50,0^ABN,22,14^FDHEH^FS", [](const QRect& r) { return r.left(); }, 300},
    };
    for (const JustifyCase& c : cases) {
        const std::string zpl = "^XA^PW600^LL600" + c.field + "^XZ";
        const QRect ink = InkBounds(RenderOne(zpl));
        ASSERT_FALSE(ink.isNull()) << zpl;
        EXPECT_NEAR(c.edge(ink), c.expected, 3) << zpl;
    }
}

} // namespace
