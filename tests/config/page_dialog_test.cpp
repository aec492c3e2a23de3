// The settings dialog with a definition of this binary's own (linked with the driver's code):
// a definition without pages, page deletion, the kit's tab bound to the bag, and the order in
// which the dialog drives a page's initialisation, activation and exchanges.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <cstdio>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "afx_testing.h"
#include "gui_test_support.h"
#include "iodriverinfo.h"
#include "listener.h"
#include "prandle_api.h"
#include "prandle_property_page.h"
#include "tessel.h"
#include "test_support.h"

namespace {

// Counted: one page. ThrowingSecond: one page, then a constructor that throws.
enum class Pages { None, Counted, ThrowingSecond };

Pages g_pages = Pages::None;
int g_created = 0;
int g_destroyed = 0;

class CountedPage : public CPrandlePropertyPage {
  public:
    explicit CountedPage(CConfigData* bag) : CPrandlePropertyPage(bag) { ++g_created; }
    ~CountedPage() override { ++g_destroyed; }
};

class TestDriverInfo : public CIODriverInfo {
  public:
    const char* GetDriverName() override { return "Test driver"; }
    uint32_t GetCaps() override { return 0; }
    CIODriver* CreateDriver(HVALUE, uint16_t, uint16_t, uint16_t, uint16_t) override {
        return nullptr;
    }
    CPropertyPage* CreatePropertyPage(CConfigData& bag, int32_t index) override {
        AFX_MAINTAIN_STATE2 state(AfxGetStaticModuleState());
        if (g_pages == Pages::ThrowingSecond && index == 1)
            throw std::bad_alloc();
        if (g_pages == Pages::None || index != 0)
            return nullptr;
        return new CountedPage(&bag);
    }
} theTestDriverInfo;

// Every page call, in order, as the dialog makes them.
class RecordingPage : public CPrandlePropertyPage {
  public:
    RecordingPage(CConfigData* bag, std::vector<std::string>& calls)
        : CPrandlePropertyPage(bag), m_calls(calls) {}
    BOOL OnInitDialog() override {
        m_calls.push_back("OnInitDialog");
        return CPrandlePropertyPage::OnInitDialog();
    }
    BOOL OnSetActive() override {
        m_calls.push_back("OnSetActive");
        return CPrandlePropertyPage::OnSetActive();
    }
    BOOL OnKillActive() override {
        m_calls.push_back("OnKillActive");
        return CPrandlePropertyPage::OnKillActive();
    }

  protected:
    void DoDataExchange(CDataExchange* pDX) override {
        m_calls.push_back(pDX->m_bSaveAndValidate ? "save" : "load");
        CPrandlePropertyPage::DoDataExchange(pDX);
    }

  private:
    std::vector<std::string>& m_calls;
};

// A page whose save exchange always fails.
class StubbornPage : public CPrandlePropertyPage {
  public:
    using CPrandlePropertyPage::CPrandlePropertyPage;

  protected:
    void DoDataExchange(CDataExchange* pDX) override {
        CPrandlePropertyPage::DoDataExchange(pDX);
        if (pDX->m_bSaveAndValidate)
            pDX->Fail();
    }
};

template <typename Page, typename... Args> Page* NewPage(Args&&... args) {
    AFX_MAINTAIN_STATE2 state(AfxGetStaticModuleState());
    return new Page(std::forward<Args>(args)...);
}

class DriverDialogTest : public ::testing::Test {
  protected:
    void SetUp() override {
        g_created = g_destroyed = 0;
        m_record = test::MakeRecord({{"IO.Type", std::string("Serial")},
                                     {"Zebra.ConfigFile", std::string("[BEGIN]\r\n[END]\r\n")}});
        drvSetSettingsHandle(m_record);
        m_before = test::ReadRecord(m_record);
    }
    void TearDown() override {
        drvSetSettingsHandle(0);
        hvRelease(m_record);
    }

