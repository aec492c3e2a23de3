// The "RICHEDIT" window class over QTextEdit, and CRichEditCtrl.
//
// The document holds one block per line; the text that crosses the adapter is narrow bytes with
// CR LF between lines, in the encoding the text came in (UTF-8 when it was valid UTF-8, else
// Windows-1252). A text map relates the two position schemes: built from the bytes that were set
// while the document still shows them unchanged, else from the document.
#include <QAbstractTextDocumentLayout>
#include <QFontDatabase>
#include <QFontInfo>
#include <QCoreApplication>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "afxwin_impl.h"
#include "text_basics.h"

namespace {

// How the control's text is written as bytes: valid UTF-8 stays UTF-8; anything else was written
// in a single-byte code page, Windows-1252, the one stored template files come from.
enum class Encoding { Utf8, Windows1252 };

using host::AppendUtf8;
using host::FromCp1252;
using host::ToCp1252;

// Decodes the UTF-8 sequence at text[at]: its code point and length, or 0 for an invalid one
// (overlong forms, surrogates and values above U+10FFFF are invalid).
size_t DecodeUtf8(std::string_view text, size_t at, char32_t& cp) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[at + i]); };
    const unsigned char lead = byte(0);
    size_t length = 0;
    char32_t minimum = 0;
    if (lead < 0x80) {
        cp = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, cp = lead & 0x1F, minimum = 0x80;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, cp = lead & 0x0F, minimum = 0x800;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, cp = lead & 0x07, minimum = 0x10000;
    } else {
        return 0;
    }
    if (at + length > text.size())
        return 0;
    for (size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i) & 0x3F);
    }
    if (cp < minimum || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return length;
}

bool IsValidUtf8(std::string_view text) {
    char32_t cp = 0;
    for (size_t at = 0; at < text.size();) {
        const size_t length = DecodeUtf8(text, at, cp);
        if (length == 0)
            return false;
        at += length;
    }
    return true;
}

// The character at text[at] in the encoding, and the bytes it takes.
size_t DecodeChar(std::string_view text, size_t at, Encoding encoding, char32_t& cp) {
    if (encoding == Encoding::Windows1252) {
        cp = FromCp1252(static_cast<unsigned char>(text[at]));
        return 1;
    }
    const size_t length = DecodeUtf8(text, at, cp);
    return length; // the text was checked before it was given this encoding
}

// The document's text as the adapter gives it out, with the start of every character (or line
// end) in both position schemes. The last entry is the end of the text.
class TextMap {
  public:
    // The text of an edited document, in the encoding, with CR LF line ends. A character the
    // encoding has no byte for is written as "?", and the first one is remembered.
    TextMap(const QTextDocument& document, Encoding encoding) {
        for (QTextBlock block = document.begin(); block.isValid(); block = block.next()) {
            const QString s = block.text();
            for (qsizetype i = 0; i < s.size();) {
                const QChar c = s[i];
                char32_t cp = c.unicode();
                qsizetype units = 1;
                if (c.isHighSurrogate() && i + 1 < s.size() && s[i + 1].isLowSurrogate()) {
                    cp = QChar::surrogateToUcs4(c, s[i + 1]);
                    units = 2;
                } else if (c.isSurrogate()) {
                    cp = 0xFFFD;
                }
                Add(block.position() + static_cast<int>(i));
                // A line separator inside a block (Shift+Enter) is a line end like any other.
                if (cp == 0x2028)
                    m_text += "\r\n";
                else
                    Append(cp, encoding);
                i += units;
            }
            if (block.next().isValid()) {
                Add(block.position() + static_cast<int>(s.size()));
                m_text += "\r\n";
            }
        }
        Add(document.characterCount() - 1);
    }

    // The text exactly as it was set, for a document that still shows it unchanged: its line
    // ends (CR LF, LF or CR) are one document position each.
    TextMap(std::string_view original, Encoding encoding) : m_text(original) {
        int position = 0;
        size_t at = 0;
        while (at < original.size()) {
            Add(position, at);
            ++position;
            if (original[at] == '\r' || original[at] == '\n') {
                at += original.compare(at, 2, "\r\n") == 0 ? 2 : 1;
                continue;
            }
            char32_t cp = 0;
            const size_t length = DecodeChar(original, at, encoding, cp);
            at += std::max<size_t>(length, 1);
            if (cp >= 0x10000)
                ++position; // two UTF-16 units in the document
        }
        Add(position, at);
    }

