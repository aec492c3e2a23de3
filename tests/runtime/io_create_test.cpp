#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include "io_catalog.h"
#include "stub_interface.h"
#include "tessel.h"
#include "tessel_testing.h"
#include "test_support.h"

namespace {

// An interface that only counts its references.
class NullInterface final : public test::StubInterface {};

// What the recording factory saw last, and what it answers.
struct Seen {
    int calls = 0;
    CConfigData* bag = nullptr;
    IIOHost* host = nullptr;
    HRESULT result = S_OK;
};
Seen g_seen;

HRESULT RecordingFactory(CConfigData& bag, IIOHost* host, IIOInterface** out) {
    ++g_seen.calls;
    g_seen.bag = &bag;
    g_seen.host = host;
    *out = SUCCEEDED(g_seen.result) ? new NullInterface : nullptr;
    return g_seen.result;
}

IIOInterface* const kJunk = reinterpret_cast<IIOInterface*>(0x1);

class IOCreate : public ::testing::Test {
  protected:
    void SetUp() override {
        g_seen = Seen{};
        IOTestRegisterInterfaceType("Recorder", RecordingFactory);
    }
    void TearDown() override {
        IOTestRegisterInterfaceType("Recorder", nullptr);
        LogClose();
    }
    std::vector<std::string> LogLines() {
        LogClose();
        return test::ReadLogLines(logPath);
    }

    test::TempDir dir;
    std::string logPath = dir.file("kit.log");
    CConfigData bag;
    IIOHost* const host = reinterpret_cast<IIOHost*>(&dir); // passed on, never called
};

TEST_F(IOCreate, RegisteredTypeIsFoundWithoutRegardToCaseAndGetsBagAndHost) {
    for (const char* type : {"Recorder", "RECORDER", "recorder"}) {
        bag.PutStr("IO.Type", type);
        IIOInterface* io = kJunk;
        EXPECT_EQ(IOCreateIOInterface2(bag, host, &io), S_OK) << type;
        ASSERT_NE(io, nullptr);
        ASSERT_NE(io, kJunk);
        io->Release();
    }
    EXPECT_EQ(g_seen.calls, 3);
    EXPECT_EQ(g_seen.bag, &bag);
    EXPECT_EQ(g_seen.host, host);
}

TEST_F(IOCreate, FactoryFailureIsPassedOnWithANullInterface) {
    g_seen.result = E_FAIL;
    bag.PutStr("IO.Type", "Recorder");
    IIOInterface* io = kJunk;
    EXPECT_EQ(IOCreateIOInterface2(bag, host, &io), E_FAIL);
    EXPECT_EQ(io, nullptr);
}

TEST_F(IOCreate, RegisteredTypeComesBeforeTheBuiltInOfTheSameName) {
    IOTestRegisterInterfaceType("file", RecordingFactory);
    bag.PutStr("IO.Type", "File");
    IIOInterface* io = nullptr;
    const HRESULT hr = IOCreateIOInterface2(bag, host, &io);
    IOTestRegisterInterfaceType("FILE", nullptr);
    EXPECT_EQ(hr, S_OK);
    EXPECT_EQ(g_seen.calls, 1);
    ASSERT_NE(io, nullptr);
    io->Release();
}

TEST_F(IOCreate, UnknownOrMissingTypeFailsWithALogLineNamingTheSetting) {
    struct Row {
        const char* type; // null: no "IO.Type" at all
        const char* logged;
    };
    const Row rows[] = {
        {"Carrier pigeon",
         "IOCreateIOInterface2: unknown interface type \"Carrier pigeon\" in setting \"IO.Type\""},
        {nullptr, "IOCreateIOInterface2: unknown interface type \"\" in setting \"IO.Type\""},
        // A removed registration is unknown again.
        {"Removed",
         "IOCreateIOInterface2: unknown interface type \"Removed\" in setting \"IO.Type\""},
    };
    IOTestRegisterInterfaceType("Removed", RecordingFactory);
    IOTestRegisterInterfaceType("removed", nullptr);
    for (const Row& r : rows) {
        std::remove(logPath.c_str());
        LogToFile(logPath.c_str());
        CConfigData settings;
        if (r.type)
            settings.PutStr("IO.Type", r.type);
        IIOInterface* io = kJunk;
        EXPECT_EQ(IOCreateIOInterface2(settings, host, &io), E_INVALIDARG);
        EXPECT_EQ(io, nullptr);
        EXPECT_EQ(LogLines(), std::vector<std::string>{r.logged});
    }
    EXPECT_EQ(g_seen.calls, 0);
}

// The names a settings editor is offered are the built-in types; one registered by a test (as
// "Recorder" is here) is not among them.
TEST_F(IOCreate, ListedTypeNamesAreTheBuiltInOnes) {
    std::vector<std::string> names;
    for (const char* const* name = IOGetInterfaceTypeNames(); *name != nullptr; ++name)
        names.push_back(*name);
    EXPECT_EQ(names, (std::vector<std::string>{"Serial", "Ethernet", "File"}));
}

TEST_F(IOCreate, NullOutIsRefused) {
    bag.PutStr("IO.Type", "Recorder");
    EXPECT_EQ(IOCreateIOInterface2(bag, host, nullptr), E_POINTER);
    EXPECT_EQ(g_seen.calls, 0);
}

} // namespace

