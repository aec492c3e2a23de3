// Stands in for a person at the settings dialog in the tests of `prandle configure`.
//
// The program loads this library as its driver (PRANDLE_DRIVER). It needs libprandle.so, so
// the loader finds the driver's nine exports through it, and it sets the dialog's test hook as
// it is loaded. PRANDLE_TEST_DIALOG says what the person does: edits of the kit tab's fields,
// "NAME=VALUE" each, then "ok" or "cancel", all separated by ";". A field that is not there
// is reported on standard error and the dialog is cancelled. "stay" leaves the dialog open, as
// a person who walked away would, and makes the file "dialog-open" in the working folder, so
// that a test knows the dialog is up.
#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "config_dialog_testing.h"

namespace {

bool Edit(QDialog* dialog, const QString& name, const QString& value) {
    QWidget* field = dialog->findChild<QWidget*>(name);
    if (auto* line = qobject_cast<QLineEdit*>(field)) {
        line->setText(value);
        return true;
    }
    if (auto* spin = qobject_cast<QSpinBox*>(field)) {
        bool ok = false;
        const int number = value.toInt(&ok);
        spin->setValue(number);
        return ok && spin->value() == number;
    }
    if (auto* combo = qobject_cast<QComboBox*>(field)) {
        const int index = combo->findText(value);
        combo->setCurrentIndex(index);
        return index >= 0;
    }
    return false;
}

void Click(QDialog* dialog, QDialogButtonBox::StandardButton which) {
    auto* buttons = dialog->findChild<QDialogButtonBox*>(QStringLiteral("buttons"));
    if (buttons != nullptr && buttons->button(which) != nullptr)
        buttons->button(which)->click();
}

void Act(QDialog* dialog) {
    const char* steps = std::getenv("PRANDLE_TEST_DIALOG");
    for (const QString& step :
         QString::fromUtf8(steps != nullptr ? steps : "cancel").split(QLatin1Char(';'))) {
        const qsizetype eq = step.indexOf(QLatin1Char('='));
        if (step == QLatin1String("stay")) {
            if (std::FILE* open = std::fopen("dialog-open", "w"))
                std::fclose(open);
            return;
        }
        if (step == QLatin1String("ok")) {
            Click(dialog, QDialogButtonBox::Ok);
        } else if (step == QLatin1String("cancel")) {
            Click(dialog, QDialogButtonBox::Cancel);
        } else if (eq <= 0 || !Edit(dialog, step.left(eq), step.mid(eq + 1))) {
            std::fprintf(stderr, "dialog robot: cannot do \"%s\"\n", step.toUtf8().constData());
            Click(dialog, QDialogButtonBox::Cancel);
        }
        if (!dialog->isVisible())
            return;
    }
    dialog->reject(); // nothing ended it: a person would close the window
}

struct InstallHook {
    InstallHook() { IOTestSetConfigDialogHook(Act); }
};

const InstallHook g_install;

} // namespace
