// CWnd over QWidget, window classes and messages, and the dialog data exchange.
#include <QApplication>
#include <QResizeEvent>
#include <QVariant>
#include <algorithm>
#include <cstring>
#include <map>
#include <mutex>
#include <string>

#include "afxwin_impl.h"

namespace {

// Dynamic property of a control widget: its control id.
constexpr char kControlIdProperty[] = "afxControlId";

// Upper-cases ASCII letters only, so "RichEdit" and "RICHEDIT" give the same key whatever the
// locale. A null name becomes the empty key.
std::string ClassKey(const char* name) {
    std::string key = name ? name : "";
    for (char& c : key)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return key;
}

// The mutex guards the map; both registering a class and looking one up take it.
struct WindowClasses {
    std::mutex mutex;
    std::map<std::string, AfxControlFactory> factories;
};

// The table is built on the first call, so a class can be registered during static initialisation
// without depending on the order of files.
WindowClasses& Classes() {
    static WindowClasses classes;
    return classes;
}

// The link is a direct child of its widget, found by type. Attach uses this to refuse a widget
// that already belongs to a CWnd.
CWndLink* LinkOf(QWidget* widget) {
    for (QObject* child : widget->children())
        if (auto* link = dynamic_cast<CWndLink*>(child))
            return link;
    return nullptr;
}

} // namespace

// A plain QCoreApplication does not count, since widgets need a QApplication; with no instance the
// cast gives null and the result is false.
bool AfxHasApplication() {
    return qobject_cast<QApplication*>(QCoreApplication::instance());
}

void AfxRegisterWindowClass(const char* name, AfxControlFactory factory) {
    WindowClasses& classes = Classes();
    std::lock_guard lock(classes.mutex);
    // Registering a name again replaces its factory for controls created later.
    classes.factories[ClassKey(name)] = factory;
}

QWidget* AfxCreateControl(const char* windowClass, QWidget* parent, UINT id, const QRect& rect,
                          DWORD style, const char* text) {
    AfxControlFactory factory = nullptr;
    {
        // The lock covers the lookup alone. The factory runs after it is released, so a factory
        // that creates or registers further controls does not block on this non-recursive mutex.
        WindowClasses& classes = Classes();
        std::lock_guard lock(classes.mutex);
        auto it = classes.factories.find(ClassKey(windowClass));
        if (it != classes.factories.end())
            factory = it->second;
    }
    if (!factory || !parent)
        return nullptr;
    QWidget* widget = factory(parent, style);
    widget->setObjectName(QStringLiteral("control%1").arg(id));
    widget->setProperty(kControlIdProperty, id);
    widget->setGeometry(rect);
    widget->setEnabled(!(style & WS_DISABLED));
    // Without WS_TABSTOP a control is left out of the Tab order but still takes focus from a
    // click.
    widget->setFocusPolicy((style & WS_TABSTOP) ? Qt::StrongFocus : Qt::ClickFocus);
    if (text && *text)
        AfxSetWindowText(widget, text);
    widget->setVisible(style & WS_VISIBLE);
    return widget;
}

LRESULT AfxSendMessage(QWidget* widget, UINT message, WPARAM wParam, LPARAM lParam) {
    if (!widget)
        return 0;
    // A widget with its own window procedure answers every message itself; the cases below serve
    // plain widgets, whose text is the window title.
    if (auto* proc = dynamic_cast<AfxWindowProc*>(widget))
        return proc->WindowProc(message, wParam, lParam);
    switch (message) {
    case WM_SETTEXT:
        widget->setWindowTitle(QString::fromUtf8(reinterpret_cast<const char*>(lParam)));
        return TRUE;
    case WM_GETTEXTLENGTH:
        return static_cast<LRESULT>(widget->windowTitle().toUtf8().size());
    case WM_GETTEXT: {
        if (wParam == 0 || !lParam)
            return 0;
        const QByteArray title = widget->windowTitle().toUtf8();
        // wParam counts the terminating NUL: with wParam 4 the title "Hello" is copied as "Hel"
        // plus NUL, and 3 is returned. The zero check above keeps the subtraction from wrapping.
        const size_t n = std::min(static_cast<size_t>(title.size()), wParam - 1);
        char* out = reinterpret_cast<char*>(lParam);
        std::memcpy(out, title.constData(), n);
        out[n] = '\0';
        return static_cast<LRESULT>(n);
    }
    default:
        return 0;
    }
}

