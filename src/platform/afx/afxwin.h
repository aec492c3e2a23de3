// The window part of the framework layer, over Qt 6 Widgets: run-time class information,
// message maps, windows, dialogs built from the dialog templates of a module's resources,
// property pages with their data exchange, the rich edit control and message boxes.
//
// A window handle (HWND) is a pointer to a QWidget. This header includes no Qt header: code
// that only uses the framework classes needs none. Every function that makes or drives a
// window needs a QApplication in the process and must run on its thread.
//
// Text is narrow UTF-8 throughout, except in a rich edit control, which keeps the code page its
// text came in (see CRichEditCtrl). Positions in a rich edit control are byte indices into its
// text as GetWindowText gives it, with CR LF line ends.
#pragma once

#include <cstddef>
#include <span>

#include "afx.h"

// ---------------------------------------------------------------------------------------------
// Window and control styles, messages and message box codes (the values of the platform the
// resource tables were written for).

constexpr DWORD WS_CHILD = 0x40000000u;
constexpr DWORD WS_VISIBLE = 0x10000000u;
constexpr DWORD WS_DISABLED = 0x08000000u;
constexpr DWORD WS_CAPTION = 0x00C00000u;
constexpr DWORD WS_BORDER = 0x00800000u;
constexpr DWORD WS_VSCROLL = 0x00200000u;
constexpr DWORD WS_HSCROLL = 0x00100000u;
constexpr DWORD WS_TABSTOP = 0x00010000u;
constexpr DWORD DS_SETFONT = 0x00000040u;
constexpr DWORD ES_MULTILINE = 0x00000004u;
constexpr DWORD ES_AUTOHSCROLL = 0x00000080u;
constexpr DWORD ES_READONLY = 0x00000800u;
constexpr DWORD ES_WANTRETURN = 0x00001000u;
constexpr DWORD ES_DISABLENOSCROLL = 0x00002000u;

constexpr UINT WM_SETTEXT = 0x000Cu;       // lParam: const char*; TRUE
constexpr UINT WM_GETTEXT = 0x000Du;       // wParam: buffer size with the NUL; lParam: char*
constexpr UINT WM_GETTEXTLENGTH = 0x000Eu; // bytes, without the NUL
constexpr UINT EM_GETLINECOUNT = 0x00BAu;  // lines as shown (wrapped lines count)
constexpr UINT EM_EXGETSEL = 0x0434u;      // lParam: CHARRANGE*
constexpr UINT EM_EXSETSEL = 0x0437u;      // lParam: CHARRANGE*
constexpr UINT EM_SETCHARFORMAT = 0x0444u; // wParam: SCF_DEFAULT; lParam: CHARFORMAT*; TRUE
// EM_EXLINEFROMCHAR (lParam: position) is in wintypes.h.
// This layer's own rich edit messages:
// the code page of the control's text, CP_UTF8 or 1252 (see CRichEditCtrl);
constexpr UINT EM_GETCODEPAGE = 0x0500u;
// the byte position of the first character that code page cannot hold (written as "?" in the
// text that WM_GETTEXT gives), or -1.
constexpr UINT EM_FINDUNMAPPED = 0x0501u;
constexpr UINT CP_UTF8 = 65001u;

struct CHARRANGE {
    LONG cpMin;
    LONG cpMax;
};

// The character format of a rich edit control; only the face and the size are used.
constexpr DWORD CFM_SIZE = 0x80000000u;
constexpr DWORD CFM_FACE = 0x20000000u;
constexpr WPARAM SCF_DEFAULT = 0;
constexpr BYTE FIXED_PITCH = 1;
constexpr BYTE FF_MODERN = 0x30;

struct CHARFORMAT {
    UINT cbSize;
    DWORD dwMask;
    DWORD dwEffects;
    LONG yHeight; // twips (1/20 point), with CFM_SIZE
    LONG yOffset;
    DWORD crTextColor;
    BYTE bCharSet;
    BYTE bPitchAndFamily; // FIXED_PITCH: a fixed pitch face stands in for a missing one
    char szFaceName[32];
};