    HVALUE m_record = 0;
    test::Settings m_before;
};

TEST_F(DriverDialogTest, DefinitionWithoutPagesShowsTheKitTabOnly) {
    g_pages = Pages::None;
    int tabs = -1;
    std::string title;
    gui_test::DialogDriver driver([&](QDialog* dialog) {
        tabs = gui_test::Tabs(dialog)->count();
        title = dialog->windowTitle().toStdString();
        gui_test::ClickOk(dialog);
    });
    EXPECT_EQ(drvDriverDialog(nullptr), 1);
    EXPECT_TRUE(driver.Ran());
    EXPECT_EQ(tabs, 1);
    EXPECT_EQ(title, "Test driver");
}

class PageDeletionTest : public DriverDialogTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PageDeletionTest, EveryPageIsDeletedAndOnlyOkWritesTheRecord) {
    const bool accept = GetParam();
    g_pages = Pages::Counted;
    gui_test::DialogDriver driver([&](QDialog* dialog) {
        ASSERT_EQ(gui_test::Tabs(dialog)->count(), 2);
        gui_test::ClickTab(dialog, 1);
        ASSERT_NE(gui_test::TemplateEditor(dialog), nullptr);
        gui_test::TemplateEditor(dialog)->setPlainText(QStringLiteral("[BEGIN]\nnew\n[END]\n"));
        if (accept)
            gui_test::ClickOk(dialog);
        else
            gui_test::ClickCancel(dialog);
    });
    EXPECT_EQ(drvDriverDialog(nullptr), accept ? 1 : -1);
    EXPECT_EQ(g_created, 1);
    EXPECT_EQ(g_destroyed, 1);
    const test::Settings after = test::ReadRecord(m_record);
    if (accept) {
        const test::SettingValue* text = test::FindSetting(after, "Zebra.ConfigFile");
        ASSERT_NE(text, nullptr);
        EXPECT_EQ(*text, test::SettingValue(std::string("[BEGIN]\r\nnew\r\n[END]\r\n")));
    } else {
        EXPECT_EQ(after, m_before);
    }
}

INSTANTIATE_TEST_SUITE_P(OkAndCancel, PageDeletionTest, ::testing::Bool(),
                         [](const ::testing::TestParamInfo<bool>& param) {
                             return std::string(param.param ? "Ok" : "Cancel");
                         });

