// Label images for the commands that draw (render --png/--pdf, preview, listen --png): the
// renderer library is opened with dlopen only here, so that every other command runs on a
// machine without Qt.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

struct ImageOptions {
    std::string png;  // OUT.png: one label, or OUT-1.png, OUT-2.png ... for several
    std::string pdf;  // OUT.pdf: one page a label
    int dpmm = 8;     // 6, 8, 12 or 24
    std::string size; // "4x6in", "100x150mm": for labels without ^PW/^LL; empty: 4 x 6 in

    bool Wanted() const { return !png.empty() || !pdf.empty(); }
};

// Width and height in dots of "WxHin" or "WxHmm" at dpmm; throws HostError for anything else.
std::pair<int, int> ParseLabelSize(const std::string& size, int dpmm);

// Draws the labels of zpl and writes the files asked for. Renderer warnings go to standard
// error, each prefixed with source ("FILE:" or "label 1:"). Returns the files written.
std::vector<std::string> WriteLabelImages(std::string_view zpl, const ImageOptions& options,
                                          const std::string& source);
// The same, of the ZPL in the file at path, read and drawn a piece at a time.
std::vector<std::string> WriteLabelImagesOfFile(const std::string& path,
                                                const ImageOptions& options,
                                                const std::string& source);

// For listen --png DIR: loads the renderer now (throws HostError when it cannot, or when DIR
// is no folder) and returns what writes each label as DIR/label-N.png, answering the line to
// show beside the label ("image: DIR/label-3.png", or why none was written).
std::function<std::string(unsigned, const std::string&)> LabelImageWriter(const ImageOptions& o);

} // namespace host
