/*
 * The two hook classes follow one pattern: the constructor installs a lambda that captures this
 * and the destructor installs an empty one, so the object has to be alive while the dialog runs.
 * RunTests prepares Qt before any test starts, and the free functions reach into the dialog by
 * object name.
 */
#include "gui_test_support.h"

#include <QApplication>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QTabBar>
#include <QTest>
#include <gtest/gtest.h>

#include "config_dialog_testing.h"

namespace gui_test {

namespace {

void QuietQtMessages(QtMsgType, const QMessageLogContext&, const QString&) {}

} // namespace

int RunTests(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Installed ahead of the QApplication, so that messages from its construction are dropped too.
    qInstallMessageHandler(QuietQtMessages);
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}

MessageBoxes::MessageBoxes() {
    AfxTestSetMessageBoxHook([this](const AfxMessageBoxCall& call) {
        m_calls.push_back(call);
        return IDOK;
    });
}

MessageBoxes::~MessageBoxes() {
    AfxTestSetMessageBoxHook({});
}

DialogDriver::DialogDriver(std::function<void(QDialog*)> steps) {
    IOTestSetConfigDialogHook([this, steps](QDialog* dialog) {
        m_ran = true;
        // A failed wait is recorded without returning, so the steps and the closing below still
        // run.
        EXPECT_TRUE(QTest::qWaitForWindowActive(dialog));
        steps(dialog);
        if (dialog->isVisible())
            dialog->reject();
    });
}

DialogDriver::~DialogDriver() {
    IOTestSetConfigDialogHook({});
}

QTabWidget* Tabs(QDialog* dialog) {
    return dialog->findChild<QTabWidget*>("tabs");
}

void ClickTab(QDialog* dialog, int index) {
    QTabBar* bar = Tabs(dialog)->tabBar();
    QTest::mouseClick(bar, Qt::LeftButton, {}, bar->tabRect(index).center());
}

void ClickOk(QDialog* dialog) {
    dialog->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Ok)->click();
}

void ClickCancel(QDialog* dialog) {
    dialog->findChild<QDialogButtonBox*>("buttons")->button(QDialogButtonBox::Cancel)->click();
}

QWidget* TemplatePage(QDialog* dialog) {
    return dialog->findChild<QWidget*>("dialog101");
}

QTextEdit* TemplateEditor(QDialog* dialog) {
    return dialog->findChild<QTextEdit*>("control1002");
}

std::string EditorText(const QTextEdit* editor) {
    // The marker makes a comparison fail with readable text when there is no editor to read.
    return editor ? editor->toPlainText().toStdString() : std::string("<no editor>");
}

} // namespace gui_test
