#include "journal_commands.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>

#include "driver_library.h"
#include "host_error.h"
#include "host_value.h"
#include "io_messages.h"
#include "session.h"
#include "settings_file.h"
#include "sha256.h"
#include "text_utils.h"

namespace host {

// The journal, opened to read; closed with the object.
class JournalFile {
  public:
    explicit JournalFile(const std::string& path) : m_path(path) {
        if (path.empty())
            throw HostError("no journal: the settings have no \"Journal.Path\"");
        if (sqlite3_open_v2(path.c_str(), &m_db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK ||
            sqlite3_exec(m_db, "SELECT 1 FROM label LIMIT 1", nullptr, nullptr, nullptr) !=
                SQLITE_OK) {
            const std::string why = m_db ? sqlite3_errmsg(m_db) : "out of memory";
            sqlite3_close(m_db);
            throw HostError("journal " + path + ": cannot read it: " + why);
        }
        sqlite3_busy_timeout(m_db, 5000);
    }
    ~JournalFile() {
        for (sqlite3_stmt* s : m_statements)
            sqlite3_finalize(s);
        sqlite3_close(m_db);
    }
    JournalFile(const JournalFile&) = delete;
    JournalFile& operator=(const JournalFile&) = delete;

    sqlite3_stmt* Prepare(const std::string& sql) {
        sqlite3_stmt* s = nullptr;
        if (sqlite3_prepare_v2(m_db, sql.c_str(), -1, &s, nullptr) != SQLITE_OK)
            Fail();
        m_statements.push_back(s);
        return s;
    }
    // The next row of s; false at the end; throws on an error.
    bool Step(sqlite3_stmt* s) {
        const int rc = sqlite3_step(s);
        if (rc == SQLITE_ROW)
            return true;
        if (rc != SQLITE_DONE)
            Fail();
        return false;
    }
    [[noreturn]] void Fail() {
        throw HostError("journal " + m_path + ": cannot read it: " + sqlite3_errmsg(m_db));
    }

  private:
    std::string m_path;
    sqlite3* m_db = nullptr;
    std::vector<sqlite3_stmt*> m_statements;
};

namespace {

constexpr const char* kStates[] = {"sending", "failed", "sent", "received", "printed"};

std::string JournalPath(const Settings& settings) {
    return settings.Text("Journal.Path").value_or("");
}

std::string Column(sqlite3_stmt* s, int i) {
    const unsigned char* text = sqlite3_column_text(s, i);
    return text ? std::string(reinterpret_cast<const char*>(text),
                              static_cast<size_t>(sqlite3_column_bytes(s, i)))
                : std::string();
}

nlohmann::ordered_json OptionalNumber(sqlite3_stmt* s, int i) {
    if (sqlite3_column_type(s, i) == SQLITE_NULL)
        return nullptr;
    return sqlite3_column_int64(s, i);
}

std::string FileSha256(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        throw HostError(path + ": cannot open: " + std::strerror(errno));
    CSha256 hash;
    char buffer[65536];
    for (;;) {
        const ssize_t n = read(fd, buffer, sizeof buffer);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int err = errno;
            close(fd);
            throw HostError(path + ": cannot read: " + std::strerror(err));
        }
        if (n == 0)
            break;
        hash.Update(buffer, static_cast<size_t>(n));
    }
    close(fd);
    return CSha256::Hex(hash.Finish());
}

// "401-437, 512": rows in order, runs joined; after kShownRuns runs only their count.
class RowList {
  public:
    void Add(size_t row) {
        ++m_rows;
        if (m_runs > 0 && row == m_last + 1) {
            m_last = row;
            return;
        }
        End();
        m_first = m_last = row;
        ++m_runs;
    }
    std::string Text() {
        End();
        return m_text + (m_runs > kShownRuns ? ", ... (" + std::to_string(m_rows) + " rows)" : "");
    }

