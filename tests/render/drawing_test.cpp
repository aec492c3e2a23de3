// Boxes, lines and reversed fields, dot for dot: each case names the rectangles that must be
// black; every other dot of the label must be white.
#include <gtest/gtest.h>

#include <QRegion>
#include <string>
#include <vector>

#include "render_test_support.h"

namespace {

struct DrawingCase {
    const char* name;
    std::string body;         // between ^XA^PW200^LL150 and ^XZ
    std::vector<QRect> black; // exclusive or of these
};

void PrintTo(const DrawingCase& c, std::ostream* os) {
    *os << c.name;
}

class Drawing : public ::testing::TestWithParam<DrawingCase> {};

TEST_P(Drawing, BlackExactlyWhereExpected) {
    const DrawingCase& c = GetParam();
    const QImage image = rendertest::RenderOne("^XA^PW200^LL150" + c.body + "^XZ");
    ASSERT_EQ(image.size(), QSize(200, 150));
    QRegion expected;
    for (const QRect& r : c.black)
        expected = expected.xored(QRegion(r));
    int wrong = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (rendertest::Black(image, x, y) != expected.contains(QPoint(x, y)) && ++wrong <= 5)
                ADD_FAILURE() << c.name << ": dot " << x << "," << y << " is "
                              << (rendertest::Black(image, x, y) ? "black" : "white");
    EXPECT_EQ(wrong, 0) << c.name << ": " << c.body;
}

const DrawingCase kCases[] = {
    {"FilledBox", "^FO10,20^GB30,40,30^FS", {QRect(10, 20, 30, 40)}},
    {"ThicknessWidensANarrowBox", "^FO10,20^GB30,40,40^FS", {QRect(10, 20, 40, 40)}},
    {"Frame",
     "^FO10,20^GB50,40,3^FS",
     {QRect(10, 20, 50, 3), QRect(10, 57, 50, 3), QRect(10, 23, 3, 34), QRect(57, 23, 3, 34)}},
    {"HorizontalLine", "^FO5,100^GB190,4,4^FS", {QRect(5, 100, 190, 4)}},
    {"VerticalLine", "^FO150,10^GB2,120,2^FS", {QRect(150, 10, 2, 120)}},
    {"WidthBelowThicknessGrows", "^FO30,30^GB1,50,6^FS", {QRect(30, 30, 6, 50)}},
    {"TypesetFromBottomLeft", "^FT10,100^GB20,30,20^FS", {QRect(10, 70, 20, 30)}},
    {"LabelHome", "^LH15,25^FO10,10^GB20,20,20^FS", {QRect(25, 35, 20, 20)}},
    {"LabelShift", "^LS5^FO50,10^GB20,20,20^FS", {QRect(45, 10, 20, 20)}},
    {"LabelTop", "^LT7^FO50,10^GB20,20,20^FS", {QRect(50, 17, 20, 20)}},
    {"WhiteBoxClears",
     "^FO10,10^GB100,100,100^FS^FO20,20^GB30,30,30,W^FS",
     {QRect(10, 10, 100, 100), QRect(20, 20, 30, 30)}},
    {"ReversedBoxTurnsWhatIsUnder",
     "^FO10,10^GB60,60,60^FS^FO40,40^FR^GB60,60,60^FS",
     {QRect(10, 10, 60, 60), QRect(40, 40, 60, 60)}},
    {"ReversedFrameOnBlack",
     "^FO0,0^GB200,150,150^FS^FO20,20^FR^GB40,30,5^FS",
     {QRect(0, 0, 200, 150), QRect(20, 20, 40, 5), QRect(20, 45, 40, 5), QRect(20, 25, 5, 20),
      QRect(55, 25, 5, 20)}},
    {"ReverseAllFields",
     "^LRY^FO10,10^GB50,50,50^FS^FO30,30^GB50,50,50^FS^LRN",
     {QRect(10, 10, 50, 50), QRect(30, 30, 50, 50)}},
    {"LaterFieldsAddBlack",
     "^FO10,10^GB50,50,50^FS^FO30,30^GB50,50,50^FS",
     {QRect(10, 10, 50, 50), QRect(60, 30, 20, 50), QRect(30, 60, 30, 20)}},
};

INSTANTIATE_TEST_SUITE_P(Boxes, Drawing, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<DrawingCase>& param) {
                             return std::string(param.param.name);
                         });

