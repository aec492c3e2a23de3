#include "settings_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <iterator>
#include <limits>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>

#include "code_page.h"
#include "host_error.h"
#include "output_file.h"
#include "text_utils.h"

namespace host {

namespace {

using Json = nlohmann::ordered_json;

std::string SystemError(const std::string& what, const std::string& path, int err) {
    return what + " " + path + ": " + std::strerror(err);
}

// nlohmann's texts begin with "[json.exception.parse_error.101] parse error at line 3, ...".
std::string ParseErrorText(const std::exception& e) {
    std::string text = e.what();
    const size_t bracket = text.find("] ");
    if (text.starts_with("[json.exception") && bracket != std::string::npos)
        text.erase(0, bracket + 2);
    return text;
}

void WriteAll(int fd, std::string_view content, const std::string& path) {
    size_t done = 0;
    while (done < content.size()) {
        const ssize_t n = write(fd, content.data() + done, content.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw HostError(SystemError("cannot write", path, errno));
        }
        done += static_cast<size_t>(n);
    }
}

// Texts of a file decoded as they are read, outside the parser: the parser keeps every
// character of a token twice (its text and, for its messages, the raw characters, both grown
// by doubling), which for a large template text is three times the text at once. The parser
// is handed "" in their place, and the reader takes the text from here.
class TakenStrings {
  public:
    // The next value (after blanks and the colon) is read here when it is a text.
    virtual void ArmValue() = 0;
    // Moves the text just handed over as "" into out; false when none was taken.
    virtual bool Take(std::string& out) = 0;

  protected:
    ~TakenStrings() = default;
};

// What a settings file holds at its top level, gathered while it is read. Each text is taken
// over from the parser's buffer rather than copied, and no document tree is built: a large
// text (the templates) is held once besides the file while it is read.
class SettingsReader {
  public:
    using string_t = Json::string_t;

    struct Entry {
        std::string name;
        std::optional<Scalar> value;
        const char* notAValue = nullptr; // what the value is instead, as JsonKindName says it
        std::optional<int64_t> integer;  // an integer as written; checked against 32 bits
        std::optional<uint64_t> unsignedInteger;
    };

    std::vector<Entry> entries;
    std::string duplicate;      // the first two names of one setting, as the error says it
    const char* root = nullptr; // "an object", "an array" or "a single value"
    std::string error;          // the parser's message
    bool tooLarge = false;      // a number that overflows a double
    TakenStrings* taken = nullptr;

    bool null() { return Value(nullptr, "a null"); }
    bool boolean(bool) { return Value(nullptr, "a true/false value"); }
    bool number_integer(Json::number_integer_t v) {
        if (AtTop())
            entries.back().integer = v;
        return Value(nullptr, nullptr);
    }
    bool number_unsigned(Json::number_unsigned_t v) {
        if (AtTop())
            entries.back().unsignedInteger = v;
        return Value(nullptr, nullptr);
    }
    bool number_float(Json::number_float_t v, const string_t&) {
        Scalar s = v;
        return Value(&s, nullptr);
    }
    bool string(string_t& v) {
        if (taken != nullptr && v.empty())
            taken->Take(v);
        if (m_depth == 2 && m_codePage == CodePage::Key) {
            m_codePage = CodePage::Text;
            m_codePageText = std::move(v);
            return true;
        }
        Scalar s = std::move(v);
        return Value(&s, nullptr);
    }
    bool binary(Json::binary_t&) { return Value(nullptr, "this value"); }
    bool start_object(std::size_t) {
        if (m_depth == 1 && m_rootIsObject)
            m_codePage = CodePage::Open;
        return Open("an object");
    }
    bool start_array(std::size_t) { return Open("an array"); }
    bool end_object() {
        // {"cp1252": "..."}: a text of 8-bit bytes, written as the characters they stand for.
        if (m_depth == 2 && m_codePage == CodePage::Text) {
            Entry& e = entries.back();
            if (std::optional<std::string> bytes = Utf8ToCp1252(m_codePageText)) {
                e.value = std::move(*bytes);
                e.notAValue = nullptr;
            } else {
                e.notAValue = "a cp1252 text with a character that Windows-1252 does not have";
            }
            std::string().swap(m_codePageText); // its bytes are the value now
        }
        if (m_depth == 2)
            m_codePage = CodePage::None;
        return Close();
    }
    bool end_array() { return Close(); }
    bool key(string_t& name) {
        if (taken != nullptr)
            taken->ArmValue();
        if (m_depth == 2)
            m_codePage = m_codePage == CodePage::Open && name == "cp1252" ? CodePage::Key
                                                                           : CodePage::None;
        if (m_depth != 1)
            return true;
        if (duplicate.empty())
            for (const Entry& e : entries)
                if (EqualNoCase(e.name, name))
                    duplicate = e.name == name ? "property \"" + name + "\" appears twice"
                                               : "properties \"" + e.name + "\" and \"" + name +
                                                     "\" name the same setting (case does not "
                                                     "count)";
        entries.push_back({std::move(name), std::nullopt, nullptr, std::nullopt, std::nullopt});
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
        tooLarge = dynamic_cast<const nlohmann::detail::out_of_range*>(&e) != nullptr;
        error = ParseErrorText(e);
        return false;
    }

