// The C++ contender of the side-by-side script, as a careful programmer writes it: template 0 of
// TEMPLATES cut once into the runs between its tags, each CSV row (a header of "&N" names;
// fields may be quoted, with "" for a quote) read into one reused line, its numbers fixed at
// DECIMALS with std::to_chars, the label built in one reused std::string and written through a
// 1 MiB buffer. Usage: contender_runs TEMPLATES CSV DECIMALS OUT
#include <fcntl.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

namespace {

struct Run {
    std::string_view literal; // copied before the tag
    int tag = -1;             // -1: the end of the body
};

// A writer of its own: one write(2) a mebibyte.
class Out {
  public:
    explicit Out(const char* path) : m_fd(open(path, O_WRONLY | O_CREAT | O_TRUNC, 0644)) {
        m_buffer.reserve(kSize);
    }
    ~Out() {
        Flush();
        close(m_fd);
    }
    bool ok() const { return m_fd >= 0; }
    void Write(std::string_view s) {
        if (m_buffer.size() + s.size() > kSize)
            Flush();
        m_buffer.append(s);
    }

  private:
    void Flush() {
        for (size_t done = 0; done < m_buffer.size();) {
            const ssize_t n = write(m_fd, m_buffer.data() + done, m_buffer.size() - done);
            if (n <= 0)
                std::exit(1);
            done += static_cast<size_t>(n);
        }
        m_buffer.clear();
    }
    static constexpr size_t kSize = 1 << 20;
    int m_fd;
    std::string m_buffer;
};

// The fields of one CSV line, as views into line (or into scratch for a quoted field with "").
void SplitFields(std::string_view line, std::vector<std::string_view>& fields,
                 std::vector<std::string>& scratch) {
    fields.clear();
    size_t at = 0, used = 0;
    for (;;) {
        if (at < line.size() && line[at] == '"') {
            std::string& s = scratch[used < scratch.size() ? used : (scratch.emplace_back(), used)];
            ++used;
            s.clear();
            for (++at; at < line.size(); ++at) {
                if (line[at] != '"') {
                    s += line[at];
                } else if (at + 1 < line.size() && line[at + 1] == '"') {
                    s += '"';
                    ++at;
                } else {
                    ++at;
                    break;
                }
            }
            fields.push_back(s);
        } else {
            const size_t comma = line.find(',', at);
            const size_t end = comma == std::string_view::npos ? line.size() : comma;
            fields.push_back(line.substr(at, end - at));
            at = end;
        }
        if (at >= line.size())
            return;
        ++at; // the comma
    }
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 5)
        return 2;
    std::ifstream in(argv[1], std::ios::binary);
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const size_t begin = text.find('\n', text.find("[BEGIN]")) + 1;
    const std::string_view body =
        std::string_view(text).substr(begin, text.find("[END]", begin) - begin);
    std::vector<Run> runs;
    size_t copy = 0;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] != '&' || i + 1 >= body.size() || body[i + 1] < '0' || body[i + 1] > '9')
            continue;
        const size_t digits = i + 2 < body.size() && body[i + 2] >= '0' && body[i + 2] <= '9' ? 2 : 1;
        const int tag = std::atoi(std::string(body.substr(i + 1, digits)).c_str());
        if (tag > 50)
            continue;
        runs.push_back({body.substr(copy, i - copy), tag});
        copy = i + 1 + digits;
        i = copy - 1;
    }
    runs.push_back({body.substr(copy), -1});

    const int decimals = std::atoi(argv[3]);
    FILE* csv = std::fopen(argv[2], "rb");
    Out out(argv[4]);
    if (csv == nullptr || !out.ok())
        return 1;
    char* line = nullptr;
    size_t capacity = 0;
    ssize_t length = getline(&line, &capacity, csv);
    if (length < 0)
        return 1;
    std::vector<int> columns; // variable of each column
    std::vector<std::string_view> fields;
    std::vector<std::string> scratch;
    const auto chomp = [](std::string_view s) {
        while (!s.empty() && (s.back() == '\n' || s.back() == '\r'))
            s.remove_suffix(1);
        return s;
    };
    SplitFields(chomp(std::string_view(line, static_cast<size_t>(length))), fields, scratch);
    for (std::string_view f : fields)
        columns.push_back(std::atoi(std::string(f.substr(1)).c_str()));

    std::vector<std::string> values(51); // each variable as it goes into the label
    std::string label;
    while ((length = getline(&line, &capacity, csv)) >= 0) {
        SplitFields(chomp(std::string_view(line, static_cast<size_t>(length))), fields, scratch);
        for (size_t c = 0; c < columns.size() && c < fields.size(); ++c) {
            const std::string_view f = fields[c];
            std::string& v = values[static_cast<size_t>(columns[c])];
            double number = 0;
            const auto [end, error] = std::from_chars(f.data(), f.data() + f.size(), number);
            if (!f.empty() && error == std::errc() && end == f.data() + f.size()) {
                char digits[400];
                const auto written = std::to_chars(digits, digits + sizeof digits, number,
                                                   std::chars_format::fixed, decimals);
                v.assign(digits, written.ptr);
            } else {
                v.assign(f);
            }
        }
        label.clear();
        for (const Run& r : runs) {
            label.append(r.literal);
            if (r.tag >= 0)
                label.append(values[static_cast<size_t>(r.tag)]);
        }
        out.Write(label);
    }
    std::free(line);
    std::fclose(csv);
    return 0;
}
