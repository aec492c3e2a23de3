// The driver library driven through its nine exports only, loaded with dlopen as a host does.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "driver_library.h"
#include "ostrel_testing.h"
#include "tessel.h"
#include "test_support.h"

using test::Driver;

namespace {

// Runs the driver from hand-over of a settings record through start, requests and stop, and judges
// it by what it leaves behind: the record's elements, the return values, the log lines and the
// fake interface's counters. Records are reference-counted HVALUE handles, so the fixture takes
// the live and refused-release counts before a test and compares them after it. Most tests hand
// over a record through Configure, which sends the log to a temporary file, and then start the
// driver; the upgrade tests build records element by element and only hand them over. A test
// releases the values it creates itself, while TearDown stops the driver and releases m_record.
class FoundationE2E : public ::testing::Test {
  protected:
    // The baselines are taken last, so values created while the driver is set up and the fake is
    // registered and reset do not count as leaks of the test.
    void SetUp() override {
        Driver();
        test::RegisterFakeInterface();
        test::Fake().Reset();
        m_live = hvLiveCount();
        m_refused = hvTestRefusedReleases();
        m_log = m_dir.file("prandle.log");
    }
    // The order matters: the stop lets the driver object go, then the fixture drops its own
    // reference to the record, and only then can the live count be back at the baseline. A test
    // that returns early from a failed ASSERT skips its own releases and so reports a leak as
    // well.
    void TearDown() override {
        Driver().StopComm(0, 0, 0, 0);
        if (m_record)
            hvRelease(m_record);
        EXPECT_EQ(hvLiveCount(), m_live) << "values leaked";
        // A release the value library refused is a release the caller did not own.
        EXPECT_EQ(hvTestRefusedReleases(), m_refused) << "a value was released once too often";
    }
    // A record that logs to m_log, handed to the driver.
    void Configure(test::Settings s) {
        // The settings come by value, so the two log entries are added to a copy. Call this once
        // per test at most: m_record is overwritten without a release, and TearDown releases only
        // the last one.
        s.emplace_back("IO.Log.Enable", 1);
        s.emplace_back("IO.Log.Filename", m_log);
        m_record = test::MakeRecord(s);
        Driver().SetSettingsHandle(m_record);
    }
    // Reads the file anew at each call, so a test sees the lines written since its last look.
    std::vector<std::string> LogLines() { return test::ReadLogLines(m_log); }

