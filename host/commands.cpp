#include "commands.h"
#include "journal_commands.h"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <optional>
#include <sstream>
#include <string_view>
#include <thread>

#include "batch.h"
#include "code_page.h"
#include "csv_reader.h"
#include "dialog_process.h"
#include "driver_library.h"
#include "host_error.h"
#include "io_catalog.h"
#include "output_file.h"
#include "script.h"
#include "session.h"
#include "settings_catalog.h"
#include "settings_file.h"
#include "stored_check.h"
#include "template_file.h"
#include "template_lint.h"
#include "text_utils.h"

namespace host {

namespace {

// A folder of this run's own under TMPDIR, removed with everything in it.
class TemporaryFolder {
  public:
    TemporaryFolder() {
        const char* tmp = std::getenv("TMPDIR");
        std::string pattern = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") +
                              "/prandle-render-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr)
            throw HostError("cannot make a temporary folder: " + std::string(std::strerror(errno)));
        m_path = pattern;
    }
    ~TemporaryFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(m_path, ignored);
    }
    TemporaryFolder(const TemporaryFolder&) = delete;
    TemporaryFolder& operator=(const TemporaryFolder&) = delete;
    const std::string& path() const { return m_path; }

  private:
    std::string m_path;
};

constexpr const char* kTemplatesProperty = "Zebra.ConfigFile";

bool Exists(const std::string& path) {
    struct stat st {};
    return stat(path.c_str(), &st) == 0;
}

std::string Count(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A print request's template number is 16 bits wide.
constexpr unsigned kLastTemplateNumber = 65535;

bool Reachable(const TemplateInfo& t) { return t.number <= kLastTemplateNumber; }

struct FindingCounts {
    size_t errors = 0;
    size_t warnings = 0;
    void Add(const Diagnostic& d) { ++(d.severity == Severity::Error ? errors : warnings); }
};

FindingCounts CountFindings(const TemplateLinter& linter) {
    FindingCounts counts;
    linter.ForEachDiagnostic([&](const Diagnostic& d) { counts.Add(d); });
    return counts;
}

// check --json: the file's findings (counted before) and templates as one object on one line,
// written a member at a time as the whole object would be dumped.
void WriteCheckJson(std::ostream& out, const std::string& file, const TemplateLinter& linter,
                    const FindingCounts& counts, const std::vector<Diagnostic>& more) {
    using Json = nlohmann::ordered_json;
    // A title of a file that is not UTF-8 shows its bad bytes as U+FFFD.
    const auto dump = [](const Json& j) {
        return j.dump(-1, ' ', false, Json::error_handler_t::replace);
    };
    out << "{\"file\":" << dump(file) << ",\"errors\":" << counts.errors
        << ",\"warnings\":" << counts.warnings << ",\"diagnostics\":[";
    const char* separator = "";
    const auto diagnostic = [&](const Diagnostic& d) {
        out << separator << "{\"line\":" << d.line << ",\"column\":" << d.column
            << ",\"severity\":\"" << (d.severity == Severity::Error ? "error" : "warning")
            << "\",\"message\":" << dump(d.message) << "}";
        separator = ",";
    };
    linter.ForEachDiagnostic(diagnostic);
    for (const Diagnostic& d : more)
        diagnostic(d);
    out << "],\"templates\":[";
    separator = "";
    linter.ForEachTemplate([&](const TemplateInfo& t) {
        Json entry = {{"number", t.number}, {"line", t.line}, {"title", t.title},
                      {"found", t.notFound.empty()},
                      {"printable", t.notFound.empty() && !t.malformed && Reachable(t)}};
        if (!t.notFound.empty())
            entry["why"] = t.notFound;
        out << separator << dump(entry);
        separator = ",";
    });
    out << "]}";
}

// The findings, a line each, written in large pieces (standard error has no buffer of its
// own); returns their counts.
FindingCounts PrintDiagnostics(std::ostream& out, const std::string& file,
                               const TemplateLinter& linter) {
    constexpr size_t kPiece = 64 * 1024;
    FindingCounts counts;
    std::string piece;
    linter.ForEachDiagnostic([&](const Diagnostic& d) {
        counts.Add(d);
        piece += Printable(FormatDiagnostic(file, d));
        piece += '\n';
        if (piece.size() >= kPiece) {
            out << piece;
            piece.clear();
        }
    });
    out << piece;
    return counts;
}

// A file named on the command line; "-" is standard input.
std::string ReadInput(const std::string& path) {
    return ReadWholeFile(path == "-" ? "/dev/stdin" : path);
}

// ^CI28 after each ^XA that does not select a character set itself: the labels of a text
// converted to UTF-8 tell the printer so. Returns how many were added.
size_t SelectUtf8(std::string& text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    size_t added = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        out += text[i];
        if (text[i] != '^' || i + 2 >= text.size() || (text[i + 1] & ~0x20) != 'X' ||
            (text[i + 2] & ~0x20) != 'A')
            continue;
        out += text.substr(i + 1, 2);
        i += 2;
        const std::string_view next = std::string_view(text).substr(i + 1, 3);
        if (!EqualNoCase(next, "^CI")) {
            out += "^CI28";
            ++added;
        }
    }
    text = std::move(out);
    return added;
}

// Reads a template file for storing, as the template editor would take it: a text whose
// markers do not pair up is refused unless force. A Windows-1252 file is taken as it is
// (cp1252) or converted to UTF-8 (toUtf8); one that is not UTF-8 is refused without either.
// The hints of a refusal name the options of templates, and the command too when another
// (init) reads the file.
std::string ImportTemplates(const std::string& path, bool force, bool cp1252 = false,
                            bool toUtf8 = false, bool byTemplates = true) {
    const std::string with = byTemplates ? "" : "prandle templates with ";
    std::string bytes = ReadInput(path);
    if (toUtf8) {
        if (FindInvalidUtf8(bytes) == std::string::npos &&
            std::any_of(bytes.begin(), bytes.end(), [](char c) { return (c & 0x80) != 0; }))
            throw HostError(path + " is UTF-8 already, not Windows-1252: store it without "
                                   "--to-utf8");
        bytes = Cp1252ToUtf8(bytes);
        const size_t added = SelectUtf8(bytes);
        std::cerr << "prandle: note: " << Printable(path)
                  << ": converted from Windows-1252 to UTF-8; ^CI28 added after "
                  << Count(added, "^XA", "^XA commands") << "\n";
    }
    ImportedText imported = ImportTemplateText(std::move(bytes));
    LintOptions options;
    options.eightBit = cp1252;
    const size_t errors =
        PrintDiagnostics(std::cerr, path, TemplateLinter(imported.text, options)).errors;
    if (imported.bareLfLines > 0)
        std::cerr << "prandle: warning: " << path << ": "
                  << Count(imported.bareLfLines, "line ends", "lines end")
                  << " with a bare LF among CR LF lines (first: line " << imported.firstBareLfLine
                  << "); stored as they are\n";
    const bool nul = imported.text.find('\0') != std::string::npos;
    const bool notUtf8 = !cp1252 && FindInvalidUtf8(imported.text) != std::string::npos;
    const size_t others = errors - (nul ? 1 : 0) - (notUtf8 ? 1 : 0);
    // The hint names only what would store the file.
    if (nul)
        throw HostError(path + ": " + Count(errors, "error", "errors") +
                        ", templates not stored: a settings file cannot hold a NUL byte");
    if (notUtf8)
        throw HostError(path + ": " + Count(errors, "error", "errors") +
                        ", templates not stored: it is not UTF-8 (a Windows-1252 file? " + with +
                        "--encoding cp1252 stores its bytes as they are, --to-utf8 converts it" +
                        (others > 0 ? "; with --force, also with its other errors)" : ")"));
    if (errors > 0 && !force)
        throw HostError(path + ": " + Count(errors, "error", "errors") +
                        ", templates not stored (prandle check " + path +
                        " lists them; " + with + "--force stores the text anyway)");
    return std::move(imported.text);
}

// What the driver and its kit read: the driver's filled-in empty record, and the kit's lists
// of interface types, serial rates and setting ranges where the kit offers them.
SettingsCatalog KitCatalog(DriverLibrary& driver, const Settings& defaults) {
    std::vector<std::string> types;
    using TypeNames = const char* const* (*)();
    if (auto names = reinterpret_cast<TypeNames>(driver.Symbol("IOGetInterfaceTypeNames")))
        for (const char* const* name = names(); name != nullptr && *name != nullptr; ++name)
            types.emplace_back(*name);
    std::vector<int32_t> rates;
    using Rates = const int32_t* (*)();
    if (auto list = reinterpret_cast<Rates>(driver.Symbol("IOGetSerialBaudrates")))
        for (const int32_t* rate = list(); rate != nullptr && *rate != 0; ++rate)
            rates.push_back(*rate);
    std::vector<SettingRange> ranges;
    using Ranges = const IOSettingRange* (*)();
    if (auto list = reinterpret_cast<Ranges>(driver.Symbol("IOGetSettingRanges")))
        for (const IOSettingRange* r = list(); r != nullptr && r->name != nullptr; ++r)
            ranges.push_back({r->name, r->min, r->max});
    return MakeSettingsCatalog(defaults, std::move(types), std::move(rates), std::move(ranges));
}

SettingsCatalog KitCatalog(DriverLibrary& driver) {
    Value record;
    return KitCatalog(driver, HandOver(driver, Settings{}, record));
}

void Assign(const std::string& file, Settings& settings, const SettingsCatalog& catalog,
            const std::vector<std::string>& assignments, bool text, bool allowNew) {
    try {
        ApplyCheckedAssignments(settings, catalog, assignments, text, allowNew);
    } catch (const HostError& e) {
        throw HostError(file + ": " + e.what() + "; " + file + " unchanged");
    }
}

void SaveIfChanged(const std::string& path, const Settings& before, const Settings& after) {
    if (!(before == after))
        SaveSettingsFile(path, after);
}

// A line for show: texts quoted, long or multi-line texts summed up.
std::string ShowValue(const Property& p, const std::string& file) {
    if (const int32_t* i = std::get_if<int32_t>(&p.value))
        return std::to_string(*i);
    if (const double* d = std::get_if<double>(&p.value))
        return FormatDouble(*d);
    const std::string& text = std::get<std::string>(p.value);
    if (EqualNoCase(p.name, kTemplatesProperty)) {
        return Count(text.size(), "byte", "bytes") + ", " +
               Count(TemplateLinter(text).TemplateCount(), "template", "templates") +
               " (prandle templates " + file + " --export - shows them)";
    }
    if (text.size() > 60 || text.find_first_of("\r\n") != std::string::npos)
        return Count(text.size(), "byte", "bytes") + " of text";
    return QuoteText(text);
}

void WriteOutput(const std::string& path, std::string_view bytes) {
    if (path.empty() || path == "-") {
        std::cout.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        FinishStandardOutput();
        return;
    }
    WriteFileAtomically(path, bytes);
}

// The file at from as the output of a render: a piece at a time, whatever its size.
void CopyOutput(const std::string& from, const std::string& to) {
    std::ifstream in(from, std::ios::binary);
    if (!in)
        throw HostError("cannot open " + from);
    const bool standard = to.empty() || to == "-";
    std::optional<OutputFile> out;
    if (!standard)
        out.emplace(to, OutputFile::Named{});
    std::vector<char> buffer(1 << 16);
    while (in.read(buffer.data(), static_cast<std::streamsize>(buffer.size())) || in.gcount() > 0) {
        const std::string_view piece(buffer.data(), static_cast<size_t>(in.gcount()));
        if (standard) {
            std::cout.write(piece.data(), static_cast<std::streamsize>(piece.size()));
            continue;
        }
        for (size_t done = 0; done < piece.size();) {
            const ssize_t n = write(out->fd(), piece.data() + done, piece.size() - done);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0)
                throw HostError("cannot write " + to + ": " + std::strerror(errno));
            done += static_cast<size_t>(n);
        }
    }
    if (standard)
        FinishStandardOutput();
    else
        out->Commit();
}