// Asks for the length, then reads into a buffer one byte longer for the NUL. For "abc" the length
// is 3, the buffer 4, and the final resize to the 3 bytes copied drops the NUL.
std::string AfxGetWindowText(QWidget* widget) {
    const LRESULT length = AfxSendMessage(widget, WM_GETTEXTLENGTH, 0, 0);
    if (length <= 0)
        return {};
    std::string text(static_cast<size_t>(length) + 1, '\0');
    const LRESULT copied =
        AfxSendMessage(widget, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()));
    text.resize(static_cast<size_t>(std::max<LRESULT>(copied, 0)));
    return text;
}

void AfxSetWindowText(QWidget* widget, const char* text) {
    AfxSendMessage(widget, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : ""));
}

// ---------------------------------------------------------------------------------------------
CWndLink::CWndLink(QWidget* widget, CWnd* wnd) : QObject(widget), m_pWnd(wnd) {
    // As a child of the widget, the link is deleted along with it, which is how the CWnd learns
    // that its widget has gone.
    widget->installEventFilter(this);
}

bool CWndLink::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::Resize && m_pWnd && watched == parent()) {
        const QSize size = static_cast<QResizeEvent*>(event)->size();
        m_pWnd->OnSize(SIZE_RESTORED, size.width(), size.height());
    }
    // False lets the event go on to the widget; true would swallow it.
    return false;
}

// When the widget dies first, for instance with its parent, this clears the CWnd's pointers so
// that they do not dangle. After Detach m_pWnd is null and nothing is written back.
CWndLink::~CWndLink() {
    if (m_pWnd) {
        m_pWnd->m_hWnd = nullptr;
        m_pWnd->m_pLink = nullptr;
    }
}

IMPLEMENT_DYNAMIC(CWnd, CCmdTarget)

CWnd::~CWnd() {
    DestroyWindow();
}

BOOL CWnd::Attach(HWND hWnd) {
    QWidget* widget = AfxWidget(hWnd);
    // Keeps the pairing one to one: neither a CWnd that has a widget nor a widget that has a link
    // can be attached again.
    if (m_hWnd || !widget || LinkOf(widget))
        return FALSE;
    m_pLink = new CWndLink(widget, this);
    m_hWnd = hWnd;
    return TRUE;
}

HWND CWnd::Detach() {
    HWND hWnd = m_hWnd;
    if (m_pLink) {
        // Cleared before the delete, so the link's destructor leaves this object alone. The widget
        // itself lives on and its handle goes back to the caller.
        m_pLink->m_pWnd = nullptr;
        delete m_pLink;
        m_pLink = nullptr;
    }
    m_hWnd = nullptr;
    return hWnd;
}

