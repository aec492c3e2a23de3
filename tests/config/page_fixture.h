// A template editor page in a shown, active test window, constructed as the driver constructs
// it: with the module state current whose resources hold its template.
#pragma once

#include <QTest>
#include <QTextEdit>
#include <QWidget>
#include <gtest/gtest.h>
#include <memory>

#include "prandle_property_page.h"

class PageTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_window = std::make_unique<QWidget>();
        m_window->resize(640, 480);
        m_window->show();
        ASSERT_TRUE(QTest::qWaitForWindowActive(m_window.get()));
    }

    // Constructs the page, makes its window (the first load exchange) and shows it, as the
    // settings dialog does when the page is first activated.
    CPrandlePropertyPage& OpenPage(CConfigData& bag) {
        {
            AFX_MAINTAIN_STATE2 state(AfxGetStaticModuleState());
            m_page = std::make_unique<CPrandlePropertyPage>(&bag);
        }
        EXPECT_TRUE(m_page->CreatePage(m_window.get()));
        EXPECT_TRUE(m_page->OnSetActive());
        PageWidget()->show();
        return *m_page;
    }

    QWidget* PageWidget() const { return static_cast<QWidget*>(m_page->GetSafeHwnd()); }
    QTextEdit* Editor() const { return PageWidget()->findChild<QTextEdit*>("control1002"); }

    std::unique_ptr<QWidget> m_window;
    std::unique_ptr<CPrandlePropertyPage> m_page;
};
