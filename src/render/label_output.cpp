/*
 * Writes finished labels into memory as a PNG or as a PDF with one page a label. Both go through a
 * one-bit image made with a plain threshold, so no dither pattern appears.
 */
#include "label_output.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

namespace zplrender {

QByteArray EncodePng(const RenderedLabel& label) {
    QImage mono = label.image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
    mono.setDotsPerMeterX(label.image.dotsPerMeterX());
    mono.setDotsPerMeterY(label.image.dotsPerMeterY());
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!mono.save(&buffer, "PNG"))
        return {};
    return bytes;
}

QByteArray EncodePdf(const std::vector<RenderedLabel>& labels, int dpmm) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter pdf(&buffer);
    pdf.setCreator("prandle");
    pdf.setTitle("Labels");
    pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
    // One device dot a label dot: the page's resolution is the printer's, rounded to dpi.
    pdf.setResolution(static_cast<int>(dpmm * 25.4 + 0.5));
    QPainter painter;
    for (size_t i = 0; i < labels.size(); ++i) {
        const QImage& image = labels[i].image;
        const QSizeF mm(image.width() / static_cast<double>(dpmm),
                        image.height() / static_cast<double>(dpmm));
        // Set before begin or newPage, because a page takes its size when it starts.
        pdf.setPageSize(QPageSize(mm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
        if (i == 0) {
            if (!painter.begin(&pdf))
                return {};
        } else if (!pdf.newPage()) {
            return {};
        }
        const QImage mono = image.convertToFormat(QImage::Format_Mono, Qt::ThresholdDither);
        // Stretched to the page, which absorbs the rounded resolution: 8 dots per mm is 203.2 dpi,
        // set as 203.
        painter.drawImage(QRectF(QPointF(0, 0), QSizeF(pdf.width(), pdf.height())), mono);
    }
    // Without labels the painter is still begun, so that a PDF is written at all.
    if (labels.empty()) {
        if (!painter.begin(&pdf))
            return {};
    }
    // Ending the painter writes the rest of the PDF into bytes.
    painter.end();
    return bytes;
}

} // namespace zplrender
