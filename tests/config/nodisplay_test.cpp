// Without a display the settings dialog is not shown: the caller gets -1 at once and a log
// line, and no application object is made. This binary runs with the display variables unset;
// the table sets them to displays that cannot be used, where Qt would end the process.
#include <QCoreApplication>
#include <cstdlib>
#include <filesystem>
#include <gtest/gtest.h>
#include <string>
#include <vector>

#include "driver_library.h"
#include "tessel.h"
#include "test_support.h"

namespace {

// Searches line by line for a plain substring, so a caller can leave out whatever the log puts
// around the message. A log without lines gives false.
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
    // The bag still holds just IO.Type: the refused dialog added no defaults of its own.
    EXPECT_EQ(bag.Properties().size(), 1u);
}

TEST(NoDisplay, DriverDialogFailsAndLeavesTheRecord) {
    HVALUE record = test::MakeRecord({{"Zebra.ConfigFile", std::string("[BEGIN]\r\n[END]\r\n")}});
    test::Driver().SetSettingsHandle(record);
    const test::Settings before = test::ReadRecord(record);
    EXPECT_EQ(test::Driver().DriverDialog(nullptr), -1);
    EXPECT_EQ(test::ReadRecord(record), before);
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    // The driver lets go of the handle first, so it is not left holding a released record.
    test::Driver().SetSettingsHandle(0);
    hvRelease(record);
}

struct UnusableDisplay {
    const char* name;
    std::vector<std::pair<const char*, const char*>> environment;
    const char* logged; // part of the log line
};

// Google Test finds this by argument-dependent lookup and prints the name for a failing parameter
// instead of the struct's bytes.
void PrintTo(const UnusableDisplay& d, std::ostream* os) {
    *os << d.name;
}

// No X server answers on display 87 of this machine (checked below).
const UnusableDisplay kUnusable[] = {
    {"DisplayThatDoesNotAnswer", {{"DISPLAY", ":87"}}, "cannot connect to the display \":87\""},
    {"XcbAskedForWithADeadDisplay",
     {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", ":87"}},
     "cannot connect to the display \":87\""},
    {"XcbAskedForWithoutDisplay",
     {{"QT_QPA_PLATFORM", "xcb"}},
     "the platform \"xcb\" needs DISPLAY, which is unset"},
    {"PlatformThatIsNotInstalled",
     {{"QT_QPA_PLATFORM", "nosuchplatform;alsonothere:arg=1"}},
     "no platform of QT_QPA_PLATFORM \"nosuchplatform;alsonothere:arg=1\" is installed"},
};

class UnusableDisplayTest : public ::testing::TestWithParam<UnusableDisplay> {
  protected:
    // Runs after a failed ASSERT as well, so one row's variables do not reach the next. The row
    // that sets just QT_QPA_PLATFORM relies on this, since it needs DISPLAY unset.
    void TearDown() override {
        for (const auto& [name, value] : GetParam().environment)
            unsetenv(name);
    }
};

TEST_P(UnusableDisplayTest, ConfigDialogSaysWhyInsteadOfEndingTheProcess) {
    // An X server for local display 87 has its socket at this path. With one there the display
    // could answer, and the rows would no longer stand for an unusable one.
    ASSERT_FALSE(std::filesystem::exists("/tmp/.X11-unix/X87")) << "display :87 is in use here";
    for (const auto& [name, value] : GetParam().environment)
        setenv(name, value, 1);
    test::TempDir dir;
    LogToFile(dir.file("kit.log").c_str());
    CConfigData bag;
    bag.PutStr("IO.Type", "Serial");
    CPtrList pages;
    EXPECT_EQ(IOConfigDialog(bag, nullptr, "Settings", &pages), -1);
    LogClose();
    EXPECT_EQ(QCoreApplication::instance(), nullptr);
    // For the first row the searched text is: IOConfigDialog: cannot connect to the display ":87";
    // the settings dialog cannot be shown.
    EXPECT_TRUE(LogHas(dir.file("kit.log"), std::string("IOConfigDialog: ") + GetParam().logged +
                                                "; the settings dialog cannot be shown"))
        << test::ReadFile(dir.file("kit.log"));
}

INSTANTIATE_TEST_SUITE_P(Environments, UnusableDisplayTest, ::testing::ValuesIn(kUnusable),
                         [](const ::testing::TestParamInfo<UnusableDisplay>& p) {
                             return std::string(p.param.name);
                         });

} // namespace

int main(int argc, char** argv) {
    // Cleared before any test runs, so the tests without a table row find no display even when
    // started from a desktop session.
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        unsetenv(name);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