    const std::string& Text() const { return m_text; }
    // Byte position of the first character written as "?", or -1.
    long FirstUnmapped() const { return m_firstUnmapped; }
    // The document position of the text's end: what the document holds when the map fits it.
    int End() const { return m_positions.back(); }

    // The document position of a byte position. Inside a character (or between CR and LF),
    // the character's start, or with roundUp the position after it.
    int ToDocument(long byte, bool roundUp) const {
        byte = std::clamp<long>(byte, 0, static_cast<long>(m_text.size()));
        auto it = std::upper_bound(m_bytes.begin(), m_bytes.end(), byte) - 1;
        auto index = static_cast<size_t>(it - m_bytes.begin());
        if (*it != byte && roundUp)
            ++index;
        return m_positions[index];
    }

    long ToByte(int position) const {
        auto it = std::lower_bound(m_positions.begin(), m_positions.end(), position);
        if (it == m_positions.end())
            return m_bytes.back();
        return m_bytes[static_cast<size_t>(it - m_positions.begin())];
    }

  private:
    void Add(int position) { Add(position, m_text.size()); }
    void Add(int position, size_t byte) {
        m_bytes.push_back(static_cast<long>(byte));
        m_positions.push_back(position);
    }

    void Append(char32_t cp, Encoding encoding) {
        if (encoding == Encoding::Utf8) {
            AppendUtf8(m_text, cp);
            return;
        }
        const int byte = ToCp1252(cp);
        if (byte < 0 && m_firstUnmapped < 0)
            m_firstUnmapped = static_cast<long>(m_text.size());
        m_text += byte < 0 ? '?' : static_cast<char>(byte);
    }

    std::string m_text;
    std::vector<long> m_bytes;
    std::vector<int> m_positions;
    long m_firstUnmapped = -1;
};

class CRichEditWidget final : public QTextEdit, public AfxWindowProc {
  public:
    CRichEditWidget(QWidget* parent, DWORD dwStyle) : QTextEdit(parent), m_dwStyle(dwStyle) {
        setAcceptRichText(false);
        // In a dialog Tab moves to the next control; the control never holds tab characters
        // typed by the user.
        setTabChangesFocus(true);
        const bool wraps = (dwStyle & ES_MULTILINE) && !(dwStyle & (ES_AUTOHSCROLL | WS_HSCROLL));
        setLineWrapMode(wraps ? QTextEdit::WidgetWidth : QTextEdit::NoWrap);
        setVerticalScrollBarPolicy(!(dwStyle & WS_VSCROLL)          ? Qt::ScrollBarAlwaysOff
                                   : (dwStyle & ES_DISABLENOSCROLL) ? Qt::ScrollBarAlwaysOn
                                                                    : Qt::ScrollBarAsNeeded);
        setHorizontalScrollBarPolicy((dwStyle & WS_HSCROLL) ? Qt::ScrollBarAsNeeded
                                                            : Qt::ScrollBarAlwaysOff);
        setFrameStyle((dwStyle & WS_BORDER) ? (QFrame::StyledPanel | QFrame::Sunken)
                                            : QFrame::NoFrame);
        setReadOnly(dwStyle & ES_READONLY);
    }

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override {
        switch (message) {
        case WM_SETTEXT:
            SetText(reinterpret_cast<const char*>(lParam));
            return TRUE;
        case WM_GETTEXTLENGTH:
            return static_cast<LRESULT>(Map().Text().size());
        case WM_GETTEXT: {
            if (wParam == 0 || !lParam)
                return 0;
            const std::string text = Map().Text();
            const size_t n = std::min(text.size(), static_cast<size_t>(wParam) - 1);
            char* out = reinterpret_cast<char*>(lParam);
            std::memcpy(out, text.data(), n);
            out[n] = '\0';
            return static_cast<LRESULT>(n);
        }
        case EM_EXSETSEL: {
            const auto* range = reinterpret_cast<const CHARRANGE*>(lParam);
            return range ? SetSelection(range->cpMin, range->cpMax) : 0;
        }
        case EM_EXGETSEL:
            if (auto* range = reinterpret_cast<CHARRANGE*>(lParam)) {
                const TextMap map = Map();
                const QTextCursor cursor = textCursor();
                range->cpMin = static_cast<LONG>(map.ToByte(cursor.selectionStart()));
                range->cpMax = static_cast<LONG>(map.ToByte(cursor.selectionEnd()));
            }
            return 0;
        case EM_EXLINEFROMCHAR:
            return LineOfPosition(Map().ToDocument(static_cast<long>(lParam), false));
        case EM_GETLINECOUNT:
            return LineCount();
        case EM_FINDUNMAPPED:
            return Map().FirstUnmapped();
        case EM_GETCODEPAGE:
            return m_encoding == Encoding::Utf8 ? CP_UTF8 : 1252;
        case EM_SETCHARFORMAT:
            if (const auto* format = reinterpret_cast<const CHARFORMAT*>(lParam)) {
                SetCharFormat(*format);
                return TRUE;
            }
            return FALSE;
        default:
            return 0;
        }
    }