  private:
    bool AtTop() const { return m_depth == 1 && m_rootIsObject && !entries.empty(); }
    // A value where the top level of the file holds one: the value of the latest name, or the
    // whole document.
    bool Value(Scalar* scalar, const char* notAValue) {
        if (m_depth == 2)
            m_codePage = CodePage::None; // a member that a cp1252 text does not have
        if (m_depth == 0) {
            root = "a single value";
        } else if (m_depth == 1 && m_rootIsObject) {
            Entry& e = entries.back();
            if (scalar != nullptr)
                e.value = std::move(*scalar);
            e.notAValue = notAValue;
        }
        return true;
    }
    bool Open(const char* kind) {
        if (m_depth == 0) {
            root = kind;
            m_rootIsObject = std::string_view(kind) == "an object";
        } else if (m_depth == 1 && m_rootIsObject) {
            entries.back().notAValue = kind;
        }
        ++m_depth;
        return true;
    }
    bool Close() {
        --m_depth;
        return true;
    }

    int m_depth = 0;
    bool m_rootIsObject = false;
    // A property's object, read as far as it is a cp1252 text: opened, its one key, its text.
    enum class CodePage { None, Open, Key, Text } m_codePage = CodePage::None;
    std::string m_codePageText;
};

// A settings file's bytes for the parser, read a buffer at a time: the file is never held
// whole besides what is made of it. A read error ends the bytes and is kept in error.
//
// Of a regular file (size known, and it can be read again from a place), a text value is
// decoded here when it is written as SettingsToJson writes texts: characters as they are,
// valid UTF-8, and only the escapes \" \\ \b \f \n \r \t and \u00xx (lower-case digits) for
// the other control characters. Then every raw character of it has one meaning and the parser
// would make the same text. Anything else (\/, \u0041, a surrogate pair, a byte the parser
// refuses, the end of the file) is read again from its opening quote, by the parser.
class FileBytes final : public TakenStrings {
  public:
    // size: the file's size, or -1 for a file that cannot be read again (no text is taken).
    FileBytes(int fd, off_t size) : m_fd(fd), m_size(size) {}

    class Iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        explicit Iterator(FileBytes* bytes = nullptr) : m_bytes(bytes) {}
        const char& operator*() const {
            return m_bytes->m_quotes > 0 ? kQuote : m_bytes->m_buffer[m_bytes->m_at];
        }
        Iterator& operator++() {
            if (m_bytes->m_quotes > 0)
                --m_bytes->m_quotes;
            else
                ++m_bytes->m_at;
            return *this;
        }
        bool operator==(const Iterator& other) const { return AtEnd() == other.AtEnd(); }

      private:
        bool AtEnd() const { return m_bytes == nullptr || !m_bytes->Available(); }
        FileBytes* m_bytes;
    };

