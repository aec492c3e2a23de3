// Single-threaded behaviour of the value library: kinds, copies, elements, reference counts,
// stale handles, cycles, index masking and the failure seams.
#include "value_test_support.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace value_test {
namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();
// Handles keep their slot index in the low 20 bits (see ostrel.h).
constexpr HVALUE kSlotMask = 0xFFFFF;

// Suites group the behaviours; all share the leak check of ValueTest.
using ValueGetters = ValueTest;
using ValueCopy = ValueTest;
using ValueElements = ValueTest;
using ValueMasking = ValueTest;
using ValueRelease = ValueTest;
using ValueSharing = ValueTest;
using ValueSeams = ValueTest;

// ---------------------------------------------------------------------------------------------
// Kinds and getters

struct KindCase {
    // CaseName makes this part of the test's name, so it must be unique in its table and hold
    // characters GoogleTest accepts there.
    const char* name;
    void (*fill)(HVALUE);
    int type;
    // An empty optional, here and in the two fields below, means that the getter must refuse the
    // value.
    std::optional<int32_t> asInt;
    std::optional<double> asDouble;    // also what hvIsNumber must say
    std::optional<std::string> asText; // also what hvIsString must say
    int count;
};

// Must stay above kKindCases: the table copies this text during dynamic initialization, which runs
// in order of definition within a file.
const std::string kLongText(300, 'L'); // past any small-string buffer

// The doubles probe both edges of the int range. Truncation comes before the range check in
// effect: 2147483647.75 still reads as 2147483647 and -2147483648.75 as -2147483648, whereas
// 2147483648.0 and -2147483649.0 are refused, as are NaN and the infinities.
const KindCase kKindCases[] = {
    {"Empty", [](HVALUE) {}, HV_TYPE_EMPTY, {}, {}, {}, 0},
    {"IntZero", [](HVALUE h) { hvSetInt(h, 0); }, HV_TYPE_INT, 0, 0.0, {}, 0},
    {"IntMin",
     [](HVALUE h) { hvSetInt(h, INT32_MIN); },
     HV_TYPE_INT,
     INT32_MIN,
     -2147483648.0,
     {},
     0},
    {"IntMax",
     [](HVALUE h) { hvSetInt(h, INT32_MAX); },
     HV_TYPE_INT,
     INT32_MAX,
     2147483647.0,
     {},
     0},
    {"DoubleTruncates", [](HVALUE h) { hvSetDouble(h, 3.99); }, HV_TYPE_DOUBLE, 3, 3.99, {}, 0},
    {"NegativeDoubleTruncatesTowardZero",
     [](HVALUE h) { hvSetDouble(h, -3.99); },
     HV_TYPE_DOUBLE,
     -3,
     -3.99,
     {},
     0},
    {"DoubleJustBelowIntMaxPlusOne",
     [](HVALUE h) { hvSetDouble(h, 2147483647.75); },
     HV_TYPE_DOUBLE,
     INT32_MAX,
     2147483647.75,
     {},
     0},
    {"DoubleJustAboveIntMinMinusOne",
     [](HVALUE h) { hvSetDouble(h, -2147483648.75); },
     HV_TYPE_DOUBLE,
     INT32_MIN,
     -2147483648.75,
     {},
     0},
    {"DoubleIntMaxPlusOne",
     [](HVALUE h) { hvSetDouble(h, 2147483648.0); },
     HV_TYPE_DOUBLE,
     {},
     2147483648.0,
     {},
     0},
    {"DoubleIntMinMinusOne",
     [](HVALUE h) { hvSetDouble(h, -2147483649.0); },
     HV_TYPE_DOUBLE,
     {},
     -2147483649.0,
     {},
     0},
    {"DoubleHuge", [](HVALUE h) { hvSetDouble(h, 1e300); }, HV_TYPE_DOUBLE, {}, 1e300, {}, 0},
    {"DoubleNaN", [](HVALUE h) { hvSetDouble(h, kNaN); }, HV_TYPE_DOUBLE, {}, kNaN, {}, 0},
    {"DoublePlusInf", [](HVALUE h) { hvSetDouble(h, kInf); }, HV_TYPE_DOUBLE, {}, kInf, {}, 0},
    {"DoubleMinusInf", [](HVALUE h) { hvSetDouble(h, -kInf); }, HV_TYPE_DOUBLE, {}, -kInf, {}, 0},
    {"TextOfDigitsIsNoNumber",
     [](HVALUE h) { hvSetString(h, "42"); },
     HV_TYPE_STRING,
     {},
     {},
     "42",
     0},
    {"NullTextStoresEmptyText",
     [](HVALUE h) { hvSetString(h, nullptr); },
     HV_TYPE_STRING,
     {},
     {},
     "",
     0},
    {"LongText",
     [](HVALUE h) { hvSetString(h, kLongText.c_str()); },
     HV_TYPE_STRING,
     {},
     {},
     kLongText,
     0},
    {"DimmedArray", [](HVALUE h) { hvDim(h, 7, 3); }, HV_TYPE_ARRAY, {}, {}, {}, 3},
    {"AppendedArray",
     [](HVALUE h) {
         // The local reference ends with the lambda, so the element lives on through the array's
         // reference alone.
         Ref e = Int(1);
         hvAppend(h, e);
     },
     HV_TYPE_ARRAY,
     {},
     {},
     {},
     1},
};

// Runs every getter against one row. Each output starts with a marker that no row expects, so a
// refused get that still wrote would show: for the text "42" the int must stay 12345 and the
// double 0.5.
void ExpectGetters(HVALUE h, const KindCase& c) {
    EXPECT_EQ(hvGetType(h), c.type);

    // A refused get leaves the output alone.
    int32_t i = 12345;
    EXPECT_EQ(hvGetInt(h, &i) != 0, c.asInt.has_value());
    EXPECT_EQ(i, c.asInt.value_or(12345));

    double d = 0.5;
    EXPECT_EQ(hvGetDouble(h, &d) != 0, c.asDouble.has_value());
    // NaN is unequal to itself, so EXPECT_EQ would fail even on the right answer.
    if (c.asDouble && std::isnan(*c.asDouble))
        EXPECT_TRUE(std::isnan(d));
    else
        EXPECT_EQ(d, c.asDouble.value_or(0.5));

    const char* s = "untouched";
    EXPECT_EQ(hvGetString(h, &s) != 0, c.asText.has_value());
    EXPECT_STREQ(s, c.asText ? c.asText->c_str() : "untouched");

    EXPECT_EQ(hvIsNumber(h) != 0, c.asDouble.has_value());
    EXPECT_EQ(hvIsString(h) != 0, c.asText.has_value());
    EXPECT_EQ(hvGetCount(h), c.count);
}

