#include "text_face.h"

#include <QFontDatabase>
#include <QFontMetricsF>
#include <QGlyphRun>
#include <QGuiApplication>
#include <QPainter>
#include <QRawFont>

#include <algorithm>
#include <array>
#include <cmath>
#include <mutex>

namespace zplrender {

namespace {

// Font files of Debian packages: fonts-roboto-unhinted and fonts-dejavu-core.
constexpr const char* kScalableFile =
    "/usr/share/fonts/truetype/roboto/unhinted/RobotoCondensed-Bold.ttf";
constexpr const char* kScalableFamily = "Roboto Condensed";
constexpr const char* kCellFile = "/usr/share/fonts/truetype/dejavu/DejaVuSansMono-Bold.ttf";
constexpr const char* kCellFamily = "DejaVu Sans Mono";

struct Families {
    QString scalable;
    QString cell;
};

const Families& LoadedFamilies() {
    static const Families families = [] {
        Families f{kScalableFamily, kCellFamily};
        const int s = QFontDatabase::addApplicationFont(kScalableFile);
        if (s >= 0 && !QFontDatabase::applicationFontFamilies(s).isEmpty())
            f.scalable = QFontDatabase::applicationFontFamilies(s).first();
        const int c = QFontDatabase::addApplicationFont(kCellFile);
        if (c >= 0 && !QFontDatabase::applicationFontFamilies(c).isEmpty())
            f.cell = QFontDatabase::applicationFontFamilies(c).first();
        return f;
    }();
    return families;
}

// The bitmap fonts' cells in dots: height, width, gap between characters, rows below the
// baseline. E (OCR-B) and H (OCR-A) have cells of their own on 12 and 24 dots/mm printers.
struct Cell {
    char name;
    int height, width, gap, descent;
};
constexpr Cell kCells[] = {
    {'A', 9, 5, 1, 2},   {'B', 11, 7, 2, 0},  {'C', 18, 10, 2, 4},  {'D', 18, 10, 2, 4},
    {'E', 28, 15, 5, 4}, {'F', 26, 13, 3, 5}, {'G', 60, 40, 8, 12}, {'H', 21, 13, 6, 0},
};
constexpr Cell kFineE{'E', 42, 20, 6, 6};

// Fonts P to V: font 0 at fixed sizes (height, width) when ^A gives none.
struct Fixed {
    char name;
    int height, width;
};
constexpr Fixed kFixedSizes[] = {{'P', 20, 18}, {'Q', 28, 24}, {'R', 35, 31}, {'S', 40, 35},
                                 {'T', 48, 42}, {'U', 59, 53}, {'V', 80, 71}};
constexpr Cell kFineH{'H', 34, 22, 9, 0};

// Font 0 as the printer sets it: capitals take this share of the cell height, and a digit
// advances this share of the width parameter.
constexpr double kCapShare = 0.75;
constexpr double kDigitAdvance = 0.5;

// How far each character of font 0 advances, from the space to the tilde, in thousandths of
// the width parameter: the printer's face keeps the widths of the Helvetica Condensed Bold
// design, whose em is the cell height upwards (capitals 750 thousandths tall, as font 0's are
// three quarters of the cell) and the width parameter along the line (a digit 500). The
// outlines drawn are another face's, each centred on its own advance.
constexpr std::array<unsigned short, 95> kAdvances = {
    250, 333, 333, 500, 500, 833, 667, 250, 333, 333, 500, 500, 333, 333, 333, 278, // space to /
    500, 500, 500, 500, 500, 500, 500, 500, 500, 500,                               // digits
    278, 278, 500, 500, 500, 500, 833,                                              // : to @
    556, 556, 556, 611, 500, 500, 611, 611, 278, 444, 556, 500, 778,                // A to M
    611, 611, 556, 611, 611, 556, 500, 611, 556, 833, 556, 556, 500,                // N to Z
    333, 250, 333, 500, 500, 333,                                                   // [ to `
    500, 500, 444, 500, 500, 278, 500, 500, 278, 278, 444, 278, 778,                // a to m
    500, 500, 500, 500, 333, 444, 278, 500, 444, 667, 444, 444, 389,                // n to z
    274, 250, 274, 500};                                                            // { to ~
constexpr unsigned short kCentAdvance = 500; // the cent sign, ^CI0's backslash

// The advance of c in thousandths of the width parameter; 0 where the table has none.
unsigned short AdvanceOf(char32_t c) {
    if (c >= 0x20 && c <= 0x7E)
        return kAdvances[c - 0x20];
    return c == 0xA2 ? kCentAdvance : 0;
}

QFont BaseFont(const QString& family) {
    QFont f(family);
    f.setBold(true);
    f.setStyleStrategy(
        QFont::StyleStrategy(QFont::NoAntialias | QFont::NoSubpixelAntialias | QFont::PreferMatch));
    f.setHintingPreference(QFont::PreferNoHinting);
    f.setKerning(false);
    return f;
}

} // namespace

void EnsureGuiApplication() {
    static std::once_flag once;
    std::call_once(once, [] {
        if (QCoreApplication::instance() != nullptr)
            return;
        static int argc = 3;
        static char arg0[] = "prandle-render";
        static char arg1[] = "-platform";
        static char arg2[] = "offscreen";
        static char* argv[] = {arg0, arg1, arg2, nullptr};
        // Qt is ours alone in this process: its notes (no runtime folder, font fallbacks) are
        // nothing the program's user can act on, and a library does not write to stderr.
        qInstallMessageHandler([](QtMsgType, const QMessageLogContext&, const QString&) {});
        new QGuiApplication(argc, argv); // lives as long as the process
    });
}

char FontOfFile(const std::string& file, std::string& note) {
    std::string stem;
    for (char c : file)
        stem += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (stem.size() >= 2 && stem[1] == ':')
        stem = stem.substr(2);
    stem = stem.substr(0, stem.find('.'));
    if (stem == "TT0003M_")
        return '0';
    if (stem.size() == 1) {
        const char c = stem[0];
        if ((c >= 'A' && c <= 'H') || (c >= 'P' && c <= 'V') || c == '0' || c == '1')
            return c;
    }
    note = "font file " + file + " is not on this machine; its font is drawn in font 0";
    return '0';
}

TextFace::TextFace(char name, int height, int width, int dpmm, std::string& note) {
    const Families& families = LoadedFamilies();
    const Cell* cell = nullptr;
    for (const Cell& c : kCells)
        if (c.name == name)
            cell = &c;
    if (cell != nullptr && dpmm >= 12 && name == 'E')
        cell = &kFineE;
    if (cell != nullptr && dpmm >= 12 && name == 'H')
        cell = &kFineH;
    for (const Fixed& fixed : kFixedSizes)
        if (fixed.name == name) {
            if (height <= 0 && width <= 0) {
                height = fixed.height;
                width = fixed.width;
            }
            name = '0';
        }
    // Font 1 is drawn in font 0, the nearest face this renderer has.
    if (name == '1')
        name = '0';
    if (cell == nullptr && name != '0')
        note = std::string("font ") + name + " is not one of the printer's own; drawn in font 0";

    if (cell != nullptr) {
        // A bitmap font grows by whole multiples of its cell, the nearest to the dots asked for
        // (1 to 10); given one dimension only, the other grows by the same multiple.
        m_bitmap = true;
        const auto multiple = [](int dots, int base) {
            return std::clamp(static_cast<int>(std::lround(static_cast<double>(dots) / base)), 1,
                              10);
        };
        int heightMag = height > 0 ? multiple(height, cell->height) : 0;
        int widthMag = width > 0 ? multiple(width, cell->width) : 0;
        if (heightMag == 0)
            heightMag = widthMag > 0 ? widthMag : 1;
        if (widthMag == 0)
            widthMag = heightMag;
        m_cellHeight = cell->height * heightMag;
        m_cellWidth = cell->width * widthMag;
        m_gap = cell->gap * widthMag;
        m_ascent = (cell->height - cell->descent) * heightMag;
        m_font = BaseFont(families.cell);
        m_font.setPixelSize(1000);
        const double capAt1000 = QFontMetricsF(m_font).capHeight();
        const int pixels = std::max(1, static_cast<int>(std::lround(m_ascent * 1000 / capAt1000)));
        m_font.setPixelSize(pixels);
        const double advance = QFontMetricsF(m_font).horizontalAdvance(QChar('M'));
        m_scaleX = advance > 0 ? m_cellWidth / advance : 1;
        return;
    }
    // Font 0: the cell is height dots tall, its capitals three quarters of that with the
    // baseline under them and the descenders in the quarter below; width sets the advance, a
    // digit taking kDigitAdvance of it (the printer's condensed face at width = height).
    if (height <= 0)
        height = width > 0 ? width : 9;
    if (width <= 0)
        width = height;
    m_cellHeight = height;
    m_font = BaseFont(families.scalable);
    m_font.setPixelSize(1000);
    const QFontMetricsF at1000(m_font);
    const double cap = at1000.capHeight() > 0 ? at1000.capHeight() : at1000.ascent() * 0.7;
    const int pixels = std::max(1, static_cast<int>(std::lround(height * kCapShare * 1000 / cap)));
    m_font.setPixelSize(pixels);
    const QFontMetricsF metrics(m_font);
    m_ascent = height * kCapShare;
    const double digit = metrics.horizontalAdvance(QChar('0'));
    m_scaleX = digit > 0 ? width * kDigitAdvance / digit : 1;
    m_unit = width / 1000.0;
}

double TextFace::CharAdvance(char32_t c, const QFontMetricsF& metrics) const {
    if (const unsigned short a = AdvanceOf(c); a > 0)
        return a * m_unit;
    return metrics.horizontalAdvance(QString::fromUcs4(&c, 1)) * m_scaleX;
}

double TextFace::Advance(const QString& text) const {
    if (text.isEmpty())
        return 0;
    if (m_bitmap) {
        const auto n = static_cast<int>(text.toUcs4().size());
        return n * (m_cellWidth + m_gap) - m_gap;
    }
    const QFontMetricsF metrics(m_font);
    double x = 0;
    for (char32_t c : text.toUcs4())
        x += CharAdvance(c, metrics);
    return x;
}

void TextFace::Draw(QPainter& painter, QPointF origin, const QString& text) const {
    painter.save();
    painter.setFont(m_font);
    painter.setPen(painter.brush().color());
    if (!m_bitmap) {
        // One run of glyphs, each at its own place: the drawn face's outline centred on the
        // printer's advance (positions in the face's own, unscaled units).
        const QFontMetricsF metrics(m_font);
        const QRawFont raw = QRawFont::fromFont(m_font);
        QList<quint32> glyphs;
        QList<QPointF> positions;
        double x = 0;
        for (char32_t c : text.toUcs4()) {
            const QString one = QString::fromUcs4(&c, 1);
            const QList<quint32> indexes = raw.glyphIndexesForString(one);
            const double advance = CharAdvance(c, metrics);
            const double drawn = metrics.horizontalAdvance(one) * m_scaleX;
            for (quint32 glyph : indexes) {
                glyphs.push_back(glyph);
                positions.push_back(QPointF((x + (advance - drawn) / 2) / m_scaleX, 0));
            }
            x += advance;
        }
        QGlyphRun run;
        run.setRawFont(raw);
        run.setGlyphIndexes(glyphs);
        run.setPositions(positions);
        painter.translate(origin);
        painter.scale(m_scaleX, 1);
        painter.drawGlyphRun(QPointF(0, 0), run);
        painter.restore();
        return;
    }
    double x = origin.x();
    for (char32_t c : text.toUcs4()) {
        painter.save();
        painter.translate(x, origin.y());
        painter.scale(m_scaleX, 1);
        painter.drawText(QPointF(0, 0), QString::fromUcs4(&c, 1));
        painter.restore();
        x += m_cellWidth + m_gap;
    }
    painter.restore();
}

} // namespace zplrender
