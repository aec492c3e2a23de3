#include "prandle_property_page.h"

#include <cstring>
#include <optional>
#include <sstream>
#include <string_view>

#include <QTextEdit>

#include "driver_name.h"
#include "prandle_resources.h"
#include "template_preview.h"

namespace {

constexpr char kTemplateSetting[] = "Zebra.ConfigFile";
constexpr char kMessageCaption[] = PRANDLE_DRIVER_NAME;
constexpr std::string_view kBegin = "[BEGIN]";
constexpr std::string_view kEnd = "[END]";

enum class PairingError { EndWithoutBegin = 1, BeginWithoutEnd = 2, EndNotFound = 3 };

struct PairingFault {
    PairingError error;
    int position; // of the offending "["; for EndNotFound, of the "[BEGIN]" left open
};

// The first fault of the marker pairing, or none. Markers match exactly and case-sensitively
// wherever their "[" stands; one cut short by the end of the text is no marker.
std::optional<PairingFault> FindPairingFault(std::string_view text) {
    bool insideBlock = false;
    int openBegin = -1;
    for (size_t p = text.find('['); p != std::string_view::npos; p = text.find('[', p + 1)) {
        const std::string_view rest = text.substr(p);
        const int position = static_cast<int>(p);
        if (!insideBlock) {
            if (rest.starts_with(kBegin)) {
                insideBlock = true;
                openBegin = position;
            }
            else if (rest.starts_with(kEnd))
                return PairingFault{PairingError::EndWithoutBegin, position};
        } else {
            if (rest.starts_with(kEnd))
                insideBlock = false;
            else if (rest.starts_with(kBegin))
                return PairingFault{PairingError::BeginWithoutEnd, position};
        }
    }
    if (insideBlock)
        return PairingFault{PairingError::EndNotFound, openBegin};
    return std::nullopt;
}

} // namespace

IMPLEMENT_DYNAMIC(CPrandlePropertyPage, CPropertyPage)

BEGIN_MESSAGE_MAP(CPrandlePropertyPage, CPropertyPage)
END_MESSAGE_MAP()

CPrandlePropertyPage::CPrandlePropertyPage(CConfigData* pConfig)
    : CPropertyPage(IDD_PRANDLE_PAGE, 0), m_pConfig(pConfig) {
    // Without the "RICHEDIT" class the page's window cannot be made; that failure shows there.
    AfxInitRichEdit();
}

CPrandlePropertyPage::~CPrandlePropertyPage() {
    // The pane calls back into the page: it goes first.
    delete m_pPreview;
}

void CPrandlePropertyPage::DoDataExchange(CDataExchange* pDX) {
    if (!pDX->m_bSaveAndValidate)
        LoadText();
    DDX_Control(pDX, IDC_TEMPLATE_EDITOR, m_ctlEditor);
    DDX_Text(pDX, IDC_TEMPLATE_EDITOR, m_strText);
    if (pDX->m_bSaveAndValidate)
        ValidateAndStore();
}

BOOL CPrandlePropertyPage::OnInitDialog() {
    CPropertyPage::OnInitDialog();
    // ZPL lines up in columns: a fixed pitch face (a present one stands in for this one).
    CHARFORMAT format{};
    format.cbSize = sizeof format;
    format.dwMask = CFM_FACE;
    format.bPitchAndFamily = FIXED_PITCH | FF_MODERN;
    std::strncpy(format.szFaceName, "Courier New", sizeof format.szFaceName - 1);
    m_ctlEditor.SetDefaultCharFormat(format);

    // The pane reads the editor as the save exchange would, and follows its typing and cursor.
    auto* page = static_cast<QWidget*>(GetSafeHwnd());
    m_pPreview = new TemplatePreview(
        page,
        [this] {
            CString text;
            m_ctlEditor.GetWindowText(text);
            return text.str();
        },
        [this] {
            long start = 0, end = 0;
            m_ctlEditor.GetSel(start, end);
            return start;
        },
        [this](long position) {
            m_ctlEditor.SetSel(position, position + 1);
            m_ctlEditor.SetFocus();
        });
    QObject::connect(m_pPreview, &QObject::destroyed, m_pPreview, [this] { m_pPreview = nullptr; });
    if (auto* editor = static_cast<QWidget*>(m_ctlEditor.GetSafeHwnd())) {
        QTextEdit* edit = qobject_cast<QTextEdit*>(editor);
        if (edit == nullptr)
            edit = editor->findChild<QTextEdit*>();
        if (edit != nullptr) {
            TemplatePreview* pane = m_pPreview;
            QObject::connect(edit, &QTextEdit::textChanged, pane, &TemplatePreview::Schedule);
            QObject::connect(edit, &QTextEdit::cursorPositionChanged, pane,
                             &TemplatePreview::Schedule);
        }
    }
    m_pPreview->Redraw();
    m_pPreview->show();
    return TRUE;
}