using ValueKinds = ValueParamTest<KindCase>;

TEST_P(ValueKinds, GettersAcceptOnlyTheirKinds) {
    Ref v;
    GetParam().fill(v);
    ExpectGetters(v, GetParam());
}

TEST_P(ValueKinds, CopyKeepsKindAndContent) {
    Ref src;
    GetParam().fill(src);
    // The target starts as an array, so the copy must also release two old elements; the fixture's
    // live count reveals them if it does not.
    Ref dst = Array(Int(1), Text("old content"));
    hvCopy(dst, src);
    ExpectGetters(dst, GetParam());
}

INSTANTIATE_TEST_SUITE_P(Table, ValueKinds, ::testing::ValuesIn(kKindCases), CaseName<KindCase>);

// Each value is of the kind its getter accepts, and the index exists, so the null pointer is the
// only reason left to refuse.
TEST_F(ValueGetters, NullOutPointersAreRefused) {
    Ref i = Int(1);
    Ref d = Double(1.5);
    Ref s = Text("s");
    Ref a = Array(Int(1));
    EXPECT_EQ(hvGetInt(i, nullptr), 0);
    EXPECT_EQ(hvGetDouble(d, nullptr), 0);
    EXPECT_EQ(hvGetString(s, nullptr), 0);
    EXPECT_EQ(hvGetElement(a, 0, nullptr), 0);
}

TEST_F(ValueGetters, TextIsTheValuesOwnCopy) {
    char buffer[] = "ab";
    Ref v = Text(buffer);
    // Changing the caller's buffer after the set shows whether the value kept the pointer or the
    // characters.
    buffer[0] = 'X';
    const char* p = nullptr;
    ASSERT_EQ(hvGetString(v, &p), 1);
    EXPECT_STREQ(p, "ab");

    // The pointer outlives growth of the handle table (a short text lives inside the value).
    std::vector<Ref> many(20000);
    EXPECT_STREQ(p, "ab");

    // Setting a value from its own text keeps the text.
    hvSetString(v, p);
    ASSERT_EQ(hvGetString(v, &p), 1);
    EXPECT_STREQ(p, "ab");
}

struct ReplaceCase {
    const char* name;
    void (*replace)(HVALUE target, HVALUE other);
    const char* after;
};

const ReplaceCase kReplaceCases[] = {
    {"Clear", [](HVALUE t, HVALUE) { hvClear(t); }, "empty"},
    {"SetInt", [](HVALUE t, HVALUE) { hvSetInt(t, 5); }, "5"},
    {"SetDouble", [](HVALUE t, HVALUE) { hvSetDouble(t, 0.25); }, "0.25"},
    {"SetString", [](HVALUE t, HVALUE) { hvSetString(t, "s"); }, "\"s\""},
    {"SetNullString", [](HVALUE t, HVALUE) { hvSetString(t, nullptr); }, "\"\""},
    {"Dim", [](HVALUE t, HVALUE) { EXPECT_EQ(hvDim(t, 1, 2), 1); }, "[empty, empty]"},
    {"CopyFromScalar", [](HVALUE t, HVALUE other) { hvCopy(t, other); }, "9"},
};

using ValueReplace = ValueParamTest<ReplaceCase>;

// Each way of replacing an array's content must release its elements. The inner array and its two
// integers are held through target alone and must die with the old content, while kept has a
// second holder and must survive.
TEST_P(ValueReplace, NewContentReleasesTheOldElements) {
    Ref kept = Text("kept");
    Ref target = Array(Array(Int(1), Int(2)), kept);
    Ref other = Int(9);
    // The temporary Ref gives its reference back at the end of the statement. The raw handle names
    // the inner array without keeping it alive, which is what lets the test see it freed.
    const HVALUE inner = Element(target, 0);
    const HVALUE innerFirst = Element(inner, 0);

    GetParam().replace(target, other);

    EXPECT_EQ(Describe(target), GetParam().after);
    EXPECT_EQ(hvGetType(inner), HV_TYPE_INVALID);
    EXPECT_EQ(hvGetType(innerFirst), HV_TYPE_INVALID);
    EXPECT_EQ(Describe(kept), "\"kept\"");
}

INSTANTIATE_TEST_SUITE_P(Table, ValueReplace, ::testing::ValuesIn(kReplaceCases),
                         CaseName<ReplaceCase>);

// ---------------------------------------------------------------------------------------------
// Deep copy

TEST_F(ValueCopy, IsDeepAndIndependent) {
    Ref inner = Array(Double(2.5));
    Ref src = Array(Int(1), Text("x"), inner);
    Ref dst = Text("old");
    // Taken with dst already alive, since the copy refills dst under its own handle and only the
    // values below it are new.
    const unsigned before = hvLiveCount();

    hvCopy(dst, src);

    EXPECT_EQ(Describe(dst), "[1, \"x\", [2.5]]");
    EXPECT_EQ(hvLiveCount(), before + 4) << "1, \"x\", [2.5] and 2.5 copied into fresh values";
    // Different handles at every index show that the copy shares no top-level element with its
    // source.
    for (unsigned k = 0; k < 3; ++k)
        EXPECT_NE(HVALUE(Element(dst, k)), HVALUE(Element(src, k))) << "element " << k;

    // The source is changed in three ways: in place through a fetched element, by replacing an
    // element, and by growing the nested array that src shares with inner. None may reach dst.
    hvSetInt(Element(src, 0), 5);
    hvSetElementString(src, 1, "y");
    hvAppend(inner, Int(3));
    EXPECT_EQ(Describe(dst), "[1, \"x\", [2.5]]");

    // The same check in the other direction: a change deep in the copy must not show in the
    // source.
    hvSetInt(Element(Element(dst, 2), 0), 8);
    EXPECT_EQ(Describe(src), "[5, \"y\", [2.5, 3]]");

    src.reset();
    inner.reset();
    EXPECT_EQ(Describe(dst), "[1, \"x\", [8]]");
}

