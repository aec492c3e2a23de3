// The labels' PDF read back by an independent reader (poppler's pdfinfo and pdftoppm): every
// page the label's size in points, every dot at the printer's resolution where the label has
// it, at widths that end inside a byte; the cross-reference table read by hand, so that an
// offset off by a byte fails even where the reader would rebuild the table unasked.
#include <gtest/gtest.h>
#include <unistd.h>

#include <QImage>
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "label_output.h"
#include "label_renderer.h"
#include "render_test_support.h"

namespace {

namespace fs = std::filesystem;

// The program's path on PATH; a missing reader fails the test (scripts/deps.sh installs it).
std::string Tool(const std::string& name) {
    const char* path = std::getenv("PATH");
    std::istringstream dirs(path != nullptr ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');) {
        const std::string candidate = (dir.empty() ? "." : dir) + "/" + name;
        if (access(candidate.c_str(), X_OK) == 0)
            return candidate;
    }
    ADD_FAILURE() << name << " is not installed (poppler-utils, see scripts/deps.sh)";
    return {};
}

std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

struct Folder {
    Folder() {
        std::string pattern = (fs::temp_directory_path() / "prandle-pdf-test-XXXXXX").string();
        path = mkdtemp(pattern.data());
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

struct Result {
    int status = -1;
    std::string out, err;
};

// The tool with its arguments (none holds a quote), its output and errors kept apart.
Result RunTool(const Folder& f, const std::string& tool, const std::string& args) {
    Result r;
    const std::string program = Tool(tool);
    if (program.empty())
        return r;
    const std::string command = "'" + program + "' " + args + " > '" +
                                (f.path / "out.txt").string() + "' 2> '" +
                                (f.path / "err.txt").string() + "'";
    r.status = std::system(command.c_str());
    r.out = ReadAll(f.path / "out.txt");
    r.err = ReadAll(f.path / "err.txt");
    return r;
}

std::string Pdf(const std::vector<QImage>& labels, int dpmm) {
    std::string bytes;
    zplrender::PdfStream pdf(dpmm, [&](const char* data, size_t size) {
        bytes.append(data, size);
        return true;
    });
    for (const QImage& label : labels)
        EXPECT_TRUE(pdf.Add(label));
    EXPECT_TRUE(pdf.Finish());
    return bytes;
}

// Empty when every entry of the cross-reference table points at its object's header, the
// trailer counts them and startxref points at the table.
std::string CheckXref(const std::string& pdf) {
    if (!pdf.ends_with("%%EOF\n"))
        return "no %%EOF at the end";
    const size_t start = pdf.rfind("startxref\n");
    if (start == std::string::npos)
        return "no startxref";
    const size_t xref = std::stoull(pdf.substr(start + 10));
    if (pdf.compare(xref, 7, "xref\n0 ") != 0)
        return "startxref does not point at the table";
    size_t at = xref + 7;
    const size_t count = std::stoull(pdf.substr(at));
    at = pdf.find('\n', at) + 1;
    if (pdf.compare(at, 20, "0000000000 65535 f\r\n") != 0)
        return "entry 0";
    for (size_t object = 1; object < count; ++object) {
        const std::string entry = pdf.substr(at + 20 * object, 20);
        if (entry.size() != 20 || entry.compare(10, 10, " 00000 n\r\n") != 0)
            return "entry " + std::to_string(object) + " is not 20 bytes in use: " + entry;
        const std::string header = std::to_string(object) + " 0 obj\n";
        if (pdf.compare(std::stoull(entry.substr(0, 10)), header.size(), header) != 0)
            return "entry " + std::to_string(object) + " does not point at its object";
    }
    const size_t trailer = at + 20 * count;
    if (pdf.compare(trailer, 8, "trailer\n") != 0)
        return "the table has other than " + std::to_string(count) + " entries";
    if (pdf.find("/Size " + std::to_string(count) + " ", trailer) == std::string::npos)
        return "the trailer's /Size";
    return {};
}

// pdfinfo's "Page N size: W x H pts" of every page.
std::vector<std::pair<double, double>> PageSizes(const std::string& info) {
    std::vector<std::pair<double, double>> sizes;
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);) {
        if (!line.starts_with("Page ") || line.find(" size: ") == std::string::npos)
            continue;
        double w = 0, h = 0;
        if (std::sscanf(line.c_str() + line.find(" size: ") + 7, "%lf x %lf", &w, &h) == 2)
            sizes.emplace_back(w, h);
    }
    return sizes;
}

std::string InfoField(const std::string& info, const std::string& name) {
    std::istringstream lines(info);
    for (std::string line; std::getline(lines, line);)
        if (line.starts_with(name + ":")) {
            const size_t value = line.find_first_not_of(' ', name.size() + 1);
            return value == std::string::npos ? std::string() : line.substr(value);
        }
    return "(no " + name + ")";
}

QImage Gray(int width, int height, const std::function<bool(int, int)>& black) {
    QImage image(width, height, QImage::Format_Grayscale8);
    for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x)
            image.scanLine(y)[x] = black(x, y) ? 0 : 255;
    return image;
}

