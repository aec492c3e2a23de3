#include "label_output.h"

#include <algorithm>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <new>
#include <string>

#include "png_writer.h"

namespace zplrender {

QByteArray EncodePng(const RenderedLabel& label) {
    PngWriter writer;
    if (!writer.Write(label.image))
        return {};
    return QByteArray(reinterpret_cast<const char*>(writer.Data()),
                      static_cast<qsizetype>(writer.Size()));
}

namespace {

// The objects' numbers are fixed, so that nothing of a page but its place in the file is kept
// until the end: 1 the catalog, 2 the page tree (written last, its kids known from the count),
// 3 the document's information, then three a page (the page, its content stream, its image).
constexpr uint64_t kCatalog = 1;
constexpr uint64_t kPages = 2;
constexpr uint64_t kInfo = 3;
constexpr uint64_t kFirstPage = 4;

// The page and its content stream fill slots of these sizes (whitespace after the object), so
// that the three objects of a page are found from one offset.
constexpr size_t kPageSlot = 256;
constexpr size_t kContentSlot = 128;

// The xref table's offsets have ten digits.
constexpr uint64_t kLargestOffset = 9'999'999'999;

// A document with no label still has a page, empty: A4 in points.
constexpr const char* kEmptyPageBox = "[0 0 595 842]";

constexpr size_t kChunk = 64 * 1024;

uint64_t PageObject(uint64_t page) {
    return kFirstPage + 3 * page;
}

// Dots at dpmm in points, cut to four decimals, so that a reader that rounds the page up to
// whole dots at the printer's resolution gets the label's dots and not one more.
std::string Points(int dots, int dpmm) {
    const int64_t tenThousandths = int64_t{dots} * 7'200'000 / (int64_t{254} * dpmm);
    std::string s = std::to_string(tenThousandths / 10000);
    if (int64_t rest = tenThousandths % 10000; rest != 0) {
        s += '.';
        for (int64_t unit = 1000; rest != 0; unit /= 10) {
            s += static_cast<char>('0' + rest / unit);
            rest %= unit;
        }
    }
    return s;
}

void Append(std::string& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
void Append(std::string& out, const char* format, ...) {
    char line[512];
    va_list args;
    va_start(args, format);
    const int n = std::vsnprintf(line, sizeof line, format, args);
    va_end(args);
    if (n <= 0)
        return;
    if (static_cast<size_t>(n) < sizeof line) {
        out.append(line, static_cast<size_t>(n));
        return;
    }
    const size_t at = out.size();
    out.resize(at + static_cast<size_t>(n) + 1);
    va_start(args, format);
    std::vsnprintf(out.data() + at, static_cast<size_t>(n) + 1, format, args);
    va_end(args);
    out.pop_back();
}

// Pads out to at + slot bytes; false when what was written does not fit the slot.
bool PadSlot(std::string& out, size_t at, size_t slot) {
    if (out.size() - at >= slot)
        return false;
    out.append(at + slot - 1 - out.size(), ' ');
    out += '\n';
    return true;
}

} // namespace

struct PdfStream::Impl {
    Impl(int density, Sink s) : dpmm(density), sink(std::move(s)) {}
    int dpmm;
    Sink sink;
    PngWriter png;        // the page's image; its buffer kept for the next
    std::string out;      // the bytes of one page, or a chunk of the document's end
    uint64_t written = 0; // what the sink took
    uint64_t catalogAt = 0;
    uint64_t infoAt = 0;
    uint64_t emptyPageAt = 0;     // when no label came
    std::vector<uint64_t> pageAt; // each page's first object
    bool begun = false;
    bool failed = false;
    bool finished = false;

    bool Fail() {
        out.clear();
        failed = true;
        return false;
    }

    bool Send() {
        if (!out.empty() && !sink(out.data(), out.size()))
            failed = true;
        written += out.size();
        out.clear();
        return !failed;
    }

    // The file's header, catalog and information, before the first page.
    void Begin() {
        if (begun)
            return;
        begun = true;
        out += "%PDF-1.4\n%\xE2\xE3\xCF\xD3\n";
        catalogAt = out.size();
        Append(out, "%llu 0 obj\n<< /Type /Catalog /Pages %llu 0 R >>\nendobj\n",
               static_cast<unsigned long long>(kCatalog), static_cast<unsigned long long>(kPages));
        infoAt = out.size();
        const std::time_t now = std::time(nullptr);
        std::tm utc{};
        gmtime_r(&now, &utc);
        char date[32];
        std::strftime(date, sizeof date, "D:%Y%m%d%H%M%SZ", &utc);
        Append(out,
               "%llu 0 obj\n<< /Title (Labels) /Creator (prandle) /CreationDate (%s) >>\n"
               "endobj\n",
               static_cast<unsigned long long>(kInfo), date);
    }