std::string ResultLine(const ScriptRequest& r, int16_t result) {
    return r.source + " -> " + std::to_string(result);
}

std::string ReadScript(const std::string& path) {
    if (path != "-")
        return ReadWholeFile(path);
    std::string text((std::istreambuf_iterator<char>(std::cin)), std::istreambuf_iterator<char>());
    return text;
}

// One request of a script, and what the host sees of it.
std::string Perform(Session& session, const ScriptRequest& r) {
    DriverLibrary& driver = session.driver();
    switch (r.op) {
    case ScriptOp::Write:
        return ResultLine(r, session.WriteVariable(r.number, r.value));
    case ScriptOp::Read: {
        Value v;
        const int16_t result = session.ReadVariable(r.number, v);
        return ResultLine(r, result) + (result == 1 ? " " + FormatValue(v.get()) : "");
    }
    case ScriptOp::Print:
        return ResultLine(r, session.Print(r.number, r.decimals));
    case ScriptOp::Messages: {
        Value list;
        const int16_t result = session.ReadMessages(list);
        std::string out = ResultLine(r, result);
        if (result != 1)
            return out;
        const int count = hvGetCount(list.get());
        out += " (" + Count(static_cast<size_t>(count), "message", "messages") + ")";
        for (int i = 0; i < count; ++i) {
            HVALUE m = 0;
            if (hvGetElement(list.get(), static_cast<unsigned>(i), &m)) {
                out += "\n  " + FormatValue(m);
                hvRelease(m);
            }
        }
        return out;
    }
    case ScriptOp::State:
    case ScriptOp::Online: {
        Value v;
        const int16_t result =
            r.op == ScriptOp::State ? session.InterfaceState(v) : session.ReadOnline(v);
        return ResultLine(r, result) + (result == 1 ? " " + FormatValue(v.get()) : "");
    }
    case ScriptOp::SetOnline:
        return ResultLine(r, session.WriteOnline(r.number != 0));
    case ScriptOp::Settings: {
        Settings s;
        for (const auto& [name, value] : r.settings)
            s.Set(name, value);
        std::string text;
        const int16_t result = session.WriteSettings(s, text);
        return ResultLine(r, result) + " " + QuoteText(text);
    }
    case ScriptOp::Counters: {
        static const char* const kNames[] = {"state",    "bytes",  "sends", "failed",
                                             "connects", "losses", "errno"};
        std::string values;
        for (uint16_t n4 = 0; n4 < 7; ++n4) {
            Value v;
            if (session.ReadInterfaceTag(2, n4, v) != 1)
                return ResultLine(r, -1);
            double number = 0;
            hvGetDouble(v.get(), &number);
            values += std::string(" ") + kNames[n4] + "=" +
                      std::to_string(static_cast<long long>(number));
        }
        return ResultLine(r, 1) + values;
    }
    case ScriptOp::Link:
    case ScriptOp::HostStatus: {
        Value v;
        const int16_t result = session.ReadInterfaceTag(r.op == ScriptOp::Link ? 3 : 4, 0, v);
        return ResultLine(r, result) + (result == 1 ? " " + FormatValue(v.get()) : "");
    }
    case ScriptOp::GetStatus: {
        Value v;
        const int16_t result = driver.GetStatus(r.name.c_str(), v.get());
        return ResultLine(r, result) + (result == 1 ? " " + FormatValue(v.get()) : "");
    }
    case ScriptOp::SetStatus: {
        Value v(r.value);
        return ResultLine(r, driver.SetStatus(r.name.c_str(), v.get()));
    }
    case ScriptOp::Wait:
        std::this_thread::sleep_for(std::chrono::milliseconds(r.number));
        return r.source;
    case ScriptOp::Start:
        return ResultLine(r, session.Start());
    case ScriptOp::Stop:
        return ResultLine(r, session.Stop());
    }
    return r.source;
}

} // namespace

