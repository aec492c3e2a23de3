// The template page's preview pane, offscreen: it draws the template under the cursor, moves
// with the cursor from template to template, redraws a pause after typing, lists what the
// renderer and the template check found, and a click on a finding puts the cursor there.
#include <QListWidget>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <gtest/gtest.h>

#include "page_fixture.h"
#include "template_preview.h"

namespace {

// Two templates with a comment between and around them; CR LF as the settings keep them.
const char* const kText = "// labels\r\n"
                          "[BEGIN] Box\r\n"
                          "^XA^PW200^LL100\r\n"
                          "^FO10,10^GB50,40,40^FS // a box\r\n"
                          "^XZ\r\n"
                          "[END]\r\n"
                          "between\r\n"
                          "[BEGIN] Tag\r\n"
                          "^XA^PW300^LL150^FO5,5^A0N,30,30^FDWeight &5^FS^QQ1\r\n"
                          "^XZ\r\n"
                          "[END]\r\n";

class PreviewPane : public PageTest {
  protected:
    TemplatePreview* Pane() const {
        return PageWidget()->findChild<TemplatePreview*>("templatePreview");
    }

    // Puts the cursor on the first character of what in the editor's text.
    void CursorAt(const QString& what) {
        QTextEdit* editor = Editor();
        const int at = static_cast<int>(editor->toPlainText().indexOf(what));
        ASSERT_GE(at, 0) << what.toStdString();
        QTextCursor c = editor->textCursor();
        c.setPosition(at);
        editor->setTextCursor(c);
    }

    // Waits out the typing pause: the pane has redrawn once more than before.
    void WaitForRedraw(int before) { QTRY_VERIFY_WITH_TIMEOUT(Pane()->Redraws() > before, 5000); }
};

bool Black(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y)) < 128;
}

TEST_F(PreviewPane, FollowsTheCursorFromTemplateToTemplate) {
    CConfigData bag;
    bag.PutStr("Zebra.ConfigFile", kText);
    OpenPage(bag);
    TemplatePreview* pane = Pane();
    ASSERT_NE(pane, nullptr);
    // The cursor starts on the comment line, in no template.
    EXPECT_EQ(pane->TemplateShown(), -1);
    EXPECT_TRUE(pane->Label().isNull());

    int redraws = pane->Redraws();
    CursorAt("^FO10,10");
    WaitForRedraw(redraws);
    EXPECT_EQ(pane->TemplateShown(), 0);
    ASSERT_EQ(pane->Label().size(), QSize(200, 100));
    EXPECT_TRUE(Black(pane->Label(), 10, 10));
    EXPECT_TRUE(Black(pane->Label(), 59, 49));
    EXPECT_FALSE(Black(pane->Label(), 60, 50));
    EXPECT_TRUE(pane->Messages().isEmpty()) << pane->Messages().join('\n').toStdString();

    redraws = pane->Redraws();
    CursorAt("^FDWeight");
    WaitForRedraw(redraws);
    EXPECT_EQ(pane->TemplateShown(), 1);
    EXPECT_EQ(pane->Label().size(), QSize(300, 150));
    // The tag is drawn as its own text, and the command the preview cannot draw is listed.
    const QStringList messages = pane->Messages();
    ASSERT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
    EXPECT_EQ(messages[0].toStdString(), "line 9: ^QQ: not drawn by the preview; ignored");

    redraws = pane->Redraws();
    CursorAt("between");
    WaitForRedraw(redraws);
    EXPECT_EQ(pane->TemplateShown(), -1);
}

TEST_F(PreviewPane, RedrawsAPauseAfterTypingAndAFindingLeadsToItsPlace) {
    CConfigData bag;
    bag.PutStr("Zebra.ConfigFile", kText);
    CPrandlePropertyPage& page = OpenPage(bag);
    TemplatePreview* pane = Pane();
    ASSERT_NE(pane, nullptr);
    const int opened = pane->Redraws();
    CursorAt("^XZ");
    WaitForRedraw(opened);
    ASSERT_EQ(pane->TemplateShown(), 0);
    EXPECT_FALSE(Black(pane->Label(), 150, 70));

    // Several keys in a row give one redraw after the pause, with what was typed.
    const int redraws = pane->Redraws();
    QTest::keyClicks(Editor(), "^FO140,60^GB20,20,20^FS^ZZ");
    EXPECT_EQ(pane->Redraws(), redraws) << "no redraw before the pause";
    WaitForRedraw(redraws);
    QTest::qWait(TemplatePreview::kPauseMs * 2);
    EXPECT_EQ(pane->Redraws(), redraws + 1);
    EXPECT_TRUE(Black(pane->Label(), 150, 70));
    QStringList messages = pane->Messages();
    ASSERT_EQ(messages.size(), 1) << messages.join('\n').toStdString();
    EXPECT_EQ(messages[0].toStdString(), "line 5: ^ZZ: not drawn by the preview; ignored");

    // A click on the finding selects the "^" of ^ZZ in the editor.
    auto* list = pane->findChild<QListWidget*>("previewMessages");
    ASSERT_NE(list, nullptr);
    const QRect item = list->visualItemRect(list->item(0));
    QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, item.center());
    EXPECT_EQ(Editor()->textCursor().selectedText().toStdString(), "^");
    const int at = static_cast<int>(Editor()->toPlainText().indexOf("^ZZ"));
    EXPECT_EQ(Editor()->textCursor().selectionStart(), at);

    // The page stores what it stored before: the edited text, checked, on save.
    EXPECT_TRUE(page.OnKillActive());
    CString stored;
    bag.GetStr("Zebra.ConfigFile", stored);
    EXPECT_NE(stored.str().find("^FO140,60^GB20,20,20^FS^ZZ"), std::string::npos);
}

} // namespace