    Iterator begin() { return Iterator(this); }
    Iterator end() { return Iterator(); }
    // Reads to the end, for a read error after the point where the parser stopped.
    void Drain() {
        m_quotes = 0;
        m_armed = false;
        while (Available())
            m_at = m_length;
    }
    // Whether a text was taken: the parser's places (line, column) are then not the file's.
    bool tookAny() const { return m_tookAny; }
    int error = 0;

    void ArmValue() override { m_armed = m_size >= 0; }
    bool Take(std::string& out) override {
        if (!m_took)
            return false;
        m_took = false;
        out = std::move(m_text);
        m_text = std::string();
        return true;
    }

  private:
    static constexpr char kQuote = '"';
    // A text that grows past this is given room for the rest of the file at once: growing
    // by doubling would hold the old and the new buffer together. Room never written is
    // never touched, so it costs address space, not memory.
    static constexpr size_t kReserveFrom = 1 << 20;

    bool Available() {
        if (m_quotes > 0)
            return true;
        if (!Fill())
            return false;
        if (!m_armed)
            return true;
        const char c = m_buffer[m_at];
        if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == ':')
            return true;
        m_armed = false;
        if (c == '"' && TakeText())
            m_quotes = 2;
        return m_quotes > 0 || Fill();
    }

    // At least one byte at m_at, unless the file ended or could not be read.
    bool Fill() {
        if (m_at < m_length)
            return true;
        if (m_ended)
            return false;
        for (;;) {
            const ssize_t n = read(m_fd, m_buffer, sizeof m_buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error = errno;
            if (n <= 0) {
                m_ended = true;
                return false;
            }
            m_offset += static_cast<off_t>(m_length);
            m_at = 0;
            m_length = static_cast<size_t>(n);
            return true;
        }
    }

    int NextByte() {
        if (!Fill())
            return -1;
        return static_cast<unsigned char>(m_buffer[m_at++]);
    }

    void Keep(const char* bytes, size_t n) {
        if (m_text.size() + n > m_text.capacity() && m_text.size() + n >= kReserveFrom)
            m_text.reserve(m_text.size() + n +
                           (m_size > m_offset ? static_cast<size_t>(m_size - m_offset) : 0));
        m_text.append(bytes, n);
    }

    // The text whose opening quote is at m_at, decoded into m_text up to its closing quote.
    // False when it is not written as this reader decodes: the file is then read again from
    // the quote (or, on a read error, ends).
    bool TakeText() {
        const off_t quote = m_offset + static_cast<off_t>(m_at);
        ++m_at;
        m_text.clear();
        if (DecodeText()) {
            m_took = m_tookAny = true;
            return true;
        }
        std::string().swap(m_text);
        if (error != 0)
            return false; // the bytes end here
        if (lseek(m_fd, quote, SEEK_SET) != quote) {
            error = errno != 0 ? errno : EIO;
            m_ended = true;
            return false;
        }
        m_offset = quote;
        m_at = m_length = 0;
        m_ended = false;
        return false;
    }

    bool DecodeText() {
        for (;;) {
            if (!Fill())
                return false;
            // A run of plain characters, kept at once.
            size_t run = m_at;
            while (run < m_length) {
                const unsigned char c = static_cast<unsigned char>(m_buffer[run]);
                if (c < 0x20 || c >= 0x80 || c == '"' || c == '\\')
                    break;
                ++run;
            }
            Keep(m_buffer + m_at, run - m_at);
            m_at = run;
            if (m_at == m_length)
                continue;
            const int c = NextByte();
            if (c == '"')
                return true;
            if (c == '\\') {
                if (!Escape())
                    return false;
            } else if (c < 0x80 || !Utf8(static_cast<unsigned char>(c))) {
                return false; // a control character, or a byte the parser refuses
            }
        }
    }

    // The escape after a backslash, in the form SettingsToJson writes it.
    bool Escape() {
        const int e = NextByte();
        char c = 0;
        switch (e) {
        case '"':
            c = '"';
            break;
        case '\\':
            c = '\\';
            break;
        case 'b':
            c = '\b';
            break;
        case 'f':
            c = '\f';
            break;
        case 'n':
            c = '\n';
            break;
        case 'r':
            c = '\r';
            break;
        case 't':
            c = '\t';
            break;
        case 'u': {
            int digits[4];
            for (int& d : digits)
                d = NextByte();
            const auto hex = [](int d) {
                return d >= '0' && d <= '9' ? d - '0' : d >= 'a' && d <= 'f' ? d - 'a' + 10 : -1;
            };
            const int high = hex(digits[2]), low = hex(digits[3]);
            if (digits[0] != '0' || digits[1] != '0' || high < 0 || low < 0)
                return false;
            const int v = high * 16 + low;
            // The control characters without a short escape; any other is written otherwise.
            if (v >= 0x20 || v == '\b' || v == '\f' || v == '\n' || v == '\r' || v == '\t')
                return false;
            c = static_cast<char>(v);
            break;
        }
        default:
            return false;
        }
        Keep(&c, 1);
        return true;
    }

    // A character of two to four bytes whose first byte is lead, as the parser accepts them.
    bool Utf8(unsigned char lead) {
        int more = 0;
        unsigned char low = 0x80, high = 0xBF; // the range of the second byte
        if (lead >= 0xC2 && lead <= 0xDF)
            more = 1;
        else if (lead == 0xE0)
            more = 2, low = 0xA0;
        else if ((lead >= 0xE1 && lead <= 0xEC) || lead == 0xEE || lead == 0xEF)
            more = 2;
        else if (lead == 0xED)
            more = 2, high = 0x9F;
        else if (lead == 0xF0)
            more = 3, low = 0x90;
        else if (lead >= 0xF1 && lead <= 0xF3)
            more = 3;
        else if (lead == 0xF4)
            more = 3, high = 0x8F;
        else
            return false;
        char bytes[4] = {static_cast<char>(lead)};
        for (int i = 1; i <= more; ++i) {
            const int b = NextByte();
            if (b < (i == 1 ? low : 0x80) || b > (i == 1 ? high : 0xBF))
                return false;
            bytes[i] = static_cast<char>(b);
        }
        Keep(bytes, static_cast<size_t>(more) + 1);
        return true;
    }

    const int m_fd;
    const off_t m_size;
    bool m_ended = false; // the end of the file, or a read error
    char m_buffer[65536];
    size_t m_at = 0, m_length = 0;
    off_t m_offset = 0; // of m_buffer[0] in the file
    bool m_armed = false;
    int m_quotes = 0; // of the "" handed to the parser for a text taken
    bool m_took = false, m_tookAny = false;
    std::string m_text;
};

Settings ParsedSettings(SettingsReader& read, bool parsed, const std::string& fileName) {
    if (!parsed) {
        // The parser's own text ("[json.exception.out_of_range.406] ...") is not for users.
        if (read.tooLarge)
            throw HostError(fileName + ": a number is too large for a setting");
        throw HostError(fileName + ": malformed JSON: " + read.error);
    }
    if (read.root == nullptr || std::string_view(read.root) != "an object")
        throw HostError(fileName + ": expected a JSON object of property names to values, found " +
                        (read.root != nullptr && std::string_view(read.root) == "an array"
                             ? "an array"
                             : "a single value"));
    // Property names that differ only in case name one setting.
    if (!read.duplicate.empty())
        throw HostError(fileName + ": " + read.duplicate);
    Settings settings;
    for (SettingsReader::Entry& e : read.entries) {
        const std::string& name = e.name;
        const std::string where = fileName + ": property \"" + name + "\"";
        if (name.empty())
            throw HostError(fileName + ": a property has an empty name");
        if (e.integer || e.unsignedInteger) {
            // Integers of the record are signed 32-bit; a wider one would change on the way.
            const std::string written =
                e.integer ? std::to_string(*e.integer) : std::to_string(*e.unsignedInteger);
            const bool fits = e.unsignedInteger
                                  ? *e.unsignedInteger <= static_cast<uint64_t>(INT32_MAX)
                                  : *e.integer >= INT32_MIN && *e.integer <= INT32_MAX;
            if (!fits)
                throw HostError(where + ": integer " + written +
                                " is outside the 32-bit range (write it with a point, " + written +
                                ".0, to keep it as a double)");
            settings.Set(name,
                         static_cast<int32_t>(
                             e.integer ? *e.integer : static_cast<int64_t>(*e.unsignedInteger)));
        } else if (e.value && std::holds_alternative<double>(*e.value)) {
            settings.Set(name, *e.value);
        } else if (e.value) {
            std::string& text = std::get<std::string>(*e.value);
            if (text.find('\0') != std::string::npos)
                throw HostError(where + ": a text cannot hold a NUL character");
            settings.Set(name, std::move(*e.value));
        } else {
            throw HostError(where + ": " + std::string(e.notAValue ? e.notAValue : "this value") +
                            " is not a setting value (numbers and texts only)");
        }
    }
    return settings;
}

} // namespace

