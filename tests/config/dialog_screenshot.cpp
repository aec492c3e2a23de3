// Opens the driver's settings dialog as a host does (the built library, loaded with dlopen)
// with an example template, and saves a picture of each tab into a folder, and one of the
// template tab in a dialog made larger:
//   dialog_screenshot <folder>   ->   <folder>/kit-tab.png, <folder>/template-tab.png,
//                                     <folder>/template-tab-resized.png,
//                                     <folder>/template-preview.png (the cursor in template 0,
//                                     its preview beside the editor, fitted to its width),
//                                     <folder>/template-preview-1to1.png (the same at one
//                                     screen pixel a dot)
// Needs a display (scripts/screenshots.sh runs it under Xvfb).
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QTabWidget>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <cstdio>
#include <string>

#include "config_dialog_testing.h"
#include "driver_library.h"
#include "test_support.h"

namespace {

const char kExampleTemplate[] =
    "// Labels of the packing line; &0 to &50 are the host's variables.\r\n"
    "[BEGIN] 0: carton label\r\n"
    "^XA\r\n"
    "^FO50,40^A0N,50,50^FDCarton &0^FS\r\n"
    "^FO50,110^BY3^BCN,100,Y,N,N^FD&1^FS\r\n"
    "^FO50,250^A0N,30,30^FDWeight &2 kg, packed by line &3^FS\r\n"
    "^XZ\r\n"
    "[END]\r\n"
    "[BEGIN] 1: pallet label\r\n"
    "^XA^FO40,40^A0N,80,80^FDPallet &4^FS^XZ\r\n"
    "[END]\r\n";

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: %s <output folder>\n", argv[0]);
        return 2;
    }
    QApplication app(argc, argv);
    const QDir folder(QString::fromLocal8Bit(argv[1]));
    HVALUE record = test::MakeRecord({{"IO.Type", std::string("Ethernet")},
                                      {"IO.Ethernet.Host", std::string("192.168.10.31")},
                                      {"IO.Ethernet.Port", int32_t{9100}},
                                      {"IO.TimeoutMs", int32_t{1000}},
                                      {"IO.RecoverPeriodSec", int32_t{10}},
                                      {"IO.Log.Enable", int32_t{1}},
                                      {"IO.Log.Filename", std::string("/var/log/prandle.log")},
                                      {"Zebra.ConfigFile", std::string(kExampleTemplate)}});
    test::Driver().SetSettingsHandle(record);

    const char* const names[] = {"kit-tab.png", "template-tab.png", "template-tab-resized.png",
                                 "template-preview.png", "template-preview-1to1.png"};
    int saved = 0;
    IOTestSetConfigDialogHook([&](QDialog* dialog) {
        if (!QTest::qWaitForWindowExposed(dialog))
            std::fprintf(stderr, "the dialog was not exposed on the display\n");
        auto* tabs = dialog->findChild<QTabWidget*>("tabs");
        auto shoot = [&](const char* name) {
            if (auto* editor = dialog->findChild<QTextEdit*>("control1002"))
                editor->clearFocus();
            QTest::qWait(200);
            const QString path = folder.filePath(QString::fromLatin1(name));
            if (dialog->grab().save(path))
                ++saved;
            else
                std::fprintf(stderr, "cannot write %s\n", path.toLocal8Bit().constData());
        };
        for (int i = 0; i < tabs->count() && i < 2; ++i) {
            tabs->setCurrentIndex(i);
            shoot(names[i]);
        }
        // The dialog grows, and the editor with it.
        dialog->resize(dialog->size() + QSize(320, 200));
        shoot(names[2]);
        // The cursor in the first template: the pane beside the editor draws it.
        if (auto* editor = dialog->findChild<QTextEdit*>("control1002")) {
            QTextCursor cursor = editor->textCursor();
            cursor.setPosition(static_cast<int>(editor->toPlainText().indexOf("^FO50,110")));
            editor->setTextCursor(cursor);
        }
        QTest::qWait(600);
        shoot(names[3]);
        if (auto* actual = dialog->findChild<QToolButton*>("previewActualSize"))
            actual->click();
        shoot(names[4]);
        dialog->reject();
    });
    test::Driver().DriverDialog(nullptr);
    test::Driver().SetSettingsHandle(0);
    hvRelease(record);
    return saved == 5 ? 0 : 1;
}