bool Noise(int x, int y) {
    const uint32_t h =
        (static_cast<uint32_t>(x) * 2654435761u) ^ (static_cast<uint32_t>(y) * 40503u + 0x9E37u);
    return ((h >> 13) ^ (h >> 7)) & 1;
}

std::string ExampleLabel() {
    const std::string text = ReadAll(PRANDLE_EXAMPLES "/labels.zpl");
    const size_t begin = text.find("^XA");
    const size_t end = text.find("^XZ", begin);
    return text.substr(begin, end + 3 - begin);
}

// Labels of several sizes in one document at each density, read back page by page at the
// printer's resolution: the page in points is the label's size, and every dot is the label's.
TEST(PdfWriter, EveryPageIsTheLabelDotForDot) {
    struct Document {
        int dpmm;
        std::vector<QImage> labels;
    };
    const std::vector<Document> documents = {
        {8,
         {rendertest::RenderOne(ExampleLabel()),
          // A bar code and text: rows that repeat, rows that differ a little.
          rendertest::RenderOne("^XA^PW203^LL120^FO10,10^BY2^BCN,60,Y,N,N^FD12345^FS"
                                "^FO10,95^A0N,20,20^FDPage^FS^XZ"),
          Gray(1, 1, [](int, int) { return true; }), Gray(13, 7, Noise),
          Gray(1001, 40, [](int x, int y) { return y % 9 != 8 && (x + y / 2) % 11 < 4; })}},
        {12, {Gray(9, 300, Noise), Gray(640, 3, [](int x, int) { return x % 3 == 0; })}},
        {6, {Gray(65, 65, Noise)}},
        {24, {Gray(100, 37, [](int x, int y) { return (x / 5 + y / 5) % 2 == 0; })}},
    };
    for (const Document& doc : documents) {
        SCOPED_TRACE(std::to_string(doc.dpmm) + " dpmm");
        Folder f;
        const std::string pdf = Pdf(doc.labels, doc.dpmm);
        EXPECT_EQ(CheckXref(pdf), "");
        {
            std::ofstream out(f.path / "labels.pdf", std::ios::binary);
            out << pdf;
        }
        const std::string pages = std::to_string(doc.labels.size());
        const Result info = RunTool(f, "pdfinfo", "-f 1 -l " + pages + " " + (f.path / "labels.pdf").string());
        ASSERT_EQ(info.status, 0) << info.err;
        EXPECT_EQ(info.err, "");
        EXPECT_EQ(InfoField(info.out, "Pages"), pages);
        EXPECT_EQ(InfoField(info.out, "Title"), "Labels");
        EXPECT_EQ(InfoField(info.out, "Creator"), "prandle");
        const auto sizes = PageSizes(info.out);
        ASSERT_EQ(sizes.size(), doc.labels.size()) << info.out;
        for (size_t i = 0; i < sizes.size(); ++i) {
            const double points = 72.0 / 25.4 / doc.dpmm;
            // pdfinfo prints three decimals.
            EXPECT_NEAR(sizes[i].first, doc.labels[i].width() * points, 0.001) << "page " << i + 1;
            EXPECT_NEAR(sizes[i].second, doc.labels[i].height() * points, 0.001)
                << "page " << i + 1;
        }
        char dpi[32];
        std::snprintf(dpi, sizeof dpi, "%g", doc.dpmm * 25.4);
        const Result ppm = RunTool(f, "pdftoppm", std::string("-r ") + dpi + " -gray " +
                                                  (f.path / "labels.pdf").string() + " " +
                                                  (f.path / "page").string());
        ASSERT_EQ(ppm.status, 0) << ppm.err;
        EXPECT_EQ(ppm.err, "");
        std::vector<fs::path> files;
        for (const auto& entry : fs::directory_iterator(f.path))
            if (entry.path().extension() == ".pgm")
                files.push_back(entry.path());
        std::sort(files.begin(), files.end());
        ASSERT_EQ(files.size(), doc.labels.size());
        for (size_t i = 0; i < files.size(); ++i) {
            SCOPED_TRACE("page " + std::to_string(i + 1));
            QImage page;
            ASSERT_TRUE(page.load(QString::fromStdString(files[i].string()), "PGM"));
            const QImage& label = doc.labels[i];
            ASSERT_EQ(page.size(), label.size());
            size_t inked = 0;
            for (int y = 0; y < label.height(); ++y)
                for (int x = 0; x < label.width(); ++x) {
                    const bool black = rendertest::Black(label, x, y);
                    inked += black;
                    ASSERT_EQ(rendertest::Black(page, x, y), black) << x << "," << y;
                }
            EXPECT_GT(inked, 0u);
        }
    }
}