constexpr UINT SIZE_RESTORED = 0;

constexpr UINT MB_OKCANCEL = 0x00000001u;
constexpr UINT MB_ABORTRETRYIGNORE = 0x00000002u;
constexpr UINT MB_YESNOCANCEL = 0x00000003u;
constexpr UINT MB_YESNO = 0x00000004u;
constexpr UINT MB_RETRYCANCEL = 0x00000005u;
constexpr UINT MB_ICONQUESTION = 0x00000020u;
constexpr UINT MB_ICONWARNING = 0x00000030u;
constexpr UINT MB_ICONINFORMATION = 0x00000040u;
constexpr UINT MB_TYPEMASK = 0x0000000Fu;
constexpr UINT MB_ICONMASK = 0x000000F0u;
constexpr int IDABORT = 3;
constexpr int IDRETRY = 4;
constexpr int IDIGNORE = 5;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

struct RECT {
    LONG left;
    LONG top;
    LONG right;
    LONG bottom;
};

struct SIZE {
    LONG cx;
    LONG cy;
};

// ---------------------------------------------------------------------------------------------
// Resources: a module's dialog templates and strings, as constant tables. Positions and sizes
// of dialog templates are dialog units of the template's font (see CDialog::MapDialogRect).

struct AfxDialogControl {
    const char* windowClass; // registered window class, e.g. "RICHEDIT"
    UINT id;
    int x, y, cx, cy;
    DWORD style;
    const char* text; // initial window text
};

struct AfxDialogTemplate {
    UINT id;
    int x, y, cx, cy;
    DWORD style;
    const char* caption;
    const char* fontName; // with DS_SETFONT
    int pointSize;
    std::span<const AfxDialogControl> controls;
};

struct AfxStringResource {
    UINT id;
    const char* text;
};

struct AFX_API AfxResourceTable {
    std::span<const AfxDialogTemplate> dialogs;
    std::span<const AfxStringResource> strings;

    // Null when the table has no such entry.
    const AfxDialogTemplate* FindDialog(UINT id) const;
    const char* FindString(UINT id) const;
};

// Searches the current module's resources, then those of the resource chain. Null when no
// module has the entry. The result lives as long as the module that holds it.
AFX_API const AfxDialogTemplate* AfxFindDialogTemplate(UINT id);
AFX_API const char* AfxFindStringResource(UINT id);

// ---------------------------------------------------------------------------------------------
// Run-time class information. A class that declares it can be asked for its name and its
// chain of base classes; DECLARE_DYNAMIC classes cannot be created by name.

class CObject;

struct AFX_API CRuntimeClass {
    const char* m_lpszClassName;
    int m_nObjectSize;
    UINT m_wSchema;
    CObject* (*m_pfnCreateObject)(); // null: no creation by name
    const CRuntimeClass* m_pBaseClass;

    // A new object, or null for a class without creation by name.
    CObject* CreateObject() const;
    // TRUE when this class is pBaseClass or derives from it.
    BOOL IsDerivedFrom(const CRuntimeClass* pBaseClass) const;
};

#define RUNTIME_CLASS(class_name) (&class_name::class##class_name)

#define DECLARE_DYNAMIC(class_name)                                                                \
  public:                                                                                          \
    static const CRuntimeClass class##class_name;                                                  \
    const CRuntimeClass* GetRuntimeClass() const override;

#define IMPLEMENT_DYNAMIC(class_name, base_class_name)                                             \
    const CRuntimeClass class_name::class##class_name = {                                          \
        #class_name, static_cast<int>(sizeof(class_name)), 0xFFFFu, nullptr,                       \
        RUNTIME_CLASS(base_class_name)};                                                           \
    const CRuntimeClass* class_name::GetRuntimeClass() const {                                     \
        return RUNTIME_CLASS(class_name);                                                          \
    }

class AFX_API CObject {
  public:
    static const CRuntimeClass classCObject;
    virtual const CRuntimeClass* GetRuntimeClass() const;
    virtual ~CObject() = default;

    BOOL IsKindOf(const CRuntimeClass* pClass) const;

