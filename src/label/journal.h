// CJournal: the driver's record of every label it prints, a SQLite database in WAL mode that
// several processes may write at once. One row a label, written before its first byte and
// updated as its state is proven; each change is a transaction of its own, so that a process
// that dies leaves every label's last known state.
//
// Tables (schema version 1, PRAGMA user_version):
//
//   template(sha256 TEXT PRIMARY KEY, text BLOB)   a template's body, once per hash
//   session(id, started, process)                  one driver object's life
//   batch(id, started, source, source_sha256)      a host's run over one data file
//   label(id, time, printer, template, title, template_sha256, variables, decimals, bytes,
//         sha256, state, cause, updated, session, batch, row, reprint_of)
//
// Times are UTC, "2027-01-02T12:52:31.123Z". state is one of
//
//   sending   the row is written, the send has not ended (a process that died while sending)
//   failed    the send failed (cause: why) or the label was refused before it (cause: why)
//   sent      every byte left
//   received  a status answer that came after the label proves the printer read it (cause:
//             the conditions that stop printing, "paper out, head open", or empty)
//   printed   a later answer showed no formats in the receive buffer, no labels remaining and
//             no condition that stops printing
//
// variables is a JSON object of the variables the template's tags use, as the label got them:
// {"1": "Widget", "5": 12.5}; a text that is not valid UTF-8 is {"bytes": "<hex>"}, a number
// that is not finite {"number": "inf"}, a variable that holds neither null.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>

struct sqlite3;
struct sqlite3_stmt;

// Current UTC time as the journal writes it.
std::string JournalTimeNow();

class CJournal {
  public:
    struct Label {
        std::string printer; // "Ethernet 127.0.0.1:9100"
        unsigned templateNumber = 0;
        std::string title;
        std::string_view templateText;
        std::string templateSha256;
        std::string variables; // JSON, see above
        unsigned decimals = 0;
        uint64_t bytes = 0;
        std::string sha256;
        int64_t batch = 0; // 0: none
        int64_t row = 0;   // 0: none
        int64_t reprintOf = 0;
    };

    // Nothing is opened before the first call that needs the database. busyMs bounds each wait
    // for another writer of the file.
    CJournal(std::string path, unsigned busyMs);
    ~CJournal();
    CJournal(const CJournal&) = delete;
    CJournal& operator=(const CJournal&) = delete;

    const std::string& Path() const { return m_path; }
    // Every call below opens the database first if it is not open; false with error set (a
    // sentence naming the file and SQLite's reason) when it cannot be written.
    bool Open(std::string& error);
    // A row in state "sending"; id is its number.
    bool Begin(const Label& label, int64_t& id, std::string& error);
    // "sent", or "failed" with cause.
    bool Ended(int64_t id, bool sent, std::string_view cause, std::string& error);
    // Labels first..last of this object still "sent" or "received" become received (cause:
    // the stopping conditions, "" for none) or printed.
    bool Proven(int64_t first, int64_t last, bool printed, std::string_view cause,
                std::string& error);
    // Of labels first..last of this object still "sent" or "received", all but the last
    // waiting printed: the printer works its labels off in the order it got them.
    bool PrintedBefore(int64_t first, int64_t last, int64_t waiting, std::string& error);
    // A new batch; id its number.
    bool NewBatch(std::string_view source, std::string_view sourceSha256, int64_t& id,
                  std::string& error);
    // Whether batch id exists (false with error set also when the file cannot be read).
    bool BatchExists(int64_t id, std::string& error);
    // The SHA-256 of label id's bytes; false with error set when there is no such row.
    bool LabelSha256(int64_t id, std::string& sha256, std::string& error);

  private:
    bool OpenOnce(std::string& error);
    bool Exec(const char* sql, std::string& error);
    bool Prepare(sqlite3_stmt*& statement, const char* sql, std::string& error);
    bool Fail(const char* what, std::string& error);
    // Column 0, as text, of the row of table that sql (one ? for the id) selects; false with
    // error set when there is no such row or the file cannot be read.
    bool ReadById(const char* sql, const char* table, int64_t id, std::string& column,
                  std::string& error);
    // Runs a prepared statement that returns no row; resets it.
    bool Step(sqlite3_stmt* statement, const char* what, std::string& error);
    void CloseDatabase();

    std::string m_path;
    unsigned m_busyMs;
    sqlite3* m_db = nullptr;
    bool m_busy = false; // the latest failure was another process holding the file
    int64_t m_session = 0;
    sqlite3_stmt* m_insertTemplate = nullptr;
    sqlite3_stmt* m_insertLabel = nullptr;
    sqlite3_stmt* m_ended = nullptr;
    sqlite3_stmt* m_received = nullptr;
    sqlite3_stmt* m_printed = nullptr;
    sqlite3_stmt* m_printedBefore = nullptr;
    // Template hashes known to be in the file: each is written once per object.
    std::unordered_set<std::string> m_templates;
};
