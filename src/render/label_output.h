// Labels as files: PNG (one label, one bit a dot, with its density) and PDF (one page a label,
// of the label's size).
#pragma once

#include <QByteArray>
#include <functional>
#include <memory>
#include <vector>

#include "label_renderer.h"

namespace zplrender {

// Empty when the encoder failed.
QByteArray EncodePng(const RenderedLabel& label);
QByteArray EncodePdf(const std::vector<RenderedLabel>& labels, int dpmm);

// A PDF made page by page: each page's bytes go to the sink as the page is done, so nothing of
// an earlier label is held but its offset in the file. A page is the label's size in points and
// shows its image at one bit a dot, compressed as the label's PNG file holds its rows.
class PdfStream {
  public:
    // Returns false to stop: the next Add or Finish then fails.
    using Sink = std::function<bool(const char* bytes, size_t size)>;

    PdfStream(int dpmm, Sink sink);
    ~PdfStream();
    PdfStream(const PdfStream&) = delete;
    PdfStream& operator=(const PdfStream&) = delete;

    // One page of the label's size. False when the encoder or the sink failed.
    bool Add(const QImage& label);
    // The document's end (an empty page when no label came). False when it failed.
    bool Finish();

  private:
    struct Impl;
    std::unique_ptr<Impl> m_impl;
};

} // namespace zplrender
