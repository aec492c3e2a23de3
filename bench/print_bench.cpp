// One label through drvIO, beside what the same bytes cost at the least (a floor: the bytes and
// the numbers' digits copied) and with a std::ostringstream substitution kept from label to
// label (the reference); and how the print of template k grows with k.
#include <benchmark/benchmark.h>

#include <charconv>
#include <cstring>
#include <locale>
#include <memory>
#include <sstream>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "bench_names.h"
#include "bench_support.h"

namespace {

using bench::Driver;

constexpr size_t kBodyBytes = 1024;
constexpr size_t kTags = 20;
constexpr int16_t kDecimals = 3;
constexpr uint16_t kVariables = 51;

// The label of the ratio benchmarks: its body, the literal runs around its tags and the
// number each tag names.
struct PrintCase {
    std::string body;
    std::vector<std::string> literals; // literals[i] precedes tag i; the last one ends the body
    std::vector<double> numbers;       // the variable of tag i
    std::vector<double> variables;     // all of them, as written to the driver
};

const PrintCase& Case() {
    static const PrintCase c = [] {
        PrintCase p;
        p.body = bench::LabelBody(kBodyBytes, kTags);
        for (uint16_t v = 0; v < kVariables; ++v)
            p.variables.push_back(bench::VariableValue(v));
        size_t copyStart = 0;
        for (size_t amp = p.body.find('&'); amp != std::string::npos;
             amp = p.body.find('&', copyStart)) {
            p.literals.push_back(p.body.substr(copyStart, amp - copyStart));
            const int tag = (p.body[amp + 1] - '0') * 10 + (p.body[amp + 2] - '0');
            p.numbers.push_back(p.variables[static_cast<size_t>(tag)]);
            copyStart = amp + 3;
        }
        p.literals.push_back(p.body.substr(copyStart));
        return p;
    }();
    return c;
}

// Every tag of the generated bodies is "&" and two digits naming a number variable. out is
// reused from label to label, as a program that prints many keeps its stream.
std::string_view ReferenceSubst(std::ostringstream& out, std::string_view body, int decimals,
                                const std::vector<double>& variables) {
    out.str("");
    out.imbue(std::locale::classic());
    out.setf(std::ios::fixed, std::ios::floatfield);
    out.precision(decimals);
    size_t copyStart = 0;
    for (size_t amp = body.find('&'); amp != std::string_view::npos;
         amp = body.find('&', copyStart)) {
        out << body.substr(copyStart, amp - copyStart);
        const int tag = (body[amp + 1] - '0') * 10 + (body[amp + 2] - '0');
        out << variables[static_cast<size_t>(tag)];
        copyStart = amp + 3;
    }
    out << body.substr(copyStart);
    return out.view();
}

std::string ReferenceSubst(std::string_view body, int decimals,
                           const std::vector<double>& variables) {
    std::ostringstream out;
    return std::string(ReferenceSubst(out, body, decimals, variables));
}

// The driver started on templates with every variable written; null (and the benchmark
// skipped) when any step fails.
std::unique_ptr<Driver> StartDriver(benchmark::State& state, const std::string& templates,
                                    const std::vector<double>& variables,
                                    const std::string& filePath = "") {
    try {
        auto driver = std::make_unique<Driver>(templates, filePath);
        for (uint16_t v = 0; v < variables.size(); ++v)
            if (driver->WriteNumber(v, variables[v]) != 1)
                throw std::runtime_error("variable write failed");
        return driver;
    } catch (const std::exception& e) {
        state.SkipWithError(e.what());
        return nullptr;
    }
}

void PrintThroughDriver(benchmark::State& state) {
    const PrintCase& c = Case();
    const auto driver = StartDriver(state, bench::Template("ratio", c.body), c.variables);
    if (!driver)
        return;
    if (driver->Print(0, kDecimals) != 1 ||
        bench::Memory().last != ReferenceSubst(c.body, kDecimals, c.variables)) {
        state.SkipWithError("the driver's label differs from the reference");
        return;
    }
    for (auto _ : state) {
        if (driver->Print(0, kDecimals) != 1) {
            state.SkipWithError("print failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bench::Memory().last.size()));
    state.counters[bench::kLabelBytesCounter] = static_cast<double>(bench::Memory().last.size());
}

// The least a print does: the label's bytes copied, each number's digits (those the print
// writes, made once before the loop) copied in their place.
void PrintFloor(benchmark::State& state) {
    const PrintCase& c = Case();
    std::vector<std::string> digits;
    for (double n : c.numbers) {
        char text[64];
        digits.emplace_back(
            text, std::to_chars(text, text + sizeof text, n, std::chars_format::fixed, kDecimals).ptr);
    }
    std::string out(4 * kBodyBytes, '\0');
    char* const begin = out.data();
    auto render = [&] {
        char* p = begin;
        for (size_t i = 0; i < digits.size(); ++i) {
            std::memcpy(p, c.literals[i].data(), c.literals[i].size());
            p += c.literals[i].size();
            std::memcpy(p, digits[i].data(), digits[i].size());
            p += digits[i].size();
        }
        std::memcpy(p, c.literals.back().data(), c.literals.back().size());
        return p + c.literals.back().size();
    };
    if (std::string(begin, render()) != ReferenceSubst(c.body, kDecimals, c.variables)) {
        state.SkipWithError("the floor's label differs from the reference");
        return;
    }
    for (auto _ : state) {
        char* written = render();
        benchmark::DoNotOptimize(written);
        benchmark::ClobberMemory();
    }
}

void PrintReference(benchmark::State& state) {
    const PrintCase& c = Case();
    std::ostringstream out;
    for (auto _ : state) {
        const std::string_view label = ReferenceSubst(out, c.body, kDecimals, c.variables);
        benchmark::DoNotOptimize(label.data());
        benchmark::ClobberMemory();
    }
}

// Template k of a text of 1,000 templates, each a 256-byte body with 4 tags. N is the bytes up
// to the end of template k: what a scan from the text's start would read to find it (the
// driver's index finds it without reading them, so the cost should not grow with N).
constexpr size_t kTemplates = 1000;

const std::string& ThousandTemplates() {
    static const std::string text = [] {
        std::string t;
        for (size_t k = 0; k < kTemplates; ++k)
            t += bench::Template("label " + std::to_string(k), bench::LabelBody(256, 4));
        return t;
    }();
    return text;
}

// Bytes from the text's start to the end of template k's "[END]".
int64_t BytesReadFor(size_t k) {
    const std::string& text = ThousandTemplates();
    size_t end = 0;
    for (size_t i = 0; i <= k; ++i)
        end = text.find("[END]", end) + 5;
    return static_cast<int64_t>(end);
}

void PrintTemplateK(benchmark::State& state) {
    const auto k = static_cast<uint16_t>(state.range(0));
    const auto driver = StartDriver(state, ThousandTemplates(), Case().variables);
    if (!driver)
        return;
    if (driver->Print(k, kDecimals) != 1) {
        state.SkipWithError("print failed");
        return;
    }
    for (auto _ : state) {
        if (driver->Print(k, kDecimals) != 1) {
            state.SkipWithError("print failed");
            break;
        }
    }
    state.SetComplexityN(BytesReadFor(k));
}

// One variable written through drvIO with the log off: the request block's conversion, the
// entry checks (the link's state among them), the value calls. Writes alternate between two
// numbers so that each one changes the variable.
void WriteVariable(benchmark::State& state) {
    const auto driver = StartDriver(state, bench::Template("ratio", Case().body), Case().variables);
    if (!driver)
        return;
    double number = 1.25;
    for (auto _ : state) {
        if (driver->WriteNumber(7, number) != 1) {
            state.SkipWithError("write failed");
            break;
        }
        number = -number;
    }
}

// The label of print/drvIO through the File interface onto /dev/null: the same work plus the
// write(2) itself, whose bytes the kernel throws away (a device is not asked before a send).
void PrintToDevNull(benchmark::State& state) {
    const PrintCase& c = Case();
    const auto driver = StartDriver(state, bench::Template("ratio", c.body), c.variables,
                                    "/dev/null");
    if (!driver)
        return;
    for (auto _ : state) {
        if (driver->Print(0, kDecimals) != 1) {
            state.SkipWithError("print failed");
            break;
        }
    }
}

// A label of 128 KiB (2,560 tags) to the in-memory interface, again and again: what a label
// above the 64 KiB that scratch is always kept for costs once its scratch is warm.
void PrintLargeLabel(benchmark::State& state) {
    const std::string body = bench::LabelBody(128 * 1024, 2560);
    const auto driver = StartDriver(state, bench::Template("large", body), Case().variables);
    if (!driver)
        return;
    for (auto _ : state) {
        if (driver->Print(0, kDecimals) != 1) {
            state.SkipWithError("print failed");
            break;
        }
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bench::Memory().last.size()));
    state.counters[bench::kLabelBytesCounter] = static_cast<double>(bench::Memory().last.size());
}

// The three of the ratios run many short repetitions, taken in turns (see bench_main.cpp), and
// report their medians: on a shared machine, a slow spell then falls on all three alike.
constexpr int kRepetitions = 25;
constexpr double kRepetitionSeconds = 0.1;

BENCHMARK(PrintThroughDriver)
    ->Name(bench::kPrintDriver)
    ->MinTime(kRepetitionSeconds)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(PrintFloor)
    ->Name(bench::kPrintFloor)
    ->MinTime(kRepetitionSeconds)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(PrintReference)
    ->Name(bench::kPrintReference)
    ->MinTime(kRepetitionSeconds)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(WriteVariable)
    ->Name(bench::kVariableWrite)
    ->MinTime(kRepetitionSeconds)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(PrintToDevNull)
    ->Name(bench::kPrintFileDevNull)
    ->MinTime(kRepetitionSeconds)
    ->Repetitions(kRepetitions)
    ->ReportAggregatesOnly(true);
BENCHMARK(PrintLargeLabel)->Name(bench::kPrintLargeLabel)->MinTime(0.2);
BENCHMARK(PrintTemplateK)
    ->Name(bench::kPrintTemplateK)
    ->DenseRange(0, kTemplates - 1, 111)
    ->Complexity(benchmark::oN);

} // namespace
