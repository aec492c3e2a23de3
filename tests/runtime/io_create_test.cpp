#include <gtest/gtest.h>

#include <atomic>
#include <string>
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
