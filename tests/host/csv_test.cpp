// The CSV reader and the batch that it feeds: one row a text.
#include <unistd.h>

#include <algorithm>
#include <gtest/gtest.h>
#include <string>
#include <tuple>
#include <vector>

#include "csv_reader.h"
#include "host_error.h"

namespace {

using Fields = std::vector<std::vector<std::string>>;

// Records as texts; a quoted field is shown in <angle brackets>.
Fields Read(const std::string& text) {
    Fields out;
    for (const host::CsvRecord& r : host::ReadAll<host::CsvReader>(text)) {
        out.emplace_back();
        for (const host::CsvField& f : r.fields)
            out.back().push_back(f.quoted ? "<" + f.text + ">" : f.text);
    }
    return out;
}

// A descriptor at the start of an unlinked temporary file that holds text, or -1.
int FileWith(const std::string& text) {
    char path[] = "/tmp/prandle-csv-XXXXXX";
    const int fd = mkstemp(path);
    if (fd < 0)
        return -1;
    unlink(path);
    if (write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size()) ||
        lseek(fd, 0, SEEK_SET) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

struct CsvCase {
    std::string text;
    Fields expected;
};

void PrintTo(const CsvCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class CsvRead : public testing::TestWithParam<CsvCase> {};

TEST_P(CsvRead, Records) { EXPECT_EQ(Read(GetParam().text), GetParam().expected); }

// The check before a batch counts records without reading their fields: the same records.
TEST_P(CsvRead, SkipCountsWhatNextReads) {
    const std::vector<host::CsvRecord> records = host::ReadAll<host::CsvReader>(GetParam().text);
    host::CsvReader reader(GetParam().text);
    size_t line = 0, fields = 0, n = 0;
    for (; reader.Skip(line, fields); ++n) {
        ASSERT_LT(n, records.size());
        EXPECT_EQ(line, records[n].line) << n;
        EXPECT_EQ(fields, records[n].fields.size()) << n;
    }
    EXPECT_EQ(n, records.size());
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CsvRead,
    testing::Values(CsvCase{"", {}}, CsvCase{"a,b\r\nc,d\r\n", {{"a", "b"}, {"c", "d"}}},
                    CsvCase{"a,b\nc,d", {{"a", "b"}, {"c", "d"}}},
                    CsvCase{"a,,\n", {{"a", "", ""}}},
                    CsvCase{"\"x, y\",\"say \"\"hi\"\"\"\n", {{"<x, y>", "<say \"hi\">"}}},
                    CsvCase{"\"two\r\nlines\",b\n", {{"<two\r\nlines>", "b"}}},
                    CsvCase{"\"\",z\n", {{"<>", "z"}}},
                    CsvCase{"a\n\n\r\nb\n", {{"a"}, {"b"}}},
                    CsvCase{" a , b \n", {{" a ", " b "}}},
                    CsvCase{"\xEF\xBB\xBF" "1,2\n", {{"1", "2"}}},
                    CsvCase{"a\rb,c\n", {{"a\rb", "c"}}},
                    CsvCase{"a,b,\r\n,c\r", {{"a", "b", ""}, {"", "c\r"}}},
                    CsvCase{"1,2\n3,4\n\"5\",6\n7,8\n",
                            {{"1", "2"}, {"3", "4"}, {"<5>", "6"}, {"7", "8"}}}));

struct CsvErrorCase {
    std::string text;
    size_t line;
    size_t column;
    std::string message;
};

void PrintTo(const CsvErrorCase& c, std::ostream* os) { *os << testing::PrintToString(c.text); }

class CsvReadError : public testing::TestWithParam<CsvErrorCase> {};

TEST_P(CsvReadError, NamesLineAndColumn) {
    const CsvErrorCase& c = GetParam();
    try {
        host::ReadAll<host::CsvReader>(c.text);
        FAIL() << "no error for " << testing::PrintToString(c.text);
    } catch (const host::CsvError& e) {
        EXPECT_EQ(e.line(), c.line);
        EXPECT_EQ(e.column(), c.column);
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

TEST_P(CsvReadError, SkipNamesTheSamePlace) {
    const CsvErrorCase& c = GetParam();
    host::CsvReader reader(c.text);
    try {
        for (size_t line = 0, fields = 0; reader.Skip(line, fields);) {
        }
        FAIL() << "no error for " << testing::PrintToString(c.text);
    } catch (const host::CsvError& e) {
        EXPECT_EQ(e.line(), c.line);
        EXPECT_EQ(e.column(), c.column);
        EXPECT_EQ(std::string(e.what()), c.message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CsvReadError,
    testing::Values(
        CsvErrorCase{"a,b\nc,\"open\nstill", 2, 3, "quoted field not closed: the text ends inside it"},
        CsvErrorCase{"a,\"q\"x\n", 1, 6,
                     "unexpected character after a closing quote (a quote inside a quoted field "
                     "is written twice)"},
        CsvErrorCase{"ab\"c\n", 1, 3,
                     "quote inside an unquoted field (quote the whole field and write the quote "
                     "twice)"},
        CsvErrorCase{"\"a\nb\"\nx\"\n", 3, 2,
                     "quote inside an unquoted field (quote the whole field and write the quote "
                     "twice)"}));

TEST(CsvBatch, HeadersNameVariablesAndValuesKeepTheirKind) {
    const auto rows =
        host::ReadAll<host::BatchReader>("note,&1, 05 ,12,&x\n"
                                         "first,3.5,\"00123\",abc,ignored\n"
                                         "second,-2,7,\"4\",\n"
                                         "third,18446744073709551617,.00000000000000000005,x,\n");
    ASSERT_EQ(rows.size(), 3u);
    using V = std::vector<std::pair<unsigned, host::Scalar>>;
    EXPECT_EQ(rows[0].variables,
              (V{{1, 3.5}, {5, std::string("00123")}, {12, std::string("abc")}}));
    EXPECT_EQ(rows[1].variables, (V{{1, -2.0}, {5, 7.0}, {12, std::string("4")}}));
    EXPECT_EQ(rows[1].line, 3u);
    // 20 digits, and 20 decimals: no exact integer or power of ten holds them.
    EXPECT_EQ(rows[2].variables,
              (V{{1, 18446744073709551617.0}, {5, 5e-20}, {12, std::string("x")}}));
}

struct BatchErrorCase {
    std::string text;
    std::string message;
};

void PrintTo(const BatchErrorCase& c, std::ostream* os) {
    *os << testing::PrintToString(c.text);
}

class CsvBatchError : public testing::TestWithParam<BatchErrorCase> {};

TEST_P(CsvBatchError, Refused) {
    try {
        host::ReadAll<host::BatchReader>(GetParam().text);
        FAIL() << "no error";
    } catch (const host::CsvError& e) {
        EXPECT_EQ(std::string(e.what()), GetParam().message);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Texts, CsvBatchError,
    testing::Values(
        BatchErrorCase{"", "no header line: the first line names the variables of each column"},
        BatchErrorCase{"name,qty\nx,1\n",
                       "no column names a variable (headers such as 1, 05 or &12)"},
        BatchErrorCase{"1,&51\n", "column 2 header \"&51\": variables are numbered 0 to 50"},
        BatchErrorCase{"1,&01\n", "columns 1 and 2 both name variable 1"},
        BatchErrorCase{"1,2\na,b,c\n", "row has 3 fields, the header has 2"}));

// Reading from a file in pieces gives what reading the text whole gives, wherever a piece
// ends: inside a quoted field, between CR and LF, inside a doubled quote.
TEST(CsvReaderFromFile, PiecesEndAnywhere) {
    std::string text = "1,2\r\n";
    for (int i = 0; text.size() < 3 * 65536; ++i)
        text += "\"row " + std::to_string(i) + ", \"\"quoted\"\"\r\nline\"," +
                std::string(static_cast<size_t>(i % 97), 'x') + "\r\n";
    const std::vector<host::CsvRecord> whole = host::ReadAll<host::CsvReader>(text);
    // Shifted by one byte at a time, so that every kind of byte lands on a piece's end.
    for (size_t shift = 0; shift < 8; ++shift) {
        const std::string shifted = std::string(shift, '\n') + text;
        const int fd = FileWith(shifted);
        ASSERT_GE(fd, 0);
        // The usual pieces, and pieces of a few bytes that end everywhere.
        host::CsvReader reader(fd, ',', shift == 0 ? 64 * 1024 : shift);
        size_t n = 0;
        for (host::CsvRecord r; reader.Next(r); ++n) {
            ASSERT_LT(n, whole.size());
            EXPECT_EQ(r.line, whole[n].line + shift);
            ASSERT_EQ(r.fields.size(), whole[n].fields.size()) << n;
            for (size_t i = 0; i < r.fields.size(); ++i) {
                EXPECT_EQ(r.fields[i].text, whole[n].fields[i].text) << n;
                EXPECT_EQ(r.fields[i].quoted, whole[n].fields[i].quoted) << n;
            }
        }
        EXPECT_EQ(n, whole.size());
        close(fd);
    }
}

// Counting records of plain fields, whose line ends may fall on a piece's end, CR and LF apart.
TEST(CsvReaderFromFile, SkipCountsAcrossPieces) {
    std::string text = "1,2,3\n";
    for (int i = 0; text.size() < 2 * 65536; ++i)
        text += std::string(static_cast<size_t>(i % 13), ',') + "r" + std::to_string(i) +
                (i % 3 == 0 ? "\r\n" : i % 7 == 0 ? "\n\n" : "\n");
    const std::vector<host::CsvRecord> whole = host::ReadAll<host::CsvReader>(text);
    for (size_t piece : {size_t{1}, size_t{2}, size_t{3}, size_t{5}, size_t{64 * 1024}}) {
        const int fd = FileWith(text);
        ASSERT_GE(fd, 0);
        host::CsvReader reader(fd, ',', piece);
        size_t line = 0, fields = 0, n = 0;
        for (; reader.Skip(line, fields); ++n) {
            ASSERT_LT(n, whole.size());
            EXPECT_EQ(line, whole[n].line) << n;
            ASSERT_EQ(fields, whole[n].fields.size()) << n;
        }
        EXPECT_EQ(n, whole.size()) << piece;
        close(fd);
    }
}

// Fields of every length up to past two blocks of sixteen bytes, the stops (delimiter, quote,
// CR, LF) at every place within a block: read and counted as a byte-at-a-time reader would.
TEST(CsvReaderFromText, LongRowsSplitWhereverTheStopsFall) {
    for (const char delimiter : {',', ';', '\t'}) {
        std::string text;
        Fields expected;
        for (size_t row = 0; row < 64; ++row) {
            expected.emplace_back();
            std::string line;
            const size_t count = 1 + row % 9;
            for (size_t f = 0; f < count; ++f) {
                // (a record is never one empty field: that line would be an empty one)
                std::string field((row * 7 + f * 5) % 41 + (f == 0), static_cast<char>('a' + f));
                if ((row + f) % 11 == 3 && f + 1 < count)
                    field += "\r"; // a CR that ends no line is text
                if (f > 0)
                    line += delimiter;
                if ((row + f) % 13 == 5) {
                    line += "\"" + field + "\"\"x\"";
                    expected.back().push_back("<" + field + "\"x>");
                } else {
                    line += field;
                    expected.back().push_back(field);
                }
            }
            text += line + (row % 4 == 0 ? "\r\n" : "\n");
        }
        Fields got;
        for (const host::CsvRecord& r : host::ReadAll<host::CsvReader>(text, delimiter)) {
            got.emplace_back();
            for (const host::CsvField& f : r.fields)
                got.back().push_back(f.quoted ? "<" + f.text + ">" : f.text);
        }
        EXPECT_EQ(got, expected) << "delimiter " << int(delimiter);
        host::CsvReader counter(text, delimiter);
        size_t line = 0, fields = 0, n = 0;
        for (; counter.Skip(line, fields); ++n) {
            ASSERT_LT(n, expected.size());
            EXPECT_EQ(fields, expected[n].size()) << n;
        }
        EXPECT_EQ(n, expected.size());
    }
    // A quote 20 bytes into an unquoted field is refused where it stands.
    try {
        host::ReadAll<host::CsvReader>("a,0123456789012345678\"9\n");
        ADD_FAILURE() << "a quote inside an unquoted field was taken";
    } catch (const host::CsvError& e) {
        EXPECT_EQ(e.column(), 22u);
    }
}

TEST(CsvReaderFromFile, ErrorPositionsCountFromTheWholeFile) {
    std::string text = "1\n";
    while (text.size() < 65536 + 10)
        text += "abcdefg\n";
    const size_t line = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    text += std::string("ab\0c", 4) + "\n";
    const int fd = FileWith(text);
    ASSERT_GE(fd, 0);
    host::CsvReader reader(fd);
    try {
        for (host::CsvRecord r; reader.Next(r);) {
        }
        FAIL() << "no error";
    } catch (const host::CsvError& e) {
        EXPECT_EQ(e.line(), line);
        EXPECT_EQ(e.column(), 3u);
        EXPECT_STREQ(e.what(), "NUL byte in a field (no variable can hold one)");
    }
    close(fd);
}

TEST(CsvBatch, OtherDelimiters) {
    using V = std::vector<std::pair<unsigned, host::Scalar>>;
    const auto semicolon = host::ReadAll<host::BatchReader>("1;&2\n\"a;b\";2,5\n", ';');
    ASSERT_EQ(semicolon.size(), 1u);
    EXPECT_EQ(semicolon[0].variables, (V{{1, std::string("a;b")}, {2, std::string("2,5")}}));
    const auto tab = host::ReadAll<host::BatchReader>("1\t2\nx\t7\n", '\t');
    ASSERT_EQ(tab.size(), 1u);
    EXPECT_EQ(tab[0].variables, (V{{1, std::string("x")}, {2, 7.0}}));
}

TEST(CsvBatch, NulBytesAndOtherSeparatorsAreNamed) {
    const std::vector<std::tuple<std::string, char, std::string>> cases = {
        {"1;2;3\na;b;c\n", ',',
         "no column names a variable (headers such as 1, 05 or &12): the header looks separated "
         "by \";\" (--delimiter ';' reads it)"},
        {"name\t&4\nx\ty\n", ',',
         "no column names a variable (headers such as 1, 05 or &12): the header looks separated "
         "by tabs (--delimiter tab reads it)"},
        {"1,2\n", ';',
         "no column names a variable (headers such as 1, 05 or &12): the header looks separated "
         "by \",\" (--delimiter ',' reads it)"},
        {std::string("\xFF\xFE" "1\0,\0" "2\0\n\0", 10), ',',
         "NUL byte in the header: the file looks like UTF-16 (save it as UTF-8)"},
        {std::string("1\n\"a\0b\"\n", 8), ',', "NUL byte in a field (no variable can hold one)"},
    };
    for (const auto& [text, delimiter, message] : cases) {
        try {
            host::ReadAll<host::BatchReader>(text, delimiter);
            ADD_FAILURE() << "no error for " << testing::PrintToString(text);
        } catch (const host::CsvError& e) {
            EXPECT_EQ(std::string(e.what()), message) << testing::PrintToString(text);
        }
    }
}

TEST(CsvVariableArgument, NumberTextOrQuotedText) {
    using host::ParseVariableArgument;
    EXPECT_EQ(ParseVariableArgument("5=2.5"), (std::pair<unsigned, host::Scalar>{5, 2.5}));
    EXPECT_EQ(ParseVariableArgument("0=abc"),
              (std::pair<unsigned, host::Scalar>{0, std::string("abc")}));
    EXPECT_EQ(ParseVariableArgument("50=\"7\""),
              (std::pair<unsigned, host::Scalar>{50, std::string("7")}));
    EXPECT_EQ(ParseVariableArgument("1=a=b"),
              (std::pair<unsigned, host::Scalar>{1, std::string("a=b")}));
    for (const char* bad : {"51=1", "x=1", "-1=1", "nothing"})
        EXPECT_THROW(ParseVariableArgument(bad), host::HostError) << bad;
}

} // namespace