TEST_F(ValueCopy, WithinItsOwnTree) {
    // dst nested in src: the copy holds dst's content from before the copy, and no cycle forms
    // (the fixture's leak check would see one).
    Ref dst = Text("d");
    Ref src = Array(dst, Int(1));
    // Sharing the elements instead of copying them would put dst inside itself here, because src's
    // first element is dst.
    hvCopy(dst, src);
    EXPECT_EQ(Describe(dst), "[\"d\", 1]");
    EXPECT_EQ(Describe(src), "[[\"d\", 1], 1]");

    // src kept alive only by dst: dst's old content (src) is released after src was read.
    Ref holder = Array(Text("only"));
    // A raw handle without a reference: the child is held by holder alone, so replacing holder's
    // content frees the very value being copied from.
    const HVALUE onlyChild = Element(holder, 0);
    hvCopy(holder, onlyChild);
    EXPECT_EQ(Describe(holder), "\"only\"");
    EXPECT_EQ(hvGetType(onlyChild), HV_TYPE_INVALID);
}

TEST_F(ValueCopy, OntoItselfOrWithStaleHandleChangesNothing) {
    Ref a = Array(Int(1), Array(Int(2)));
    HVALUE stale = hvCreate();
    hvRelease(stale);
    const unsigned before = hvLiveCount();
    // Holding the old first element keeps its handle in use, so a recopied element could not
    // receive the same number and pass the comparison below.
    const Ref first = Element(a, 0);

    hvCopy(a, a);
    EXPECT_EQ(Describe(a), "[1, [2]]");
    EXPECT_EQ(HVALUE(Element(a, 0)), HVALUE(first)) << "elements are kept, not recopied";
    hvCopy(a, stale);
    EXPECT_EQ(Describe(a), "[1, [2]]");
    hvCopy(stale, a);
    EXPECT_EQ(hvGetType(stale), HV_TYPE_INVALID);
    EXPECT_EQ(Describe(a), "[1, [2]]");
    EXPECT_EQ(hvLiveCount(), before);
}

// ---------------------------------------------------------------------------------------------
// Elements

TEST_F(ValueElements, GetElementSharesTheStoredValue) {
    Ref e = Int(1);
    Ref a = Array(e);
    Ref got = Element(a, 0);
    EXPECT_EQ(HVALUE(got), HVALUE(e));
    // Set through the fetched handle, the number changes inside the array too, because both name
    // one value.
    hvSetInt(got, 2);
    EXPECT_EQ(Describe(a), "[2]");

    // The fetched reference is the caller's own: it outlives the array and the creator's.
    e.reset();
    a.reset();
    EXPECT_EQ(Describe(got), "2");
    // Remembers the handle without a reference, so that the value's end can be checked after got
    // lets go.
    const HVALUE raw = got;
    got.reset();
    EXPECT_EQ(hvGetType(raw), HV_TYPE_INVALID);
}

// The text has three holders: its creator, a and b. They let go one after another, and the value
// may end only with the last.
TEST_F(ValueElements, AppendAndSetElementTakeTheirOwnReference) {
    Ref e = Text("shared");
    Ref a = Array(e);
    Ref b;
    ASSERT_EQ(hvDim(b, 0, 1), 1);
    ASSERT_EQ(hvSetElement(b, 0, e), 1);
    const HVALUE raw = e;

    e.reset();
    EXPECT_EQ(Describe(a), "[\"shared\"]");
    a.reset();
    EXPECT_EQ(Describe(b), "[\"shared\"]");
    b.reset();
    EXPECT_EQ(hvGetType(raw), HV_TYPE_INVALID);
}

TEST_F(ValueElements, SetElementReleasesTheReplacedElement) {
    Ref old = Int(1);
    Ref a = Array(old);
    const HVALUE rawOld = old;
    // From here the array holds the only reference, so a store that released the old element
    // before taking the new one would free the value it is about to store.
    old.reset();

    // Storing again the element already there, with a's the only reference to it, must not
    // free it on the way.
    ASSERT_EQ(hvSetElement(a, 0, rawOld), 1);
    EXPECT_EQ(Describe(a), "[1]");

    // The temporary's own reference ends with the statement; the array's keeps the 2 alive.
    ASSERT_EQ(hvSetElement(a, 0, Int(2)), 1);
    EXPECT_EQ(Describe(a), "[2]");
    EXPECT_EQ(hvGetType(rawOld), HV_TYPE_INVALID) << "the array held the last reference";
}

struct ElementSetter {
    const char* name;
    // Returns hvSetElement's result; the scalar setters have none and return -1.
    int (*set)(HVALUE array, unsigned index, HVALUE spare);
    const char* stored; // how the stored element reads afterwards
};

// The comma operator runs the setter, which has no result, and then yields -1, so scalar setters
// fit the same function type as hvSetElement.
const ElementSetter kScalarSetters[] = {
    {"Int", [](HVALUE a, unsigned i, HVALUE) { return hvSetElementInt(a, i, 7), -1; }, "7"},
    {"Double", [](HVALUE a, unsigned i, HVALUE) { return hvSetElementDouble(a, i, 1.5), -1; },
     "1.5"},
    {"String", [](HVALUE a, unsigned i, HVALUE) { return hvSetElementString(a, i, "new"), -1; },
     "\"new\""},
    {"NullString",
     [](HVALUE a, unsigned i, HVALUE) { return hvSetElementString(a, i, nullptr), -1; }, "\"\""},
};

// Kept out of the scalar table because it stores the value it is given: the test that expects a
// fresh value and one more live value does not apply to it.
const ElementSetter kSharedSetter = {
    "Shared", [](HVALUE a, unsigned i, HVALUE spare) { return hvSetElement(a, i, spare); },
    "\"spare\""};

using ValueScalarSetters = ValueParamTest<ElementSetter>;

