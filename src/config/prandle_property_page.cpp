#include "prandle_property_page.h"

#include <optional>
#include <sstream>
#include <string_view>

#include "driver_name.h"
#include "prandle_resources.h"

namespace {

constexpr char kTemplateSetting[] = "Zebra.ConfigFile";
constexpr char kMessageCaption[] = PRANDLE_DRIVER_NAME;
constexpr std::string_view kBegin = "[BEGIN]";
constexpr std::string_view kEnd = "[END]";

enum class PairingError { EndWithoutBegin = 1, BeginWithoutEnd = 2, EndNotFound = 3 };

struct PairingFault {
    PairingError error;
    int position; // of the offending "[", -1 for EndNotFound
};

// The first fault of the marker pairing, or none. Markers match exactly and case-sensitively
// wherever their "[" stands; one cut short by the end of the text is no marker.
std::optional<PairingFault> FindPairingFault(std::string_view text) {
    bool insideBlock = false;
    for (size_t p = text.find('['); p != std::string_view::npos; p = text.find('[', p + 1)) {
        const std::string_view rest = text.substr(p);
        const int position = static_cast<int>(p);
        if (!insideBlock) {
            if (rest.starts_with(kBegin))
                insideBlock = true;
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
        return PairingFault{PairingError::EndNotFound, -1};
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

CPrandlePropertyPage::~CPrandlePropertyPage() = default;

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
    return TRUE;
}

BOOL CPrandlePropertyPage::OnSetActive() {
    return CPropertyPage::OnSetActive();
}

void CPrandlePropertyPage::LoadText() {
    m_pConfig->GetStr(kTemplateSetting, m_strText);
}

void CPrandlePropertyPage::ValidateAndStore() {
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
    if (fault->error == PairingError::EndNotFound)
        m_ctlEditor.SetSel(-1, 0);
    else
        m_ctlEditor.SetSel(p, p + 1);
    m_ctlEditor.SetFocus();
}
