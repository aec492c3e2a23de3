// ZPL II in, one image per label (^XA ... ^XZ) out, at the printer's density. Fields are drawn
// in the order given, black dots on white as a thermal printer would; every command that does
// not change the image is named in a warning with its place in the text.
#pragma once

#include <QImage>
#include <cstddef>
#include <functional>
#include <memory>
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
    // A label whose image the memory cannot hold stops the drawing (LabelStream::Failure says
    // so) instead of being left out with a warning.
    bool stopOutOfMemory = false;
};

struct RenderWarning {
    size_t offset = 0; // of the command's prefix (or the stray text) in the input
    int line = 1;      // 1-based
    int column = 1;
    std::string command; // "^XY", or empty for text outside any command
    std::string message;
};

struct RenderedLabel {
    QImage image;      // Format_Grayscale8, 0 and 255 only; dots per metre set from the density
    int quantity = 1;  // ^PQ
    size_t offset = 0; // of its ^XA
};

struct RenderResult {
    std::vector<RenderedLabel> labels;
    std::vector<RenderWarning> warnings;
};

RenderResult RenderZpl(std::string_view zpl, const RenderOptions& options = {});

// Draws labels as their text arrives, in pieces cut anywhere: each label is handed over once its
// ^XZ is read, and its image is drawn over for the next label of the same size, so what is held
// is one label's text and image whatever the number of labels. Warnings come piece by piece, in
// the order of the text.
class LabelStream {
  public:
    // The label is lent: its image is taken back once the sink returns, unless moved out.
    // Returning false stops the drawing.
    using LabelSink = std::function<bool(RenderedLabel&)>;
    using WarningSink = std::function<void(const RenderWarning&)>;

    LabelStream(const RenderOptions& options, LabelSink onLabel, WarningSink onWarning);
    ~LabelStream();
    LabelStream(const LabelStream&) = delete;
    LabelStream& operator=(const LabelStream&) = delete;

    // False once the drawing has stopped.
    bool Feed(std::string_view bytes);
    // Draws what is left (a label without ^XZ as if it ended there). False when the memory
    // ran out.
    bool Finish();
    // Why the drawing stopped for lack of memory; empty otherwise.
    const std::string& Failure() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

// "line:column: ^XY: message"
std::string FormatWarning(const RenderWarning& warning);

} // namespace zplrender