    // gtest builds a new fixture object for each test, so the log starts empty and tests may check
    // lines by index from 0.
    test::TempDir m_dir;
    std::string m_log;
    // Owns one reference, or is 0 while the test has made no record; TearDown skips the release
    // then.
    HVALUE m_record = 0;
    unsigned m_live = 0;
    unsigned m_refused = 0;
};

// Needs no record and no start: a host can ask for the name and the caps first. The same name
// appears in the log's second line at each start.
TEST_F(FoundationE2E, NameAndCaps) {
    EXPECT_STREQ(Driver().GetDriverName(), "Corvane Driver ZEBRA Prandle v2.0.0 Build 1");
    EXPECT_EQ(Driver().GetCaps(), 39u);
}

// A record counts as empty in two forms, a fresh value that was never made an array and an array
// of no elements. Both must be filled with the same settings.
TEST_F(FoundationE2E, EmptyRecordGetsStandardSettingsAndDefaults) {
    for (bool nullValue : {false, true}) {
        SCOPED_TRACE(nullValue ? "empty value" : "array of none");
        HVALUE record = hvCreate();
        if (!nullValue)
            hvDim(record, 12, 0);
        Driver().SetSettingsHandle(record);
        test::Settings s = test::ReadRecord(record);
        // A missing setting and one that is not a text both give "<missing>", so the comparison
        // below fails with a readable value instead of dereferencing null.
        auto text = [&](const char* n) {
            auto v = test::FindSetting(s, n);
            return v && std::holds_alternative<std::string>(*v) ? std::get<std::string>(*v)
                                                                : std::string("<missing>");
        };
        // -12345 stands for a missing or non-integer setting; it equals none of the numbers
        // expected below.
        auto number = [&](const char* n) {
            auto v = test::FindSetting(s, n);
            return v && std::holds_alternative<int32_t>(*v) ? std::get<int32_t>(*v) : -12345;
        };
        EXPECT_EQ(text("IO.Type"), "Serial");
        EXPECT_EQ(number("IO.Serial.Port"), 1);
        EXPECT_EQ(number("IO.Serial.Baudrate"), 9600);
        EXPECT_EQ(number("IO.Serial.DataBits"), 7);
        EXPECT_EQ(number("IO.Serial.Parity"), 2);
        EXPECT_EQ(number("IO.Serial.StopBits"), 2);
        EXPECT_EQ(number("IO.TimeoutMs"), 1000) << "the driver's value beats the kit's";
        EXPECT_EQ(text("IO.Log.Filename"), "C:\\Prandle.log");
        // From the kit's standard settings.
        EXPECT_NE(test::FindSetting(s, "IO.RecoverPeriodSec"), nullptr);
        EXPECT_NE(test::FindSetting(s, "IO.Ethernet.Port"), nullptr);
        EXPECT_NE(test::FindSetting(s, "IO.Serial.Device"), nullptr);
        // Never written by the defaults.
        EXPECT_EQ(test::FindSetting(s, "Zebra.ConfigFile"), nullptr);
        EXPECT_EQ(test::FindSetting(s, "IO.Log.Enable"), nullptr);
        EXPECT_EQ(test::FindSetting(s, "IO.StartOffline"), nullptr);
        // Each name once.
        for (size_t i = 0; i < s.size(); ++i)
            for (size_t j = i + 1; j < s.size(); ++j)
                EXPECT_NE(s[i].first, s[j].first);
        hvRelease(record);
    }
}

// The expected list is exact: four settings go in and four come out, so a legacy record is renamed
// but gets no defaults. The rename also removes the marker "IO.msTimeout", so the second hand-over
// finds nothing to upgrade.
TEST_F(FoundationE2E, LegacyRecordIsUpgradedOnce) {
    m_record = test::MakeRecord({{"IO.Type", std::string("File")},
                                 {"IO.msTimeout", 500},
                                 {"IO.RecoverPeriod", 30},
                                 {"IO.Serial.CTSTimeout", 7}});
    Driver().SetSettingsHandle(m_record);
    test::Settings s = test::ReadRecord(m_record);
    const test::Settings expected = {{"IO.Type", std::string("File")},
                                     {"IO.TimeoutMs", 500},
                                     {"IO.RecoverPeriodSec", 30},
                                     {"IO.Serial.CTSTimeoutMs", 7}};
    EXPECT_EQ(s, expected);
    Driver().SetSettingsHandle(m_record);
    EXPECT_EQ(test::ReadRecord(m_record), expected) << "a second hand-over changes nothing";

    // Without the marker nothing is renamed, nothing completed.
    HVALUE other = test::MakeRecord({{"IO.RecoverPeriod", 30}});
    // "IO.RecoverPeriod" is a legacy name too, but on its own it does not make the record legacy.
    Driver().SetSettingsHandle(other);
    EXPECT_EQ(test::ReadRecord(other), (test::Settings{{"IO.RecoverPeriod", 30}}));
    hvRelease(other);
}

// One row of the rename table: the old name and the name it must have after the hand-over.
struct LegacyName {
    const char* legacy;
    const char* current;
};

// gtest finds this overload by argument type and prints the legacy name in failures, not the bytes
// of the struct.
void PrintTo(const LegacyName& c, std::ostream* os) {
    *os << c.legacy;
}

const LegacyName kLegacyNames[] = {
    {"IO.msTimeout", "IO.TimeoutMs"},
    {"IO.RecoverPeriod", "IO.RecoverPeriodSec"},
    {"IO.InactivityPeriod", "IO.InactivityPeriodSec"},
    {"IO.Serial.DelayBefore", "IO.Serial.DelayBeforeMs"},
    {"IO.Serial.DelayAfter", "IO.Serial.DelayAfterMs"},
    {"IO.Serial.CTSTimeout", "IO.Serial.CTSTimeoutMs"},
    {"IO.Ethernet.PingTimeout", "IO.Ethernet.PingTimeoutMs"},
    {"IO.RAS.CommandTimeout", "IO.RAS.CommandTimeoutSec"},
};

// Joins the fixture with the parameter, so each row runs with its own SetUp, TearDown and leak
// check.
class LegacyNameE2E : public FoundationE2E, public ::testing::WithParamInterface<LegacyName> {};

// Each legacy name becomes its current name in its place, with its value; the marker
// "IO.msTimeout" stands first so that the record counts as legacy.
TEST_P(LegacyNameE2E, IsRenamedInPlace) {
    const LegacyName& c = GetParam();
    const bool isMarker = std::string(c.legacy) == "IO.msTimeout";
    test::Settings before = {{"IO.Type", std::string("File")}, {c.legacy, 4242}, {"Last", 1}};
    // The marker's own row already holds the marker, in second place; adding it here would put the
    // name in the record twice.
    if (!isMarker)
        before.insert(before.begin(), {"IO.msTimeout", 500});
    m_record = test::MakeRecord(before);
    Driver().SetSettingsHandle(m_record);
    // The expectation is the input with only names replaced, so order and values are checked too.
    // For "IO.Serial.DelayBefore" it is IO.TimeoutMs 500, IO.Type File, IO.Serial.DelayBeforeMs
    // 4242, Last 1.
    test::Settings want = before;
    for (auto& [name, value] : want) {
        // In the marker's own row this branch does the rename; the next one serves the marker
        // added in front for the other rows.
        if (name == c.legacy)
            name = c.current;
        else if (name == "IO.msTimeout")
            name = "IO.TimeoutMs";
    }
    EXPECT_EQ(test::ReadRecord(m_record), want);
}

INSTANTIATE_TEST_SUITE_P(Table, LegacyNameE2E, ::testing::ValuesIn(kLegacyNames),
                         [](const ::testing::TestParamInfo<LegacyName>& param) {
                             std::string name = param.param.legacy;
                             // gtest allows only letters, digits and underscores in test names, so
                             // "IO.Serial.CTSTimeout" becomes "IO_Serial_CTSTimeout".
                             std::replace(name.begin(), name.end(), '.', '_');
                             return name;
                         });

// Elements the kit's bag cannot read: a pair whose value is an array or empty, and a loose
// value.
HVALUE Unreadable(int which) {
    // 0 gives the pair "Host.Custom" with the array 7, 8; 1 gives the pair "Host.Empty", whose
    // second element is never set; 2 gives the bare integer 99. The caller owns the one reference
    // returned.
    const HVALUE element = hvCreate();
    if (which == 2) {
        hvSetInt(element, 99);
        return element;
    }
    hvDim(element, 12, 2);
    hvSetElementString(element, 0, which == 0 ? "Host.Custom" : "Host.Empty");
    if (which == 0) {
        const HVALUE array = hvCreate();
        hvDim(array, 12, 2);
        hvSetElementInt(array, 0, 7);
        hvSetElementInt(array, 1, 8);
        hvSetElement(element, 1, array);
        // The pair holds its own reference to the array by now, so the local one must go or the
        // array would leak.
        hvRelease(array);
    }
    return element;
}

// Inserts the element at index of the record (taking over the caller's reference).
void InsertElement(HVALUE record, int index, HVALUE element) {
    // Collects the elements with a reference each, which keeps them alive while hvDim lays the
    // array out anew. Inserting X at 1 into A, B gives A, X, B.
    std::vector<HVALUE> all;
    for (int i = 0; i < hvGetCount(record); ++i) {
        HVALUE e = 0;
        hvGetElement(record, static_cast<unsigned>(i), &e);
        all.push_back(e);
    }
    // index may run from 0 to the element count; the count itself appends.
    all.insert(all.begin() + index, element);
    hvDim(record, 12, static_cast<unsigned>(all.size()));
    for (size_t i = 0; i < all.size(); ++i) {
        hvSetElement(record, static_cast<unsigned>(i), all[i]);
        // Pays back the reference from hvGetElement, and for the inserted element the one taken
        // over from the caller.
        hvRelease(all[i]);
    }
}

// A record is legacy by a readable "IO.msTimeout" pair, the name in any case, wherever it
// stands; nothing else that resembles it makes the driver touch the record.
TEST_F(FoundationE2E, LegacyMarkerIsAReadablePairOfThatName) {
    struct Case {
        const char* what;
        // A maker and not a ready element, because each case runs at two positions and
        // InsertElement uses up the reference it is given.
        std::function<HVALUE()> marker; // an element with the caller's reference
        bool upgraded;
    };
    // Returns a maker of name and value pairs. The closure copies name and setValue, since it runs
    // long after this call has returned; a setValue that does nothing leaves the value empty.
    const auto pair = [](const char* name, std::function<void(HVALUE)> setValue) {
        return [=] {
            const HVALUE element = hvCreate();
            hvDim(element, 12, 2);
            hvSetElementString(element, 0, name);
            const HVALUE value = hvCreate();
            setValue(value);
            hvSetElement(element, 1, value);
            hvRelease(value);
            return element;
        };
    };
    const auto integer = [](HVALUE v) { hvSetInt(v, 500); };
    const std::vector<Case> cases = {
        {"marker", pair("IO.msTimeout", integer), true},
        {"marker in another case", pair("io.MSTIMEOUT", integer), true},
        {"marker with a text", pair("IO.msTimeout", [](HVALUE v) { hvSetString(v, "500"); }), true},
        {"marker with an array", pair("IO.msTimeout", [](HVALUE v) { hvDim(v, 12, 1); }), false},
        {"marker with an empty value", pair("IO.msTimeout", [](HVALUE) {}), false},
        {"longer name", pair("IO.msTimeoutX", integer), false},
        {"shorter name", pair("IO.msTimeou", integer), false},
        {"loose text",
         [] {
             const HVALUE element = hvCreate();
             hvSetString(element, "IO.msTimeout");
             return element;
         },
         false},
        {"array of the name alone",
         [] {
             // One element only: the right name, but no value beside it, so it is no pair.
             const HVALUE element = hvCreate();
             hvDim(element, 12, 1);
             hvSetElementString(element, 0, "IO.msTimeout");
             return element;
         },
         false},
    };
    for (const Case& c : cases) {
        // The record has two elements before the insertion, so 0 puts the marker first and 2 puts
        // it last.
        for (const int at : {0, 2}) {
            SCOPED_TRACE(std::string(c.what) + (at == 0 ? ", first" : ", last"));
            const HVALUE record =
                test::MakeRecord({{"IO.Type", std::string("File")}, {"IO.RecoverPeriod", 30}});
            InsertElement(record, at, c.marker());
            // These references are held until after the check. Without them a dropped element's
            // handle could be given to a new one, and the comparison by handle would take the two
            // for the same.
            std::vector<HVALUE> before;
            for (int i = 0; i < hvGetCount(record); ++i) {
                HVALUE e = 0;
                hvGetElement(record, static_cast<unsigned>(i), &e);
                before.push_back(e);
            }
            Driver().SetSettingsHandle(record);
            const int count = hvGetCount(record);
            std::vector<std::string> names;
            bool same = count == static_cast<int>(before.size());
            for (int i = 0; i < count; ++i) {
                HVALUE e = 0, name = 0;
                hvGetElement(record, static_cast<unsigned>(i), &e);
                // same is already false when the counts differ, and the short circuit then keeps
                // the index from running past the end of before.
                same = same && e == before[static_cast<size_t>(i)];
                const char* text = nullptr;
                // Collects a name only from an array whose first element is a text; other elements
                // are passed over. The text is copied into names before its value is released
                // below.
                if (hvGetType(e) == HV_TYPE_ARRAY && hvGetElement(e, 0, &name) &&
                    hvGetString(name, &text) && text != nullptr)
                    names.emplace_back(text);
                // Still 0 when the element was no array, in which case there is nothing to
                // release.
                if (name != 0)
                    hvRelease(name);
                hvRelease(e);
            }
            if (c.upgraded) {
                // Both names change wherever the marker stands, and each keeps its place.
                const std::vector<std::string> expected =
                    at == 0
                        ? std::vector<std::string>{"IO.TimeoutMs", "IO.Type", "IO.RecoverPeriodSec"}
                        : std::vector<std::string>{"IO.Type", "IO.RecoverPeriodSec",
                                                   "IO.TimeoutMs"};
                EXPECT_EQ(names, expected);
            } else {
                EXPECT_TRUE(same) << "the record was changed";
            }
            for (HVALUE h : before)
                hvRelease(h);
            // m_record is still 0 in this test, so this replaces the record as the driver's
            // current settings before the test drops its last reference.
            Driver().SetSettingsHandle(m_record);
            hvRelease(record);
        }
    }
}

// The host's elements the bag cannot read stay, in place and in order, through the legacy
// upgrade; a record of nothing else is not empty and is left alone.
TEST_F(FoundationE2E, HandOverKeepsElementsItCannotRead) {
    m_record = test::MakeRecord({{"IO.msTimeout", 500}, {"IO.RecoverPeriod", 30}});
    HVALUE kept[3];
    for (int k = 0; k < 3; ++k) {
        kept[k] = Unreadable(k);
        // InsertElement takes over one reference; the second stays with the test, so the handles
        // remain valid for the comparisons and the next record.
        hvAddRef(kept[k]);
    }
    // The record grows from marker, period to marker, kept 0, kept 1, period, kept 2. Hence the
    // five elements and the places 1, 2 and 4 checked below.
    InsertElement(m_record, 1, kept[0]);
    InsertElement(m_record, 2, kept[1]);
    InsertElement(m_record, 4, kept[2]);
    Driver().SetSettingsHandle(m_record);
    ASSERT_EQ(hvGetCount(m_record), 5);
    std::vector<HVALUE> after;
    for (int i = 0; i < 5; ++i) {
        HVALUE e = 0;
        hvGetElement(m_record, static_cast<unsigned>(i), &e);
        after.push_back(e);
        // after keeps bare handles for comparison only; the kept elements live on through the
        // test's own references.
        hvRelease(e);
    }
    EXPECT_EQ(after[1], kept[0]);
    EXPECT_EQ(after[2], kept[1]);
    EXPECT_EQ(after[4], kept[2]);
    EXPECT_EQ(hvGetCount(kept[0]), 2);

    const HVALUE onlyUnreadable = hvCreate();
    hvDim(onlyUnreadable, 12, 0);
    InsertElement(onlyUnreadable, 0, kept[0]);
    // The insertion above used up the test's reference to kept[0]. The records still hold the
    // element, so it is alive here and the reference can be taken again for the release at the
    // end.
    hvAddRef(kept[0]);
    Driver().SetSettingsHandle(onlyUnreadable);
    EXPECT_EQ(hvGetCount(onlyUnreadable), 1) << "no defaults over the host's data";
    HVALUE e = 0;
    hvGetElement(onlyUnreadable, 0, &e);
    EXPECT_EQ(e, kept[0]);
    hvRelease(e);
    // Makes m_record the current settings again before the other record is released.
    Driver().SetSettingsHandle(m_record);
    hvRelease(onlyUnreadable);
    for (HVALUE h : kept)
        hvRelease(h);
}

// A value that is not a record (an integer, a text, a double) is the host's mistake; filling
// it with defaults would destroy it. It is left as it was and the log says why.
TEST_F(FoundationE2E, SettingsValueThatIsNotARecordIsLeftAlone) {
    Configure({{"IO.Type", std::string("Fake")}});
    ASSERT_EQ(Driver().StartComm(0, 0, 0, 0), 1); // opens the log
    struct Case {
        const char* name;
        // A plain function pointer is enough, as the lambdas below capture nothing.
        void (*set)(HVALUE);
        int type;
    };
    const Case cases[] = {
        {"integer", [](HVALUE h) { hvSetInt(h, 42); }, HV_TYPE_INT},
        {"text", [](HVALUE h) { hvSetString(h, "IO.Type"); }, HV_TYPE_STRING},
        {"double", [](HVALUE h) { hvSetDouble(h, 2.5); }, HV_TYPE_DOUBLE},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const HVALUE value = hvCreate();
        c.set(value);
        Driver().SetSettingsHandle(value);
        EXPECT_EQ(hvGetType(value), c.type);
        if (c.type == HV_TYPE_INT) {
            int32_t i = 0;
            EXPECT_TRUE(hvGetInt(value, &i));
            EXPECT_EQ(i, 42);
        }
        const std::string line = "drvSetSettingsHandle: the settings value is not a record (type " +
                                 std::to_string(c.type) + "); left as it is";
        // The message goes to the log opened by the start above. It is looked for as a whole line,
        // and the type number in it tells the cases apart.
        const auto lines = LogLines();
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end());
        hvRelease(value);
    }
}