void FinishStandardOutput() {
    // std::cout writes through stdio's stdout; a failed write leaves both in error.
    errno = 0;
    std::cout.flush();
    const bool flushed = std::fflush(stdout) == 0;
    const int err = errno;
    if (flushed && std::cout && !std::ferror(stdout))
        return;
    if (err == EPIPE)
        throw StdoutGone{};
    throw HostError(std::string("cannot write to standard output") +
                    (err != 0 ? std::string(": ") + std::strerror(err) : std::string()));
}

int Init(const InitOptions& o, const GlobalOptions&) {
    if (Exists(o.file) && !o.force)
        throw HostError(o.file + " exists already (--force replaces it)");
    std::string templates =
        o.templates.empty() ? "" : ImportTemplates(o.templates, false, false, false, false);
    DriverLibrary driver;
    Value record;
    Settings settings = HandOver(driver, Settings{}, record);
    Assign(o.file, settings, KitCatalog(driver, settings), o.assignments, o.text, o.allowNew);
    if (settings.Find("Journal.Path") == nullptr)
        settings.Set("Journal.Path", JournalBeside(o.file));
    if (!o.templates.empty())
        settings.Set(kTemplatesProperty, std::move(templates));
    SaveSettingsFile(o.file, settings);
    return 0;
}

