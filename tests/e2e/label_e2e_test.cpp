// Variables and printing through drvIO, with the printer played by the fake interface.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <utility>

#include "driver_library.h"
#include "ostrel_testing.h"
#include "test_support.h"

using test::Driver;
using test::Fake;

namespace {

const char* const kTemplates =
    "// two labels\r\n"
    "[BEGIN] shipping\r\n"
    "^XA^FO50,50^FD&1 pcs of &2^FS\r\n"
    "^FO50,90^FDweight &05 kg // not printed\r\n"
    "^XZ\r\n"
    "[END]\r\n"
    "[BEGIN]\r\n"
    "[END]\r\n"
    "[BEGIN] broken\r\n"
    "^FD&7[END]\r\n";

class LabelE2E : public ::testing::Test {
  protected:
    void SetUp() override {
        Driver();
        test::RegisterFakeInterface();
        Fake().Reset();
        m_live = hvLiveCount();
        m_refused = hvTestRefusedReleases();
        m_log = m_dir.file("prandle.log");
        m_value = hvCreate();
    }
    void TearDown() override {
        Driver().StopComm(0, 0, 0, 0);
        hvRelease(m_value);
        if (m_record)
            hvRelease(m_record);
        EXPECT_EQ(hvLiveCount(), m_live) << "values leaked";
        // A release the value library refused is a release the caller did not own.
        EXPECT_EQ(hvTestRefusedReleases(), m_refused) << "a value was released once too often";
    }
    void Start(const std::string& templates = kTemplates) {
        m_record = test::MakeRecord({{"IO.Type", std::string("Fake")},
                                     {"IO.Log.Enable", 1},
                                     {"IO.Log.Filename", m_log},
                                     {"Zebra.ConfigFile", templates}});
        Driver().SetSettingsHandle(m_record);
        ASSERT_EQ(Driver().StartComm(0, 0, 0, 0), 1);
    }
    int16_t Write(uint16_t n1, uint16_t n2, int16_t n3 = 0) {
        IORequest r = test::MakeRequest(6, n1, n2, n3);
        return Driver().IO(&r, m_value);
    }
    int16_t Read(uint16_t n1, uint16_t n2) {
        IORequest r = test::MakeRequest(5, n1, n2);
        return Driver().IO(&r, m_value);
    }
    int16_t Print(uint16_t label, int16_t decimals) { return Write(1, label, decimals); }
    std::string LastLog() { return test::ReadLogLines(m_log).back(); }
    bool Logged(const std::string& line) {
        auto lines = test::ReadLogLines(m_log);
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }

