#include "template_text.h"

#include <ostream>
#include <random>
#include <string>
#include <string_view>

#include <gtest/gtest.h>

namespace {

struct StripRow {
    const char* name;
    std::string input;
    std::string expected;
};
void PrintTo(const StripRow& row, std::ostream* os) {
    *os << row.name;
}

class StripCommentsTable : public ::testing::TestWithParam<StripRow> {};

TEST_P(StripCommentsTable, RemovesCommentsKeepingLineEnds) {
    std::string text = GetParam().input;
    StripComments(text);
    EXPECT_EQ(text, GetParam().expected);
}

const StripRow kStripRows[] = {
    {"NoCommentUnchanged", "^XA\r\n^FO10,10^FDHello/World^FS\r\n^XZ\r\n",
     "^XA\r\n^FO10,10^FDHello/World^FS\r\n^XZ\r\n"},
    {"Empty", "", ""},
    {"CommentOnlyLineKeepsCrLf", "^XA\r\n// price field\r\n^XZ\r\n", "^XA\r\n\r\n^XZ\r\n"},
    {"CommentAtStartOfText", "//x\r\n^XA", "\r\n^XA"},
    {"CommentRightBeforeCrLf", "^XA//\r\n^XZ", "^XA\r\n^XZ"},
    {"FieldDataCutAtSlashes", "^FDhttp://example.org^FS\r\n^XZ\r\n", "^FDhttp:\r\n^XZ\r\n"},
    {"FinalCommentWithoutCrLf", "^XZ\r\n// end of file", "^XZ\r\n"},
    {"FinalCommentOnSameLine", "^XZ// end", "^XZ"},
    {"BareLfDoesNotEndComment", "a// x\nb\r\nc", "a\r\nc"},
    {"LoneCrDoesNotEndComment", "a// x\rb\r\nc", "a\r\nc"},
    {"CommentRemovesEndMarker", "[BEGIN]\r\n^XA // old [END]\r\n[END]\r\n",
     "[BEGIN]\r\n^XA \r\n[END]\r\n"},
    {"SeveralComments", "a//1\r\nb\r\nc//2\r\n//3\r\nd//4", "a\r\nb\r\nc\r\n\r\nd"},
    {"SlashesInsideComment", "a// x // y\r\nb", "a\r\nb"},
    {"ThreeSlashes", "a///b\r\nc", "a\r\nc"},
    {"SingleSlashesAreText", "a/b / c/\r\n", "a/b / c/\r\n"},
    {"CommentEndsAtFirstCrLfOnly", "a//x\r\n\r\nb", "a\r\n\r\nb"},
};

INSTANTIATE_TEST_SUITE_P(Rows, StripCommentsTable, ::testing::ValuesIn(kStripRows),
                         [](const auto& row) { return std::string(row.param.name); });

struct FindRow {
    const char* name;
    std::string text;
    uint16_t n;
    bool found;
    std::string body; // when found
};
void PrintTo(const FindRow& row, std::ostream* os) {
    *os << row.name;
}

class FindLabelTable : public ::testing::TestWithParam<FindRow> {};

TEST_P(FindLabelTable, FindsBodyOrLeavesItUnchanged) {
    const FindRow& row = GetParam();
    std::string body = "previous";
    EXPECT_EQ(FindLabel(row.text, row.n, body), row.found ? 1 : 0);
    EXPECT_EQ(body, row.found ? row.body : std::string("previous"));

    // The index answers the same, and its body views the indexed text itself.
    CTemplateIndex index;
    index.Build(row.text);
    std::string_view view = "previous";
    EXPECT_EQ(index.Find(row.n, view), row.found ? 1 : 0);
    EXPECT_EQ(view, row.found ? std::string_view(row.body) : std::string_view("previous"));
    if (row.found) {
        EXPECT_GE(view.data(), row.text.data());
        EXPECT_LE(view.data() + view.size(), row.text.data() + row.text.size());
    }
}

// Texts made of the pieces that matter to the scan (markers whole and cut, line ends of each
// kind, nesting, several markers on one line): the index finds what the scan finds for every
// template number up to past the last, position for position.
TEST(TemplateIndex, AgreesWithTheScanOnRandomTexts) {
    const std::string_view pieces[] = {"[BEGIN]", "[BEGIN] t", "[END]", "\r\n", "\n", "\r", "x",
                                       "^XA",     "[",         "[BEGIN", "[END", "BEGIN]",
                                       "[begin]", "[BEGIN][END]"};
    std::mt19937 random(20261222);
    std::uniform_int_distribution<size_t> piece(0, std::size(pieces) - 1);
    std::uniform_int_distribution<int> length(0, 60);
    for (int round = 0; round < 3000; ++round) {
        std::string text;
        for (int i = length(random); i > 0; --i)
            text += pieces[piece(random)];
        CTemplateIndex index;
        index.Build(text);
        for (unsigned n = 0; n <= index.Count() + 2; ++n) {
            std::string_view scanned = "none", indexed = "none";
            const int scanFound = FindLabelView(text, static_cast<uint16_t>(n), scanned);
            ASSERT_EQ(index.Find(static_cast<uint16_t>(n), indexed), scanFound)
                << "template " << n << " of " << testing::PrintToString(text);
            ASSERT_EQ(indexed.data(), scanned.data()) << testing::PrintToString(text);
            ASSERT_EQ(indexed.size(), scanned.size()) << testing::PrintToString(text);
        }
    }
}

// Template numbers are 16 bits: the index holds the 65,536 a request can name and no more,
// and building it again replaces what it held.
TEST(TemplateIndex, HoldsEveryNumberARequestCanNameAndIsRebuiltWhole) {
    std::string text;
    for (int i = 0; i < 65537; ++i)
        text += "[BEGIN]\r\n" + std::to_string(i) + "\r\n[END]\r\n";
    CTemplateIndex index;
    index.Build(text);
    EXPECT_EQ(index.Count(), 65536u);
    std::string_view body;
    ASSERT_EQ(index.Find(65535, body), 1);
    EXPECT_EQ(body, "65535\r\n");

    const std::string other = "[BEGIN]\r\nonly\r\n[END]";
    index.Build(other);
    EXPECT_EQ(index.Count(), 1u);
    ASSERT_EQ(index.Find(0, body), 1);
    EXPECT_EQ(body, "only\r\n");
    EXPECT_EQ(index.Find(1, body), 0);
}

const std::string kThree = "header\r\n"
                           "[BEGIN] zero\r\nA\r\n[END]\r\n"
                           "[BEGIN] one\r\nB\r\n[END]\r\n"
                           "[BEGIN] two\r\nC\r\n[END]\r\n";
const std::string kNested = "[BEGIN]\r\nouter\r\n[BEGIN]\r\ninner\r\n[END]\r\n";
const std::string kOneLine = "[BEGIN]x[END]\r\n[BEGIN]\r\nB\r\n[END]\r\n";

const FindRow kFindRows[] = {
    {"First", kThree, 0, true, "A\r\n"},
    {"Second", kThree, 1, true, "B\r\n"},
    {"Third", kThree, 2, true, "C\r\n"},
    {"OnePastLast", kThree, 3, false, ""},
    {"HighestNumber", kThree, 65535, false, ""},
    {"NestedOuterRunsToSharedEnd", kNested, 0, true, "outer\r\n[BEGIN]\r\ninner\r\n"},
    {"NestedInnerCounts", kNested, 1, true, "inner\r\n"},
    {"NestedNoThird", kNested, 2, false, ""},
    {"EmptyBody", "[BEGIN]\r\n[END]\r\n", 0, true, ""},
    {"OneLineBlockTakesNextEnd", kOneLine, 0, true, "[BEGIN]\r\nB\r\n"},
    {"BlockAfterOneLineBlock", kOneLine, 1, true, "B\r\n"},
    {"OneLineBlockAlone", "[BEGIN]x[END]\r\n", 0, false, ""},
    {"BeginWithoutEnd", "[BEGIN]\r\n^XA^XZ\r\n", 0, false, ""},
    {"EndBeforeBeginIgnored", "[END]\r\n[BEGIN]\r\nA\r\n[END]\r\n", 0, true, "A\r\n"},
    {"TitleAfterBegin", "[BEGIN] shipping label 4x6\r\n^XA\r\n[END]", 0, true, "^XA\r\n"},
    {"MarkerInMidLine", "text [BEGIN] title\r\nA\r\n[END]", 0, true, "A\r\n"},
    {"LowerCaseMarkersAreText", "[begin]\r\nA\r\n[end]\r\n", 0, false, ""},
    {"LowerCaseBeginNotCounted", "[begin]\r\nA\r\n[BEGIN]\r\nB\r\n[END]", 0, true, "B\r\n"},
    {"LowerCaseEndInBody", "[BEGIN]\r\nA\r\n[end]\r\nB\r\n[END]", 0, true, "A\r\n[end]\r\nB\r\n"},
    {"NoLineFeedAfterBegin", "[BEGIN] ^XA^XZ [END]", 0, false, ""},
    {"OnlyCrAfterBegin", "[BEGIN]\r^XA\r[END]", 0, false, ""},
    {"LastBeginWithoutLineFeed", "[BEGIN]\r\nA\r\n[END]\r\n[BEGIN]", 1, false, ""},
    {"BareLfLines", "[BEGIN]\nA\n[END]", 0, true, "A\n"},
    {"TextBeforeEndBelongsToBody", "[BEGIN]\r\n^XA^FDx^FS^XZ[END]\r\n", 0, true, "^XA^FDx^FS^XZ"},
    {"BrokenMarkerBeforeMarker", "[BEGIN[BEGIN]\r\nA[END]", 0, true, "A"},
    {"NoMarker", "^XA^XZ\r\n", 0, false, ""},
    {"EmptyText", "", 0, false, ""},
};

INSTANTIATE_TEST_SUITE_P(Rows, FindLabelTable, ::testing::ValuesIn(kFindRows),
                         [](const auto& row) { return std::string(row.param.name); });

} // namespace
