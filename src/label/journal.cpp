#include "journal.h"

#include <sqlite3.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>
#include <thread>

namespace {

constexpr int kSchemaVersion = 1;

// The schema, made in one transaction by whichever process comes first. The (batch, row)
// index answers a resume's question for one row, the time index a list from a time on; the
// proof of a state reads the range of ids of one session through the primary key.
constexpr const char* kSchema = R"sql(
CREATE TABLE IF NOT EXISTS template(sha256 TEXT PRIMARY KEY, text BLOB NOT NULL) WITHOUT ROWID;
CREATE TABLE IF NOT EXISTS session(id INTEGER PRIMARY KEY, started TEXT NOT NULL,
  process INTEGER NOT NULL);
CREATE TABLE IF NOT EXISTS batch(id INTEGER PRIMARY KEY, started TEXT NOT NULL,
  source TEXT NOT NULL, source_sha256 TEXT NOT NULL);
CREATE INDEX IF NOT EXISTS batch_source ON batch(source, id);
CREATE TABLE IF NOT EXISTS label(
  id INTEGER PRIMARY KEY,
  time TEXT NOT NULL,
  printer TEXT NOT NULL,
  template INTEGER NOT NULL,
  title TEXT NOT NULL,
  template_sha256 TEXT NOT NULL,
  variables TEXT NOT NULL,
  decimals INTEGER NOT NULL,
  bytes INTEGER NOT NULL,
  sha256 TEXT NOT NULL,
  state TEXT NOT NULL,
  cause TEXT NOT NULL DEFAULT '',
  updated TEXT NOT NULL,
  session INTEGER NOT NULL,
  batch INTEGER,
  row INTEGER,
  reprint_of INTEGER);
CREATE INDEX IF NOT EXISTS label_batch_row ON label(batch, row) WHERE batch IS NOT NULL;
CREATE INDEX IF NOT EXISTS label_time ON label(time);
)sql";

} // namespace

std::string JournalTimeNow() {
    const auto now = std::chrono::system_clock::now();
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(ms / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    // Written digit by digit: twice a label, where printf cost more than the rest of it.
    char text[] = "0000-00-00T00:00:00.000Z";
    const auto put = [&](size_t at, size_t digits, long long v) {
        for (size_t i = digits; i > 0; --i, v /= 10)
            text[at + i - 1] = static_cast<char>('0' + v % 10);
    };
    put(0, 4, utc.tm_year + 1900LL);
    put(5, 2, utc.tm_mon + 1);
    put(8, 2, utc.tm_mday);
    put(11, 2, utc.tm_hour);
    put(14, 2, utc.tm_min);
    put(17, 2, utc.tm_sec);
    put(20, 3, ms % 1000);
    return text;
}

CJournal::CJournal(std::string path, unsigned busyMs) : m_path(std::move(path)), m_busyMs(busyMs) {}

CJournal::~CJournal() {
    CloseDatabase();
}

void CJournal::CloseDatabase() {
    for (sqlite3_stmt** s :
         {&m_insertTemplate, &m_insertLabel, &m_ended, &m_received, &m_printed, &m_printedBefore}) {
        sqlite3_finalize(*s);
        *s = nullptr;
    }
    if (m_db)
        sqlite3_close(m_db);
    m_db = nullptr;
    m_session = 0;
    m_templates.clear();
}

bool CJournal::Fail(const char* what, std::string& error) {
    const int code = m_db ? sqlite3_errcode(m_db) & 0xFF : SQLITE_NOMEM;
    m_busy = m_busy || code == SQLITE_BUSY || code == SQLITE_LOCKED;
    error =
        "journal " + m_path + ": " + what + ": " + (m_db ? sqlite3_errmsg(m_db) : "out of memory");
    return false;
}

bool CJournal::Exec(const char* sql, std::string& error) {
    if (sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr) == SQLITE_OK)
        return true;
    return Fail("cannot write", error);
}

bool CJournal::Prepare(sqlite3_stmt*& statement, const char* sql, std::string& error) {
    if (sqlite3_prepare_v3(m_db, sql, -1, SQLITE_PREPARE_PERSISTENT, &statement, nullptr) ==
        SQLITE_OK)
        return true;
    return Fail("cannot read", error);
}

bool CJournal::Step(sqlite3_stmt* statement, const char* what, std::string& error) {
    const int rc = sqlite3_step(statement);
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
    if (rc == SQLITE_DONE || rc == SQLITE_ROW)
        return true;
    return Fail(what, error);
}

