#include "label_renderer.h"

#include <QGuiApplication>
#include <QPainter>
#include <QTransform>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "drawers.h"
#include "stored_graphics.h"
#include "text_face.h"
#include "zpl_parser.h"

namespace zplrender {

namespace {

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

// The commands that make a field a drawing other than text, and who draws it. A graphic needs
// no ^FS of its own (the one after it is empty); a barcode takes the field data up to ^FS.
struct DrawingCommand {
    const char* name;
    Drawer draw;
    bool endsField;
};
constexpr DrawingCommand kDrawingCommands[] = {
    // boxes, circles, ellipses, diagonal lines (shape_drawer.cpp)
    {"GB", DrawShape, true},
    {"GC", DrawShape, true},
    {"GE", DrawShape, true},
    {"GD", DrawShape, true},
    // graphic fields and recalled graphics (graphic_drawer.cpp)
    {"GF", DrawGraphicField, true},
    {"XG", DrawRecalled, true},
    {"IM", DrawRecalled, true},
    // barcodes (barcode_drawer.cpp)
    {"BC", DrawBarcode, false},
    {"B3", DrawBarcode, false},
    {"BE", DrawBarcode, false},
    {"B8", DrawBarcode, false},
    {"BU", DrawBarcode, false},
    {"B9", DrawBarcode, false},
    {"BS", DrawBarcode, false},
    {"B2", DrawBarcode, false},
    {"BA", DrawBarcode, false},
    {"BQ", DrawBarcode, false},
    {"BX", DrawBarcode, false},
    {"B7", DrawBarcode, false},
    {"BD", DrawBarcode, false},
    {"BO", DrawBarcode, false},
    {"B0", DrawBarcode, false},
    {"BZ", DrawBarcode, false},
};

const DrawingCommand* DrawingCommandOf(const std::string& name) {
    for (const DrawingCommand& c : kDrawingCommands)
        if (name == c.name)
            return &c;
    return nullptr;
}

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

