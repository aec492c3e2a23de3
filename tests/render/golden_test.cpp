// The golden set: every real-world label of tests/render/golden drawn, every barcode of the
// picture found and read back by zxing-cpp, the contents compared exactly with what the label's
// .expected file says a printer encodes, and linear symbols' widths with their modules.
#define ZX_USE_UTF8 1
#include <ZXing/ReadBarcode.h>
#include <gtest/gtest.h>

#include <QImage>
#include <QPainter>
#include <QTransform>
#include <algorithm>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "label_renderer.h"

namespace {

namespace fs = std::filesystem;

struct Expected {
    std::string format; // zxing-cpp's name of the symbology
    int module = 0;     // linear symbols: dots a module, and modules start to stop
    int modules = 0;
    std::string symbology; // "]C1", or empty: not compared
    std::string text;
};

struct Golden {
    std::string name;
    std::string zpl;
    int width = 0, height = 0; // dots at 8 dots/mm
    std::vector<Expected> barcodes;
    // Areas read on their own as well: a symbol drawn against rule lines, which the reader
    // cannot find among everything the lines join it to.
    std::vector<QRect> areas;
};

std::string Unescape(const std::string& s) {
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        if (s[i] != '\\' || i + 1 >= s.size()) {
            out += s[i];
            continue;
        }
        const char c = s[++i];
        if (c == 'x' && i + 2 < s.size()) {
            out += static_cast<char>(std::stoi(s.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += c;
        }
    }
    return out;
}

std::vector<Golden> LoadGolden() {
    std::vector<Golden> all;
    for (const fs::directory_entry& e : fs::directory_iterator(PRANDLE_GOLDEN)) {
        if (e.path().extension() != ".zpl")
            continue;
        Golden g;
        g.name = e.path().stem().string();
        std::ifstream zpl(e.path(), std::ios::binary);
        g.zpl.assign(std::istreambuf_iterator<char>(zpl), {});
        std::ifstream expected(fs::path(e.path()).replace_extension(".expected"));
        EXPECT_TRUE(expected.good()) << g.name << " has no .expected file";
        const std::regex size("-([0-9]+)x([0-9]+)\\.zpl2$");
        const std::regex barcode(
            "^barcode: (\\S+) (-|([0-9]+)x([0-9]+)) (\\][A-Za-z][0-9] )?\"(.*)\"( read in "
            "([0-9]+),([0-9]+),([0-9]+),([0-9]+))?$");
        bool licensed = false, origin = false;
        for (std::string line; std::getline(expected, line);) {
            std::smatch m;
            if (line.rfind("origin: ", 0) == 0) {
                origin = true;
                if (std::regex_search(line, m, size)) {
                    g.width = std::stoi(m[1]) * 8;
                    g.height = std::stoi(m[2]) * 8;
                }
            } else if (line.rfind("licence: ", 0) == 0) {
                licensed = true;
            } else if (std::regex_match(line, m, barcode)) {
                Expected b;
                b.format = m[1];
                if (m[3].matched) {
                    b.module = std::stoi(m[3]);
                    b.modules = std::stoi(m[4]);
                }
                if (m[5].matched)
                    b.symbology = std::string(m[5]).substr(0, 3);
                b.text = Unescape(m[6]);
                if (m[7].matched)
                    g.areas.emplace_back(std::stoi(m[8]), std::stoi(m[9]), std::stoi(m[10]),
                                         std::stoi(m[11]));
                g.barcodes.push_back(b);
            } else if (line.rfind("barcode:", 0) == 0 && line != "barcode: none") {
                ADD_FAILURE() << g.name << ": cannot read " << line;
            }
        }
        EXPECT_TRUE(licensed && origin) << g.name << " needs its origin and licence";
        all.push_back(std::move(g));
    }
    std::sort(all.begin(), all.end(),
              [](const Golden& a, const Golden& b) { return a.name < b.name; });
    return all;
}

bool Ink(const QImage& gray, int x, int y) {
    return gray.constScanLine(y)[x] < 128;
}

// Areas of ink, each a symbol with what stands close to it: ink joined across gaps of a few
// cells (at the widest join, wider than any space between a symbol's bars). Each is cut out on
// white with a margin, and holds only its own cells: a frame round the label does not take in
// the symbols inside it, which are areas of their own.
std::vector<QImage> Regions(const QImage& gray, int kJoin) {
    constexpr int kCell = 8; // cells of 8 dots; gaps of up to kJoin - 1 cells close
    const int cw = (gray.width() + kCell - 1) / kCell, ch = (gray.height() + kCell - 1) / kCell;
    std::vector<char> ink(static_cast<size_t>(cw * ch), 0);
    for (int y = 0; y < gray.height(); ++y)
        for (int x = 0; x < gray.width(); ++x)
            if (Ink(gray, x, y))
                ink[static_cast<size_t>((y / kCell) * cw + x / kCell)] = 1;
    std::vector<int> label(ink.size(), -1);
    std::vector<QRect> regions; // in cells
    for (int start = 0; start < cw * ch; ++start) {
        if (!ink[static_cast<size_t>(start)] || label[static_cast<size_t>(start)] >= 0)
            continue;
        const int id = static_cast<int>(regions.size());
        QRect cells(start % cw, start / cw, 1, 1);
        std::vector<int> stack{start};
        label[static_cast<size_t>(start)] = id;
        while (!stack.empty()) {
            const int c = stack.back();
            stack.pop_back();
            const int cx = c % cw, cy = c / cw;
            cells = cells.united(QRect(cx, cy, 1, 1));
            for (int ny = std::max(0, cy - kJoin); ny <= std::min(ch - 1, cy + kJoin); ++ny)
                for (int nx = std::max(0, cx - kJoin); nx <= std::min(cw - 1, cx + kJoin); ++nx) {
                    const auto n = static_cast<size_t>(ny * cw + nx);
                    if (ink[n] && label[n] < 0) {
                        label[n] = id;
                        stack.push_back(static_cast<int>(n));
                    }
                }
        }
        regions.push_back(cells);
    }
    std::vector<QImage> pieces;
    for (size_t id = 0; id < regions.size(); ++id) {
        const QRect& cells = regions[id];
        QImage piece(cells.size() * kCell + QSize(40, 40), QImage::Format_Grayscale8);
        piece.fill(255);
        for (int cy = cells.top(); cy <= cells.bottom(); ++cy)
            for (int cx = cells.left(); cx <= cells.right(); ++cx) {
                if (label[static_cast<size_t>(cy * cw + cx)] != static_cast<int>(id))
                    continue;
                const int x0 = cx * kCell, y0 = cy * kCell;
                const int w = std::min(kCell, gray.width() - x0);
                for (int y = y0; y < std::min(y0 + kCell, gray.height()); ++y)
                    std::copy_n(gray.constScanLine(y) + x0, w,
                                piece.scanLine(y - cells.top() * kCell + 20) +
                                    (x0 - cells.left() * kCell + 20));
            }
        pieces.push_back(std::move(piece));
    }
    return pieces;
}

ZXing::Result Read(const QImage& gray, bool pure) {
    const ZXing::ImageView view(gray.constBits(), gray.width(), gray.height(),
                                ZXing::ImageFormat::Lum, static_cast<int>(gray.bytesPerLine()));
    ZXing::DecodeHints hints;
    hints.setTryHarder(true);
    hints.setTryRotate(true);
    hints.setIsPure(pure);
    return ZXing::ReadBarcode(view, hints);
}

struct Found {
    std::string format, symbology, text;
    double length = 0; // linear symbols and PDF417: dots from the first bar to the last
};

// The dots a found symbol covers: a 2D symbol's corners; for a linear one the line the reader
// scanned, grown across the bars as long as each line repeats the bars of the scanned one.
QRect Covered(const QImage& gray, const ZXing::Result& r, bool linear) {
    const ZXing::Position& p = r.position();
    int left = INT32_MAX, top = INT32_MAX, right = INT32_MIN, bottom = INT32_MIN;
    for (const auto& pt : {p.topLeft(), p.topRight(), p.bottomLeft(), p.bottomRight()}) {
        left = std::min(left, pt.x);
        right = std::max(right, pt.x);
        top = std::min(top, pt.y);
        bottom = std::max(bottom, pt.y);
    }
    QRect rect = QRect(QPoint(left, top), QPoint(right, bottom)).intersected(gray.rect());
    if (!linear)
        return rect.adjusted(-4, -4, 4, 4).intersected(gray.rect());
    const bool horizontal = rect.width() >= rect.height();
    const int span = horizontal ? rect.width() : rect.height();
    const int scanned = horizontal ? rect.center().y() : rect.center().x();
    const auto dot = [&](int along, int across) {
        return horizontal ? Ink(gray, along, across) : Ink(gray, across, along);
    };
    const int from = horizontal ? rect.left() : rect.top();
    const auto sameBars = [&](int across) {
        int differ = 0;
        for (int k = 0; k < span; ++k)
            differ += dot(from + k, across) != dot(from + k, scanned);
        return differ * 20 <= span;
    };
    const int limit = horizontal ? gray.height() : gray.width();
    int low = scanned, high = scanned;
    while (low > 0 && sameBars(low - 1))
        --low;
    while (high + 1 < limit && sameBars(high + 1))
        ++high;
    if (horizontal)
        return QRect(rect.left() - 3, low, rect.width() + 6, high - low + 1)
            .intersected(gray.rect());
    return QRect(low, rect.top() - 3, high - low + 1, rect.height() + 6).intersected(gray.rect());
}

struct Read1 {
    Found found;
    QRect covered; // in the area read
};

// One symbol of the area, upright or turned a quarter or a half (which the reader does not try
// for every symbology: a MaxiCode of a label printed upside down).
std::optional<Read1> ReadOne(const QImage& area) {
    for (int turn = 0; turn < 3; ++turn) {
        const QImage image =
            turn == 0 ? area : area.transformed(QTransform().rotate(turn == 1 ? 90 : 180));
        for (bool pure : {false, true}) {
            const ZXing::Result r = Read(image, pure);
            if (!r.isValid())
                continue;
            const bool linear = static_cast<bool>(
                ZXing::BarcodeFormats(ZXing::BarcodeFormat::LinearCodes).testFlag(r.format()));
            // Read as the area's only symbol (MaxiCode always is, and has no position): all of
            // the area is the symbol.
            const bool alone = pure || r.format() == ZXing::BarcodeFormat::MaxiCode;
            Read1 out{{ZXing::ToString(r.format()), r.symbologyIdentifier(), r.text(), 0},
                      alone ? image.rect() : Covered(image, r, linear)};
            // zxing-cpp 1.4 reads the first character of MaxiCode's code set A, CR, as LF.
            if (r.format() == ZXing::BarcodeFormat::MaxiCode)
                std::replace(out.found.text.begin(), out.found.text.end(), '\n', '\r');
            // PDF417's width too: its data columns show in the modules across.
            if (linear || r.format() == ZXing::BarcodeFormat::PDF417) {
                const auto a = r.position().topLeft(), b = r.position().topRight();
                out.found.length = std::hypot(double(a.x - b.x), double(a.y - b.y));
            }
            if (turn == 1) {
                // Turned clockwise: (x, y) of the turned image is (y, height - 1 - x) here.
                const QRect c = out.covered;
                out.covered = QRect(QPoint(c.top(), area.height() - 1 - c.right()),
                                    QPoint(c.bottom(), area.height() - 1 - c.left()));
            } else if (turn == 2) {
                const QRect c = out.covered;
                out.covered = QRect(QPoint(area.width() - 1 - c.right(), area.height() - 1 - c.bottom()),
                                    QPoint(area.width() - 1 - c.left(), area.height() - 1 - c.top()));
            }
            return out;
        }
    }
    return std::nullopt;
}

// Every symbol of an area: what is read is whitened and the area read again; what stays
// unread is split at narrower gaps and each part read on its own.
void ReadArea(QImage area, int join, std::vector<Found>& found) {
    for (int round = 0; round < 40; ++round) {
        const std::optional<Read1> r = ReadOne(area);
        if (!r)
            break;
        found.push_back(r->found);
        const QRect covered = r->covered.intersected(area.rect());
        for (int y = covered.top(); y <= covered.bottom(); ++y)
            std::fill_n(area.scanLine(y) + covered.left(), covered.width(), uchar(255));
    }
    if (join <= 1)
        return;
    for (QImage& piece : Regions(area, join - 1))
        ReadArea(std::move(piece), join - 1, found);
}

std::vector<Found> ReadAll(const QImage& label) {
    const QImage gray = label.convertToFormat(QImage::Format_Grayscale8);
    std::vector<Found> found;
    constexpr int kWidestJoin = 4;
    for (QImage& area : Regions(gray, kWidestJoin))
        ReadArea(std::move(area), kWidestJoin, found);
    return found;
}

std::string Shown(const std::string& s) {
    std::string out;
    for (unsigned char c : s)
        out += c < 32 ? "\\x" + std::string(1, "0123456789ABCDEF"[c >> 4]) +
                            std::string(1, "0123456789ABCDEF"[c & 15])
                      : std::string(1, static_cast<char>(c));
    return out;
}

class GoldenLabel : public ::testing::TestWithParam<Golden> {};

TEST_P(GoldenLabel, EveryBarcodeReadsAsThePrinterEncodesIt) {
    const Golden& g = GetParam();
    zplrender::RenderOptions options;
    options.dpmm = 8;
    options.defaultWidth = g.width;
    options.defaultHeight = g.height;
    const zplrender::RenderResult r = zplrender::RenderZpl(g.zpl, options);
    ASSERT_FALSE(r.labels.empty()) << g.name;
    std::vector<Found> found;
    for (const zplrender::RenderedLabel& l : r.labels) {
        const std::vector<Found> more = ReadAll(l.image);
        found.insert(found.end(), more.begin(), more.end());
        for (const QRect& area : g.areas) {
            const std::vector<Found> alone = ReadAll(l.image.copy(area));
            found.insert(found.end(), alone.begin(), alone.end());
        }
    }
    std::string reads;
    for (const Found& f : found)
        reads += "\n  " + f.format + " " + f.symbology + " \"" + Shown(f.text) + "\" " +
                 std::to_string(static_cast<int>(f.length));
    SCOPED_TRACE("read:" + reads);
    // Each expected symbol matched with one read of the same symbology and content.
    std::vector<bool> used(found.size(), false);
    for (const Expected& e : g.barcodes) {
        // Of the reads alike, the one nearest the expected width.
        std::optional<size_t> best;
        for (size_t i = 0; i < found.size(); ++i) {
            if (used[i] || found[i].format != e.format || found[i].text != e.text)
                continue;
            if (!e.symbology.empty() && found[i].symbology != e.symbology)
                continue;
            const double off = std::abs(found[i].length - e.modules * e.module);
            if (!best || off < std::abs(found[*best].length - e.modules * e.module))
                best = i;
        }
        if (!best) {
            ADD_FAILURE() << g.name << ": " << e.format << " " << e.symbology << " \""
                          << Shown(e.text) << "\" not read";
            continue;
        }
        used[*best] = true;
        if (e.modules > 0) {
            EXPECT_NEAR(found[*best].length, e.modules * e.module, e.module + 1.0)
                << g.name << ": " << e.format << " \"" << Shown(e.text) << "\"";
        }
    }
    for (size_t i = 0; i < found.size(); ++i)
        EXPECT_TRUE(used[i]) << g.name << ": read " << found[i].format << " " << found[i].symbology
                             << " \"" << Shown(found[i].text)
                             << "\", which the label does not hold";
}

INSTANTIATE_TEST_SUITE_P(Labels, GoldenLabel, ::testing::ValuesIn(LoadGolden()),
                         [](const ::testing::TestParamInfo<Golden>& label) {
                             return label.param.name;
                         });

TEST(GoldenSet, HoldsFortyLabelsWithTheirBarcodes) {
    const std::vector<Golden> all = LoadGolden();
    size_t barcodes = 0;
    for (const Golden& g : all)
        barcodes += g.barcodes.size();
    EXPECT_GE(all.size(), 40u);
    EXPECT_GE(barcodes, 80u);
}

} // namespace