BOOL CWnd::Create(const char* lpszClassName, const char* lpszWindowName, DWORD dwStyle,
                  const RECT& rect, CWnd* pParentWnd, UINT nID) {
    if (m_hWnd || !pParentWnd || !AfxHasApplication())
        return FALSE;
    // RECT holds edges while QRect takes a size: left 10 and right 110 give a width of 100.
    const QRect r(rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
    QWidget* widget = AfxCreateControl(lpszClassName, AfxWidget(pParentWnd->m_hWnd), nID, r,
                                       dwStyle, lpszWindowName);
    return widget && Attach(AfxHandle(widget));
}

BOOL CWnd::DestroyWindow() {
    // Detaching first means no resize reaches OnSize while the widget is torn down. With nothing
    // attached, the delete does nothing and the result is FALSE.
    QWidget* widget = AfxWidget(Detach());
    delete widget;
    return widget != nullptr;
}

LRESULT CWnd::SendMessage(UINT message, WPARAM wParam, LPARAM lParam) const {
    return AfxSendMessage(AfxWidget(m_hWnd), message, wParam, lParam);
}

void CWnd::SetWindowText(const char* lpszString) {
    AfxSetWindowText(AfxWidget(m_hWnd), lpszString);
}

int CWnd::GetWindowTextLength() const {
    return static_cast<int>(SendMessage(WM_GETTEXTLENGTH, 0, 0));
}

void CWnd::GetWindowText(CString& rString) const {
    rString = CString(AfxGetWindowText(AfxWidget(m_hWnd)));
}

void CWnd::MoveWindow(int x, int y, int nWidth, int nHeight, BOOL) {
    if (QWidget* widget = AfxWidget(m_hWnd))
        widget->setGeometry(x, y, std::max(nWidth, 0), std::max(nHeight, 0));
}

void CWnd::GetClientRect(RECT* lpRect) const {
    if (!lpRect)
        return;
    const QWidget* widget = AfxWidget(m_hWnd);
    *lpRect = {0, 0, widget ? widget->width() : 0, widget ? widget->height() : 0};
}

void CWnd::OnSize(UINT, int, int) {}

void CWnd::SetFocus() {
    if (QWidget* widget = AfxWidget(m_hWnd))
        widget->setFocus(Qt::OtherFocusReason);
}

int CWnd::GetDlgCtrlID() const {
    QWidget* widget = AfxWidget(m_hWnd);
    return widget ? widget->property(kControlIdProperty).toInt() : 0;
}

void CWnd::GetDlgItem(int nID, HWND* phWnd) const {
    *phWnd = nullptr;
    QWidget* widget = AfxWidget(m_hWnd);
    if (!widget)
        return;
    // Only direct children are searched, so ids inside a nested control do not match. If two
    // children share an id, the first found wins.
    for (QWidget* child : widget->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly)) {
        const QVariant id = child->property(kControlIdProperty);
        // The validity test matters for id 0, because a child without the property would also
        // convert to 0.
        if (id.isValid() && id.toInt() == nID) {
            *phWnd = AfxHandle(child);
            return;
        }
    }
}

int CWnd::MessageBox(const char* lpszText, const char* lpszCaption, UINT nType) {
    return AfxShowMessageBox(m_hWnd, lpszText, lpszCaption, nType);
}

// TRUE copies from controls to variables, FALSE the other way. Fail leaves DoDataExchange by an
// exception that ends here as FALSE; values exchanged before it stay changed.
BOOL CWnd::UpdateData(BOOL bSaveAndValidate) {
    CDataExchange dx(this, bSaveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const CUserException&) {
        return FALSE;
    }
    return TRUE;
}

void CWnd::DoDataExchange(CDataExchange*) {}

// ---------------------------------------------------------------------------------------------
HWND CDataExchange::PrepareCtrl(int nIDC) {
    HWND hWnd = nullptr;
    if (m_pDlgWnd)
        m_pDlgWnd->GetDlgItem(nIDC, &hWnd);
    if (!hWnd)
        Fail();
    // Recorded only once the control is found, so a missing id makes Fail focus the control
    // prepared before it.
    m_hWndLastControl = hWnd;
    return hWnd;
}

void CDataExchange::Fail() {
    if (QWidget* widget = AfxWidget(m_hWndLastControl))
        widget->setFocus(Qt::OtherFocusReason);
    throw CUserException();
}

void DDX_Control(CDataExchange* pDX, int nIDC, CWnd& rControl) {
    // A control is bound on the first exchange; later UpdateData calls, in either direction, find
    // it attached and skip it.
    if (rControl.m_hWnd)
        return;
    HWND hWnd = pDX->PrepareCtrl(nIDC);
    if (!rControl.SubclassWindow(hWnd))
        pDX->Fail();
}

void DDX_Text(CDataExchange* pDX, int nIDC, CString& value) {
    QWidget* widget = AfxWidget(pDX->PrepareCtrl(nIDC));
    if (pDX->m_bSaveAndValidate)
        value = CString(AfxGetWindowText(widget));
    else
        AfxSetWindowText(widget, value.GetString());
}
