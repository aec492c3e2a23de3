#include "csv_reader.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <memory>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "host_error.h"
#include "label_rules.h"
#include "text_utils.h"

namespace host {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The variable a header names: "5", "05", "&5"; nothing for any other header.
std::optional<unsigned> HeaderVariable(std::string_view header) {
    std::string_view h = Trim(header);
    if (h.starts_with('&'))
        h.remove_prefix(1);
    // Two digits at most keep n at 99 or below. "77" is returned and ReadHeader rejects it, while
    // "100" names nothing and its column is ignored.
    if (h.empty() || h.size() > 2)
        return std::nullopt;
    unsigned n = 0;
    for (char c : h) {
        if (c < '0' || c > '9')
            return std::nullopt;
        n = n * 10 + static_cast<unsigned>(c - '0');
    }
    return n;
}

// Whether a CR LF or an LF that lies in memory starts at at.
bool LineEndInMemory(const char* at, const char* end) {
    // Needs at != end. A CR as the last byte in memory gives false, since its LF may be in the
    // next piece; callers then take their slow path.
    return *at == '\n' || (*at == '\r' && at + 1 != end && at[1] == '\n');
}

} // namespace

#if defined(__SSE2__)
namespace {

// Bit k set where byte k of the sixteen at at is a line end, a quote or a NUL.
unsigned OtherStops(__m128i bytes) {
    const __m128i m = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')),
                     _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r'))),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')),
                     _mm_cmpeq_epi8(bytes, _mm_setzero_si128())));
    return static_cast<unsigned>(_mm_movemask_epi8(m));
}

} // namespace
#endif

const char* CsvReader::PlainRunEnd(const char* at, const char* end) const {
#if defined(__SSE2__)
    // Sixteen bytes at a time while they hold no stop: the stops are the four of MarkStops and
    // the delimiter.
    const __m128i delimiter = _mm_set1_epi8(m_delimiter);
    for (; end - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const unsigned stops =
            OtherStops(bytes) |
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, delimiter)));
        if (stops != 0)
            return at + __builtin_ctz(stops);
    }
#endif
    while (at != end && !m_stop[static_cast<unsigned char>(*at)])
        ++at;
    return at;
}

template <class F>
const char* CsvReader::PlainDelimiters(const char* at, const char* end, F&& delimiterAt) const {
#if defined(__SSE2__)
    const __m128i delimiter = _mm_set1_epi8(m_delimiter);
    for (; end - at >= 16; at += 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const unsigned stops = OtherStops(bytes);
        unsigned delimiters =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, delimiter)));
        if (stops != 0)
            delimiters &= (1u << __builtin_ctz(stops)) - 1;
        for (; delimiters != 0; delimiters &= delimiters - 1)
            delimiterAt(at + __builtin_ctz(delimiters));
        if (stops != 0)
            return at + __builtin_ctz(stops);
    }
#endif
    for (; at != end; ++at) {
        const uint8_t stop = m_stop[static_cast<unsigned char>(*at)];
        if (stop > kStopDelimiter)
            break;
        if (stop == kStopDelimiter)
            delimiterAt(at);
    }
    return at;
}

void CsvReader::MarkStops() {
    for (const char c : {'\n', '\r', '"', '\0'})
        m_stop[static_cast<unsigned char>(c)] = kStopOther;
    // Must run before the next line overwrites the entry. A delimiter that is itself a quote, CR,
    // LF or NUL makes counting delimiters unreliable, so Skip then parses in full.
    m_countable = m_stop[static_cast<unsigned char>(m_delimiter)] == kPlain;
    m_stop[static_cast<unsigned char>(m_delimiter)] = kStopDelimiter;
}

CsvReader::CsvReader(std::string_view text, char delimiter)
    : m_delimiter(delimiter), m_data(text), m_end(true) {
    MarkStops();
    // The line start moves along with the position, so the byte after the mark is column 1.
    if (m_data.starts_with(kByteOrderMark))
        m_pos = m_lineStart = kByteOrderMark.size();
}

CsvReader::CsvReader(int fd, char delimiter, size_t piece)
    : m_fd(fd), m_delimiter(delimiter), m_piece(piece == 0 ? 1 : piece) {
    MarkStops();
    if (Have(kByteOrderMark.size()) && m_data.starts_with(kByteOrderMark))
        m_pos = m_lineStart = kByteOrderMark.size();
}