Settings ParseSettingsJson(std::string_view json, const std::string& fileName) {
    SettingsReader read;
    const bool parsed = Json::sax_parse(json.begin(), json.end(), &read);
    return ParsedSettings(read, parsed, fileName);
}

namespace {

// Bytes of JSON gathered before they go to the file: a settings file is written a piece at a
// time, never held whole besides the settings.
constexpr size_t kPiece = 65536;

// A JSON string literal as nlohmann's dump writes it: the short escapes, \u00xx for the other
// control characters, every other byte as it is (the text is UTF-8). drain(out) is offered
// the output after each piece of the text.
template <class Drain>
void AppendJsonString(std::string& out, std::string_view text, Drain& drain) {
    out += '"';
    for (size_t at = 0; at < text.size(); at += kPiece) {
        for (const char c : text.substr(at, kPiece)) {
            switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    char escaped[8];
                    std::snprintf(escaped, sizeof escaped, "\\u%04x", static_cast<unsigned>(c));
                    out += escaped;
                } else {
                    out += c;
                }
            }
        }
        drain(out);
    }
    out += '"';
}

// Throws what a settings file cannot hold, the first property's fault first: a name that is
// not UTF-8, a double that is not finite. A text that is not UTF-8 is written as the
// Windows-1252 characters of its bytes.
void CheckWritable(const Settings& settings) {
    for (const Property& p : settings.Properties()) {
        if (FindInvalidUtf8(p.name) != std::string::npos)
            throw HostError("a property name is not UTF-8; settings files hold UTF-8 texts");
        if (const double* d = std::get_if<double>(&p.value)) {
            if (!std::isfinite(*d))
                throw HostError("property \"" + p.name + "\": " + FormatDouble(*d) +
                                " cannot be written to a settings file");
        }
    }
}

