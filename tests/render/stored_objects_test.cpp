// What the printer keeps between labels and what a label may hold of it: graphics downloaded in
// each form and recalled by name (from any drive, magnified, deleted), font names set by ^CW,
// the resident fonts without a face of their own, the 8-bit character sets; and a label of
// settings only, which prints nothing.
#include <gtest/gtest.h>

#include <QBuffer>
#include <QImage>
#include <string>
#include <vector>

#include "label_renderer.h"
#include "render_test_support.h"

namespace {

using rendertest::Base64;
using rendertest::Black;
using rendertest::InkBounds;
using rendertest::WithCrc;

constexpr int kBytesPerRow = 3;
constexpr int kRows = 6;
const std::vector<uint8_t> kPattern = {
    0xFF, 0x00, 0x0F, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF,
    0xFF, 0xFF, 0xFF, 0xA5, 0x5A, 0x00, 0x80, 0x00, 0x01,
};

bool PatternDot(int x, int y) {
    return (kPattern[static_cast<size_t>(y * kBytesPerRow + x / 8)] >> (7 - x % 8)) & 1;
}

std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (unsigned char b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

std::string Raw() {
    return std::string(kPattern.begin(), kPattern.end());
}

std::string Png() {
    QImage image(kBytesPerRow * 8, kRows, QImage::Format_RGB32);
    for (int y = 0; y < kRows; ++y)
        for (int x = 0; x < kBytesPerRow * 8; ++x)
            image.setPixel(x, y, PatternDot(x, y) ? 0xFF000000u : 0xFFFFFFFFu);
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes.toStdString();
}

struct Result {
    std::vector<QImage> images;
    std::vector<std::string> warnings;
};

Result Render(const std::string& zpl) {
    const zplrender::RenderResult r = zplrender::RenderZpl(zpl);
    Result out;
    for (const zplrender::RenderedLabel& l : r.labels)
        out.images.push_back(l.image);
    for (const zplrender::RenderWarning& w : r.warnings)
        out.warnings.push_back(zplrender::FormatWarning(w));
    return out;
}

std::string Joined(const std::vector<std::string>& lines) {
    std::string out;
    for (const std::string& l : lines)
        out += l + "\n";
    return out;
}

// The pattern at x0,y0 magnified, and nothing else in the label.
void ExpectPattern(const QImage& image, int x0, int y0, int mx, int my, const std::string& what) {
    ASSERT_FALSE(image.isNull()) << what;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) {
            const int gx = (x - x0) / mx, gy = (y - y0) / my;
            const bool inside = x >= x0 && y >= y0 && gx < kBytesPerRow * 8 && gy < kRows;
            ASSERT_EQ(Black(image, x, y), inside && PatternDot(gx, gy))
                << what << " at " << x << "," << y;
        }
}

struct Download {
    const char* name;
    std::string command; // stores R:LOGO.GRF (or R:LOGO.PNG)
    std::string recall;
};

TEST(StoredObjects, EveryDownloadFormRecallsThePatternsDots) {
    const std::string total = std::to_string(kPattern.size());
    const std::string row = std::to_string(kBytesPerRow);
    const Download downloads[] = {
        {"TildeHex", "~DGR:LOGO.GRF," + total + "," + row + "," + Hex(Raw()), "^XGR:LOGO.GRF"},
        {"TildeCompressedHex", "~DGR:LOGO.GRF," + total + "," + row + ",HFI0F\n,!:A55AH0\n8J01",
         "^XGR:LOGO.GRF"},
        {"CaretHex", "^XA^DGR:LOGO.GRF," + total + "," + row + "," + Hex(Raw()) + "^XZ",
         "^XGR:LOGO.GRF"},
        {"Base64", "~DGR:LOGO.GRF," + total + "," + row + "," + WithCrc(":B64:" + Base64(Raw())),
         "^XGR:LOGO.GRF"},
        {"ObjectHex", "~DYR:LOGO,A,G," + total + "," + row + "," + Hex(Raw()), "^XGR:LOGO.GRF"},
        {"ObjectPngHex", "~DYR:LOGO,P,P," + std::to_string(Png().size()) + ",," + Hex(Png()),
         "^IMR:LOGO.PNG"},
        {"ObjectPngBase64",
         "~DYR:LOGO,P,P," + std::to_string(Png().size()) + ",," + WithCrc(":B64:" + Base64(Png())),
         "^IMR:LOGO.PNG"},
        // Another drive, or none, finds the same graphic.
        {"AnyDrive", "~DGE:LOGO.GRF," + total + "," + row + "," + Hex(Raw()), "^XGLOGO"},
    };
    for (const Download& d : downloads) {
        // The download before the label, the recall in it and in the next label.
        const Result r = Render(d.command + "\n^XA^PW100^LL40^FO10,5" + d.recall +
                                "^FS^XZ^XA^PW100^LL40^FO10,5" + d.recall + "^FS^XZ");
        EXPECT_TRUE(r.warnings.empty()) << d.name << ": " << Joined(r.warnings);
        ASSERT_EQ(r.images.size(), 2u) << d.name;
        ExpectPattern(r.images[0], 10, 5, 1, 1, d.name);
        ExpectPattern(r.images[1], 10, 5, 1, 1, d.name);
    }
}

TEST(StoredObjects, RecallMagnifiesDeletesAndNamesWhatIsMissing) {
    const std::string download = "~DGR:LOGO.GRF,18,3," + Hex(Raw());
    for (const auto& [mx, my] : {std::pair{2, 3}, std::pair{4, 1}}) {
        const Result r = Render(download + "^XA^PW200^LL60^FO10,5^XGR:LOGO.GRF," +
                                std::to_string(mx) + "," + std::to_string(my) + "^FS^XZ");
        ASSERT_EQ(r.images.size(), 1u);
        ExpectPattern(r.images[0], 10, 5, mx, my, "magnified");
    }
    // Deleted, or never downloaded: the recall says so and draws nothing.
    const Result deleted = Render(download + "^XA^IDR:LOGO.GRF^FO10,5^XGR:LOGO.GRF^FS"
                                             "^FO0,0^GB1,1,1^FS^XZ");
    ASSERT_EQ(deleted.warnings.size(), 1u) << Joined(deleted.warnings);
    EXPECT_NE(deleted.warnings[0].find("^XG: no graphic LOGO.GRF"), std::string::npos);
    ASSERT_EQ(deleted.images.size(), 1u);
    EXPECT_EQ(InkBounds(deleted.images[0]), QRect(0, 0, 1, 1));
    // A check value that does not match: the download is refused where it stands.
    std::string broken = "~DGR:LOGO.GRF,18,3," + WithCrc(":B64:" + Base64(Raw()));
    broken.back() = broken.back() == 'F' ? 'E' : 'F';
    const Result refused = Render(broken + "\n^XA^FO10,5^XGR:LOGO.GRF^FS^XZ");
    ASSERT_EQ(refused.warnings.size(), 2u) << Joined(refused.warnings);
    EXPECT_NE(refused.warnings[0].find("1:1: ~DG: LOGO.GRF not stored: its check value"),
              std::string::npos)
        << refused.warnings[0];
    EXPECT_TRUE(refused.images.empty());
}

TEST(StoredObjects, ALabelOfSettingsOnlyDrawsNoImageButKeepsItsSettings) {
    const Result setup = Render("^XA~TA000~JSN^LT0^MNW^MTD^PON^PMN^LH0,0^JMA^PR4,4~SD15^JUS^LRN"
                                "^CI0^PW300^XZ");
    EXPECT_TRUE(setup.images.empty());
    const Result both = Render("^XA^PW300^LL100^XZ^XA^FO0,0^GB10,10,10^FS^XZ");
    ASSERT_EQ(both.images.size(), 1u);
    EXPECT_EQ(both.images[0].size(), QSize(300, 100));
}

struct SameDots {
    const char* name;
    std::string field;
    std::string reference;
    bool warns; // the field (not the reference) brings one warning
};

TEST(StoredObjects, FontNamesFacesAndCharacterSetsDrawAsTheirReference) {
    const SameDots cases[] = {
        {"AliasOfResidentFile", "^CWX,Z:B.FNT^FO20,20^AXN,22,14^FDHEH^FS",
         "^FO20,20^ABN,22,14^FDHEH^FS", false},
        {"AliasOfFontZeroFile", "^CWY,Z:TT0003M_.TTF^FO20,20^AYN,40,40^FDHey^FS",
         "^FO20,20^A0N,40,40^FDHey^FS", false},
        {"AliasOfUnknownFile", "^CWY,E:CUSTOM.TTF^FO20,20^AYN,40,40^FDHey^FS",
         "^FO20,20^A0N,40,40^FDHey^FS", true},
        {"FontPAtItsSize", "^FO20,20^APN^FDHey^FS", "^FO20,20^A0N,20,18^FDHey^FS", false},
        {"FontVAtItsSize", "^FO20,20^AVN^FDHey^FS", "^FO20,20^A0N,80,71^FDHey^FS", false},
        {"FontSGivenSize", "^FO20,20^ASN,30,30^FDHey^FS", "^FO20,20^A0N,30,30^FDHey^FS", false},
        {"FontOne", "^FO20,20^A1N,30,30^FDHey^FS", "^FO20,20^A0N,30,30^FDHey^FS", false},
        {"FontNotResident", "^FO20,20^AZN,30,30^FDHey^FS", "^FO20,20^A0N,30,30^FDHey^FS", true},
        {"Windows1252", "^CI27^FO20,20^A0N,40,40^FH^FD_80_E9_9C^FS",
         "^CI28^FO20,20^A0N,40,40^FD\xE2\x82\xAC\xC3\xA9\xC5\x93^FS", false},
        {"CodePage850", "^CI13^FO20,20^A0N,40,40^FH^FD_82_9C^FS",
         "^CI28^FO20,20^A0N,40,40^FD\xC3\xA9\xC2\xA3^FS", false},
        {"HexInUtf8", "^CI28^FO20,20^A0N,40,40^FH^FD_E2_82_AC^FS",
         "^CI28^FO20,20^A0N,40,40^FD\xE2\x82\xAC^FS", false},
        {"OtherHexIndicator", "^CI27^FO20,20^A0N,40,40^FH#^FD#80_^FS",
         "^CI28^FO20,20^A0N,40,40^FD\xE2\x82\xAC_^FS", false},
    };
    for (const SameDots& c : cases) {
        const Result field = Render("^XA^PW400^LL200" + c.field + "^XZ");
        const Result reference = Render("^XA^PW400^LL200" + c.reference + "^XZ");
        EXPECT_EQ(field.warnings.size(), c.warns ? 1u : 0u)
            << c.name << ": " << Joined(field.warnings);
        EXPECT_TRUE(reference.warnings.empty()) << c.name << ": " << Joined(reference.warnings);
        ASSERT_EQ(field.images.size(), 1u) << c.name;
        ASSERT_EQ(reference.images.size(), 1u) << c.name;
        EXPECT_FALSE(InkBounds(field.images[0]).isNull()) << c.name;
        EXPECT_TRUE(field.images[0] == reference.images[0]) << c.name;
    }
    // Code pages differ where they should: 0x80 is the euro in 1252, a C cedilla in 850.
    EXPECT_FALSE(Render("^XA^CI27^FO20,20^A0N,40,40^FH^FD_80^FS^XZ").images[0] ==
                 Render("^XA^CI13^FO20,20^A0N,40,40^FH^FD_80^FS^XZ").images[0]);
}

} // namespace