    test::TempDir m_dir;
    std::string m_log;
    HVALUE m_record = 0;
    HVALUE m_value = 0;
    unsigned m_live = 0;
    unsigned m_refused = 0;
};

TEST_F(LabelE2E, VariablesStartAtMinusOneAndReadBackWhatWasWritten) {
    Start();
    for (uint16_t n = 0; n <= 50; ++n) {
        ASSERT_EQ(Read(0, n), 1) << n;
        ASSERT_EQ(hvGetType(m_value), HV_TYPE_DOUBLE);
        ASSERT_EQ(test::GetNumber(m_value), -1.0);
    }
    EXPECT_EQ(Read(0, 51), -1);
    EXPECT_EQ(LastLog(), "Error: invalid n2 (0..50)!");

    hvSetString(m_value, "Widget & Co ^FS");
    EXPECT_EQ(Write(0, 50), 1);
    EXPECT_EQ(LastLog(), "IOWriteValue(0, 50, 0, 0) count = 1 offset = 0.");
    hvSetInt(m_value, 42);
    EXPECT_EQ(Write(0, 3), 1);
    EXPECT_EQ(Write(0, 51), -1);
    EXPECT_EQ(LastLog(), "Error: invalid n2 (0..50)!");
    hvClear(m_value);
    EXPECT_EQ(Write(0, 3), -1);
    EXPECT_EQ(LastLog(), "Error: invalid value format -> must be a string or a number!");

    ASSERT_EQ(Read(0, 50), 1);
    EXPECT_EQ(test::GetText(m_value), "Widget & Co ^FS");
    ASSERT_EQ(Read(0, 3), 1);
    EXPECT_EQ(hvGetType(m_value), HV_TYPE_DOUBLE) << "numbers are kept as doubles";
    EXPECT_EQ(test::GetNumber(m_value), 42.0) << "a refused write leaves the variable";

    EXPECT_EQ(Read(1, 0), -1);
    EXPECT_EQ(LastLog(), "Error: invalid n1!");
    EXPECT_EQ(Write(2, 0), -1);
    EXPECT_EQ(LastLog(), "Error: invalid n1!");
}

TEST_F(LabelE2E, PrintsTemplatesWithTheirDecimals) {
    Start();
    hvSetDouble(m_value, 3.14159);
    ASSERT_EQ(Write(0, 1), 1);
    hvSetString(m_value, "M6 bolts");
    ASSERT_EQ(Write(0, 2), 1);
    hvSetDouble(m_value, 12.5);
    ASSERT_EQ(Write(0, 5), 1);

    hvSetString(m_value, "ignored"); // a print does not use its value
    ASSERT_EQ(Print(0, 2), 1);
    EXPECT_EQ(LastLog(), "IOWriteValue(1, 0, 2, 0) count = 1 offset = 0.");
    const std::string twoDecimals = "^XA^FO50,50^FD3.14 pcs of M6 bolts^FS\r\n"
                                    "^FO50,90^FDweight 12.50 kg \r\n"
                                    "^XZ\r\n";
    EXPECT_EQ(Fake().sent, twoDecimals);

    hvClear(m_value);
    ASSERT_EQ(Print(0, 0), 1);
    const std::string noDecimals = "^XA^FO50,50^FD3 pcs of M6 bolts^FS\r\n"
                                   "^FO50,90^FDweight 12 kg \r\n"
                                   "^XZ\r\n";
    EXPECT_EQ(Fake().sent, twoDecimals + noDecimals);

    ASSERT_EQ(Print(1, 2), 1) << "an empty body is sent as an empty buffer";
    EXPECT_EQ(Fake().sends, 3);
    EXPECT_EQ(Fake().sent, twoDecimals + noDecimals);
}

TEST_F(LabelE2E, FailedPrintsSendNothing) {
    Start();
    EXPECT_EQ(Print(3, 2), -1);
    EXPECT_EQ(LastLog(), "Error: label 3 not found!");
    EXPECT_EQ(Print(60000, 2), -1);
    EXPECT_EQ(LastLog(), "Error: label 60000 not found!");
    EXPECT_EQ(Print(2, 2), -1) << "a body ending in a tag is malformed";
    EXPECT_EQ(LastLog(), "SubstConfString error: bad label format.");
    EXPECT_EQ(Fake().sends, 0);

    Fake().sendResult = E_FAIL;
    EXPECT_EQ(Print(0, 2), -1) << "a failed send fails the print";
}

TEST_F(LabelE2E, OversizedLabelIsRefusedWhole) {
    Start("[BEGIN]\r\n&1&1&1\r\n[END]\r\n");
    std::string big(400 * 1024, 'x');
    hvSetString(m_value, big.c_str());
    ASSERT_EQ(Write(0, 1), 1);
    EXPECT_EQ(Print(0, 0), -1) << "1.2 MiB does not fit the 1 MiB buffer";
    EXPECT_EQ(Fake().sends, 0);
    // The print after it starts from an empty buffer: nothing of the refused label goes along.
    hvSetString(m_value, "ok");
    ASSERT_EQ(Write(0, 1), 1);
    EXPECT_EQ(Print(0, 0), 1);
    EXPECT_EQ(Fake().sent, "okokok\r\n");
}

TEST_F(LabelE2E, RequestsFailWhileThePrinterIsNotConnected) {
    Start();
    Fake().state = IO_STATE_LOST;
    EXPECT_EQ(Read(0, 1), -1);
    EXPECT_EQ(LastLog(), "Failed, physical layer not connected...");
    EXPECT_EQ(Print(0, 2), -1);
    EXPECT_EQ(Fake().sends, 0);
    Fake().state = IO_STATE_CONNECTED;
    EXPECT_EQ(Read(0, 1), 1);
}

TEST_F(LabelE2E, VariablesThatCannotBeDimensionedRefuseEveryRequest) {
    m_record = test::MakeRecord({{"IO.Type", std::string("Fake")},
                                 {"IO.Log.Enable", 1},
                                 {"IO.Log.Filename", m_log}});
    Driver().SetSettingsHandle(m_record);
    hvTestFailDim(1);
    ASSERT_EQ(Driver().StartComm(0, 0, 0, 0), 1) << "the object is still created and started";
    hvTestFailDim(0);
    EXPECT_TRUE(Logged("Error: hvDim failed!"));
    EXPECT_EQ(Read(0, 1), -1);
    EXPECT_EQ(LastLog(), "Error: driver not properly constructed.");
    EXPECT_EQ(Print(0, 2), -1);
    EXPECT_EQ(LastLog(), "Error: driver not properly constructed.");
}

TEST_F(LabelE2E, TemplateTextIsReadAtStart) {
    Start();
    // The host's record changes; the running object keeps the text it started with.
    HVALUE newer = test::MakeRecord({{"IO.Type", std::string("Fake")},
                                     {"Zebra.ConfigFile", std::string("[BEGIN]\r\nnew\r\n[END]")}});
    Driver().SetSettingsHandle(newer);
    ASSERT_EQ(Print(0, 0), 1);
    EXPECT_NE(Fake().sent.find("^XA"), std::string::npos);
    Fake().sent.clear();
    ASSERT_EQ(Driver().StartComm(0, 0, 0, 0), 1);
    ASSERT_EQ(Print(0, 0), 1);
    EXPECT_EQ(Fake().sent, "new\r\n");
    Driver().StopComm(0, 0, 0, 0);
    hvRelease(newer);
}

// The driver reads the template text of the record it started with, shared without a copy
// when it has no comment: whatever the host then does to its record, the labels stay.
TEST_F(LabelE2E, HostsChangesToItsRecordAfterTheStartLeaveTheTemplates) {
    struct Change {
        const char* name;
        void (*apply)(HVALUE& record);
    };
    // Zebra.ConfigFile is the record's element 3 (see Start).
    static const Change changes[] = {
        {"the text set in place",
         [](HVALUE& record) {
             HVALUE pair = 0, value = 0;
             ASSERT_TRUE(hvGetElement(record, 3, &pair) && hvGetElement(pair, 1, &value));
             hvSetString(value, "[BEGIN]\r\nchanged\r\n[END]\r\n");
             hvRelease(value);
             hvRelease(pair);
         }},
        {"the pair's value replaced",
         [](HVALUE& record) {
             HVALUE pair = 0;
             ASSERT_TRUE(hvGetElement(record, 3, &pair));
             hvSetElementString(pair, 1, "[BEGIN]\r\nreplaced\r\n[END]\r\n");
             hvRelease(pair);
         }},
        {"the record released", [](HVALUE& record) { hvRelease(std::exchange(record, 0)); }},
    };
    const std::string plain = "[BEGIN] plain\r\n^XA^FD&1^FS^XZ\r\n[END]\r\n";
    for (const std::string& templates : {plain, "// with a comment\r\n" + plain}) {
        for (const Change& c : changes) {
            SCOPED_TRACE(std::string(c.name) + (templates == plain ? "" : ", text with a comment"));
            Start(templates);
            hvSetString(m_value, "kept");
            ASSERT_EQ(Write(0, 1), 1);
            c.apply(m_record);
            Fake().sent.clear();
            ASSERT_EQ(Print(0, 0), 1);
            EXPECT_EQ(Fake().sent, "^XA^FDkept^FS^XZ\r\n");
            Driver().StopComm(0, 0, 0, 0);
            if (m_record)
                hvRelease(std::exchange(m_record, 0));
        }
    }
}

} // namespace