// The old element has four holders: old, a, otherArray and fetched. Writing into it in place would
// change what the other three see, so the setter has to store a new value and give up just a's
// reference.
TEST_P(ValueScalarSetters, StoreAFreshValueAndLeaveTheOldOneToItsHolders) {
    Ref old = Int(1);
    Ref a = Array(old, Int(9));
    Ref otherArray = Array(old);
    Ref fetched = Element(a, 0);
    const unsigned before = hvLiveCount();

    // The scalar setters ignore the spare argument, so a null handle will do.
    GetParam().set(a, 0, 0);

    const Ref now = Element(a, 0);
    EXPECT_NE(HVALUE(now), HVALUE(old));
    EXPECT_EQ(Describe(a), "[" + std::string(GetParam().stored) + ", 9]");
    EXPECT_EQ(Describe(fetched), "1");
    EXPECT_EQ(Describe(otherArray), "[1]");
    EXPECT_EQ(hvLiveCount(), before + 1);

    // a gave up its reference to the old element: the three others are the last ones.
    const HVALUE rawOld = old;
    old.reset();
    fetched.reset();
    otherArray.reset();
    EXPECT_EQ(hvGetType(rawOld), HV_TYPE_INVALID);
}

INSTANTIATE_TEST_SUITE_P(Table, ValueScalarSetters, ::testing::ValuesIn(kScalarSetters),
                         CaseName<ElementSetter>);

using ValueElementSetters = ValueParamTest<ElementSetter>;

// The targets are an empty, a number, a text and an array of one element, so index 1 is out of
// reach in all four, and 0x10001 masks to the same 1.
TEST_P(ValueElementSetters, NeedAnArrayAndAnIndexBelowTheCount) {
    Ref spare = Text("spare");
    std::vector<Ref> targets;
    // Ref can be moved but not copied, which rules out filling the vector from an initializer
    // list.
    targets.push_back(Ref());
    targets.push_back(Int(5));
    targets.push_back(Text("t"));
    targets.push_back(Array(Int(1)));
    const unsigned before = hvLiveCount();

    for (const Ref& target : targets) {
        const std::string was = Describe(target);
        SCOPED_TRACE(was);
        // At most 0 covers both kinds of setter: hvSetElement reports 0 on refusal, and the scalar
        // ones yield -1 whatever happened. The proof for those is the unchanged description below.
        EXPECT_LE(GetParam().set(target, 1, spare), 0) << "index 1 is past the end of any";
        EXPECT_LE(GetParam().set(target, 0x10001, spare), 0);
        EXPECT_EQ(Describe(target), was);
    }
    EXPECT_EQ(hvLiveCount(), before);
}

INSTANTIATE_TEST_SUITE_P(Scalar, ValueElementSetters, ::testing::ValuesIn(kScalarSetters),
                         CaseName<ElementSetter>);
INSTANTIATE_TEST_SUITE_P(Shared, ValueElementSetters, ::testing::Values(kSharedSetter),
                         CaseName<ElementSetter>);

struct AppendCase {
    const char* name;
    void (*fill)(HVALUE);
    int typeAfter;
    int countAfter;
    // Whether the last element is the very value appended; the type and count alone would not tell
    // a stored reference from a copy.
    bool appended;
};

const AppendCase kAppendCases[] = {
    {"EmptyBecomesArray", [](HVALUE) {}, HV_TYPE_ARRAY, 1, true},
    {"ArrayGrows", [](HVALUE h) { hvDim(h, 0, 2); }, HV_TYPE_ARRAY, 3, true},
    {"IntIsKept", [](HVALUE h) { hvSetInt(h, 4); }, HV_TYPE_INT, 0, false},
    {"TextIsKept", [](HVALUE h) { hvSetString(h, "t"); }, HV_TYPE_STRING, 0, false},
    // Index arguments count 16 bits, so an element past 65535 could never be reached.
    {"FullArrayStaysAt65535", [](HVALUE h) { hvDim(h, 0, 0xFFFF); }, HV_TYPE_ARRAY, 0xFFFF, false},
};

using ValueAppend = ValueParamTest<AppendCase>;

TEST_P(ValueAppend, AcceptsEmptiesAndArraysBelowTheLimit) {
    Ref target;
    GetParam().fill(target);
    Ref e = Int(1);
    hvAppend(target, e);
    EXPECT_EQ(hvGetType(target), GetParam().typeAfter);
    EXPECT_EQ(hvGetCount(target), GetParam().countAfter);
    // For a number or text the count is 0, and this wraps to 0xFFFFFFFF, which masks to index
    // 65535. No such element exists, so Element gives handle 0, which differs from e as expected.
    const unsigned last = static_cast<unsigned>(GetParam().countAfter - 1);
    EXPECT_EQ(HVALUE(Element(target, last)) == HVALUE(e), GetParam().appended);
}

INSTANTIATE_TEST_SUITE_P(Table, ValueAppend, ::testing::ValuesIn(kAppendCases),
                         CaseName<AppendCase>);

// ---------------------------------------------------------------------------------------------
// Index masking

TEST_F(ValueMasking, IndexCountsOnlyItsLowSixteenBits) {
    struct Case {
        unsigned index;
        int element; // the element addressed, -1 for none
    };
    const Case cases[] = {{1, 1}, {0x10001, 1}, {0xFFFF0002, 2}, {0x10003, -1}, {0xFFFF, -1}};
    Ref spare = Int(99);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.index);
        // A new array for each case, so that a write in one cannot hide or fake the result of the
        // next.
        Ref a = Array(Int(10), Int(11), Int(12));
        // A refused get leaves handle 0 in the Ref, and Describe renders that as "invalid".
        EXPECT_EQ(Describe(Element(a, c.index)),
                  c.element < 0 ? "invalid" : std::to_string(10 + c.element));

        std::string expected[] = {"10", "11", "12"};
        if (c.element >= 0)
            expected[static_cast<unsigned>(c.element)] = "77";
        hvSetElementInt(a, c.index, 77);
        EXPECT_EQ(Describe(a), "[" + expected[0] + ", " + expected[1] + ", " + expected[2] + "]");

        if (c.element >= 0)
            expected[static_cast<unsigned>(c.element)] = "99";
        // The array shares spare through a reference of its own, which goes with the array at the
        // end of the round, so one spare serves all cases.
        EXPECT_EQ(hvSetElement(a, c.index, spare), c.element < 0 ? 0 : 1);
        EXPECT_EQ(Describe(a), "[" + expected[0] + ", " + expected[1] + ", " + expected[2] + "]");
    }
}

