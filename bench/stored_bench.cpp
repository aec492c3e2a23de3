// Bytes on the wire a label, each example template printed whole and as a stored format, over
// TCP and over a serial line (the stand-in printer's pseudo-terminal), and the labels a minute
// that a 9600 baud 7E2 line carries at that size. Every byte the driver sends counts: the
// download, the directory queries, the recalls. The built libprandle.so prints through its
// exports; the host program's stand-in printer runs in this process.
//
// Each benchmark prints a run of kLabels labels (the rows of examples/batch.csv over and over
// for the shipping label) on a fresh connection, as a production run starts, and reports the
// interface's byte count divided by the labels.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "config_data.h"
#include "driver_library.h"
#include "listener.h"
#include "ostrel.h"
#include "request_block.h"

namespace {

constexpr double kBitsPerByte = 11.0; // a start bit, 7 data bits, parity, 2 stop bits
constexpr double kBaud = 9600.0;
constexpr int kLabels = 100;
constexpr double kGoalShippingPerMinute = 290.0;

struct Example {
    const char* name;
    uint16_t label;
    uint16_t decimals;
    // Variable number and text, one list a label; used in turn.
    std::vector<std::vector<std::pair<uint16_t, std::string>>> rows;
};

const Example kExamples[] = {
    {"shipping",
     0,
     1,
     {{{1, "Acme Tools, Inc."},
       {2, "12 Mill Road"},
       {3, "62701 Springfield"},
       {4, "ORD-100231"},
       {5, "12.5"},
       {6, "2024-05-02"}},
      {{1, "Miller & Sons"},
       {2, "4 Harbour Street"},
       {3, "PO1 2AB Portsmouth"},
       {4, "ORD-100232"},
       {5, "3.25"},
       {6, "2024-05-02"}},
      {{1, "The \"Corner\" Shop"},
       {2, "Via Roma 8"},
       {3, "00184 Roma"},
       {4, "ORD-100233"},
       {5, "0.8"},
       {6, "2024-05-03"}}}},
    {"product", 1, 2, {{{10, "Torx screwdriver T20"}, {11, "SD-T20-150"}, {12, "7.5"}}}},
    {"pallet", 2, 0, {{{20, "P-000017"}, {21, "24"}, {22, "Roma"}}}},
};

std::string Templates() {
    std::FILE* f = std::fopen(PRANDLE_EXAMPLES "/labels.zpl", "rb");
    std::string text;
    if (f) {
        char chunk[4096];
        for (size_t n; (n = std::fread(chunk, 1, sizeof chunk, f)) > 0;)
            text.append(chunk, n);
        std::fclose(f);
    }
    return text;
}

struct Figure {
    double bytesPerLabel = 0;
};
std::map<std::string, Figure> g_figures;

void BytesALabel(benchmark::State& state, const Example& example, bool serial, bool stored) {
    auto& driver = test::Driver();
    const std::string dir = std::filesystem::temp_directory_path() /
                            ("prandle-stored-bench-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir);
    const std::string pty = dir + "/printer";
    std::filesystem::remove(pty);
    std::FILE* sink = std::fopen("/dev/null", "w");
    host::ListenOptions o;
    o.port = 0;
    if (serial)
        o.serial = pty;
    double bytes = 0;
    int printed = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto printer = std::make_unique<host::StandInPrinter>(o, sink, sink);
        std::thread serving([&] { printer->Run(); });
        CConfigData bag;
        if (serial) {
            bag.PutStr("IO.Type", "Serial");
            bag.PutStr("IO.Serial.Device", pty.c_str());
            bag.PutUInt("IO.Serial.DataBits", 8);
            bag.PutUInt("IO.Serial.Parity", 0);
            bag.PutUInt("IO.Serial.StopBits", 0);
        } else {
            bag.PutStr("IO.Type", "Ethernet");
            bag.PutStr("IO.Ethernet.Host", "127.0.0.1");
            bag.PutUInt("IO.Ethernet.Port", printer->Port());
        }
        bag.PutUInt("IO.TimeoutMs", 2000);
        bag.PutInt("Zebra.StoredFormats", stored ? 1 : 0);
        bag.PutStr("Zebra.ConfigFile", Templates().c_str());
        HVALUE record = hvCreate();
        bag.CopyToHVALUE(record);
        driver.SetSettingsHandle(record);
        HVALUE value = hvCreate();
        state.ResumeTiming();
        if (driver.StartComm(0, 0, 0, 0) != 1) {
            state.SkipWithError("the driver did not start");
        } else {
            for (int i = 0; i < kLabels; ++i) {
                for (const auto& [variable, text] : example.rows[i % example.rows.size()]) {
                    hvSetString(value, text.c_str());
                    IORequest w = bench::Request(6, 0, variable);
                    driver.IO(&w, value);
                }
                IORequest p = bench::Request(6, 1, example.label, example.decimals);
                if (driver.IO(&p, value) != 1) {
                    state.SkipWithError("a label was not sent");
                    break;
                }
            }
            IORequest sent = bench::Request(5, 65535, 0, 2);
            sent.N4 = 1;
            driver.IO(&sent, value);
            double n = 0;
            hvGetDouble(value, &n);
            bytes += n;
            printed += kLabels;
        }
        state.PauseTiming();
        driver.StopComm(0, 0, 0, 0);
        printer->Stop();
        serving.join();
        printer.reset();
        hvRelease(value);
        hvRelease(record);
        state.ResumeTiming();
    }
    std::fclose(sink);
    std::filesystem::remove_all(dir);
    if (printed == 0)
        return;
    const double perLabel = bytes / printed;
    state.counters["bytes_per_label"] = perLabel;
    state.counters["labels_per_minute_9600_7E2"] = 60.0 * kBaud / (kBitsPerByte * perLabel);
    g_figures[std::string(example.name) + (serial ? " serial" : " tcp") +
              (stored ? " stored" : " full")] = {perLabel};
}

void Register() {
    for (const Example& e : kExamples)
        for (bool serial : {false, true})
            for (bool stored : {false, true})
                benchmark::RegisterBenchmark((std::string("bytes_a_label/") + e.name +
                                              (serial ? "/serial" : "/tcp") +
                                              (stored ? "/stored" : "/full"))
                                                 .c_str(),
                                             [&e, serial, stored](benchmark::State& s) {
                                                 BytesALabel(s, e, serial, stored);
                                             })
                    ->Iterations(1)
                    ->Unit(benchmark::kMillisecond);
}

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    Register();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    std::printf("\n== Bytes on the wire a label (runs of %d labels, each on a new connection; "
                "downloads and directory queries included), labels a minute at 9600 baud 7E2 "
                "(11 bits a byte)\n",
                kLabels);
    std::printf("%-10s %-7s %10s %10s %8s %12s %12s\n", "template", "link", "full", "stored",
                "ratio", "full/min", "stored/min");
    bool met = true;
    bool complete = true;
    for (const Example& e : kExamples)
        for (const char* link : {"tcp", "serial"}) {
            const std::string key = std::string(e.name) + " " + link;
            const auto full = g_figures.find(key + " full");
            const auto stored = g_figures.find(key + " stored");
            if (full == g_figures.end() || stored == g_figures.end()) {
                complete = false;
                continue;
            }
            const auto perMinute = [](double b) { return 60.0 * kBaud / (kBitsPerByte * b); };
            const double f = full->second.bytesPerLabel;
            const double s = stored->second.bytesPerLabel;
            std::printf("%-10s %-7s %10.1f %10.1f %8.2f %12.1f %12.1f\n", e.name, link, f, s, f / s,
                        perMinute(f), perMinute(s));
            if (std::string(e.name) == "shipping" && std::string(link) == "serial") {
                met = perMinute(s) >= kGoalShippingPerMinute;
                std::printf("goal: the shipping label stored over the serial line at least %.0f a "
                            "minute: %.1f, %s\n",
                            kGoalShippingPerMinute, perMinute(s), met ? "met" : "NOT met");
            }
        }
    return complete && met ? 0 : 1;
}
