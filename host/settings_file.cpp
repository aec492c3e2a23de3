#include "settings_file.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cmath>
#include <cstring>
#include <limits>
#include <nlohmann/json.hpp>

#include "host_error.h"
#include "output_file.h"
#include "text_utils.h"

namespace host {

namespace {

using Json = nlohmann::ordered_json;

const char* JsonKindName(const Json& j) {
    switch (j.type()) {
    case Json::value_t::null: return "a null";
    case Json::value_t::boolean: return "a true/false value";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    default: return "this value";
    }
}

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

} // namespace

Settings ParseSettingsJson(std::string_view json, const std::string& fileName) {
    // Property names that differ only in case name one setting; the parser would keep one of
    // them silently, so each key is checked as it is read.
    std::vector<std::string> keys;
    std::string duplicate;
    const Json::parser_callback_t collect = [&](int depth, Json::parse_event_t event,
                                                Json& parsed) {
        if (depth == 1 && event == Json::parse_event_t::key && duplicate.empty()) {
            const std::string key = parsed.get<std::string>();
            for (const std::string& k : keys)
                if (EqualNoCase(k, key))
                    duplicate = k == key ? "property \"" + key + "\" appears twice"
                                         : "properties \"" + k + "\" and \"" + key +
                                               "\" name the same setting (case does not count)";
            keys.push_back(key);
        }
        return true;
    };
    Json j;
    try {
        j = Json::parse(json.begin(), json.end(), collect);
    } catch (const Json::parse_error& e) {
        throw HostError(fileName + ": malformed JSON: " + ParseErrorText(e));
    } catch (const Json::out_of_range&) {
        // The parser's own text ("[json.exception.out_of_range.406] ...") is not for users.
        throw HostError(fileName + ": a number is too large for a setting");
    }
    if (!j.is_object())
        throw HostError(fileName + ": expected a JSON object of property names to values, found " +
                        (j.is_array() ? "an array" : "a single value"));
    if (!duplicate.empty())
        throw HostError(fileName + ": " + duplicate);
    Settings settings;
    for (const auto& [name, value] : j.items()) {
        const std::string where = fileName + ": property \"" + name + "\"";
        if (name.empty())
            throw HostError(fileName + ": a property has an empty name");
        if (value.is_number_integer()) {
            // Integers of the record are signed 32-bit; a wider one would change on the way.
            const bool fits = value.is_number_unsigned()
                                  ? value.get<uint64_t>() <= static_cast<uint64_t>(INT32_MAX)
                                  : value.get<int64_t>() >= INT32_MIN &&
                                        value.get<int64_t>() <= INT32_MAX;
            if (!fits)
                throw HostError(where + ": integer " + value.dump() +
                                " is outside the 32-bit range (write it with a point, " +
                                value.dump() + ".0, to keep it as a double)");
            settings.Set(name, static_cast<int32_t>(value.get<int64_t>()));
        } else if (value.is_number_float()) {
            settings.Set(name, value.get<double>());
        } else if (value.is_string()) {
            std::string text = value.get<std::string>();
            if (text.find('\0') != std::string::npos)
                throw HostError(where + ": a text cannot hold a NUL character");
            settings.Set(name, std::move(text));
        } else {
            throw HostError(where + ": " + std::string(JsonKindName(value)) +
                            " is not a setting value (numbers and texts only)");
        }
    }
    return settings;
}

namespace {

// A JSON string literal as nlohmann's dump writes it: the short escapes, \u00xx for the other
// control characters, every other byte as it is (the text is UTF-8).
void AppendJsonString(std::string& out, std::string_view text) {
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\b': out += "\\b"; break;
        case '\f': out += "\\f"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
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
    out += '"';
}

} // namespace

std::string SettingsToJson(const Settings& settings) {
    // Written out directly rather than through a JSON value: a template text of megabytes
    // would be held three times (the settings, the value, its text) instead of twice.
    size_t estimate = 4;
    for (const Property& p : settings.Properties()) {
        estimate += p.name.size() + 16;
        if (const std::string* text = std::get_if<std::string>(&p.value))
            estimate += text->size() + text->size() / 8;
    }
    std::string out;
    out.reserve(estimate);
    out += '{';
    bool first = true;
    for (const Property& p : settings.Properties()) {
        if (FindInvalidUtf8(p.name) != std::string::npos)
            throw HostError("a property name is not UTF-8; settings files hold UTF-8 texts");
        out += first ? "\n  " : ",\n  ";
        first = false;
        AppendJsonString(out, p.name);
        out += ": ";
        if (const int32_t* i = std::get_if<int32_t>(&p.value)) {
            out += std::to_string(*i);
        } else if (const double* d = std::get_if<double>(&p.value)) {
            if (!std::isfinite(*d))
                throw HostError("property \"" + p.name + "\": " + FormatDouble(*d) +
                                " cannot be written to a settings file");
            out += Json(*d).dump(); // the library's shortest form, "1000.0" for a whole one
        } else {
            const std::string& text = std::get<std::string>(p.value);
            const size_t bad = FindInvalidUtf8(text);
            if (bad != std::string::npos) {
                char hex[8];
                std::snprintf(hex, sizeof hex, "0x%02X", static_cast<unsigned char>(text[bad]));
                throw HostError("property \"" + p.name + "\": byte " + hex + " at offset " +
                                std::to_string(bad) +
                                " is not UTF-8; settings files hold UTF-8 texts");
            }
            AppendJsonString(out, text);
        }
    }
    out += first ? "}\n" : "\n}\n";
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
            std::fprintf(stderr, "prandle: note: %s is being edited by another prandle; "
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
    return ParseSettingsJson(ReadWholeFile(path), path);
}

void SaveSettingsFile(const std::string& path, const Settings& settings) {
    WriteFileAtomically(path, SettingsToJson(settings));
}

} // namespace host