    CObject(const CObject&) = delete;
    CObject& operator=(const CObject&) = delete;

  protected:
    CObject() = default;
};

// ---------------------------------------------------------------------------------------------
// Message maps. Windows of this layer get their events through Qt, so no entry is ever
// dispatched; a class still declares its map, and the usual map is the empty one.

struct AFX_MSGMAP_ENTRY {
    UINT nMessage; // 0 ends the map
    UINT nCode;
    UINT nID;
    UINT nLastID;
};

struct AFX_MSGMAP {
    const AFX_MSGMAP* (*pfnGetBaseMap)(); // null for the root map
    const AFX_MSGMAP_ENTRY* lpEntries;
};

#define DECLARE_MESSAGE_MAP()                                                                      \
  protected:                                                                                       \
    static const AFX_MSGMAP* GetThisMessageMap();                                                  \
    const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                                     \
    const AFX_MSGMAP* theClass::GetMessageMap() const {                                            \
        return GetThisMessageMap();                                                                \
    }                                                                                              \
    const AFX_MSGMAP* theClass::GetThisMessageMap() {                                              \
        using TheBaseClass = baseClass;                                                            \
        static const AFX_MSGMAP_ENTRY _messageEntries[] = {

// clang-format off
#define END_MESSAGE_MAP()                                                                          \
            {0u, 0u, 0u, 0u}};                                                                     \
        static const AFX_MSGMAP messageMap = {&TheBaseClass::GetThisMessageMap,                    \
                                              &_messageEntries[0]};                                \
        return &messageMap;                                                                        \
    }
// clang-format on

class AFX_API CCmdTarget : public CObject {
    DECLARE_DYNAMIC(CCmdTarget)
  protected:
    static const AFX_MSGMAP* GetThisMessageMap();
    virtual const AFX_MSGMAP* GetMessageMap() const;
};

// ---------------------------------------------------------------------------------------------
// CWnd: a C++ object that stands for one window (a QWidget). When the widget is destroyed
// first (its parent went), m_hWnd becomes null; when the object goes first, it destroys the
// widget it still holds.

class CDataExchange;
class CWndLink;

class AFX_API CWnd : public CCmdTarget {
    DECLARE_DYNAMIC(CWnd)
  public:
    CWnd() = default;
    ~CWnd() override;

    HWND m_hWnd = nullptr;
    HWND GetSafeHwnd() const { return m_hWnd; }

    // Binds an existing window to this object. FALSE when this object has a window already,
    // hWnd is null, or another object is bound to hWnd.
    BOOL Attach(HWND hWnd);
    BOOL SubclassWindow(HWND hWnd) { return Attach(hWnd); }
    // Unbinds the window without destroying it and returns it.
    HWND Detach();
    // Creates a child window of a registered window class; rect in pixels of the parent.
    // FALSE when the class is unknown, the parent has no window or this object has one.
    BOOL Create(const char* lpszClassName, const char* lpszWindowName, DWORD dwStyle,
                const RECT& rect, CWnd* pParentWnd, UINT nID);
    BOOL DestroyWindow();

    // Delivers a message to the window's class; 0 for a message the class does not handle.
    LRESULT SendMessage(UINT message, WPARAM wParam = 0, LPARAM lParam = 0) const;
    void SetWindowText(const char* lpszString);
    int GetWindowTextLength() const;
    void GetWindowText(CString& rString) const;
    void SetFocus();
    // Position and size in pixels of the parent; a negative size counts as 0.
    void MoveWindow(int x, int y, int nWidth, int nHeight, BOOL bRepaint = TRUE);
    // {0, 0, width, height} of the window; all 0 without one.
    void GetClientRect(RECT* lpRect) const;
    int GetDlgCtrlID() const;
    // The child window with control id nID, or null.
    void GetDlgItem(int nID, HWND* phWnd) const;

    // A message box owned by this window; see AfxShowMessageBox. A null caption is the
    // application's name.
    int MessageBox(const char* lpszText, const char* lpszCaption = nullptr, UINT nType = MB_OK);