// An off-line start still succeeds, but creates no interface: the fake's counter stays 0. The
// first five log lines are checked in order, beginning with the call and its four numbers.
TEST_F(FoundationE2E, StartOfflineLogsAndStaysOffline) {
    Configure({{"IO.Type", std::string("Fake")}, {"IO.StartOffline", 1}});
    EXPECT_EQ(Driver().StartComm(1, 2, 3, 4), 1);
    EXPECT_EQ(test::Fake().created, 0);
    auto lines = LogLines();
    ASSERT_GE(lines.size(), 5u);
    EXPECT_EQ(lines[0], "drvStartComm(1,2,3,4)");
    EXPECT_EQ(lines[1], "Driver name:  Corvane Driver ZEBRA Prandle v2.0.0 Build 1");
    EXPECT_EQ(lines[2], IOGetKitVersionString());
    EXPECT_EQ(lines[3], "TesselLib version 1.09 of Aug 26 2005 17:17:44 (Win32)");
    EXPECT_EQ(lines[4], "I/O Interface not activated, the driver is OFFLINE!!!");

    // Reads fail while off-line: no physical layer.
    HVALUE value = hvCreate();
    IORequest r = test::MakeRequest(5, 0, 0);
    EXPECT_EQ(Driver().IO(&r, value), -1);
    EXPECT_EQ(LogLines().back(), "Failed, physical layer not connected...");
    hvRelease(value);
}