bool CsvReader::Refill(size_t n) {
    while (!m_end && m_data.size() - m_pos < n) {
        // Keep what is not read yet, then fill up behind it. The room is not filled before
        // the read fills it: a refill costs the read alone.
        const size_t kept = m_data.size() - m_pos;
        if (kept != 0 && m_pos != 0)
            std::memmove(m_storage.get(), m_storage.get() + m_pos, kept);
        m_base += m_pos;
        m_pos = 0;
        if (m_capacity - kept < m_piece) {
            const size_t capacity = std::max(kept + m_piece, 2 * m_capacity);
            std::unique_ptr<char[]> larger(new char[capacity]);
            if (kept != 0)
                std::memcpy(larger.get(), m_storage.get(), kept);
            m_storage = std::move(larger);
            m_capacity = capacity;
        }
        m_data = std::string_view(m_storage.get(), kept);
        ssize_t got;
        do
            got = read(m_fd, m_storage.get() + kept, m_piece);
        while (got < 0 && errno == EINTR);
        if (got < 0)
            throw HostError(std::string("cannot read the CSV: ") + std::strerror(errno));
        m_end = got == 0;
        m_data = std::string_view(m_storage.get(), kept + static_cast<size_t>(got));
    }
    return m_data.size() - m_pos >= n;
}

bool CsvReader::AtLineEnd() {
    const char c = m_data[m_pos];
    // Needs a byte at m_pos. Have(2) comes before the index because it may refill the window and
    // change m_pos.
    return c == '\n' || (c == '\r' && Have(2) && m_data[m_pos + 1] == '\n');
}

void CsvReader::SkipLineEnd() {
    // Call it on a line end only: a CR here is taken to have its LF behind it.
    m_pos += m_data[m_pos] == '\r' ? 2 : 1;
    ++m_line;
    m_lineStart = m_base + m_pos;
}

void CsvReader::Fail(size_t absolute, size_t line, size_t lineStart, const std::string& what) {
    // Offsets count from the start of the input, so they survive refills. Offset 12 on a line that
    // starts at 10 is column 3, counted in bytes.
    throw CsvError(line, absolute - lineStart + 1, what);
}

bool CsvReader::Next(CsvRecord& record) {
    while (Have(1) && AtLineEnd()) // an empty line is no record
        SkipLineEnd();
    if (!Have(1))
        return false;
    record.line = m_line;
    if (m_countable && PlainRecord(record))
        return true;
    size_t count = 0;
    for (;;) {
        if (record.fields.size() <= count)
            record.fields.emplace_back();
        Field(record.fields[count++]);
        if (!Have(1))
            break;
        if (AtLineEnd()) {
            SkipLineEnd();
            break;
        }
        ++m_pos; // the delimiter
    }
    record.fields.resize(count);
    return true;
}

bool CsvReader::Skip(size_t& line, size_t& fields) {
    while (Have(1) && AtLineEnd()) // an empty line is no record
        SkipLineEnd();
    if (!Have(1))
        return false;
    // Most records: plain bytes and delimiters up to a line end in the piece in memory, which
    // Next would read as one unquoted field per delimiter and one more.
    if (m_countable) {
        const char* const from = m_data.data() + m_pos;
        const char* const end = m_data.data() + m_data.size();
        size_t delimiters = 0;
        const char* const at = PlainDelimiters(from, end, [&](const char*) { ++delimiters; });
        if (at != end && LineEndInMemory(at, end)) {
            line = m_line;
            fields = delimiters + 1;
            m_pos += static_cast<size_t>(at - from);
            SkipLineEnd();
            return true;
        }
    }
    if (!Next(m_skipped))
        return false;
    line = m_skipped.line;
    fields = m_skipped.fields.size();
    return true;
}

bool CsvReader::PlainRecord(CsvRecord& record) {
    // Most records: plain bytes and delimiters up to a line end in the piece in memory, which
    // the fields read one by one would give as one unquoted field per delimiter and one more.
    // The record is read sixteen bytes at a time, its fields cut at the delimiters found on
    // the way; a record that turns out not to be plain is read again field by field, over
    // what this wrote into record.
    const char* const from = m_data.data() + m_pos;
    const char* const end = m_data.data() + m_data.size();
    const char* field = from;
    size_t count = 0;
    const auto cut = [&](const char* fieldEnd) {
        if (record.fields.size() <= count)
            record.fields.emplace_back();
        CsvField& f = record.fields[count++];
        f.quoted = false;
        f.text.assign(field, static_cast<size_t>(fieldEnd - field));
        field = fieldEnd + 1;
    };
    const char* const at = PlainDelimiters(from, end, cut);
    if (at == end || !LineEndInMemory(at, end))
        return false;
    cut(at);
    record.fields.resize(count);
    m_pos += static_cast<size_t>(at - from);
    SkipLineEnd();
    return true;
}

