// Graphic fields (^GF) and graphics recalled from the printer's memory (^XG, ^IM).
#include <QImage>

#include <algorithm>
#include <memory>

#include "drawers.h"
#include "graphic_field.h"
#include "stored_graphics.h"

namespace zplrender {

std::optional<Drawing> DrawRecalled(const FieldState& f, const DrawContext& context) {
    const std::vector<std::string>& p = f.graphicParams;
    const std::string& g = f.graphic;
    const std::shared_ptr<const QImage> img = context.graphics.Find(Param(p, 0));
    if (!img) {
        context.warn(f.graphicOffset, "^" + g,
                     "no graphic " + StoredGraphics::Key(Param(p, 0)) +
                         " was downloaded: nothing drawn");
        return std::nullopt;
    }
    const int mx = g == "XG" ? Number(Param(p, 1), 1, 1, 10) : 1;
    const int my = g == "XG" ? Number(Param(p, 2), 1, 1, 10) : 1;
    Drawing d;
    d.bounds = QRectF(0, 0, img->width() * mx, img->height() * my);
    d.paint = [img, mx, my](QPainter& painter) {
        painter.drawImage(QRectF(0, 0, img->width() * mx, img->height() * my), *img);
    };
    d.transform = GraphicPlacement(f, context.printer, d.bounds);
    return d;
}

std::optional<Drawing> DrawGraphicField(const FieldState& f, const DrawContext& context) {
    const std::vector<std::string>& p = f.graphicParams;
    std::string error;
    const char kind = Letter(Param(p, 0), 'A');
    const std::optional<GraphicImage> image =
        DecodeGraphicField(kind, Number(Param(p, 2), 0, 0, 0x7FFFFFFF),
                           Number(Param(p, 3), 0, 0, 0x7FFFFFFF), Param(p, 4), error);
    if (!image) {
        context.warn(f.graphicOffset, "^GF", "not drawn: " + error);
        return std::nullopt;
    }
    auto img = std::make_shared<QImage>(image->bytesPerRow * 8, image->rows, QImage::Format_Mono);
    img->setColorTable({qRgba(255, 255, 255, 0), qRgba(0, 0, 0, 255)});
    for (int y = 0; y < image->rows; ++y)
        std::copy_n(image->bytes.data() + static_cast<size_t>(y) * image->bytesPerRow,
                    image->bytesPerRow, img->scanLine(y));
    Drawing d;
    d.bounds = QRectF(0, 0, img->width(), img->height());
    d.paint = [img](QPainter& painter) { painter.drawImage(QPointF(0, 0), *img); };
    d.transform = GraphicPlacement(f, context.printer, d.bounds);
    return d;
}

} // namespace zplrender
