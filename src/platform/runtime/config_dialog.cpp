// IOConfigDialog: the settings dialog, a tab of the kit's own settings followed by the pages
// of the driver, over Qt 6 Widgets.
//
// Pages follow the property sheet's protocol: a page's window is made when the page is first
// shown (its first load exchange), every later activation loads again, and leaving the page or
// accepting the dialog runs its save exchange.
//
// A page that reports an error from its save exchange (an error message box was shown) while
// it is left is still left: the exchange completed, nothing of the edit was stored, and the
// next activation shows the text the bag holds. On OK the same report keeps the dialog open on
// that page, shown as the exchange left it, so that accepting never loses an edit.
#include <QApplication>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLibraryInfo>
#include <QTabWidget>
#include <QTimer>
#include <QVBoxLayout>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>
#include <xcb/xcb.h>

#include "afxwin.h"
#include "config_dialog_kit.h"
#include "config_dialog_module.h"
#include "config_dialog_testing.h"
#include "tessel.h"

namespace {

std::mutex g_hookMutex;
std::function<void(QDialog*)> g_shownHook;

std::string Env(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

// Whether Qt has the platform plugin of that name, in its own plugin folder or in one that
// QT_PLUGIN_PATH adds.
bool HasPlatformPlugin(const std::string& name) {
    std::vector<std::string> folders;
    const std::string extra = Env("QT_PLUGIN_PATH");
    for (size_t at = 0; at <= extra.size();) {
        const size_t end = std::min(extra.find(':', at), extra.size());
        if (end > at)
            folders.push_back(extra.substr(at, end - at));
        at = end + 1;
    }
    folders.push_back(QLibraryInfo::path(QLibraryInfo::PluginsPath).toStdString());
    std::error_code error;
    for (const std::string& folder : folders)
        if (std::filesystem::exists(folder + "/platforms/libq" + name + ".so", error))
            return true;
    return false;
}

// Why the X display cannot be used, or empty when a connection can be made.
std::string XDisplayProblem(const std::string& display) {
    if (display.empty())
        return "the platform \"xcb\" needs DISPLAY, which is unset";
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    const int error = xcb_connection_has_error(connection);
    xcb_disconnect(connection);
    if (error != 0)
        return "cannot connect to the display \"" + display + "\"";
    return {};
}

// Why Qt could not open a window here, or empty. Qt ends the whole process when its platform
// cannot start, which must never happen to a host that merely opened the settings: what can be
// checked beforehand is checked here.
std::string DisplayProblem() {
    const std::string platforms = Env("QT_QPA_PLATFORM");
    if (!platforms.empty()) {
        // "name[:options]", several of them separated by ";": Qt takes the first it has.
        for (size_t at = 0; at < platforms.size();) {
            const size_t end = std::min(platforms.find(';', at), platforms.size());
            const std::string entry = platforms.substr(at, end - at);
            const std::string name = entry.substr(0, entry.find(':'));
            if (!name.empty() && HasPlatformPlugin(name))
                return name == "xcb" ? XDisplayProblem(Env("DISPLAY")) : std::string();
            at = end + 1;
        }
        return "no platform of QT_QPA_PLATFORM \"" + platforms + "\" is installed";
    }
    const std::string display = Env("DISPLAY");
    if (!display.empty())
        return XDisplayProblem(display);
    if (!Env("WAYLAND_DISPLAY").empty())
        return HasPlatformPlugin("wayland")
                   ? std::string()
                   : "WAYLAND_DISPLAY is set but Qt's platform \"wayland\" is not installed";
    return "no display (DISPLAY, WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset)";
}

// The host's QApplication, or one of ours that lives as long as the process: Qt allows one
// application object, and the host may open the dialog again.
bool EnsureApplication() {
    if (QCoreApplication* app = QCoreApplication::instance()) {
        if (qobject_cast<QApplication*>(app))
            return true;
        Log(logDriver, "IOConfigDialog: the process has an application object without widgets; "
                       "the settings dialog cannot be shown");
        return false;
    }
    if (const std::string problem = DisplayProblem(); !problem.empty()) {
        Log(logDriver, "IOConfigDialog: %s; the settings dialog cannot be shown", problem.c_str());
        // Where Qt would have said it before ending the process, so that a person running the
        // host from a terminal sees why nothing opened.
        std::fprintf(stderr, "IOConfigDialog: %s; the settings dialog cannot be shown\n",
                     problem.c_str());
        return false;
    }
    static int argc = 1;
    static char name[] = "tessel";
    static char* argv[] = {name, nullptr};
    // Qt sets the C library's locale from the environment when it makes the application; the
    // host's own (what its printf and strtod use) is put back.
    const char* current = std::setlocale(LC_ALL, nullptr);
    const std::string hostLocale = current ? current : "C";
    new QApplication(argc, argv);
    std::setlocale(LC_ALL, hostLocale.c_str());
    return true;
}

// As a property sheet does when a page becomes current: the focus goes to the page's first
// control that takes it from the keyboard, not to the tab bar.
void FocusFirstControl(QWidget* window) {
    if (!window)
        return;
    for (QWidget* child : window->findChildren<QWidget*>()) {
        if ((child->focusPolicy() & Qt::TabFocus) && child->isEnabled() &&
            child->isVisibleTo(window)) {
            child->setFocus(Qt::TabFocusReason);
            return;
        }
    }
}

// A call into a page, which must not let an exception into Qt's event handling.
template <typename F> bool PageCall(const char* what, F call) {
    try {
        return call();
    } catch (...) {
        Log(logDriver, "IOConfigDialog: %s of a page ended with an exception", what);
        return false;
    }
}

class CConfigDialog : public QDialog {
  public:
    CConfigDialog(CConfigData& bag, QWidget* parent, const char* title, CPtrList* pages);

  private:
    struct PageTab {
        CPropertyPage* page;
        QWidget* container;
        int index;
        bool created = false;
    };

    PageTab* TabAt(int index);
    void OnCurrentChanged(int index);
    void OnOk();
    bool Activate(PageTab& tab);
    bool Leave(PageTab& tab);
    // Makes a tab current without any exchange.
    void ShowTab(int index);

    CConfigData& m_bag;
    QTabWidget* m_pTabs;
    std::unique_ptr<CKitSettingsTab> m_pKitTab;
    std::vector<PageTab> m_pages;
    int m_nCurrent = 0;
    bool m_bSwitching = false;
};

CConfigDialog::CConfigDialog(CConfigData& bag, QWidget* parent, const char* title, CPtrList* pages)
    : QDialog(parent), m_bag(bag) {
    setObjectName(QStringLiteral("IOConfigDialog"));
    setWindowTitle(QString::fromUtf8(title ? title : ""));
    auto* layout = new QVBoxLayout(this);
    // The dialog is no smaller than its tabs need; a page's window fills its tab as the dialog
    // grows, and the page lays its controls out in it (OnSize).
    setSizeGripEnabled(true);

    m_pTabs = new QTabWidget(this);
    m_pTabs->setObjectName(QStringLiteral("tabs"));
    m_pKitTab = std::make_unique<CKitSettingsTab>(bag, m_pTabs);
    m_pTabs->addTab(m_pKitTab->Widget(), QStringLiteral("Communication"));
    for (POSITION pos = pages ? pages->GetHeadPosition() : nullptr; pos;) {
        auto* page = static_cast<CPropertyPage*>(pages->GetNext(pos));
        if (!page)
            continue;
        auto* container = new QWidget(m_pTabs);
        container->setObjectName(QStringLiteral("pageTab%1").arg(m_pages.size() + 1));
        const SIZE size = page->GetPageSize();
        container->setMinimumSize(size.cx, size.cy);
        auto* fill = new QVBoxLayout(container);
        fill->setContentsMargins(0, 0, 0, 0);
        const int index =
            m_pTabs->addTab(container, QString::fromUtf8(page->GetPageTitle().GetString()));
        if (!page->GetTemplate()) {
            Log(logDriver, "IOConfigDialog: page %d has no dialog template in the resources",
                index);
            m_pTabs->setTabEnabled(index, false);
        }
        m_pages.push_back({page, container, index});
    }
    layout->addWidget(m_pTabs);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->setObjectName(QStringLiteral("buttons"));
    layout->addWidget(buttons);

    connect(buttons, &QDialogButtonBox::accepted, this, &CConfigDialog::OnOk);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    connect(m_pTabs, &QTabWidget::currentChanged, this, &CConfigDialog::OnCurrentChanged);
}

CConfigDialog::PageTab* CConfigDialog::TabAt(int index) {
    for (PageTab& tab : m_pages)
        if (tab.index == index)
            return &tab;
    return nullptr;
}

bool CConfigDialog::Activate(PageTab& tab) {
    if (!tab.created) {
        if (!PageCall("creation", [&] { return tab.page->CreatePage(tab.container) != FALSE; })) {
            Log(logDriver, "IOConfigDialog: the window of page %d cannot be made", tab.index);
            return false;
        }
        tab.created = true;
        auto* window = static_cast<QWidget*>(tab.page->GetSafeHwnd());
        tab.container->layout()->addWidget(window);
        window->show();
    }
    if (!PageCall("activation", [&] { return tab.page->OnSetActive() != FALSE; }))
        return false;
    FocusFirstControl(static_cast<QWidget*>(tab.page->GetSafeHwnd()));
    return true;
}

bool CConfigDialog::Leave(PageTab& tab) {
    return PageCall("the save exchange", [&] { return tab.page->OnKillActive() != FALSE; });
}

void CConfigDialog::ShowTab(int index) {
    m_bSwitching = true;
    m_pTabs->setCurrentIndex(index);
    m_bSwitching = false;
    m_nCurrent = index;
}

void CConfigDialog::OnCurrentChanged(int index) {
    if (m_bSwitching)
        return;
    const int previous = m_nCurrent;
    if (PageTab* left = TabAt(previous); left && left->created && !Leave(*left)) {
        ShowTab(previous); // the page keeps the focus
        return;
    }
    m_nCurrent = index;
    PageTab* entered = TabAt(index);
    if (!entered || Activate(*entered))
        return;
    // The page refused (or its window could not be made): back to the tab the user came from,
    // which is activated again.
    ShowTab(previous);
    if (!entered->created) {
        m_bSwitching = true;
        m_pTabs->setTabEnabled(entered->index, false);
        m_bSwitching = false;
    }
    if (PageTab* back = TabAt(previous))
        Activate(*back);
}

void CConfigDialog::OnOk() {
    std::vector<PageTab*> order;
    PageTab* active = TabAt(m_nCurrent);
    if (active && active->created)
        order.push_back(active);
    for (PageTab& tab : m_pages)
        if (tab.created && &tab != active)
            order.push_back(&tab);
    for (PageTab* tab : order) {
        AfxMessageBoxWatch watch;
        const bool saved = Leave(*tab);
        if (!saved || watch.ErrorShown()) {
            if (tab->index != m_nCurrent)
                ShowTab(tab->index);
            return;
        }
    }
    // After the pages: what they saved is in the bag, so that showing the kit's tab instead
    // of a page loses no edit of the page.
    if (const auto refusal = m_pKitTab->Check(m_bag)) {
        if (m_nCurrent != 0)
            ShowTab(0);
        AfxShowMessageBox(this, refusal->text.c_str(), windowTitle().toUtf8().constData(),
                          MB_OK | MB_ICONERROR);
        if (refusal->field != nullptr)
            CKitSettingsTab::Focus(refusal->field);
        return;
    }
    m_pKitTab->Store(m_bag);
    accept();
}

} // namespace

void IOTestSetConfigDialogHook(std::function<void(QDialog*)> hook) {
    std::lock_guard lock(g_hookMutex);
    g_shownHook = std::move(hook);
}

namespace {

// What the dialog changes of the application for its own life, put back however it ends. With
// quit-on-last-window-closed, closing the dialog of a host that shows no window of its own would
// end the host's event loop: a plug-in must never do that.
class ApplicationSettingsKept {
  public:
    ApplicationSettingsKept()
        : m_quitOnLastWindowClosed(QGuiApplication::quitOnLastWindowClosed()),
          m_quitLockEnabled(QCoreApplication::isQuitLockEnabled()) {
        QGuiApplication::setQuitOnLastWindowClosed(false);
        QCoreApplication::setQuitLockEnabled(false);
    }
    ~ApplicationSettingsKept() {
        QGuiApplication::setQuitOnLastWindowClosed(m_quitOnLastWindowClosed);
        QCoreApplication::setQuitLockEnabled(m_quitLockEnabled);
    }
    ApplicationSettingsKept(const ApplicationSettingsKept&) = delete;
    ApplicationSettingsKept& operator=(const ApplicationSettingsKept&) = delete;

  private:
    bool m_quitOnLastWindowClosed;
    bool m_quitLockEnabled;
};

} // namespace

int32_t IOShowConfigDialog(CConfigData& bag, HWND parent, const char* title,
                           CPtrList* pages) {
    try {
        if (!EnsureApplication())
            return -1;
        // Declared before the dialog: the dialog is gone before the settings come back.
        const ApplicationSettingsKept kept;
        CConfigDialog dialog(bag, static_cast<QWidget*>(parent), title, pages);
        std::function<void(QDialog*)> hook;
        {
            std::lock_guard lock(g_hookMutex);
            hook = g_shownHook;
        }
        if (hook)
            QTimer::singleShot(0, &dialog, [&dialog, hook] { hook(&dialog); });
        return dialog.exec() == QDialog::Accepted ? 1 : -1;
    } catch (...) {
        Log(logDriver, "IOConfigDialog: the settings dialog ended with an exception");
        return -1;
    }
}