    // A page of width by height points, showing the image of the objects that follow it (none
    // for the empty page).
    bool PageObjects(uint64_t page, const std::string& width, const std::string& height,
                     const PngWriter* image, int columns, int rows) {
        const auto number = static_cast<unsigned long long>(PageObject(page));
        const size_t at = out.size();
        if (image == nullptr) {
            Append(out, "%llu 0 obj\n<< /Type /Page /Parent %llu 0 R /MediaBox %s /Resources << >> "
                        ">>\nendobj\n",
                   number, static_cast<unsigned long long>(kPages), kEmptyPageBox);
            return true;
        }
        Append(out,
               "%llu 0 obj\n<< /Type /Page /Parent %llu 0 R /MediaBox [0 0 %s %s] /Resources "
               "<< /XObject << /Im0 %llu 0 R >> >> /Contents %llu 0 R >>\nendobj\n",
               number, static_cast<unsigned long long>(kPages), width.c_str(), height.c_str(),
               number + 2, number + 1);
        if (!PadSlot(out, at, kPageSlot))
            return false;
        std::string content = "q " + width + " 0 0 " + height + " 0 0 cm /Im0 Do Q";
        Append(out, "%llu 0 obj\n<< /Length %zu >>\nstream\n%s\nendstream\nendobj\n", number + 1,
               content.size(), content.c_str());
        if (!PadSlot(out, at + kPageSlot, kContentSlot))
            return false;
        // One bit a dot, black 1 as the PNG rows have it; the PNG row filters are the PDF's
        // PNG predictors.
        Append(out,
               "%llu 0 obj\n<< /Type /XObject /Subtype /Image /Width %d /Height %d /ColorSpace "
               "/DeviceGray /BitsPerComponent 1 /Decode [1 0] /Filter /FlateDecode /DecodeParms "
               "<< /Predictor 15 /Colors 1 /BitsPerComponent 1 /Columns %d >> /Length %zu >>\n"
               "stream\n",
               number + 2, columns, rows, columns, image->StreamSize());
        out.append(reinterpret_cast<const char*>(image->Stream()), image->StreamSize());
        out += "\nendstream\nendobj\n";
        return true;
    }

    // The page tree, the cross-reference table and the trailer, a chunk at a time.
    bool End() {
        const uint64_t pages = std::max<uint64_t>(pageAt.size(), 1);
        const uint64_t pagesAt = written + out.size();
        Append(out, "%llu 0 obj\n<< /Type /Pages /Count %llu /Kids [",
               static_cast<unsigned long long>(kPages), static_cast<unsigned long long>(pages));
        for (uint64_t page = 0; page < pages; ++page) {
            Append(out, page > 0 ? " %llu 0 R" : "%llu 0 R",
                   static_cast<unsigned long long>(PageObject(page)));
            if (out.size() >= kChunk && !Send())
                return false;
        }
        out += "] >>\nendobj\n";
        const uint64_t xrefAt = written + out.size();
        if (xrefAt > kLargestOffset)
            return false;
        const uint64_t objects = pageAt.empty() ? kFirstPage + 1 : PageObject(pages);
        Append(out, "xref\n0 %llu\n0000000000 65535 f\r\n", static_cast<unsigned long long>(objects));
        auto entry = [&](uint64_t offset) {
            Append(out, "%010llu 00000 n\r\n", static_cast<unsigned long long>(offset));
        };
        entry(catalogAt);
        entry(pagesAt);
        entry(infoAt);
        for (const uint64_t at : pageAt) {
            entry(at);
            entry(at + kPageSlot);
            entry(at + kPageSlot + kContentSlot);
            if (out.size() >= kChunk && !Send())
                return false;
        }
        if (pageAt.empty())
            entry(emptyPageAt);
        Append(out,
               "trailer\n<< /Size %llu /Root %llu 0 R /Info %llu 0 R >>\nstartxref\n%llu\n%%%%EOF\n",
               static_cast<unsigned long long>(objects), static_cast<unsigned long long>(kCatalog),
               static_cast<unsigned long long>(kInfo), static_cast<unsigned long long>(xrefAt));
        return Send();
    }
};

PdfStream::PdfStream(int dpmm, Sink sink) : m_impl(std::make_unique<Impl>(dpmm, std::move(sink))) {}

PdfStream::~PdfStream() = default;

bool PdfStream::Add(const QImage& image) {
    Impl& d = *m_impl;
    if (d.failed || d.finished || d.dpmm <= 0)
        return false;
    try {
        if (!d.png.Write(image))
            return d.Fail();
        d.Begin();
        const uint64_t at = d.written + d.out.size();
        if (!d.PageObjects(d.pageAt.size(), Points(image.width(), d.dpmm),
                           Points(image.height(), d.dpmm), &d.png, image.width(),
                           image.height()) ||
            d.written + d.out.size() > kLargestOffset)
            return d.Fail();
        d.pageAt.push_back(at);
    } catch (const std::bad_alloc&) {
        return d.Fail();
    }
    return d.Send();
}

bool PdfStream::Finish() {
    Impl& d = *m_impl;
    if (d.failed || d.finished)
        return false;
    d.finished = true;
    try {
        d.Begin();
        if (d.pageAt.empty()) {
            d.emptyPageAt = d.written + d.out.size();
            d.PageObjects(0, {}, {}, nullptr, 0, 0);
        }
        if (!d.End())
            return d.Fail();
    } catch (const std::bad_alloc&) {
        return d.Fail();
    }
    return true;
}

QByteArray EncodePdf(const std::vector<RenderedLabel>& labels, int dpmm) {
    QByteArray bytes;
    PdfStream pdf(dpmm, [&](const char* data, size_t size) {
        bytes.append(data, static_cast<qsizetype>(size));
        return true;
    });
    for (const RenderedLabel& label : labels)
        if (!pdf.Add(label.image))
            return {};
    if (!pdf.Finish())
        return {};
    return bytes;
}

} // namespace zplrender
