// The host program's CSV reader: any bytes as a batch file, read whole from memory and read
// from a pipe a few bytes at a time.
//
// The first byte picks the delimiter and the size of the pieces read from the pipe. Checked on
// every input: both readings give the same records (lines, fields, quotes) or refuse at the
// same line and column with the same message; the batch reader counts as many rows when it
// only checks them as when it reads their values, and refuses alike.
#include <fcntl.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "csv_reader.h"
#include "fuzz_input.h"
#include "host_error.h"

namespace {

struct Reading {
    std::vector<host::CsvRecord> records;
    std::optional<host::CsvError> error;
};

template <class Reader> Reading ReadAll(Reader&& reader) {
    Reading out;
    try {
        for (host::CsvRecord r; reader.Next(r);)
            out.records.push_back(r);
    } catch (const host::CsvError& e) {
        out.error = e;
    }
    return out;
}

bool Same(const Reading& a, const Reading& b) {
    if (a.error.has_value() != b.error.has_value())
        return false;
    if (a.error)
        return a.error->line() == b.error->line() && a.error->column() == b.error->column() &&
               std::string_view(a.error->what()) == b.error->what();
    if (a.records.size() != b.records.size())
        return false;
    for (size_t i = 0; i < a.records.size(); ++i) {
        const host::CsvRecord &x = a.records[i], &y = b.records[i];
        if (x.line != y.line || x.fields.size() != y.fields.size())
            return false;
        for (size_t k = 0; k < x.fields.size(); ++k)
            if (x.fields[k].text != y.fields[k].text || x.fields[k].quoted != y.fields[k].quoted)
                return false;
    }
    return true;
}

// Rows counted by Skip and by Next, or the message each refused with.
std::string Count(std::string_view text, char delimiter, bool values) {
    try {
        host::BatchReader reader(text, delimiter);
        size_t n = 0;
        host::BatchRow row;
        while (values ? reader.Next(row) : reader.Skip())
            ++n;
        return std::to_string(n);
    } catch (const host::CsvError& e) {
        return std::to_string(e.line()) + ":" + std::to_string(e.column()) + ": " + e.what();
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    fuzz::Input in(data, size);
    const uint8_t choice = in.Byte();
    static constexpr char kDelimiters[] = {',', ';', '\t', '|'};
    const char delimiter = kDelimiters[choice & 3];
    const size_t piece = 1 + (choice >> 2);
    const std::string text(reinterpret_cast<const char*>(data) + (size > 0 ? 1 : 0),
                           size > 0 ? size - 1 : 0);

    const Reading whole = ReadAll(host::CsvReader(std::string_view(text), delimiter));
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0)
        return 0;
    // Fuzz inputs are small: the whole text fits the pipe, so this write never waits.
    fcntl(fds[1], F_SETPIPE_SZ, 1 << 20);
    size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = write(fds[1], text.data() + done, text.size() - done);
        if (n <= 0)
            break;
        done += static_cast<size_t>(n);
    }
    close(fds[1]);
    Reading pieces;
    if (done == text.size())
        pieces = ReadAll(host::CsvReader(fds[0], delimiter, piece));
    close(fds[0]);
    if (done == text.size() && !Same(whole, pieces))
        fuzz::Fail("reading in pieces of %zu differs from reading whole: %s", piece,
                   fuzz::Quote(text).c_str());

    const std::string checked = Count(text, delimiter, false);
    const std::string read = Count(text, delimiter, true);
    if (checked != read)
        fuzz::Fail("checking the rows gives %s, reading them %s: %s", checked.c_str(), read.c_str(),
                   fuzz::Quote(text).c_str());
    return 0;
}
