// Boxes, circles, ellipses and diagonal lines.
#include <QPainterPath>
#include <QPolygonF>

#include <algorithm>

#include "drawers.h"

namespace zplrender {

QTransform GraphicPlacement(const FieldState& f, const Printer& printer, const QRectF& bounds) {
    return Placement(Origin(f, printer), f.typeset, f.rightJustified, 'N', bounds,
                     QPointF(0, bounds.height()));
}

namespace {

Drawing Box(const std::vector<std::string>& p) {
    Drawing d;
    const int t = Number(Param(p, 2), 1, 1, 32000);
    const int w = std::max(t, Number(Param(p, 0), t, 1, 32000));
    const int h = std::max(t, Number(Param(p, 1), t, 1, 32000));
    d.white = Letter(Param(p, 3), 'B') == 'W';
    const int rounding = Number(Param(p, 4), 0, 0, 8);
    d.bounds = QRectF(0, 0, w, h);
    d.paint = [w, h, t, rounding](QPainter& painter) {
        const QBrush brush = painter.brush();
        if (rounding == 0) {
            if (2 * t >= std::min(w, h)) {
                painter.fillRect(QRect(0, 0, w, h), brush);
                return;
            }
            painter.fillRect(QRect(0, 0, w, t), brush);
            painter.fillRect(QRect(0, h - t, w, t), brush);
            painter.fillRect(QRect(0, t, t, h - 2 * t), brush);
            painter.fillRect(QRect(w - t, t, t, h - 2 * t), brush);
            return;
        }
        const double radius = rounding / 8.0 * std::min(w, h) / 2.0;
        QPainterPath path;
        path.addRoundedRect(QRectF(0, 0, w, h), radius, radius);
        if (2 * t < std::min(w, h))
            path.addRoundedRect(QRectF(t, t, w - 2 * t, h - 2 * t), std::max(0.0, radius - t),
                                std::max(0.0, radius - t));
        painter.fillPath(path, brush);
    };
    return d;
}

Drawing Ellipse(const std::vector<std::string>& p, bool circle) {
    Drawing d;
    const int t = Number(Param(p, circle ? 1 : 2), 1, 1, 4095);
    const int w = std::max(t, Number(Param(p, 0), circle ? 3 : t, 3, 4095));
    const int h = circle ? w : std::max(t, Number(Param(p, 1), t, 3, 4095));
    d.white = Letter(Param(p, circle ? 2 : 3), 'B') == 'W';
    d.bounds = QRectF(0, 0, w, h);
    d.paint = [w, h, t](QPainter& painter) {
        QPainterPath path;
        path.addEllipse(QRectF(0, 0, w, h));
        if (2 * t < std::min(w, h))
            path.addEllipse(QRectF(t, t, w - 2 * t, h - 2 * t));
        painter.fillPath(path, painter.brush());
    };
    return d;
}

Drawing Diagonal(const std::vector<std::string>& p) {
    Drawing d;
    const int t = Number(Param(p, 2), 1, 1, 32000);
    const int w = std::max(t, Number(Param(p, 0), t, 3, 32000));
    const int h = std::max(t, Number(Param(p, 1), t, 3, 32000));
    d.white = Letter(Param(p, 3), 'B') == 'W';
    const char o = Letter(Param(p, 4), 'R');
    const bool left = o == 'L' || o == '\\';
    d.bounds = QRectF(0, 0, w, h);
    d.paint = [w, h, t, left](QPainter& painter) {
        QPolygonF shape;
        if (left)
            shape << QPointF(0, 0) << QPointF(t, 0) << QPointF(w, h) << QPointF(w - t, h);
        else
            shape << QPointF(0, h) << QPointF(t, h) << QPointF(w, 0) << QPointF(w - t, 0);
        QPainterPath path;
        path.addPolygon(shape);
        painter.fillPath(path, painter.brush());
    };
    return d;
}

} // namespace

std::optional<Drawing> DrawShape(const FieldState& f, const DrawContext& context) {
    const std::vector<std::string>& p = f.graphicParams;
    const std::string& g = f.graphic;
    Drawing d = g == "GB" ? Box(p) : g == "GD" ? Diagonal(p) : Ellipse(p, g == "GC");
    d.transform = GraphicPlacement(f, context.printer, d.bounds);
    return d;
}

} // namespace zplrender
