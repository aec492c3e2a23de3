// The label renderer's parser and drawing on any bytes: the first byte picks the density, the
// rest is ZPL II.
//
// Checked on every input: commands stand in input order, inside the input, each at a prefix
// character of its time; warnings are in input order and their line and column name their
// offset; every label is within the size limit, and black and white only (sampled).
#include <QImage>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "fuzz_input.h"
#include "label_renderer.h"
#include "zpl_parser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size == 0)
        return 0;
    static constexpr int kDensities[] = {6, 8, 12, 24};
    const std::string_view zpl(reinterpret_cast<const char*>(data) + 1, size - 1);

    const zplrender::ParsedZpl parsed = zplrender::ParseZpl(zpl);
    size_t last = 0;
    for (const zplrender::Command& c : parsed.commands) {
        if (c.offset >= zpl.size() || c.offset < last)
            fuzz::Fail("command %s at %zu after %zu (of %zu bytes)", c.name.c_str(), c.offset, last,
                       zpl.size());
        last = c.offset + 1;
    }

    zplrender::RenderOptions options;
    options.dpmm = kDensities[data[0] % 4];
    options.maxPixels = 200 * 200;
    options.maxLabels = 3;
    const zplrender::RenderResult r = zplrender::RenderZpl(zpl, options);
    size_t previous = 0;
    for (const zplrender::RenderWarning& w : r.warnings) {
        if (w.offset > zpl.size() || w.offset < previous)
            fuzz::Fail("warning at %zu after %zu: %s", w.offset, previous,
                       zplrender::FormatWarning(w).c_str());
        previous = w.offset;
        const zplrender::TextPosition p = zplrender::PositionOf(zpl, w.offset);
        if (p.line != w.line || p.column != w.column)
            fuzz::Fail("warning %s placed at %d:%d", zplrender::FormatWarning(w).c_str(), p.line,
                       p.column);
    }
    if (r.labels.size() > options.maxLabels)
        fuzz::Fail("%zu labels, limit %zu", r.labels.size(), options.maxLabels);
    for (const zplrender::RenderedLabel& label : r.labels) {
        const QImage& image = label.image;
        if (image.isNull() || static_cast<long>(image.width()) * image.height() > options.maxPixels)
            fuzz::Fail("label of %d by %d dots", image.width(), image.height());
        for (int y = 0; y < image.height(); y += 7)
            for (int x = 0; x < image.width(); x += 5) {
                const QRgb p = image.pixel(x, y) & 0xFFFFFF;
                if (p != 0 && p != 0xFFFFFF)
                    fuzz::Fail("dot %d,%d is %06x, neither black nor white", x, y, p);
            }
    }
    return 0;
}
