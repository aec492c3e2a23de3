#include "csv_reader.h"

#include <map>

#include "host_error.h"
#include "text_utils.h"

namespace host {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr unsigned kLastVariable = 50;

class Reader {
  public:
    explicit Reader(std::string_view text) : m_text(text) {
        if (m_text.starts_with(kByteOrderMark)) {
            m_pos = kByteOrderMark.size();
            m_lineStart = m_pos;
        }
    }

    std::vector<CsvRecord> Records() {
        std::vector<CsvRecord> records;
        while (m_pos < m_text.size()) {
            if (AtLineEnd()) { // an empty line is no record
                SkipLineEnd();
                continue;
            }
            CsvRecord record;
            record.line = m_line;
            for (;;) {
                record.fields.push_back(Field());
                if (m_pos >= m_text.size())
                    break;
                if (AtLineEnd()) {
                    SkipLineEnd();
                    break;
                }
                ++m_pos; // the comma
            }
            records.push_back(std::move(record));
        }
        return records;
    }

  private:
    bool AtLineEnd() const {
        return m_text[m_pos] == '\n' || (m_text[m_pos] == '\r' && m_pos + 1 < m_text.size() &&
                                         m_text[m_pos + 1] == '\n');
    }
    void SkipLineEnd() {
        m_pos += m_text[m_pos] == '\r' ? 2 : 1;
        NewLine();
    }
    void NewLine() {
        ++m_line;
        m_lineStart = m_pos;
    }
    [[noreturn]] void Fail(size_t at, size_t line, size_t lineStart, const std::string& what) {
        throw CsvError(line, at - lineStart + 1, what);
    }

    // Leaves m_pos on the comma or line end after the field, or at the end of the text.
    CsvField Field() {
        CsvField field;
        if (m_pos < m_text.size() && m_text[m_pos] == '"') {
            field.quoted = true;
            const size_t openAt = m_pos, openLine = m_line, openLineStart = m_lineStart;
            ++m_pos;
            for (;;) {
                if (m_pos >= m_text.size())
                    Fail(openAt, openLine, openLineStart,
                         "quoted field not closed: the text ends inside it");
                const char c = m_text[m_pos];
                if (c == '"') {
                    if (m_pos + 1 < m_text.size() && m_text[m_pos + 1] == '"') {
                        field.text += '"';
                        m_pos += 2;
                        continue;
                    }
                    ++m_pos;
                    break;
                }
                field.text += c;
                ++m_pos;
                if (c == '\n')
                    NewLine();
            }
            if (m_pos < m_text.size() && m_text[m_pos] != ',' && !AtLineEnd())
                Fail(m_pos, m_line, m_lineStart,
                     "unexpected character after a closing quote (a quote inside a quoted "
                     "field is written twice)");
            return field;
        }
        while (m_pos < m_text.size() && m_text[m_pos] != ',' && !AtLineEnd()) {
            if (m_text[m_pos] == '"')
                Fail(m_pos, m_line, m_lineStart,
                     "quote inside an unquoted field (quote the whole field and write the "
                     "quote twice)");
            field.text += m_text[m_pos++];
        }
        return field;
    }

    std::string_view m_text;
    size_t m_pos = 0;
    size_t m_line = 1;
    size_t m_lineStart = 0;
};

// The variable a header names: "5", "05", "&5"; nothing for any other header.
std::optional<unsigned> HeaderVariable(std::string_view header) {
    std::string_view h = Trim(header);
    if (h.starts_with('&'))
        h.remove_prefix(1);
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

} // namespace

std::vector<CsvRecord> ReadCsv(std::string_view text) { return Reader(text).Records(); }

std::vector<BatchRow> ReadBatch(std::string_view text) {
    const std::vector<CsvRecord> records = ReadCsv(text);
    if (records.empty())
        throw CsvError(1, 1, "no header line: the first line names the variables of each column");
    const CsvRecord& header = records.front();
    std::vector<std::pair<size_t, unsigned>> columns; // column index, variable
    std::map<unsigned, size_t> seen;
    for (size_t i = 0; i < header.fields.size(); ++i) {
        const std::optional<unsigned> v = HeaderVariable(header.fields[i].text);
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
        columns.emplace_back(i, *v);
    }
    if (columns.empty())
        throw CsvError(header.line, 1,
                       "no column names a variable (headers such as 1, 05 or &12)");

    std::vector<BatchRow> rows;
    for (size_t r = 1; r < records.size(); ++r) {
        const CsvRecord& record = records[r];
        if (record.fields.size() != header.fields.size())
            throw CsvError(record.line, 1,
                           "row has " + std::to_string(record.fields.size()) +
                               (record.fields.size() == 1 ? " field" : " fields") +
                               ", the header has " + std::to_string(header.fields.size()));
        BatchRow row;
        row.line = record.line;
        for (const auto& [column, variable] : columns) {
            const CsvField& f = record.fields[column];
            Scalar value = f.text;
            if (!f.quoted)
                if (auto d = ParseNumber(f.text))
                    value = *d;
            row.variables.emplace_back(variable, std::move(value));
        }
        rows.push_back(std::move(row));
    }
    return rows;
}

std::pair<unsigned, Scalar> ParseVariableArgument(std::string_view argument) {
    const size_t eq = argument.find('=');
    const std::string shown = QuoteText(argument);
    if (eq == std::string_view::npos)
        throw HostError("--var " + shown + " is not K=VALUE");
    const std::optional<int32_t> k = ParseInt32(Trim(argument.substr(0, eq)));
    if (!k || *k < 0 || *k > static_cast<int32_t>(kLastVariable))
        throw HostError("--var " + shown + ": variables are numbered 0 to 50");
    std::string_view value = argument.substr(eq + 1);
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"')
        return {static_cast<unsigned>(*k), std::string(value.substr(1, value.size() - 2))};
    if (auto d = ParseNumber(value))
        return {static_cast<unsigned>(*k), *d};
    return {static_cast<unsigned>(*k), std::string(value)};
}

} // namespace host