  private:
    static constexpr size_t kShownRuns = 20;
    void End() {
        if (m_runs == 0 || m_runs > kShownRuns || m_ended == m_runs)
            return;
        m_text += (m_text.empty() ? "" : ", ") + std::to_string(m_first) +
                  (m_last == m_first ? "" : "-" + std::to_string(m_last));
        m_ended = m_runs;
    }
    std::string m_text;
    size_t m_first = 0, m_last = 0, m_runs = 0, m_ended = 0, m_rows = 0;
};

void SetDriverStatus(Session& session, const char* name, const Scalar& value) {
    Value v(value);
    if (session.driver().SetStatus(name, v.get()) == 1)
        return;
    std::string why;
    for (const QueuedMessage& m : session.TakeMessages())
        if (m.kind == IO_MSG_JOURNAL)
            why = ": " + m.text;
    throw HostError(std::string("the driver refused ") + name + why);
}

int64_t DriverNumber(Session& session, const char* name) {
    Value v;
    if (session.driver().GetStatus(name, v.get()) != 1)
        return 0;
    double d = 0;
    return hvGetDouble(v.get(), &d) ? static_cast<int64_t>(d) : 0;
}

// A time of --since or --until as the journal writes times: "2027-01-02", "2027-01-02 12:00",
// "2027-01-02T12:00:05.250Z" (UTC).
std::string JournalTime(const std::string& option, std::string t) {
    if (!t.empty() && t.back() == 'Z')
        t.pop_back();
    if (t.size() > 10 && t[10] == ' ')
        t[10] = 'T';
    const std::string pattern = "0000-00-00T00:00:00.000";
    bool ok = t.size() >= 10 && t.size() <= pattern.size() && t.size() != 11;
    for (size_t i = 0; ok && i < t.size(); ++i)
        ok = pattern[i] == '0' ? (t[i] >= '0' && t[i] <= '9') : t[i] == pattern[i];
    if (!ok)
        throw HostError(option + " " + t +
                        ": not a UTC time such as 2027-01-02 or 2027-01-02T12:00:05");
    return t + pattern.substr(t.size()) + "Z";
}

} // namespace

std::string JournalBeside(const std::string& settingsFile) {
    std::filesystem::path path = std::filesystem::absolute(settingsFile);
    return path.replace_extension(".journal").lexically_normal().string();
}

JournalBatch::JournalBatch(const PrintOptions& o, const Settings& settings)
    : m_reprintUnknown(o.reprintUnknown) {
    m_journal = JournalPath(settings);
    if (o.resume && m_journal.empty())
        throw HostError("--resume: the settings have no \"Journal.Path\", so nothing says which "
                        "rows printed");
    if (m_journal.empty() || o.csv.empty())
        return;
    std::string path = o.csv;
    if (o.csv == "-") {
        // Standard input redirected from a file is that file; a pipe cannot be read again, so
        // its labels are journaled without a batch that a resume could find.
        struct stat st {};
        if (fstat(STDIN_FILENO, &st) != 0 || !S_ISREG(st.st_mode)) {
            if (o.resume)
                throw HostError("--resume: standard input is not a file, so no batch of it can "
                                "be found in the journal");
            return;
        }
        path = "/proc/self/fd/0";
    }
    m_on = true;
    m_source = std::filesystem::weakly_canonical(std::filesystem::absolute(path)).string();
    m_sha256 = FileSha256(path);
    if (!o.resume)
        return;
    m_file = std::make_unique<JournalFile>(m_journal);
    sqlite3_stmt* s = m_file->Prepare(
        "SELECT id, source_sha256 FROM batch WHERE source = ? ORDER BY id DESC LIMIT 1");
    sqlite3_bind_text(s, 1, m_source.c_str(), -1, SQLITE_STATIC);
    if (!m_file->Step(s))
        throw HostError("--resume: the journal " + m_journal + " has no batch of " + m_source);
    m_batch = sqlite3_column_int64(s, 0);
    if (Column(s, 1) != m_sha256)
        throw HostError("--resume: " + o.csv + " is not the file of batch " +
                        std::to_string(m_batch) + " (its SHA-256 is " + m_sha256 + ", not " +
                        Column(s, 1) + "): refused");
    // A row that an earlier batch of the same file printed is printed too: a batch begun with
    // --from-row holds only the rows from there on.
    const auto sameFile = [this](sqlite3_stmt* statement) {
        sqlite3_bind_text(statement, 1, m_source.c_str(), -1, SQLITE_STATIC);
        sqlite3_bind_text(statement, 2, m_sha256.c_str(), -1, SQLITE_STATIC);
    };
    sqlite3_stmt* counts = m_file->Prepare(
        "SELECT count(DISTINCT row) FROM label WHERE state = 'printed' AND batch IN "
        "(SELECT id FROM batch WHERE source = ?1 AND source_sha256 = ?2)");
    sameFile(counts);
    const int64_t printed = m_file->Step(counts) ? sqlite3_column_int64(counts, 0) : 0;
    std::cerr << "prandle: resuming batch " << m_batch << " of " << o.csv << ": " << printed
              << (printed == 1 ? " row" : " rows") << " printed before, not sent again\n";
    sqlite3_stmt* unknown = m_file->Prepare(
        "SELECT row FROM label WHERE row IS NOT NULL AND batch IN "
        "(SELECT id FROM batch WHERE source = ?1 AND source_sha256 = ?2) GROUP BY row "
        "HAVING max(state = 'printed') = 0 AND max(state IN ('sending', 'sent', 'received'))");
    sameFile(unknown);
    RowList list;
    bool any = false;
    while (m_file->Step(unknown)) {
        list.Add(static_cast<size_t>(sqlite3_column_int64(unknown, 0)));
        any = true;
    }
    if (any)
        std::cerr << "prandle: rows sent but not known printed: " << list.Text() << "; "
                  << (m_reprintUnknown ? "sent again (--reprint-unknown)"
                                       : "not sent (--reprint-unknown sends them again)")
                  << "\n";
    m_rowState = m_file->Prepare(
        "SELECT max(state = 'printed'), max(state IN ('sending', 'sent', 'received')) "
        "FROM label WHERE row = ?3 AND batch IN "
        "(SELECT id FROM batch WHERE source = ?1 AND source_sha256 = ?2)");
    sameFile(m_rowState);
}

JournalBatch::~JournalBatch() = default;

void JournalBatch::Begin(Session& session) {
    if (!m_on)
        return;
    if (m_batch != 0)
        SetDriverStatus(session, "JOURNAL.BATCH", static_cast<double>(m_batch));
    else
        SetDriverStatus(session, "JOURNAL.BATCH", m_sha256 + " " + m_source);
}

std::optional<bool> JournalBatch::Skip(Session& session, size_t r) {
    if (!m_on)
        return std::nullopt;
    if (m_rowState) {
        sqlite3_reset(m_rowState); // the file's bindings stay
        sqlite3_bind_int64(m_rowState, 3, static_cast<int64_t>(r));
        if (m_file->Step(m_rowState)) {
            if (sqlite3_column_int(m_rowState, 0) != 0)
                return true;
            if (!m_reprintUnknown && sqlite3_column_int(m_rowState, 1) != 0)
                return false;
        }
    }
    SetDriverStatus(session, "JOURNAL.ROW", static_cast<double>(r));
    return std::nullopt;
}

int Journal(const JournalOptions& o, const GlobalOptions&) {
    if (o.json && o.csv)
        throw HostError("journal: --json and --csv exclude each other");
    const Settings settings = LoadSettingsFile(o.file);
    JournalFile journal(JournalPath(settings));
    std::string sql = "SELECT id, time, state, cause, printer, template, title, batch, row, "
                      "bytes, sha256, decimals, variables, reprint_of, updated FROM label WHERE 1";
    std::vector<std::string> texts;
    if (!o.since.empty()) {
        sql += " AND time >= ?";
        texts.push_back(JournalTime("--since", o.since));
    }
    if (!o.until.empty()) {
        sql += " AND time < ?";
        texts.push_back(JournalTime("--until", o.until));
    }
    if (!o.state.empty()) {
        bool known = false;
        for (const char* s : kStates)
            known = known || o.state == s;
        if (!known)
            throw HostError("--state " + o.state +
                            ": not one of sending, failed, sent, received, printed");
        sql += " AND state = ?";
        texts.push_back(o.state);
    }
    if (o.templateNumber >= 0)
        sql += " AND template = " + std::to_string(o.templateNumber);
    if (o.batch > 0)
        sql += " AND batch = " + std::to_string(o.batch);
    sql += " ORDER BY id";
    sqlite3_stmt* s = journal.Prepare(sql);
    for (size_t i = 0; i < texts.size(); ++i)
        sqlite3_bind_text(s, static_cast<int>(i + 1), texts[i].c_str(), -1, SQLITE_STATIC);
    if (o.csv)
        std::cout << "id,time,state,cause,printer,template,title,batch,row,bytes,sha256\n";
    const auto csvField = [](const std::string& f) {
        if (f.find_first_of(",\"\r\n") == std::string::npos)
            return f;
        std::string quoted = "\"";
        for (char c : f)
            quoted += c == '"' ? std::string("\"\"") : std::string(1, c);
        return quoted + "\"";
    };
    while (journal.Step(s)) {
        if (o.json) {
            nlohmann::ordered_json j;
            j["id"] = sqlite3_column_int64(s, 0);
            j["time"] = Column(s, 1);
            j["state"] = Column(s, 2);
            j["cause"] = Column(s, 3);
            j["printer"] = Column(s, 4);
            j["template"] = sqlite3_column_int64(s, 5);
            j["title"] = Column(s, 6);
            j["batch"] = OptionalNumber(s, 7);
            j["row"] = OptionalNumber(s, 8);
            j["bytes"] = sqlite3_column_int64(s, 9);
            j["sha256"] = Column(s, 10);
            j["decimals"] = sqlite3_column_int64(s, 11);
            j["variables"] = nlohmann::ordered_json::parse(Column(s, 12), nullptr, false);
            j["reprint_of"] = OptionalNumber(s, 13);
            j["updated"] = Column(s, 14);
            std::cout << j.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
        } else if (o.csv) {
            for (int i = 0; i <= 10; ++i)
                std::cout << (i ? "," : "") << csvField(Column(s, i));
            std::cout << "\n";
        } else {
            std::string where = Column(s, 7).empty() ? "-" : Column(s, 7) + ":" + Column(s, 8);
            std::cout << Column(s, 0) << "  " << Column(s, 1) << "  " << Column(s, 2)
                      << "  template " << Column(s, 5) << "  batch:row " << where << "  "
                      << Column(s, 9) << " bytes"
                      << (Column(s, 3).empty() ? "" : "  (" + Column(s, 3) + ")") << "\n";
        }
    }
    return 0;
}

namespace {

struct Original {
    int64_t id = 0;
    unsigned templateNumber = 0;
    std::string title, body, templateSha256, variables, sha256;
    unsigned decimals = 0;
    int64_t batch = 0, row = 0;
};

std::string FromHex(const std::string& hex) {
    std::string bytes;
    for (size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The variables of a journal row as the driver is to be given them again.
std::vector<std::pair<unsigned, Scalar>> Variables(const Original& o) {
    const nlohmann::json j = nlohmann::json::parse(o.variables, nullptr, false);
    if (!j.is_object())
        throw HostError("label " + std::to_string(o.id) + ": its variables cannot be read");
    std::vector<std::pair<unsigned, Scalar>> out;
    for (const auto& [key, v] : j.items()) {
        const auto tag = static_cast<unsigned>(std::stoul(key));
        if (v.is_string())
            out.emplace_back(tag, v.get<std::string>());
        else if (v.is_number())
            out.emplace_back(tag, v.get<double>());
        else if (v.is_object() && v.contains("bytes"))
            out.emplace_back(tag, FromHex(v["bytes"].get<std::string>()));
        else if (v.is_object() && v.contains("number"))
            out.emplace_back(tag, std::strtod(v["number"].get<std::string>().c_str(), nullptr));
    }
    return out;
}

} // namespace

int Reprint(const ReprintOptions& o, const GlobalOptions&) {
    DriverLibrary driver;
    Settings settings = LoadAndHandOver(driver, o.file);
    std::vector<Original> originals;
    {
        JournalFile journal(JournalPath(settings));
        sqlite3_stmt* s = journal.Prepare(
            "SELECT l.template, l.title, t.text, l.template_sha256, l.variables, l.sha256, "
            "l.decimals, l.batch, l.row FROM label l LEFT JOIN template t "
            "ON t.sha256 = l.template_sha256 WHERE l.id = ?");
        for (int64_t id : o.ids) {
            sqlite3_reset(s);
            sqlite3_bind_int64(s, 1, id);
            if (!journal.Step(s))
                throw HostError("reprint: the journal has no label " + std::to_string(id));
            Original r;
            r.id = id;
            r.templateNumber = static_cast<unsigned>(sqlite3_column_int64(s, 0));
            r.title = Column(s, 1);
            r.body = Column(s, 2);
            r.templateSha256 = Column(s, 3);
            r.variables = Column(s, 4);
            r.sha256 = Column(s, 5);
            r.decimals = static_cast<unsigned>(sqlite3_column_int64(s, 6));
            r.batch = sqlite3_column_int64(s, 7);
            r.row = sqlite3_column_int64(s, 8);
            if (CSha256::HexOf(r.body) != r.templateSha256)
                throw HostError("reprint: label " + std::to_string(id) +
                                ": the journal's template text does not match its SHA-256 " +
                                r.templateSha256 + ": refused");
            originals.push_back(std::move(r));
        }
    }
    int status = 0;
    for (const Original& r : originals) {
        // Template N of a text that holds only it, behind N empty ones: the driver renders it
        // and journals it under its own number.
        std::string text;
        for (unsigned i = 0; i < r.templateNumber; ++i)
            text += "[BEGIN]\r\n[END]\r\n";
        text += "[BEGIN] " + r.title + "\r\n" + r.body + "[END]\r\n";
        settings.Set("Zebra.ConfigFile", text);
        Session session(driver, settings);
        if (session.Start() != 1)
            throw HostError("reprint: the driver did not start: " + session.StartFailure());
        session.TakeMessages();
        session.RequireConnection("reprint");
        for (const auto& [tag, value] : Variables(r))
            if (session.WriteVariable(tag, value) != 1)
                throw HostError("reprint: label " + std::to_string(r.id) + ": variable " +
                                std::to_string(tag) + ": " + session.ExplainFailure(std::nullopt));
        if (r.batch != 0) {
            SetDriverStatus(session, "JOURNAL.BATCH", static_cast<double>(r.batch));
            SetDriverStatus(session, "JOURNAL.ROW", static_cast<double>(r.row));
        }
        SetDriverStatus(session, "JOURNAL.REPRINT", static_cast<double>(r.id));
        if (session.Print(r.templateNumber, r.decimals) != 1) {
            std::string why;
            for (const QueuedMessage& m : session.TakeMessages())
                why = m.text;
            if (why.empty())
                why = session.ExplainFailure(r.templateNumber, r.decimals);
            std::cerr << "prandle: reprint of label " << r.id << " not sent: " << why << "\n";
            status = 1;
            session.Stop();
            continue;
        }
        const int64_t id = DriverNumber(session, "JOURNAL.LABEL");
        // The answer that comes after the label tells the journal what became of it.
        if (!EqualNoCase(settings.Text("IO.Type").value_or(""), "File"))
            session.HostStatus();
        session.Stop();
        std::cout << "label " << r.id << " sent again as label " << id << "\n";
    }
    return status;
}

} // namespace host