// The file's JSON, of settings that CheckWritable accepted, appended to out; drain(out) is
// offered the output after each property and each piece of a long text.
template <class Drain> void WriteJson(const Settings& settings, std::string& out, Drain& drain) {
    out += '{';
    bool first = true;
    for (const Property& p : settings.Properties()) {
        out += first ? "\n  " : ",\n  ";
        first = false;
        AppendJsonString(out, p.name, drain);
        out += ": ";
        if (const int32_t* i = std::get_if<int32_t>(&p.value))
            out += std::to_string(*i);
        else if (const double* d = std::get_if<double>(&p.value))
            out += Json(*d).dump(); // the library's shortest form, "1000.0" for a whole one
        else if (const std::string& text = std::get<std::string>(p.value);
                 FindInvalidUtf8(text) == std::string::npos)
            AppendJsonString(out, text, drain);
        else {
            out += "{\"cp1252\": ";
            AppendJsonString(out, Cp1252ToUtf8(text), drain);
            out += '}';
        }
        drain(out);
    }
    out += first ? "}\n" : "\n}\n";
}

} // namespace

std::string SettingsToJson(const Settings& settings) {
    CheckWritable(settings);
    size_t estimate = 4;
    for (const Property& p : settings.Properties()) {
        estimate += p.name.size() + 16;
        if (const std::string* text = std::get_if<std::string>(&p.value))
            estimate += text->size() + text->size() / 8;
    }
    std::string out;
    out.reserve(estimate);
    const auto keep = [](std::string&) {};
    WriteJson(settings, out, keep);
    return out;
}