int Set(const SetOptions& o, const GlobalOptions&) {
    DriverLibrary driver;
    const SettingsCatalog catalog = KitCatalog(driver);
    const SettingsLock lock(o.file);
    const Settings before = LoadAndHandOver(driver, o.file, Upgrade::Save);
    Settings after = before;
    Assign(o.file, after, catalog, o.assignments, o.text, o.allowNew);
    SaveIfChanged(o.file, before, after);
    return 0;
}

int Show(const ShowOptions& o, const GlobalOptions&) {
    DriverLibrary driver;
    const Settings settings = LoadAndHandOver(driver, o.file);
    for (const std::string& name : o.names)
        if (settings.Find(name) == nullptr)
            throw HostError(o.file + " has no property " + name);
    if (o.json) {
        Settings shown;
        for (const Property& p : settings.Properties()) {
            bool asked = o.names.empty();
            for (const std::string& name : o.names)
                asked = asked || EqualNoCase(name, p.name);
            if (asked)
                shown.Set(p.name, p.value);
        }
        std::cout << SettingsToJson(shown);
        return 0;
    }
    if (!o.names.empty()) {
        for (const std::string& name : o.names) {
            const Property& p = *settings.Find(name);
            if (const std::string* text = std::get_if<std::string>(&p.value))
                std::cout << *text << "\n";
            else
                std::cout << ShowValue(p, o.file) << "\n";
        }
        return 0;
    }
    size_t width = 0;
    for (const Property& p : settings.Properties())
        width = std::max(width, p.name.size());
    for (const Property& p : settings.Properties()) {
        std::string kind = KindName(KindOf(p.value));
        std::cout << p.name << std::string(width + 2 - p.name.size(), ' ') << kind
                  << std::string(9 - kind.size(), ' ') << ShowValue(p, o.file) << "\n";
    }
    return 0;
}

