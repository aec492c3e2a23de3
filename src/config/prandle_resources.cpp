/*
 * Builds the editor page's dialog template as compile-time tables and returns a pointer to the one
 * that ties them together.
 */
#include "prandle_resources.h"

namespace {

// Neither ES_AUTOHSCROLL nor WS_HSCROLL: long lines wrap at the editor's width.
constexpr DWORD kEditorStyle =
    WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN;
static_assert(kEditorStyle == 0x50A11004u);

constexpr DWORD kPageStyle = WS_CHILD | WS_DISABLED | WS_CAPTION | DS_SETFONT;
static_assert(kPageStyle == 0x48C00040u);

// The editor stays inside the 280 by 180 page: 5 + 269 = 274 across, 4 + 171 = 175 down.
constexpr AfxDialogControl kPageControls[] = {
    {"RICHEDIT", IDC_TEMPLATE_EDITOR, 5, 4, 269, 171, kEditorStyle, ""},
};

constexpr AfxDialogTemplate kDialogs[] = {
    {IDD_PRANDLE_PAGE, 0, 0, 280, 180, kPageStyle, "Prandle", "MS Sans Serif", 8, kPageControls},
};

constexpr AfxResourceTable kResources{kDialogs, {}};

} // namespace

const AfxResourceTable* PrandleResources() {
    return &kResources;
}
