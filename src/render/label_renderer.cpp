#include "label_renderer.h"

#include <QGuiApplication>
#include <QPainter>
#include <QPainterPath>
#include <QTransform>

#include <algorithm>
#include <array>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "barcode.h"
#include "graphic_field.h"
#include "stored_graphics.h"
#include "text_face.h"
#include "zpl_parser.h"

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

// Commands that change what a printer does but not what it prints.
struct Known {
    const char* name;
    const char* what;
};
constexpr Known kNotImage[] = {
    {"PR", "print speed"},
    {"MD", "darkness"},
    {"~SD", "darkness"},
    {"MN", "media tracking"},
    {"MT", "media type"},
    {"MM", "print mode"},
    {"JU", "configuration"},
    {"PM", "mirror image"},
    {"JM", "dots per millimetre"},
    {"~JA", "cancel all"},
    {"~HS", "host status"},
    {"~JC", "calibration"},
    {"~TA", "tear-off position"},
    {"LF", "list fonts"},
    {"PF", "slew"},
    {"PH", "slew to home"},
    {"~PH", "slew to home"},
    {"~PS", "print start"},
    {"PP", "pause"},
    {"~PP", "pause"},
    {"JZ", "reprint after error"},
    {"MF", "media feed"},
    {"ML", "maximum label length"},
    {"SZ", "ZPL mode"},
};

int Number(const std::string& s, int fallback, int lo = -32000, int hi = 32000) {
    size_t i = 0;
    while (i < s.size() && s[i] == ' ')
        ++i;
    if (i >= s.size())
        return fallback;
    char* end = nullptr;
    const long v = std::strtol(s.c_str() + i, &end, 10);
    if (end == s.c_str() + i)
        return fallback;
    return static_cast<int>(std::clamp<long>(v, lo, hi));
}

double Real(const std::string& s, double fallback) {
    if (s.empty())
        return fallback;
    char* end = nullptr;
    const double v = std::strtod(s.c_str(), &end);
    return end == s.c_str() || !std::isfinite(v) ? fallback : v;
}

char Letter(const std::string& s, char fallback) {
    for (char c : s)
        if (c != ' ')
            return static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return fallback;
}

std::string Param(const std::vector<std::string>& p, size_t i) {
    return i < p.size() ? p[i] : std::string();
}

double Degrees(char orientation) {
    switch (orientation) {
    case 'R':
        return 90;
    case 'I':
        return 180;
    case 'B':
        return 270;
    default:
        return 0;
    }
}

// Where a field's local drawing lands: ^FO puts the top left of its turned bounds at the
// origin, ^FT puts its anchor there (the baseline's start, a barcode's base, a box's bottom
// left corner).
QTransform Placement(QPointF origin, bool typeset, char orientation, const QRectF& bounds,
                     QPointF anchor) {
    const double angle = Degrees(orientation);
    QTransform t;
    if (typeset) {
        t.translate(origin.x(), origin.y());
        t.rotate(angle);
        t.translate(-anchor.x(), -anchor.y());
        return t;
    }
    const QRectF turned = QTransform().rotate(angle).mapRect(bounds);
    t.translate(origin.x() - turned.left(), origin.y() - turned.top());
    t.rotate(angle);
    return t;
}

// A right-justified field is moved back along its own direction by its length: its end stands
// where a left-justified field starts.
QTransform Placement(QPointF origin, bool typeset, bool rightJustified, char orientation,
                     const QRectF& bounds, QPointF anchor) {
    const QTransform left = Placement(origin, typeset, orientation, bounds, anchor);
    return rightJustified ? QTransform::fromTranslate(-bounds.width(), 0) * left : left;
}

struct Drawing {
    QTransform transform;
    QRectF bounds; // local
    bool reverse = false;
    bool white = false;                   // drawn in white (a box of colour W)
    std::function<void(QPainter&)> paint; // local coordinates, the painter's brush colour
};

struct FieldState {
    bool hasOrigin = false;
    bool typeset = false;
    int x = 0, y = 0;
    bool typesetDefault = false; // ^FT without coordinates: after the last text
    bool rightJustified = false; // the origin is the field's end along its direction
    // ^A
    bool fontSet = false;
    char font = 'A';
    char orientation = 0;
    int fontHeight = 0, fontWidth = 0;
    bool fontByName = false;
    // ^FB
    bool block = false;
    int blockWidth = 0, blockLines = 1, blockSpacing = 0, blockIndent = 0;
    char blockJustify = 'L';
    // ^FP
    char direction = 'H';
    int directionGap = 0;
    bool reverse = false;
    char hexIndicator = 0;
    bool hasData = false;
    std::string data;
    size_t dataOffset = 0;
    // the field's one drawing command
    std::string graphic; // "GB", "GC", "GE", "GD", "GF", "B?"
    std::vector<std::string> graphicParams;
    size_t graphicOffset = 0;
    std::string graphicCommand;
};