TEST_F(FoundationE2E, StartOnAFileInterface) {
    const std::string out = m_dir.file("labels.zpl");
    Configure({{"IO.Type", std::string("File")}, {"IO.File.Path", out}});
    ASSERT_EQ(Driver().StartComm(0, 0, 0, 0), 1);
    HVALUE value = hvCreate();
    // Starting from 0, the 1 expected below has to come from the driver. The same value then
    // serves the second request, which must turn the 1 into 2.
    hvSetInt(value, 0);
    IORequest state = test::MakeRequest(5, 65535, 0, 0, 4, 1, 1, value);
    ASSERT_EQ(Driver().IO(&state, value), 1);
    EXPECT_EQ(test::GetNumber(value), 1) << "on-line";
    IORequest query = test::MakeRequest(5, 65535, 0, 0, 2, 1, 1, value);
    ASSERT_EQ(Driver().IO(&query, value), 1);
    EXPECT_EQ(test::GetNumber(value), 2) << "the file interface is connected";
    hvRelease(value);
    EXPECT_EQ(Driver().StopComm(0, 0, 0, 0), 1);
}

TEST_F(FoundationE2E, FailingStartStopsAndReleases) {
    Configure({{"IO.Type", std::string("NoSuchType")}});
    // Only the low 16 bits of each number reach the log: 0x10005 becomes 5, 0x20006 becomes 6 and
    // 0xFFFFFFFF becomes 65535.
    EXPECT_EQ(Driver().StartComm(0x10005, 0x20006, 7, 0xFFFFFFFF), -1);
    auto lines = LogLines();
    std::vector<std::string> driverLines;
    // Drops the kit's own lines about the interface it could not create. rfind with position 0
    // matches only at the start of the line. What remains is the start line, three version lines
    // and the stop line.
    std::copy_if(lines.begin(), lines.end(), std::back_inserter(driverLines),
                 [](const std::string& l) { return l.rfind("IOCreateIOInterface2", 0) != 0; });
    ASSERT_EQ(driverLines.size(), 5u);
    EXPECT_EQ(driverLines[0], "drvStartComm(5,6,7,65535)");
    // The test has called no stop: the failing start runs it with its own four numbers. No driver
    // object is left, so the calls below all return -1.
    EXPECT_EQ(driverLines[4], "drvStopComm(5,6,7,65535)");
    HVALUE value = hvCreate();
    IORequest r = test::MakeRequest(5, 0, 0);
    EXPECT_EQ(Driver().IO(&r, value), -1);
    EXPECT_EQ(Driver().GetStatus("LOG", value), -1);
    EXPECT_EQ(Driver().SetStatus("LOG", value), -1);
    hvRelease(value);
}

