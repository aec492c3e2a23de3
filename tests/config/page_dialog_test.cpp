// The settings dialog with a definition of this binary's own (linked with the driver's code):
// a definition without pages, page deletion, the kit's tab bound to the bag, and the order in
// which the dialog drives a page's initialisation, activation and exchanges.
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLabel>
#include <QLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QStackedWidget>
#include <QTest>
#include <QTimer>
#include <climits>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "afx_testing.h"
#include "gui_test_support.h"
#include "silent_printer.h"
#include "io_catalog.h"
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

void ChooseType(QDialog* d, const char* type) {
    auto* combo = Field<QComboBox>(d, "IO.Type");
    combo->setCurrentIndex(combo->findText(QString::fromUtf8(type)));
}

void ChooseEthernet(QDialog* d, int port, int timeoutMs) {
    ChooseType(d, "Ethernet");
    Field<QLineEdit>(d, "IO.Ethernet.Host")->setText(QStringLiteral("127.0.0.1"));
    Field<QSpinBox>(d, "IO.Ethernet.Port")->setValue(port);
    Field<QSpinBox>(d, "IO.TimeoutMs")->setValue(timeoutMs);
}

// Replaces a field's text as the user does: everything selected, then typed over.
void TypeInto(QWidget* field, const char* text) {
    field->setFocus();
    if (auto* spin = qobject_cast<QAbstractSpinBox*>(field))
        spin->selectAll();
    else if (auto* line = qobject_cast<QLineEdit*>(field))
        line->selectAll();
    QTest::keyClick(field, Qt::Key_Delete);
    QTest::keyClicks(field, text);
}