void CPrandlePropertyPage::OnSize(UINT nType, int cx, int cy) {
    CPropertyPage::OnSize(nType, cx, cy);
    if (!m_ctlEditor.GetSafeHwnd() || !m_pTemplate)
        return;
    // The editor fills the page, with the margins its template gives it.
    for (const AfxDialogControl& c : m_pTemplate->controls) {
        if (c.id != IDC_TEMPLATE_EDITOR)
            continue;
        // Each figure in pixels as the template's layout rounds it, so that at the template's
        // size the editor is exactly where the template puts it.
        RECT editor{c.x, c.y, c.cx, c.cy};
        MapDialogRect(&editor);
        RECT page{0, 0, m_pTemplate->cx, m_pTemplate->cy};
        MapDialogRect(&page);
        const LONG right = page.right - editor.left - editor.right;
        const LONG bottom = page.bottom - editor.top - editor.bottom;
        const LONG width = cx - editor.left - right;
        const LONG height = cy - editor.top - bottom;
        // Beside the editor, the preview takes two fifths of the width.
        const LONG paneWidth = m_pPreview ? width * 2 / 5 : 0;
        const LONG gap = m_pPreview ? editor.left : 0;
        m_ctlEditor.MoveWindow(editor.left, editor.top, width - paneWidth - gap, height);
        if (m_pPreview)
            m_pPreview->setGeometry(static_cast<int>(editor.left + width - paneWidth),
                                    static_cast<int>(editor.top), static_cast<int>(paneWidth),
                                    static_cast<int>(height));
    }
}

BOOL CPrandlePropertyPage::OnSetActive() {
    return CPropertyPage::OnSetActive();
}

void CPrandlePropertyPage::LoadText() {
    m_pConfig->GetStr(kTemplateSetting, m_strText);
}

void CPrandlePropertyPage::ValidateAndStore() {
    // A changed text goes back in the code page it came in; a character that one cannot hold
    // would be lost.
    if (const long unmapped = static_cast<long>(m_ctlEditor.SendMessage(EM_FINDUNMAPPED));
        unmapped >= 0) {
        std::ostringstream message;
        message << "Error: the character in line " << m_ctlEditor.LineFromChar(unmapped)
                << " cannot be stored in the text's code page (Windows-"
                << m_ctlEditor.SendMessage(EM_GETCODEPAGE) << ")!"
                << "\n";
        MessageBox(message.str().c_str(), kMessageCaption, MB_OK | MB_ICONERROR);
        m_ctlEditor.SetSel(unmapped, unmapped + 1);
        m_ctlEditor.SetFocus();
        return;
    }

    const std::optional<PairingFault> fault = FindPairingFault(m_strText.str());
    if (!fault) {
        m_pConfig->PutStr(kTemplateSetting, m_strText);
        return;
    }

    // Lines as the editor shows them, from 0: a wrapped line counts as several.
    const int p = fault->position;
    std::ostringstream message;
    switch (fault->error) {
    case PairingError::EndWithoutBegin:
        message << "Error: [END] without [BEGIN] in line "
                << m_ctlEditor.SendMessage(EM_EXLINEFROMCHAR, 0, p) << "!"
                << "\n";
        break;
    case PairingError::BeginWithoutEnd:
        message << "Error: [BEGIN] without previous [END] in line "
                << m_ctlEditor.SendMessage(EM_EXLINEFROMCHAR, 0, p) << "!"
                << "\n";
        break;
    case PairingError::EndNotFound:
        message << "Error: [END] not found!"
                << "\n";
        break;
    }
    MessageBox(message.str().c_str(), kMessageCaption, MB_OK | MB_ICONERROR);
    // The "[" of the offending marker. A missing [END] has no place of its own: start -1
    // removes the selection and leaves the caret where it was.
    if (fault->error == PairingError::EndNotFound)
        m_ctlEditor.SetSel(-1, 0);
    else
        m_ctlEditor.SetSel(p, p + 1);
    m_ctlEditor.SetFocus();
}