TEST_F(FoundationE2E, StopTwiceAndRestart) {
    Configure({{"IO.Type", std::string("Fake")}});
    ASSERT_EQ(Driver().StartComm(1, 1, 1, 1), 1);
    ASSERT_EQ(Driver().StartComm(2, 2, 2, 2), 1) << "a second start replaces the object";
    EXPECT_EQ(test::Fake().created, 2);
    // The second start has released the first interface; the second interface is still in use.
    EXPECT_EQ(test::Fake().released, 1);
    auto lines = LogLines();
    EXPECT_NE(std::find(lines.begin(), lines.end(), "drvStopComm(2,2,2,2)"), lines.end())
        << "the implicit stop logs the new call's numbers";
    // 0x12345 is cut to 0x2345, which is the 9029 in the log line below.
    EXPECT_EQ(Driver().StopComm(0x12345, 0, 0, 0), 1);
    EXPECT_EQ(test::Fake().released, 2);
    // The driver object closed the log when it went; the stop line was written before.
    lines = LogLines();
    EXPECT_EQ(lines.back(), "drvStopComm(9029,0,0,0)");
    // Stopping again is no error and still returns 1.
    EXPECT_EQ(Driver().StopComm(0, 0, 0, 0), 1);
    EXPECT_EQ(LogLines().size(), lines.size()) << "a stop with nothing active writes nothing";
}