struct Printer {
    // Kept from label to label, as a printer keeps them until changed.
    int printWidth = 0, labelLength = 0;
    int homeX = 0, homeY = 0, labelTop = 0, labelShift = 0;
    bool reverseAll = false;
    bool inverted = false;
    int codePage = 0;
    char fieldOrientation = 'N';
    char defaultFont = 'A';
    std::map<char, char> fontAliases; // ^CW: a font name and the face it is drawn in
    int defaultHeight = 9, defaultWidth = 5;
    int moduleWidth = 2;
    double ratio = 3.0;
    int barHeight = 10;
};

class Renderer {
  public:
    using LabelSink = std::function<bool(RenderedLabel&)>;
    using WarningSink = std::function<void(const RenderWarning&)>;

    Renderer(const RenderOptions& options, LabelSink onLabel, WarningSink onWarning)
        : m_options(options), m_onLabel(std::move(onLabel)), m_onWarning(std::move(onWarning)) {
        m_options.dpmm = std::clamp(m_options.dpmm, 1, 48);
    }

    bool Feed(std::string_view bytes) {
        if (m_stopped)
            return false;
        m_pending.append(bytes);
        if (m_pending.size() >= m_nextTry)
            Process(false);
        return !m_stopped;
    }

    bool Finish() {
        if (!m_stopped)
            Process(true);
        m_pending.clear();
        m_pending.shrink_to_fit();
        return m_failure.empty();
    }

    const std::string& Failure() const { return m_failure; }

  private:
    // Draws the labels of the text held so far up to its last ^XZ (to its end when last): a
    // label's commands are never split, and the printer's state goes on to the next piece.
    void Process(bool last) {
        if (!m_started) {
            m_started = true;
            EnsureGuiApplication();
            if (qobject_cast<QGuiApplication*>(QCoreApplication::instance()) == nullptr) {
                // Fonts need a GUI application; a process that made a plain core one has none.
                m_text = m_pending;
                Warn(0, "", "this process has a Qt application without fonts: nothing drawn");
                Flush();
                m_stopped = true;
                return;
            }
        }
        ParsedZpl parsed = ParseZpl(m_pending, m_prefixes);
        size_t split = m_pending.size();
        if (!last) {
            const auto end = std::find_if(parsed.commands.rbegin(), parsed.commands.rend(),
                                          [](const Command& c) {
                                              return c.prefix == '^' && c.name == "XZ";
                                          });
            if (end == parsed.commands.rend()) {
                // One label larger than what came so far: parsed again only once the text
                // has doubled, so that a long label is not read over and over.
                m_nextTry = std::max<size_t>(m_pending.size() * 2, 64 << 10);
                return;
            }
            split = end->offset + 3;
        }
        m_nextTry = 0;
        m_text = std::string_view(m_pending).substr(0, split);
        for (StrayText& s : parsed.stray)
            if (s.offset < split)
                Warn(m_base + s.offset, "", "text outside any command is not printed");
        for (Command& c : parsed.commands) {
            if (c.offset >= split)
                break;
            if (c.name == "CC" || c.name == "CT" || c.name == "CD") {
                // As the parser took them: the one character behind the name.
                if (!c.params.empty()) {
                    char& in = c.name == "CC"   ? m_prefixes.caret
                               : c.name == "CT" ? m_prefixes.tilde
                                                : m_prefixes.delimiter;
                    in = c.params[0];
                }
            }
            if (m_stopped ||
                (m_options.maxLabels > 0 && m_labelCount >= m_options.maxLabels))
                continue;
            c.offset += m_base;
            Apply(c);
        }
        if (last && m_inFormat && !m_stopped) {
            Warn(m_formatOffset, "^XA", "the label has no ^XZ; drawn as if it ended here");
            EndFormat();
        }
        Flush();
        m_basePosition = Advance(m_basePosition, PositionOf(m_text, split));
        m_base += split;
        m_text = {};
        m_pending.erase(0, split);
    }

    // The warnings of one piece, in the order of the text.
    void Flush() {
        std::stable_sort(m_warnings.begin(), m_warnings.end(),
                         [](const RenderWarning& a, const RenderWarning& b) {
                             return a.offset < b.offset;
                         });
        for (const RenderWarning& w : m_warnings)
            m_onWarning(w);
        m_warnings.clear();
    }

    // The place of a position within a piece that starts at from.
    static TextPosition Advance(TextPosition from, TextPosition within) {
        if (within.line == 1)
            return {from.line, from.column + within.column - 1};
        return {from.line + within.line - 1, within.column};
    }

    void Warn(size_t offset, const std::string& command, const std::string& message) {
        const TextPosition pos = Advance(
            m_basePosition, PositionOf(m_text, offset >= m_base ? offset - m_base : 0));
        m_warnings.push_back({offset, pos.line, pos.column, command, message});
    }

    static std::string Name(const Command& c) { return std::string(1, c.prefix) + c.name; }