bool CJournal::Open(std::string& error) {
    if (m_db)
        return true;
    // A file that another process is making, or turning to WAL, answers busy at once rather
    // than through the busy handler: the whole opening is tried again within the busy time.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(m_busyMs);
    for (;;) {
        if (OpenOnce(error))
            return true;
        if (!m_busy || std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

bool CJournal::OpenOnce(std::string& error) {
    m_busy = false;
    const int rc =
        sqlite3_open_v2(m_path.c_str(), &m_db,
                        SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
    if (rc != SQLITE_OK) {
        Fail("cannot open", error);
        CloseDatabase();
        return false;
    }
    sqlite3_busy_timeout(m_db, static_cast<int>(m_busyMs));
    // A killed process loses no commit in WAL mode with NORMAL synchronisation; only a power
    // cut may take the latest ones. A full sync would cost a disk flush per state change.
    // Small pages: a label's row fits one, and each state change writes one page to the WAL.
    // (The page size holds only for a new file.) A checkpoint every few thousand pages writes
    // the hot pages, the last of the table and of its indexes, once for many labels.
    bool ok = Exec("PRAGMA page_size=1024", error) && Exec("PRAGMA journal_mode=WAL", error) &&
              Exec("PRAGMA synchronous=NORMAL", error) &&
              Exec("PRAGMA wal_autocheckpoint=8000", error) && Exec("BEGIN IMMEDIATE", error);
    if (ok) {
        ok = Exec(kSchema, error) && Exec("PRAGMA user_version=1", error);
        sqlite3_stmt* s = nullptr;
        if (ok && Prepare(s, "INSERT INTO session(started, process) VALUES(?, ?)", error)) {
            const std::string now = JournalTimeNow();
            sqlite3_bind_text(s, 1, now.c_str(), -1, SQLITE_TRANSIENT);
            sqlite3_bind_int64(s, 2, getpid());
            ok = Step(s, "cannot write", error);
            m_session = sqlite3_last_insert_rowid(m_db);
        } else {
            ok = false;
        }
        sqlite3_finalize(s);
        ok = ok && Exec("COMMIT", error);
        if (!ok)
            sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
    }
    static_assert(kSchemaVersion == 1);
    ok = ok &&
         Prepare(m_insertTemplate, "INSERT OR IGNORE INTO template(sha256, text) VALUES(?, ?)",
                 error) &&
         Prepare(m_insertLabel,
                 "INSERT INTO label(time, printer, template, title, template_sha256, variables, "
                 "decimals, bytes, sha256, state, updated, session, batch, row, reprint_of) "
                 "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, 'sending', ?1, ?10, ?11, ?12, ?13)",
                 error) &&
         Prepare(m_ended, "UPDATE label SET state = ?2, cause = ?3, updated = ?4 WHERE id = ?1",
                 error) &&
         Prepare(m_received,
                 "UPDATE label SET state = 'received', cause = ?4, updated = ?5 "
                 "WHERE session = ?1 AND id BETWEEN ?2 AND ?3 AND state IN ('sent', 'received') "
                 "AND (state = 'sent' OR cause IS NOT ?4)",
                 error) &&
         Prepare(m_printed,
                 "UPDATE label SET state = 'printed', cause = '', updated = ?4 "
                 "WHERE session = ?1 AND id BETWEEN ?2 AND ?3 AND state IN ('sent', 'received')",
                 error) &&
         Prepare(m_printedBefore,
                 "UPDATE label SET state = 'printed', cause = '', updated = ?5 "
                 "WHERE session = ?1 AND id BETWEEN ?2 AND ?3 AND state IN ('sent', 'received') "
                 "AND id NOT IN (SELECT id FROM label WHERE session = ?1 AND id BETWEEN ?2 AND "
                 "?3 AND state IN ('sent', 'received') ORDER BY id DESC LIMIT ?4)",
                 error);
    if (!ok) {
        CloseDatabase();
        return false;
    }
    return true;
}

bool CJournal::Begin(const Label& l, int64_t& id, std::string& error) {
    if (!Open(error))
        return false;
    if (!m_templates.contains(l.templateSha256)) {
        sqlite3_bind_text(m_insertTemplate, 1, l.templateSha256.data(),
                          static_cast<int>(l.templateSha256.size()), SQLITE_STATIC);
        sqlite3_bind_blob64(m_insertTemplate, 2, l.templateText.data(), l.templateText.size(),
                            SQLITE_STATIC);
        if (!Step(m_insertTemplate, "cannot write", error))
            return false;
        m_templates.insert(l.templateSha256);
    }
    const std::string now = JournalTimeNow();
    sqlite3_stmt* s = m_insertLabel;
    sqlite3_bind_text(s, 1, now.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 2, l.printer.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 3, l.templateNumber);
    sqlite3_bind_text(s, 4, l.title.c_str(), static_cast<int>(l.title.size()), SQLITE_STATIC);
    sqlite3_bind_text(s, 5, l.templateSha256.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 6, l.variables.c_str(), static_cast<int>(l.variables.size()),
                      SQLITE_STATIC);
    sqlite3_bind_int64(s, 7, l.decimals);
    sqlite3_bind_int64(s, 8, static_cast<sqlite3_int64>(l.bytes));
    sqlite3_bind_text(s, 9, l.sha256.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_int64(s, 10, m_session);
    const auto optional = [&](int index, int64_t v) {
        if (v != 0)
            sqlite3_bind_int64(s, index, v);
        else
            sqlite3_bind_null(s, index);
    };
    optional(11, l.batch);
    optional(12, l.row);
    optional(13, l.reprintOf);
    if (!Step(s, "cannot write", error))
        return false;
    id = sqlite3_last_insert_rowid(m_db);
    return true;
}

bool CJournal::Ended(int64_t id, bool sent, std::string_view cause, std::string& error) {
    if (!Open(error))
        return false;
    const std::string now = JournalTimeNow();
    sqlite3_bind_int64(m_ended, 1, id);
    sqlite3_bind_text(m_ended, 2, sent ? "sent" : "failed", -1, SQLITE_STATIC);
    sqlite3_bind_text(m_ended, 3, cause.data(), static_cast<int>(cause.size()), SQLITE_STATIC);
    sqlite3_bind_text(m_ended, 4, now.c_str(), -1, SQLITE_STATIC);
    return Step(m_ended, "cannot write", error);
}

bool CJournal::Proven(int64_t first, int64_t last, bool printed, std::string_view cause,
                      std::string& error) {
    if (!Open(error))
        return false;
    const std::string now = JournalTimeNow();
    sqlite3_stmt* s = printed ? m_printed : m_received;
    sqlite3_bind_int64(s, 1, m_session);
    sqlite3_bind_int64(s, 2, first);
    sqlite3_bind_int64(s, 3, last);
    if (printed) {
        sqlite3_bind_text(s, 4, now.c_str(), -1, SQLITE_STATIC);
    } else {
        sqlite3_bind_text(s, 4, cause.data(), static_cast<int>(cause.size()), SQLITE_STATIC);
        sqlite3_bind_text(s, 5, now.c_str(), -1, SQLITE_STATIC);
    }
    return Step(s, "cannot write", error);
}

bool CJournal::PrintedBefore(int64_t first, int64_t last, int64_t waiting, std::string& error) {
    if (!Open(error))
        return false;
    const std::string now = JournalTimeNow();
    sqlite3_bind_int64(m_printedBefore, 1, m_session);
    sqlite3_bind_int64(m_printedBefore, 2, first);
    sqlite3_bind_int64(m_printedBefore, 3, last);
    sqlite3_bind_int64(m_printedBefore, 4, waiting);
    sqlite3_bind_text(m_printedBefore, 5, now.c_str(), -1, SQLITE_STATIC);
    return Step(m_printedBefore, "cannot write", error);
}

bool CJournal::NewBatch(std::string_view source, std::string_view sourceSha256, int64_t& id,
                        std::string& error) {
    if (!Open(error))
        return false;
    sqlite3_stmt* s = nullptr;
    if (!Prepare(s, "INSERT INTO batch(started, source, source_sha256) VALUES(?, ?, ?)", error))
        return false;
    const std::string now = JournalTimeNow();
    sqlite3_bind_text(s, 1, now.c_str(), -1, SQLITE_STATIC);
    sqlite3_bind_text(s, 2, source.data(), static_cast<int>(source.size()), SQLITE_STATIC);
    sqlite3_bind_text(s, 3, sourceSha256.data(), static_cast<int>(sourceSha256.size()),
                      SQLITE_STATIC);
    const bool ok = Step(s, "cannot write", error);
    if (ok)
        id = sqlite3_last_insert_rowid(m_db);
    sqlite3_finalize(s);
    return ok;
}

bool CJournal::ReadById(const char* sql, const char* table, int64_t id, std::string& column,
                        std::string& error) {
    if (!Open(error))
        return false;
    sqlite3_stmt* s = nullptr;
    if (!Prepare(s, sql, error))
        return false;
    sqlite3_bind_int64(s, 1, id);
    const int rc = sqlite3_step(s);
    if (rc == SQLITE_ROW) {
        const unsigned char* text = sqlite3_column_text(s, 0);
        column.assign(text ? reinterpret_cast<const char*>(text) : "");
    } else if (rc == SQLITE_DONE) {
        error = "journal " + m_path + ": no " + table + " " + std::to_string(id);
    } else {
        Fail("cannot read", error);
    }
    sqlite3_finalize(s);
    return rc == SQLITE_ROW;
}

bool CJournal::BatchExists(int64_t id, std::string& error) {
    std::string one;
    return ReadById("SELECT 1 FROM batch WHERE id = ?", "batch", id, one, error);
}

bool CJournal::LabelSha256(int64_t id, std::string& sha256, std::string& error) {
    return ReadById("SELECT sha256 FROM label WHERE id = ?", "label", id, sha256, error);
}