// A count of 0x10003 makes 3 elements, 0x10000 makes an array of none, and 0xFFFFFFFF makes 65535.
// All of them succeed, as the high bits are dropped and not treated as an error.
TEST_F(ValueMasking, DimCountsOnlyItsLowSixteenBits) {
    struct Case {
        unsigned count;
        int elements;
    };
    const Case cases[] = {{0, 0}, {3, 3}, {0x10003, 3}, {0x10000, 0}, {0xFFFFFFFF, 0xFFFF}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.count);
        Ref a = Text("before");
        ASSERT_EQ(hvDim(a, 5, c.count), 1);
        EXPECT_EQ(hvGetType(a), HV_TYPE_ARRAY);
        EXPECT_EQ(hvGetCount(a), c.elements);
        // One value for the array itself plus one per element. For 0x10003 that is start_ + 4,
        // which shows that no extra elements were made and dropped from the count.
        EXPECT_EQ(hvLiveCount(), start_ + 1 + static_cast<unsigned>(c.elements));
    }
}

TEST_F(ValueElements, DimGivesDistinctFreshEmptyElements) {
    Ref a = Array(Int(1));
    ASSERT_EQ(hvDim(a, 2, 3), 1);
    EXPECT_EQ(Describe(a), "[empty, empty, empty]");
    hvSetInt(Element(a, 0), 4);
    EXPECT_EQ(Describe(a), "[4, empty, empty]") << "elements must not share one value";
}

// ---------------------------------------------------------------------------------------------
// Reference counts and release

TEST_F(ValueRelease, AddRefNeedsAMatchingRelease) {
    // A plain handle instead of a Ref, because the test balances the count itself: one reference
    // from creation and two added need three releases.
    const HVALUE h = hvCreate();
    hvAddRef(h);
    hvAddRef(h);
    hvRelease(h);
    hvRelease(h);
    // Two of the three references are gone. The value must still be valid, and not merely until
    // the first release.
    EXPECT_EQ(hvGetType(h), HV_TYPE_EMPTY);
    hvRelease(h);
    EXPECT_EQ(hvGetType(h), HV_TYPE_INVALID);
}

// A second release of a fetched element would take the array's own reference: it is refused
// and counted, the array keeps a live element, and the slot is not handed to another value
// that the array's release would then free.
TEST_F(ValueRelease, ReleaseBelowTheArraysReferencesIsRefused) {
    Ref array = Array(Int(1), Text("two"));
    HVALUE element = 0;
    // The element now has two references, the array's and this caller's. One release is therefore
    // allowed, and the next two must each be refused.
    ASSERT_TRUE(hvGetElement(array, 0, &element));
    const unsigned refusedBefore = hvTestRefusedReleases();
    hvRelease(element);
    EXPECT_EQ(hvTestRefusedReleases(), refusedBefore) << "the fetched reference was the caller's";
    hvRelease(element);
    hvRelease(element);
    EXPECT_EQ(hvTestRefusedReleases(), refusedBefore + 2);
    EXPECT_EQ(hvGetType(element), HV_TYPE_INT) << "the array's element is still alive";
    EXPECT_EQ(Describe(array), "[1, \"two\"]");

    // An element shared by two arrays holds one reference for each.
    Ref second = Array(Int(0));
    ASSERT_TRUE(hvSetElement(second, 0, element));
    // The second array took a reference before the first one gave up its own, so the count goes
    // from two to one and the element survives.
    array.reset();
    EXPECT_EQ(hvGetType(element), HV_TYPE_INT) << "the second array still holds it";
    hvRelease(element);
    EXPECT_EQ(hvTestRefusedReleases(), refusedBefore + 3);

    // Created before second goes: had a refused release freed the element's slot after all, this
    // value could have landed there and been freed along with the array.
    Ref unrelated = Int(42);
    second.reset();
    EXPECT_EQ(hvGetType(element), HV_TYPE_INVALID);
    int32_t v = 0;
    EXPECT_TRUE(hvGetInt(unrelated, &v));
    EXPECT_EQ(v, 42) << "releasing the array freed only its own elements";
}

TEST_F(ValueRelease, ReleasingNestedArraysFreesEveryValueOnce) {
    Ref leaf = Text("leaf");
    Ref left = Array(leaf, Int(1));
    Ref right = Array(leaf, Double(2));
    Ref root = Array(left, right, Array(Array(Int(3))));
    // Nine values: leaf, 1, left, 2.0, right, 3, [3], [[3]] and root. The leaf counts once
    // although two arrays hold it.
    EXPECT_EQ(hvLiveCount(), start_ + 9);
    // Raw handles only: the temporary references are released again with the statement, so this
    // list keeps nothing alive and can be checked once root is gone.
    std::vector<HVALUE> all = {leaf, left, right, root, Element(left, 1), Element(right, 1)};
    const HVALUE deep = Element(root, 2);
    all.push_back(deep);
    all.push_back(Element(deep, 0));
    all.push_back(Element(Element(deep, 0), 0));

    leaf.reset();
    left.reset();
    right.reset();
    EXPECT_EQ(hvLiveCount(), start_ + 9) << "root still holds everything";
    EXPECT_EQ(Describe(root), "[[\"leaf\", 1], [\"leaf\", 2], [[3]]]");

    root.reset();
    EXPECT_EQ(hvLiveCount(), start_);
    for (HVALUE h : all)
        EXPECT_EQ(hvGetType(h), HV_TYPE_INVALID) << h;
}

// Code that recursed once per level would need 100000 stack frames to copy or release this chain.
// Describe cannot check it, since it stops after 64 levels, so the test counts values and walks
// down by hand.
TEST_F(ValueRelease, DeepNestingIsCopiedAndReleased) {
    constexpr unsigned kDepth = 100000;
    Ref chain = Int(0);
    for (unsigned k = 0; k < kDepth; ++k) {
        Ref outer;
        hvAppend(outer, chain);
        // The move gives up the reference to the previous link, leaving the new outer array as its
        // holder.
        chain = std::move(outer);
    }
    EXPECT_EQ(hvLiveCount(), start_ + kDepth + 1);

    Ref copy;
    hvCopy(copy, chain);
    EXPECT_EQ(hvLiveCount(), start_ + 2 * (kDepth + 1));

    chain.reset();
    EXPECT_EQ(hvLiveCount(), start_ + kDepth + 1);
    HVALUE walk = copy;
    // The loop releases each link as it leaves it. This extra reference makes the first of those
    // releases the walk's own, so copy keeps its value.
    hvAddRef(walk);
    for (unsigned k = 0; k < kDepth; ++k) {
        HVALUE next = 0;
        ASSERT_EQ(hvGetElement(walk, 0, &next), 1) << "depth " << k;
        // Released after the next link was fetched, since the element has to be reached through
        // this one.
        hvRelease(walk);
        walk = next;
    }
    EXPECT_EQ(GetInt(walk), 0);
    hvRelease(walk);
}

