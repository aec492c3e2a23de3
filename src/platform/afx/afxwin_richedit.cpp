// The "RICHEDIT" window class over QTextEdit, and CRichEditCtrl.
//
// The document holds one block per line; the text that crosses the adapter is UTF-8 with CR LF
// between lines. A text map built from the document relates the two position schemes.
#include <QAbstractTextDocumentLayout>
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
#include <vector>

#include "afxwin_impl.h"

namespace {

void AppendUtf8(std::string& out, char32_t cp) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

// The document's text as the adapter gives it out, with the start of every character (or line
// end) in both position schemes. The last entry is the end of the text.
class TextMap {
  public:
    explicit TextMap(const QTextDocument& document) {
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
                    AppendUtf8(m_text, cp);
                i += units;
            }
            if (block.next().isValid()) {
                Add(block.position() + static_cast<int>(s.size()));
                m_text += "\r\n";
            }
        }
        Add(document.characterCount() - 1);
    }

    const std::string& Text() const { return m_text; }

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
    void Add(int position) {
        m_bytes.push_back(static_cast<long>(m_text.size()));
        m_positions.push_back(position);
    }

    std::string m_text;
    std::vector<long> m_bytes;
    std::vector<int> m_positions;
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
            return static_cast<LRESULT>(TextMap(*document()).Text().size());
        case WM_GETTEXT: {
            if (wParam == 0 || !lParam)
                return 0;
            const std::string text = TextMap(*document()).Text();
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
                const TextMap map(*document());
                const QTextCursor cursor = textCursor();
                range->cpMin = static_cast<LONG>(map.ToByte(cursor.selectionStart()));
                range->cpMax = static_cast<LONG>(map.ToByte(cursor.selectionEnd()));
            }
            return 0;
        case EM_EXLINEFROMCHAR:
            return LineOfPosition(
                TextMap(*document()).ToDocument(static_cast<long>(lParam), false));
        case EM_GETLINECOUNT:
            return LineCount();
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
    void SetText(const char* text) {
        QString s = QString::fromUtf8(text ? text : "");
        s.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        s.replace(QLatin1Char('\r'), QLatin1Char('\n'));
        setPlainText(s);
    }

    LRESULT SetSelection(long start, long end) {
        QTextCursor cursor = textCursor();
        const TextMap map(*document());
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