TEST(Drawing, DiagonalLineRunsCornerToCorner) {
    // Right-leaning from bottom left to top right, left-leaning from top left to bottom right;
    // within the field's box, reaching each side of it.
    for (const char* o : {"R", "L"}) {
        const QImage image = rendertest::RenderOne(
            std::string("^XA^PW200^LL150^FO20,30^GD100,80,4,B,") + o + "^FS^XZ");
        const QRect ink = rendertest::InkBounds(image);
        EXPECT_TRUE(QRect(20, 30, 100, 80).contains(ink)) << o;
        EXPECT_NEAR(ink.left(), 20, 1) << o;
        EXPECT_NEAR(ink.right(), 119, 1) << o;
        EXPECT_NEAR(ink.top(), 30, 1) << o;
        EXPECT_NEAR(ink.bottom(), 109, 1) << o;
        const bool right = std::string(o) == "R";
        EXPECT_TRUE(rendertest::Black(image, 69, 70)) << o; // the middle
        EXPECT_FALSE(rendertest::Black(image, 30, 100)) << o;
        EXPECT_EQ(rendertest::Black(image, 105, 40), right) << o; // near the top right
        EXPECT_EQ(rendertest::Black(image, 35, 40), !right) << o; // near the top left
    }
}

TEST(Drawing, CircleAndEllipseStayInTheirBoxesAndAreHollow) {
    const QImage image =
        rendertest::RenderOne("^XA^PW300^LL200^FO10,10^GC100,4^FS^FO150,20^GE120,60,3^FS^XZ");
    EXPECT_EQ(rendertest::InkBounds(image, QRect(0, 0, 140, 200)), QRect(10, 10, 100, 100));
    EXPECT_EQ(rendertest::InkBounds(image, QRect(140, 0, 160, 200)), QRect(150, 20, 120, 60));
    EXPECT_FALSE(rendertest::Black(image, 60, 60));
    EXPECT_FALSE(rendertest::Black(image, 210, 50));
    EXPECT_TRUE(rendertest::Black(image, 60, 11));
}

TEST(Drawing, LabelSizeFromCommandsOrOptionsAndInversion) {
    zplrender::RenderOptions options;
    options.dpmm = 12;
    options.defaultWidth = 300;
    options.defaultHeight = 100;
    const zplrender::RenderResult r = zplrender::RenderZpl(
        "^XA^FO0,0^GB10,10,10^FS^PQ3^XZ^XA^PW120^LL80^POI^FO0,0^GB10,10,10^FS^XZ", options);
    ASSERT_EQ(r.labels.size(), 2u);
    EXPECT_EQ(r.labels[0].image.size(), QSize(300, 100));
    EXPECT_EQ(r.labels[0].quantity, 3);
    EXPECT_EQ(r.labels[0].image.dotsPerMeterX(), 12000);
    EXPECT_EQ(r.labels[1].image.size(), QSize(120, 80));
    EXPECT_EQ(r.labels[1].quantity, 1);
    // Printed upside down: the box at the top left ends at the bottom right.
    EXPECT_EQ(rendertest::InkBounds(r.labels[1].image), QRect(110, 70, 10, 10));
    // Without ^PW, ^LL or options: 4 by 6 inches.
    const zplrender::RenderResult d = zplrender::RenderZpl("^XA^FO0,0^GB1,1,1^FS^XZ");
    ASSERT_EQ(d.labels.size(), 1u);
    EXPECT_EQ(d.labels[0].image.size(), QSize(812, 1219));
}

} // namespace