    void Apply(const Command& c) {
        const std::string name = c.name;
        const std::vector<std::string> p = SplitParams(c);
        if (c.prefix == '~') {
            if (name == "CC" || name == "CT" || name == "CD")
                return; // the parser has changed the character
            if (name == "DG" || name == "DY") {
                Download(c);
                return;
            }
            NotDrawn(c);
            return;
        }
        if (name == "XA") {
            if (m_inFormat)
                Warn(c.offset, "^XA", "a label started before the last one ended (^XZ)");
            else
                StartFormat(c.offset);
            return;
        }
        if (name == "CC" || name == "CT" || name == "CD" || name == "FX")
            return;
        if (name == "DG") {
            Download(c);
            return;
        }
        if (name == "ID") {
            m_graphics.Delete(Param(p, 0));
            return;
        }
        // Commands that set the printer's state are taken inside a label and outside.
        if (ApplySetting(c, p))
            return;
        if (!m_inFormat) {
            if (IsFieldCommand(name))
                Warn(c.offset, Name(c), "outside ^XA ... ^XZ: not printed");
            else
                NotDrawn(c);
            return;
        }
        if (name == "XZ") {
            EndFormat();
            return;
        }
        ApplyField(c, p);
    }

    static bool IsFieldCommand(const std::string& n) {
        return n == "FO" || n == "FT" || n == "FD" || n == "FV" || n == "FS" || n == "FH" ||
               n == "FR" || n == "FB" || n == "FP" || n == "A" || n == "A@" || n == "GB" ||
               n == "GC" || n == "GE" || n == "GD" || n == "GF" || n == "XZ" || n == "XG" ||
               n == "IM" || (n.size() == 2 && n[0] == 'B' && n != "BY");
    }

    void NotDrawn(const Command& c) {
        const std::string full = c.prefix == '~' ? "~" + c.name : c.name;
        for (const Known& k : kNotImage)
            if (full == k.name) {
                Warn(c.offset, Name(c),
                     std::string(k.what) + " does not change the image; ignored");
                return;
            }
        Warn(c.offset, Name(c), "not drawn by the preview; ignored");
    }

    bool ApplySetting(const Command& c, const std::vector<std::string>& p) {
        const std::string& n = c.name;
        Printer& s = m_printer;
        if (n == "PW") {
            s.printWidth = Number(Param(p, 0), s.printWidth, 1, 32000);
        } else if (n == "LL") {
            s.labelLength = Number(Param(p, 0), s.labelLength, 1, 32000);
        } else if (n == "LH") {
            s.homeX = Number(Param(p, 0), s.homeX, 0, 32000);
            s.homeY = Number(Param(p, 1), s.homeY, 0, 32000);
        } else if (n == "LT") {
            s.labelTop = Number(Param(p, 0), 0, -120, 120);
        } else if (n == "LS") {
            s.labelShift = Number(Param(p, 0), 0, -9999, 9999);
        } else if (n == "LR") {
            s.reverseAll = Letter(Param(p, 0), 'N') == 'Y';
        } else if (n == "PO") {
            s.inverted = Letter(Param(p, 0), 'N') == 'I';
        } else if (n == "CI") {
            const int page = Number(Param(p, 0), 0, 0, 36);
            if (page != 0 && page != 13 && page != 27 && page != 28)
                Warn(c.offset, "^CI",
                     "character set " + std::to_string(page) +
                         " is not read by the preview; its text is shown as ^CI0");
            s.codePage = page;
        } else if (n == "FW") {
            const char o = Letter(Param(p, 0), s.fieldOrientation);
            if (o == 'N' || o == 'R' || o == 'I' || o == 'B')
                s.fieldOrientation = o;
        } else if (n == "CF") {
            const std::string f = Param(p, 0);
            if (!f.empty() && f[0] != ' ')
                s.defaultFont = static_cast<char>(std::toupper(static_cast<unsigned char>(f[0])));
            const int h = Number(Param(p, 1), 0, 0, 32000);
            const int w = Number(Param(p, 2), 0, 0, 32000);
            if (h > 0)
                s.defaultHeight = h;
            if (w > 0)
                s.defaultWidth = w;
            else if (h > 0)
                s.defaultWidth = 0; // follows the height
        } else if (n == "CW") {
            // A font name for a font file: a file of the printer's own fonts is that font.
            const std::string letter = Param(p, 0);
            if (!letter.empty() && letter[0] != ' ') {
                const char name =
                    static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
                std::string note;
                s.fontAliases[name] = FontOfFile(Param(p, 1), note);
                if (!note.empty())
                    Warn(c.offset, "^CW", note);
            }
        } else if (n == "BY") {
            s.moduleWidth = Number(Param(p, 0), s.moduleWidth, 1, 10);
            s.ratio = std::clamp(Real(Param(p, 1), s.ratio), 2.0, 3.0);
            s.barHeight = Number(Param(p, 2), s.barHeight, 1, 32000);
        } else if (n == "PQ") {
            m_quantity = Number(Param(p, 0), 1, 1, 99999999);
        } else {
            return false;
        }
        return true;
    }

