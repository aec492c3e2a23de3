// Labels drawn as their text arrives: whatever the pieces, the same labels and warnings as the
// whole text drawn at once, and no label's dots left in the next one's image.
#include <gtest/gtest.h>

#include <QImage>
#include <string>
#include <vector>

#include "label_output.h"
#include "label_renderer.h"
#include "png_writer.h"
#include "render_test_support.h"

namespace {

struct Drawn {
    std::vector<QImage> images; // copies, kept while the stream goes on
    std::vector<std::string> warnings;
};

// The text fed in pieces of the sizes given, over and over.
Drawn DrawInPieces(const std::string& zpl, std::vector<size_t> sizes,
                   zplrender::RenderOptions options = {}) {
    Drawn d;
    zplrender::LabelStream stream(
        options,
        [&](zplrender::RenderedLabel& label) {
            d.images.push_back(label.image); // a shared copy: the stream must not draw over it
            return true;
        },
        [&](const zplrender::RenderWarning& w) { d.warnings.push_back(FormatWarning(w)); });
    size_t at = 0;
    for (size_t i = 0; at < zpl.size(); ++i) {
        const size_t n = std::min(sizes[i % sizes.size()], zpl.size() - at);
        EXPECT_TRUE(stream.Feed(std::string_view(zpl).substr(at, n)));
        at += n;
    }
    EXPECT_TRUE(stream.Finish());
    return d;
}

// Four labels of one size: the printer's state (^LH, ^CC, ^CD) goes from one to the next,
// warnings stand on lines 2 to 6, and the last label lacks its ^XZ.
const std::string kFourLabels = "^XA^PW200^LL100^LH5,5^FO0,0^GB40,40,40^FS^XZ\n"
                                "stray ^XA^FO50,0^GB20,20,20^FS^XY^CC+\n"
                                "+XZ+XA+CD;+FO100;10+GB30;30;30+FS\n"
                                "+FO0;60+A0N;20;20+FDtext+FS+QQ\n"
                                "+XZ\n"
                                "+XA+FO150;50+GB10;10;10+FS\n";

TEST(RenderStream, PiecesOfAnySizeDrawWhatTheWholeTextDraws) {
    const Drawn whole = DrawInPieces(kFourLabels, {kFourLabels.size()});
    ASSERT_EQ(whole.images.size(), 4u);
    EXPECT_EQ(whole.warnings,
              (std::vector<std::string>{
                  "2:1: text outside any command is not printed",
                  "2:31: ^XY: not drawn by the preview; ignored",
                  "4:28: ^QQ: not drawn by the preview; ignored",
                  "6:1: ^XA: the label has no ^XZ; drawn as if it ended here"}));
    // Each label holds its own box only, moved by ^LH: the image drawn over is cleared first.
    EXPECT_EQ(rendertest::InkBounds(whole.images[0]), QRect(5, 5, 40, 40));
    EXPECT_EQ(rendertest::InkBounds(whole.images[1]), QRect(55, 5, 20, 20));
    EXPECT_EQ(rendertest::InkBounds(whole.images[2], QRect(100, 0, 100, 60)),
              QRect(105, 15, 30, 30));
    EXPECT_TRUE(rendertest::InkBounds(whole.images[2], QRect(0, 60, 100, 40)).top() >= 65);
    EXPECT_EQ(rendertest::InkBounds(whole.images[3]), QRect(155, 55, 10, 10));
    for (const std::vector<size_t>& sizes :
         std::vector<std::vector<size_t>>{{1}, {2}, {3, 1}, {7}, {17, 5}, {64}}) {
        const Drawn pieces = DrawInPieces(kFourLabels, sizes);
        EXPECT_EQ(pieces.warnings, whole.warnings) << "pieces of " << sizes[0];
        ASSERT_EQ(pieces.images.size(), whole.images.size()) << "pieces of " << sizes[0];
        for (size_t i = 0; i < whole.images.size(); ++i)
            EXPECT_EQ(pieces.images[i], whole.images[i])
                << "label " << i + 1 << ", pieces of " << sizes[0];
    }
    // The second label's ^CC and the third's ^CD, cut anywhere, hold for what follows.
    for (size_t cut = 1; cut < kFourLabels.size(); ++cut) {
        const Drawn two = DrawInPieces(kFourLabels, {cut, kFourLabels.size()});
        ASSERT_EQ(two.images.size(), 4u) << "cut at " << cut;
        EXPECT_EQ(two.images[2], whole.images[2]) << "cut at " << cut;
        EXPECT_EQ(two.images[3], whole.images[3]) << "cut at " << cut;
        EXPECT_EQ(two.warnings, whole.warnings) << "cut at " << cut;
    }
}

TEST(RenderStream, ALabelLongerThanThePiecesAndTheLabelLimit) {
    // A binary ^GF whose bytes hold "^XZ": taken by count, so no label ends inside it.
    std::string zpl = "^XA^PW64^LL8^FO0,0^GFB,64,64,8,";
    std::string bytes(64, '\0');
    bytes.replace(8, 3, "^XZ");
    zpl += bytes + "^FS^XZ^XA^FO0,0^GB8,8,8^FS^XZ";
    const Drawn whole = DrawInPieces(zpl, {zpl.size()});
    ASSERT_EQ(whole.images.size(), 2u);
    const Drawn pieces = DrawInPieces(zpl, {5});
    ASSERT_EQ(pieces.images.size(), 2u);
    EXPECT_EQ(pieces.images[0], whole.images[0]);
    EXPECT_EQ(pieces.warnings, whole.warnings);
    zplrender::RenderOptions one;
    one.maxLabels = 1;
    EXPECT_EQ(DrawInPieces(zpl, {3}, one).images.size(), 1u);
}

TEST(RenderStream, ASinkThatRefusesStopsTheDrawing) {
    // Each label has a box: a label with nothing printable draws no image.
    const std::string zpl = "^XA^PW100^LL100^FO0,0^GB9,9,9^FS^XZ^XA^PW4000^LL40^FO0,0^GB9,9,9^FS^XZ"
                            "^XA^PW100^FO0,0^GB9,9,9^FS^XZ";
    int labels = 0;
    zplrender::LabelStream stream(
        {},
        [&](zplrender::RenderedLabel& label) {
            ++labels;
            return label.image.width() < 1000;
        },
        [](const zplrender::RenderWarning&) {});
    EXPECT_FALSE(stream.Feed(zpl));
    EXPECT_EQ(labels, 2);
    EXPECT_FALSE(stream.Feed("^XA^FO0,0^GB9,9,9^FS^XZ"));
    EXPECT_TRUE(stream.Failure().empty());
}

TEST(RenderStream, PdfPagesComeAsTheyAreMade) {
    const zplrender::RenderResult r = zplrender::RenderZpl(kFourLabels);
    ASSERT_EQ(r.labels.size(), 4u);
    std::vector<size_t> sizeAfterPage;
    std::string bytes;
    zplrender::PdfStream pdf(8, [&](const char* data, size_t size) {
        bytes.append(data, size);
        return true;
    });
    for (const zplrender::RenderedLabel& label : r.labels) {
        ASSERT_TRUE(pdf.Add(label.image));
        sizeAfterPage.push_back(bytes.size());
    }
    ASSERT_TRUE(pdf.Finish());
    // The first page's bytes are out once the second is begun, before the document's end.
    EXPECT_GT(sizeAfterPage[1], sizeAfterPage[0]);
    EXPECT_LT(sizeAfterPage[2], bytes.size());
    EXPECT_TRUE(bytes.starts_with("%PDF-"));
    // A sink that refuses fails the page it refuses.
    int calls = 0;
    zplrender::PdfStream refused(8, [&](const char*, size_t) { return ++calls < 2; });
    bool ok = true;
    for (const zplrender::RenderedLabel& label : r.labels)
        ok = ok && refused.Add(label.image);
    EXPECT_FALSE(ok && refused.Finish());
}

// A label at one bit a dot, as its PNG file holds it: every dot where it was, at every width
// (sixteen dots are packed at a time, the rest one by one) and on an image drawn over.
TEST(RenderStream, OneBitADotKeepsEveryDot) {
    for (int width : {1, 7, 8, 15, 16, 17, 31, 33, 812}) {
        std::vector<unsigned char> row(static_cast<size_t>((width + 63) / 64 * 8));
        QImage gray(width, 3, QImage::Format_Grayscale8);
        for (int y = 0; y < 3; ++y)
            for (int x = 0; x < width; ++x)
                gray.scanLine(y)[x] = ((x * 7 + y * 3) % 5 < 2) ? 0 : 255;
        gray.setDotsPerMeterX(12000);
        gray.setDotsPerMeterY(12000);
        for (int pass = 0; pass < 2; ++pass) {
            QImage decoded;
            const QByteArray png = zplrender::EncodePng({gray, 1, 0});
            ASSERT_TRUE(decoded.loadFromData(png, "PNG")) << width;
            EXPECT_EQ(decoded.dotsPerMeterX(), 12000);
            for (int y = 0; y < 3; ++y) {
                zplrender::PackRow(gray.scanLine(y), width, row.data());
                for (int x = 0; x < width; ++x) {
                    const bool black = gray.scanLine(y)[x] == 0;
                    ASSERT_EQ(((row[static_cast<size_t>(x / 8)] >> (7 - x % 8)) & 1) == 1, black)
                        << width << " " << x << "," << y;
                    ASSERT_EQ(rendertest::Black(decoded, x, y), black) << width << " " << x;
                }
            }
            gray.invertPixels(); // the next pass packs over the same row
        }
    }
}

} // namespace
