// The exports of a library that has no driver definition: the driver's code linked without its
// static definition, so that g_pDriverInfo stays null.
#include <QDialog>
#include <gtest/gtest.h>
#include <string>

#include "config_data.h"
#include "gui_test_support.h"
#include "iodriverinfo.h"
#include "prandle_api.h"
#include "tessel.h"
#include "test_support.h"

namespace {

class NoDefinition : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(g_pDriverInfo, nullptr); }
    void TearDown() override {
        drvSetSettingsHandle(0);
        if (m_record)
            hvRelease(m_record);
    }
    HVALUE m_record = 0;
};

TEST_F(NoDefinition, NameAndCapsAreTheStandardOnes) {
    EXPECT_STREQ(drvGetDriverName(), "Unknown driver name");
    EXPECT_EQ(drvGetCaps(), 0x27u);
}

// An empty record gets the kit's standard settings and nothing of a driver's.
TEST_F(NoDefinition, EmptyRecordGetsOnlyTheKitsStandardSettings) {
    m_record = hvCreate();
    drvSetSettingsHandle(m_record);
    CConfigData standard;
    IOLoadStandardSettings(standard);
    const HVALUE expected = hvCreate();
    ASSERT_EQ(standard.CopyToHVALUE(expected), S_OK);
    EXPECT_EQ(test::ReadRecord(m_record), test::ReadRecord(expected));
    EXPECT_NE(CConfigData(m_record).GetInt("IO.TimeoutMs"), 1000) << "not the driver's value";
    hvRelease(expected);
}

TEST_F(NoDefinition, StartFailsAndNothingBecomesActive) {
    m_record = test::MakeRecord({{"IO.Type", std::string("File")}});
    drvSetSettingsHandle(m_record);
    EXPECT_EQ(drvStartComm(1, 2, 3, 4), -1);
    const HVALUE value = hvCreate();
    const IORequest request = test::MakeRequest(5, 0, 0);
    EXPECT_EQ(drvIO(&request, value), -1);
    EXPECT_EQ(drvGetStatus("LOG", value), -1);
    EXPECT_EQ(drvStopComm(0, 0, 0, 0), 1);
    hvRelease(value);
}

// The dialog has the generic title and the kit's tab only; OK still writes the settings back.
TEST_F(NoDefinition, DialogShowsTheKitTabUnderTheGenericTitle) {
    m_record = test::MakeRecord({{"IO.Type", std::string("Ethernet")}});
    drvSetSettingsHandle(m_record);
    std::string title;
    int tabs = -1;
    gui_test::DialogDriver driver([&](QDialog* d) {
        title = d->windowTitle().toStdString();
        tabs = gui_test::Tabs(d)->count();
        gui_test::ClickOk(d);
    });
    EXPECT_EQ(drvDriverDialog(nullptr), 1);
    EXPECT_TRUE(driver.Ran());
    EXPECT_EQ(title, "Driver Properties");
    EXPECT_EQ(tabs, 1);
    EXPECT_NE(test::FindSetting(test::ReadRecord(m_record), "IO.Ethernet.Port"), nullptr)
        << "the kit tab's settings were written back";
}

} // namespace

int main(int argc, char** argv) {
    return gui_test::RunTests(argc, argv);
}
