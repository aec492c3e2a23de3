// The driver's settings dialog as a host opens it: the built library loaded with dlopen, a
// settings record handed over, drvDriverDialog driven through its real widgets.
#include <QApplication>
#include <QFontInfo>
#include <QLineEdit>
#include <QSpinBox>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextLayout>
#include <QTimer>
#include <atomic>
#include <chrono>
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "config_data.h"
#include "driver_library.h"
#include "gui_test_support.h"
#include "silent_printer.h"
#include "test_support.h"

namespace {

constexpr char kCaption[] = "Corvane Driver ZEBRA Prandle v2.0.0 Build 1";
const std::string kTemplate = "[BEGIN]\r\n^XA^FO50,50^A0N,40,40^FD&0^FS^XZ\r\n[END]\r\n";
const std::string kTemplateAsShown = "[BEGIN]\n^XA^FO50,50^A0N,40,40^FD&0^FS^XZ\n[END]\n";

class DriverDialog : public ::testing::Test {
  protected:
    void SetUp() override {
        m_record = test::MakeRecord({{"IO.Type", std::string("Ethernet")},
                                     {"IO.Ethernet.Host", std::string("10.0.0.9")},
                                     {"Zebra.ConfigFile", kTemplate}});
        test::Driver().SetSettingsHandle(m_record);
        m_before = test::ReadRecord(m_record);
    }
    void TearDown() override {
        test::Driver().SetSettingsHandle(0);
        hvRelease(m_record);
    }

    int Run() { return test::Driver().DriverDialog(nullptr); }
    test::Settings Record() const { return test::ReadRecord(m_record); }
    std::string StoredTemplate() const {
        const test::Settings record = Record();
        const test::SettingValue* v = test::FindSetting(record, "Zebra.ConfigFile");
        return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v)
                                                            : "<missing>";
    }

    HVALUE m_record = 0;
    test::Settings m_before;
};

TEST_F(DriverDialog, EditorShowsTheTemplateText) {
    std::string tab, shown;
    gui_test::DialogDriver driver([&](QDialog* d) {
        ASSERT_EQ(gui_test::Tabs(d)->count(), 2);
        tab = gui_test::Tabs(d)->tabText(1).toStdString();
        gui_test::ClickTab(d, 1);
        shown = gui_test::EditorText(gui_test::TemplateEditor(d));
        gui_test::ClickCancel(d);
    });
    EXPECT_EQ(Run(), -1);
    EXPECT_TRUE(driver.Ran());
    EXPECT_EQ(tab, "Prandle");
    EXPECT_EQ(shown, kTemplateAsShown);
    EXPECT_EQ(Record(), m_before);
}

TEST_F(DriverDialog, SoundEditAcceptedReachesTheRecord) {
    gui_test::MessageBoxes boxes;
    gui_test::DialogDriver driver([](QDialog* d) {
        gui_test::ClickTab(d, 1);
        QTextEdit* editor = gui_test::TemplateEditor(d);
        ASSERT_NE(editor, nullptr);
        editor->setFocus();
        editor->moveCursor(QTextCursor::End);
        QTest::keyClicks(editor, "[BEGIN] second label");
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClicks(editor, "^XA^FD&1^FS^XZ");
        QTest::keyClick(editor, Qt::Key_Return);
        QTest::keyClicks(editor, "[END]");
        gui_test::ClickOk(d);
    });
    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(boxes.Calls().empty());
    EXPECT_EQ(StoredTemplate(), kTemplate + "[BEGIN] second label\r\n^XA^FD&1^FS^XZ\r\n[END]");
    EXPECT_EQ(*test::FindSetting(Record(), "IO.Ethernet.Host"),
              test::SettingValue(std::string("10.0.0.9")));
}

struct ErrorCase {
    const char* name;
    const char* text;
    const char* message;
    int line = -1; // the selected "[" (block, index); -1: nothing selected
    int column = -1;
};

// Failures name the case.
void PrintTo(const ErrorCase& c, std::ostream* os) {
    *os << c.name;
}

