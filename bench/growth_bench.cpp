// How the template text's algorithms grow with their input: StripComments over texts of 1 KiB
// to 16 MiB, SubstConfStringInto (what a print calls) over bodies of 10 to 100,000 tags and the
// host's template check over texts of 4 KiB to 2 MiB. All must stay linear.
#include <benchmark/benchmark.h>

#include <iterator>
#include <string>
#include <vector>

#include "bench_names.h"
#include "bench_support.h"
#include "subst.h"
#include "template_lint.h"
#include "template_text.h"

namespace {

// A template text of exactly `bytes` bytes in which comments are common: whole comment lines,
// comments after ZPL commands, blank lines, and lines with none.
std::string CommentedText(size_t bytes) {
    static const char* const kLines[] = {
        "// Shipping label, printer 3\r\n",
        "[BEGIN] shipping\r\n",
        "^XA^CI28\r\n",
        "^FO40,40^A0N,28,28^FDOrder &01^FS // order number\r\n",
        "^FO40,80^A0N,28,28^FDWeight &02 kg^FS\r\n",
        "\r\n",
        "^FO40,120^BY2^BCN,80,Y,N,N^FD&03^FS // barcode, see the line above\r\n",
        "^XZ\r\n",
        "[END]\r\n",
    };
    std::string text;
    text.reserve(bytes);
    for (size_t i = 0; text.size() < bytes; ++i)
        text += kLines[i % std::size(kLines)];
    text.resize(bytes);
    return text;
}

void StripCommentsGrowth(benchmark::State& state) {
    const auto bytes = static_cast<size_t>(state.range(0));
    const std::string text = CommentedText(bytes);
    std::string work;
    // The copy of the input is part of each iteration: StripComments works in place.
    for (auto _ : state) {
        work.assign(text);
        StripComments(work);
        benchmark::DoNotOptimize(work.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
    state.SetComplexityN(static_cast<int64_t>(bytes));
}

// The host's template check over texts whose templates have comments that hold "[END]", the
// case that made it look back over every template for each such comment; and over blocks that
// all share one [END] (nested [BEGIN]s), whose common part it once checked for each of them.
std::string LintText(size_t bytes, bool nested) {
    static const char* const kLines[] = {
        "[BEGIN] shipping\r\n",
        "^XA^FO40,40^A0N,28,28^FDOrder &01^FS // [END] is not the end here\r\n",
        "^XZ\r\n",
        "[END]\r\n",
    };
    std::string text;
    if (nested) {
        while (text.size() < bytes)
            text += "[BEGIN] n\r\n^FD&1^FS\r\n";
        return text + "[END]\r\n";
    }
    for (size_t i = 0; text.size() < bytes || i % std::size(kLines) != 0; ++i)
        text += kLines[i % std::size(kLines)];
    return text;
}

void LintTemplatesGrowth(benchmark::State& state, bool nested) {
    const std::string text = LintText(static_cast<size_t>(state.range(0)), nested);
    for (auto _ : state) {
        const host::LintReport report = host::LintTemplates(text);
        benchmark::DoNotOptimize(report.diagnostics.data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * text.size()));
    state.SetComplexityN(static_cast<int64_t>(text.size()));
}

// The 51 variables as the driver holds them: an array value of numbers.
class Variables {
  public:
    Variables() {
        m_h = hvCreate();
        hvDim(m_h, 138, 51);
        for (unsigned v = 0; v < 51; ++v)
            hvSetElementDouble(m_h, v, bench::VariableValue(v));
    }
    ~Variables() { hvRelease(m_h); }
    Variables(const Variables&) = delete;
    Variables& operator=(const Variables&) = delete;
    HVALUE Handle() const { return m_h; }

  private:
    HVALUE m_h = 0;
};

// What the print path calls: the variables already copied out of their values.
void SubstConfStringGrowth(benchmark::State& state) {
    const auto tags = static_cast<size_t>(state.range(0));
    const std::string body = bench::LabelBody(0, tags);
    const Variables variables;
    std::vector<LabelVariable> copied(51);
    for (unsigned i = 0; i < copied.size(); ++i) {
        HVALUE element = 0;
        if (hvGetElement(variables.Handle(), i, &element)) {
            ReadLabelVariable(element, copied[i]);
            hvRelease(element);
        }
    }
    CLabelText result;
    for (auto _ : state) {
        if (!SubstConfStringInto(body, result, 3, copied.data(), copied.size())) {
            state.SkipWithError("substitution failed");
            break;
        }
        benchmark::DoNotOptimize(result.Data());
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * body.size()));
    state.SetComplexityN(static_cast<int64_t>(tags));
}

BENCHMARK(StripCommentsGrowth)
    ->Name(bench::kStripComments)
    ->RangeMultiplier(4)
    ->Range(1 << 10, 1 << 24)
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(LintTemplatesGrowth, comments, false)
    ->Name(bench::kLintTemplates)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 21)
    ->Complexity(benchmark::oN);
BENCHMARK_CAPTURE(LintTemplatesGrowth, nested, true)
    ->Name(bench::kLintTemplatesNested)
    ->RangeMultiplier(4)
    ->Range(1 << 12, 1 << 21)
    ->Complexity(benchmark::oN);
BENCHMARK(SubstConfStringGrowth)
    ->Name(bench::kSubstConfString)
    ->RangeMultiplier(10)
    ->Range(10, 100000)
    ->Complexity(benchmark::oN);

} // namespace