// Covers what happens when no slot is left: each operation must fail without changing its target
// or losing values, and work again once there is room. The values it needs are made first, because
// nothing can be created later.
TEST_F(ValueRelease, FullTableFailsCleanlyAndRecovers) {
    Ref target = Array(Text("keep"));
    Ref src = Array(Int(1), Int(2));
    std::vector<HVALUE> filler;
    for (HVALUE h = hvCreate(); h != 0; h = hvCreate()) {
        filler.push_back(h);
        // Handles have 20 bits for the slot, so at most 1048576 values can be alive. Twice that
        // number without a failure means the loop would not end.
        ASSERT_LT(filler.size(), 1u << 21) << "the table never fills";
    }
    // Frees exactly one slot, so that an operation needing two values can build one before it
    // fails.
    hvRelease(filler.back());
    filler.pop_back();
    // Counted with that one slot free; a value left behind by a failed operation would raise it.
    const unsigned full = hvLiveCount();

    // One free slot: too few for either, and whatever was built on the way is released again.
    EXPECT_EQ(hvDim(target, 0, 2), 0);
    hvCopy(target, src);
    EXPECT_EQ(Describe(target), "[\"keep\"]");
    EXPECT_EQ(hvLiveCount(), full);

    hvSetElementInt(target, 0, 5);
    EXPECT_EQ(Describe(target), "[5]");
    // Takes the last free slot, so that from here on nothing can be created.
    const HVALUE last = hvCreate();
    ASSERT_NE(last, 0u);
    filler.push_back(last);
    // An element lent out must be replaced by a fresh value, for which there is no room: the
    // array and the lent element stay as they were.
    HVALUE lent = 0;
    ASSERT_EQ(hvGetElement(target, 0, &lent), 1);
    hvSetElementInt(target, 0, 6);
    EXPECT_EQ(Describe(target), "[5]");
    int32_t number = 0;
    EXPECT_EQ(hvGetInt(lent, &number), 1);
    EXPECT_EQ(number, 5);
    // Once nothing else holds it, the element takes a new content in place, needing no room.
    hvRelease(lent);
    hvSetElementInt(target, 0, 7);
    EXPECT_EQ(Describe(target), "[7]");
    EXPECT_EQ(hvLiveCount(), full + 1);

    // Gives the room back for the last check, the same two-element hvDim that failed above.
    for (HVALUE h : filler)
        hvRelease(h);
    EXPECT_EQ(hvDim(target, 0, 2), 1);
}

// An older packed request block is told from an aligned one by the two low bytes of its
// hValue: no handle may have them zero. Enough values live at once to pass slot 131072 and
// reuse freed ones.
TEST_F(ValueRelease, NoHandleHasZeroLowSixteenBits) {
    std::vector<HVALUE> alive;
    size_t zero = 0;
    // The second round runs on slots already used once, whose handles carry other high bits, so
    // the rule is checked for reused slots as well as new ones.
    for (int round = 0; round < 2; ++round) {
        // Slots 65536 and 131072 are the ones whose index has sixteen zero low bits. With 140000
        // values alive at once, the table has to grow past both.
        for (size_t k = 0; k < 140000; ++k) {
            const HVALUE h = hvCreate();
            ASSERT_NE(h, 0u);
            // Each bad handle is counted, but only the first is printed, which keeps a broken
            // build from flooding the log.
            if ((h & 0xFFFF) == 0 && ++zero == 1)
                ADD_FAILURE() << "handle 0x" << std::hex << h;
            alive.push_back(h);
        }
        for (HVALUE h : alive)
            hvRelease(h);
        alive.clear();
    }
    EXPECT_EQ(zero, 0u);
}

// ---------------------------------------------------------------------------------------------
// Stale and invalid handles

struct StaleCase {
    const char* name;
    // Returns a handle that must be inert, and the value that may occupy its slot now.
    std::pair<HVALUE, Ref> (*make)();
};

// Makes and drops values until one lands in the freed slot, then returns the old handle together
// with the slot's new owner. The two share the low 20 bits and differ above them.
std::pair<HVALUE, Ref> ReusedSlot() {
    const HVALUE old = hvCreate();
    hvRelease(old);
    // Four times the 1048576 slots that 20 bits can number, so the search ends even if the slot
    // does not come back.
    for (int k = 0; k < (1 << 22); ++k) {
        Ref r;
        if ((HVALUE(r) & kSlotMask) == (old & kSlotMask))
            return {old, std::move(r)};
    }
    ADD_FAILURE() << "slot " << (old & kSlotMask) << " never reused";
    return {old, Ref()};
}

const StaleCase kStaleCases[] = {
    {"Released",
     [] {
         const HVALUE h = hvCreate();
         hvRelease(h);
         return std::pair{h, Ref()};
     }},
    {"ReleasedTwice",
     [] {
         const HVALUE h = hvCreate();
         hvRelease(h);
         hvRelease(h);
         return std::pair{h, Ref()};
     }},
    {"ElementOfReleasedArray",
     [] {
         Ref a = Array(Int(1));
         // The array goes at the end of the lambda and takes its element along; the handle
         // returned was not a reference.
         const HVALUE e = Element(a, 0);
         return std::pair{e, Ref()};
     }},
    {"OldGenerationOfReusedSlot", ReusedSlot},
    {"OtherGenerationOfLiveSlot",
     [] {
         Ref live;
         // Flipping the top bit leaves the slot bits alone, so this handle points at a slot in use
         // but does not match its owner's.
         const HVALUE other = HVALUE(live) ^ 0x80000000u;
         return std::pair{other, std::move(live)};
     }},
    {"NextGenerationOfFreedSlot",
     [] {
         // Freed slots are reused oldest first, so h's slot, freed last, stays free while the
         // test makes its few values from the sixteen freed before it.
         std::vector<HVALUE> others(16);
         for (HVALUE& o : others)
             o = hvCreate();
         const HVALUE h = hvCreate();
         for (HVALUE o : others)
             hvRelease(o);
         hvRelease(h);
         // Adding 1 << 20 keeps the slot index and raises the part above it by one. The result
         // looks like a handle the slot may give out later, but has not yet.
         return std::pair{h + (HVALUE{1} << 20), Ref()};
     }},
    {"Null",
     [] {
         return std::pair{HVALUE{0}, Ref()};
     }},
    {"BelowAnyGeneration",
     [] {
         // Only slot bits are set here; everything above the low 20 is zero.
         return std::pair{HVALUE{0x000ABCDE}, Ref()};
     }},
    {"AllBitsSet",
     [] {
         return std::pair{HVALUE{0xFFFFFFFF}, Ref()};
     }},
};

