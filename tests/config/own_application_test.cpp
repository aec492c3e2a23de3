// A host without a QApplication of its own: the settings dialog makes one and leaves the rest
// of the host's process as it found it. A binary of its own, since the application it makes
// lives as long as the process.
#include <QApplication>
#include <QDialog>
#include <clocale>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "gui_test_support.h"
#include "tessel.h"

namespace {

TEST(OwnApplication, DialogKeepsTheHostsLocaleAndQuitSetting) {
    ASSERT_EQ(QCoreApplication::instance(), nullptr);
    // The environment names a locale; the host runs in "C" all the same, as C programs do.
    setenv("LC_ALL", "C.UTF-8", 1);
    ASSERT_NE(std::setlocale(LC_ALL, "C"), nullptr);
    for (int run = 0; run < 2; ++run) {
        SCOPED_TRACE(run == 0 ? "the dialog makes the application" : "the application is there");
        gui_test::DialogDriver driver([](QDialog* d) { gui_test::ClickOk(d); });
        CConfigData bag;
        CPtrList pages;
        EXPECT_EQ(IOConfigDialog(bag, nullptr, "Settings", &pages), 1);
        EXPECT_TRUE(driver.Ran());
        EXPECT_NE(qobject_cast<QApplication*>(QCoreApplication::instance()), nullptr);
        EXPECT_STREQ(std::setlocale(LC_ALL, nullptr), "C");
        EXPECT_TRUE(QGuiApplication::quitOnLastWindowClosed());
    }
}

} // namespace

int main(int argc, char** argv) {
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