int Templates(const TemplatesOptions& o, const GlobalOptions&) {
    DriverLibrary driver;
    if (!o.exportTo.empty()) {
        const Settings before = LoadAndHandOver(driver, o.file);
        const Property* p = before.Find(kTemplatesProperty);
        if (p == nullptr)
            throw HostError(o.file + " holds no templates (" + kTemplatesProperty + " is not set)");
        const std::string* text = std::get_if<std::string>(&p->value);
        if (text == nullptr)
            throw HostError(o.file + ": " + kTemplatesProperty + " is not a text");
        WriteOutput(o.exportTo, ExportTemplateText(*text, o.lf));
        return 0;
    }
    std::string text = ImportTemplates(o.templates, o.force, o.cp1252, o.toUtf8);
    const SettingsLock lock(o.file);
    Settings settings = LoadAndHandOver(driver, o.file, Upgrade::Save);
    // A file that holds no template (an empty one, a wrong one) would wipe the stored ones.
    if (const Property* p = settings.Find(kTemplatesProperty)) {
        const std::string* stored = std::get_if<std::string>(&p->value);
        if (stored != nullptr && *stored == text)
            return 0;
        if (!o.force && stored != nullptr && TemplateLinter(text).TemplateCount() == 0) {
            const size_t held = TemplateLinter(*stored).TemplateCount();
            if (held > 0)
                throw HostError(o.templates + " holds no template; " + o.file + " holds " +
                                Count(held, "template", "templates") + ", kept (--force replaces " +
                                (held == 1 ? "it" : "them") + ")");
        }
    }
    // The text moves into the settings, and the stored one goes: no copy of either is kept.
    settings.Set(kTemplatesProperty, std::move(text));
    SaveSettingsFile(o.file, settings);
    return 0;
}