using ValueStale = ValueParamTest<StaleCase>;

// Runs the library's calls on a dead handle. Each must report failure or do nothing, and the value
// that may now occupy the same slot must keep its content, its count and its single reference.
TEST_P(ValueStale, EveryOperationFailsAndSparesTheSlotsOwner) {
    auto [stale, owner] = GetParam().make();
    // Turns the owner into [5, "keep"], a content that a stray write, clear or append through the
    // stale handle would visibly change.
    hvAppend(owner, Int(5));
    hvAppend(owner, Text("keep"));
    const unsigned live = hvLiveCount();

    EXPECT_EQ(hvGetType(stale), HV_TYPE_INVALID);
    EXPECT_EQ(hvGetCount(stale), 0);
    EXPECT_EQ(hvIsNumber(stale), 0);
    EXPECT_EQ(hvIsString(stale), 0);
    int32_t i = 0;
    double d = 0;
    const char* s = nullptr;
    // Starts as nonzero, because a failed hvGetElement must also clear its output; a value of 0
    // would pass without being written.
    HVALUE e = 1;
    EXPECT_EQ(hvGetInt(stale, &i), 0);
    EXPECT_EQ(hvGetDouble(stale, &d), 0);
    EXPECT_EQ(hvGetString(stale, &s), 0);
    EXPECT_EQ(hvGetElement(stale, 0, &e), 0);
    EXPECT_EQ(e, 0u);
    EXPECT_EQ(hvDim(stale, 0, 4), 0);
    hvSetInt(stale, 1);
    hvSetDouble(stale, 1.0);
    hvSetString(stale, "x");
    hvClear(stale);
    hvSetElementInt(stale, 0, 1);
    hvSetElementDouble(stale, 0, 1.0);
    hvSetElementString(stale, 0, "x");
    // The stale handle is tried in both places, as the array and as the element, here and in the
    // append and copy calls below.
    EXPECT_EQ(hvSetElement(stale, 0, owner), 0);
    EXPECT_EQ(hvSetElement(owner, 0, stale), 0);
    hvAppend(stale, owner);
    hvAppend(owner, stale);
    hvCopy(stale, owner);
    hvCopy(owner, stale);
    EXPECT_EQ(Describe(owner), "[5, \"keep\"]");
    EXPECT_EQ(hvLiveCount(), live);

    // A stale release must not take the owner's only reference...
    hvRelease(stale);
    hvRelease(stale);
    EXPECT_EQ(Describe(owner), "[5, \"keep\"]");
    // ...and a stale add-ref must not keep the owner alive past its one release.
    hvAddRef(stale);
    // Remembered for the check after the release: if the stale add-ref had reached the owner, its
    // count would be two and the handle would still be valid.
    const HVALUE rawOwner = owner;
    owner.reset();
    EXPECT_EQ(hvGetType(rawOwner), HV_TYPE_INVALID);
    EXPECT_EQ(hvGetType(stale), HV_TYPE_INVALID);
}

INSTANTIATE_TEST_SUITE_P(Table, ValueStale, ::testing::ValuesIn(kStaleCases), CaseName<StaleCase>);

// ---------------------------------------------------------------------------------------------
// Cycles: refused, since a value containing itself would never be freed. The values are
// a = [b], b = [c], c = [d], d empty; a leak check in the fixture catches a cycle let through.

struct CycleCase {
    const char* name;
    int (*attempt)(HVALUE a, HVALUE b, HVALUE c, HVALUE d); // hvSetElement's result, else -1
};

// The last value d is empty and not yet an array, so appending to it would first turn it into one.
// The refusal has to leave it empty, since the test compares the whole tree afterwards.
const CycleCase kCycleCases[] = {
    {"AppendSelf", [](HVALUE a, HVALUE, HVALUE, HVALUE) { return hvAppend(a, a), -1; }},
    {"AppendParent", [](HVALUE a, HVALUE b, HVALUE, HVALUE) { return hvAppend(b, a), -1; }},
    {"AppendAncestor", [](HVALUE a, HVALUE, HVALUE c, HVALUE) { return hvAppend(c, a), -1; }},
    {"AppendIntoEmptyDescendant",
     [](HVALUE a, HVALUE, HVALUE, HVALUE d) { return hvAppend(d, a), -1; }},
    {"SetSelf", [](HVALUE, HVALUE, HVALUE c, HVALUE) { return hvSetElement(c, 0, c); }},
    {"SetParent", [](HVALUE, HVALUE b, HVALUE c, HVALUE) { return hvSetElement(c, 0, b); }},
    {"SetAncestor", [](HVALUE a, HVALUE, HVALUE c, HVALUE) { return hvSetElement(c, 0, a); }},
};

using ValueCycles = ValueParamTest<CycleCase>;

// The same tree [[[empty]]], its nesting made by each of the ways a value gets into an array.
struct Tree {
    // One reference to each level, so that a case can address any of them. They are released with
    // the tree, after which only a cycle could keep values alive.
    Ref a, b, c, d;
};

Tree AppendedTree() {
    Tree t;
    // Built from the inside out. Each assignment releases the empty value that the default Ref
    // created and keeps the new array.
    t.c = Array(t.d);
    t.b = Array(t.c);
    t.a = Array(t.b);
    return t;
}

