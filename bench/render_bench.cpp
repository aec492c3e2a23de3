// The label renderer's speed: the example shipping label (examples/labels.zpl, template 0,
// with the values of the first row of examples/batch.csv) drawn at 8 dots/mm, against the time
// the same bytes take on a 9600 baud 7E2 line (goal: under 1 %); and a 1 KiB template drawn as
// the template editor's preview pane draws it on each pause in typing (goal: under 30 ms).
//
// Times are medians of the repetitions: CPU time for the label, wall-clock time for the pane.
#include <benchmark/benchmark.h>

#include <QApplication>
#include <QImage>
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "label_output.h"
#include "label_renderer.h"
#include "png_writer.h"
#include "template_preview.h"

namespace {

using Run = benchmark::BenchmarkReporter::Run;

// 9600 baud, 7 data bits, even parity, 2 stop bits: a start bit and 10 more per character.
constexpr double kBaud = 9600.0;
constexpr double kBitsPerCharacter = 11.0;
constexpr double kGoalShareOfWire = 0.01;
constexpr double kGoalPaneSeconds = 0.030;

constexpr const char* kShipping = "render/shipping_label_8dpmm";
constexpr const char* kPane = "render/pane_1KiB_template";
constexpr const char* kStreamPng = "render/shipping_label_stream_png";
constexpr const char* kStreamPdf = "render/shipping_label_stream_pdf";
constexpr double kGoalStreamOverOwn = 1.5;

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

// Template n of the examples' text, CR LF line ends as stored, tags replaced by values.
std::string Template(unsigned n, const std::map<int, std::string>& values) {
    const std::string text = ReadFile(PRANDLE_EXAMPLES "/labels.zpl");
    size_t at = 0;
    for (unsigned i = 0; i <= n; ++i)
        at = text.find("[BEGIN]", at + (i > 0 ? 1 : 0));
    const size_t start = text.find('\n', at) + 1;
    const size_t end = text.find("[END]", start);
    std::string body;
    std::istringstream lines(text.substr(start, end - start));
    for (std::string line; std::getline(lines, line);) {
        if (!line.empty() && line.back() == '\r')
            line.pop_back();
        body += line + "\r\n";
    }
    std::string out;
    for (size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '&' && i + 1 < body.size() &&
            std::isdigit(static_cast<unsigned char>(body[i + 1]))) {
            size_t j = i + 1;
            int tag = 0;
            while (j < body.size() && j < i + 3 &&
                   std::isdigit(static_cast<unsigned char>(body[j])))
                tag = tag * 10 + (body[j++] - '0');
            const auto v = values.find(tag);
            out += v != values.end() ? v->second : std::string(body.substr(i, j - i));
            i = j - 1;
            continue;
        }
        out += body[i];
    }
    return out;
}

const std::string& ShippingLabel() {
    static const std::string label = Template(0, {{1, "Acme Tools, Inc."},
                                                  {2, "12 Mill Road"},
                                                  {3, "62701 Springfield"},
                                                  {4, "ORD-100231"},
                                                  {5, "12.5"},
                                                  {6, "2024-05-02"}});
    return label;
}

// About 1 KiB: the shipping label's fields repeated with their tags as text, as the editor
// shows a template.
const std::string& KibTemplate() {
    static const std::string text = [] {
        const std::string body = Template(0, {});
        std::string fields = body.substr(body.find("^FO"), body.rfind("^XZ") - body.find("^FO"));
        std::string t = "^XA\r\n^CI28\r\n^PW812\r\n^LL1218\r\n";
        while (t.size() + fields.size() < 1024 - 8)
            t += fields;
        t += "^FO40,1100^A0N,30,30^FD" +
             std::string(std::max<size_t>(1, 1024 - t.size() - 40), 'x') + "^FS\r\n";
        return t + "^XZ\r\n";
    }();
    return text;
}

void ShippingLabel8(benchmark::State& state) {
    zplrender::RenderOptions options;
    options.dpmm = 8;
    for (auto _ : state) {
        zplrender::RenderResult r = zplrender::RenderZpl(ShippingLabel(), options);
        benchmark::DoNotOptimize(r.labels.front().image.constBits());
    }
    state.counters["bytes"] = static_cast<double>(ShippingLabel().size());
}

// The label as render --png and preview draw it, one of a long run: the stream's image drawn
// over, the label at one bit a dot and encoded as a PNG file.
void ShippingLabelStreamPng(benchmark::State& state) {
    zplrender::RenderOptions options;
    options.dpmm = 8;
    zplrender::PngWriter writer;
    size_t bytes = 0;
    zplrender::LabelStream stream(
        options,
        [&](zplrender::RenderedLabel& label) {
            if (!writer.Write(label.image))
                return false;
            bytes = writer.Size();
            return true;
        },
        [](const zplrender::RenderWarning&) {});
    const std::string label = ShippingLabel();
    for (auto _ : state)
        if (!stream.Feed(label))
            state.SkipWithError("the stream stopped");
    stream.Finish();
    state.counters["png_bytes"] = static_cast<double>(bytes);
}

