// Where text lands: ^FO is the top left of the character cells, ^FT the start of the baseline,
// in each orientation; field blocks put their lines one cell (plus spacing) apart, justified
// within the block's width. Font B is a bitmap font of 11 by 7 dots with 2 dots between
// characters and capitals only, so its capitals fill the cell from top to baseline.
#include <gtest/gtest.h>

#include <string>

#include "render_test_support.h"

namespace {

using rendertest::InkBounds;
using rendertest::RenderOne;

constexpr int kCellB = 11;
constexpr int kWidthB = 7;
constexpr int kGapB = 2;

TEST(TextPosition, FieldOriginIsTheTopLeftOfTheCell) {
    for (int mag : {1, 2, 3}) {
        const std::string font =
            "^ABN," + std::to_string(kCellB * mag) + "," + std::to_string(kWidthB * mag);
        const QImage image = RenderOne("^XA^PW400^LL200^FO50,40" + font + "^FDHEH^FS^XZ");
        const QRect ink = InkBounds(image);
        ASSERT_FALSE(ink.isNull());
        EXPECT_NEAR(ink.top(), 40, 1) << "magnification " << mag;
        EXPECT_NEAR(ink.bottom(), 40 + kCellB * mag - 1, 1) << "magnification " << mag;
        EXPECT_NEAR(ink.left(), 50, 1 + mag) << "magnification " << mag;
        EXPECT_LE(ink.right(), 50 + 3 * (kWidthB + kGapB) * mag - kGapB * mag);
    }
}

struct Turn {
    char orientation;
    // Which side of the ink touches the origin, and where.
    int (*edge)(const QRect&);
    int expected;
};

TEST(TextPosition, TypesetOriginIsTheBaselineInEveryOrientation) {
    // Baseline through 200,200: normal text ends just above it, rotated text starts right of
    // it, inverted text starts just below it, bottom-up text ends just left of it.
    const Turn turns[] = {
        {'N', [](const QRect& r) { return r.bottom(); }, 199},
        {'R', [](const QRect& r) { return r.left(); }, 200},
        {'I', [](const QRect& r) { return r.top(); }, 200},
        {'B', [](const QRect& r) { return r.right(); }, 199},
    };
    for (const char font : {'0', 'B'}) {
        for (const Turn& t : turns) {
            const std::string zpl = std::string("^XA^PW400^LL400^FT200,200^A") + font +
                                    t.orientation + ",44,28^FDHEH^FS^XZ";
            const QRect ink = InkBounds(RenderOne(zpl));
            ASSERT_FALSE(ink.isNull()) << zpl;
            EXPECT_NEAR(t.edge(ink), t.expected, 1) << zpl;
            // The text starts at the origin along its baseline.
            const int along = t.orientation == 'N'   ? ink.left()
                              : t.orientation == 'R' ? ink.top()
                              : t.orientation == 'I' ? 399 - ink.right()
                                                     : 399 - ink.bottom();
            EXPECT_NEAR(along, t.orientation == 'N' || t.orientation == 'R' ? 200 : 199, 4) << zpl;
        }
    }
}

TEST(TextPosition, FieldOriginOfTurnedTextIsTheTopLeftOfItsBounds) {
    for (const char o : {'N', 'R', 'I', 'B'}) {
        const std::string zpl =
            std::string("^XA^PW400^LL400^FO60,70^AB") + o + ",22,14^FDHEH^FS^XZ";
        const QRect ink = InkBounds(RenderOne(zpl));
        ASSERT_FALSE(ink.isNull()) << zpl;
        // Capitals fill the cell across; along the text only bearings stand off the origin.
        if (o == 'N' || o == 'I') {
            EXPECT_NEAR(ink.top(), 70, 1) << zpl;
            EXPECT_NEAR(ink.height(), 22, 1) << zpl;
            EXPECT_NEAR(ink.left(), 60, 3) << zpl;
        } else {
            EXPECT_NEAR(ink.left(), 60, 1) << zpl;
            EXPECT_NEAR(ink.width(), 22, 1) << zpl;
            EXPECT_NEAR(ink.top(), 70, 3) << zpl;
        }
    }
}

struct BlockCase {
    char justify;
    bool typeset;
};

TEST(TextPosition, FieldBlockLinesAndJustification) {
    // Three words of three letters, a block two words wide: one word a line; 5 dots between
    // lines. A word is 3 cells: 3 * 7 + 2 * 2 = 25 dots.
    const int wordWidth = 3 * kWidthB + 2 * kGapB;
    const int blockWidth = 40;
    const int pitch = kCellB + 5;
    for (const BlockCase& c : {BlockCase{'L', false}, BlockCase{'C', false}, BlockCase{'R', false},
                               BlockCase{'L', true}}) {
        const std::string origin = c.typeset ? "^FT100,200" : "^FO100,50";
        const std::string zpl = "^XA^PW400^LL400" + origin + "^ABN,11,7^FB" +
                                std::to_string(blockWidth) + ",4,5," + c.justify +
                                "^FDHEH HHH EEE^FS^XZ";
        const QImage image = RenderOne(zpl);
        // ^FO: the block's top; ^FT: the baseline of its last possible line (the fourth).
        const int top = c.typeset ? 200 - kCellB - 3 * pitch : 50;
        for (int line = 0; line < 3; ++line) {
            const QRect band(0, top + line * pitch, 400, kCellB);
            const QRect ink = InkBounds(image, band);
            ASSERT_FALSE(ink.isNull()) << zpl << " line " << line;
            EXPECT_NEAR(ink.top(), band.top(), 1) << zpl << " line " << line;
            EXPECT_NEAR(ink.bottom(), band.bottom(), 1) << zpl << " line " << line;
            const int start = c.justify == 'L'   ? 100
                              : c.justify == 'C' ? 100 + (blockWidth - wordWidth) / 2
                                                 : 100 + blockWidth - wordWidth;
            // The cell starts there; the glyph's bearing is the same on every line.
            const QRect left =
                InkBounds(RenderOne("^XA^PW400^LL400^FO" + std::to_string(start) + "," +
                                    std::to_string(band.top()) + "^ABN,11,7^FD" +
                                    std::string(line == 0   ? "HEH"
                                                : line == 1 ? "HHH"
                                                            : "EEE") +
                                    "^FS^XZ"));
            EXPECT_NEAR(ink.left(), left.left(), 1) << zpl << " line " << line;
        }
        // Nothing on the fourth line, nothing past the block.
        EXPECT_TRUE(InkBounds(image, QRect(0, top + 3 * pitch, 400, kCellB)).isNull()) << zpl;
        EXPECT_LE(InkBounds(image).right(), 100 + blockWidth - 1) << zpl;
    }
}

TEST(TextPosition, FieldBlockOverflowWritesOverTheLastLine) {
    const QImage two = RenderOne("^XA^PW400^LL200^FO10,10^ABN,11,7^FB40,2^FDHHH EEE^FS^XZ");
    const QImage three = RenderOne("^XA^PW400^LL200^FO10,10^ABN,11,7^FB40,2^FDHHH EEE HHH^FS^XZ");
    EXPECT_EQ(InkBounds(two).bottom(), InkBounds(three).bottom());
    EXPECT_NE(two, three);
}

} // namespace

