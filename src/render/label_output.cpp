#include "label_output.h"

#include <QIODevice>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include "png_writer.h"

namespace zplrender {

bool ToMono(const QImage& label, QImage& mono) {
    if (mono.size() != label.size() || mono.format() != QImage::Format_Mono ||
        !mono.isDetached()) {
        mono = QImage(label.size(), QImage::Format_Mono);
        if (mono.isNull())
            return false;
        mono.setColorTable({qRgb(255, 255, 255), qRgb(0, 0, 0)});
    }
    mono.setDotsPerMeterX(label.dotsPerMeterX());
    mono.setDotsPerMeterY(label.dotsPerMeterY());
    const int width = label.width();
    for (int y = 0; y < label.height(); ++y)
        PackRow(label.constScanLine(y), width, mono.scanLine(y));
    return true;
}

QByteArray EncodePng(const RenderedLabel& label) {
    PngWriter writer;
    if (!writer.Write(label.image))
        return {};
    return QByteArray(reinterpret_cast<const char*>(writer.Data()),
                      static_cast<qsizetype>(writer.Size()));
}

namespace {

// Hands what the PDF writer writes to a sink, in the order written.
class SinkDevice : public QIODevice {
  public:
    explicit SinkDevice(PdfStream::Sink sink) : m_sink(std::move(sink)) {
        open(QIODevice::WriteOnly);
    }
    bool failed = false;

  protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 size) override {
        if (failed || !m_sink(data, static_cast<size_t>(size))) {
            failed = true;
            return -1;
        }
        return size;
    }

  private:
    PdfStream::Sink m_sink;
};

} // namespace

struct PdfStream::Impl {
    Impl(int density, Sink sink) : dpmm(density), device(std::move(sink)), pdf(&device) {
        pdf.setCreator("prandle");
        pdf.setTitle("Labels");
        pdf.setPageMargins(QMarginsF(0, 0, 0, 0));
        // One device dot a label dot: the page's resolution is the printer's, rounded to dpi.
        pdf.setResolution(static_cast<int>(dpmm * 25.4 + 0.5));
    }
    int dpmm;
    SinkDevice device;
    QPdfWriter pdf;
    QPainter painter;
    QImage mono;
    bool started = false;
    bool failed = false;
};

PdfStream::PdfStream(int dpmm, Sink sink) : m_impl(std::make_unique<Impl>(dpmm, std::move(sink))) {}

PdfStream::~PdfStream() {
    if (m_impl->painter.isActive())
        m_impl->painter.end();
}

bool PdfStream::Add(const QImage& image) {
    Impl& d = *m_impl;
    if (d.failed || d.device.failed)
        return false;
    const QSizeF mm(image.width() / static_cast<double>(d.dpmm),
                    image.height() / static_cast<double>(d.dpmm));
    d.pdf.setPageSize(QPageSize(mm, QPageSize::Millimeter, QString(), QPageSize::ExactMatch));
    if (!d.started) {
        d.started = true;
        if (!d.painter.begin(&d.pdf))
            d.failed = true;
    } else if (!d.pdf.newPage()) {
        d.failed = true;
    }
    if (d.failed)
        return false;
    if (!ToMono(image, d.mono)) {
        d.failed = true;
        return false;
    }
    d.painter.drawImage(QRectF(QPointF(0, 0), QSizeF(d.pdf.width(), d.pdf.height())), d.mono);
    return !d.device.failed;
}

bool PdfStream::Finish() {
    Impl& d = *m_impl;
    if (d.failed || d.device.failed)
        return false;
    if (!d.started && !d.painter.begin(&d.pdf))
        return false;
    d.started = true;
    d.painter.end();
    return !d.device.failed;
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
