// ZPL II in, one image per label (^XA ... ^XZ) out, at the printer's density. Fields are drawn
// in the order given, black dots on white as a thermal printer would; every command that does
// not change the image is named in a warning with its place in the text.
#pragma once

#include <QImage>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zplrender {

struct RenderOptions {
    int dpmm = 8;               // 6, 8, 12 or 24 dots per millimetre
    int defaultWidth = 0;       // dots, for a label without ^PW; 0: 4 in
    int defaultHeight = 0;      // dots, for a label without ^LL; 0: 6 in
    long maxPixels = 64L << 20; // a larger label is cut to this many dots (width times height)
    size_t maxLabels = 0;       // 0: every label of the text
};

struct RenderWarning {
    size_t offset = 0; // of the command's prefix (or the stray text) in the input
    int line = 1;      // 1-based
    int column = 1;
    std::string command; // "^XY", or empty for text outside any command
    std::string message;
};

struct RenderedLabel {
    QImage image;      // Format_RGB32, black and white only; dots per metre set from the density
    int quantity = 1;  // ^PQ
    size_t offset = 0; // of its ^XA
};

struct RenderResult {
    std::vector<RenderedLabel> labels;
    std::vector<RenderWarning> warnings;
};

RenderResult RenderZpl(std::string_view zpl, const RenderOptions& options = {});

// "line:column: ^XY: message"
std::string FormatWarning(const RenderWarning& warning);

} // namespace zplrender