// A page made before the failure is deleted, no dialog is shown, and the record stays.
TEST_F(DriverDialogTest, PagesMadeBeforeAFailureAreDeleted) {
    struct Case {
        const char* name;
        Pages pages;
        unsigned failingBlock; // of the page list; 0: none
    };
    const Case cases[] = {
        {"a page constructor throws", Pages::ThrowingSecond, 0},
        {"the list cannot take the page", Pages::Counted, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        g_pages = c.pages;
        g_created = g_destroyed = 0;
        gui_test::DialogDriver driver([](QDialog* dialog) { gui_test::ClickOk(dialog); });
        AfxTestFailListBlock(c.failingBlock);
        EXPECT_EQ(drvDriverDialog(nullptr), -1);
        AfxTestFailListBlock(0);
        EXPECT_FALSE(driver.Ran());
        EXPECT_EQ(g_created, 1);
        EXPECT_EQ(g_destroyed, 1);
        EXPECT_EQ(test::ReadRecord(m_record), m_before);
    }
}

// OK whose write-back fails (the host released its record while the dialog was open) is no
// success: the host is told, and the log says why.
TEST_F(DriverDialogTest, OkWhoseWriteBackFailsAnswersFailure) {
    g_pages = Pages::None;
    test::TempDir dir;
    const std::string log = dir.file("dialog.log");
    LogToFile(log.c_str());
    gui_test::DialogDriver driver([this](QDialog* dialog) {
        hvRelease(m_record);
        gui_test::ClickOk(dialog);
    });
    EXPECT_EQ(drvDriverDialog(nullptr), -1);
    LogClose();
    m_record = 0;
    EXPECT_TRUE(driver.Ran());
    const std::vector<std::string> lines = test::ReadLogLines(log);
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_NE(lines[0].find("drvDriverDialog: the settings could not be written back"),
              std::string::npos)
        << lines[0];
}

template <typename W> W* Field(QDialog* dialog, const char* setting) {
    W* widget = dialog->findChild<W*>(QString::fromUtf8(setting));
    EXPECT_NE(widget, nullptr) << setting;
    return widget;
}

TEST_F(DriverDialogTest, KitTabValuesRoundTripThroughOk) {
    g_pages = Pages::None;
    gui_test::DialogDriver edit([](QDialog* d) {
        auto* type = Field<QComboBox>(d, "IO.Type");
        EXPECT_EQ(type->currentText(), QStringLiteral("Serial"));
        type->setCurrentIndex(type->findText(QStringLiteral("Ethernet")));
        EXPECT_EQ(d->findChild<QStackedWidget*>("interfaceFields")->currentWidget(),
                  Field<QLineEdit>(d, "IO.Ethernet.Host")->parentWidget());
        Field<QLineEdit>(d, "IO.Ethernet.Host")->setText(QStringLiteral("printer.local"));
        Field<QSpinBox>(d, "IO.Ethernet.Port")->setValue(6101);
        Field<QSpinBox>(d, "IO.Serial.Port")->setValue(3);
        auto* parity = Field<QComboBox>(d, "IO.Serial.Parity");
        parity->setCurrentIndex(parity->findText(QStringLiteral("Mark")));
        auto* stop = Field<QComboBox>(d, "IO.Serial.StopBits");
        stop->setCurrentIndex(stop->findText(QStringLiteral("One and a half")));
        auto* baud = Field<QComboBox>(d, "IO.Serial.Baudrate");
        baud->setCurrentIndex(baud->findText(QStringLiteral("19200")));
        Field<QLineEdit>(d, "IO.Serial.Device")->setText(QStringLiteral("/dev/ttyUSB0"));
        Field<QLineEdit>(d, "IO.File.Path")->setText(QStringLiteral("/dev/usb/lp0"));
        Field<QSpinBox>(d, "IO.TimeoutMs")->setValue(2500);
        Field<QSpinBox>(d, "IO.RecoverPeriodSec")->setValue(42);
        Field<QCheckBox>(d, "IO.StartOffline")->setChecked(true);
        Field<QCheckBox>(d, "IO.Log.Enable")->setChecked(true);
        Field<QLineEdit>(d, "IO.Log.Filename")->setText(QStringLiteral("/tmp/prandle.log"));
        gui_test::ClickOk(d);
    });
    ASSERT_EQ(drvDriverDialog(nullptr), 1);

    const test::Settings after = test::ReadRecord(m_record);
    const std::vector<std::pair<std::string, test::SettingValue>> expected = {
        {"IO.Type", std::string("Ethernet")},
        {"IO.Ethernet.Host", std::string("printer.local")},
        {"IO.Ethernet.Port", int32_t{6101}},
        {"IO.Serial.Port", int32_t{3}},
        {"IO.Serial.Parity", int32_t{3}},
        {"IO.Serial.StopBits", int32_t{1}},
        {"IO.Serial.Baudrate", int32_t{19200}},
        {"IO.Serial.Device", std::string("/dev/ttyUSB0")},
        {"IO.File.Path", std::string("/dev/usb/lp0")},
        {"IO.TimeoutMs", int32_t{2500}},
        {"IO.RecoverPeriodSec", int32_t{42}},
        {"IO.StartOffline", int32_t{1}},
        {"IO.Log.Enable", int32_t{1}},
        {"IO.Log.Filename", std::string("/tmp/prandle.log")},
        {"Zebra.ConfigFile", std::string("[BEGIN]\r\n[END]\r\n")},
    };
    for (const auto& [name, value] : expected) {
        const test::SettingValue* got = test::FindSetting(after, name);
        ASSERT_NE(got, nullptr) << name;
        EXPECT_EQ(*got, value) << name;
    }

    // Opened again, the dialog shows what was stored; Cancel leaves the record as it is.
    gui_test::DialogDriver look([](QDialog* d) {
        EXPECT_EQ(Field<QComboBox>(d, "IO.Type")->currentText(), QStringLiteral("Ethernet"));
        EXPECT_EQ(Field<QSpinBox>(d, "IO.Ethernet.Port")->value(), 6101);
        EXPECT_EQ(Field<QComboBox>(d, "IO.Serial.Parity")->currentText(), QStringLiteral("Mark"));
        EXPECT_TRUE(Field<QCheckBox>(d, "IO.StartOffline")->isChecked());
        Field<QSpinBox>(d, "IO.TimeoutMs")->setValue(9999);
        gui_test::ClickCancel(d);
    });
    EXPECT_EQ(drvDriverDialog(nullptr), -1);
    EXPECT_EQ(test::ReadRecord(m_record), after);
}

// Test connects with the fields as typed, not as stored: against a stand-in printer that is
// out of paper with its head open, the same once they clear, and then with nobody listening.
TEST_F(DriverDialogTest, KitTabTestShowsThePrinterStatusOfTheFieldsAsTyped) {
    g_pages = Pages::None;
    FILE* shown = std::tmpfile();
    host::ListenOptions options;
    options.port = 0;
    options.status = "paper-out,head-open";
    auto printer = std::make_unique<host::StandInPrinter>(options, shown, shown);
    std::thread serving([&] { printer->Run(); });
    const std::string link = "Ethernet 127.0.0.1:" + std::to_string(printer->Port());
    std::vector<std::string> lines;
    gui_test::DialogDriver driver([&](QDialog* d) {
        auto* type = Field<QComboBox>(d, "IO.Type");
        type->setCurrentIndex(type->findText(QStringLiteral("Ethernet")));
        Field<QLineEdit>(d, "IO.Ethernet.Host")->setText(QStringLiteral("127.0.0.1"));
        Field<QSpinBox>(d, "IO.Ethernet.Port")->setValue(printer->Port());
        Field<QSpinBox>(d, "IO.TimeoutMs")->setValue(2000);
        Field<QSpinBox>(d, "IO.Status.MaxAgeMs")->setValue(0);
        Field<QCheckBox>(d, "IO.Status.CheckBeforePrint")->setChecked(true);
        auto* test = d->findChild<QPushButton*>("testConnection");
        auto* result = d->findChild<QLabel*>("testResult");
        ASSERT_NE(test, nullptr);
        ASSERT_NE(result, nullptr);
        test->click();
        lines.push_back(result->text().toStdString());
        printer->Control("paper-out off");
        printer->Control("head-open off");
        test->click();
        lines.push_back(result->text().toStdString());
        printer->Stop();
        serving.join();
        printer.reset();
        test->click();
        lines.push_back(result->text().toStdString());
        gui_test::ClickOk(d);
    });
    ASSERT_EQ(drvDriverDialog(nullptr), 1);
    if (serving.joinable()) {
        printer->Stop();
        serving.join();
    }
    std::fclose(shown);
    EXPECT_EQ(lines, (std::vector<std::string>{
                         link + ": not ready: paper out, head open",
                         link + ": ready",
                         link + ": connect failed: Connection refused",
                     }));
    const test::Settings after = test::ReadRecord(m_record);
    EXPECT_EQ(*test::FindSetting(after, "IO.Status.MaxAgeMs"), test::SettingValue(int32_t{0}));
    EXPECT_EQ(*test::FindSetting(after, "IO.Status.CheckBeforePrint"),
              test::SettingValue(int32_t{1}));
}

TEST_F(DriverDialogTest, KitTabKeepsValuesItHasNoChoiceFor) {
    g_pages = Pages::None;
    hvRelease(m_record);
    m_record = test::MakeRecord(
        {{"IO.Type", std::string("Modem")}, {"IO.Serial.Baudrate", int32_t{14400}}});
    drvSetSettingsHandle(m_record);
    gui_test::DialogDriver driver([](QDialog* d) { gui_test::ClickOk(d); });
    ASSERT_EQ(drvDriverDialog(nullptr), 1);
    const test::Settings after = test::ReadRecord(m_record);
    EXPECT_EQ(*test::FindSetting(after, "IO.Type"), test::SettingValue(std::string("Modem")));
    EXPECT_EQ(*test::FindSetting(after, "IO.Serial.Baudrate"), test::SettingValue(int32_t{14400}));
}

// Values the fields cannot show exactly (out of a spin box's range, a flag other than 1, text
// that is not UTF-8) come back unchanged when the user leaves them alone.
TEST_F(DriverDialogTest, KitTabStoresUntouchedValuesUnchanged) {
    g_pages = Pages::None;
    hvRelease(m_record);
    const test::Settings stored = {
        {"IO.Type", std::string("Serial")},
        {"IO.Serial.Port", int32_t{300}},
        {"IO.TimeoutMs", int32_t{4000000}},
        {"IO.RecoverPeriodSec", std::string("30")},
        {"IO.Log.Enable", int32_t{5}},
        {"IO.Log.Filename", std::string("C:\\Pr\xF6ndle.log")},
    };
    m_record = test::MakeRecord(stored);
    drvSetSettingsHandle(m_record);
    int shownPort = 0;
    gui_test::DialogDriver driver([&](QDialog* d) {
        shownPort = Field<QSpinBox>(d, "IO.Serial.Port")->value();
        gui_test::ClickOk(d);
    });
    ASSERT_EQ(drvDriverDialog(nullptr), 1);
    EXPECT_EQ(shownPort, 300) << "a stored value is shown as it is";
    const test::Settings after = test::ReadRecord(m_record);
    for (const auto& [name, value] : stored) {
        const test::SettingValue* got = test::FindSetting(after, name);
        ASSERT_NE(got, nullptr) << name;
        EXPECT_EQ(*got, value) << name;
    }
}

// The stored formats' two settings: shown as the record holds them and kept when left alone;
// set in the dialog they reach the record as the driver reads them.
TEST_F(DriverDialogTest, KitTabOffersTheStoredFormats) {
    g_pages = Pages::None;
    hvRelease(m_record);
    m_record = test::MakeRecord(
        {{"IO.Type", std::string("Serial")}, {"Zebra.StoredFormats.Device", std::string("B:")}});
    drvSetSettingsHandle(m_record);
    bool shownOn = true;
    std::string shownDevice;
    gui_test::DialogDriver untouched([&](QDialog* d) {
        shownOn = Field<QCheckBox>(d, "Zebra.StoredFormats")->isChecked();
        shownDevice = Field<QLineEdit>(d, "Zebra.StoredFormats.Device")->text().toStdString();
        gui_test::ClickOk(d);
    });
    ASSERT_EQ(drvDriverDialog(nullptr), 1);
    EXPECT_FALSE(shownOn);
    EXPECT_EQ(shownDevice, "B:");
    test::Settings after = test::ReadRecord(m_record);
    ASSERT_NE(test::FindSetting(after, "Zebra.StoredFormats.Device"), nullptr);
    EXPECT_EQ(*test::FindSetting(after, "Zebra.StoredFormats.Device"),
              test::SettingValue(std::string("B:")));
    gui_test::DialogDriver set([](QDialog* d) {
        Field<QCheckBox>(d, "Zebra.StoredFormats")->setChecked(true);
        Field<QLineEdit>(d, "Zebra.StoredFormats.Device")->setText(QStringLiteral("E:"));
        gui_test::ClickOk(d);
    });
    ASSERT_EQ(drvDriverDialog(nullptr), 1);
    after = test::ReadRecord(m_record);
    ASSERT_NE(test::FindSetting(after, "Zebra.StoredFormats"), nullptr);
    EXPECT_EQ(*test::FindSetting(after, "Zebra.StoredFormats"), test::SettingValue(int32_t{1}));
    ASSERT_NE(test::FindSetting(after, "Zebra.StoredFormats.Device"), nullptr);
    EXPECT_EQ(*test::FindSetting(after, "Zebra.StoredFormats.Device"),
              test::SettingValue(std::string("E:")));
}

// What the user types or steps to stays inside the field's range, also where the stored
// value lies outside it.
TEST_F(DriverDialogTest, KitTabRefusesTypedValuesOutOfRange) {
    g_pages = Pages::None;
    hvRelease(m_record);
    m_record = test::MakeRecord({{"IO.Serial.Port", int32_t{1}}, {"IO.TimeoutMs", int32_t{4000000}}});
    drvSetSettingsHandle(m_record);
    int typedPort = 0, typedTimeout = 0, steppedTimeout = 0;
    gui_test::DialogDriver driver([&](QDialog* d) {
        auto* port = Field<QSpinBox>(d, "IO.Serial.Port");
        port->setFocus();
        port->selectAll();
        QTest::keyClicks(port, "300");
        typedPort = port->value();
        auto* timeout = Field<QSpinBox>(d, "IO.TimeoutMs");
        timeout->setFocus();
        timeout->selectAll();
        QTest::keyClicks(timeout, "3999999");
        typedTimeout = timeout->value();
        timeout->selectAll();
        QTest::keyClicks(timeout, "4000000");
        timeout->stepUp();
        steppedTimeout = timeout->value();
        gui_test::ClickOk(d);
    });
    ASSERT_EQ(drvDriverDialog(nullptr), 1);
    EXPECT_EQ(typedPort, 30) << "the digit that left the range was refused";
    EXPECT_EQ(typedTimeout, 399999);
    EXPECT_EQ(steppedTimeout, 3600000);
    const test::Settings after = test::ReadRecord(m_record);
    EXPECT_EQ(*test::FindSetting(after, "IO.Serial.Port"), test::SettingValue(int32_t{30}));
    EXPECT_EQ(*test::FindSetting(after, "IO.TimeoutMs"), test::SettingValue(int32_t{3600000}));
}

// Each interface type's group is as tall as its own fields, not as the tallest group.
TEST_F(DriverDialogTest, KitTabInterfaceGroupFitsItsFields) {
    g_pages = Pages::None;
    std::map<std::string, int> heights, wanted;
    gui_test::DialogDriver driver([&](QDialog* d) {
        auto* type = Field<QComboBox>(d, "IO.Type");
        auto* stack = d->findChild<QStackedWidget*>("interfaceFields");
        for (const char* name : {"Serial", "Ethernet", "File", "Serial"}) {
            type->setCurrentIndex(type->findText(QString::fromUtf8(name)));
            QApplication::processEvents();
            heights[name] = stack->currentWidget()->height();
            wanted[name] = stack->currentWidget()->sizeHint().height();
        }
        gui_test::ClickCancel(d);
    });
    EXPECT_EQ(drvDriverDialog(nullptr), -1);
    EXPECT_EQ(heights, wanted);
    EXPECT_LT(heights["Ethernet"], heights["Serial"]);
    EXPECT_LT(heights["File"], heights["Ethernet"]);
}

TEST(ConfigDialog, DrivesAPageInTheFrameworkOrder) {
    CConfigData bag;
    bag.PutStr("Zebra.ConfigFile", "[BEGIN]\r\n[END]\r\n");
    std::vector<std::string> calls;
    CPtrList pages;
    auto* page = NewPage<RecordingPage>(&bag, calls);
    pages.AddTail(page);
    gui_test::DialogDriver driver([&](QDialog* d) {
        calls.push_back("-- show the page");
        gui_test::ClickTab(d, 1);
        calls.push_back("-- back to the kit tab");
        gui_test::ClickTab(d, 0);
        calls.push_back("-- the page again");
        gui_test::ClickTab(d, 1);
        calls.push_back("-- OK");
        gui_test::ClickOk(d);
    });
    EXPECT_EQ(IOConfigDialog(bag, nullptr, "Order", &pages), 1);
    const std::vector<std::string> expected = {"-- show the page",
                                               "OnInitDialog",
                                               "load",
                                               "OnSetActive",
                                               "-- back to the kit tab",
                                               "OnKillActive",
                                               "save",
                                               "-- the page again",
                                               "OnSetActive",
                                               "load",
                                               "-- OK",
                                               "OnKillActive",
                                               "save"};
    EXPECT_EQ(calls, expected);
    delete page;
}

TEST(ConfigDialog, PageWhoseSaveFailsKeepsTheTabAndTheDialog) {
    CConfigData bag;
    CPtrList pages;
    auto* page = NewPage<StubbornPage>(&bag);
    pages.AddTail(page);
    gui_test::DialogDriver driver([](QDialog* d) {
        gui_test::ClickTab(d, 1);
        gui_test::ClickTab(d, 0);
        EXPECT_EQ(gui_test::Tabs(d)->currentIndex(), 1);
        gui_test::ClickOk(d);
        EXPECT_TRUE(d->isVisible());
        EXPECT_EQ(gui_test::Tabs(d)->currentIndex(), 1);
        gui_test::ClickCancel(d);
    });
    gui_test::MessageBoxes boxes;
    EXPECT_EQ(IOConfigDialog(bag, nullptr, "Stubborn", &pages), -1);
    EXPECT_TRUE(boxes.Calls().empty());
    delete page;
}

} // namespace