// Leaves m_pos on the delimiter or line end after the field, or at the end of the text.
void CsvReader::Field(CsvField& field) {
    // The caller reuses fields, so the flag of an earlier record must be cleared.
    field.quoted = false;
    // Most fields: plain bytes up to a delimiter or a line end, all in the piece in memory.
    {
        const char* const from = m_data.data() + m_pos;
        const char* const end = m_data.data() + m_data.size();
        const char* const at = PlainRunEnd(from, end);
        // A field that starts with a quote is quoted, whatever the delimiter: the slow path.
        if (at != end && (at != from || *at != '"') &&
            (*at == m_delimiter || LineEndInMemory(at, end))) {
            // For "12,7" this stores "12" and leaves m_pos on the comma. When the test above
            // fails, m_pos has not moved and the slow path starts over.
            field.text.assign(from, static_cast<size_t>(at - from));
            m_pos += static_cast<size_t>(at - from);
            return;
        }
    }
    field.text.clear();
    const auto nul = [this](size_t at) {
        Fail(at, m_line, m_lineStart,
             m_line == 1 ? "NUL byte in the header: the file looks like UTF-16 (save it as UTF-8)"
                         : "NUL byte in a field (no variable can hold one)");
    };
    if (Have(1) && m_data[m_pos] == '"') {
        field.quoted = true;
        // An unclosed quote shows up only at the end of the text, perhaps many lines on; the saved
        // place lets the error point at the opening quote.
        const size_t openAt = m_base + m_pos, openLine = m_line, openLineStart = m_lineStart;
        ++m_pos;
        for (;;) {
            if (!Have(1))
                Fail(openAt, openLine, openLineStart,
                     "quoted field not closed: the text ends inside it");
            const char c = m_data[m_pos];
            if (c == '"') {
                // A doubled quote stands for one: "a""b" in quotes becomes a"b. A quote that is
                // the last byte of the text closes the field.
                if (Have(2) && m_data[m_pos + 1] == '"') {
                    field.text += '"';
                    m_pos += 2;
                    continue;
                }
                ++m_pos;
                break;
            }
            if (c == '\0')
                nul(m_base + m_pos);
            field.text += c;
            ++m_pos;
            // Line breaks inside quotes are kept as data but still counted, so later errors name
            // the right line.
            if (c == '\n') {
                ++m_line;
                m_lineStart = m_base + m_pos;
            }
        }
        // What follows the closing quote must be a delimiter, a line end or the end of the text;
        // even a space fails.
        if (Have(1) && m_data[m_pos] != m_delimiter && !AtLineEnd())
            Fail(m_base + m_pos, m_line, m_lineStart,
                 "unexpected character after a closing quote (a quote inside a quoted "
                 "field is written twice)");
        return;
    }
    for (;;) {
        // The bytes up to the next byte that needs a look, in one piece.
        const char* const from = m_data.data() + m_pos;
        const char* const end = m_data.data() + m_data.size();
        const char* const at = PlainRunEnd(from, end);
        // Append before the next Have, which may refill and discard these bytes. The pointers are
        // taken anew each round for the same reason. With "abcd" in memory and "ef," to come, two
        // rounds build "abcdef".
        field.text.append(from, static_cast<size_t>(at - from));
        m_pos += static_cast<size_t>(at - from);
        if (!Have(1))
            return;
        const char c = m_data[m_pos];
        if (c == m_delimiter || AtLineEnd())
            return;
        if (c == '"')
            Fail(m_base + m_pos, m_line, m_lineStart,
                 "quote inside an unquoted field (quote the whole field and write the "
                 "quote twice)");
        if (c == '\0')
            nul(m_base + m_pos);
        field.text += c; // a CR that ends no line
        ++m_pos;
    }
}

namespace {

// Why a header that names no variable does not: another separator, or another encoding.
std::string NoVariableHint(const CsvRecord& header, char delimiter) {
    // Joins the fields back into one line, so that it can be split at other separators.
    std::string text;
    for (size_t i = 0; i < header.fields.size(); ++i)
        text += (i > 0 ? std::string(1, delimiter) : "") + header.fields[i].text;
    for (const char other : {';', '\t', ',', '|'}) {
        if (other == delimiter || text.find(other) == std::string::npos)
            continue;
        size_t start = 0;
        for (;;) {
            const size_t end = text.find(other, start);
            // The header "1;2" read with a comma is a single field; split at the semicolon its
            // first part is "1", which names a variable, so the hint suggests that delimiter. On
            // the last part end is npos and substr stops at the end of the text.
            if (HeaderVariable(std::string_view(text).substr(start, end - start)))
                return std::string(": the header looks separated by ") +
                       (other == '\t' ? "tabs (--delimiter tab reads it)"
                                      : "\"" + std::string(1, other) + "\" (--delimiter '" +
                                            std::string(1, other) + "' reads it)");
            if (end == std::string::npos)
                break;
            start = end + 1;
        }
    }
    return "";
}

} // namespace

