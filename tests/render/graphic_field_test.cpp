// ^GF: one pattern written in each of the encodings a printer reads gives the same dots.
#include <gtest/gtest.h>
#include <zlib.h>

#include <string>
#include <vector>

#include "graphic_field.h"
#include "render_test_support.h"

namespace {

constexpr int kBytesPerRow = 3;
constexpr int kRows = 6;

// A pattern with runs, a blank row, a full row and a repeated row.
const std::vector<uint8_t> kPattern = {
    0xFF, 0x00, 0x0F, //
    0x00, 0x00, 0x00, //
    0xFF, 0xFF, 0xFF, //
    0xFF, 0xFF, 0xFF, //
    0xA5, 0x5A, 0x00, //
    0x80, 0x00, 0x01, //
};

std::string Hex(const std::vector<uint8_t>& bytes) {
    static const char* digits = "0123456789ABCDEF";
    std::string out;
    for (uint8_t b : bytes) {
        out += digits[b >> 4];
        out += digits[b & 15];
    }
    return out;
}

using rendertest::Base64;
using rendertest::WithCrc;

std::string Raw() {
    return std::string(kPattern.begin(), kPattern.end());
}

std::string Deflated() {
    std::string out(compressBound(kPattern.size()), '\0');
    uLongf size = out.size();
    compress2(reinterpret_cast<Bytef*>(out.data()), &size, kPattern.data(), kPattern.size(), 9);
    out.resize(size);
    return out;
}

struct Encoding {
    const char* name;
    std::string field; // the ^GF command
};

std::vector<Encoding> Encodings() {
    const std::string head = "^GFA,18,18,3,";
    return {
        {"AsciiHex", head + Hex(kPattern)},
        // Runs by count letters (I = 3, J = 4 repeats), "," ends a row white, "!" black, ":"
        // repeats the row before.
        {"AsciiHexCompressed", head + "HFI0F\n,!:A55AH0\n8J01"},
        {"Base64", head + WithCrc(":B64:" + Base64(Raw()))},
        {"Zlib64", head + WithCrc(":Z64:" + Base64(Deflated()))},
        {"Zlib64Unchecked", head + ":Z64:" + Base64(Deflated())},
        {"Binary", "^GFB,18,18,3," + Raw()},
    };
}

TEST(GraphicField, EveryEncodingGivesThePatternsDots) {
    for (const Encoding& e : Encodings()) {
        const QImage image = rendertest::RenderOne("^XA^PW100^LL50^FO10,5" + e.field + "^FS^XZ");
        ASSERT_FALSE(image.isNull()) << e.name;
        for (int y = 0; y < 50; ++y)
            for (int x = 0; x < 100; ++x) {
                const int gx = x - 10, gy = y - 5;
                bool expected = false;
                if (gx >= 0 && gx < kBytesPerRow * 8 && gy >= 0 && gy < kRows)
                    expected = (kPattern[gy * kBytesPerRow + gx / 8] >> (7 - gx % 8)) & 1;
                ASSERT_EQ(rendertest::Black(image, x, y), expected)
                    << e.name << " at " << x << "," << y;
            }
    }
}

TEST(GraphicField, TypesetFromTheBottomLeftAndWhiteDotsLeaveWhatIsUnder) {
    const QImage image = rendertest::RenderOne(
        "^XA^PW100^LL50^FO0,0^GB100,50,50^FS^FT10,30^FR^GFA,18,18,3," + Hex(kPattern) + "^FS^XZ");
    // Reversed over black: the pattern's black dots turn white, its white dots stay black.
    for (int gy = 0; gy < kRows; ++gy)
        for (int gx = 0; gx < 24; ++gx) {
            const bool dot = (kPattern[gy * kBytesPerRow + gx / 8] >> (7 - gx % 8)) & 1;
            EXPECT_EQ(rendertest::Black(image, 10 + gx, 24 + gy), !dot) << gx << "," << gy;
        }
    EXPECT_TRUE(rendertest::Black(image, 9, 24));
}

TEST(GraphicField, DecoderLimitsAndShortData) {
    std::string error;
    // Missing data is white; extra data is ignored.
    auto img = zplrender::DecodeGraphicField('A', 4, 2, "FF", error);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->bytes, (std::vector<uint8_t>{0xFF, 0, 0, 0}));
    img = zplrender::DecodeGraphicField('A', 2, 2, "FFFFFFFF", error);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->rows, 1);
    // A field larger than the printer would hold, or a broken encoding, is refused with a reason.
    EXPECT_FALSE(zplrender::DecodeGraphicField('A', 1L << 30, 100, "", error));
    EXPECT_NE(error.find("larger"), std::string::npos);
    EXPECT_FALSE(zplrender::DecodeGraphicField('A', 4, 2, WithCrc(":Z64:!!!!"), error));
    EXPECT_FALSE(
        zplrender::DecodeGraphicField('A', 4, 2, WithCrc(":Z64:" + Base64("not zlib")), error));
    // The check value is the CRC of the encoded text: one digit off, or not four hex digits,
    // and nothing is drawn.
    const std::string good = WithCrc(":B64:" + Base64("\xFF\xFF\xFF\xFF"));
    EXPECT_TRUE(zplrender::DecodeGraphicField('A', 4, 2, good, error));
    std::string bad = good;
    bad.back() = bad.back() == '0' ? '1' : '0';
    EXPECT_FALSE(zplrender::DecodeGraphicField('A', 4, 2, bad, error));
    EXPECT_NE(error.find("does not match"), std::string::npos) << error;
    EXPECT_FALSE(zplrender::DecodeGraphicField('A', 4, 2, good.substr(0, good.size() - 1), error));
    // A compressed stream that would grow past the field is cut at the field's size.
    std::string big(100000, '\xFF');
    std::string packed(compressBound(big.size()), '\0');
    uLongf size = packed.size();
    compress2(reinterpret_cast<Bytef*>(packed.data()), &size,
              reinterpret_cast<const Bytef*>(big.data()), big.size(), 9);
    packed.resize(size);
    img = zplrender::DecodeGraphicField('A', 40, 4, WithCrc(":Z64:" + Base64(packed)), error);
    ASSERT_TRUE(img);
    EXPECT_EQ(img->bytes, std::vector<uint8_t>(40, 0xFF));
}

} // namespace