const ErrorCase kErrors[] = {
    {"EndWithoutBegin", "^XA\n[END]\n[BEGIN]\n[END]\n", "Error: [END] without [BEGIN] in line 1!\n",
     1, 0},
    {"BeginWithoutEnd", "[BEGIN]\nfirst\n  [BEGIN]\n[END]\n",
     "Error: [BEGIN] without previous [END] in line 2!\n", 2, 2},
    {"EndNotFound", "^XA\n[BEGIN]\n^XA^XZ\n", "Error: [END] not found!\n"},
};

class DriverDialogError : public DriverDialog, public ::testing::WithParamInterface<ErrorCase> {};

TEST_P(DriverDialogError, OkReportsStaysOpenAndCancelKeepsTheRecord) {
    const ErrorCase& c = GetParam();
    gui_test::MessageBoxes boxes;
    bool open = false, focused = false, ownedByPage = false, selected = false;
    int tab = -1, line = -2, column = -2;
    gui_test::DialogDriver driver([&](QDialog* d) {
        gui_test::ClickTab(d, 1);
        QTextEdit* editor = gui_test::TemplateEditor(d);
        ASSERT_NE(editor, nullptr);
        editor->setPlainText(QString::fromUtf8(c.text));
        editor->selectAll(); // the report replaces or clears a selection made before
        gui_test::ClickOk(d);
        open = d->isVisible();
        tab = gui_test::Tabs(d)->currentIndex();
        focused = QApplication::focusWidget() == editor;
        ownedByPage = !boxes.Calls().empty() && boxes.Calls()[0].owner == gui_test::TemplatePage(d);
        const QTextCursor cursor = editor->textCursor();
        selected = cursor.hasSelection();
        if (selected) {
            EXPECT_EQ(cursor.selectedText(), QStringLiteral("["));
            const QTextBlock block = editor->document()->findBlock(cursor.selectionStart());
            line = block.blockNumber();
            column = cursor.selectionStart() - block.position();
        }
        gui_test::ClickCancel(d);
    });
    EXPECT_EQ(Run(), -1);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text, c.message);
    EXPECT_EQ(boxes.Calls()[0].caption, kCaption);
    EXPECT_EQ(boxes.Calls()[0].type, MB_OK | MB_ICONERROR);
    EXPECT_TRUE(ownedByPage);
    EXPECT_TRUE(open);
    EXPECT_EQ(tab, 1);
    EXPECT_TRUE(focused);
    EXPECT_EQ(selected, c.line >= 0);
    if (c.line >= 0) {
        EXPECT_EQ(line, c.line);
        EXPECT_EQ(column, c.column);
    }
    EXPECT_EQ(Record(), m_before);
}