BatchReader::BatchReader(std::string_view text, char delimiter)
    : m_csv(text, delimiter), m_delimiter(delimiter) {
    ReadHeader();
}

BatchReader::BatchReader(int fd, char delimiter) : m_csv(fd, delimiter), m_delimiter(delimiter) {
    ReadHeader();
}

void BatchReader::ReadHeader() {
    if (!m_csv.Next(m_record))
        throw CsvError(1, 1, "no header line: the first line names the variables of each column");
    const CsvRecord& header = m_record;
    // Maps a variable to its first column, so the error can name both. "5" and "05" clash, being
    // the same number.
    std::map<unsigned, size_t> seen;
    for (size_t i = 0; i < header.fields.size(); ++i) {
        const std::optional<unsigned> v = HeaderVariable(header.fields[i].text);
        // The column is not delivered to rows, but still counts towards the fields a row must
        // have.
        if (!v)
            continue;
        const std::string shown = QuoteText(header.fields[i].text);
        if (*v > kLastVariable)
            throw CsvError(header.line, 1,
                           "column " + std::to_string(i + 1) + " header " + shown +
                               ": variables are numbered 0 to 50");
        if (auto [it, fresh] = seen.emplace(*v, i); !fresh)
            throw CsvError(header.line, 1,
                           "columns " + std::to_string(it->second + 1) + " and " +
                               std::to_string(i + 1) + " both name variable " +
                               std::to_string(*v));
        m_columns.emplace_back(i, *v);
    }
    if (m_columns.empty())
        throw CsvError(header.line, 1,
                       "no column names a variable (headers such as 1, 05 or &12)" +
                           NoVariableHint(header, m_delimiter));
    m_fieldCount = header.fields.size();
}

void BatchReader::CheckFieldCount(size_t line, size_t fields) const {
    // Rows must match the header exactly. Next relies on this check when it indexes the fields by
    // column.
    if (fields != m_fieldCount)
        throw CsvError(line, 1,
                       "row has " + std::to_string(fields) + (fields == 1 ? " field" : " fields") +
                           ", the header has " + std::to_string(m_fieldCount));
}

bool BatchReader::Skip() {
    size_t line = 0, fields = 0;
    if (!m_csv.Skip(line, fields))
        return false;
    // Skipped rows are checked for their field count too, though their values are not converted.
    CheckFieldCount(line, fields);
    return true;
}

bool BatchReader::Next(BatchRow& row) {
    if (!m_csv.Next(m_record))
        return false;
    CheckFieldCount(m_record.line, m_record.fields.size());
    const CsvRecord& record = m_record;
    row.line = record.line;
    row.variables.resize(m_columns.size());
    for (size_t i = 0; i < m_columns.size(); ++i) {
        const auto& [column, variable] = m_columns[i];
        CsvField& f = m_record.fields[column];
        row.variables[i].first = variable;
        if (double d = 0; !f.quoted && ReadNumber(f.text, d))
            row.variables[i].second = d;
        else if (std::string* text = std::get_if<std::string>(&row.variables[i].second))
            text->swap(f.text); // the field's text is read anew into whichever storage it has
        else
            row.variables[i].second = std::move(f.text);
    }
    return true;
}

std::pair<unsigned, Scalar> ParseVariableArgument(std::string_view argument) {
    // The first equals sign splits, so 5=a=b sets variable 5 to a=b.
    const size_t eq = argument.find('=');
    const std::string shown = QuoteText(argument);
    if (eq == std::string_view::npos)
        throw HostError("--var " + shown + " is not K=VALUE");
    const std::optional<int32_t> k = ParseInt32(Trim(argument.substr(0, eq)));
    // The range is checked while k is still signed, before the casts to unsigned below.
    if (!k || *k < 0 || *k > static_cast<int32_t>(kLastVariable))
        throw HostError("--var " + shown + ": variables are numbered 0 to 50");
    std::string_view value = argument.substr(eq + 1);
    // Outer quotes force text, as in the CSV, but doubled quotes inside are left as they are. The
    // size test keeps a lone quote from counting as both ends.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return {static_cast<unsigned>(*k), std::string(value.substr(1, value.size() - 2))};
    if (auto d = ParseNumber(value))
        return {static_cast<unsigned>(*k), *d};
    return {static_cast<unsigned>(*k), std::string(value)};
}

} // namespace host
