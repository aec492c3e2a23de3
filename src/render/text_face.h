// The printer's fonts as this renderer draws them: font 0 (and any scalable font asked for by
// name) in a condensed bold sans, the bitmap fonts A to H as cells of their dot sizes, each
// character a monospaced bold glyph scaled into its cell.
#pragma once

#include <QFont>
#include <QFontMetricsF>
#include <QPointF>
#include <QString>
#include <string>

class QPainter;

namespace zplrender {

class TextFace {
  public:
    // name: the font's letter or digit; height and width in dots (0: not given). note is set
    // when the font is drawn otherwise than the printer would.
    TextFace(char name, int height, int width, int dpmm, std::string& note);

    int CellHeight() const { return m_cellHeight; } // dots from the cell's top to its bottom
    double Ascent() const { return m_ascent; }      // dots from the cell's top to the baseline
    double Advance(const QString& text) const;      // dots along the baseline
    // Where text that follows this text starts (for a bitmap font, after the last cell's gap).
    double NextStart(const QString& text) const {
        return text.isEmpty() ? 0 : Advance(text) + m_gap;
    }
    // Draws black text with its baseline starting at origin.
    void Draw(QPainter& painter, QPointF origin, const QString& text) const;

  private:
    // Font 0: how far c advances (the printer's width of it, or the drawn face's own).
    double CharAdvance(char32_t c, const QFontMetricsF& metrics) const;

    QFont m_font;
    bool m_bitmap = false;
    int m_cellHeight = 0;
    double m_ascent = 0;
    double m_scaleX = 1;
    double m_unit = 0;   // font 0: dots for a thousandth of the width parameter
    int m_cellWidth = 0; // bitmap fonts: a character's cell and the gap after it
    int m_gap = 0;
};

// The face a font file is drawn in (^CW): a file of one of the printer's fonts (its letter or
// digit, as "Z:A.FNT", or font 0's "TT0003M_.TTF") is that font; any other is font 0, and note
// says so.
char FontOfFile(const std::string& file, std::string& note);

// Creates the application object that Qt's fonts need when the process has none, on the
// offscreen platform (no display). Call before the first TextFace.
void EnsureGuiApplication();

} // namespace zplrender
