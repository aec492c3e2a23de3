// The program's side of the driver's journal: the batch a print records (the CSV file's
// SHA-256 and each label's data row), --resume from the journal, and the commands journal and
// reprint.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "commands.h"
#include "settings_model.h"

struct sqlite3_stmt;

namespace host {

class Session;
class JournalFile;

// "NAME.journal" beside the settings file FILE (an absolute path), for init.
std::string JournalBeside(const std::string& settingsFile);

// A print's batch in the journal. Without "Journal.Path" in the settings it does nothing
// (and --resume is refused).
class JournalBatch {
  public:
    // Reads the journal for --resume before anything is sent: which rows are known printed and
    // which are of unknown fate; throws HostError when the CSV changed or there is no batch.
    JournalBatch(const PrintOptions& o, const Settings& settings);
    ~JournalBatch();
    JournalBatch(const JournalBatch&) = delete;
    JournalBatch& operator=(const JournalBatch&) = delete;
    // Tells the driver the batch (new, or the one resumed); throws when a required journal
    // cannot take it.
    void Begin(Session& session);
    // Row r is not to be sent: true printed before, false of unknown fate (without
    // --reprint-unknown). Nothing: it is sent, and the driver is told its row.
    std::optional<bool> Skip(Session& session, size_t r);

  private:
    bool m_on = false;
    std::string m_journal, m_source, m_sha256;
    int64_t m_batch = 0; // resumed
    // Resumed: the journal, asked row by row (through its index) as the batch goes on, so
    // that a batch of any size needs the memory of one row.
    std::unique_ptr<JournalFile> m_file;
    sqlite3_stmt* m_rowState = nullptr;
    bool m_reprintUnknown = false;
};

struct JournalOptions {
    std::string file;
    std::string since, until;
    int64_t templateNumber = -1;
    std::string state;
    int64_t batch = 0;
    bool json = false;
    bool csv = false;
};
int Journal(const JournalOptions& o, const GlobalOptions& g);

struct ReprintOptions {
    std::string file;
    std::vector<int64_t> ids;
};
int Reprint(const ReprintOptions& o, const GlobalOptions& g);

} // namespace host