namespace {

TEST(TextPosition, JustifiedLinesReachBothEdgesAndHangingIndentMovesTheRest) {
    // "HH HH" is 5 cells of font B (43 dots), so a 60-dot block holds it and puts the third
    // "HH" on the second line.
    const auto line = [](const std::string& block, int row) {
        const QImage image =
            RenderOne("^XA^PW400^LL200^FO100,50^ABN,11,7^FB" + block + "^FDHH HH HH^FS^XZ");
        return InkBounds(image, QRect(0, 50 + row * kCellB, 400, kCellB));
    };
    const QRect justified = line("60,2,0,J", 0);
    EXPECT_NEAR(justified.left(), line("60,2,0,L", 0).left(), 1);
    EXPECT_NEAR(justified.right(), line("60,2,0,R", 0).right(), 1);
    // The last line of a justified block is set left.
    EXPECT_NEAR(line("60,2,0,J", 1).left(), line("60,2,0,L", 1).left(), 1);
    // A hanging indent moves the second and later lines, not the first.
    EXPECT_NEAR(line("60,2,0,L,8", 0).left(), line("60,2,0,L", 0).left(), 1);
    EXPECT_NEAR(line("60,2,0,L,8", 1).left(), line("60,2,0,L", 1).left() + 8, 1);
}

} // namespace
