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
        }
        if (m_depth == 2)
            m_codePage = CodePage::None;
        return Close();
    }
    bool end_array() { return Close(); }
    bool key(string_t& name) {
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
class FileBytes {
  public:
    explicit FileBytes(int fd) : m_fd(fd) {}

    class Iterator {
      public:
        using iterator_category = std::input_iterator_tag;
        using value_type = char;
        using difference_type = std::ptrdiff_t;
        using pointer = const char*;
        using reference = const char&;

        explicit Iterator(FileBytes* bytes = nullptr) : m_bytes(bytes) {}
        const char& operator*() const { return m_bytes->m_buffer[m_bytes->m_at]; }
        Iterator& operator++() {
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
        while (Available())
            m_at = m_length;
    }
    int error = 0;

  private:
    bool Available() {
        if (m_at < m_length)
            return true;
        if (m_fd < 0)
            return false;
        for (;;) {
            const ssize_t n = read(m_fd, m_buffer, sizeof m_buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                error = errno;
            if (n <= 0) {
                m_fd = -1;
                return false;
            }
            m_at = 0;
            m_length = static_cast<size_t>(n);
            return true;
        }
    }

    int m_fd;
    char m_buffer[65536];
    size_t m_at = 0, m_length = 0;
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
    const auto bytes = std::make_unique<FileBytes>(fd);
    SettingsReader read;
    bool parsed = false;
    try {
        parsed = Json::sax_parse(bytes->begin(), bytes->end(), &read);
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
