// The preview pane's view of the label, offscreen: fitted to the pane's width until the user
// zooms, one screen pixel a dot at 1:1 with scroll bars for what does not fit, steps in and out
// by the buttons and by Ctrl and the wheel (the wheel alone scrolls); and a template text in
// Windows-1252 read as the editor shows it.
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QTest>
#include <QTextCursor>
#include <QTextEdit>
#include <QToolButton>
#include <QWheelEvent>
#include <gtest/gtest.h>

#include "page_fixture.h"
#include "template_preview.h"

namespace {

// A 4 by 6 in label at 8 dots/mm: taller and wider than the pane.
const char* const kShipping = "[BEGIN] Shipping\r\n"
                              "^XA^PW812^LL1218\r\n"
                              "^FO20,20^A0N,30,30^FDSHIP TO^FS\r\n"
                              "^FO20,1100^GB772,100,100^FS\r\n"
                              "^XZ\r\n"
                              "[END]\r\n";

class PreviewZoom : public PageTest {
  protected:
    TemplatePreview* Pane() const {
        return PageWidget()->findChild<TemplatePreview*>("templatePreview");
    }
    QScrollArea* Scroll() const { return Pane()->findChild<QScrollArea*>("previewScroll"); }
    QSize Shown() const { return Pane()->findChild<QLabel*>("previewImage")->pixmap().size(); }
    void Click(const char* button) {
        auto* b = Pane()->findChild<QToolButton*>(button);
        ASSERT_NE(b, nullptr) << button;
        QTest::mouseClick(b, Qt::LeftButton);
    }
    void Wheel(Qt::KeyboardModifiers modifiers, int delta) {
        QWidget* viewport = Scroll()->viewport();
        const QPointF at(viewport->width() / 2.0, viewport->height() / 2.0);
        QWheelEvent event(at, viewport->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton,
                          modifiers, Qt::NoScrollPhase, false);
        QCoreApplication::sendEvent(viewport, &event);
    }
    // Opens the page with the cursor in the first template and waits for its drawing.
    void Open(const char* text) {
        m_bag.PutStr("Zebra.ConfigFile", text);
        OpenPage(m_bag);
        ASSERT_NE(Pane(), nullptr);
        const int before = Pane()->Redraws();
        QTextCursor c = Editor()->textCursor();
        c.setPosition(static_cast<int>(Editor()->toPlainText().indexOf("^XA")));
        Editor()->setTextCursor(c);
        QTRY_VERIFY_WITH_TIMEOUT(Pane()->Redraws() > before, 5000);
        ASSERT_FALSE(Pane()->Label().isNull());
    }
    CConfigData m_bag;
};

TEST_F(PreviewZoom, FitsTheWidthUntilZoomedAndScrollsAtOneToOne) {
    Open(kShipping);
    TemplatePreview* pane = Pane();
    QScrollArea* scroll = Scroll();
    ASSERT_NE(scroll, nullptr);
    // Fitted: the label's whole width in the pane, with no horizontal scrolling; its height
    // scrolls.
    EXPECT_TRUE(pane->FitsWidth());
    EXPECT_LE(Shown().width(), scroll->viewport()->width());
    EXPECT_GE(Shown().width(), scroll->viewport()->width() - 2);
    EXPECT_EQ(scroll->horizontalScrollBar()->maximum(), 0);
    EXPECT_GT(scroll->verticalScrollBar()->maximum(), 0);
    EXPECT_NEAR(Shown().height(), 1218 * pane->Scale(), 1);
    const double fitted = pane->Scale();

    // 1:1: a screen pixel a dot, scrolled both ways.
    Click("previewActualSize");
    EXPECT_FALSE(pane->FitsWidth());
    EXPECT_EQ(pane->Scale(), 1.0);
    EXPECT_EQ(Shown(), QSize(812, 1218));
    EXPECT_GT(scroll->horizontalScrollBar()->maximum(), 0);

    // The buttons step, and so does Ctrl with the wheel; the wheel alone scrolls.
    Click("previewZoomIn");
    EXPECT_DOUBLE_EQ(pane->Scale(), TemplatePreview::kZoomStep);
    Click("previewZoomOut");
    Click("previewZoomOut");
    EXPECT_DOUBLE_EQ(pane->Scale(), 1 / TemplatePreview::kZoomStep);
    Wheel(Qt::ControlModifier, 120);
    EXPECT_DOUBLE_EQ(pane->Scale(), 1.0);
    Wheel(Qt::ControlModifier, -120);
    EXPECT_DOUBLE_EQ(pane->Scale(), 1 / TemplatePreview::kZoomStep);
    const int top = scroll->verticalScrollBar()->value();
    Wheel(Qt::NoModifier, -120);
    EXPECT_DOUBLE_EQ(pane->Scale(), 1 / TemplatePreview::kZoomStep);
    EXPECT_GT(scroll->verticalScrollBar()->value(), top);
    // Zoom stops at its limit: for this label, the picture's size, not the largest factor.
    for (int i = 0; i < 40; ++i)
        Click("previewZoomIn");
    EXPECT_DOUBLE_EQ(pane->Scale(), pane->MaxScale());
    EXPECT_LT(pane->MaxScale(), TemplatePreview::kMaxScale);
    EXPECT_LE(double(Shown().width()) * Shown().height(), TemplatePreview::kMaxShownPixels * 1.01);
    EXPECT_GT(double(Shown().width()) * Shown().height(), TemplatePreview::kMaxShownPixels * 0.9);

    // Fit again, and a wider pane fits anew; a zoomed pane keeps its zoom when it grows.
    Click("previewFit");
    EXPECT_TRUE(pane->FitsWidth());
    EXPECT_DOUBLE_EQ(pane->Scale(), fitted);
    m_window->resize(1200, 700);
    m_page->MoveWindow(0, 0, 1200, 700);
    QTRY_VERIFY_WITH_TIMEOUT(pane->Scale() > fitted * 1.3, 5000);
    EXPECT_GE(Shown().width(), scroll->viewport()->width() - 2);
    Click("previewActualSize");
    m_page->MoveWindow(0, 0, 900, 600);
    QTest::qWait(50);
    EXPECT_EQ(pane->Scale(), 1.0);
}

TEST_F(PreviewZoom, AnEightBitTextIsReadAsTheEditorShowsIt) {
    // Windows-1252: "ä" is E4, "€" is 80; not UTF-8, and stored as it is.
    Open("[BEGIN] K\xE4se \x80 5\r\n"
         "^XA^PW200^LL100^FO10,10^GB50,40,40^FS^FX Gr\xFC\xDF"
         "e\r\n"
         "^XZ\r\n"
         "[END]\r\n");
    TemplatePreview* pane = Pane();
    const QString shown = QString::fromUtf8("K\xC3\xA4se \xE2\x82\xAC 5");
    EXPECT_TRUE(Editor()->toPlainText().contains(shown));
    EXPECT_EQ(pane->Title(), QStringLiteral("Template 0: ") + shown);
    EXPECT_TRUE(pane->Messages().isEmpty()) << pane->Messages().join('\n').toStdString();
    EXPECT_EQ(pane->Label().size(), QSize(200, 100));
}

TEST_F(PreviewZoom, AUtf8TextStaysUtf8) {
    // The same title in UTF-8 is not read byte for byte.
    Open("[BEGIN] K\xC3\xA4se\r\n"
         "^XA^PW200^LL100^FO10,10^GB50,40,40^FS\r\n"
         "^XZ\r\n"
         "[END]\r\n");
    EXPECT_EQ(Pane()->Title(), QString::fromUtf8("Template 0: K\xC3\xA4se"));
}

} // namespace