    void StartFormat(size_t offset) {
        m_inFormat = true;
        m_formatOffset = offset;
        m_quantity = 1;
        m_field = FieldState{};
        m_drawings.clear();
        m_nextText.reset();
    }

    QPointF Origin(const FieldState& f) const {
        const Printer& s = m_printer;
        return QPointF(f.x + s.homeX - s.labelShift, f.y + s.homeY + s.labelTop);
    }

    void ApplyField(const Command& c, const std::vector<std::string>& p) {
        const std::string& n = c.name;
        FieldState& f = m_field;
        if (n == "FO" || n == "FT") {
            f.hasOrigin = true;
            f.typeset = n == "FT";
            f.typesetDefault = n == "FT" && Param(p, 0).empty() && Param(p, 1).empty();
            f.x = Number(Param(p, 0), 0, 0, 32000);
            f.y = Number(Param(p, 1), 0, 0, 32000);
            // 2 (automatic) follows the text's direction: left to right for every character
            // set the renderer reads.
            f.rightJustified = Number(Param(p, 2), 0, 0, 2) == 1;
        } else if (n == "FD" || n == "FV") {
            f.hasData = true;
            f.data = c.params;
            f.dataOffset = c.offset;
        } else if (n == "FH") {
            f.hexIndicator = c.params.empty() ? '_' : c.params[0];
        } else if (n == "FR") {
            f.reverse = true;
        } else if (n == "FB") {
            f.block = true;
            f.blockWidth = Number(Param(p, 0), 0, 0, 32000);
            f.blockLines = Number(Param(p, 1), 1, 1, 9999);
            f.blockSpacing = Number(Param(p, 2), 0, -9999, 9999);
            f.blockJustify = Letter(Param(p, 3), 'L');
            f.blockIndent = Number(Param(p, 4), 0, 0, 9999);
        } else if (n == "FP") {
            f.direction = Letter(Param(p, 0), 'H');
            f.directionGap = Number(Param(p, 1), 0, 0, 9999);
        } else if (n == "A" || n == "A@") {
            f.fontSet = true;
            std::string params = c.params;
            f.fontByName = n == "A@";
            if (n == "A") {
                f.font =
                    params.empty()
                        ? 'A'
                        : static_cast<char>(std::toupper(static_cast<unsigned char>(params[0])));
                params = params.empty() ? "" : params.substr(1);
            } else {
                f.font = '0';
            }
            Command rest = c;
            rest.params = params;
            const std::vector<std::string> q = SplitParams(rest);
            const char o = Letter(Param(q, 0), 0);
            f.orientation = o == 'N' || o == 'R' || o == 'I' || o == 'B' ? o : 0;
            f.fontHeight = Number(Param(q, 1), 0, 0, 32000);
            f.fontWidth = Number(Param(q, 2), 0, 0, 32000);
            if (f.fontByName)
                Warn(c.offset, "^A@",
                     "the printer's font " + Param(q, 3) +
                         " is not on this machine; drawn in font 0");
        } else if (n == "GB" || n == "GC" || n == "GE" || n == "GD" || n == "GF" || n == "XG" ||
                   n == "IM" ||
                   (n.size() == 2 && n[0] == 'B' &&
                    std::string_view("C3E8U9S2AQX7DO0Z").find(n[1]) != std::string_view::npos)) {
            if (!f.graphic.empty())
                Warn(c.offset, "^" + n,
                     "a second drawing command in one field; the first (^" + f.graphic +
                         ") is dropped");
            f.graphic = n;
            f.graphicParams = n == "GF" ? SplitParams(c, 5) : p;
            f.graphicOffset = c.offset;
            if (n == "GB" || n == "GC" || n == "GE" || n == "GD" || n == "GF" || n == "XG" ||
                n == "IM")
                EndField(); // a graphic needs no ^FS of its own; the one after it is empty
        } else if (n == "FS") {
            EndField();
        } else {
            NotDrawn(c);
        }
    }

