// Labels as files: PNG (one label, one bit a dot, with its density) and PDF (one page a label,
// of the label's size).
#pragma once

#include <QByteArray>
#include <vector>

#include "label_renderer.h"

namespace zplrender {

// Empty when the encoder failed.
QByteArray EncodePng(const RenderedLabel& label);
QByteArray EncodePdf(const std::vector<RenderedLabel>& labels, int dpmm);

} // namespace zplrender
