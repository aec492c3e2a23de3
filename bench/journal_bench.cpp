// The journal's cost: one label printed over loopback TCP with and without "Journal.Path" (the
// cost per label and its share of the print; goals at most 50 us and 5 %), the floor under it
// (a bare commit of one row in WAL), and the question a resume asks of one data row in a
// journal of 1,000,000 labels (goal under 10 ms).
//
// The printer is a thread of this process that reads and drops every byte. The summary after
// the table compares medians of the same run.
#include <benchmark/benchmark.h>

#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <filesystem>
#include <map>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "bench_support.h"
#include "driver_library.h"
#include "journal.h"
#include "request_block.h"

namespace {

constexpr const char* kPrintPlain = "journal/print_tcp_no_journal";
constexpr const char* kPrintJournal = "journal/print_tcp_journal";
constexpr const char* kQueryByRow = "journal/query_by_row_1M";
constexpr const char* kBareCommit = "journal/bare_commit_one_row_wal";
constexpr int64_t kLabels = 1000000;
constexpr double kGoalCostUs = 50.0, kGoalShare = 0.05, kGoalQueryMs = 10.0;

std::string TempPath(const std::string& name) {
    return (std::filesystem::temp_directory_path() /
            ("prandle-journal-bench-" + std::to_string(getpid()) + "-" + name))
        .string();
}

void RemoveJournal(const std::string& path) {
    for (const char* suffix : {"", "-wal", "-shm"})
        std::filesystem::remove(path + suffix);
}

// A printer on 127.0.0.1 that takes every byte and answers nothing.
class Sink {
  public:
    Sink() {
        m_listen = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof a;
        if (bind(m_listen, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
            listen(m_listen, 4) != 0 ||
            getsockname(m_listen, reinterpret_cast<sockaddr*>(&a), &length) != 0)
            throw std::runtime_error("no loopback socket");
        m_port = ntohs(a.sin_port);
        m_thread = std::thread([this] {
            char buffer[65536];
            while (!m_stop) {
                const int fd = accept(m_listen, nullptr, nullptr);
                if (fd < 0)
                    return;
                while (read(fd, buffer, sizeof buffer) > 0) {
                }
                close(fd);
            }
        });
    }
    ~Sink() {
        m_stop = true;
        shutdown(m_listen, SHUT_RDWR);
        close(m_listen);
        m_thread.join();
    }
    uint16_t port() const { return m_port; }

  private:
    int m_listen = -1;
    uint16_t m_port = 0;
    std::atomic<bool> m_stop{false};
    std::thread m_thread;
};

void PrintTcp(benchmark::State& state, bool journal) {
    static Sink sink;
    const std::string path = TempPath("print.journal");
    RemoveJournal(path);
    test::DriverLibrary& driver = test::Driver();
    const std::string templates = bench::Template("label", bench::LabelBody(1024, 20));
    HVALUE record = bench::MakeRecord({{"IO.Type", std::string("Ethernet")},
                                       {"IO.Ethernet.Host", std::string("127.0.0.1")},
                                       {"IO.Ethernet.Port", int32_t{sink.port()}},
                                       {"Zebra.ConfigFile", templates},
                                       {"Journal.Path", journal ? path : std::string()}});
    driver.SetSettingsHandle(record);
    if (driver.StartComm(0, 0, 0, 0) != 1) {
        state.SkipWithError("the driver did not start");
        hvRelease(record);
        return;
    }
    HVALUE value = hvCreate();
    IORequest write = bench::Request(6, 0, 0);
    IORequest print = bench::Request(6, 1, 0, 3);
    double n = 0;
    for (auto _ : state) {
        hvSetDouble(value, ++n);
        if (driver.IO(&write, value) != 1 || driver.IO(&print, value) != 1) {
            state.SkipWithError("a print failed");
            break;
        }
    }
    driver.StopComm(0, 0, 0, 0);
    hvRelease(value);
    hvRelease(record);
    RemoveJournal(path);
}

// A journal of kLabels labels in batches of 10,000 rows, made once.
const std::string& BigJournal() {
    static const std::string path = [] {
        const std::string p = TempPath("big.journal");
        RemoveJournal(p);
        CJournal journal(p, 1000);
        std::string error;
        int64_t batch = 0;
        if (!journal.NewBatch("seed", std::string(64, '0'), batch, error))
            throw std::runtime_error(error);
        sqlite3* db = nullptr;
        sqlite3_open(p.c_str(), &db);
        const std::string fill =
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < " +
            std::to_string(kLabels) +
            ") INSERT INTO label(time, printer, template, title, template_sha256, variables, "
            "decimals, bytes, sha256, state, updated, session, batch, row) SELECT "
            "'2027-01-02T12:00:00.000Z', 'Ethernet 127.0.0.1:9100', 0, 'row', 'x', "
            "'{\"1\": ' || i || '}', 0, 30, 'y', 'printed', '2027-01-02T12:00:00.000Z', 1, "
            "1 + (i - 1) / 10000, 1 + (i - 1) % 10000 FROM n";
        if (sqlite3_exec(db, fill.c_str(), nullptr, nullptr, nullptr) != SQLITE_OK)
            throw std::runtime_error(sqlite3_errmsg(db));
        sqlite3_close(db);
        return p;
    }();
    return path;
}

void QueryByRow(benchmark::State& state) {
    sqlite3* db = nullptr;
    sqlite3_open_v2(BigJournal().c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "SELECT id, state FROM label WHERE batch = ? AND row = ? ORDER BY id",
                       -1, &s, nullptr);
    int64_t i = 0, found = 0;
    for (auto _ : state) {
        i = (i * 7919 + 13) % kLabels;
        sqlite3_bind_int64(s, 1, 1 + i / 10000);
        sqlite3_bind_int64(s, 2, 1 + i % 10000);
        while (sqlite3_step(s) == SQLITE_ROW)
            ++found;
        sqlite3_reset(s);
    }
    if (found < static_cast<int64_t>(state.iterations()))
        state.SkipWithError("a row was not found");
    sqlite3_finalize(s);
    sqlite3_close(db);
}

// The floor under the journal's cost: a commit of one small row, alone in its transaction, in
// a WAL file set up as the journal's (1 KB pages, synchronous NORMAL, shared locking). A label
// needs two: its row before the first byte, its state after the last.
void BareCommit(benchmark::State& state) {
    const std::string path = TempPath("bare.journal");
    RemoveJournal(path);
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    sqlite3_exec(db,
                 "PRAGMA page_size=1024; PRAGMA journal_mode=WAL; PRAGMA synchronous=NORMAL; "
                 "PRAGMA wal_autocheckpoint=8000; CREATE TABLE t(id INTEGER PRIMARY KEY, "
                 "state TEXT NOT NULL)",
                 nullptr, nullptr, nullptr);
    sqlite3_stmt* s = nullptr;
    sqlite3_prepare_v2(db, "INSERT INTO t(state) VALUES('sending')", -1, &s, nullptr);
    for (auto _ : state) {
        if (sqlite3_step(s) != SQLITE_DONE) {
            state.SkipWithError(sqlite3_errmsg(db));
            break;
        }
        sqlite3_reset(s);
    }
    sqlite3_finalize(s);
    sqlite3_close(db);
    RemoveJournal(path);
}

class Summary : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& r : runs)
            if (!r.error_occurred && r.run_type == Run::RT_Iteration)
                m_seconds[r.run_name.function_name].push_back(
                    r.GetAdjustedRealTime() / benchmark::GetTimeUnitMultiplier(r.time_unit));
    }
    double Median(const char* name) {
        std::vector<double>& v = m_seconds[name];
        if (v.empty())
            return 0;
        std::sort(v.begin(), v.end());
        return v[v.size() / 2];
    }

  private:
    std::map<std::string, std::vector<double>> m_seconds;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::RegisterBenchmark(kPrintPlain, PrintTcp, false)->Repetitions(5);
    benchmark::RegisterBenchmark(kPrintJournal, PrintTcp, true)->Repetitions(5);
    benchmark::RegisterBenchmark(kQueryByRow, QueryByRow);
    benchmark::RegisterBenchmark(kBareCommit, BareCommit)->Repetitions(5);
    benchmark::Initialize(&argc, argv);
    Summary summary;
    benchmark::RunSpecifiedBenchmarks(&summary);
    const double plain = summary.Median(kPrintPlain), journal = summary.Median(kPrintJournal);
    if (plain > 0 && journal > 0) {
        const double cost = journal - plain;
        std::printf("\njournal: %.1f us a label over loopback TCP (goal at most %.0f us), %.1f %% "
                    "of the print of %.1f us (goal at most %.0f %%)\n",
                    cost * 1e6, kGoalCostUs, 100 * cost / plain, plain * 1e6, 100 * kGoalShare);
    }
    if (const double bare = summary.Median(kBareCommit); bare > 0 && plain > 0)
        std::printf("journal: a bare commit of one row in WAL %.1f us; the two of a label %.1f "
                    "us, %.0f %% of the print\n",
                    bare * 1e6, 2 * bare * 1e6, 100 * 2 * bare / plain);
    if (const double q = summary.Median(kQueryByRow); q > 0)
        std::printf("journal: a query by row in %lld labels %.3f ms (goal under %.0f ms)\n",
                    static_cast<long long>(kLabels), q * 1e3, kGoalQueryMs);
    RemoveJournal(TempPath("big.journal"));
    benchmark::Shutdown();
    return 0;
}
