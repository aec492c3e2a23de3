// A CSV reader after RFC 4180, and the mapping of a CSV batch onto the driver's variables.
//
// Fields are separated by commas (or another delimiter) and records by CR LF or LF. A field that
// starts with a double quote is quoted: it runs to the next lone double quote and may hold commas,
// line ends and doubled quotes (""), which stand for one. A double quote inside an unquoted field,
// or anything but a comma or a line end after a closing quote, is an error, as is a quoted field
// that the text ends in. Empty lines are skipped; a UTF-8 byte order mark at the start is
// ignored. Blanks belong to the fields. A NUL byte, which no variable can hold, is an error at
// its place.
//
// Files are read in pieces, one record at a time: a batch of a million rows needs the memory
// of one row.
//
// The reader is our own because a batch needs two things that Debian's CSV libraries do not
// give: whether a field was quoted (a quoted "00123" stays a text, an unquoted 12.5 is a
// number), and the line and column of a fault. libcsv hands over field texts only and trims
// blanks by default; fast-cpp-csv-parser wants its column count at compile time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "settings_model.h"

namespace host {

struct CsvField {
    std::string text;
    bool quoted = false;
};

struct CsvRecord {
    size_t line = 0; // 1-based line of the record's first byte
    std::vector<CsvField> fields;
};

class CsvError : public std::runtime_error {
  public:
    CsvError(size_t line, size_t column, const std::string& what)
        : std::runtime_error(what), m_line(line), m_column(column) {}
    size_t line() const { return m_line; }
    size_t column() const { return m_column; }

  private:
    size_t m_line;
    size_t m_column;
};

// Records one at a time, from a text in memory or from a file descriptor read in pieces.
class CsvReader {
  public:
    using Item = CsvRecord;

    explicit CsvReader(std::string_view text, char delimiter = ',');
    // fd stays the caller's; it is read from where it is, piece bytes at a time.
    explicit CsvReader(int fd, char delimiter = ',', size_t piece = 64 * 1024);

    // The next record into record, whose storage is reused; false at the end of the text.
    // Throws CsvError at a violation, and HostError when the file cannot be read.
    bool Next(CsvRecord& record);
    // The next record's line and number of fields, checked as Next checks it; false at the end
    // of the text.
    bool Skip(size_t& line, size_t& fields);

  private:
    // At least n bytes from m_pos on, reading more when needed.
    bool Have(size_t n) { return m_data.size() - m_pos >= n || Refill(n); }
    bool Refill(size_t n);
    bool AtLineEnd();
    void SkipLineEnd();
    [[noreturn]] void Fail(size_t absolute, size_t line, size_t lineStart, const std::string& what);
    void Field(CsvField& field);
    // Reads a record of plain bytes and delimiters that ends in the piece in memory into
    // record at once; false, having read nothing, for any other.
    bool PlainRecord(CsvRecord& record);

    void MarkStops();
    // The first byte from at on that stops a run of plain bytes, or end.
    const char* PlainRunEnd(const char* at, const char* end) const;
    // Calls delimiterAt(p) for each delimiter from at on up to the first other stop (a line
    // end, a quote, a NUL), sixteen bytes at a time; returns that stop, or end.
    template <class F>
    const char* PlainDelimiters(const char* at, const char* end, F&& delimiterAt) const;

    int m_fd = -1;
    char m_delimiter;
    // The bytes that end a run of an unquoted field's plain bytes: the delimiter, CR, LF, the
    // double quote and NUL.
    static constexpr uint8_t kPlain = 0, kStopDelimiter = 1, kStopOther = 2;
    uint8_t m_stop[256] = {};
    // Whether a record of plain bytes and delimiters can be counted in one scan: the delimiter
    // is none of the other bytes that stop a field.
    bool m_countable = false;
    CsvRecord m_skipped; // a record that Skip reads field by field
    size_t m_piece = 0;
    std::unique_ptr<char[]> m_storage; // the piece of the file in memory (fd only)
    size_t m_capacity = 0;             // of m_storage
    std::string_view m_data;
    size_t m_pos = 0;  // into m_data
    size_t m_base = 0; // the offset in the text of m_data's first byte
    size_t m_line = 1;
    size_t m_lineStart = 0; // offset in the text
    bool m_end = false;     // nothing more to read
};

// One label of a batch: the variables to write before it is printed.
struct BatchRow {
    size_t line = 0;
    std::vector<std::pair<unsigned, Scalar>> variables;
};

// The header names the variables: a column headed "5", "05" or "&5" (blanks around it do not
// count) feeds variable 5; other columns are ignored. A header naming a number above 50, two
// columns for one variable, no variable column, or a row whose field count differs from the
// header's is an error (CsvError). An unquoted value that reads as a number is a number; any
// other value, and every quoted one, is a text. A header that names no variable when split at
// commas but would when split at ";" or a tab says so; one that starts as UTF-16 too.
class BatchReader {
  public:
    using Item = BatchRow;

    // Reads the header (throws CsvError).
    explicit BatchReader(std::string_view text, char delimiter = ',');
    explicit BatchReader(int fd, char delimiter = ',');

    // The next row into row (storage reused); false after the last. Throws CsvError.
    bool Next(BatchRow& row);
    // The next row checked as Next checks it, its values not read; false after the last.
    bool Skip();
    // The CSV column (from 0) and the variable of each value of a row, in the row's order.
    const std::vector<std::pair<size_t, unsigned>>& columns() const { return m_columns; }

  private:
    void ReadHeader();
    void CheckFieldCount(size_t line, size_t fields) const;

    CsvReader m_csv;
    char m_delimiter;
    size_t m_fieldCount = 0;
    std::vector<std::pair<size_t, unsigned>> m_columns; // column index, variable
    CsvRecord m_record;
};

// Every item that a CsvReader (records) or a BatchReader (rows) reads from the text, at once;
// throws CsvError at the first violation.
template <class Reader>
std::vector<typename Reader::Item> ReadAll(std::string_view text, char delimiter = ',') {
    Reader reader(text, delimiter);
    std::vector<typename Reader::Item> items;
    for (typename Reader::Item item; reader.Next(item);)
        items.push_back(item);
    return items;
}

// "K=VALUE" of --var: K from 0 to 50; VALUE in double quotes is a text (quotes removed),
// otherwise a number when it reads as one, else a text. Throws HostError.
std::pair<unsigned, Scalar> ParseVariableArgument(std::string_view argument);

} // namespace host