Tree DimmedAndSetTree() {
    Tree t;
    EXPECT_EQ(hvDim(t.a, 0, 1), 1);
    EXPECT_EQ(hvDim(t.b, 0, 1), 1);
    EXPECT_EQ(hvDim(t.c, 0, 1), 1);
    EXPECT_EQ(hvSetElement(t.a, 0, t.b), 1);
    EXPECT_EQ(hvSetElement(t.b, 0, t.c), 1);
    // hvDim made its own empty element inside c. The Ref made by default is swapped for that one,
    // or d would be a stranger to the tree and the cycle cases would not be cycles.
    t.d = Element(t.c, 0);
    return t;
}

Tree CopiedTree() {
    Tree t;
    // The source tree is a temporary and is gone after this statement, so the handles fetched
    // below can only come from the copy.
    hvCopy(t.a, AppendedTree().a);
    t.b = Element(t.a, 0);
    t.c = Element(t.b, 0);
    t.d = Element(t.c, 0);
    return t;
}

TEST_P(ValueCycles, AreRefused) {
    // A tree may be linked by appending, by setting elements or by copying, and the check has to
    // see the nesting in each case. A new tree per round keeps the attempts apart.
    for (Tree (*build)() : {AppendedTree, DimmedAndSetTree, CopiedTree}) {
        Tree t = build();
        ASSERT_EQ(Describe(t.a), "[[[empty]]]");
        // At most 0 accepts the -1 of the append cases, which have no result, and the 0 of a
        // refused hvSetElement.
        EXPECT_LE(GetParam().attempt(t.a, t.b, t.c, t.d), 0);
        EXPECT_EQ(Describe(t.a), "[[[empty]]]");
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ValueCycles, ::testing::ValuesIn(kCycleCases), CaseName<CycleCase>);

// The counterpart of the cycle tests: a value reached by several paths is no cycle, and a check
// that refused each repeated value would fail here.
TEST_F(ValueSharing, WithoutCycleIsAllowed) {
    Ref leaf = Int(1);
    Ref mid = Array(leaf);
    Ref top = Array(mid);
    hvAppend(top, leaf); // leaf now sits at two depths of top
    hvAppend(top, mid);  // and mid twice in top
    EXPECT_EQ(Describe(top), "[[1], 1, [1]]");
    Ref sibling;
    ASSERT_EQ(hvDim(sibling, 0, 1), 1);
    EXPECT_EQ(hvSetElement(sibling, 0, top), 1);
    EXPECT_EQ(Describe(sibling), "[[[1], 1, [1]]]");
}

// ---------------------------------------------------------------------------------------------
// Failure seams

std::string CallName(const ::testing::TestParamInfo<unsigned>& info) {
    return "Call" + std::to_string(info.param);
}

using ValueCreateSeam = ValueParamTest<unsigned>;

TEST_P(ValueCreateSeam, OnlyTheNthCallFails) {
    const unsigned n = GetParam();
    hvTestFailCreate(n);
    // Runs two calls past the failing one to show that the seam fires once and then lets calls
    // through. For n = 2, calls 1, 3 and 4 succeed.
    for (unsigned call = 1; call <= n + 2; ++call) {
        const HVALUE h = hvCreate();
        EXPECT_EQ(h == 0, call == n) << "call " << call;
        // Also reached with handle 0 after the failing call, which hvRelease ignores.
        hvRelease(h);
    }
}

INSTANTIATE_TEST_SUITE_P(Table, ValueCreateSeam, ::testing::Values(1u, 2u, 5u), CallName);

using ValueDimSeam = ValueParamTest<unsigned>;

TEST_P(ValueDimSeam, OnlyTheNthCallFailsAndLeavesTheValueAlone) {
    const unsigned n = GetParam();
    // Made before the seam is armed, each with content of its own, so that the failing call can be
    // seen to leave its array untouched.
    std::vector<Ref> values;
    for (unsigned call = 1; call <= n + 2; ++call)
        values.push_back(Array(Text("keep")));
    const unsigned before = hvLiveCount();

    hvTestFailDim(n);
    for (unsigned call = 1; call <= n + 2; ++call) {
        const bool fails = call == n;
        EXPECT_EQ(hvDim(values[call - 1], 3, 4), fails ? 0 : 1) << "call " << call;
        EXPECT_EQ(Describe(values[call - 1]), fails ? "[\"keep\"]" : "[empty, empty, empty, empty]")
            << "call " << call;
    }
    // Each successful call swapped one element for four.
    EXPECT_EQ(hvLiveCount(), before + 3 * (n + 1));
}

INSTANTIATE_TEST_SUITE_P(Table, ValueDimSeam, ::testing::Values(1u, 2u, 5u), CallName);

// Both seams are armed within reach of the loop, which makes three calls of each function, so one
// left armed would fail.
TEST_F(ValueSeams, ZeroDisarms) {
    hvTestFailCreate(2);
    hvTestFailCreate(0);
    hvTestFailDim(1);
    hvTestFailDim(0);
    for (int k = 0; k < 3; ++k) {
        Ref v;
        EXPECT_NE(HVALUE(v), 0u);
        EXPECT_EQ(hvDim(v, 0, 1), 1);
    }
}

TEST_F(ValueSeams, CountOnlyCallsOfTheirOwnFunction) {
    Ref v;
    Ref src = Array(Int(1), Int(2));
    // Armed for the very next call, so that a value made inside hvDim, hvCopy or the element
    // setter would use it up if the library counted those.
    hvTestFailCreate(1);
    // Values made inside the library are not hvCreate calls.
    EXPECT_EQ(hvDim(v, 0, 3), 1);
    hvCopy(v, src);
    hvSetElementInt(v, 0, 5);
    EXPECT_EQ(Describe(v), "[5, 2]");
    // The seam is still armed after all the calls above, and this first real hvCreate meets it.
    EXPECT_EQ(hvCreate(), 0u);
    Ref after;
    EXPECT_NE(HVALUE(after), 0u);

    hvTestFailDim(1);
    // Creating a value must not use up the hvDim seam: the first hvDim below still fails, and the
    // second succeeds.
    Ref created;
    EXPECT_NE(HVALUE(created), 0u);
    EXPECT_EQ(hvDim(created, 0, 1), 0);
    EXPECT_EQ(hvDim(created, 0, 1), 1);
}

} // namespace
} // namespace value_test
