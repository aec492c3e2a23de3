// Helpers shared by the settings dialog's tests: one QApplication for the test binary
// (offscreen unless a platform is set), Qt's own messages kept out of the output, message
// boxes recorded instead of shown, and a hook that drives the dialog once it is shown.
#pragma once

#include <QDialog>
#include <QTabWidget>
#include <QTextEdit>
#include <functional>
#include <string>
#include <vector>

#include "afxwin_testing.h"

namespace gui_test {

// The main function of a GUI test binary.
int RunTests(int argc, char** argv);

// Records every message box while alive; each one is answered with IDOK.
class MessageBoxes {
  public:
    MessageBoxes();
    ~MessageBoxes();
    MessageBoxes(const MessageBoxes&) = delete;
    MessageBoxes& operator=(const MessageBoxes&) = delete;

    const std::vector<AfxMessageBoxCall>& Calls() const { return m_calls; }

  private:
    std::vector<AfxMessageBoxCall> m_calls;
};

// Runs steps on the settings dialog once it is shown and active. A dialog that the steps leave
// open is cancelled after them, so that a failing test never hangs.
class DialogDriver {
  public:
    explicit DialogDriver(std::function<void(QDialog*)> steps);
    ~DialogDriver();
    DialogDriver(const DialogDriver&) = delete;
    DialogDriver& operator=(const DialogDriver&) = delete;

    // Whether a dialog was shown since construction.
    bool Ran() const { return m_ran; }

  private:
    bool m_ran = false;
};

QTabWidget* Tabs(QDialog* dialog);
// Clicks a tab on the tab bar, as the user does.
void ClickTab(QDialog* dialog, int index);
void ClickOk(QDialog* dialog);
void ClickCancel(QDialog* dialog);
// The template editor page's window and its editor; null until the page was first shown.
QWidget* TemplatePage(QDialog* dialog);
QTextEdit* TemplateEditor(QDialog* dialog);
// The editor's plain text, with LF line ends.
std::string EditorText(const QTextEdit* editor);

} // namespace gui_test