  protected:
    void keyPressEvent(QKeyEvent* event) override {
        const bool isReturn = event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter;
        const bool wantsReturn =
            (m_dwStyle & ES_MULTILINE) &&
            ((m_dwStyle & ES_WANTRETURN) || (event->modifiers() & Qt::ControlModifier));
        if (isReturn && !wantsReturn) {
            // The dialog's default button takes it.
            event->ignore();
            return;
        }
        QTextEdit::keyPressEvent(event);
    }

  private:
    // The text is kept as it came, to go back byte for byte while the user has not changed
    // what it shows.
    void SetText(const char* text) {
        m_original = text ? text : "";
        m_encoding = IsValidUtf8(m_original) ? Encoding::Utf8 : Encoding::Windows1252;
        QString s;
        s.reserve(static_cast<qsizetype>(m_original.size()));
        for (size_t at = 0; at < m_original.size();) {
            if (m_original[at] == '\r' || m_original[at] == '\n') {
                at += m_original.compare(at, 2, "\r\n") == 0 ? 2 : 1;
                s += QLatin1Char('\n');
                continue;
            }
            char32_t cp = 0;
            at += std::max<size_t>(DecodeChar(m_original, at, m_encoding, cp), 1);
            s += QString::fromUcs4(&cp, 1);
        }
        setPlainText(s);
        m_shown = DocumentText();
        // A character the document does not keep as it was given would misplace positions:
        // such a text counts as changed from the start.
        m_bOriginalFits = TextMap(m_original, m_encoding).End() == document()->characterCount() - 1;
    }

    bool Untouched() const {
        return m_bOriginalFits && DocumentText() == m_shown;
    }

    // The document's characters as they are (toPlainText would turn non-breaking spaces into
    // spaces), blocks joined by LF.
    QString DocumentText() const {
        QString text;
        for (QTextBlock block = document()->begin(); block.isValid(); block = block.next()) {
            if (block != document()->begin())
                text += QLatin1Char('\n');
            text += block.text();
        }
        return text;
    }

    TextMap Map() const {
        if (Untouched())
            return TextMap(m_original, m_encoding);
        return TextMap(*document(), m_encoding);
    }

    // The face (a fixed pitch one when asked for and the face is missing) and the size.
    void SetCharFormat(const CHARFORMAT& format) {
        QFont f = font();
        if (format.dwMask & CFM_FACE) {
            const QString face = QString::fromUtf8(
                format.szFaceName, static_cast<qsizetype>(strnlen(format.szFaceName,
                                                                  sizeof format.szFaceName)));
            const bool fixed = (format.bPitchAndFamily & 0x03) == FIXED_PITCH;
            QFont wanted(face);
            if (fixed) {
                wanted.setStyleHint(QFont::Monospace);
                wanted.setFixedPitch(true);
            }
            if (fixed && !QFontInfo(wanted).fixedPitch())
                wanted = QFontDatabase::systemFont(QFontDatabase::FixedFont);
            f.setFamilies(wanted.families().isEmpty() ? QStringList{wanted.family()}
                                                      : wanted.families());
            f.setStyleHint(wanted.styleHint());
            f.setFixedPitch(wanted.fixedPitch());
        }
        if ((format.dwMask & CFM_SIZE) && format.yHeight > 0)
            f.setPointSizeF(format.yHeight / 20.0); // twips
        setFont(f);
    }