// More pages than the end's chunks hold (the page tree's kids and the table go out 64 KiB at a
// time); and a document with no label, which still has its one page, A4.
TEST(PdfWriter, ManyPagesAndNoPage) {
    Folder f;
    const QImage dot = Gray(3, 2, [](int x, int) { return x == 1; });
    const std::string many = Pdf(std::vector<QImage>(1500, dot), 8);
    EXPECT_EQ(CheckXref(many), "");
    const std::string none = Pdf({}, 8);
    EXPECT_EQ(CheckXref(none), "");
    for (const auto& [name, pdf] : {std::pair{"many.pdf", many}, std::pair{"none.pdf", none}}) {
        std::ofstream out(f.path / name, std::ios::binary);
        out << pdf;
    }
    const Result info = RunTool(f, "pdfinfo", "-f 1500 -l 1500 " + (f.path / "many.pdf").string());
    ASSERT_EQ(info.status, 0) << info.err;
    EXPECT_EQ(info.err, "");
    EXPECT_EQ(InfoField(info.out, "Pages"), "1500");
    ASSERT_EQ(PageSizes(info.out).size(), 1u);
    EXPECT_NEAR(PageSizes(info.out)[0].first, 3 * 72.0 / 25.4 / 8, 0.001);

    const Result empty = RunTool(f, "pdfinfo", (f.path / "none.pdf").string());
    ASSERT_EQ(empty.status, 0) << empty.err;
    EXPECT_EQ(empty.err, "");
    EXPECT_EQ(InfoField(empty.out, "Pages"), "1");
    EXPECT_EQ(InfoField(empty.out, "Page size"), "595 x 842 pts (A4)");
    EXPECT_EQ(InfoField(empty.out, "Title"), "Labels");
    const Result ppm =
        RunTool(f, "pdftoppm", "-r 72 -gray " + (f.path / "none.pdf").string() + " " +
                               (f.path / "none").string());
    ASSERT_EQ(ppm.status, 0) << ppm.err;
    QImage page;
    ASSERT_TRUE(page.load(QString::fromStdString((f.path / "none-1.pgm").string()), "PGM"));
    EXPECT_EQ(page.size(), QSize(595, 842));
    EXPECT_TRUE(rendertest::InkBounds(page).isNull());
}

std::string WithoutDate(std::string pdf) {
    const size_t at = pdf.find("/CreationDate (D:");
    if (at != std::string::npos)
        pdf.replace(at, 32, 32, '.');
    return pdf;
}

// A sink that refuses fails the call that handed it the bytes, and every call after it; what it
// took before is the document's beginning as it would have been.
TEST(PdfWriter, ASinkThatRefusesFailsThatPageAndTheRest) {
    const std::vector<QImage> labels = {Gray(13, 7, Noise), Gray(812, 40, Noise),
                                        Gray(9, 9, Noise)};
    std::vector<size_t> sizes; // of each call
    std::string whole;
    {
        zplrender::PdfStream pdf(8, [&](const char* data, size_t size) {
            sizes.push_back(size);
            whole.append(data, size);
            return true;
        });
        for (const QImage& label : labels)
            EXPECT_TRUE(pdf.Add(label));
        EXPECT_TRUE(pdf.Finish());
    }
    // One call a page, one for the end.
    ASSERT_EQ(sizes.size(), labels.size() + 1);
    whole = WithoutDate(whole);
    size_t before = 0;
    for (size_t refused = 0; refused < sizes.size(); before += sizes[refused++]) {
        SCOPED_TRACE("refused at call " + std::to_string(refused + 1));
        std::string taken;
        size_t calls = 0;
        zplrender::PdfStream pdf(8, [&](const char* data, size_t size) {
            if (calls++ == refused)
                return false;
            taken.append(data, size);
            return true;
        });
        std::vector<bool> ok;
        for (const QImage& label : labels)
            ok.push_back(pdf.Add(label));
        ok.push_back(pdf.Finish());
        ok.push_back(pdf.Add(labels[0]));
        for (size_t i = 0; i < ok.size(); ++i)
            EXPECT_EQ(ok[i], i < refused) << "call " << i + 1;
        EXPECT_EQ(calls, refused + 1);
        EXPECT_EQ(WithoutDate(taken), whole.substr(0, before));
    }
}

} // namespace