TEST_F(FoundationE2E, NullArgumentsAndNoActiveObject) {
    HVALUE value = hvCreate();
    IORequest r = test::MakeRequest(5, 0, 0);
    // No start has been made yet, so even complete arguments fail.
    EXPECT_EQ(Driver().IO(&r, value), -1);
    Configure({{"IO.Type", std::string("Fake")}});
    ASSERT_EQ(Driver().StartComm(0, 0, 0, 0), 1);
    EXPECT_EQ(Driver().IO(nullptr, value), -1);
    EXPECT_EQ(Driver().IO(&r, 0), -1) << "a null value fails even a request that needs none";
    EXPECT_EQ(Driver().GetStatus(nullptr, value), -1);
    EXPECT_EQ(Driver().GetStatus("LOG", 0), -1);
    // The counterpart to the failures above: with both arguments present the same call succeeds,
    // so it was the null that failed them.
    EXPECT_EQ(Driver().GetStatus("LOG", value), 1);
    hvRelease(value);
}

TEST_F(FoundationE2E, OldRequestLayoutsReachTheDriver) {
    Configure({{"IO.Type", std::string("Fake")}, {"Zebra.ConfigFile", std::string("")}});
    ASSERT_EQ(Driver().StartComm(0, 0, 0, 0), 1);
    HVALUE value = hvCreate();
    hvSetDouble(value, 2.5);
    // Version 1, aligned, write of variable 3: 36 bytes.
    unsigned char block[40] = {};
    // Writes a 16-bit field in the machine's byte order; memcpy needs no alignment and breaks no
    // aliasing rule.
    auto put16 = [&](size_t at, uint16_t v) { std::memcpy(block + at, &v, 2); };
    put16(0, 1);
    put16(2, 6);
    put16(4, 1);
    put16(8, 1);
    put16(12, 3);
    EXPECT_EQ(Driver().IO(block, value), 1);
    unsigned live = hvLiveCount();
    // The field at offset 2 goes from write to read and the rest of the block stays. The value is
    // cleared next, so the 2.5 read back must be what the driver kept from the write.
    put16(2, 5);
    hvClear(value);
    EXPECT_EQ(Driver().IO(block, value), 1);
    EXPECT_EQ(test::GetNumber(value), 2.5);
    EXPECT_EQ(hvLiveCount(), live) << "the temporary message value is released";
    // Extras at both places: refused before dispatch.
    std::memset(block + 18, 0x11, 12);
    // The block is the read that has just succeeded, except for bytes 18 to 29. The fields set
    // above end before those, so the filled bytes alone cause the refusal.
    EXPECT_EQ(Driver().IO(block, value), -1);
    hvRelease(value);
}

} // namespace
