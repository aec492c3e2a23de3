// Fields of text: the field's bytes read in its character set, broken into a field block's
// lines or set one character under the other, drawn in the face of its font.
#include <QString>
#include <QStringList>

#include <algorithm>
#include <array>
#include <memory>

#include "drawers.h"
#include "text_face.h"

namespace zplrender {

namespace {

// Code page 850, the upper half of ^CI0's character set.
constexpr std::array<char16_t, 128> kCodePage850 = {
    0x00C7, 0x00FC, 0x00E9, 0x00E2, 0x00E4, 0x00E0, 0x00E5, 0x00E7, 0x00EA, 0x00EB, 0x00E8, 0x00EF,
    0x00EE, 0x00EC, 0x00C4, 0x00C5, 0x00C9, 0x00E6, 0x00C6, 0x00F4, 0x00F6, 0x00F2, 0x00FB, 0x00F9,
    0x00FF, 0x00D6, 0x00DC, 0x00F8, 0x00A3, 0x00D8, 0x00D7, 0x0192, 0x00E1, 0x00ED, 0x00F3, 0x00FA,
    0x00F1, 0x00D1, 0x00AA, 0x00BA, 0x00BF, 0x00AE, 0x00AC, 0x00BD, 0x00BC, 0x00A1, 0x00AB, 0x00BB,
    0x2591, 0x2592, 0x2593, 0x2502, 0x2524, 0x00C1, 0x00C2, 0x00C0, 0x00A9, 0x2563, 0x2551, 0x2557,
    0x255D, 0x00A2, 0x00A5, 0x2510, 0x2514, 0x2534, 0x252C, 0x251C, 0x2500, 0x253C, 0x00E3, 0x00C3,
    0x255A, 0x2554, 0x2569, 0x2566, 0x2560, 0x2550, 0x256C, 0x00A4, 0x00F0, 0x00D0, 0x00CA, 0x00CB,
    0x00C8, 0x0131, 0x00CD, 0x00CE, 0x00CF, 0x2518, 0x250C, 0x2588, 0x2584, 0x00A6, 0x00CC, 0x2580,
    0x00D3, 0x00DF, 0x00D4, 0x00D2, 0x00F5, 0x00D5, 0x00B5, 0x00FE, 0x00DE, 0x00DA, 0x00DB, 0x00D9,
    0x00FD, 0x00DD, 0x00AF, 0x00B4, 0x00AD, 0x00B1, 0x2017, 0x00BE, 0x00B6, 0x00A7, 0x00F7, 0x00B8,
    0x00B0, 0x00A8, 0x00B7, 0x00B9, 0x00B3, 0x00B2, 0x25A0, 0x00A0};

// Windows code page 1252 from 0x80 to 0x9F (^CI27); above that it is Latin-1. The five codes
// that it leaves out are drawn as the replacement character.
constexpr std::array<char16_t, 32> kWindows1252 = {
    0x20AC, 0xFFFD, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0xFFFD, 0x017D, 0xFFFD, 0xFFFD, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0xFFFD, 0x017E, 0x0178};

QString Decode(const FieldState& f, const Printer& printer) {
    std::string bytes = DataBytes(f);
    if (printer.codePage == 28)
        return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
    QString out;
    out.reserve(static_cast<qsizetype>(bytes.size()));
    const bool windows = printer.codePage == 27;
    for (unsigned char b : bytes) {
        if (b < 0x80)
            out += QChar(b);
        else if (windows)
            out += b < 0xA0 ? QChar(kWindows1252[b - 0x80]) : QChar(b);
        else
            out += QChar(kCodePage850[b - 0x80]);
    }
    return out;
}

// The printer's own character set (^CI0, and those drawn as it) has the cent sign where ASCII
// has the backslash; code page 850 (^CI13), Windows 1252 and UTF-8 keep the backslash. A field
// block reads its escapes (\& and \\) before this.
QString Printed(QString text, const Printer& printer) {
    if (printer.codePage != 13 && printer.codePage != 27 && printer.codePage != 28)
        text.replace(QChar('\\'), QChar(0x00A2));
    return text;
}

// Breaks a field block's text into lines of at most width dots.
std::vector<QString> WrapBlock(const QString& text, const TextFace& face, int width, int indent,
                               const Printer& printer) {
    std::vector<QString> lines;
    QString source = text;
    QStringList paragraphs;
    QString current;
    for (qsizetype i = 0; i < source.size(); ++i) {
        if (source[i] == '\\' && i + 1 < source.size()) {
            if (source[i + 1] == '&') {
                paragraphs << current;
                current.clear();
                ++i;
                continue;
            }
            if (source[i + 1] == '\\') {
                current += '\\';
                ++i;
                continue;
            }
        }
        current += source[i];
    }
    paragraphs << current;
    for (QString& paragraph : paragraphs)
        paragraph = Printed(paragraph, printer);
    for (const QString& paragraph : paragraphs) {
        const QStringList words = paragraph.split(' ', Qt::SkipEmptyParts);
        QString line;
        const auto avail = [&] {
            return static_cast<double>(width - (lines.empty() ? 0 : indent));
        };
        for (QString word : words) {
            const QString candidate = line.isEmpty() ? word : line + ' ' + word;
            if (face.Advance(candidate) <= avail() + 0.01) {
                line = candidate;
                continue;
            }
            if (!line.isEmpty()) {
                lines.push_back(line);
                line.clear();
            }
            // A word longer than the line is cut, with a hyphen at the cut.
            while (face.Advance(word) > avail() + 0.01 && word.size() > 1) {
                qsizetype keep = word.size() - 1;
                while (keep > 1 && face.Advance(word.left(keep) + '-') > avail() + 0.01)
                    --keep;
                lines.push_back(word.left(keep) + '-');
                word = word.mid(keep);
            }
            line = word;
        }
        lines.push_back(line);
    }
    return lines;
}

} // namespace

std::optional<Drawing> DrawText(const FieldState& f, const DrawContext& context) {
    const Printer& printer = context.printer;
    char fontName = f.fontSet ? f.font : printer.defaultFont;
    if (const auto alias = printer.fontAliases.find(fontName); alias != printer.fontAliases.end())
        fontName = alias->second;
    int height = f.fontSet ? f.fontHeight : 0;
    int width = f.fontSet ? f.fontWidth : 0;
    // Fonts P to V have sizes of their own; the others take ^CF's.
    if (height == 0 && width == 0 && !(fontName >= 'P' && fontName <= 'V')) {
        height = printer.defaultHeight;
        width = printer.defaultWidth;
    }
    std::string note;
    auto face = std::make_shared<TextFace>(fontName, height, width, context.dpmm, note);
    if (!note.empty() && !f.fontByName)
        context.warn(f.dataOffset, "^FD", note);
    QString text = Decode(f, printer);
    if (!f.block)
        text = Printed(text, printer);
    // Font B has capitals only: a small letter prints as its capital.
    if (fontName == 'B')
        text = text.toUpper();
    const char orientation = f.orientation != 0 ? f.orientation : printer.fieldOrientation;
    const double ascent = face->Ascent();
    const int cell = face->CellHeight();

    struct Line {
        QString text;
        double x;
        double baseline;
        double wordSpace; // extra dots per blank, for justified lines
    };
    auto lines = std::make_shared<std::vector<Line>>();
    QRectF bounds;
    QPointF anchor;
    if (f.block) {
        if (f.blockWidth <= 0) {
            context.warn(f.dataOffset, "^FB", "a field block without width prints nothing");
            return std::nullopt;
        }
        const std::vector<QString> wrapped =
            WrapBlock(text, *face, f.blockWidth, f.blockIndent, printer);
        const int pitch = cell + f.blockSpacing;
        const int maxLines = f.blockLines;
        for (size_t i = 0; i < wrapped.size(); ++i) {
            // Lines beyond the block's last overwrite the last, as on the printer.
            const size_t row = std::min<size_t>(i, static_cast<size_t>(maxLines - 1));
            const double indent = i > 0 ? f.blockIndent : 0;
            const double room = f.blockWidth - indent;
            const double advance = face->Advance(wrapped[i]);
            double x = indent;
            double wordSpace = 0;
            switch (f.blockJustify) {
            case 'C':
                x = indent + (room - advance) / 2;
                break;
            case 'R':
                x = indent + room - advance;
                break;
            case 'J': {
                const auto blanks = wrapped[i].count(' ');
                if (i + 1 < wrapped.size() && blanks > 0)
                    wordSpace = (room - advance) / static_cast<double>(blanks);
                break;
            }
            default:
                break;
            }
            lines->push_back({wrapped[i], x, ascent + static_cast<double>(row) * pitch, wordSpace});
        }
        bounds = QRectF(0, 0, f.blockWidth, (maxLines - 1) * pitch + cell);
        anchor = QPointF(0, ascent + (maxLines - 1) * pitch);
    } else if (f.direction == 'V') {
        const int pitch = cell + f.directionGap;
        double widest = 0;
        int row = 0;
        for (char32_t c : text.toUcs4()) {
            const QString one = QString::fromUcs4(&c, 1);
            widest = std::max(widest, face->Advance(one));
            lines->push_back({one, 0, ascent + row * pitch, 0});
            ++row;
        }
        bounds = QRectF(0, 0, widest, std::max(1, row) * pitch - f.directionGap);
        anchor = QPointF(0, ascent);
    } else {
        if (f.direction == 'R')
            std::reverse(text.begin(), text.end());
        lines->push_back({text, 0, ascent, 0});
        bounds = QRectF(0, 0, face->Advance(text), cell);
        anchor = QPointF(0, ascent);
    }
    QPointF origin = Origin(f, printer);
    if (f.typesetDefault && context.nextText)
        origin = *context.nextText;
    Drawing d;
    d.bounds = bounds;
    d.transform = Placement(origin, f.typeset, f.rightJustified, orientation, bounds, anchor);
    d.paint = [face, lines](QPainter& painter) {
        for (const Line& line : *lines) {
            if (line.wordSpace <= 0) {
                face->Draw(painter, QPointF(line.x, line.baseline), line.text);
                continue;
            }
            double x = line.x;
            const double blank = face->NextStart(QStringLiteral(" "));
            for (const QString& word : line.text.split(' ')) {
                face->Draw(painter, QPointF(x, line.baseline), word);
                x += face->NextStart(word) + blank + line.wordSpace;
            }
        }
    };
    // A following ^FT without coordinates continues after this text.
    if (!lines->empty())
        context.nextText = d.transform.map(
            QPointF(lines->back().x + face->NextStart(lines->back().text), lines->back().baseline));
    return d;
}

} // namespace zplrender
