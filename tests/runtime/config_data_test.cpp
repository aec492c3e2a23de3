#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "config_data.h"
#include "ostrel_testing.h"
#include "record_builder.h"

namespace {

using rt::MakeArray;
using rt::MakeEmpty;
using rt::MakePair;
using rt::MakeRecord;
using rt::MakeScalar;
using rt::Props;
using rt::ReadRecord;
using rt::Value;

class ConfigData : public rt::LeakChecked {};

TEST_F(ConfigData, RecordRoundTripKeepsOrderFirstCaseAndKinds) {
    const HVALUE in = MakeRecord({
        {"IO.Serial.Port", int32_t{3}},
        {"Ratio", 0.25},
        {"io.type", std::string("Serial")},
        {"IO.SERIAL.PORT", int32_t{4}}, // same property: new value, first case kept
        {"Empty", std::string("")},
        {"Negative", int32_t{-12}},
    });
    CConfigData bag(in);
    // The test's reference goes before the first lookup, so the bag has to answer from what it
    // holds itself.
    hvRelease(in);

    EXPECT_EQ(bag.GetInt("io.serial.port"), 4);
    EXPECT_TRUE(bag.PropertyExists("IO.TYPE"));
    EXPECT_FALSE(bag.PropertyExists("IO.Type.")); // no prefix matching

    bag.PutStr("Added", "last");
    bag.PutDouble("RATIO", 0.5); // existing: keeps its place and case

    // Content that the copy must replace entirely, not extend.
    const HVALUE out = MakeRecord({{"Stale", int32_t{1}}, {"Old", std::string("x")}});
    ASSERT_EQ(bag.CopyToHVALUE(out), S_OK);
    const Props expected = {
        {"IO.Serial.Port", int32_t{4}},     {"Ratio", 0.5},
        {"io.type", std::string("Serial")}, {"Empty", std::string("")},
        {"Negative", int32_t{-12}},         {"Added", std::string("last")},
    };
    EXPECT_EQ(ReadRecord(out), expected);

    // The written record reads back into an equal bag.
    CConfigData again(out);
    EXPECT_EQ(rt::BagProps(again), expected);
    hvRelease(out);
}

TEST_F(ConfigData, CopyOverwritesANonArrayValueAndAnEmptyBagWritesAnArrayOfNone) {
    CConfigData bag;
    bag.PutInt("A", 1);
    const HVALUE text = MakeScalar(std::string("not a record"));
    ASSERT_EQ(bag.CopyToHVALUE(text), S_OK);
    EXPECT_EQ(ReadRecord(text), (Props{{"A", int32_t{1}}}));

    CConfigData empty;
    // After the first copy this handle holds an array of one pair, so a count of 0 shows that an
    // empty bag clears the old content instead of leaving it.
    ASSERT_EQ(empty.CopyToHVALUE(text), S_OK);
    EXPECT_EQ(hvGetType(text), HV_TYPE_ARRAY);
    EXPECT_EQ(hvGetCount(text), 0);
    hvRelease(text);
}

TEST_F(ConfigData, EmptyRecordFormsGiveAnEmptyBag) {
    const HVALUE empty = MakeEmpty();
    const HVALUE none = MakeArray({});
    // Three ways to say "no properties": the null handle, a live value of type empty, and an array
    // without elements. PutBulk must take each of them as a success, not as a malformed record.
    for (HVALUE record : {HVALUE{0}, empty, none}) {
        CConfigData bag(record);
        EXPECT_TRUE(bag.IsEmpty()) << record;
        // Starts with text so that the check below shows PutBulk clearing the message on success.
        // The list of changed names is treated differently: PutBulk only appends to it.
        CString error = "previous";
        CStringArray changed;
        EXPECT_TRUE(bag.PutBulk(record, error, changed)) << record;
        EXPECT_TRUE(error.IsEmpty()) << error.GetString();
        EXPECT_EQ(changed.GetSize(), 0);
        EXPECT_TRUE(bag.IsEmpty());
    }
    hvRelease(empty);
    hvRelease(none);
}

TEST_F(ConfigData, ConstructorReadsOnlyPairsAsProperties) {
    const HVALUE record = MakeArray({
        MakePair("Kept", int32_t{1}),
        MakeScalar(std::string("loose text")),
        MakeArray({MakeScalar(std::string("Short"))}),
        MakePair("AlsoKept", std::string("y")),
    });
    CConfigData bag(record);
    hvRelease(record);
    EXPECT_EQ(rt::BagProps(bag), (Props{{"Kept", int32_t{1}}, {"AlsoKept", std::string("y")}}));
    // The loose text and the one-element array are not pairs, so they are kept as elements, not
    // dropped. "Short" has no value and therefore must not show up as a property either.
    EXPECT_EQ(bag.KeptElementCount(), 2u);
    EXPECT_FALSE(bag.PropertyExists("Short"));
}

// The handles of a record's elements, in order.
std::vector<HVALUE> Elements(HVALUE record) {
    std::vector<HVALUE> out;
    for (int i = 0; i < hvGetCount(record); ++i) {
        HVALUE e = 0;
        EXPECT_TRUE(hvGetElement(record, static_cast<unsigned>(i), &e));
        out.push_back(e);
        // Gives back the reference that came with the element. The handles in the returned vector
        // are therefore borrowed: they stay good only while the record, or someone else, still
        // holds the elements.
        hvRelease(e);
    }
    return out;
}

std::string NameOf(HVALUE pair) {
    HVALUE name = 0;
    const char* text = nullptr;
    hvGetElement(pair, 0, &name);
    // The text is copied into a std::string before the name's handle is released, since the
    // pointer belongs to that value. A first element that does not read as text gives "<no name>",
    // which makes a wrong element visible in the failure message.
    const std::string out = hvGetString(name, &text) && text ? text : "<no name>";
    hvRelease(name);
    return out;
}

// Elements the bag cannot read stay, the very values, where they stood among the properties
// through renames, removals and additions; a Put under the name of an unreadable pair takes
// its place.
TEST_F(ConfigData, UnreadableElementsKeepTheirPlacesThroughEditsAndCopies) {
    // Has the shape of a pair, but its value is an array, which the bag has no property kind for.
    // The other two unreadable elements fail differently: one is a pair with an empty value, the
    // other is no pair at all.
    const HVALUE custom = MakeArray({MakeScalar(std::string("Host.Custom")),
                                     MakeArray({MakeScalar(int32_t{7}), MakeScalar(int32_t{8})})});
    const HVALUE emptyValue = MakeArray({MakeScalar(std::string("Host.Empty")), MakeEmpty()});
    const HVALUE loose = MakeScalar(int32_t{99});
    for (HVALUE h : {custom, emptyValue, loose})
        hvAddRef(h); // the test's own, to compare handles after the record is gone
    const HVALUE record = MakeArray({MakePair("IO.msTimeout", int32_t{500}), custom,
                                     MakePair("Gone", int32_t{1}), emptyValue,
                                     MakePair("IO.Type", std::string("File")), loose});
    CConfigData bag(record);
    EXPECT_EQ(bag.KeptElementCount(), 3u);
    EXPECT_TRUE(bag.RenameProperty("IO.msTimeout", "IO.TimeoutMs"));
    EXPECT_TRUE(bag.RemoveProperty("Gone"));
    EXPECT_TRUE(bag.PutStr("Added", "z"));
    // Writes into the very record the bag was read from, so the kept elements must survive the
    // replacement of the array that held them. Six elements went in, "Gone" left and "Added" came
    // last, so six come out, with the renamed property still at index 0.
    ASSERT_EQ(bag.CopyToHVALUE(record), S_OK);
    std::vector<HVALUE> e = Elements(record);
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(NameOf(e[0]), "IO.TimeoutMs");
    EXPECT_EQ(e[1], custom);
    EXPECT_EQ(e[2], emptyValue);
    EXPECT_EQ(NameOf(e[3]), "IO.Type");
    EXPECT_EQ(e[4], loose);
    EXPECT_EQ(NameOf(e[5]), "Added");

    // Read again and written into another record: the same elements, the same order.
    const HVALUE other = hvCreate();
    {
        CConfigData again(record);
        // The name finds "Host.Empty" in spite of its case. No property was stored under that name
        // yet, so the spelling given here is the one written out, at index 2 where the unreadable
        // pair stood.
        EXPECT_TRUE(again.PutInt("host.empty", 3)); // replaces the unreadable pair, in place
        // Released before the copy, so the bag must own references to its kept elements and cannot
        // reach them through the record.
        hvRelease(record);
        ASSERT_EQ(again.CopyToHVALUE(other), S_OK);
    }
    e = Elements(other);
    ASSERT_EQ(e.size(), 6u);
    EXPECT_EQ(e[1], custom);
    EXPECT_EQ(NameOf(e[2]), "host.empty");
    EXPECT_EQ(e[4], loose);
    // Both copies pass on the same handle, so a change made to the element through either record
    // would show here.
    EXPECT_EQ(hvGetCount(custom), 2) << "the kept value itself is unchanged";
    hvRelease(other);
    for (HVALUE h : {custom, emptyValue, loose})
        hvRelease(h);
}

// A record is empty only when it has no elements: one that holds only what the bag cannot
// read is not, so nothing fills it with defaults over the host's data.
TEST_F(ConfigData, RecordOfOnlyUnreadableElementsIsNotEmpty) {
    const HVALUE record = MakeArray({MakeArray({MakeScalar(std::string("Host.Custom")),
                                                MakeArray({MakeScalar(int32_t{7})})}),
                                     MakeEmpty()});
    CConfigData bag(record);
    // The two calls disagree on purpose: Properties() lists only what can be read as a property,
    // while IsEmpty() also counts the kept elements.
    EXPECT_FALSE(bag.IsEmpty());
    EXPECT_TRUE(bag.Properties().empty());
    hvRelease(record);
}

// ---------------------------------------------------------------------------------------------
// Get* of each kind of stored value. Defaults are chosen so that no conversion can produce
// them by accident.
struct GetRow {
    const char* label;
    std::function<void(CConfigData&)> put; // stores "P", or nothing
    int asInt;
    unsigned asUInt;
    double asDouble; // NaN: expect NaN
    const char* asStr;
    BOOL exists;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the label for a failing
// row; without it the row would appear as raw bytes.
void PrintTo(const GetRow& row, std::ostream* os) {
    *os << row.label;
}

constexpr int kDefInt = -999;
constexpr unsigned kDefUInt = 777;
constexpr double kDefDouble = -1.5;

class ConfigDataGet : public rt::LeakChecked, public ::testing::WithParamInterface<GetRow> {};

// Each row stores under "P" and reads under "p", so the lookups also depend on names matching in
// any case. All four getters run against the same stored value, which shows that reading it as one
// type does not convert it for the next.
TEST_P(ConfigDataGet, ConvertsAsDocumented) {
    const GetRow& row = GetParam();
    CConfigData bag;
    row.put(bag);
    EXPECT_EQ(bag.GetInt("p", kDefInt), row.asInt);
    EXPECT_EQ(bag.GetUInt("p", kDefUInt), row.asUInt);
    // NaN is unequal to itself, so EXPECT_EQ would fail even on the right answer.
    if (std::isnan(row.asDouble))
        EXPECT_TRUE(std::isnan(bag.GetDouble("p", kDefDouble)));
    else
        EXPECT_EQ(bag.GetDouble("p", kDefDouble), row.asDouble);
    // Starts with text that no row expects, so a getter that leaves its output untouched is
    // caught. The result tells whether the property exists, not whether the fallback text was
    // needed for its kind.
    CString s = "junk";
    EXPECT_EQ(bag.GetStr("p", s, "fallback"), row.exists);
    EXPECT_STREQ(s.GetString(), row.asStr);
}

const double kNaN = std::numeric_limits<double>::quiet_NaN();

// Numbers convert when the truncated value fits the target, otherwise the default comes back. So
// 2.9 reads as 2, -0.5 truncates to 0 and is valid even as unsigned, and -2.9 gives -2 as int but
// 777 as unsigned. 3e9 lies above INT_MAX and below UINT_MAX, so only the int read falls back; 5e9
// fails both. Text is not parsed: "12" gives the numeric defaults. As text, a double takes the
// shortest form that reads back to the same value.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigDataGet,
    ::testing::Values(
        GetRow{"int", [](CConfigData& b) { b.PutInt("P", 42); }, 42, 42u, 42.0, "42", TRUE},
        GetRow{"negative_int", [](CConfigData& b) { b.PutInt("P", -7); }, -7, kDefUInt, -7.0, "-7",
               TRUE},
        GetRow{"int_min", [](CConfigData& b) { b.PutInt("P", INT_MIN); }, INT_MIN, kDefUInt,
               -2147483648.0, "-2147483648", TRUE},
        GetRow{"double_truncated", [](CConfigData& b) { b.PutDouble("P", 2.9); }, 2, 2u, 2.9, "2.9",
               TRUE},
        GetRow{"negative_double", [](CConfigData& b) { b.PutDouble("P", -2.9); }, -2, kDefUInt,
               -2.9, "-2.9", TRUE},
        GetRow{"small_negative_double", [](CConfigData& b) { b.PutDouble("P", -0.5); }, 0, 0u, -0.5,
               "-0.5", TRUE},
        GetRow{"whole_double", [](CConfigData& b) { b.PutDouble("P", 5.0); }, 5, 5u, 5.0, "5",
               TRUE},
        GetRow{"shortest_round_trip", [](CConfigData& b) { b.PutDouble("P", 0.1); }, 0, 0u, 0.1,
               "0.1", TRUE},
        GetRow{"many_digits", [](CConfigData& b) { b.PutDouble("P", 1.0 / 3.0); }, 0, 0u, 1.0 / 3.0,
               "0.3333333333333333", TRUE},
        GetRow{"double_above_int", [](CConfigData& b) { b.PutDouble("P", 3e9); }, kDefInt,
               3000000000u, 3e9, "3000000000", TRUE},
        GetRow{"double_above_uint", [](CConfigData& b) { b.PutDouble("P", 5e9); }, kDefInt,
               kDefUInt, 5e9, "5000000000", TRUE},
        GetRow{"whole_double_beyond_exact_integers", [](CConfigData& b) { b.PutDouble("P", 1e20); },
               kDefInt, kDefUInt, 1e20, "1e+20", TRUE},
        GetRow{"huge_double", [](CConfigData& b) { b.PutDouble("P", 1e300); }, kDefInt, kDefUInt,
               1e300, "1e+300", TRUE},
        GetRow{"nan", [](CConfigData& b) { b.PutDouble("P", kNaN); }, kDefInt, kDefUInt, kNaN,
               "nan", TRUE},
        GetRow{"numeric_text", [](CConfigData& b) { b.PutStr("P", "12"); }, kDefInt, kDefUInt,
               kDefDouble, "12", TRUE},
        GetRow{"null_text", [](CConfigData& b) { b.PutStr("P", nullptr); }, kDefInt, kDefUInt,
               kDefDouble, "", TRUE},
        GetRow{"uint_above_int", [](CConfigData& b) { b.PutUInt("P", 4000000000u); }, kDefInt,
               4000000000u, 4e9, "4000000000", TRUE},
        GetRow{"missing", [](CConfigData& b) { b.PutInt("Q", 1); }, kDefInt, kDefUInt, kDefDouble,
               "fallback", FALSE}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(ConfigData, MissingNameWithoutDefaultGivesEmptyText) {
    CConfigData bag;
    CString s = "junk";
    EXPECT_FALSE(bag.GetStr("nothing", s));
    EXPECT_TRUE(s.IsEmpty());
}

// The stored kinds are int32_t and double, so 2147483647 is the last value kept as an integer and
// 2147483648 the first kept as a double. A double holds every 32-bit unsigned value exactly, which
// is why GetUInt gives back UINT_MAX without loss.
TEST_F(ConfigData, PutUIntStoresAnIntegerUpToInt32MaxAndADoubleAbove) {
    struct Row {
        unsigned value;
        Value stored;
    };
    const Row rows[] = {
        {0u, int32_t{0}},
        {2147483647u, int32_t{INT32_MAX}},
        {2147483648u, 2147483648.0},
        {UINT_MAX, 4294967295.0},
    };
    for (const Row& r : rows) {
        CConfigData bag;
        ASSERT_TRUE(bag.PutUInt("U", r.value));
        EXPECT_EQ(bag.Find("u")->value, r.stored) << r.value;
        EXPECT_EQ(bag.GetUInt("U"), r.value);
        // Checks the kind again in the written record, since a reader of the record sees the
        // double too.
        const HVALUE out = MakeEmpty();
        ASSERT_EQ(bag.CopyToHVALUE(out), S_OK);
        EXPECT_EQ(ReadRecord(out), (Props{{"U", r.stored}})) << r.value;
        hvRelease(out);
    }
}

TEST_F(ConfigData, PutRefusesNullAndEmptyNames) {
    CConfigData bag;
    EXPECT_FALSE(bag.PutInt(nullptr, 1));
    EXPECT_FALSE(bag.PutStr("", "x"));
    EXPECT_TRUE(bag.IsEmpty());
    EXPECT_FALSE(bag.PropertyExists(nullptr));
    // Find reports a missing or null name as a null pointer, so callers have to check it before
    // they use the result.
    EXPECT_EQ(bag.Find(nullptr), nullptr);
}

// ---------------------------------------------------------------------------------------------
class ConfigDataBulk : public rt::LeakChecked {
  protected:
    void SetUp() override {
        rt::LeakChecked::SetUp();
        bag.PutInt("Alpha", 1);
        bag.PutStr("Beta", "x");
        bag.PutDouble("Gamma", 2.5);
        bag.PutInt("Five", 5);
        bag.PutDouble("Zero", 0.0);
    }

    CConfigData bag;
    CString error;
    CStringArray changed;

    // Turns the list into standard strings so that a test can compare names and order in one step
    // and see both lists printed on a mismatch.
    std::vector<std::string> Changed() const {
        std::vector<std::string> out;
        for (INT_PTR i = 0; i < changed.GetSize(); ++i)
            out.emplace_back(changed[i].GetString());
        return out;
    }
};

// Each element is compared with the bag as the earlier elements left it. "beta" changes "x" to "y"
// and is reported; the later "Beta" finds "y" already there and is not reported again.
TEST_F(ConfigDataBulk, ReportsAddedAndChangedNamesInRecordOrderAsWritten) {
    const HVALUE record = MakeRecord({
        {"ALPHA", int32_t{1}},        // unchanged, whatever the case
        {"beta", std::string("y")},   // changed
        {"Delta", int32_t{7}},        // added
        {"gamma", 2.5},               // unchanged
        {"five", 5.0},                // integer 5 and double 5.0 differ
        {"Zero", -0.0},               // a different double (its text is "-0")
        {"Beta", std::string("y")},   // now unchanged
        {"Epsilon", std::string("")}, // added
    });
    EXPECT_TRUE(bag.PutBulk(record, error, changed));
    hvRelease(record);
    EXPECT_TRUE(error.IsEmpty()) << error.GetString();
    // The report spells names as the record does, "beta" and "five", although the bag goes on
    // storing them as "Beta" and "Five".
    EXPECT_EQ(Changed(), (std::vector<std::string>{"beta", "Delta", "five", "Zero", "Epsilon"}));
    // Stored names keep the case first written; new ones come last, in record order.
    EXPECT_EQ(rt::BagProps(bag), (Props{{"Alpha", int32_t{1}},
                                        {"Beta", std::string("y")},
                                        {"Gamma", 2.5},
                                        {"Five", 5.0},
                                        {"Zero", -0.0},
                                        {"Delta", int32_t{7}},
                                        {"Epsilon", std::string("")}}));
}

TEST_F(ConfigDataBulk, AppendsToChangedWithoutClearingIt) {
    changed.Add("earlier");
    const HVALUE record = MakeRecord({{"Alpha", int32_t{2}}});
    EXPECT_TRUE(bag.PutBulk(record, error, changed));
    hvRelease(record);
    EXPECT_EQ(Changed(), (std::vector<std::string>{"earlier", "Alpha"}));
}

// With a plain == this would count as a change on every load, since NaN is unequal to itself. The
// zero row in the test above pulls the other way: 0.0 == -0.0 holds, yet it must be reported. The
// comparison behind PutBulk has to satisfy both.
TEST_F(ConfigDataBulk, NaNOverNaNIsNoChange) {
    bag.PutDouble("N", std::numeric_limits<double>::quiet_NaN());
    const HVALUE record = MakeRecord({{"N", std::numeric_limits<double>::quiet_NaN()}});
    EXPECT_TRUE(bag.PutBulk(record, error, changed));
    hvRelease(record);
    EXPECT_TRUE(Changed().empty());
}

struct Malformed {
    const char* label;
    // A function, not a ready handle, because GoogleTest builds the parameters before the tests
    // run: a handle stored in the row would be alive outside the fixture that uses it. Each call
    // makes a new value, and the array it is placed in takes over the reference.
    std::function<HVALUE()> make;
};

void PrintTo(const Malformed& row, std::ostream* os) {
    *os << row.label;
}

class ConfigDataBulkMalformed : public ConfigDataBulk,
                                public ::testing::WithParamInterface<Malformed> {};

TEST_P(ConfigDataBulkMalformed, IsNamedByIndexAndNotStoredWhileTheOthersAre) {
    const Props before = rt::BagProps(bag);
    const HVALUE record =
        MakeArray({MakePair("Alpha", int32_t{10}), GetParam().make(), MakePair("New", 3.0)});
    // FALSE here does not mean that nothing was stored: the pairs before and after the malformed
    // element are still applied and reported. A caller that sees FALSE must still act on the
    // changed names.
    EXPECT_FALSE(bag.PutBulk(record, error, changed));
    hvRelease(record);
    EXPECT_STREQ(error.GetString(), "element 1 of the record is not a name/value pair");
    EXPECT_EQ(Changed(), (std::vector<std::string>{"Alpha", "New"}));
    // Built from the bag's earlier content, so the comparison also proves that "Beta" keeps its
    // value in the row that offers it an empty one. Index 0 is "Alpha" because SetUp stores it
    // first.
    Props expected = before;
    expected[0].second = int32_t{10};
    expected.emplace_back("New", 3.0);
    EXPECT_EQ(rt::BagProps(bag), expected); // in particular, no "Bad"
}

// Every row must lead to the same message, whether the element is no array, has the wrong number
// of parts, or has a name or value of an unusable kind. A pair needs exactly two elements: a
// non-empty text and a scalar value.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigDataBulkMalformed,
    ::testing::Values(
        Malformed{"text", [] { return MakeScalar(std::string("Bad")); }},
        Malformed{"integer", [] { return MakeScalar(int32_t{1}); }},
        Malformed{"empty", [] { return MakeEmpty(); }},
        Malformed{"array_of_none", [] { return MakeArray({}); }},
        Malformed{"name_only", [] { return MakeArray({MakeScalar(std::string("Bad"))}); }},
        Malformed{"three_elements",
                  [] {
                      return MakeArray({MakeScalar(std::string("Bad")), MakeScalar(int32_t{1}),
                                        MakeScalar(int32_t{2})});
                  }},
        Malformed{"name_not_text",
                  [] {
                      return MakeArray({MakeScalar(int32_t{1}), MakeScalar(int32_t{2})});
                  }},
        Malformed{"empty_name", [] { return MakePair("", int32_t{2}); }},
        Malformed{"value_empty",
                  [] {
                      return MakeArray({MakeScalar(std::string("Bad")), MakeEmpty()});
                  }},
        Malformed{"value_array",
                  [] {
                      return MakeArray(
                          {MakeScalar(std::string("Bad")), MakeArray({MakeScalar(int32_t{1})})});
                  }},
        Malformed{"existing_name_value_empty",
                  [] {
                      return MakeArray({MakeScalar(std::string("Beta")), MakeEmpty()});
                  }}),
    [](const auto& p) { return std::string(p.param.label); });

// The index counts all elements from 0, good ones included: the valid pair at 1 is skipped in the
// text, and the next one named is 2. Messages are joined with "; " without one at the end.
TEST_F(ConfigDataBulk, NamesEveryMalformedElement) {
    const HVALUE record =
        MakeArray({MakeScalar(int32_t{1}), MakePair("Ok", int32_t{1}), MakeEmpty(), MakeArray({})});
    EXPECT_FALSE(bag.PutBulk(record, error, changed));
    hvRelease(record);
    EXPECT_STREQ(error.GetString(), "element 0 of the record is not a name/value pair; "
                                    "element 2 of the record is not a name/value pair; "
                                    "element 3 of the record is not a name/value pair");
    EXPECT_EQ(Changed(), (std::vector<std::string>{"Ok"}));
}

// Unlike a single malformed element, a record of the wrong type stores nothing at all. A stale
// handle belongs here too, whereas the null handle counts as an empty record and succeeds.
TEST_F(ConfigDataBulk, ARecordThatIsNotAnArrayIsRefusedWhole) {
    const Props before = rt::BagProps(bag);
    const HVALUE text = MakeScalar(std::string("Alpha"));
    const HVALUE number = MakeScalar(int32_t{3});
    HVALUE stale = MakeRecord({{"Alpha", int32_t{9}}});
    hvRelease(stale); // a handle that no longer names a value
    for (HVALUE record : {text, number, stale}) {
        // Emptied for each handle, so a message left by the previous one cannot satisfy the check
        // below.
        error.Empty();
        EXPECT_FALSE(bag.PutBulk(record, error, changed)) << record;
        EXPECT_FALSE(error.IsEmpty()) << record;
    }
    EXPECT_TRUE(Changed().empty());
    EXPECT_EQ(rt::BagProps(bag), before);
    hvRelease(text);
    hvRelease(number);
}

// ---------------------------------------------------------------------------------------------
struct RenameRow {
    const char* label;
    Props before;
    const char* oldName;
    const char* newName;
    BOOL result;
    Props after;
};

void PrintTo(const RenameRow& row, std::ostream* os) {
    *os << row.label;
}

class ConfigDataRename : public ::testing::TestWithParam<RenameRow> {};

TEST_P(ConfigDataRename, MovesTheValueToTheNewName) {
    const RenameRow& row = GetParam();
    CConfigData bag;
    // Picks the Put method by the kind held in the variant, so that an integer does not enter the
    // bag as a double and fail the comparison at the end. The last branch relies on int32_t being
    // the only kind left; std::get would throw for another one.
    for (const auto& [name, value] : row.before)
        if (auto s = std::get_if<std::string>(&value))
            bag.PutStr(name.c_str(), s->c_str());
        else if (auto d = std::get_if<double>(&value))
            bag.PutDouble(name.c_str(), *d);
        else
            bag.PutInt(name.c_str(), std::get<int32_t>(value));
    EXPECT_EQ(bag.RenameProperty(row.oldName, row.newName), row.result);
    EXPECT_EQ(rt::BagProps(bag), row.after);
}

// Three different kinds and values, so a rename that moves the wrong value or shifts the order
// cannot go unnoticed.
const Props kABC = {{"A", int32_t{1}}, {"B", std::string("two")}, {"C", 3.5}};

// A rename onto an existing name leaves one property: it stands in the target's place, with the
// newly written spelling and the old property's value. So "a" to "c" drops A and gives {"c", 1}
// after B, while "C" to "A" gives {"A", 3.5} in front. A rename that returns FALSE changes
// nothing, even when the new name exists and only the old one is missing.
INSTANTIATE_TEST_SUITE_P(
    Table, ConfigDataRename,
    ::testing::Values(RenameRow{"missing_old", kABC, "X", "Y", FALSE, kABC},
                      RenameRow{"missing_old_existing_new", kABC, "X", "a", FALSE, kABC},
                      RenameRow{"null_new", kABC, "A", nullptr, FALSE, kABC},
                      RenameRow{"empty_new", kABC, "A", "", FALSE, kABC},
                      RenameRow{"keeps_place_takes_new_case",
                                kABC,
                                "b",
                                "Bee",
                                TRUE,
                                {{"A", int32_t{1}}, {"Bee", std::string("two")}, {"C", 3.5}}},
                      RenameRow{"case_only",
                                kABC,
                                "C",
                                "c",
                                TRUE,
                                {{"A", int32_t{1}}, {"B", std::string("two")}, {"c", 3.5}}},
                      RenameRow{"existing_new_takes_old_value",
                                kABC,
                                "a",
                                "c",
                                TRUE,
                                {{"B", std::string("two")}, {"c", int32_t{1}}}},
                      RenameRow{"existing_new_before_old",
                                kABC,
                                "C",
                                "A",
                                TRUE,
                                {{"A", 3.5}, {"B", std::string("two")}}}),
    [](const auto& p) { return std::string(p.param.label); });

TEST_F(ConfigData, RemovePropertyIgnoresCaseAndReportsMissingNames) {
    CConfigData bag;
    bag.PutInt("A", 1);
    bag.PutInt("B", 2);
    EXPECT_TRUE(bag.RemoveProperty("a"));
    EXPECT_FALSE(bag.RemoveProperty("A"));
    EXPECT_EQ(rt::BagProps(bag), (Props{{"B", int32_t{2}}}));
}

// The text moves out (its buffer with it) and the property stays, an empty text, in its
// place; a number or a missing name gives nothing and leaves out as it was.
TEST_F(ConfigData, TakeStrMovesATextOutAndLeavesAnEmptyTextInItsPlace) {
    const std::string large(100000, 'x');
    CConfigData bag;
    bag.PutInt("A", 1);
    bag.PutStr("Text", large.c_str());
    bag.PutDouble("C", 3.5);
    const char* const buffer = std::get<std::string>(bag.Find("text")->value).data();
    std::string out = "before";
    ASSERT_TRUE(bag.TakeStr("TEXT", out));
    EXPECT_EQ(out, large);
    EXPECT_EQ(out.data(), buffer);
    EXPECT_EQ(rt::BagProps(bag), (Props{{"A", int32_t{1}}, {"Text", std::string()}, {"C", 3.5}}));
    out = "kept";
    EXPECT_FALSE(bag.TakeStr("A", out));
    EXPECT_FALSE(bag.TakeStr("C", out));
    EXPECT_FALSE(bag.TakeStr("Missing", out));
    EXPECT_EQ(out, "kept");
    EXPECT_EQ(bag.GetInt("A"), 1);
    EXPECT_TRUE(bag.TakeStr("Text", out));
    EXPECT_EQ(out, "");
}

// ---------------------------------------------------------------------------------------------
class ConfigDataCopyFailure : public rt::LeakChecked {
  protected:
    void SetUp() override {
        rt::LeakChecked::SetUp();
        bag.PutInt("A", 1);
        bag.PutStr("B", "two");
        bag.PutDouble("C", 3.5);
        record = MakeRecord(original);
    }
    void TearDown() override {
        // Both failure settings are switched off first, so a test that ends early cannot make
        // creations fail in the tests after it. The record is released before the base class
        // finishes its own teardown.
        hvTestFailCreate(0);
        hvTestFailDim(0);
        hvRelease(record);
        rt::LeakChecked::TearDown();
    }

