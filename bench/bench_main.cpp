// Runs every benchmark, shows Google Benchmark's table, then a summary computed from the same
// run: the ratios of the print path to its floor and to the reference, the driver's share of
// the wire time, and each growth family's cost per unit of N.
//
// Times are CPU time per iteration. The three print benchmarks run several repetitions, taken
// in turns with everything else (random interleaving, on unless the command line sets it), and
// their medians go into the ratios, so that a slow spell of a shared machine falls on all three.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

#include <unistd.h>

#include "bench_names.h"

namespace {

using Run = benchmark::BenchmarkReporter::Run;

// 9600 baud, 7 data bits, even parity, 2 stop bits: a start bit and 10 more per character.
constexpr double kBaud = 9600.0;
constexpr double kBitsPerCharacter = 11.0;

constexpr double kGoalPrintOverFloor = 1.5;
constexpr double kGoalReferenceOverPrint = 4.0;

double Seconds(const Run& run) {
    return run.GetAdjustedCPUTime() / benchmark::GetTimeUnitMultiplier(run.time_unit);
}

// Keeps every run the console shows, then writes the summary.
class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    // Colours only on a terminal, so that a saved run reads as plain text.
    SummaryReporter() : ConsoleReporter(isatty(STDOUT_FILENO) ? OO_ColorTabular : OO_Tabular) {}

    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs) {
            if (run.error_occurred) {
                ++m_errors;
                continue;
            }
            m_runs.push_back(run);
        }
    }

    int Errors() const { return m_errors; }

    // Prints the summary; false when a figure is missing.
    bool PrintSummary() const {
        bool complete = PrintRatios();
        std::printf("\n== Growth (CPU time per unit of N)\n");
        for (const char* family :
             {bench::kStripComments, bench::kSubstConfString, bench::kPrintTemplateK,
              bench::kLintTemplates, bench::kLintTemplatesNested})
            complete = PrintGrowth(family) && complete;
        return complete;
    }

  private:
    // The ratios and the share of the wire time.
    bool PrintRatios() const {
        std::printf("\n== Print path, 1 KiB body with 20 numeric tags, 3 decimals "
                    "(CPU time per label, median of the repetitions)\n");
        const Run* print = Median(bench::kPrintDriver);
        const Run* floor = Median(bench::kPrintFloor);
        const Run* reference = Median(bench::kPrintReference);
        if (!print || !floor || !reference) {
            std::printf("missing: a print benchmark did not run\n");
            return false;
        }
        for (const Run* run : {print, floor, reference})
            std::printf("%-32s %10.1f ns\n", run->run_name.function_name.c_str(),
                        Seconds(*run) * 1e9);
        const double printOverFloor = Seconds(*print) / Seconds(*floor);
        const double referenceOverPrint = Seconds(*reference) / Seconds(*print);
        std::printf("ratio print/floor      = %.2f  (goal <= %.1f: %s)\n", printOverFloor,
                    kGoalPrintOverFloor, printOverFloor <= kGoalPrintOverFloor ? "met" : "NOT met");
        std::printf("ratio reference/print  = %.2f  (goal >= %.1f: %s)\n", referenceOverPrint,
                    kGoalReferenceOverPrint,
                    referenceOverPrint >= kGoalReferenceOverPrint ? "met" : "NOT met");

        std::printf("\n== Share of the wire time (9600 baud, 7 data bits, even parity, "
                    "2 stop bits: 11 bits a character)\n");
        const auto bytes = print->counters.find(bench::kLabelBytesCounter);
        if (bytes == print->counters.end()) {
            std::printf("missing: the label's size\n");
            return false;
        }
        const double wire = bytes->second.value * kBitsPerCharacter / kBaud;
        const double share = Seconds(*print) / wire;
        std::printf("label %.0f bytes: wire %.4f s, driver %.3f us, share %.2e (%.5f %%)\n",
                    bytes->second.value, wire, Seconds(*print) * 1e6, share, share * 100.0);
        return true;
    }

    const Run* Median(const std::string& family) const {
        for (const Run& run : m_runs)
            if (run.run_name.function_name == family && run.run_type == Run::RT_Aggregate &&
                run.aggregate_name == "median")
                return &run;
        return nullptr;
    }

    // Each point's cost per unit of N, and its cost per unit beyond the smallest point's N
    // (which leaves out what every call costs whatever N is): both stay level when the cost
    // grows linearly, and the second grows with N where it does not.
    bool PrintGrowth(const std::string& family) const {
        static const std::map<std::string, const char*> kUnits = {
            {bench::kStripComments, "bytes of text"},
            {bench::kSubstConfString, "tags"},
            {bench::kPrintTemplateK, "bytes read up to template k"},
            {bench::kLintTemplates, "bytes of text, comments holding [END]"},
            {bench::kLintTemplatesNested, "bytes of text, blocks sharing one [END]"},
        };
        std::printf("%s, N = %s\n", family.c_str(), kUnits.at(family));
        std::vector<const Run*> points;
        for (const Run& run : m_runs) {
            if (run.run_name.function_name != family)
                continue;
            if (run.report_big_o)
                std::printf("  O(N) fit: %.3f ns per unit\n", Seconds(run) * 1e9);
            else if (run.report_rms)
                // A relative figure, which the library keeps undivided by the time unit.
                std::printf("  O(N) fit RMS: %.1f %%\n", run.GetAdjustedCPUTime() * 100.0);
            else if (run.run_type == Run::RT_Iteration && run.complexity_n > 0)
                points.push_back(&run);
        }
        if (points.empty()) {
            std::printf("  missing: no run\n");
            return false;
        }
        std::sort(points.begin(), points.end(),
                  [](const Run* a, const Run* b) { return a->complexity_n < b->complexity_n; });
        std::printf("  %12s %16s %12s %22s\n", "N", "time", "per unit", "per unit beyond first");
        const double n0 = static_cast<double>(points.front()->complexity_n);
        const double t0 = Seconds(*points.front()) * 1e9;
        double lowest = 0, highest = 0;
        for (size_t i = 0; i < points.size(); ++i) {
            const double n = static_cast<double>(points[i]->complexity_n);
            const double t = Seconds(*points[i]) * 1e9;
            std::printf("  %12.0f %13.1f ns %9.3f ns", n, t, t / n);
            if (i > 0) {
                const double beyond = (t - t0) / (n - n0);
                std::printf(" %19.3f ns", beyond);
                lowest = i == 1 || beyond < lowest ? beyond : lowest;
                highest = i == 1 || beyond > highest ? beyond : highest;
            }
            std::printf("\n");
        }
        if (points.size() > 2)
            std::printf("  per unit beyond first: %.3f .. %.3f ns (max/min %.2f)\n", lowest,
                        highest, highest / lowest);
        return true;
    }

    std::vector<Run> m_runs;
    int m_errors = 0;
};

} // namespace

int main(int argc, char** argv) {
    std::vector<char*> args(argv, argv + argc);
    bool interleavingSet = false;
    for (int i = 1; i < argc; ++i)
        if (std::strncmp(argv[i], "--benchmark_enable_random_interleaving", 38) == 0)
            interleavingSet = true;
    char interleave[] = "--benchmark_enable_random_interleaving=true";
    if (!interleavingSet)
        args.push_back(interleave);
    int count = static_cast<int>(args.size());
    benchmark::Initialize(&count, args.data());
    if (benchmark::ReportUnrecognizedArguments(count, args.data()))
        return 2;

    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // A figure missing because of --benchmark_filter is no failure; a benchmark that failed is.
    reporter.PrintSummary();
    benchmark::Shutdown();
    return reporter.Errors() == 0 ? 0 : 1;
}
