// The template editor page's marker check, case by case, through the page's save exchange: the
// text typed into the editor, the message box, the selection, the focus and the bag.
#include <QApplication>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <ostream>
#include <string>

#include "gui_test_support.h"
#include "page_fixture.h"

namespace {

constexpr char kSetting[] = "Zebra.ConfigFile";
constexpr char kPreviousText[] = "[BEGIN]\r\n^XA^FDprevious^FS^XZ\r\n[END]\r\n";
constexpr char kCaption[] = "Corvane Driver ZEBRA Prandle v2.0.0 Build 1";

struct PairingCase {
    const char* name;
    const char* typed;   // the editor's text, LF line ends as the editor holds them
    const char* message; // null: the text is stored without a message
    int line = -1;       // the selected "[": block and index in the editor; -1: no selection
    int column = -1;
};

// Failures name the case.
void PrintTo(const PairingCase& c, std::ostream* os) {
    *os << c.name;
}

const PairingCase kCases[] = {
    {"EmptyText", "", nullptr},
    {"NoBracket", "^XA^FO50,50^FDHello^FS^XZ\n", nullptr},
    {"TwoSoundBlocks", "[BEGIN]\n^XA^FDone^FS^XZ\n[END]\n[BEGIN] second\n^XA^FDtwo^FS^XZ\n[END]\n",
     nullptr},
    {"MarkersWithinLines", "^XA [BEGIN] ^FD [END] ^XZ", nullptr},
    {"LowerCaseMarkersAreText", "[begin]\n^XA\n[end]\n[End]\n", nullptr},
    {"BeginCutShortAtTheEnd", "[BEGIN]\n[END]\n[BEGIN", nullptr},
    {"OtherBracketsAndLoneBrackets", "[TITLE] labels [\n[BEGIN]\n^FD[x]^FS [\n[END]\n[", nullptr},
    {"MultiByteText", "[BEGIN]\nGrüße, 東京 😀\n[END]\n", nullptr},
    {"EndOnFirstLine", "[END]\n[BEGIN]\n[END]\n", "Error: [END] without [BEGIN] in line 0!\n", 0,
     0},
    {"EndAfterClosedBlock", "[BEGIN]\n^XA\n[END]\n\n  [END]\n",
     "Error: [END] without [BEGIN] in line 4!\n", 4, 2},
    {"SecondEndOnTheSameLine", "[BEGIN][END][END]", "Error: [END] without [BEGIN] in line 0!\n", 0,
     12},
    // "Grüße 😀 " is 13 bytes but 9 editor positions: the selection must land on the "[".
    {"EndAfterMultiByteText", "Grüße 😀 [END]\n", "Error: [END] without [BEGIN] in line 0!\n", 0, 9},
    {"NestedBegin", "[BEGIN]\n^XA\n[BEGIN]\n[END]\n",
     "Error: [BEGIN] without previous [END] in line 2!\n", 2, 0},
    {"BeginInCommentCounts", "[BEGIN]\n// [BEGIN] old label\n[END]\n",
     "Error: [BEGIN] without previous [END] in line 1!\n", 1, 3},
    // With no [END], nothing is selected.
    {"EndsInsideBlock", "[BEGIN]\n^XA^XZ\n", "Error: [END] not found!\n"},
    {"EndCutShortInsideBlock", "[BEGIN]\n^XA\n[END", "Error: [END] not found!\n"},
    {"OnlyBegin", "[BEGIN]", "Error: [END] not found!\n"},
    {"SecondBlockLeftOpen", "[BEGIN]\n[END]\n  [BEGIN] two\n^XA\n", "Error: [END] not found!\n"},
};

std::string WithCrLf(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '\n')
            out += '\r';
        out += c;
    }
    return out;
}

class PairingTest : public PageTest, public ::testing::WithParamInterface<PairingCase> {};

TEST_P(PairingTest, SaveExchangeStoresOrReports) {
    const PairingCase& c = GetParam();
    CConfigData bag;
    bag.PutStr(kSetting, kPreviousText);
    CPrandlePropertyPage& page = OpenPage(bag);
    QTextEdit* editor = Editor();
    ASSERT_NE(editor, nullptr);
    editor->setPlainText(QString::fromUtf8(c.typed));
    // A selection the user made before: a report either replaces it or clears it.
    editor->selectAll();

    gui_test::MessageBoxes boxes;
    // An error is reported, never signalled to the exchange: the page may always be left.
    EXPECT_TRUE(page.OnKillActive());

    CString stored;
    bag.GetStr(kSetting, stored);
    if (!c.message) {
        EXPECT_TRUE(boxes.Calls().empty());
        EXPECT_EQ(stored.str(), WithCrLf(c.typed));
        return;
    }
    EXPECT_EQ(stored.str(), kPreviousText);
    ASSERT_EQ(boxes.Calls().size(), 1u);
    const AfxMessageBoxCall& box = boxes.Calls()[0];
    EXPECT_EQ(box.text, c.message);
    EXPECT_EQ(box.caption, kCaption);
    EXPECT_EQ(box.type, MB_OK | MB_ICONERROR);
    EXPECT_EQ(box.owner, page.GetSafeHwnd());

    const QTextCursor cursor = editor->textCursor();
    if (c.line < 0) {
        EXPECT_FALSE(cursor.hasSelection());
    } else {
        EXPECT_EQ(cursor.selectedText(), QStringLiteral("["));
        const QTextBlock block = editor->document()->findBlock(cursor.selectionStart());
        EXPECT_EQ(block.blockNumber(), c.line);
        EXPECT_EQ(cursor.selectionStart() - block.position(), c.column);
    }
    EXPECT_EQ(QApplication::focusWidget(), editor);
    // The edit stays in the editor until the next load.
    EXPECT_EQ(gui_test::EditorText(editor), c.typed);
}

INSTANTIATE_TEST_SUITE_P(Cases, PairingTest, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<PairingCase>& param) {
                             return std::string(param.param.name);
                         });

TEST_F(PageTest, LoadShowsTheBagTextAndAMissingSettingAsEmpty) {
    CConfigData bag;
    bag.PutStr(kSetting, kPreviousText);
    CPrandlePropertyPage& page = OpenPage(bag);
    EXPECT_EQ(gui_test::EditorText(Editor()), "[BEGIN]\n^XA^FDprevious^FS^XZ\n[END]\n");

    // Every activation after the first loads again, over whatever the editor held.
    bag.RemoveProperty(kSetting);
    Editor()->setPlainText(QStringLiteral("unsaved"));
    EXPECT_TRUE(page.OnSetActive());
    EXPECT_EQ(gui_test::EditorText(Editor()), "");
}

TEST_F(PageTest, DestroyingThePageLeavesTheBag) {
    CConfigData bag;
    bag.PutStr(kSetting, kPreviousText);
    OpenPage(bag);
    Editor()->setPlainText(QStringLiteral("[BEGIN]\nnew\n[END]\n"));
    m_page.reset();
    CString stored;
    bag.GetStr(kSetting, stored);
    EXPECT_EQ(stored.str(), kPreviousText);
}

} // namespace
