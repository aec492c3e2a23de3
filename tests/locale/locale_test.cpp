// The same host session, once under the "C" locale and once under a locale with a decimal
// comma set both ways a host sets it (setlocale and std::locale::global): the label bytes, the
// log lines and the settings record the host gets back are the same, and numbers keep their
// point. The driver is the built library, loaded as a host loads it.
#include <gtest/gtest.h>

#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <locale>
#include <optional>
#include <string>
#include <vector>

#include "driver_library.h"
#include "test_support.h"

using test::Driver;
using test::Fake;

namespace {

const char* const kCommaLocales[] = {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"};

std::optional<std::string> InstalledCommaLocale() {
    for (const char* name : kCommaLocales) {
        try {
            if (std::use_facet<std::numpunct<char>>(std::locale(name)).decimal_point() == ',')
                return std::string(name);
        } catch (const std::runtime_error&) {
        }
    }
    return std::nullopt;
}

// Sets the process locale both ways for its lifetime, and puts "C" back afterwards.
class ProcessLocale {
  public:
    explicit ProcessLocale(const std::string& name) {
        std::locale::global(std::locale(name));
        std::setlocale(LC_ALL, name.c_str());
    }
    ~ProcessLocale() {
        std::locale::global(std::locale::classic());
        std::setlocale(LC_ALL, "C");
    }
    ProcessLocale(const ProcessLocale&) = delete;
    ProcessLocale& operator=(const ProcessLocale&) = delete;
};

// What the host can see of one session.
struct Outcome {
    std::string sent;
    std::vector<std::string> log;
    test::Settings record;
    std::vector<std::string> texts; // variables read back as the host reads them
};

Outcome RunSession(const test::TempDir& dir) {
    Driver();
    test::RegisterFakeInterface();
    Fake().Reset();
    Outcome out;
    const std::string log = dir.file("prandle.log");

    // A record without a template gets the defaults; the host reads the whole record back.
    HVALUE record = test::MakeRecord({{"IO.Type", std::string("Fake")},
                                      {"IO.Log.Enable", 1},
                                      {"IO.Log.Filename", log},
                                      {"Zebra.ConfigFile", std::string("[BEGIN]\r\n"
                                                                       "^XA^FD&1|&2|&3|&4^FS^XZ\r\n"
                                                                       "[END]\r\n")}});
    Driver().SetSettingsHandle(record);
    out.record = test::ReadRecord(record);
    EXPECT_EQ(Driver().StartComm(0, 0, 0, 0), 1);

    HVALUE value = hvCreate();
    const double numbers[] = {3.14159, -1234567.5, 0.5};
    for (uint16_t n = 0; n < 3; ++n) {
        hvSetDouble(value, numbers[n]);
        IORequest write = test::MakeRequest(6, 0, static_cast<uint16_t>(n + 1));
        EXPECT_EQ(Driver().IO(&write, value), 1);
    }
    hvSetString(value, "2,5 kg");
    IORequest text = test::MakeRequest(6, 0, 4);
    EXPECT_EQ(Driver().IO(&text, value), 1);
    IORequest print = test::MakeRequest(6, 1, 0, 2);
    EXPECT_EQ(Driver().IO(&print, value), 1);
    out.sent = Fake().sent;
    Driver().StopComm(0, 0, 0, 0);

    // An interface setting that is not whole: the log line shows the value as it was given.
    hvRelease(record);
    record = test::MakeRecord({{"IO.Type", std::string("File")},
                               {"IO.File.Path", dir.file("label.zpl")},
                               {"IO.TimeoutMs", 2.5},
                               {"IO.Log.Enable", 1},
                               {"IO.Log.Filename", log}});
    Driver().SetSettingsHandle(record);
    Driver().StartComm(0, 0, 0, 0);
    Driver().StopComm(0, 0, 0, 0);
    hvRelease(record);
    hvRelease(value);
    out.log = test::ReadLogLines(log);
    std::filesystem::remove(log);
    return out;
}

TEST(HostLocale, DecimalCommaChangesNothingTheDriverWrites) {
    const std::optional<std::string> comma = InstalledCommaLocale();
    if (!comma) {
        // The build makes de_DE.UTF-8 where the locales package is there; elsewhere the case
        // cannot run.
        if (std::getenv("PRANDLE_REQUIRE_COMMA_LOCALE"))
            FAIL() << "no locale with a decimal comma is installed";
        GTEST_SKIP() << "no locale with a decimal comma is installed";
    }
    test::TempDir dir;
    const Outcome plain = RunSession(dir);
    Outcome local;
    {
        ProcessLocale set(*comma);
        char shown[16];
        std::snprintf(shown, sizeof shown, "%.2f", 3.14159);
        ASSERT_STREQ(shown, "3,14") << "the locale is not in effect";
        local = RunSession(dir);
    }
    EXPECT_EQ(plain.sent, "^XA^FD3.14|-1234567.50|0.50|2,5 kg^FS^XZ\r\n");
    EXPECT_EQ(local.sent, plain.sent);
    EXPECT_EQ(local.record, plain.record);
    ASSERT_FALSE(plain.log.empty());
    EXPECT_EQ(local.log, plain.log);
    bool namesTimeout = false;
    for (const std::string& line : plain.log)
        namesTimeout |=
            line.find("IO.TimeoutMs") != std::string::npos && line.find("2.5") != std::string::npos;
    EXPECT_TRUE(namesTimeout) << "no log line shows the refused setting as 2.5";
}

} // namespace