// The label as render --pdf draws it, one page of a long document: the stream's image drawn
// over, the label at one bit a dot, compressed and added as a page, its bytes handed on.
void ShippingLabelStreamPdf(benchmark::State& state) {
    zplrender::RenderOptions options;
    options.dpmm = 8;
    size_t bytes = 0;
    zplrender::PdfStream pdf(options.dpmm, [&](const char*, size_t size) {
        bytes += size;
        return true;
    });
    zplrender::LabelStream stream(
        options, [&](zplrender::RenderedLabel& label) { return pdf.Add(label.image); },
        [](const zplrender::RenderWarning&) {});
    const std::string label = ShippingLabel();
    for (auto _ : state)
        if (!stream.Feed(label))
            state.SkipWithError("the stream stopped");
    stream.Finish();
    pdf.Finish();
    state.counters["pdf_bytes_per_page"] =
        static_cast<double>(bytes) / static_cast<double>(std::max<int64_t>(state.iterations(), 1));
}

// The pane's own redraw, as after a pause in typing: the template check over the editor's text,
// the template under the cursor drawn, its findings listed, the label scaled to the pane.
void Pane1KiB(benchmark::State& state) {
    const std::string text = "// one template\r\n[BEGIN] 1 KiB\r\n" + KibTemplate() + "[END]\r\n";
    TemplatePreview pane(
        nullptr, [&] { return text; }, [] { return 40L; }, [](long) {});
    pane.resize(360, 600);
    for (auto _ : state) {
        pane.Redraw();
        benchmark::DoNotOptimize(pane.Label().constBits());
    }
    if (pane.TemplateShown() != 0)
        state.SkipWithError("the pane shows no template");
    state.counters["bytes"] = static_cast<double>(KibTemplate().size());
}

BENCHMARK(ShippingLabel8)->Name(kShipping)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(ShippingLabelStreamPng)->Name(kStreamPng)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(ShippingLabelStreamPdf)->Name(kStreamPdf)->Repetitions(5)->Unit(benchmark::kMillisecond);
BENCHMARK(Pane1KiB)->Name(kPane)->Repetitions(5)->Unit(benchmark::kMillisecond);

class SummaryReporter : public benchmark::ConsoleReporter {
  public:
    void ReportRuns(const std::vector<Run>& runs) override {
        ConsoleReporter::ReportRuns(runs);
        for (const Run& run : runs)
            if (!run.error_occurred && run.aggregate_name.empty())
                m_runs[run.run_name.function_name].push_back(run);
    }

    // CPU time, or with real the wall-clock time (Qt may scale an image on threads of its own,
    // whose time the CPU figure of this thread leaves out).
    double Median(const char* name, bool real = false) const {
        const auto it = m_runs.find(name);
        if (it == m_runs.end() || it->second.empty())
            return -1;
        std::vector<double> s;
        for (const Run& r : it->second)
            s.push_back((real ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime()) /
                        benchmark::GetTimeUnitMultiplier(r.time_unit));
        std::sort(s.begin(), s.end());
        return s[s.size() / 2];
    }

  private:
    std::map<std::string, std::vector<Run>> m_runs;
};

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    static int qtArgc = 3;
    static char arg0[] = "prandle_render_bench", arg1[] = "-platform", arg2[] = "offscreen";
    static char* qtArgv[] = {arg0, arg1, arg2, nullptr};
    QApplication app(qtArgc, qtArgv);
    SummaryReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    const double shipping = reporter.Median(kShipping);
    const double pane = reporter.Median(kPane, true);
    std::printf("\n== Label preview (CPU time, median of the repetitions)\n");
    bool met = true;
    if (shipping > 0) {
        const double wire = static_cast<double>(ShippingLabel().size()) * kBitsPerCharacter / kBaud;
        const double share = shipping / wire;
        std::printf("shipping label, %zu bytes: drawn in %.2f ms, wire %.3f s at 9600 7E2, "
                    "share %.3f %% (goal under %.0f %%)\n",
                    ShippingLabel().size(), shipping * 1e3, wire, share * 100,
                    kGoalShareOfWire * 100);
        met = met && share < kGoalShareOfWire;
    }
    const double stream = reporter.Median(kStreamPng);
    if (shipping > 0 && stream > 0) {
        std::printf("shipping label drawn, made one bit a dot and encoded as PNG in a stream: "
                    "%.2f ms, %.2f times the drawing alone (goal at most %.1f)\n",
                    stream * 1e3, stream / shipping, kGoalStreamOverOwn);
        met = met && stream / shipping <= kGoalStreamOverOwn;
    }
    const double pdf = reporter.Median(kStreamPdf);
    if (shipping > 0 && pdf > 0) {
        std::printf("shipping label drawn, made one bit a dot and added as a PDF page in a "
                    "stream: %.2f ms, %.2f times the drawing alone (goal at most %.1f)\n",
                    pdf * 1e3, pdf / shipping, kGoalStreamOverOwn);
        met = met && pdf / shipping <= kGoalStreamOverOwn;
    }
    if (pane > 0) {
        std::printf("editor pane, %zu-byte template: redrawn in %.2f ms wall-clock, %.2f ms CPU of "
                    "this thread (goal under %.0f ms)\n",
                    KibTemplate().size(), pane * 1e3, reporter.Median(kPane) * 1e3,
                    kGoalPaneSeconds * 1e3);
        met = met && pane < kGoalPaneSeconds;
    }
    std::printf("goals %s\n", met ? "met" : "NOT met");
    benchmark::Shutdown();
    return 0;
}