int Configure(const std::string& file, const GlobalOptions&) {
    DriverLibrary driver;
    // Held while the dialog is open: an edit made meanwhile would be lost on OK.
    const SettingsLock lock(file);
    const Settings before = LoadAndHandOver(driver, file, Upgrade::Save);
    // The dialog edits a record of its own, saved as it comes back: the program's --log never
    // reaches it.
    DialogOutcome outcome;
    try {
        outcome = RunSettingsDialog(driver, before);
    } catch (const HostError& e) {
        throw HostError("configure: " + std::string(e.what()) + "; " + file + " unchanged");
    }
    if (!outcome.accepted) {
        if (!DisplayNamed())
            throw HostError("configure: no display to show the settings dialog on (DISPLAY, "
                            "WAYLAND_DISPLAY and QT_QPA_PLATFORM are unset); " +
                            file + " unchanged");
        // The kit names on standard error a display that it cannot open.
        constexpr std::string_view kNotShown = "; the settings dialog cannot be shown";
        std::istringstream lines(outcome.messages);
        for (std::string line; std::getline(lines, line);) {
            const size_t at = line.find(kNotShown);
            if (line.starts_with("IOConfigDialog: ") && at != std::string::npos)
                throw HostError("configure: the settings dialog could not be shown: " +
                                line.substr(16, at - 16) + "; " + file + " unchanged");
        }
        std::cerr << outcome.messages;
        throw HostError("configure: the settings dialog was not accepted; " + file + " unchanged");
    }
    std::cerr << outcome.messages;
    SaveIfChanged(file, before, *outcome.accepted);
    return 0;
}

int Check(const CheckOptions& o, const GlobalOptions&) {
    LintOptions options;
    bool storedFormats = false;
    options.templateFile = true;
    if (!o.settings.empty()) {
        DriverLibrary driver;
        const Settings settings = LoadAndHandOver(driver, o.settings);
        storedFormats = settings.Integer("Zebra.StoredFormats").value_or(0) != 0;
        const std::optional<std::string> type = settings.Text("IO.Type");
        if (type && EqualNoCase(*type, "Serial")) {
            const std::optional<int64_t> bits = settings.Integer("IO.Serial.DataBits");
            if (bits && *bits >= 5 && *bits < 8)
                options.dataBits = static_cast<unsigned>(*bits);
        }
    }
    bool failed = false;
    for (const std::string& file : o.templates) {
        std::optional<ImportedText> text;
        try {
            // Checked as it will be stored, which is how the driver will read it.
            text = ImportTemplateText(ReadInput(file));
        } catch (const HostError& e) {
            failed = true;
            if (!o.json) {
                std::cerr << "prandle: " << e.what() << "\n";
                continue;
            }
            // The file's object all the same: one error, at no place of the file.
            using Json = nlohmann::ordered_json;
            const Json unread = {
                {"file", file},
                {"errors", 1},
                {"warnings", 0},
                {"diagnostics", Json::array({{{"line", 0},
                                              {"column", 0},
                                              {"severity", "error"},
                                              {"message", e.what()}}})},
                {"templates", Json::array()}};
            std::cout << unread.dump(-1, ' ', false, Json::error_handler_t::replace) << "\n";
            continue;
        }
        // The findings are made as they are written, and held nowhere.
        const TemplateLinter linter(text->text, options);
        // With stored formats on, after the linter's: the templates that are sent whole.
        const std::vector<Diagnostic> stored =
            storedFormats ? StoredFormatFindings(text->text) : std::vector<Diagnostic>();
        if (o.json) {
            FindingCounts counts = CountFindings(linter);
            counts.warnings += stored.size();
            failed = failed || counts.errors > 0 || (o.werror && counts.warnings > 0);
            WriteCheckJson(std::cout, file, linter, counts, stored);
            std::cout << "\n";
            continue;
        }
        FindingCounts counts = PrintDiagnostics(std::cerr, file, linter);
        for (const Diagnostic& d : stored) {
            std::cerr << FormatDiagnostic(file, d) << "\n";
            ++counts.warnings;
        }
        failed = failed || counts.errors > 0 || (o.werror && counts.warnings > 0);
        std::cout << file << ": " << Count(linter.TemplateCount(), "template", "templates") << ", "
                  << Count(counts.errors, "error", "errors") << ", "
                  << Count(counts.warnings, "warning", "warnings") << "\n";
        const auto list = [](const TemplateInfo& t) {
            std::cout << "  template " << t.number << " (line " << t.line << ")";
            if (!t.notFound.empty())
                std::cout << ": never found (" << t.notFound << ")";
            else if (!Reachable(t))
                std::cout << ": never printed (above " << kLastTemplateNumber << ")";
            else if (!t.title.empty())
                std::cout << ": " << t.title;
            std::cout << "\n";
        };
        linter.ForEachTemplate(list, /*foundTitlesOnly=*/true);
    }
    return failed ? 1 : 0;
}