    // Runs DoDataExchange in the direction given. FALSE when the exchange failed
    // (CDataExchange::Fail).
    BOOL UpdateData(BOOL bSaveAndValidate = TRUE);

  protected:
    virtual void DoDataExchange(CDataExchange* pDX);
    // The window's new size in pixels (nType SIZE_RESTORED), after every change of it, while
    // the window is bound to this object.
    virtual void OnSize(UINT nType, int cx, int cy);

  private:
    friend class CWndLink;
    CWndLink* m_pLink = nullptr; // lives in the widget; tells this object when it goes
};

// ---------------------------------------------------------------------------------------------
// Dialog data exchange. The load direction (m_bSaveAndValidate FALSE) moves member values into
// the controls, the save direction moves them back and validates.

class AFX_API CUserException {};

class AFX_API CDataExchange {
  public:
    CDataExchange(CWnd* pDlgWnd, BOOL bSaveAndValidate)
        : m_bSaveAndValidate(bSaveAndValidate), m_pDlgWnd(pDlgWnd) {}

    BOOL m_bSaveAndValidate;
    CWnd* m_pDlgWnd;

    // The window of control nIDC of the dialog; it becomes the control that Fail focuses.
    // Fails the exchange when the dialog has no such control.
    HWND PrepareCtrl(int nIDC);
    // Focuses the last prepared control and ends the exchange: UpdateData returns FALSE.
    [[noreturn]] void Fail();

  private:
    HWND m_hWndLastControl = nullptr;
};

// Binds rControl to control nIDC on the first exchange; later exchanges leave it bound.
AFX_API void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl);
// Load: the control shows value. Save: value becomes the control's text.
AFX_API void DDX_Text(CDataExchange* pDX, int nIDC, CString& value);

// ---------------------------------------------------------------------------------------------
// CDialog: a window built from a dialog template.
//
// Dialog units map to pixels through the template's font: x px = du * avgw / 4 and
// y px = du * h / 8, rounded to the nearest pixel, where avgw is the average width of the 52
// Latin letters in that font (rounded as the original dialog manager does) and h its height.
// A template font that the system does not have (such as "MS Sans Serif", which Linux systems
// lack) is replaced by the application's default font at the template's point size.

class AFX_API CDialog : public CWnd {
    DECLARE_DYNAMIC(CDialog)
  public:
    // Looks the template up now, in the resources of the current module state.
    explicit CDialog(UINT nIDTemplate);

    // Runs the load exchange; TRUE.
    virtual BOOL OnInitDialog();

    // Dialog units of this dialog's template into pixels (the application's default font when
    // the template was not found).
    void MapDialogRect(RECT* lpRect) const;
    // The template found at construction, or null.
    const AfxDialogTemplate* GetTemplate() const { return m_pTemplate; }

  protected:
    // Builds the window and its controls as a child of parent (shown only with WS_VISIBLE),
    // then runs OnInitDialog. Style bits of the template in dwIgnoredStyles do not apply.
    // FALSE when this object has a window, the template was not found, there is no
    // QApplication, or a control's window class is not registered.
    BOOL CreateFromTemplate(HWND parent, DWORD dwIgnoredStyles = 0);

    UINT m_nIDTemplate;
    const AfxDialogTemplate* m_pTemplate;
};

// ---------------------------------------------------------------------------------------------
// CPropertyPage: one page of a tabbed settings dialog (the sheet). The sheet creates the
// page's window when the page is first shown (OnInitDialog: the first load exchange), calls
// OnSetActive on every activation (a load exchange on each one after the first) and
// OnKillActive when the page is left or the sheet is accepted (the save exchange).

class AFX_API CPropertyPage : public CDialog {
    DECLARE_DYNAMIC(CPropertyPage)
  public:
    // nIDCaption 0: the template's caption is the tab title.
    explicit CPropertyPage(UINT nIDTemplate, UINT nIDCaption = 0);
    ~CPropertyPage() override;

    // TRUE lets the page become current.
    virtual BOOL OnSetActive();
    // The save exchange. FALSE keeps the page current.
    virtual BOOL OnKillActive();

