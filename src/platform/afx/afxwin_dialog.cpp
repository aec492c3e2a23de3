// Dialogs from templates, dialog units, and property pages.
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <cmath>

#include "afxwin_impl.h"

namespace {

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c) {
    // The product is formed in double, so it cannot overflow int. 7 * 6 / 4 = 10.5 gives 11.
    return static_cast<int>(std::lround(static_cast<double>(a) * b / c));
}

struct BaseUnits {
    int x; // average character width
    int y; // character height
};

BaseUnits DialogBaseUnits(const QFont& font) {
    const QFontMetrics metrics(font);
    const int width = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    // Divides the width of 52 letters by 52 with rounding, in integers only: 340 gives 340 / 26 =
    // 13, then 14 / 2 = 7, while 330 gives 12, then 13 / 2 = 6.
    return {(width / 26 + 1) / 2, metrics.height()};
}

} // namespace

QFont AfxDialogFont(const AfxDialogTemplate* pTemplate) {
    QFont font = QApplication::font();
    // Without DS_SETFONT or a positive point size the template's font fields are ignored, and the
    // default font keeps its own size too.
    if (!pTemplate || !(pTemplate->style & DS_SETFONT) || pTemplate->pointSize <= 0)
        return font;
    if (pTemplate->fontName && *pTemplate->fontName) {
        const QFont wanted(QString::fromUtf8(pTemplate->fontName), pTemplate->pointSize);
        // QFontInfo describes the font actually matched, so a family name differing from the
        // requested one reveals a substitution.
        if (QFontInfo(wanted).family().compare(wanted.family(), Qt::CaseInsensitive) == 0)
            return wanted;
    }
    // The system substituted another family for the template's: the application's own default
    // family is the better stand-in, at the size the layout was made for.
    font.setPointSize(pTemplate->pointSize);
    return font;
}

QRect AfxMapDialogUnits(const QFont& font, int x, int y, int cx, int cy) {
    const BaseUnits units = DialogBaseUnits(font);
    // Position and size are rounded separately, so the right edge can be a pixel off the one
    // MapDialogRect gives. With units.x = 6, x = 1 and cx = 1 give 2 + 2 = 4, but an edge at 2
    // maps to 3.
    return {MulDiv(x, units.x, 4), MulDiv(y, units.y, 8), MulDiv(cx, units.x, 4),
            MulDiv(cy, units.y, 8)};
}

// ---------------------------------------------------------------------------------------------
IMPLEMENT_DYNAMIC(CDialog, CWnd)

CDialog::CDialog(UINT nIDTemplate)
    : m_nIDTemplate(nIDTemplate), m_pTemplate(AfxFindDialogTemplate(nIDTemplate)) {}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::MapDialogRect(RECT* lpRect) const {
    // Without a QApplication there are no font metrics, and the rectangle stays in dialog units.
    if (!lpRect || !AfxHasApplication())
        return;
    const BaseUnits units = DialogBaseUnits(AfxDialogFont(m_pTemplate));
    lpRect->left = MulDiv(lpRect->left, units.x, 4);
    lpRect->right = MulDiv(lpRect->right, units.x, 4);
    lpRect->top = MulDiv(lpRect->top, units.y, 8);
    lpRect->bottom = MulDiv(lpRect->bottom, units.y, 8);
}

BOOL CDialog::CreateFromTemplate(HWND parent, DWORD dwIgnoredStyles) {
    if (m_hWnd || !m_pTemplate || !AfxHasApplication())
        return FALSE;
    const AfxDialogTemplate& t = *m_pTemplate;
    const DWORD style = t.style & ~dwIgnoredStyles;
    const QFont font = AfxDialogFont(&t);
    auto* widget = new QWidget(AfxWidget(parent));
    widget->setObjectName(QStringLiteral("dialog%1").arg(t.id));
    widget->setWindowTitle(QString::fromUtf8(t.caption ? t.caption : ""));
    widget->setFont(font);
    widget->setGeometry(AfxMapDialogUnits(font, t.x, t.y, t.cx, t.cy));
    for (const AfxDialogControl& c : t.controls) {
        if (!AfxCreateControl(c.windowClass, widget, c.id,
                              AfxMapDialogUnits(font, c.x, c.y, c.cx, c.cy), c.style, c.text)) {
            // The controls already made are children of widget and are deleted with it. Nothing is
            // attached yet, so m_hWnd stays null and creation can be tried again.
            delete widget;
            return FALSE;
        }
    }
    widget->setEnabled(!(style & WS_DISABLED));
    widget->setVisible(style & WS_VISIBLE);
    // Must come before OnInitDialog, whose load exchange looks up the controls through this
    // object's window.
    Attach(AfxHandle(widget));
    OnInitDialog();
    return TRUE;
}

// ---------------------------------------------------------------------------------------------
IMPLEMENT_DYNAMIC(CPropertyPage, CDialog)

BEGIN_MESSAGE_MAP(CPropertyPage, CDialog)
END_MESSAGE_MAP()

CPropertyPage::CPropertyPage(UINT nIDTemplate, UINT nIDCaption)
    : CDialog(nIDTemplate), m_nIDCaption(nIDCaption) {
    // A nonzero nIDCaption takes precedence, and the template's caption is then not consulted.
    // With neither source the title stays empty.
    if (nIDCaption)
        m_strCaption = AfxFindStringResource(nIDCaption);
    else if (m_pTemplate)
        m_strCaption = m_pTemplate->caption;
}

CPropertyPage::~CPropertyPage() = default;

BOOL CPropertyPage::OnSetActive() {
    // The first activation follows the window's creation, whose OnInitDialog has just loaded.
    if (m_bFirstSetActive)
        m_bFirstSetActive = FALSE;
    else
        UpdateData(FALSE);
    return TRUE;
}

// A failed exchange makes UpdateData return FALSE, which is passed on to keep the page current.
BOOL CPropertyPage::OnKillActive() {
    return UpdateData(TRUE);
}

SIZE CPropertyPage::GetPageSize() const {
    if (!m_pTemplate || !AfxHasApplication())
        return {0, 0};
    // Uses the same font and rounding as CreateFromTemplate, so a sheet laid out from this size
    // fits the window created later.
    const QRect r =
        AfxMapDialogUnits(AfxDialogFont(m_pTemplate), 0, 0, m_pTemplate->cx, m_pTemplate->cy);
    return {r.width(), r.height()};
}

BOOL CPropertyPage::CreatePage(HWND parent) {
    // Reset for every creation, so that a page created again also skips the second load in its
    // first OnSetActive.
    m_bFirstSetActive = TRUE;
    // Page templates are written disabled and hidden: the sheet enables and shows its pages.
    return CreateFromTemplate(parent, WS_DISABLED | WS_VISIBLE);
}