    // Fails the n-th call of one kind for n = 1, 2, ... until the copy gets through; each
    // failed copy must leave the record and the number of live values as they were.
    void FailEachCallInTurn(void (*arm)(unsigned)) {
        unsigned failures = 0;
        // The limit only stops a copy that never succeeds. In that case the record still holds its
        // original content, and the last comparison below fails.
        for (unsigned n = 1; n < 100; ++n) {
            const unsigned live = hvLiveCount();
            arm(n);
            const HRESULT hr = bag.CopyToHVALUE(record);
            // Disarmed straight after the copy, because a copy that makes fewer than n calls
            // leaves the setting armed, and it would then hit the calls made by the checks.
            arm(0);
            // Success means the copy made fewer than n calls of this kind, so each one has had its
            // turn to fail.
            if (hr == S_OK)
                break;
            ++failures;
            EXPECT_EQ(hr, E_OUTOFMEMORY) << "call " << n;
            EXPECT_EQ(ReadRecord(record), original) << "call " << n;
            EXPECT_EQ(hvLiveCount(), live) << "call " << n;
        }
        EXPECT_GT(failures, 0u); // the seam was reached at all
        // The bag went through all the failed copies before this one, so equality also shows that
        // they left its own content intact.
        EXPECT_EQ(ReadRecord(record), rt::BagProps(bag));
    }

    CConfigData bag;
    const Props original = {{"Old", std::string("content")}};
    HVALUE record = 0;
};

TEST_F(ConfigDataCopyFailure, EveryFailedCreateLeavesTheRecordUnchanged) {
    FailEachCallInTurn(hvTestFailCreate);
}

// Repeats the sweep for sizing an array, a step that can fail after a value was already created,
// so a partly built copy has to be released as well.
TEST_F(ConfigDataCopyFailure, EveryFailedDimLeavesTheRecordUnchanged) {
    FailEachCallInTurn(hvTestFailDim);
}

TEST_F(ConfigDataCopyFailure, NotALiveHandleIsInvalid) {
    HVALUE stale = MakeEmpty();
    hvRelease(stale);
    EXPECT_EQ(bag.CopyToHVALUE(stale), E_INVALIDARG);
    // The null handle is refused as a target, although the constructor and PutBulk accept it as an
    // empty record: there is no value to write into.
    EXPECT_EQ(bag.CopyToHVALUE(0), E_INVALIDARG);
}

} // namespace
