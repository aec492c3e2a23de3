// Every barcode command drawn and read back by zxing-cpp, in every orientation the command
// has, at 8 and 12 dots/mm: what the reader finds must be the field data (with the check digit
// that the symbology adds).
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <QTransform>
#include <string>
#include <vector>

#include "render_test_support.h"

namespace {

struct Symbology {
    const char* name;
    std::string command; // everything between the orientation and ^FD
    std::string data;
    ZXing::BarcodeFormat format;
    std::string expected;
    bool turns; // the command has an orientation of its own
    bool pure;  // the reader reads this symbology only as a lone, upright symbol
};

const std::vector<Symbology>& Symbologies() {
    static const std::vector<Symbology> all = {
        {"Code128", "^BC%o,80,Y,N,N", "PRANDLE-128 x", ZXing::BarcodeFormat::Code128,
         "PRANDLE-128 x", true, false},
        {"Code128Digits", "^BC%o,80,N,N,N", "0012345678901", ZXing::BarcodeFormat::Code128,
         "0012345678901", true, false},
        {"Gs1128", "^BC%o,80,Y,N,N,D", "(00)012345678901234560 (10)AB12",
         ZXing::BarcodeFormat::Code128,
         "00012345678901234560"
         "10AB12",
         true, false},
        {"Code39", "^B3%o,N,80,Y,N", "CODE 39-X", ZXing::BarcodeFormat::Code39, "CODE 39-X", true,
         false},
        {"Ean13", "^BE%o,80,Y,N", "400638133393", ZXing::BarcodeFormat::EAN13, "4006381333931",
         true, false},
        {"Ean8", "^B8%o,80,Y,N", "9638507", ZXing::BarcodeFormat::EAN8, "96385074", true, false},
        {"UpcA", "^BU%o,80,Y,N,Y", "03600029145", ZXing::BarcodeFormat::UPCA, "036000291452", true,
         false},
        {"Interleaved2of5", "^B2%o,80,Y,N,N", "1234567890", ZXing::BarcodeFormat::ITF, "1234567890",
         true, false},
        {"Code93", "^BA%o,80,Y,N,N", "CODE93 TEST", ZXing::BarcodeFormat::Code93, "CODE93 TEST",
         true, false},
        {"QrCode", "^BQN,2,5", "QA,https://example.com/p/42", ZXing::BarcodeFormat::QRCode,
         "https://example.com/p/42", false, false},
        {"DataMatrix", "^BX%o,6,200", "DATA MATRIX 1234", ZXing::BarcodeFormat::DataMatrix,
         "DATA MATRIX 1234", true, true},
        {"Pdf417", "^B7%o,8,2,4", "PDF417 preview text", ZXing::BarcodeFormat::PDF417,
         "PDF417 preview text", true, false},
        {"MaxiCode", "^BD4,1,1", "MAXICODE PREVIEW 123", ZXing::BarcodeFormat::MaxiCode,
         "MAXICODE PREVIEW 123", false, true},
    };
    return all;
}

struct Case {
    Symbology symbology;
    char orientation;
    int dpmm;
};

std::vector<Case> Cases() {
    std::vector<Case> cases;
    for (const Symbology& s : Symbologies())
        for (int dpmm : {8, 12})
            for (char o : std::string(s.turns ? "NRIB" : "N"))
                cases.push_back({s, o, dpmm});
    return cases;
}

class BarcodeRoundTrip : public ::testing::TestWithParam<Case> {};

std::string Replace(std::string s, const std::string& from, const std::string& to) {
    for (size_t at = s.find(from); at != std::string::npos; at = s.find(from, at + to.size()))
        s.replace(at, from.size(), to);
    return s;
}

TEST_P(BarcodeRoundTrip, DecodesToItsFieldData) {
    const Case& c = GetParam();
    const std::string module = c.dpmm >= 12 ? "3" : "2";
    const std::string zpl = "^XA^PW1400^LL1400^BY" + module + "^FO150,150" +
                            Replace(c.symbology.command, "%o", std::string(1, c.orientation)) +
                            "^FD" + c.symbology.data + "^FS^XZ";
    QImage image = rendertest::RenderOne(zpl, c.dpmm);
    ASSERT_FALSE(image.isNull());
    QRect ink = rendertest::InkBounds(image);
    ASSERT_FALSE(ink.isNull()) << "nothing drawn for " << zpl;
    if (c.symbology.pure) {
        // zxing-cpp reads these only as a lone symbol standing upright: cut it out and turn it
        // back. A symbol turned the wrong way (or mirrored) still fails.
        const int back = c.orientation == 'R'   ? -90
                         : c.orientation == 'I' ? 180
                         : c.orientation == 'B' ? 90
                                                : 0;
        image = image.copy(ink.adjusted(-20, -20, 20, 20)).transformed(QTransform().rotate(back));
    }
    const QImage gray = image.convertToFormat(QImage::Format_Grayscale8);
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(),
                                ZXing::ImageFormat::Lum, static_cast<int>(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setFormats(c.symbology.format);
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    hints.setIsPure(c.symbology.pure);
    const ZXing::Result result = ZXing::ReadBarcode(view, hints);
    ASSERT_TRUE(result.isValid()) << "not read: " << zpl;
    EXPECT_EQ(result.text(), c.symbology.expected) << zpl;
}

INSTANTIATE_TEST_SUITE_P(EverySymbology, BarcodeRoundTrip, ::testing::ValuesIn(Cases()),
                         [](const ::testing::TestParamInfo<Case>& param) {
                             return std::string(param.param.symbology.name) + "_" +
                                    param.param.orientation + "_" +
                                    std::to_string(param.param.dpmm) + "dpmm";
                         });

} // namespace
