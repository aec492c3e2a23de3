#include "label_output.h"

#include <QBuffer>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>
#include <array>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zplrender {

namespace {

// Each byte with its bits in the opposite order.
constexpr std::array<uchar, 256> kReversed = [] {
    std::array<uchar, 256> table{};
    for (unsigned b = 0; b < 256; ++b) {
        unsigned r = 0;
        for (unsigned k = 0; k < 8; ++k)
            if (b & (1u << k))
                r |= 0x80u >> k;
        table[b] = static_cast<uchar>(r);
    }
    return table;
}();

} // namespace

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
    const size_t rowBytes = static_cast<size_t>(mono.bytesPerLine());
    for (int y = 0; y < label.height(); ++y) {
        const uchar* in = label.constScanLine(y);
        uchar* out = mono.scanLine(y);
        std::memset(out, 0, rowBytes);
        int x = 0;
#if defined(__SSE2__)
        // Sixteen dots at a time: a white dot has its top bit set. The mask's bit k is dot k,
        // a PNG's byte holds its first dot in its top bit.
        for (; x + 16 <= width; x += 16) {
            const __m128i dots = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in + x));
            const unsigned black = ~static_cast<unsigned>(_mm_movemask_epi8(dots)) & 0xFFFFu;
            out[x >> 3] = kReversed[black & 0xFF];
            out[(x >> 3) + 1] = kReversed[black >> 8];
        }
#endif
        for (; x < width; ++x)
            if (in[x] < 128)
                out[x >> 3] |= static_cast<uchar>(0x80u >> (x & 7));
    }
    return true;
}

QByteArray EncodePng(const RenderedLabel& label) {
    QImage mono;
    if (!ToMono(label.image, mono))
        return {};
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    if (!mono.save(&buffer, "PNG"))
        return {};
    return bytes;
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