// Presses Test and waits, the event loop running, for its answer.
std::string TestAnswer(QDialog* d) {
    auto* button = d->findChild<QPushButton*>("testConnection");
    auto* busy = d->findChild<QWidget*>("testBusy");
    auto* result = d->findChild<QLabel*>("testResult");
    EXPECT_NE(button, nullptr);
    EXPECT_NE(result, nullptr);
    if (button == nullptr || result == nullptr)
        return "<no Test>";
    button->click();
    EXPECT_TRUE(QTest::qWaitFor([&] { return busy == nullptr || !busy->isVisible(); }, 30000))
        << "no answer to Test";
    return result->text().toStdString();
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
        lines.push_back(TestAnswer(d));
        printer->Control("paper-out off");
        printer->Control("head-open off");
        lines.push_back(TestAnswer(d));
        printer->Stop();
        serving.join();
        printer.reset();
        lines.push_back(TestAnswer(d));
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

// A value none of a field's choices stands for is kept where the chosen interface type does
// not read it (a type the kit does not know, or a rate it does not offer, is refused on OK:
// KitTabOkRefusesWhatTheDriverWouldRefuse).
TEST_F(DriverDialogTest, KitTabKeepsValuesItHasNoChoiceFor) {
    g_pages = Pages::None;
    hvRelease(m_record);
    m_record = test::MakeRecord({{"IO.Type", std::string("Ethernet")},
                                 {"IO.Ethernet.Host", std::string("10.0.0.9")},
                                 {"IO.Serial.Baudrate", int32_t{14400}},
                                 {"IO.Serial.Parity", int32_t{9}}});
    drvSetSettingsHandle(m_record);
    gui_test::DialogDriver driver([](QDialog* d) { gui_test::ClickOk(d); });
    ASSERT_EQ(drvDriverDialog(nullptr), 1);
    const test::Settings after = test::ReadRecord(m_record);
    EXPECT_EQ(*test::FindSetting(after, "IO.Serial.Baudrate"), test::SettingValue(int32_t{14400}));
    EXPECT_EQ(*test::FindSetting(after, "IO.Serial.Parity"), test::SettingValue(int32_t{9}));
}

// Values the fields cannot show exactly (out of a spin box's range where the chosen type does
// not read them, a number kept as text or as a double, a flag other than 1, text that is not
// UTF-8) come back unchanged when the user leaves them alone.
TEST_F(DriverDialogTest, KitTabStoresUntouchedValuesUnchanged) {
    g_pages = Pages::None;
    hvRelease(m_record);
    const test::Settings stored = {
        {"IO.Type", std::string("Serial")},
        {"IO.Ethernet.Port", int32_t{70000}},
        {"IO.TimeoutMs", 2500.0},
        {"IO.RecoverPeriodSec", std::string("30")},
        {"IO.Log.Enable", int32_t{5}},
        {"IO.Log.Filename", std::string("C:\\Pr\xF6ndle.log")},
    };
    m_record = test::MakeRecord(stored);
    drvSetSettingsHandle(m_record);
    int shownPort = 0;
    gui_test::DialogDriver driver([&](QDialog* d) {
        shownPort = Field<QSpinBox>(d, "IO.Ethernet.Port")->value();
        gui_test::ClickOk(d);
    });
    ASSERT_EQ(drvDriverDialog(nullptr), 1);
    EXPECT_EQ(shownPort, 70000) << "a stored value is shown as it is";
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
    m_record =
        test::MakeRecord({{"IO.Ethernet.Port", int32_t{1}}, {"IO.TimeoutMs", int32_t{4000000}}});
    drvSetSettingsHandle(m_record);
    int typedPort = 0, typedTimeout = 0, steppedTimeout = 0;
    gui_test::DialogDriver driver([&](QDialog* d) {
        auto* port = Field<QSpinBox>(d, "IO.Ethernet.Port");
        port->setFocus();
        port->selectAll();
        QTest::keyClicks(port, "70000");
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
    EXPECT_EQ(typedPort, 7000) << "the digit that left the range was refused";
    EXPECT_EQ(typedTimeout, 399999);
    EXPECT_EQ(steppedTimeout, 3600000);
    const test::Settings after = test::ReadRecord(m_record);
    EXPECT_EQ(*test::FindSetting(after, "IO.Ethernet.Port"), test::SettingValue(int32_t{7000}));
    EXPECT_EQ(*test::FindSetting(after, "IO.TimeoutMs"), test::SettingValue(int32_t{3600000}));
}

// Every number field takes exactly the range the kit's interfaces accept, and every choice of
// codes exactly the codes they accept: the table that the interfaces and `prandle set` read.
TEST_F(DriverDialogTest, KitTabFieldsTakeTheRangesTheInterfacesAccept) {
    g_pages = Pages::None;
    std::map<std::string, std::pair<int64_t, int64_t>> shown;
    std::vector<int32_t> rates;
    gui_test::DialogDriver driver([&](QDialog* d) {
        for (const IOSettingRange* r = IOGetSettingRanges(); r->name != nullptr; ++r) {
            const QString name = QString::fromUtf8(r->name);
            if (auto* spin = d->findChild<QSpinBox*>(name)) {
                shown[r->name] = {spin->minimum(), spin->maximum()};
            } else if (auto* combo = d->findChild<QComboBox*>(name)) {
                int64_t low = INT64_MAX, high = INT64_MIN;
                for (int i = 0; i < combo->count(); ++i) {
                    low = std::min<int64_t>(low, combo->itemData(i).toLongLong());
                    high = std::max<int64_t>(high, combo->itemData(i).toLongLong());
                }
                EXPECT_EQ(combo->count(), high - low + 1) << r->name << ": a code is missing";
                shown[r->name] = {low, high};
            } else if (d->findChild<QCheckBox*>(name)) {
                shown[r->name] = {0, 1};
            }
        }
        auto* baud = Field<QComboBox>(d, "IO.Serial.Baudrate");
        for (int i = 0; i < baud->count(); ++i)
            rates.push_back(baud->itemData(i).toInt());
        gui_test::ClickCancel(d);
    });
    EXPECT_EQ(drvDriverDialog(nullptr), -1);
    std::map<std::string, std::pair<int64_t, int64_t>> accepted;
    for (const IOSettingRange* r = IOGetSettingRanges(); r->name != nullptr; ++r)
        accepted[r->name] = {r->min, r->max};
    EXPECT_EQ(shown, accepted);
    std::vector<int32_t> offered;
    for (const int32_t* rate = IOGetSerialBaudrates(); *rate != 0; ++rate)
        offered.push_back(*rate);
    EXPECT_EQ(rates, offered);
}

struct RefusalCase {
    const char* name;
    test::Settings record;              // besides the template text
    std::function<void(QDialog*)> edit; // what the user does before OK
    const char* field;                  // the setting whose field is named and focused
    const char* label;                  // the field's label, named by the message
    const char* cause;                  // part of the message
    const char* shown = nullptr;        // what the refused field then shows; null: not checked
};

void PrintTo(const RefusalCase& c, std::ostream* os) {
    *os << c.name;
}

const RefusalCase kRefusals[] = {
    {"TimeoutTypedZero",
     {{"IO.Type", std::string("File")}},
     [](QDialog* d) { TypeInto(Field<QSpinBox>(d, "IO.TimeoutMs"), "0"); },
     "IO.TimeoutMs",
     "Timeout (ms)",
     "\"0\": the driver takes a whole number from 1 to 3600000",
     "0"},
    {"EmptyEthernetHost",
     {{"IO.Type", std::string("Serial")}},
     [](QDialog* d) {
         ChooseType(d, "Ethernet");
         TypeInto(Field<QLineEdit>(d, "IO.Ethernet.Host"), "");
     },
     "IO.Ethernet.Host",
     "Host",
     "a printer's host name or address is needed"},
    {"BlankEthernetHost",
     {{"IO.Type", std::string("Ethernet")}},
     [](QDialog* d) { TypeInto(Field<QLineEdit>(d, "IO.Ethernet.Host"), "  "); },
     "IO.Ethernet.Host",
     "Host",
     "a printer's host name or address is needed"},
    {"EmptyFilePath",
     {{"IO.Type", std::string("File")}},
     [](QDialog* d) { TypeInto(Field<QLineEdit>(d, "IO.File.Path"), ""); },
     "IO.File.Path",
     "File or device",
     "a file or device path is needed"},
    {"SerialPortTypedZero",
     {{"IO.Type", std::string("Serial")}},
     [](QDialog* d) { TypeInto(Field<QSpinBox>(d, "IO.Serial.Port"), "0"); },
     "IO.Serial.Port",
     "Port number",
     "\"0\": the driver takes a whole number from 1 to 2147483647",
     "0"},
    {"NumberTypedAway",
     {{"IO.Type", std::string("File")}},
     [](QDialog* d) { TypeInto(Field<QSpinBox>(d, "IO.RecoverPeriodSec"), ""); },
     "IO.RecoverPeriodSec",
     "Reconnect period (s)",
     "\"\": the driver takes a whole number"},
    // Stored values the user left alone.
    {"StoredPortOutOfRange",
     {{"IO.Type", std::string("Ethernet")},
      {"IO.Ethernet.Host", std::string("10.0.0.9")},
      {"IO.Ethernet.Port", int32_t{70000}}},
     {},
     "IO.Ethernet.Port",
     "Port",
     "Ethernet: invalid setting \"IO.Ethernet.Port\" = 70000 (expected a whole number from 1 to "
     "65535)"},
    {"StoredTimeoutZero",
     {{"IO.Type", std::string("File")}, {"IO.TimeoutMs", int32_t{0}}},
     {},
     "IO.TimeoutMs",
     "Timeout (ms)",
     "invalid setting \"IO.TimeoutMs\" = 0"},
    {"StoredUnknownType",
     {{"IO.Type", std::string("Modem")}},
     {},
     "IO.Type",
     "Interface type",
     "unknown interface type \"Modem\""},
    {"StoredRateNotOffered",
     {{"IO.Type", std::string("Serial")}, {"IO.Serial.Baudrate", int32_t{14400}}},
     {},
     "IO.Serial.Baudrate",
     "Baud rate",
     "\"IO.Serial.Baudrate\" = 14400"},
    {"StoredFlagOutOfRange",
     {{"IO.Type", std::string("File")}, {"IO.Status.CheckBeforePrint", int32_t{5}}},
     {},
     "IO.Status.CheckBeforePrint",
     "Check the printer's status before each label",
     "\"IO.Status.CheckBeforePrint\" = 5"},
};

class KitTabRefusal : public DriverDialogTest, public ::testing::WithParamInterface<RefusalCase> {};

// OK with a value the driver would refuse to start on: an error box names the field, the
// dialog stays open on the kit's tab (also when OK was pressed on the page) with the focus in
// that field, and the record is left as it was.
TEST_P(KitTabRefusal, OkNamesTheFieldAndStaysOpen) {
    const RefusalCase& c = GetParam();
    g_pages = Pages::Counted;
    hvRelease(m_record);
    test::Settings record = c.record;
    record.push_back({"Zebra.ConfigFile", std::string("[BEGIN]\r\n[END]\r\n")});
    m_record = test::MakeRecord(record);
    drvSetSettingsHandle(m_record);
    m_before = test::ReadRecord(m_record);
    gui_test::MessageBoxes boxes;
    bool open = false;
    int tab = -1;
    std::string focused, shown;
    gui_test::DialogDriver driver([&](QDialog* d) {
        if (c.edit)
            c.edit(d);
        gui_test::ClickTab(d, 1); // OK from the page
        gui_test::ClickOk(d);
        if (auto* spin = d->findChild<QSpinBox*>(QString::fromUtf8(c.field)))
            shown = spin->text().toStdString();
        open = d->isVisible();
        tab = gui_test::Tabs(d)->currentIndex();
        for (QWidget* w = QApplication::focusWidget(); w != nullptr; w = w->parentWidget())
            if (!w->objectName().startsWith(QStringLiteral("qt_")) &&
                w->objectName().startsWith(QStringLiteral("IO."))) {
                focused = w->objectName().toStdString();
                break;
            }
        gui_test::ClickCancel(d);
    });
    EXPECT_EQ(drvDriverDialog(nullptr), -1);
    EXPECT_TRUE(open) << "OK closed the dialog";
    EXPECT_EQ(tab, 0);
    EXPECT_EQ(focused, c.field);
    if (c.shown != nullptr) {
        EXPECT_EQ(shown, c.shown) << "what was typed is gone from the field";
    }
    ASSERT_EQ(boxes.Calls().size(), 1u);
    const AfxMessageBoxCall& box = boxes.Calls()[0];
    EXPECT_EQ(box.type, MB_OK | MB_ICONERROR);
    EXPECT_NE(box.text.find("\"" + std::string(c.label) + "\""), std::string::npos) << box.text;
    EXPECT_NE(box.text.find(c.cause), std::string::npos) << box.text;
    EXPECT_EQ(test::ReadRecord(m_record), m_before);
}

INSTANTIATE_TEST_SUITE_P(Cases, KitTabRefusal, ::testing::ValuesIn(kRefusals),
                         [](const ::testing::TestParamInfo<RefusalCase>& param) {
                             return std::string(param.param.name);
                         });

// Counts the calls that other threads post to the application object.
class PostedCalls : public QObject {
  public:
    PostedCalls() { qApp->installEventFilter(this); }
    ~PostedCalls() override { qApp->removeEventFilter(this); }
    int Count() const { return m_count; }

  protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (watched == qApp && event->type() == QEvent::MetaCall)
            ++m_count;
        return false;
    }

  private:
    int m_count = 0;
};

// Test against a printer that never answers, with a timeout of a minute: the dialog shows that
// it is busy and goes on taking events and keys; Cancel gives the dialog back at once, and the
// answer that comes later changes nothing.
TEST_F(DriverDialogTest, KitTabTestRunsBesideTheEventLoopAndCancelStopsWaiting) {
    g_pages = Pages::None;
    gui_test::SilentPrinter printer;
    PostedCalls posted;
    bool busyShown = false, cancelShown = false, testEnabled = true, stillBusy = false;
    bool busyAfterCancel = true, testEnabledAfterCancel = false;
    int ticks = 0;
    std::string typed, afterCancel, afterLateAnswer;
    gui_test::DialogDriver driver([&](QDialog* d) {
        ChooseEthernet(d, printer.Port(), 60000);
        auto* test = d->findChild<QPushButton*>("testConnection");
        auto* busy = d->findChild<QWidget*>("testBusy");
        auto* cancel = d->findChild<QPushButton*>("testCancel");
        auto* result = d->findChild<QLabel*>("testResult");
        ASSERT_NE(test, nullptr);
        ASSERT_NE(busy, nullptr);
        ASSERT_NE(cancel, nullptr);
        QTimer ticker;
        QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
        ticker.start(0);
        test->click();
        busyShown = busy->isVisible();
        cancelShown = cancel->isVisible();
        testEnabled = test->isEnabled();
        // The event loop runs while the printer keeps the test waiting, and a key acts at once.
        EXPECT_TRUE(QTest::qWaitFor([&] { return ticks >= 5; }, 20000));
        auto* recover = Field<QSpinBox>(d, "IO.RecoverPeriodSec");
        TypeInto(recover, "42");
        typed = recover->text().toStdString();
        stillBusy = busy->isVisible();
        ticker.stop();
        cancel->click();
        busyAfterCancel = busy->isVisible();
        testEnabledAfterCancel = test->isEnabled();
        afterCancel = result->text().toStdString();
        // The printer goes: the test's connection is reset, and its answer arrives.
        const int before = posted.Count();
        printer.Close();
        EXPECT_TRUE(QTest::qWaitFor([&] { return posted.Count() > before; }, 20000))
            << "the test never answered";
        QCoreApplication::processEvents();
        afterLateAnswer = result->text().toStdString();
        gui_test::ClickCancel(d);
    });
    EXPECT_EQ(drvDriverDialog(nullptr), -1);
    EXPECT_TRUE(busyShown);
    EXPECT_TRUE(cancelShown);
    EXPECT_FALSE(testEnabled) << "a second test while the first runs";
    EXPECT_EQ(typed, "42");
    EXPECT_TRUE(stillBusy) << "the test ended before its printer answered";
    EXPECT_FALSE(busyAfterCancel);
    EXPECT_TRUE(testEnabledAfterCancel);
    EXPECT_EQ(afterCancel, "Test cancelled");
    EXPECT_EQ(afterLateAnswer, "Test cancelled");
}

// A dialog closed while its test waits: the answer that comes later finds no dialog, and
// nothing of it is touched (the sanitizers watch).
TEST_F(DriverDialogTest, KitTabTestAnsweringAfterTheDialogClosedTouchesNothing) {
    g_pages = Pages::None;
    gui_test::SilentPrinter printer;
    PostedCalls posted;
    gui_test::DialogDriver driver([&](QDialog* d) {
        ChooseEthernet(d, printer.Port(), 60000);
        d->findChild<QPushButton*>("testConnection")->click();
        gui_test::ClickCancel(d);
    });
    EXPECT_EQ(drvDriverDialog(nullptr), -1);
    const int before = posted.Count();
    printer.Close();
    EXPECT_TRUE(QTest::qWaitFor([&] { return posted.Count() > before; }, 20000));
    EXPECT_EQ(test::ReadRecord(m_record), m_before);
}

// Test on a File path creates nothing, whether the path's folder exists or not, and says what
// the first label would find; Cancel leaves nothing behind either. Settings the interface
// refuses are named as the driver's log names them.
TEST_F(DriverDialogTest, KitTabTestChangesNoFileAndNamesARefusedSetting) {
    g_pages = Pages::None;
    test::TempDir dir;
    const std::string missing = dir.file("label.zpl");
    const std::string inMissingFolder = dir.file("no folder/label.zpl");
    const std::string existing = dir.file("kept.zpl");
    {
        std::ofstream out(existing, std::ios::binary);
        out << "^XA^XZ";
    }
    std::vector<std::string> answers;
    gui_test::DialogDriver driver([&](QDialog* d) {
        ChooseType(d, "File");
        for (const std::string& path : {missing, inMissingFolder, existing}) {
            Field<QLineEdit>(d, "IO.File.Path")->setText(QString::fromStdString(path));
            answers.push_back(TestAnswer(d));
        }
        ChooseType(d, "Ethernet");
        Field<QLineEdit>(d, "IO.Ethernet.Host")->setText(QString());
        answers.push_back(TestAnswer(d));
        gui_test::ClickCancel(d);
    });
    EXPECT_EQ(drvDriverDialog(nullptr), -1);
    EXPECT_EQ(answers,
              (std::vector<std::string>{
                  "File " + missing + ": does not exist yet; the first label creates it",
                  "File " + inMissingFolder + ": cannot be created: No such file or directory",
                  "File " + existing + ": opened (a file answers no status)",
                  "The settings are not valid: Ethernet: invalid setting \"IO.Ethernet.Host\" = "
                  "\"\" (a printer's host name or address is needed)",
              }));
    EXPECT_FALSE(std::filesystem::exists(missing));
    EXPECT_FALSE(std::filesystem::exists(dir.file("no folder")));
    EXPECT_EQ(test::ReadFile(existing), "^XA^XZ");
}

// Test stands below the interface's fields, and a long answer takes more lines instead of
// widening the dialog.
TEST_F(DriverDialogTest, KitTabTestStandsAfterTheFieldsAndItsAnswerWraps) {
    g_pages = Pages::None;
    test::TempDir dir;
    std::string longPath = dir.file("");
    for (int i = 0; i < 12; ++i)
        longPath += "a folder that is not there/";
    longPath += "label.zpl";
    int widthBefore = 0, widthAfter = 0, askedWidth = 0, lineHeight = 0, answerHeight = 0;
    int testTop = 0, fieldsBottom = 0;
    std::string answer;
    gui_test::DialogDriver driver([&](QDialog* d) {
        ChooseType(d, "File");
        Field<QLineEdit>(d, "IO.File.Path")->setText(QString::fromStdString(longPath));
        QApplication::processEvents();
        auto* stack = d->findChild<QWidget*>("interfaceFields");
        auto* test = d->findChild<QWidget*>("testConnection");
        auto* result = d->findChild<QLabel*>("testResult");
        testTop = test->mapTo(d, QPoint(0, 0)).y();
        fieldsBottom = stack->mapTo(d, QPoint(0, stack->height())).y();
        widthBefore = d->width();
        answer = TestAnswer(d);
        QApplication::processEvents();
        d->layout()->activate(); // what the dialog now asks for, without waiting for a pass
        widthAfter = d->width();
        askedWidth = d->minimumSizeHint().width();
        lineHeight = result->fontMetrics().lineSpacing();
        answerHeight = result->height();
        gui_test::ClickCancel(d);
    });
    EXPECT_EQ(drvDriverDialog(nullptr), -1);
    EXPECT_EQ(answer, "File " + longPath + ": cannot be created: No such file or directory");
    EXPECT_GE(testTop, fieldsBottom);
    EXPECT_EQ(widthAfter, widthBefore);
    EXPECT_LE(askedWidth, widthBefore) << "the answer asks for a wider dialog";
    EXPECT_GE(answerHeight, 2 * lineHeight) << "the answer is not wrapped";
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
