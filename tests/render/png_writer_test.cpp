// The label's PNG file at one bit a dot: read back by Qt's reader and by a reader of its own
// over zlib (every chunk's CRC, the stream's Adler-32, every filter), dot for dot against the
// label, at widths that end inside a byte and inside the 64 dots packed at a time.
#include <gtest/gtest.h>
#include <zlib.h>

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "label_output.h"
#include "png_writer.h"
#include "render_test_support.h"

namespace {

uint32_t Get32(const unsigned char* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

struct Decoded {
    int width = 0, height = 0;
    uint32_t dpmX = 0, dpmY = 0;
    std::vector<std::vector<bool>> black; // [y][x]
    std::vector<int> filters;             // of each row
};

// A 1-bit palette PNG (white, black) read without libpng; empty error when it is sound.
std::string Decode(const unsigned char* file, size_t size, Decoded& out) {
    static const unsigned char signature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    if (size < 8 || std::memcmp(file, signature, 8) != 0)
        return "no signature";
    std::vector<unsigned char> idat;
    bool ended = false, palette = false;
    for (size_t at = 8; at < size;) {
        if (ended)
            return "bytes after IEND";
        if (at + 12 > size)
            return "a chunk cut short";
        const uint32_t length = Get32(file + at);
        if (at + 12 + length > size)
            return "a chunk longer than the file";
        const std::string type(reinterpret_cast<const char*>(file + at + 4), 4);
        const unsigned char* data = file + at + 8;
        if (crc32(0, file + at + 4, length + 4) != Get32(data + length))
            return "CRC of " + type;
        if (type == "IHDR") {
            if (length != 13)
                return "IHDR length";
            out.width = static_cast<int>(Get32(data));
            out.height = static_cast<int>(Get32(data + 4));
            if (data[8] != 1 || data[9] != 3 || data[10] != 0 || data[11] != 0 || data[12] != 0)
                return "not 1-bit palette, deflate, not interlaced";
        } else if (type == "PLTE") {
            static const unsigned char whiteBlack[6] = {0xFF, 0xFF, 0xFF, 0, 0, 0};
            if (length != 6 || std::memcmp(data, whiteBlack, 6) != 0)
                return "palette not white, black";
            palette = true;
        } else if (type == "pHYs") {
            if (length != 9 || data[8] != 1)
                return "pHYs not in metres";
            out.dpmX = Get32(data);
            out.dpmY = Get32(data + 4);
        } else if (type == "IDAT") {
            if (!palette)
                return "IDAT before PLTE";
            idat.insert(idat.end(), data, data + length);
        } else if (type == "IEND") {
            ended = true;
        } else {
            return "unknown chunk " + type;
        }
        at += 12 + length;
    }
    if (!ended)
        return "no IEND";
    const size_t rowBytes = (static_cast<size_t>(out.width) + 7) / 8;
    std::vector<unsigned char> raw((rowBytes + 1) * static_cast<size_t>(out.height) + 1);
    uLongf rawSize = raw.size();
    // uncompress checks the zlib header and the Adler-32.
    if (uncompress(raw.data(), &rawSize, idat.data(), idat.size()) != Z_OK)
        return "the zlib stream does not inflate";
    if (rawSize != raw.size() - 1)
        return "inflated to " + std::to_string(rawSize) + " bytes";
    std::vector<unsigned char> prior(rowBytes, 0), row(rowBytes);
    out.black.assign(static_cast<size_t>(out.height),
                     std::vector<bool>(static_cast<size_t>(out.width)));
    for (int y = 0; y < out.height; ++y) {
        const unsigned char* in = raw.data() + (rowBytes + 1) * static_cast<size_t>(y);
        const int filter = in[0];
        out.filters.push_back(filter);
        for (size_t i = 0; i < rowBytes; ++i) {
            const int a = i > 0 ? row[i - 1] : 0, b = prior[i], c = i > 0 ? prior[i - 1] : 0;
            int p = 0;
            switch (filter) {
            case 0:
                p = 0;
                break;
            case 1:
                p = a;
                break;
            case 2:
                p = b;
                break;
            case 3:
                p = (a + b) / 2;
                break;
            case 4: {
                const int e = a + b - c, pa = std::abs(e - a), pb = std::abs(e - b),
                          pc = std::abs(e - c);
                p = pa <= pb && pa <= pc ? a : pb <= pc ? b : c;
                break;
            }
            default:
                return "filter " + std::to_string(filter);
            }
            row[i] = static_cast<unsigned char>(in[1 + i] + p);
        }
        for (int x = 0; x < out.width; ++x)
            out.black[static_cast<size_t>(y)][static_cast<size_t>(x)] =
                (row[static_cast<size_t>(x) / 8] >> (7 - x % 8)) & 1;
        prior = row;
    }
    return {};
}

struct Case {
    const char* name;
    std::function<int(int x, int y)> gray; // the dot's value, below 128 black
};

const std::vector<Case>& Cases() {
    static const std::vector<Case> cases = {
        {"white", [](int, int) { return 255; }},
        {"black", [](int, int) { return 0; }},
        // Every row the same: a bar code's bars, one run of zeros a row under Up.
        {"bars", [](int x, int) { return (x / 3) % 3 == 0 ? 0 : 255; }},
        // Strokes that lean, rows alike but not the same; white rows between blocks.
        {"strokes",
         [](int x, int y) { return y % 9 == 8 ? 255 : ((x + y / 2) % 11 < 4 ? 0 : 255); }},
        // No runs and bytes of every value: the most the stream can take.
        {"noise",
         [](int x, int y) {
             const uint32_t h = (static_cast<uint32_t>(x) * 2654435761u) ^
                                (static_cast<uint32_t>(y) * 40503u + 0x9E37u);
             return ((h >> 13) ^ (h >> 7)) & 1 ? 0 : 255;
         }},
        // Grey dots decided at the middle.
        {"grey", [](int x, int y) { return (x * 5 + y * 3) % 256; }},
        // Black rows, a white row, the same black rows again: Up only after a black row.
        {"blocks", [](int x, int y) { return y % 4 == 2 ? 255 : (x % 5 == 0 ? 0 : 255); }},
    };
    return cases;
}

QImage Gray(int width, int height, const Case& c, int dpm) {
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = static_cast<uchar>(c.gray(x, y));
    image.setDotsPerMeterX(dpm);
    image.setDotsPerMeterY(dpm);
    return image;
}

// Every dot of the label as both readers read the file; the writer is the same for every case,
// so a buffer kept from a larger label is written over by a smaller one.
TEST(PngWriter, EveryDotReadsBackAtEveryWidth) {
    zplrender::PngWriter writer;
    for (const Case& c : Cases())
        for (int width : {1, 7, 8, 9, 63, 64, 65, 100, 129, 812})
            for (int height : {1, 5, 40}) {
                SCOPED_TRACE(std::string(c.name) + " " + std::to_string(width) + "x" +
                             std::to_string(height));
                const QImage gray = Gray(width, height, c, 8000 + width);
                ASSERT_TRUE(writer.Write(gray));
                Decoded d;
                ASSERT_EQ(Decode(writer.Data(), writer.Size(), d), "");
                ASSERT_EQ(d.width, width);
                ASSERT_EQ(d.height, height);
                EXPECT_EQ(d.dpmX, static_cast<uint32_t>(8000 + width));
                EXPECT_EQ(d.dpmY, static_cast<uint32_t>(8000 + width));
                QImage qt;
                ASSERT_TRUE(qt.loadFromData(writer.Data(), static_cast<int>(writer.Size()), "PNG"));
                ASSERT_EQ(qt.size(), gray.size());
                EXPECT_EQ(qt.dotsPerMeterX(), 8000 + width);
                for (int y = 0; y < height; ++y)
                    for (int x = 0; x < width; ++x) {
                        const bool black = gray.constScanLine(y)[x] < 128;
                        ASSERT_EQ(d.black[static_cast<size_t>(y)][static_cast<size_t>(x)], black)
                            << x << "," << y;
                        ASSERT_EQ(rendertest::Black(qt, x, y), black) << x << "," << y;
                    }
            }
}

// A label of more symbols than one deflate block holds: the blocks follow one another, each
// with its own codes.
TEST(PngWriter, ALabelOfManyBlocksReadsBack) {
    zplrender::PngWriter writer;
    const Case& noise = Cases()[4];
    ASSERT_STREQ(noise.name, "noise");
    const QImage gray = Gray(812, 1218, noise, 8000);
    ASSERT_TRUE(writer.Write(gray));
    Decoded d;
    ASSERT_EQ(Decode(writer.Data(), writer.Size(), d), "");
    for (int y = 0; y < gray.height(); ++y)
        for (int x = 0; x < gray.width(); ++x)
            ASSERT_EQ(d.black[static_cast<size_t>(y)][static_cast<size_t>(x)],
                      gray.constScanLine(y)[x] < 128)
                << x << "," << y;
}

// The example label as render --png writes it: the dots as drawn, a rows' filter chosen where
// it pays, and the file a fraction of the label's rows at one bit a dot.
TEST(PngWriter, TheExampleLabelReadsBackAsDrawn) {
    std::string text;
    {
        FILE* f = std::fopen(PRANDLE_EXAMPLES "/labels.zpl", "rb");
        ASSERT_NE(f, nullptr);
        char buffer[4096];
        for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;)
            text.append(buffer, n);
        std::fclose(f);
    }
    const size_t begin = text.find("^XA");
    const size_t end = text.find("^XZ", begin);
    ASSERT_NE(end, std::string::npos);
    const QImage label = rendertest::RenderOne(text.substr(begin, end + 3 - begin));
    const QByteArray png = zplrender::EncodePng({label, 1, 0});
    ASSERT_FALSE(png.isEmpty());
    Decoded d;
    ASSERT_EQ(Decode(reinterpret_cast<const unsigned char*>(png.constData()),
                     static_cast<size_t>(png.size()), d),
              "");
    ASSERT_EQ(d.width, label.width());
    ASSERT_EQ(d.height, label.height());
    EXPECT_EQ(d.dpmX, 8000u);
    size_t inked = 0;
    for (int y = 0; y < label.height(); ++y)
        for (int x = 0; x < label.width(); ++x) {
            const bool black = label.constScanLine(y)[x] < 128;
            inked += black;
            ASSERT_EQ(d.black[static_cast<size_t>(y)][static_cast<size_t>(x)], black)
                << x << "," << y;
        }
    EXPECT_GT(inked, 1000u);
    EXPECT_NE(std::find(d.filters.begin(), d.filters.end(), 2), d.filters.end());
    const size_t rows =
        (static_cast<size_t>(label.width()) + 7) / 8 * static_cast<size_t>(label.height());
    EXPECT_LT(static_cast<size_t>(png.size()), rows / 8);
}

} // namespace