    QString Decode(const FieldState& f) const {
        std::string bytes = DataBytes(f);
        if (m_printer.codePage == 28)
            return QString::fromUtf8(bytes.data(), static_cast<qsizetype>(bytes.size()));
        QString out;
        out.reserve(static_cast<qsizetype>(bytes.size()));
        const bool windows = m_printer.codePage == 27;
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

    static std::string DataBytes(const FieldState& f) {
        if (f.hexIndicator == 0)
            return f.data;
        std::string out;
        const std::string& d = f.data;
        for (size_t i = 0; i < d.size(); ++i) {
            if (d[i] == f.hexIndicator && i + 2 < d.size() &&
                std::isxdigit(static_cast<unsigned char>(d[i + 1])) &&
                std::isxdigit(static_cast<unsigned char>(d[i + 2]))) {
                out += static_cast<char>(std::stoi(d.substr(i + 1, 2), nullptr, 16));
                i += 2;
            } else {
                out += d[i];
            }
        }
        return out;
    }

    char FieldOrientation(const FieldState& f) const {
        return f.orientation != 0 ? f.orientation : m_printer.fieldOrientation;
    }

    void EndField() {
        FieldState f = std::move(m_field);
        m_field = FieldState{};
        if (!f.graphic.empty())
            EndGraphic(f);
        else if (f.hasData)
            EndText(f);
    }

    void Add(Drawing d, const FieldState& f) {
        d.reverse = f.reverse || m_printer.reverseAll;
        m_drawings.push_back(std::move(d));
    }

    // ~DG, ^DG and ~DY keep their graphic in the printer's memory, in a label or between.
    void Download(const Command& c) {
        const std::string error = c.name == "DY" ? m_graphics.DownloadObject(SplitParams(c, 6))
                                                 : m_graphics.Download(SplitParams(c, 4));
        if (!error.empty())
            Warn(c.offset, Name(c), error);
    }

    void EndGraphic(const FieldState& f) {
        const std::vector<std::string>& p = f.graphicParams;
        const QPointF origin = Origin(f);
        const std::string& g = f.graphic;
        Drawing d;
        if (g == "GB") {
            const int t = Number(Param(p, 2), 1, 1, 32000);
            const int w = std::max(t, Number(Param(p, 0), t, 1, 32000));
            const int h = std::max(t, Number(Param(p, 1), t, 1, 32000));
            d.white = Letter(Param(p, 3), 'B') == 'W';
            const int rounding = Number(Param(p, 4), 0, 0, 8);
            d.bounds = QRectF(0, 0, w, h);
            d.paint = [w, h, t, rounding](QPainter& painter) {
                const QBrush brush = painter.brush();
                if (rounding == 0) {
                    if (2 * t >= std::min(w, h)) {
                        painter.fillRect(QRect(0, 0, w, h), brush);
                        return;
                    }
                    painter.fillRect(QRect(0, 0, w, t), brush);
                    painter.fillRect(QRect(0, h - t, w, t), brush);
                    painter.fillRect(QRect(0, t, t, h - 2 * t), brush);
                    painter.fillRect(QRect(w - t, t, t, h - 2 * t), brush);
                    return;
                }
                const double radius = rounding / 8.0 * std::min(w, h) / 2.0;
                QPainterPath path;
                path.addRoundedRect(QRectF(0, 0, w, h), radius, radius);
                if (2 * t < std::min(w, h))
                    path.addRoundedRect(QRectF(t, t, w - 2 * t, h - 2 * t),
                                        std::max(0.0, radius - t), std::max(0.0, radius - t));
                painter.fillPath(path, brush);
            };
        } else if (g == "GC" || g == "GE") {
            const bool circle = g == "GC";
            const int t = Number(Param(p, circle ? 1 : 2), 1, 1, 4095);
            const int w = std::max(t, Number(Param(p, 0), circle ? 3 : t, 3, 4095));
            const int h = circle ? w : std::max(t, Number(Param(p, 1), t, 3, 4095));
            d.white = Letter(Param(p, circle ? 2 : 3), 'B') == 'W';
            d.bounds = QRectF(0, 0, w, h);
            d.paint = [w, h, t](QPainter& painter) {
                QPainterPath path;
                path.addEllipse(QRectF(0, 0, w, h));
                if (2 * t < std::min(w, h))
                    path.addEllipse(QRectF(t, t, w - 2 * t, h - 2 * t));
                painter.fillPath(path, painter.brush());
            };
        } else if (g == "GD") {
            const int t = Number(Param(p, 2), 1, 1, 32000);
            const int w = std::max(t, Number(Param(p, 0), t, 3, 32000));
            const int h = std::max(t, Number(Param(p, 1), t, 3, 32000));
            d.white = Letter(Param(p, 3), 'B') == 'W';
            const char o = Letter(Param(p, 4), 'R');
            const bool left = o == 'L' || o == '\\';
            d.bounds = QRectF(0, 0, w, h);
            d.paint = [w, h, t, left](QPainter& painter) {
                QPolygonF shape;
                if (left)
                    shape << QPointF(0, 0) << QPointF(t, 0) << QPointF(w, h) << QPointF(w - t, h);
                else
                    shape << QPointF(0, h) << QPointF(t, h) << QPointF(w, 0) << QPointF(w - t, 0);
                QPainterPath path;
                path.addPolygon(shape);
                painter.fillPath(path, painter.brush());
            };
        } else if (g == "XG" || g == "IM") {
            const std::shared_ptr<const QImage> img = m_graphics.Find(Param(p, 0));
            if (!img) {
                Warn(f.graphicOffset, "^" + g,
                     "no graphic " + StoredGraphics::Key(Param(p, 0)) +
                         " was downloaded: nothing drawn");
                return;
            }
            const int mx = g == "XG" ? Number(Param(p, 1), 1, 1, 10) : 1;
            const int my = g == "XG" ? Number(Param(p, 2), 1, 1, 10) : 1;
            d.bounds = QRectF(0, 0, img->width() * mx, img->height() * my);
            d.paint = [img, mx, my](QPainter& painter) {
                painter.drawImage(QRectF(0, 0, img->width() * mx, img->height() * my), *img);
            };
        } else if (g == "GF") {
            std::string error;
            const char kind = Letter(Param(p, 0), 'A');
            const std::optional<GraphicImage> image =
                DecodeGraphicField(kind, Number(Param(p, 2), 0, 0, 0x7FFFFFFF),
                                   Number(Param(p, 3), 0, 0, 0x7FFFFFFF), Param(p, 4), error);
            if (!image) {
                Warn(f.graphicOffset, "^GF", "not drawn: " + error);
                return;
            }
            auto img =
                std::make_shared<QImage>(image->bytesPerRow * 8, image->rows, QImage::Format_Mono);
            img->setColorTable({qRgba(255, 255, 255, 0), qRgba(0, 0, 0, 255)});
            for (int y = 0; y < image->rows; ++y)
                std::copy_n(image->bytes.data() + static_cast<size_t>(y) * image->bytesPerRow,
                            image->bytesPerRow, img->scanLine(y));
            d.bounds = QRectF(0, 0, img->width(), img->height());
            d.paint = [img](QPainter& painter) { painter.drawImage(QPointF(0, 0), *img); };
        } else {
            EndBarcode(f);
            return;
        }
        d.transform = Placement(origin, f.typeset, f.rightJustified, 'N', d.bounds,
                                QPointF(0, d.bounds.height()));
        Add(std::move(d), f);
    }

    void EndBarcode(const FieldState& f) {
        if (!f.hasData) {
            Warn(f.graphicOffset, "^" + f.graphic, "no field data (^FD): nothing drawn");
            return;
        }
        BarcodeRequest r;
        r.type = f.graphic[1];
        r.params = f.graphicParams;
        r.data = DataBytes(f);
        r.moduleWidth = m_printer.moduleWidth;
        r.ratio = m_printer.ratio;
        r.height = m_printer.barHeight;
        r.dpmm = m_options.dpmm;
        r.orientation = m_printer.fieldOrientation;
        auto symbol = std::make_shared<BarcodeSymbol>(EncodeBarcode(r));
        for (const std::string& note : symbol->notes)
            Warn(f.graphicOffset, "^" + f.graphic, note);
        if (!symbol->error.empty()) {
            Warn(f.graphicOffset, "^" + f.graphic, "not drawn: " + symbol->error);
            return;
        }
        std::shared_ptr<TextFace> face;
        int textBlock = 0;
        const int gap = std::max(2, m_printer.moduleWidth);
        if (symbol->showText && (!symbol->text.empty() || !symbol->pieces.empty())) {
            std::string note;
            face = std::make_shared<TextFace>('0', symbol->textHeight, 0, m_options.dpmm, note);
            textBlock = face->CellHeight() + gap;
        }
        const int barsTop = symbol->textAbove ? textBlock : 0;
        const int barsBottom = barsTop + symbol->size.height();
        Drawing d;
        d.bounds = QRectF(0, 0, symbol->size.width(), symbol->size.height() + textBlock);
        d.paint = [symbol, face, barsTop, barsBottom, gap](QPainter& painter) {
            const QBrush brush = painter.brush();
            for (const QRect& bar : symbol->rects)
                painter.fillRect(bar.translated(0, barsTop), brush);
            if (!symbol->raster.isNull())
                painter.drawImage(QPointF(0, barsTop), symbol->raster);
            if (face && !symbol->pieces.empty()) {
                const double top = symbol->textAbove ? 0 : barsBottom + gap;
                for (const BarcodeSymbol::TextPiece& piece : symbol->pieces) {
                    const QString text = QString::fromUtf8(piece.text.c_str());
                    face->Draw(painter,
                               QPointF(piece.x - face->Advance(text) / 2, top + face->Ascent()),
                               text);
                }
            } else if (face) {
                const QString text = QString::fromUtf8(symbol->text.c_str());
                const double x = (symbol->size.width() - face->Advance(text)) / 2;
                const double top = symbol->textAbove ? 0 : barsBottom + gap;
                face->Draw(painter, QPointF(std::max(0.0, x), top + face->Ascent()), text);
            }
        };
        d.transform = Placement(Origin(f), f.typeset, f.rightJustified, symbol->orientation,
                                d.bounds, QPointF(0, barsBottom));
        Add(std::move(d), f);
    }

    // Breaks a field block's text into lines of at most width dots.
    static std::vector<QString> WrapBlock(const QString& text, const TextFace& face, int width,
                                          int indent) {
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

    void EndText(const FieldState& f) {
        char fontName = f.fontSet ? f.font : m_printer.defaultFont;
        if (const auto alias = m_printer.fontAliases.find(fontName);
            alias != m_printer.fontAliases.end())
            fontName = alias->second;
        int height = f.fontSet ? f.fontHeight : 0;
        int width = f.fontSet ? f.fontWidth : 0;
        // Fonts P to V have sizes of their own; the others take ^CF's.
        if (height == 0 && width == 0 && !(fontName >= 'P' && fontName <= 'V')) {
            height = m_printer.defaultHeight;
            width = m_printer.defaultWidth;
        }
        std::string note;
        auto face = std::make_shared<TextFace>(fontName, height, width, m_options.dpmm, note);
        if (!note.empty() && !f.fontByName)
            Warn(f.dataOffset, "^FD", note);
        QString text = Decode(f);
        const char orientation = FieldOrientation(f);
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
                Warn(f.dataOffset, "^FB", "a field block without width prints nothing");
                return;
            }
            const std::vector<QString> wrapped =
                WrapBlock(text, *face, f.blockWidth, f.blockIndent);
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
                lines->push_back(
                    {wrapped[i], x, ascent + static_cast<double>(row) * pitch, wordSpace});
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
        QPointF origin = Origin(f);
        if (f.typesetDefault && m_nextText)
            origin = *m_nextText;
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
            m_nextText = d.transform.map(QPointF(
                lines->back().x + face->NextStart(lines->back().text), lines->back().baseline));
        Add(std::move(d), f);
    }

    void EndFormat() {
        if (!m_field.graphic.empty() || m_field.hasData)
            EndField();
        m_inFormat = false;
        if (m_drawings.empty())
            return; // a label of settings only: the printer feeds nothing
        const int dpmm = m_options.dpmm;
        int width = m_printer.printWidth > 0     ? m_printer.printWidth
                    : m_options.defaultWidth > 0 ? m_options.defaultWidth
                                                 : static_cast<int>(101.6 * dpmm);
        int height = m_printer.labelLength > 0     ? m_printer.labelLength
                     : m_options.defaultHeight > 0 ? m_options.defaultHeight
                                                   : static_cast<int>(152.4 * dpmm);
        if (static_cast<long>(width) * height > m_options.maxPixels) {
            const long cut = std::max(1L, m_options.maxPixels / width);
            Warn(m_formatOffset, "^XA",
                 "the label is " + std::to_string(width) + " by " + std::to_string(height) +
                     " dots; only its first " + std::to_string(std::min<long>(cut, height)) +
                     " rows are drawn");
            if (width > m_options.maxPixels)
                width = static_cast<int>(m_options.maxPixels);
            height = static_cast<int>(std::max(1L, m_options.maxPixels / width));
        }
        // The image of the last label is drawn again when the size is the same.
        if (m_image.width() != width || m_image.height() != height || !m_image.isDetached())
            m_image = NewImage(width, height);
        if (m_image.isNull()) {
            m_drawings.clear();
            if (m_options.stopOutOfMemory) {
                m_failure = "out of memory for a label of " + std::to_string(width) + " by " +
                            std::to_string(height) + " dots";
                m_stopped = true;
                return;
            }
            Warn(m_formatOffset, "^XA", "out of memory for the label's image");
            return;
        }
        m_image.fill(0xFF);
        const int dotsPerMetre = dpmm * 1000;
        m_image.setDotsPerMeterX(dotsPerMetre);
        m_image.setDotsPerMeterY(dotsPerMetre);
        {
            QPainter painter(&m_image);
            painter.setRenderHint(QPainter::Antialiasing, false);
            painter.setRenderHint(QPainter::TextAntialiasing, false);
            for (const Drawing& d : m_drawings)
                Draw(painter, m_image, d);
        }
        m_drawings.clear();
        Threshold(m_image);
        if (m_printer.inverted)
            m_image = m_image.transformed(QTransform().rotate(180));
        if (m_image.isNull()) {
            m_failure = "out of memory turning a label of " + std::to_string(width) + " by " +
                        std::to_string(height) + " dots";
            m_stopped = true;
            return;
        }
        ++m_labelCount;
        RenderedLabel label{std::move(m_image), m_quantity, m_formatOffset};
        if (!m_onLabel(label))
            m_stopped = true;
        m_image = std::move(label.image);
    }

    // One byte a dot, 0 black and 255 white: a buffer of our own, so that a label too large
    // for the memory left is a null image and no message of Qt's.
    static QImage NewImage(int width, int height) {
        const qsizetype stride = (static_cast<qsizetype>(width) + 3) & ~qsizetype(3);
        void* bytes = std::malloc(static_cast<size_t>(stride) * static_cast<size_t>(height));
        if (bytes == nullptr)
            return {};
        return QImage(static_cast<uchar*>(bytes), width, height, stride,
                      QImage::Format_Grayscale8, &std::free, bytes);
    }

    // A dot is burnt or not: a grey edge that a glyph of a fallback font brings is decided here.
    static void Threshold(QImage& image) {
        const int width = image.width();
        const int height = image.height();
        for (int y = 0; y < height; ++y) {
            uchar* line = image.scanLine(y);
            int x = 0;
#if defined(__SSE2__)
            // Nearly every dot is black or white already: sixteen at a time are passed over.
            const __m128i black = _mm_setzero_si128();
            const __m128i white = _mm_set1_epi8(static_cast<char>(0xFF));
            for (; x + 16 <= width; x += 16) {
                const __m128i dots = _mm_loadu_si128(reinterpret_cast<const __m128i*>(line + x));
                const __m128i either = _mm_or_si128(_mm_cmpeq_epi8(dots, black),
                                                    _mm_cmpeq_epi8(dots, white));
                if (_mm_movemask_epi8(either) == 0xFFFF)
                    continue;
                for (int k = x; k < x + 16; ++k)
                    line[k] = line[k] < 128 ? 0 : 0xFF;
            }
#endif
            for (; x < width; ++x) {
                const uchar p = line[x];
                if (p != 0xFF && p != 0)
                    line[x] = p < 128 ? 0 : 0xFF;
            }
        }
    }

    static void Draw(QPainter& painter, QImage& image, const Drawing& d) {
        if (!d.reverse) {
            painter.setTransform(d.transform);
            painter.setBrush(d.white ? Qt::white : Qt::black);
            painter.setPen(Qt::NoPen);
            d.paint(painter);
            return;
        }
        // A reversed field turns every dot under its black dots: drawn apart, then laid on.
        const QRect area = d.transform.mapRect(d.bounds).toAlignedRect().intersected(image.rect());
        if (area.isEmpty())
            return;
        QImage mask(area.size(), QImage::Format_Grayscale8);
        mask.fill(0xFF);
        {
            QPainter p(&mask);
            p.setRenderHint(QPainter::Antialiasing, false);
            p.setRenderHint(QPainter::TextAntialiasing, false);
            p.setTransform(d.transform * QTransform::fromTranslate(-area.left(), -area.top()));
            p.setBrush(Qt::black);
            p.setPen(Qt::NoPen);
            d.paint(p);
        }
        painter.end();
        const int width = area.width();
        for (int y = 0; y < area.height(); ++y) {
            const uchar* m = mask.constScanLine(y);
            uchar* out = image.scanLine(area.top() + y) + area.left();
            for (int x = 0; x < width; ++x)
                if (m[x] < 128)
                    out[x] ^= 0xFF;
        }
        painter.begin(&image);
        painter.setRenderHint(QPainter::Antialiasing, false);
        painter.setRenderHint(QPainter::TextAntialiasing, false);
    }

    RenderOptions m_options;
    LabelSink m_onLabel;
    WarningSink m_onWarning;
    std::string m_pending;    // text read and not yet drawn
    std::string_view m_text;  // the piece being drawn, at m_base in the whole text
    size_t m_base = 0;
    TextPosition m_basePosition;
    size_t m_nextTry = 0;
    PrefixState m_prefixes; // in force at m_pending's start
    bool m_started = false;
    bool m_stopped = false;
    std::string m_failure;
    size_t m_labelCount = 0;
    std::vector<RenderWarning> m_warnings;
    QImage m_image;
    Printer m_printer;
    FieldState m_field;
    bool m_inFormat = false;
    size_t m_formatOffset = 0;
    int m_quantity = 1;
    std::vector<Drawing> m_drawings;
    std::optional<QPointF> m_nextText;
    StoredGraphics m_graphics;
};

} // namespace

struct LabelStream::Impl {
    Renderer renderer;
};

LabelStream::LabelStream(const RenderOptions& options, LabelSink onLabel, WarningSink onWarning)
    : m_impl(std::make_unique<Impl>(
          Impl{Renderer(options, std::move(onLabel), std::move(onWarning))})) {}

LabelStream::~LabelStream() = default;

bool LabelStream::Feed(std::string_view bytes) { return m_impl->renderer.Feed(bytes); }

bool LabelStream::Finish() { return m_impl->renderer.Finish(); }

const std::string& LabelStream::Failure() const { return m_impl->renderer.Failure(); }

RenderResult RenderZpl(std::string_view zpl, const RenderOptions& options) {
    RenderResult result;
    LabelStream stream(
        options,
        [&](RenderedLabel& label) {
            result.labels.push_back(std::move(label));
            return true;
        },
        [&](const RenderWarning& w) { result.warnings.push_back(w); });
    stream.Feed(zpl);
    stream.Finish();
    return result;
}

std::string FormatWarning(const RenderWarning& w) {
    std::string out = std::to_string(w.line) + ":" + std::to_string(w.column) + ": ";
    if (!w.command.empty())
        out += w.command + ": ";
    return out + w.message;
}

} // namespace zplrender
