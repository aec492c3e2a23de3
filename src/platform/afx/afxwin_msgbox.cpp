// Message boxes over QMessageBox, the error watch and the test hook.
#include <QApplication>
#include <QMessageBox>
#include <mutex>

#include "afxwin_impl.h"
#include "afxwin_testing.h"

namespace {

// Guards g_hook, which one thread may replace while another is showing a box.
std::mutex g_hookMutex;
std::function<int(const AfxMessageBoxCall&)> g_hook;

// Counts the error boxes of this thread and is never reset; a watch only compares two readings, so
// watches can nest.
thread_local unsigned t_errorBoxes = 0;

QMessageBox::StandardButtons ButtonsOf(UINT type) {
    // The button set and the icon occupy separate bits of the type: 0x24 gives 4 (MB_YESNO) here
    // and 0x20 (MB_ICONQUESTION) in IconOf.
    switch (type & MB_TYPEMASK) {
    case MB_OKCANCEL:
        return QMessageBox::Ok | QMessageBox::Cancel;
    case MB_ABORTRETRYIGNORE:
        return QMessageBox::Abort | QMessageBox::Retry | QMessageBox::Ignore;
    case MB_YESNOCANCEL:
        return QMessageBox::Yes | QMessageBox::No | QMessageBox::Cancel;
    case MB_YESNO:
        return QMessageBox::Yes | QMessageBox::No;
    case MB_RETRYCANCEL:
        return QMessageBox::Retry | QMessageBox::Cancel;
    default:
        return QMessageBox::Ok;
    }
}

QMessageBox::Icon IconOf(UINT type) {
    switch (type & MB_ICONMASK) {
    case MB_ICONERROR:
        return QMessageBox::Critical;
    case MB_ICONQUESTION:
        return QMessageBox::Question;
    case MB_ICONWARNING:
        return QMessageBox::Warning;
    case MB_ICONINFORMATION:
        return QMessageBox::Information;
    default:
        return QMessageBox::NoIcon;
    }
}

int ResultOf(int button) {
    switch (button) {
    case QMessageBox::Ok:
        return IDOK;
    case QMessageBox::Abort:
        return IDABORT;
    case QMessageBox::Retry:
        return IDRETRY;
    case QMessageBox::Ignore:
        return IDIGNORE;
    case QMessageBox::Yes:
        return IDYES;
    case QMessageBox::No:
        return IDNO;
    // Takes Cancel as well as any code not listed above.
    default:
        return IDCANCEL;
    }
}

} // namespace

void AfxTestSetMessageBoxHook(std::function<int(const AfxMessageBoxCall&)> hook) {
    // An empty function removes the hook, since AfxShowMessageBox tests it before calling.
    std::lock_guard lock(g_hookMutex);
    g_hook = std::move(hook);
}

int AfxShowMessageBox(HWND owner, const char* lpszText, const char* lpszCaption, UINT nType) {
    // Counted ahead of the hook branch, so that an AfxMessageBoxWatch also notices boxes the hook
    // takes.
    if ((nType & MB_ICONMASK) == MB_ICONERROR)
        ++t_errorBoxes;
    const QString caption =
        lpszCaption ? QString::fromUtf8(lpszCaption) : QCoreApplication::applicationName();
    std::function<int(const AfxMessageBoxCall&)> hook;
    {
        // The hook is copied under the lock but called after its release: a hook that shows
        // another box or replaces itself would otherwise block on this non-recursive mutex.
        std::lock_guard lock(g_hookMutex);
        hook = g_hook;
    }
    // Comes before the QApplication check, so hooked boxes work in a process without one. The
    // hook's return value goes to the caller unchanged.
    if (hook)
        return hook({lpszText ? lpszText : "", caption.toStdString(), nType, owner});
    if (!AfxHasApplication())
        return 0;
    QMessageBox box(IconOf(nType), caption, QString::fromUtf8(lpszText ? lpszText : ""),
                    ButtonsOf(nType), AfxWidget(owner));
    box.setObjectName(QStringLiteral("AfxMessageBox"));
    // Runs a nested event loop until the box closes, so other events of the application can be
    // handled before this returns.
    return ResultOf(box.exec());
}

int AfxMessageBox(const char* lpszText, UINT nType, UINT) {
    // The owner is null when no window of the application is active.
    HWND owner = AfxHasApplication() ? AfxHandle(QApplication::activeWindow()) : nullptr;
    return AfxShowMessageBox(owner, lpszText, nullptr, nType);
}

AfxMessageBoxWatch::AfxMessageBoxWatch() : m_nStartCount(t_errorBoxes) {}

bool AfxMessageBoxWatch::ErrorShown() const {
    // Must be called on the thread that made the watch, because the counter is thread-local.
    return t_errorBoxes != m_nStartCount;
}