    // Every ^B command but ^BY is a barcode to a printer, drawn here or not.
    static bool IsFieldCommand(const std::string& n) {
        return FieldCommandOf(n) != nullptr || DrawingCommandOf(n) != nullptr || n == "XZ" ||
               (n.size() == 2 && n[0] == 'B' && n != "BY");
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

    // How one command is read into the printer's settings or into the field being collected.
    using Reading = void (*)(Renderer& r, const Command& c, const std::vector<std::string>& p);
    struct CommandReading {
        const char* name;
        Reading read;
    };

    template <size_t N>
    static const CommandReading* Find(const CommandReading (&table)[N], const std::string& name) {
        for (const CommandReading& reading : table)
            if (name == reading.name)
                return &reading;
        return nullptr;
    }

    // The settings a printer keeps from label to label, inside a label and outside.
    static const CommandReading* SettingOf(const std::string& command) {
        static constexpr CommandReading kSettings[] = {
            {"PW",
             [](Renderer& r, const Command&, const std::vector<std::string>& p) {
                 r.m_printer.printWidth = Number(Param(p, 0), r.m_printer.printWidth, 1, 32000);
             }},
            {"LL",
             [](Renderer& r, const Command&, const std::vector<std::string>& p) {
                 r.m_printer.labelLength = Number(Param(p, 0), r.m_printer.labelLength, 1, 32000);
             }},
            {"LH",
             [](Renderer& r, const Command&, const std::vector<std::string>& p) {
                 r.m_printer.homeX = Number(Param(p, 0), r.m_printer.homeX, 0, 32000);
                 r.m_printer.homeY = Number(Param(p, 1), r.m_printer.homeY, 0, 32000);
             }},
            {"LT",
             [](Renderer& r, const Command&, const std::vector<std::string>& p) {
                 r.m_printer.labelTop = Number(Param(p, 0), 0, -120, 120);
             }},
            {"LS",
             [](Renderer& r, const Command&, const std::vector<std::string>& p) {
                 r.m_printer.labelShift = Number(Param(p, 0), 0, -9999, 9999);
             }},
            {"LR",
             [](Renderer& r, const Command&, const std::vector<std::string>& p) {
                 r.m_printer.reverseAll = Letter(Param(p, 0), 'N') == 'Y';
             }},
            {"PO",
             [](Renderer& r, const Command&, const std::vector<std::string>& p) {
                 r.m_printer.inverted = Letter(Param(p, 0), 'N') == 'I';
             }},
            {"CI",
             [](Renderer& r, const Command& c, const std::vector<std::string>& p) {
                 const int page = Number(Param(p, 0), 0, 0, 36);
                 if (page != 0 && page != 13 && page != 27 && page != 28)
                     r.Warn(c.offset, "^CI",
                            "character set " + std::to_string(page) +
                                " is not read by the preview; its text is shown as ^CI0");
                 r.m_printer.codePage = page;
             }},
            {"FW",
             [](Renderer& r, const Command&, const std::vector<std::string>& p) {
                 const char o = Letter(Param(p, 0), r.m_printer.fieldOrientation);
                 if (o == 'N' || o == 'R' || o == 'I' || o == 'B')
                     r.m_printer.fieldOrientation = o;
             }},
            {"CF",
             [](Renderer& r, const Command&, const std::vector<std::string>& p) {
                 const std::string f = Param(p, 0);
                 if (!f.empty() && f[0] != ' ')
                     r.m_printer.defaultFont =
                         static_cast<char>(std::toupper(static_cast<unsigned char>(f[0])));
                 const int h = Number(Param(p, 1), 0, 0, 32000);
                 const int w = Number(Param(p, 2), 0, 0, 32000);
                 if (h > 0)
                     r.m_printer.defaultHeight = h;
                 if (w > 0)
                     r.m_printer.defaultWidth = w;
                 else if (h > 0)
                     r.m_printer.defaultWidth = 0; // follows the height
             }},
            {"CW",
             [](Renderer& r, const Command& c, const std::vector<std::string>& p) {
                 // A font name for a font file: a file of the printer's own fonts is that font.
                 const std::string letter = Param(p, 0);
                 if (!letter.empty() && letter[0] != ' ') {
                     const char name =
                         static_cast<char>(std::toupper(static_cast<unsigned char>(letter[0])));
                     std::string note;
                     r.m_printer.fontAliases[name] = FontOfFile(Param(p, 1), note);
                     if (!note.empty())
                         r.Warn(c.offset, "^CW", note);
                 }
             }},
            {"BY",
             [](Renderer& r, const Command&, const std::vector<std::string>& p) {
                 r.m_printer.moduleWidth = Number(Param(p, 0), r.m_printer.moduleWidth, 1, 10);
                 r.m_printer.ratio = std::clamp(Real(Param(p, 1), r.m_printer.ratio), 2.0, 3.0);
                 r.m_printer.barHeight = Number(Param(p, 2), r.m_printer.barHeight, 1, 32000);
             }},
            {"PQ", [](Renderer& r, const Command&,
                      const std::vector<std::string>&
                          p) { r.m_quantity = Number(Param(p, 0), 1, 1, 99999999); }},
        };
        return Find(kSettings, command);
    }

    bool ApplySetting(const Command& c, const std::vector<std::string>& p) {
        const CommandReading* setting = SettingOf(c.name);
        if (setting == nullptr)
            return false;
        setting->read(*this, c, p);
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

    // The commands that collect one field, up to its ^FS.
    static const CommandReading* FieldCommandOf(const std::string& command) {
        static constexpr Reading kOrigin = [](Renderer& r, const Command& c,
                                              const std::vector<std::string>& p) {
            FieldState& f = r.m_field;
            f.hasOrigin = true;
            f.typeset = c.name == "FT";
            f.typesetDefault = c.name == "FT" && Param(p, 0).empty() && Param(p, 1).empty();
            f.x = Number(Param(p, 0), 0, 0, 32000);
            f.y = Number(Param(p, 1), 0, 0, 32000);
            // 2 (automatic) follows the text's direction: left to right for every character
            // set the renderer reads.
            f.rightJustified = Number(Param(p, 2), 0, 0, 2) == 1;
        };
        static constexpr Reading kData = [](Renderer& r, const Command& c,
                                            const std::vector<std::string>&) {
            FieldState& f = r.m_field;
            f.hasData = true;
            f.data = c.params;
            f.dataOffset = c.offset;
        };
        static constexpr Reading kFont = [](Renderer& r, const Command& c,
                                            const std::vector<std::string>&) {
            FieldState& f = r.m_field;
            f.fontSet = true;
            std::string params = c.params;
            f.fontByName = c.name == "A@";
            if (c.name == "A") {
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
                r.Warn(c.offset, "^A@",
                       "the printer's font " + Param(q, 3) +
                           " is not on this machine; drawn in font 0");
        };
        static constexpr CommandReading kFieldCommands[] = {
            {"FO", kOrigin},
            {"FT", kOrigin},
            {"FD", kData},
            {"FV", kData},
            {"FH",
             [](Renderer& r, const Command& c, const std::vector<std::string>&) {
                 r.m_field.hexIndicator = c.params.empty() ? '_' : c.params[0];
             }},
            {"FR", [](Renderer& r, const Command&,
                      const std::vector<std::string>&) { r.m_field.reverse = true; }},
            {"FB",
             [](Renderer& r, const Command&, const std::vector<std::string>& p) {
                 FieldState& f = r.m_field;
                 f.block = true;
                 f.blockWidth = Number(Param(p, 0), 0, 0, 32000);
                 f.blockLines = Number(Param(p, 1), 1, 1, 9999);
                 f.blockSpacing = Number(Param(p, 2), 0, -9999, 9999);
                 f.blockJustify = Letter(Param(p, 3), 'L');
                 f.blockIndent = Number(Param(p, 4), 0, 0, 9999);
             }},
            {"FP",
             [](Renderer& r, const Command&, const std::vector<std::string>& p) {
                 FieldState& f = r.m_field;
                 f.direction = Letter(Param(p, 0), 'H');
                 f.directionGap = Number(Param(p, 1), 0, 0, 9999);
             }},
            {"A", kFont},
            {"A@", kFont},
            {"FS",
             [](Renderer& r, const Command&, const std::vector<std::string>&) { r.EndField(); }},
        };
        return Find(kFieldCommands, command);
    }

    void ApplyField(const Command& c, const std::vector<std::string>& p) {
        const std::string& n = c.name;
        FieldState& f = m_field;
        if (const CommandReading* field = FieldCommandOf(n)) {
            field->read(*this, c, p);
        } else if (const DrawingCommand* drawing = DrawingCommandOf(n)) {
            if (!f.graphic.empty())
                Warn(c.offset, "^" + n,
                     "a second drawing command in one field; the first (^" + f.graphic +
                         ") is dropped");
            f.graphic = n;
            f.graphicParams = n == "GF" ? SplitParams(c, 5) : p;
            f.graphicOffset = c.offset;
            if (drawing->endsField)
                EndField();
        } else {
            NotDrawn(c);
        }
    }

    void EndField() {
        FieldState f = std::move(m_field);
        m_field = FieldState{};
        const Drawer draw = !f.graphic.empty() ? DrawingCommandOf(f.graphic)->draw
                            : f.hasData        ? DrawText
                                               : nullptr;
        if (draw == nullptr)
            return;
        const DrawContext context{
            m_printer, m_options.dpmm, m_graphics, m_nextText,
            [this](size_t offset, const std::string& command, const std::string& message) {
                Warn(offset, command, message);
            }};
        if (std::optional<Drawing> d = draw(f, context))
            Add(std::move(*d), f);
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
