// Without a display the settings dialog is not shown: the caller gets -1 at once and a log
// line, and no application object is made. This binary runs with the display variables unset.
#include <QCoreApplication>
#include <cstdlib>
#include <gtest/gtest.h>
#include <string>

#include "driver_library.h"
#include "tessel.h"
#include "test_support.h"

namespace {

bool LogHas(const std::string& path, const std::string& part) {
    for (const std::string& line : test::ReadLogLines(path))
        if (line.find(part) != std::string::npos)
            return true;
    return false;
}

TEST(NoDisplay, ConfigDialogReturnsAtOnceWithALogLine) {
    test::TempDir dir;
    LogToFile(dir.file("kit.log").c_str());
    CConfigData bag;
    bag.PutStr("IO.Type", "Serial");
    CPtrList pages;
    EXPECT_EQ(IOConfigDialog(bag, nullptr, "Settings", &pages), -1);
    LogClose();
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    EXPECT_TRUE(LogHas(dir.file("kit.log"), "IOConfigDialog: no display"));
    EXPECT_EQ(bag.Properties().size(), 1u);
}

TEST(NoDisplay, DriverDialogFailsAndLeavesTheRecord) {
    HVALUE record = test::MakeRecord({{"Zebra.ConfigFile", std::string("[BEGIN]\r\n[END]\r\n")}});
    test::Driver().SetSettingsHandle(record);
    const test::Settings before = test::ReadRecord(record);
    EXPECT_EQ(test::Driver().DriverDialog(nullptr), -1);
    EXPECT_EQ(test::ReadRecord(record), before);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    test::Driver().SetSettingsHandle(0);
    hvRelease(record);
}

} // namespace

int main(int argc, char** argv) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        unsetenv(name);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