INSTANTIATE_TEST_SUITE_P(Errors, DriverDialogError, ::testing::ValuesIn(kErrors),
                         [](const ::testing::TestParamInfo<ErrorCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(DriverDialog, WrappedFirstLineMovesTheReportedLine) {
    gui_test::MessageBoxes boxes;
    int wrappedRows = 0;
    gui_test::DialogDriver driver([&](QDialog* d) {
        gui_test::ClickTab(d, 1);
        QTextEdit* editor = gui_test::TemplateEditor(d);
        ASSERT_NE(editor, nullptr);
        editor->setPlainText(QStringLiteral("^XA short first line\n[END]\n"));
        gui_test::ClickOk(d);
        QString longLine = QStringLiteral("^XA");
        while (longLine.size() < 600)
            longLine += QStringLiteral(" ^FDa long field that wraps^FS");
        editor->setPlainText(longLine + QStringLiteral("\n[END]\n"));
        gui_test::ClickOk(d);
        wrappedRows = editor->document()->firstBlock().layout()->lineCount();
        gui_test::ClickCancel(d);
    });
    EXPECT_EQ(Run(), -1);
    ASSERT_GE(wrappedRows, 2) << "the long line must wrap in the editor";
    ASSERT_EQ(boxes.Calls().size(), 2u);
    EXPECT_EQ(boxes.Calls()[0].text, "Error: [END] without [BEGIN] in line 1!\n");
    EXPECT_EQ(boxes.Calls()[1].text,
              "Error: [END] without [BEGIN] in line " + std::to_string(wrappedRows) + "!\n");
}

TEST_F(DriverDialog, LeavingWithABrokenTextAndComingBackShowsTheStoredText) {
    gui_test::MessageBoxes boxes;
    int tabAfterLeaving = -1;
    size_t boxesAfterLeaving = 0;
    std::string shownOnReturn;
    gui_test::DialogDriver driver([&](QDialog* d) {
        gui_test::ClickTab(d, 1);
        gui_test::TemplateEditor(d)->setPlainText(QStringLiteral("[BEGIN]\nbroken\n"));
        gui_test::ClickTab(d, 0);
        tabAfterLeaving = gui_test::Tabs(d)->currentIndex();
        boxesAfterLeaving = boxes.Calls().size();
        gui_test::ClickTab(d, 1);
        shownOnReturn = gui_test::EditorText(gui_test::TemplateEditor(d));
        gui_test::ClickOk(d);
    });
    EXPECT_EQ(Run(), 1);
    EXPECT_EQ(boxesAfterLeaving, 1u);
    EXPECT_EQ(boxes.Calls()[0].text, "Error: [END] not found!\n");
    EXPECT_EQ(tabAfterLeaving, 0);
    EXPECT_EQ(shownOnReturn, kTemplateAsShown);
    EXPECT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(StoredTemplate(), kTemplate);
}

TEST_F(DriverDialog, OkWithABrokenTextOnAPageLeftBeforeShowsThatPage) {
    gui_test::MessageBoxes boxes;
    bool open = false, focused = false;
    int tab = -1;
    std::string shown;
    QString selected;
    gui_test::DialogDriver driver([&](QDialog* d) {
        gui_test::ClickTab(d, 1);
        gui_test::TemplateEditor(d)->setPlainText(QStringLiteral("^XA\n[END]\n"));
        gui_test::ClickTab(d, 0);
        gui_test::ClickOk(d);
        open = d->isVisible();
        tab = gui_test::Tabs(d)->currentIndex();
        shown = gui_test::EditorText(gui_test::TemplateEditor(d));
        selected = gui_test::TemplateEditor(d)->textCursor().selectedText();
        focused = QApplication::focusWidget() == gui_test::TemplateEditor(d);
        gui_test::ClickCancel(d);
    });
    EXPECT_EQ(Run(), -1);
    ASSERT_EQ(boxes.Calls().size(), 2u);
    EXPECT_EQ(boxes.Calls()[1].text, "Error: [END] without [BEGIN] in line 1!\n");
    EXPECT_TRUE(open);
    EXPECT_EQ(tab, 1);
    EXPECT_EQ(shown, "^XA\n[END]\n");
    EXPECT_EQ(selected, QStringLiteral("["));
    EXPECT_TRUE(focused);
    EXPECT_EQ(Record(), m_before);
}

TEST_F(DriverDialog, CancelLeavesTheRecordUntouched) {
    gui_test::DialogDriver driver([](QDialog* d) {
        d->findChild<QLineEdit*>("IO.Ethernet.Host")->setText(QStringLiteral("elsewhere"));
        d->findChild<QSpinBox*>("IO.TimeoutMs")->setValue(1234);
        gui_test::ClickTab(d, 1);
        gui_test::TemplateEditor(d)->setPlainText(QStringLiteral("[BEGIN]\nsound\n[END]\n"));
        gui_test::ClickTab(d, 0); // stores the text into the dialog's bag
        gui_test::ClickCancel(d);
    });
    EXPECT_EQ(Run(), -1);
    EXPECT_EQ(Record(), m_before);
}

// Texts of a template record as the host stored them, through OK: untouched they come back
// byte for byte; an edit comes back in the code page the text came in.
struct RoundTripCase {
    const char* name;
    std::string stored;
    const char* shown;     // the editor's text, UTF-8
    const char* typed;     // typed at the end of the text; null: OK without an edit
    std::string afterOk;   // "Zebra.ConfigFile" afterwards
};

void PrintTo(const RoundTripCase& c, std::ostream* os) {
    *os << c.name;
}

const std::string kEightBit = "[BEGIN] Gr\xF6\xDF" "e\r\n^XA^FD\xA3" "5 \x80^FS^XZ\r\n[END]\r\n";
const std::string kUtf8 = "[BEGIN] Grüße\n^XA^FD£5 €^FS^XZ\n[END]\n";

const RoundTripCase kRoundTrips[] = {
    {"EightBitUntouched", kEightBit, "[BEGIN] Größe\n^XA^FD£5 €^FS^XZ\n[END]\n", nullptr, kEightBit},
    {"EightBitEdited", kEightBit, nullptr, "// für €", kEightBit + "// f\xFCr \x80"},
    {"Utf8Untouched", kUtf8, "[BEGIN] Grüße\n^XA^FD£5 €^FS^XZ\n[END]\n", nullptr, kUtf8},
    {"Utf8Edited", kUtf8, nullptr, "// 東京",
     "[BEGIN] Grüße\r\n^XA^FD£5 €^FS^XZ\r\n[END]\r\n// 東京"},
};

// Types text as key presses, characters outside Latin-1 too (QTest::keyClicks takes only those).
void Type(QWidget* widget, const QString& text) {
    for (const QChar c : text)
        QTest::sendKeyEvent(QTest::Click, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
}

class DriverDialogRoundTrip : public DriverDialog,
                              public ::testing::WithParamInterface<RoundTripCase> {};

TEST_P(DriverDialogRoundTrip, TemplateTextComesBackAsStoredUnlessEdited) {
    const RoundTripCase& c = GetParam();
    hvRelease(m_record);
    m_record = test::MakeRecord({{"IO.Type", std::string("Serial")}, {"Zebra.ConfigFile", c.stored}});
    test::Driver().SetSettingsHandle(m_record);
    gui_test::MessageBoxes boxes;
    std::string shown;
    gui_test::DialogDriver driver([&](QDialog* d) {
        gui_test::ClickTab(d, 1);
        QTextEdit* editor = gui_test::TemplateEditor(d);
        ASSERT_NE(editor, nullptr);
        shown = gui_test::EditorText(editor);
        if (c.typed) {
            editor->moveCursor(QTextCursor::End);
            Type(editor, QString::fromUtf8(c.typed));
        }
        gui_test::ClickOk(d);
    });
    EXPECT_EQ(Run(), 1);
    EXPECT_TRUE(boxes.Calls().empty());
    if (c.shown) {
        EXPECT_EQ(shown, c.shown);
    }
    EXPECT_EQ(StoredTemplate(), c.afterOk);
}

INSTANTIATE_TEST_SUITE_P(Texts, DriverDialogRoundTrip, ::testing::ValuesIn(kRoundTrips),
                         [](const ::testing::TestParamInfo<RoundTripCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(DriverDialog, CharacterTheTextsCodePageCannotHoldKeepsTheDialogOpen) {
    hvRelease(m_record);
    m_record = test::MakeRecord({{"Zebra.ConfigFile", kEightBit}});
    test::Driver().SetSettingsHandle(m_record);
    m_before = Record();
    gui_test::MessageBoxes boxes;
    bool open = false, focused = false;
    QString selected;
    gui_test::DialogDriver driver([&](QDialog* d) {
        gui_test::ClickTab(d, 1);
        QTextEdit* editor = gui_test::TemplateEditor(d);
        ASSERT_NE(editor, nullptr);
        editor->moveCursor(QTextCursor::End);
        Type(editor, QStringLiteral("// 東京"));
        gui_test::ClickOk(d);
        open = d->isVisible();
        focused = QApplication::focusWidget() == editor;
        selected = editor->textCursor().selectedText();
        gui_test::ClickCancel(d);
    });
    EXPECT_EQ(Run(), -1);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    EXPECT_EQ(boxes.Calls()[0].text,
              "Error: the character in line 3 cannot be stored in the text's code page "
              "(Windows-1252)!\n");
    EXPECT_EQ(boxes.Calls()[0].type, MB_OK | MB_ICONERROR);
    EXPECT_TRUE(open);
    EXPECT_TRUE(focused);
    EXPECT_EQ(selected, QStringLiteral("東"));
    EXPECT_EQ(Record(), m_before);
}

// The page shown: the editor has the focus, a fixed pitch face, and fills the page, also when
// the dialog grows.
TEST_F(DriverDialog, EditorTakesTheFocusAndFillsTheGrowingPage) {
    bool focused = false, fixedPitch = false;
    QMargins before, after;
    QSize grown, pageBefore, pageAfter;
    gui_test::DialogDriver driver([&](QDialog* d) {
        gui_test::ClickTab(d, 1);
        QTextEdit* editor = gui_test::TemplateEditor(d);
        QWidget* page = gui_test::TemplatePage(d);
        ASSERT_NE(editor, nullptr);
        focused = QApplication::focusWidget() == editor;
        fixedPitch = QFontInfo(editor->font()).fixedPitch();
        const QWidget* tab = page->parentWidget();
        // The editor with the preview pane beside it.
        const QWidget* pane = page->findChild<QWidget*>("templatePreview");
        ASSERT_NE(pane, nullptr);
        auto margins = [&] {
            const QRect e = editor->geometry().united(pane->geometry());
            return QMargins(e.left(), e.top(), page->width() - e.right() - 1,
                            page->height() - e.bottom() - 1);
        };
        before = margins();
        pageBefore = page->size();
        EXPECT_EQ(page->size(), tab->size()) << "the page fills its tab";
        d->resize(d->size() + QSize(200, 150));
        QApplication::processEvents();
        after = margins();
        pageAfter = page->size();
        EXPECT_EQ(page->size(), tab->size());
        grown = d->size();
        gui_test::ClickCancel(d);
    });
    EXPECT_EQ(Run(), -1);
    EXPECT_TRUE(focused);
    EXPECT_TRUE(fixedPitch);
    EXPECT_EQ(pageAfter, pageBefore + QSize(200, 150));
    EXPECT_EQ(after, before) << "the editor and its pane keep their margins as the page grows";
    EXPECT_LT(before.bottom(), 20) << "the editor reaches down to the page's bottom";
}

// A host whose only window is the dialog: after OK its event loop goes on, and the next
// dialog opens.
TEST_F(DriverDialog, HostEventLoopGoesOnAfterTheDialog) {
    ASSERT_TRUE(QGuiApplication::quitOnLastWindowClosed());
    gui_test::DialogDriver driver([](QDialog* d) { gui_test::ClickOk(d); });
    int first = 0, second = 0;
    QTimer::singleShot(0, qApp, [&] {
        first = Run();
        QTimer::singleShot(0, qApp, [&] {
            second = Run();
            QCoreApplication::exit(0);
        });
    });
    QTimer::singleShot(20000, qApp, [] { QCoreApplication::exit(2); });
    EXPECT_EQ(QCoreApplication::exec(), 0);
    EXPECT_EQ(first, 1);
    EXPECT_EQ(second, 1) << "the host's loop ended with the first dialog";
    EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed()) << "the host's setting is back";
}

// What the host keeps in its record beside the settings, which the bag cannot read, comes
// back from an accepted dialog in its place: the very value, in the same order.
TEST_F(DriverDialog, OkKeepsTheHostsElementsInPlace) {
    const HVALUE custom = hvCreate();
    hvDim(custom, 12, 2);
    hvSetElementString(custom, 0, "Host.Custom");
    const HVALUE numbers = hvCreate();
    hvDim(numbers, 12, 2);
    hvSetElementInt(numbers, 0, 7);
    hvSetElementInt(numbers, 1, 8);
    hvSetElement(custom, 1, numbers);
    hvRelease(numbers);
    // Host.Custom goes between the first and the second pair of the record.
    std::vector<HVALUE> elements;
    for (int i = 0; i < hvGetCount(m_record); ++i) {
        HVALUE e = 0;
        hvGetElement(m_record, static_cast<unsigned>(i), &e);
        elements.push_back(e);
    }
    elements.insert(elements.begin() + 1, custom);
    hvDim(m_record, 12, static_cast<unsigned>(elements.size()));
    for (size_t i = 0; i < elements.size(); ++i) {
        hvSetElement(m_record, static_cast<unsigned>(i), elements[i]);
        if (elements[i] != custom)
            hvRelease(elements[i]);
    }
    gui_test::DialogDriver driver([](QDialog* d) {
        gui_test::ClickTab(d, 1);
        gui_test::ClickOk(d);
    });
    EXPECT_EQ(Run(), 1);
    ASSERT_GE(hvGetCount(m_record), 4);
    HVALUE at1 = 0;
    ASSERT_TRUE(hvGetElement(m_record, 1, &at1));
    EXPECT_EQ(at1, custom);
    hvRelease(at1);
    // The pairs around it, read by a reader that skips what is not a pair.
    const CConfigData after(m_record);
    ASSERT_GE(after.Properties().size(), 3u);
    EXPECT_EQ(after.Properties()[0].name, "IO.Type");
    EXPECT_EQ(after.Properties()[1].name, "IO.Ethernet.Host");
    EXPECT_EQ(after.Properties()[2].name, "Zebra.ConfigFile");
    EXPECT_EQ(after.KeptElementCount(), 1u);
    hvRelease(custom);
}

// The host's own module (current while it calls the driver) has a dialog template under the
// page's number: the driver still makes its page from its own, since it creates the page with
// its own module state current.
TEST_F(DriverDialog, PageComesFromTheDriversOwnResources) {
    static constexpr AfxDialogControl kDecoyControls[] = {
        {"RICHEDIT", 1002, 0, 0, 100, 50, WS_CHILD | WS_VISIBLE | ES_MULTILINE, ""}};
    static constexpr AfxDialogTemplate kDecoyDialogs[] = {
        {101, 0, 0, 120, 60, WS_CHILD | WS_CAPTION, "Decoy", nullptr, 0, kDecoyControls}};
    static const AfxResourceTable kDecoy{kDecoyDialogs, {}};
    AFX_MODULE_STATE* host = AfxGetModuleState();
    const AfxResourceTable* before = host->m_pResources;
    host->m_pResources = &kDecoy;
    std::string tab;
    gui_test::DialogDriver driver([&](QDialog* d) {
        tab = gui_test::Tabs(d)->tabText(1).toStdString();
        gui_test::ClickCancel(d);
    });
    EXPECT_EQ(Run(), -1);
    host->m_pResources = before;
    EXPECT_EQ(tab, "Prandle");
}

// The dialog reads the host's record under the lock that every request and
// drvSetSettingsHandle hold: opened while a status read waits for its printer, it shows only
// once the read has ended, and never beside a rewrite of the record.
TEST_F(DriverDialog, RecordIsReadUnderTheSettingsLock) {
    gui_test::SilentPrinter printer(gui_test::SilentPrinter::Mode::Reads);
    hvRelease(m_record);
    m_record = test::MakeRecord({{"IO.Type", std::string("Ethernet")},
                                 {"IO.Ethernet.Host", std::string("127.0.0.1")},
                                 {"IO.Ethernet.Port", int32_t{printer.Port()}},
                                 {"IO.TimeoutMs", int32_t{1000}},
                                 {"Zebra.ConfigFile", kTemplate}});
    test::Driver().SetSettingsHandle(m_record);
    ASSERT_EQ(test::Driver().StartComm(0, 0, 0, 0), 1);
    std::atomic<bool> readEnded{false};
    std::thread reading([&] {
        const HVALUE value = hvCreate();
        const IORequest r = test::MakeRequest(IO_OP_READ, IO_N1_SPECIAL, 0, 4, 0);
        test::Driver().IO(&r, value);
        hvRelease(value);
        readEnded = true;
    });
    // The query is out: the read now waits for the printer's answer, holding the lock.
    for (int i = 0; i < 10000 && printer.Received() == 0; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    EXPECT_GT(printer.Received(), 0u);
    bool endedWhenShown = false;
    gui_test::DialogDriver driver([&](QDialog* d) {
        endedWhenShown = readEnded.load();
        gui_test::ClickCancel(d);
    });
    EXPECT_EQ(Run(), -1);
    reading.join();
    test::Driver().StopComm(0, 0, 0, 0);
    EXPECT_TRUE(driver.Ran());
    EXPECT_TRUE(endedWhenShown) << "the record was read beside a request";
}

} // namespace