namespace {

struct CheckCase {
    const char* name;
    std::vector<std::pair<const char*, CConfigData::Value>> settings;
    const char* setting; // the one refused; null: accepted
    const char* line;    // what the log would say
};

// The check reads the settings as creation does, but creates nothing, opens nothing and logs
// nothing: a File path that does not exist stays missing, and the log stays empty.
TEST_F(IOCreate, CheckNamesTheRefusedSettingAsTheLogWouldAndCreatesNothing) {
    const std::string missing = dir.file("label.zpl");
    const CheckCase cases[] = {
        {"file", {{"IO.Type", std::string("File")}, {"IO.File.Path", missing}}, nullptr, ""},
        {"ethernet",
         {{"IO.Type", std::string("ethernet")}, {"IO.Ethernet.Host", std::string("h")}},
         nullptr,
         ""},
        {"serial", {{"IO.Type", std::string("Serial")}}, nullptr, ""},
        {"unknown type",
         {{"IO.Type", std::string("Modem")}},
         "IO.Type",
         "IOCreateIOInterface2: unknown interface type \"Modem\" in setting \"IO.Type\""},
        {"empty host",
         {{"IO.Type", std::string("Ethernet")}, {"IO.Ethernet.Host", std::string()}},
         "IO.Ethernet.Host",
         "Ethernet: invalid setting \"IO.Ethernet.Host\" = \"\" (a printer's host name or address "
         "is needed)"},
        {"timeout 0",
         {{"IO.Type", std::string("File")}, {"IO.File.Path", missing}, {"IO.TimeoutMs", 0}},
         "IO.TimeoutMs",
         "File: invalid setting \"IO.TimeoutMs\" = 0 (expected a whole number from 1 to 3600000)"},
        {"empty path",
         {{"IO.Type", std::string("File")}, {"IO.File.Path", std::string()}},
         "IO.File.Path",
         "File: invalid setting \"IO.File.Path\" = \"\" (a file or device path is needed)"},
        {"rate",
         {{"IO.Type", std::string("Serial")}, {"IO.Serial.Baudrate", 14400}},
         "IO.Serial.Baudrate",
         "Serial: invalid setting \"IO.Serial.Baudrate\" = 14400 (not a rate that termios offers)"},
    };
    LogToFile(logPath.c_str());
    for (const CheckCase& c : cases) {
        SCOPED_TRACE(c.name);
        CConfigData settings;
        for (const auto& [name, value] : c.settings)
            std::visit(
                [&, n = name](const auto& v) {
                    using T = std::decay_t<decltype(v)>;
                    if constexpr (std::is_same_v<T, std::string>)
                        settings.PutStr(n, v.c_str());
                    else if constexpr (std::is_same_v<T, int32_t>)
                        settings.PutInt(n, v);
                    else
                        settings.PutDouble(n, v);
                },
                value);
        std::string setting = "not set", line = "not set";
        const HRESULT hr = IOCheckInterfaceSettings(settings, &setting, &line);
        EXPECT_EQ(SUCCEEDED(hr), c.setting == nullptr);
        EXPECT_EQ(setting, c.setting ? c.setting : "");
        EXPECT_EQ(line, c.line);
    }
    EXPECT_EQ(LogLines(), std::vector<std::string>{});
    EXPECT_FALSE(std::filesystem::exists(missing));
}

// The whole-number settings refuse exactly what lies outside their range, and the serial line
// settings among them are what the serial line's mapping takes.
TEST_F(IOCreate, EveryRangeIsWhatTheInterfacesAccept) {
    for (const IOSettingRange* r = IOGetSettingRanges(); r->name != nullptr; ++r) {
        SCOPED_TRACE(r->name);
        const bool serial = std::string(r->name).rfind("IO.Serial.", 0) == 0;
        const bool ethernet = std::string(r->name).rfind("IO.Ethernet.", 0) == 0;
        std::vector<int64_t> values = {r->min - 1, r->min, r->max, r->max + 1};
        if (serial && r->max - r->min < 10)
            for (int64_t v = r->min; v <= r->max; ++v)
                values.push_back(v);
        for (const int64_t value : values) {
            CConfigData settings;
            settings.PutStr("IO.Type", serial ? "Serial" : ethernet ? "Ethernet" : "File");
            settings.PutStr("IO.Ethernet.Host", "h");
            settings.PutStr("IO.File.Path", dir.file("x").c_str());
            settings.PutDouble(r->name, static_cast<double>(value));
            std::string setting;
            const bool inRange = value >= r->min && value <= r->max;
            EXPECT_EQ(SUCCEEDED(IOCheckInterfaceSettings(settings, &setting, nullptr)), inRange)
                << value;
            EXPECT_EQ(setting, inRange ? "" : r->name) << value;
        }
    }
}

} // namespace