    LRESULT SetSelection(long start, long end) {
        QTextCursor cursor = textCursor();
        const TextMap map = Map();
        if (start < 0) {
            cursor.clearSelection();
        } else {
            if (end < 0)
                end = static_cast<long>(map.Text().size());
            cursor.setPosition(map.ToDocument(start, start > end));
            cursor.setPosition(map.ToDocument(end, end > start), QTextCursor::KeepAnchor);
        }
        setTextCursor(cursor);
        return static_cast<LRESULT>(map.ToByte(cursor.position()));
    }

    // The lines are those of the layout at the control's width. A control that was never shown
    // has had neither its viewport sized nor its document given a width (the document is then
    // not laid out at all), so both are done here as showing would; the document lays itself
    // out in steps, which documentSize finishes.
    void EnsureLaidOut() {
        if (testAttribute(Qt::WA_PendingResizeEvent)) {
            QResizeEvent resize(size(), QSize());
            QCoreApplication::sendEvent(this, &resize);
            setAttribute(Qt::WA_PendingResizeEvent, false);
        }
        QTextDocument* doc = document();
        const bool wraps = lineWrapMode() == QTextEdit::WidgetWidth;
        if (doc->pageSize().isNull() || (wraps && doc->textWidth() != viewport()->width()))
            doc->setTextWidth(wraps ? viewport()->width() : -1);
        doc->documentLayout()->documentSize();
    }

    LRESULT LineOfPosition(int position) {
        EnsureLaidOut();
        QTextBlock target = document()->findBlock(position);
        if (!target.isValid())
            target = document()->lastBlock();
        LRESULT line = 0;
        for (QTextBlock b = document()->begin(); b.isValid() && b != target; b = b.next())
            line += b.layout()->lineCount();
        const QTextLine inBlock =
            target.layout()->lineForTextPosition(position - target.position());
        return line + (inBlock.isValid() ? inBlock.lineNumber() : 0);
    }

    LRESULT LineCount() {
        EnsureLaidOut();
        LRESULT lines = 0;
        for (QTextBlock b = document()->begin(); b.isValid(); b = b.next())
            lines += b.layout()->lineCount();
        return lines;
    }

    DWORD m_dwStyle;
    std::string m_original;
    Encoding m_encoding = Encoding::Utf8;
    QString m_shown;
    bool m_bOriginalFits = true;
};

} // namespace

BOOL AfxInitRichEdit() {
    AfxRegisterWindowClass("RICHEDIT", [](QWidget* parent, DWORD dwStyle) -> QWidget* {
        return new CRichEditWidget(parent, dwStyle);
    });
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
IMPLEMENT_DYNAMIC(CRichEditCtrl, CWnd)

CRichEditCtrl::~CRichEditCtrl() = default;

BOOL CRichEditCtrl::Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID) {
    return CWnd::Create("RICHEDIT", "", dwStyle, rect, pParentWnd, nID);
}

BOOL CRichEditCtrl::SetDefaultCharFormat(CHARFORMAT& cf) {
    return static_cast<BOOL>(
        SendMessage(EM_SETCHARFORMAT, SCF_DEFAULT, reinterpret_cast<LPARAM>(&cf)));
}

void CRichEditCtrl::SetSel(long nStartChar, long nEndChar) {
    CHARRANGE range{static_cast<LONG>(nStartChar), static_cast<LONG>(nEndChar)};
    SendMessage(EM_EXSETSEL, 0, reinterpret_cast<LPARAM>(&range));
}

void CRichEditCtrl::GetSel(long& nStartChar, long& nEndChar) const {
    CHARRANGE range{0, 0};
    SendMessage(EM_EXGETSEL, 0, reinterpret_cast<LPARAM>(&range));
    nStartChar = range.cpMin;
    nEndChar = range.cpMax;
}

long CRichEditCtrl::LineFromChar(long nIndex) const {
    return static_cast<long>(SendMessage(EM_EXLINEFROMCHAR, 0, static_cast<LPARAM>(nIndex)));
}

int CRichEditCtrl::GetLineCount() const {
    return static_cast<int>(SendMessage(EM_GETLINECOUNT));
}