int Print(const PrintOptions& o, const GlobalOptions& g) { return PrintBatch(o, g); }

int Render(const PrintOptions& o, const GlobalOptions& g) {
    if (!o.images.Wanted())
        return RenderBatch(o, g);
    // The labels go to a file of ours first; the images are drawn from exactly those bytes.
    TemporaryFolder folder;
    PrintOptions bytesOnly = o;
    bytesOnly.output = folder.path() + "/labels.zpl";
    const int status = RenderBatch(bytesOnly, g);
    if (status != 0 || !Exists(bytesOnly.output))
        return status;
    if (!o.output.empty())
        CopyOutput(bytesOnly.output, o.output);
    WriteLabelImagesOfFile(bytesOnly.output, o.images, "rendered labels:");
    return status;
}

int Preview(const PreviewOptions& o) {
    ImageOptions images = o.images;
    const std::string ext = std::filesystem::path(o.output).extension().string();
    if (EqualNoCase(ext, ".pdf"))
        images.pdf = o.output;
    else if (EqualNoCase(ext, ".png"))
        images.png = o.output;
    else
        throw HostError("preview: -o " + o.output + ": give a file name ending in .png or .pdf");
    WriteLabelImagesOfFile(o.zpl, images, o.zpl + ":");
    return 0;
}

int Run(const RunOptions& o, const GlobalOptions& g) {
    std::vector<ScriptRequest> requests;
    try {
        requests = ParseScript(ReadScript(o.script));
    } catch (const ScriptError& e) {
        throw HostError(o.script + ":" + std::to_string(e.line()) + ": " + e.what());
    }
    DriverLibrary driver;
    Settings settings = LoadAndHandOver(driver, o.file);
    // The script sees the log settings of the record; only --log changes them, in memory.
    if (g.log)
        ShowDriverLogOnStderr(settings);
    Session session(driver, settings);
    if (session.Start() != 1)
        throw HostError("run: the driver did not start (run with --log to see its log)");
    for (const ScriptRequest& r : requests) {
        const std::string answer = Perform(session, r);
        std::cout << answer << "\n";
        FinishStandardOutput(); // line by line: a reader sees each answer as it comes
        // Every answer line is "REQUEST -> RESULT ...", but for wait, which has none.
        if (o.strict && answer.starts_with(r.source + " -> -1"))
            throw HostError("run: " + o.script + ":" + std::to_string(r.line) + ": " + r.source +
                            " answered -1 (--strict ends the run there)");
    }
    session.Stop();
    return 0;
}

} // namespace host