std::string ReadWholeFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw HostError(SystemError("cannot open", path, errno));
    std::string content;
    // Read into its final size: growing by doubling would hold a large file twice.
    struct stat st {};
    if (fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size > 0)
        content.reserve(static_cast<size_t>(st.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            const int err = errno;
            close(fd);
            throw HostError(SystemError("cannot read", path, err));
        }
        if (n == 0)
            break;
        content.append(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return content;
}

void WriteFileAtomically(const std::string& path, std::string_view content) {
    OutputFile out(path, OutputFile::Named{});
    WriteAll(out.fd(), content, out.name());
    out.Commit();
}

SettingsLock::SettingsLock(const std::string& path) {
    bool told = false;
    for (;;) {
        m_fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
        if (m_fd < 0)
            throw HostError(SystemError("cannot open", path, errno));
        // A dialog of configure may hold it for long: say what the wait is for.
        if (flock(m_fd, LOCK_EX | LOCK_NB) != 0 && errno == EWOULDBLOCK && !told) {
            std::fprintf(stderr,
                         "prandle: note: %s is being edited by another prandle; "
                         "waiting for it\n",
                         path.c_str());
            told = true;
        }
        while (flock(m_fd, LOCK_EX) != 0) {
            if (errno != EINTR) {
                const int err = errno;
                close(m_fd);
                throw HostError(SystemError("cannot lock", path, err));
            }
        }
        struct stat locked {};
        struct stat now {};
        if (fstat(m_fd, &locked) == 0 && stat(path.c_str(), &now) == 0 &&
            locked.st_dev == now.st_dev && locked.st_ino == now.st_ino)
            return;
        close(m_fd); // replaced while we waited: the lock is on a file nobody reads any more
    }
}

SettingsLock::~SettingsLock() {
    if (m_fd >= 0)
        close(m_fd);
}

Settings LoadSettingsFile(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw HostError(SystemError("cannot open", path, errno));
    struct stat st {};
    const off_t size = fstat(fd, &st) == 0 && S_ISREG(st.st_mode) ? st.st_size : -1;
    auto bytes = std::make_unique<FileBytes>(fd, size);
    SettingsReader read;
    read.taken = bytes.get();
    bool parsed = false;
    try {
        parsed = Json::sax_parse(bytes->begin(), bytes->end(), &read);
        // The parser's message names its place in the file: with texts taken out it saw
        // another one, so it reads the file again as it stands.
        if (!parsed && bytes->error == 0 && bytes->tookAny() && lseek(fd, 0, SEEK_SET) == 0) {
            bytes = std::make_unique<FileBytes>(fd, -1);
            read = SettingsReader();
            parsed = Json::sax_parse(bytes->begin(), bytes->end(), &read);
        }
        if (!parsed)
            bytes->Drain();
    } catch (...) {
        close(fd);
        throw;
    }
    close(fd);
    // A file that cannot be read whole is reported as such, not as the JSON it cut short.
    if (bytes->error != 0)
        throw HostError(SystemError("cannot read", path, bytes->error));
    return ParsedSettings(read, parsed, path);
}

void SaveSettingsFile(const std::string& path, const Settings& settings) {
    // Written as it is made (a template text of megabytes is not held a second time as JSON),
    // once nothing in it can fail but the writing.
    CheckWritable(settings);
    OutputFile out(path, OutputFile::Named{});
    std::string piece;
    piece.reserve(2 * kPiece);
    const auto drain = [&](std::string& bytes) {
        if (bytes.size() >= kPiece) {
            WriteAll(out.fd(), bytes, out.name());
            bytes.clear();
        }
    };
    WriteJson(settings, piece, drain);
    WriteAll(out.fd(), piece, out.name());
    out.Commit();
}

} // namespace host
