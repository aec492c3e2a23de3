// The window part of the framework layer as the template editor page uses it: run-time class
// information, templates from the current module, dialog units, the rich edit control's
// text, positions and lines, and message boxes.
#include <QApplication>
#include <QFontInfo>
#include <QFontMetrics>
#include <QTest>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <QTextEdit>
#include <QTextLayout>
#include <cmath>
#include <cstring>
#include <memory>
#include <ostream>
#include <string>

#include "gui_test_support.h"
#include "page_fixture.h"
#include "prandle_resources.h"

namespace {

// The style of the controls these tests make themselves; the test for the Enter key takes
// ES_WANTRETURN out again.
constexpr DWORD kEditorStyle =
    WS_CHILD | WS_VISIBLE | WS_BORDER | WS_VSCROLL | WS_TABSTOP | ES_MULTILINE | ES_WANTRETURN;

TEST(RuntimeClass, PageDeclaresItsClassAndBaseWithoutCreationByName) {
    CConfigData bag;
    // A page looks up its template in the module current at its construction, so the switch has to
    // come before page.
    AFX_MAINTAIN_STATE2 state(AfxGetStaticModuleState());
    const CPrandlePropertyPage page(&bag);
    const CRuntimeClass* c = page.GetRuntimeClass();
    EXPECT_STREQ(c->m_lpszClassName, "CPrandlePropertyPage");
    EXPECT_EQ(c->m_pBaseClass, RUNTIME_CLASS(CPropertyPage));
    // A null creation function marks a class that cannot be made by name, and CreateObject then
    // answers null instead of an object.
    EXPECT_EQ(c->m_pfnCreateObject, nullptr);
    EXPECT_EQ(c->CreateObject(), nullptr);
    EXPECT_TRUE(page.IsKindOf(RUNTIME_CLASS(CPropertyPage)));
    EXPECT_TRUE(page.IsKindOf(RUNTIME_CLASS(CWnd)));
    EXPECT_TRUE(page.IsKindOf(RUNTIME_CLASS(CObject)));
    EXPECT_FALSE(page.IsKindOf(RUNTIME_CLASS(CRichEditCtrl)));

    std::string chain;
    // Walks from the page to CObject, whose base is null. Comparing the whole string also catches
    // a class that is missing from the chain or out of order.
    for (const CRuntimeClass* k = c; k; k = k->m_pBaseClass)
        chain += std::string(k->m_lpszClassName) + " ";
    EXPECT_EQ(chain, "CPrandlePropertyPage CPropertyPage CDialog CWnd CCmdTarget CObject ");
}

// Opens the page's message map to the test.
class MapProbe : public CPrandlePropertyPage {
  public:
    using CPrandlePropertyPage::CPrandlePropertyPage;
    using CPrandlePropertyPage::GetMessageMap;
    // The base class's own map, for comparison with the one the page's map points to.
    static const AFX_MSGMAP* PropertyPageMap() { return CPropertyPage::GetThisMessageMap(); }
};

TEST(MessageMap, PageHasAnEmptyMapOverThePropertyPages) {
    CConfigData bag;
    const MapProbe page(&bag);
    const AFX_MSGMAP* map = page.GetMessageMap();
    // A message number of 0 marks the end of a map's entries, so finding it first means that the
    // page handles no message itself.
    EXPECT_EQ(map->lpEntries[0].nMessage, 0u);
    EXPECT_EQ(map->pfnGetBaseMap(), MapProbe::PropertyPageMap());
    EXPECT_NE(map, MapProbe::PropertyPageMap());
}

TEST_F(PageTest, TemplateComesFromTheModuleCurrentAtConstruction) {
    CConfigData bag;
    AFX_MODULE_STATE withoutResources("without resources");
    // Declared outside the block so that the page outlives the module switch in which it was
    // built.
    std::unique_ptr<CPrandlePropertyPage> lost;
    {
        AFX_MAINTAIN_STATE2 state(&withoutResources);
        lost = std::make_unique<CPrandlePropertyPage>(&bag);
    }
    // Construction succeeds without a template; the lack shows as a null template, an empty title
    // and a CreatePage that returns false.
    EXPECT_EQ(lost->GetTemplate(), nullptr);
    EXPECT_EQ(lost->GetPageTitle(), "");
    EXPECT_FALSE(lost->CreatePage(m_window.get()));

    // Found at construction, the template stays the page's whatever is current later.
    std::unique_ptr<CPrandlePropertyPage> found;
    {
        AFX_MAINTAIN_STATE2 state(AfxGetStaticModuleState());
        found = std::make_unique<CPrandlePropertyPage>(&bag);
    }
    // Makes the module without resources current again, so a page that searched anew in CreatePage
    // would fail here.
    AFX_MAINTAIN_STATE2 state(&withoutResources);
    ASSERT_NE(found->GetTemplate(), nullptr);
    EXPECT_EQ(found->GetTemplate()->id, IDD_PRANDLE_PAGE);
    EXPECT_EQ(found->GetPageTitle(), "Prandle");
    EXPECT_TRUE(found->CreatePage(m_window.get()));
}

TEST_F(PageTest, LayoutIsInDialogUnitsOfTheTemplateFont) {
    CConfigData bag;
    OpenPage(bag);
    QFont expected = QApplication::font();
    // QFontInfo tells the family really used, not the one asked for. The test therefore expects MS
    // Sans Serif only where it is installed, and elsewhere the application's font, in both cases
    // at 8 points.
    if (QFontInfo(QFont(QStringLiteral("MS Sans Serif"), 8)).family() ==
        QStringLiteral("MS Sans Serif"))
        expected = QFont(QStringLiteral("MS Sans Serif"));
    expected.setPointSize(8);
    const QFontMetrics metrics(expected);
    // The average letter width, rounded. The 52 letters divided by 26 give twice the average, and
    // adding 1 before halving rounds it: 338 pixels give 13, then 14, then 7, for an average of
    // 6.5.
    const int avgw = (metrics.horizontalAdvance(
                          QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz")) /
                          26 +
                      1) /
                     2;
    const int h = metrics.height();
    // Four horizontal units are one average letter width and eight vertical ones the font's
    // height. With a width of 7 pixels, 280 units are 490 pixels.
    auto x = [&](int du) { return static_cast<int>(std::lround(du * avgw / 4.0)); };
    auto y = [&](int du) { return static_cast<int>(std::lround(du * h / 8.0)); };

    EXPECT_EQ(PageWidget()->font().family(), expected.family());
    EXPECT_EQ(PageWidget()->font().pointSize(), 8);
    EXPECT_EQ(PageWidget()->size(), QSize(x(280), y(180)));
    const SIZE size = m_page->GetPageSize();
    EXPECT_EQ(QSize(size.cx, size.cy), QSize(x(280), y(180)));
    // The editor and the preview pane beside it share the editor's place in the template.
    const QWidget* pane = PageWidget()->findChild<QWidget*>("templatePreview");
    ASSERT_NE(pane, nullptr);
    // The rectangle around both widgets has to fill the editor's place exactly, and the check on
    // right and left below makes sure that they do not overlap.
    EXPECT_EQ(Editor()->geometry().united(pane->geometry()), QRect(x(5), y(4), x(269), y(171)));
    EXPECT_EQ(Editor()->geometry().topLeft(), QPoint(x(5), y(4)));
    EXPECT_EQ(Editor()->height(), y(171));
    EXPECT_LT(Editor()->geometry().right(), pane->geometry().left());
    EXPECT_EQ(Editor()->font().pointSize(), 8);

    // A RECT holds edges, not sizes: 274 is 5 + 269 and 175 is 4 + 171, the editor's place from
    // above. Each edge is converted by itself.
    RECT r{5, 4, 274, 175};
    m_page->MapDialogRect(&r);
    EXPECT_EQ(r.left, x(5));
    EXPECT_EQ(r.top, y(4));
    EXPECT_EQ(r.right, x(274));
    EXPECT_EQ(r.bottom, y(175));
}

TEST_F(PageTest, EditorWrapsTakesEnterAndHasNoTextLimit) {
    CConfigData bag;
    CPrandlePropertyPage& page = OpenPage(bag);
    QTextEdit* editor = Editor();
    EXPECT_EQ(editor->lineWrapMode(), QTextEdit::WidgetWidth);
    EXPECT_EQ(editor->horizontalScrollBarPolicy(), Qt::ScrollBarAlwaysOff);
    EXPECT_EQ(editor->verticalScrollBarPolicy(), Qt::ScrollBarAsNeeded);

    editor->setFocus();
    QTest::keyClicks(editor, "[BEGIN]");
    QTest::keyClick(editor, Qt::Key_Return);
    QTest::keyClicks(editor, "[END]");
    EXPECT_EQ(gui_test::EditorText(editor), "[BEGIN]\n[END]");
    // Leaving the page is what writes the editor's text to the bag, where the line end typed as
    // Enter is stored as CR LF.
    EXPECT_TRUE(page.OnKillActive());
    CString stored;
    bag.GetStr("Zebra.ConfigFile", stored);
    EXPECT_EQ(stored.str(), "[BEGIN]\r\n[END]");

    std::string big = "[BEGIN]\r\n";
    // More than 200000 bytes, so that a limit on the text or a length kept in 16 bits would show
    // as a cut.
    while (big.size() < 200000)
        big += "^XA^FO20,20^A0N,30,30^FDa line of a long template^FS^XZ\r\n";
    big += "[END]\r\n";
    bag.PutStr("Zebra.ConfigFile", big.c_str());
    EXPECT_TRUE(page.OnSetActive());
    // Empties the stored value while the editor holds the text, so what is read back below can
    // only have come from the editor.
    bag.PutStr("Zebra.ConfigFile", "");
    EXPECT_TRUE(page.OnKillActive());
    bag.GetStr("Zebra.ConfigFile", stored);
    EXPECT_EQ(stored.str(), big);
}

// A rich edit control made directly in a test window.
class RichEditTest : public PageTest {
  protected:
    // The order matters: the control's parent needs a window before the control can be made in it.
    // A failed ASSERT here ends SetUp, and the test body is then not run.
    void SetUp() override {
        PageTest::SetUp();
        ASSERT_TRUE(AfxInitRichEdit());
        ASSERT_TRUE(m_parent.Attach(m_window.get()));
        ASSERT_TRUE(m_edit.Create(kEditorStyle, RECT{10, 10, 310, 210}, &m_parent, 7));
    }
    // The control goes first, while its parent still has a window. m_parent only borrows the
    // window that m_window owns, so it is detached and not destroyed.
    void TearDown() override {
        m_edit.DestroyWindow();
        m_parent.Detach();
    }
    // The window handle is the Qt widget itself, which lets a test look at the editor behind the
    // control's back.
    QTextEdit* Widget() const { return static_cast<QTextEdit*>(m_edit.GetSafeHwnd()); }

    CWnd m_parent;
    CRichEditCtrl m_edit;
};

TEST_F(RichEditTest, TextCrossesAsUtf8WithCrLf) {
    m_edit.SetWindowText("one\r\ntwo\nthree\rfour ü😀");
    // CR LF, LF and a lone CR each end one line, which makes four.
    EXPECT_EQ(Widget()->document()->blockCount(), 4);
    CString text;
    m_edit.GetWindowText(text);
    EXPECT_EQ(text.str(), "one\r\ntwo\nthree\rfour ü😀") << "untouched, the text is as it was set";
    EXPECT_EQ(m_edit.GetWindowTextLength(), text.GetLength());
    QTextCursor end(Widget()->document());
    end.movePosition(QTextCursor::End);
    end.insertText(QStringLiteral("!"));
    m_edit.GetWindowText(text);
    // After an edit the text is built anew with CR LF at each line end. The lone LF and the lone
    // CR grow by a byte each, and the length has to follow.
    EXPECT_EQ(text.str(), "one\r\ntwo\r\nthree\r\nfour ü😀!");
    EXPECT_EQ(m_edit.GetWindowTextLength(), text.GetLength());
    EXPECT_EQ(m_edit.GetDlgCtrlID(), 7);
    HWND found = nullptr;
    m_parent.GetDlgItem(7, &found);
    EXPECT_EQ(found, m_edit.GetSafeHwnd());

    // A line break typed with Shift+Enter is a line end like any other.
    Widget()->setPlainText(QStringLiteral("a") + QChar(QChar::LineSeparator) + QStringLiteral("b"));
    m_edit.GetWindowText(text);
    EXPECT_EQ(text.str(), "a\r\nb");
}

// One text and what the control makes of it. shown is null where the displayed text is not
// compared. The name becomes part of the test's name, which allows letters, digits and
// underscores.
struct EncodingCase {
    const char* name;
    std::string bytes;    // set with WM_SETTEXT
    const char* shown;    // the editor's text, UTF-8, LF line ends
    long codePage;        // EM_GETCODEPAGE
    std::string afterEdit; // the text once "!" is typed at its end
};

// Failures name the case.
void PrintTo(const EncodingCase& c, std::ostream* os) {
    *os << c.name;
}

std::string AllHighBytes() {
    std::string bytes;
    // Counts in an int, since a single-byte counter could not pass 0xFF to end the loop.
    for (int b = 0x80; b <= 0xFF; ++b)
        bytes += static_cast<char>(b);
    return bytes;
}

// Some literals are split behind a hex escape because the next character is a hex digit too:
// without the gap, the e after \xDF and the 5 after \xA3 would be read as part of the escape.
const EncodingCase kEncodings[] = {
    {"Utf8", "[BEGIN] Grüße\n^FD£5 €^FS\r[END]", "[BEGIN] Grüße\n^FD£5 €^FS\n[END]", CP_UTF8,
     "[BEGIN] Grüße\r\n^FD£5 €^FS\r\n[END]!"},
    {"Windows1252", "[BEGIN] Gr\xF6\xDF" "e\r\n^FD\xA3" "5 \x80^FS\n", "[BEGIN] Größe\n^FD£5 €^FS\n",
     1252, "[BEGIN] Gr\xF6\xDF" "e\r\n^FD\xA3" "5 \x80^FS\r\n!"},
    // A lone byte that would start a UTF-8 sequence makes the whole text single-byte.
    {"OneStrayByte", "ü and \xFC", "Ã¼ and ü", 1252, "\xC3\xBC and \xFC!"},
    // Every byte from 0x80, the five that the code page leaves unassigned included.
    {"EveryHighByte", AllHighBytes(), nullptr, 1252, AllHighBytes() + "!"},
    {"Empty", "", "", CP_UTF8, "!"},
};

class RichEditEncodingTest : public RichEditTest,
                             public ::testing::WithParamInterface<EncodingCase> {};

TEST_P(RichEditEncodingTest, UntouchedComesBackByteForByteAndAnEditKeepsTheCodePage) {
    const EncodingCase& c = GetParam();
    m_edit.SetWindowText(c.bytes.c_str());
    if (c.shown) {
        EXPECT_EQ(Widget()->toPlainText().toStdString(), c.shown);
    }
    // The code page follows from the bytes alone: the test sets the text and no encoding.
    EXPECT_EQ(m_edit.SendMessage(EM_GETCODEPAGE), c.codePage);
    CString text;
    m_edit.GetWindowText(text);
    EXPECT_EQ(text.str(), c.bytes);
    // Positions are bytes of that text: select the last byte.
    if (!c.bytes.empty()) {
        // Counts in the text as it was set. The Windows1252 case ends in a lone LF, which is one
        // byte here and not the two of a CR LF.
        const long last = static_cast<long>(c.bytes.size()) - 1;
        m_edit.SetSel(last, last + 1);
        // Starts from -2, which no case expects, so a GetSel that wrote nothing would be noticed.
        long start = -2, end = -2;
        m_edit.GetSel(start, end);
        EXPECT_EQ(start, last);
        EXPECT_EQ(end, last + 1);
    }
    // -1 says that the code page can hold each character of the text.
    EXPECT_EQ(m_edit.SendMessage(EM_FINDUNMAPPED), -1);

    QTextCursor cursor(Widget()->document());
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(QStringLiteral("!"));
    m_edit.GetWindowText(text);
    EXPECT_EQ(text.str(), c.afterEdit);
    EXPECT_EQ(m_edit.SendMessage(EM_FINDUNMAPPED), -1);
    // Taking the edit back gives the text as it was set again.
    cursor.deletePreviousChar();
    m_edit.GetWindowText(text);
    // In the Utf8 case this brings back the lone LF and the lone CR, although the edit had turned
    // both into CR LF.
    EXPECT_EQ(text.str(), c.bytes);
}

INSTANTIATE_TEST_SUITE_P(Cases, RichEditEncodingTest, ::testing::ValuesIn(kEncodings),
                         [](const ::testing::TestParamInfo<EncodingCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(RichEditTest, CharacterTheCodePageCannotHoldIsFound) {
    m_edit.SetWindowText("Gr\xF6\xDF" "e\r\n");
    Widget()->moveCursor(QTextCursor::End);
    Widget()->insertPlainText(QStringLiteral("東京 €"));
    CString text;
    m_edit.GetWindowText(text);
    // The text stays in code page 1252 after the edit. It has the euro sign, at 0x80, but neither
    // of the two Japanese characters, and each of those becomes one question mark.
    EXPECT_EQ(text.str(), "Gr\xF6\xDF" "e\r\n?? \x80");
    // The first such character is at byte 7: five letters of one byte each, then CR and LF, take 0
    // to 6.
    EXPECT_EQ(m_edit.SendMessage(EM_FINDUNMAPPED), 7);
    // The position found can be given straight to SetSel, which then selects the character itself,
    // not the question mark that stands for it in the bytes.
    m_edit.SetSel(7, 8);
    EXPECT_EQ(Widget()->textCursor().selectedText(), QStringLiteral("東"));
    EXPECT_EQ(m_edit.LineFromChar(7), 1);
}

TEST_F(RichEditTest, FixedPitchFaceStandsInForAMissingOne) {
    CHARFORMAT format{};
    format.cbSize = sizeof format;
    // Only the members named in the mask count, so the face and the size are set and the rest is
    // left alone.
    format.dwMask = CFM_FACE | CFM_SIZE;
    format.bPitchAndFamily = FIXED_PITCH | FF_MODERN;
    // Copies at most one byte less than the array holds; the last one stays zero from the
    // initialisation and ends the name.
    std::strncpy(format.szFaceName, "No Such Face Anywhere", sizeof format.szFaceName - 1);
    // The unit is a twentieth of a point: 200 / 20 = 10.
    format.yHeight = 200; // 10 points
    EXPECT_TRUE(m_edit.SetDefaultCharFormat(format));
    EXPECT_TRUE(QFontInfo(Widget()->font()).fixedPitch()) << QFontInfo(Widget()->font()).family().toStdString();
    EXPECT_EQ(Widget()->font().pointSize(), 10);
}

// A selection asked for and the one that results. In selected, a line end is U+2029, the character
// that Qt puts there in a cursor's selected text.
struct SelectionCase {
    const char* name;
    long start, end;       // given to SetSel
    const char* selected;  // what the control then selects
    long gotStart, gotEnd; // what GetSel answers
};

// Failures name the case.
void PrintTo(const SelectionCase& c, std::ostream* os) {
    *os << c.name;
}

// "Grüße\r\n😀 [x]": bytes G0 r1 ü2-3 ß4-5 e6 CR7 LF8 😀9-12 space13 [14 x15 ]16, 17 in all.
const SelectionCase kSelections[] = {
    {"Bracket", 14, 15, "[", 14, 15},
    {"Everything", 0, -1, "Grüße\u2029😀 [x]", 0, 17},
    {"ToTheEnd", 13, -1, " [x]", 13, 17},
    {"NoneWithStartMinusOne", -1, 0, "", 7, 7},
    {"InsideACharacterWidens", 3, 4, "ü", 2, 4},
    {"LineEndIsOneStep", 7, 9, "\u2029", 7, 9},
    {"EmptyBetweenCrAndLf", 8, 8, "", 7, 7},
    {"Reversed", 15, 14, "[", 14, 15},
    {"BeyondTheEnd", 100, 200, "", 17, 17},
};

class RichEditSelectionTest : public RichEditTest,
                              public ::testing::WithParamInterface<SelectionCase> {};

TEST_P(RichEditSelectionTest, PositionsAreBytesOfTheCrLfText) {
    const SelectionCase& c = GetParam();
    m_edit.SetWindowText("Grüße\r\n😀 [x]");
    // Puts the caret at a known place first. The case with start -1 selects nothing and leaves the
    // caret there, hence its 7 and 7.
    m_edit.SetSel(7, 7);
    // An end of -1 means the end of the text, and positions beyond it become 17. One inside a
    // character moves to the character's edge: 3 to 4 touches the second byte of ü and selects 2
    // to 4, and 8, between CR and LF, goes back to 7.
    m_edit.SetSel(c.start, c.end);
    EXPECT_EQ(Widget()->textCursor().selectedText().toStdString(), c.selected);
    long start = -2, end = -2;
    m_edit.GetSel(start, end);
    EXPECT_EQ(start, c.gotStart);
    EXPECT_EQ(end, c.gotEnd);
}

INSTANTIATE_TEST_SUITE_P(Cases, RichEditSelectionTest, ::testing::ValuesIn(kSelections),
                         [](const ::testing::TestParamInfo<SelectionCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(RichEditTest, LinesCountAsShownWithWrapping) {
    std::string text;
    // The phrase has 15 characters, so the loop stops at 27 of them, 405 characters.
    while (text.size() < 400)
        text += "wrapping words ";
    // The second line starts behind the first one's CR LF, at 405 + 2 = 407.
    const long secondLine = static_cast<long>(text.size()) + 2;
    text += "\r\nsecond\r\nthird";
    m_edit.SetWindowText(text.c_str());

    EXPECT_EQ(m_edit.LineFromChar(0), 0);
    // Counts the rows into which the first paragraph is wrapped. The number depends on the font,
    // so the checks below are relative to it.
    const int firstLines = Widget()->document()->firstBlock().layout()->lineCount();
    ASSERT_GE(firstLines, 2); // 400 characters do not fit 300 pixels
    EXPECT_EQ(m_edit.SendMessage(EM_EXLINEFROMCHAR, 0, secondLine), firstLines);
    // Eight bytes on, behind "second" and its CR LF, is the start of "third".
    EXPECT_EQ(m_edit.LineFromChar(secondLine + 8), firstLines + 1);
    // A position far beyond the text gives the last line.
    EXPECT_EQ(m_edit.LineFromChar(1000000), firstLines + 1);
    EXPECT_EQ(m_edit.GetLineCount(), firstLines + 2);
    EXPECT_EQ(m_edit.LineFromChar(secondLine - 3), firstLines - 1); // the first line's last row

    // A control that was never shown counts the same lines at the same size.
    QWidget hidden;
    // Wrapping depends on the font, so the hidden parent takes the shown window's font before the
    // control is made in it.
    hidden.setFont(m_window->font());
    CWnd hiddenParent;
    ASSERT_TRUE(hiddenParent.Attach(&hidden));
    CRichEditCtrl unshown;
    ASSERT_TRUE(unshown.Create(kEditorStyle, RECT{10, 10, 310, 210}, &hiddenParent, 8));
    unshown.SetWindowText(text.c_str());
    EXPECT_EQ(unshown.LineFromChar(secondLine), firstLines);
    // Same order as in TearDown: the control first, then the parent lets go of a widget that lives
    // on the stack.
    unshown.DestroyWindow();
    hiddenParent.Detach();
}

TEST_F(RichEditTest, EnterBreaksTheLineOnlyWithWantReturn) {
    CRichEditCtrl plain;
    // The same style without ES_WANTRETURN, placed below the fixture's control. Both get the same
    // keys, so the style alone accounts for the difference in the text.
    ASSERT_TRUE(plain.Create(kEditorStyle & ~ES_WANTRETURN, RECT{10, 220, 310, 260}, &m_parent, 9));
    for (CRichEditCtrl* edit : {&m_edit, &plain}) {
        auto* widget = static_cast<QTextEdit*>(edit->GetSafeHwnd());
        widget->setFocus();
        QTest::keyClicks(widget, "a");
        QTest::keyClick(widget, Qt::Key_Return);
        QTest::keyClicks(widget, "b");
    }
    CString text;
    m_edit.GetWindowText(text);
    EXPECT_EQ(text.str(), "a\r\nb");
    plain.GetWindowText(text);
    EXPECT_EQ(text.str(), "ab");
}

TEST_F(RichEditTest, WindowDestroyedFirstLeavesTheObjectWithout) {
    // Deletes the widget without the control's help, as happens when Qt destroys a window first.
    // The control has to notice, since a kept handle would point to freed memory; TearDown also
    // calls DestroyWindow on it afterwards.
    delete Widget();
    EXPECT_EQ(m_edit.GetSafeHwnd(), nullptr);
    EXPECT_EQ(m_edit.LineFromChar(0), 0);
}

// One box type, and whether the watch should count it as an error.
struct BoxCase {
    const char* name;
    UINT type;
    bool error;
};

// Failures name the case.
void PrintTo(const BoxCase& c, std::ostream* os) {
    *os << c.name;
}

// The icon decides what is an error, not the buttons: MB_YESNO with the error icon counts, a
// warning does not.
const BoxCase kBoxes[] = {
    {"Error", MB_OK | MB_ICONERROR, true},
    {"ErrorWithButtons", MB_YESNO | MB_ICONERROR, true},
    {"Warning", MB_OK | MB_ICONWARNING, false},
    {"Information", MB_OKCANCEL | MB_ICONINFORMATION, false},
    {"Plain", MB_OK, false},
};

class MessageBoxTest : public RichEditTest, public ::testing::WithParamInterface<BoxCase> {};

TEST_P(MessageBoxTest, HookReadsWhatWouldBeShownAndTheWatchSeesErrors) {
    const BoxCase& c = GetParam();
    // boxes and watch have to exist before the first message box, as they see the calls made
    // during their lifetime.
    gui_test::MessageBoxes boxes;
    AfxMessageBoxWatch watch;
    // IDOK comes back even for MB_YESNO, which has no OK button: the answer is the hook's, and
    // nobody has to press anything.
    EXPECT_EQ(m_edit.MessageBox("Text\n", "Caption", c.type), IDOK);
    EXPECT_EQ(watch.ErrorShown(), c.error);
    EXPECT_EQ(AfxMessageBox("Second"), IDOK);
    ASSERT_EQ(boxes.Calls().size(), 2u);
    EXPECT_EQ(boxes.Calls()[0].text, "Text\n");
    EXPECT_EQ(boxes.Calls()[0].caption, "Caption");
    EXPECT_EQ(boxes.Calls()[0].type, c.type);
    EXPECT_EQ(boxes.Calls()[0].owner, m_edit.GetSafeHwnd());
    // AfxMessageBox was given neither a caption nor an owner here; the application's name and the
    // test's window take their place.
    EXPECT_EQ(boxes.Calls()[1].caption, QApplication::applicationName().toStdString());
    EXPECT_EQ(boxes.Calls()[1].owner, static_cast<HWND>(m_window.get()));
}

INSTANTIATE_TEST_SUITE_P(Cases, MessageBoxTest, ::testing::ValuesIn(kBoxes),
                         [](const ::testing::TestParamInfo<BoxCase>& param) {
                             return std::string(param.param.name);
                         });

} // namespace