    // For the sheet: the tab title, the page's size in pixels ({0, 0} without a template or
    // QApplication), and the creation of its window as a hidden, enabled child of parent
    // (CreateFromTemplate: OnInitDialog runs in it). The sheet shows the window.
    const CString& GetPageTitle() const { return m_strCaption; }
    SIZE GetPageSize() const;
    BOOL CreatePage(HWND parent);

  protected:
    UINT m_nIDCaption;
    CString m_strCaption;
    BOOL m_bFirstSetActive = TRUE;

    DECLARE_MESSAGE_MAP()
};

// ---------------------------------------------------------------------------------------------
// CRichEditCtrl: the "RICHEDIT" control, a QTextEdit that holds plain text.
//
// Style bits: ES_MULTILINE without ES_AUTOHSCROLL and WS_HSCROLL wraps lines at the control's
// width; ES_WANTRETURN lets Enter insert a line break (without it Enter goes to the dialog);
// WS_VSCROLL shows a vertical scroll bar when the text needs one (always with
// ES_DISABLENOSCROLL); WS_BORDER draws a frame; ES_READONLY; WS_TABSTOP. The control has no
// text limit.
//
// Text goes in and out as narrow bytes with CR LF line ends (CR LF, lone LF and lone CR all
// start a new line); positions are byte indices into that text. A text that is valid UTF-8 is
// shown as UTF-8; any other text is shown byte for byte as Windows-1252, the single-byte code
// page of the stored texts (EM_GETCODEPAGE tells which). As long as the user has not changed
// what the control shows, it gives the text back exactly as it was set, line ends included;
// a changed text comes back in the code page it came in, a character that code page cannot
// hold as "?" (EM_FINDUNMAPPED finds the first). A position inside a multi-byte character or
// between CR and LF stands for that character (the far end of a selection that is not empty,
// for the position after it).

class AFX_API CRichEditCtrl : public CWnd {
    DECLARE_DYNAMIC(CRichEditCtrl)
  public:
    CRichEditCtrl() = default;
    ~CRichEditCtrl() override;

    // rect in pixels of the parent. Needs AfxInitRichEdit.
    BOOL Create(DWORD dwStyle, const RECT& rect, CWnd* pParentWnd, UINT nID);

    // The face (CFM_FACE) and size (CFM_SIZE) of the whole text. TRUE when applied.
    BOOL SetDefaultCharFormat(CHARFORMAT& cf);

    // 0, -1 selects everything; a start of -1 removes the selection; an end of -1 is the end
    // of the text.
    void SetSel(long nStartChar, long nEndChar);
    void SetSel(CHARRANGE& cr) { SetSel(cr.cpMin, cr.cpMax); }
    void GetSel(long& nStartChar, long& nEndChar) const;
    // Line of the character at nIndex as the control shows it, from 0: a wrapped line counts
    // as several lines.
    long LineFromChar(long nIndex) const;
    int GetLineCount() const;
};

// Registers the "RICHEDIT" window class in the process; TRUE. A dialog template with such a
// control can only be made after it.
AFX_API BOOL AfxInitRichEdit();

// ---------------------------------------------------------------------------------------------
// Message boxes. Type: one of MB_OK .. MB_RETRYCANCEL with one of the MB_ICON codes. The
// result is the button pressed (IDOK, IDCANCEL, ...), or 0 when no box can be shown (no
// QApplication). A test hook can take the boxes instead (afxwin_testing.h).

// owner: the owning window or null.
AFX_API int AfxShowMessageBox(HWND owner, const char* lpszText, const char* lpszCaption,
                              UINT nType);
// Owned by the active window, captioned with the application's name.
AFX_API int AfxMessageBox(const char* lpszText, UINT nType = MB_OK, UINT nIDHelp = 0);

// Tells whether an error box (MB_ICONERROR) was shown, or given to the test hook, on the
// calling thread during the watch's lifetime: how a sheet learns that a page reported an error
// from its data exchange.
class AFX_API AfxMessageBoxWatch {
  public:
    AfxMessageBoxWatch();
    bool ErrorShown() const;

  private:
    unsigned m_nStartCount;
};
