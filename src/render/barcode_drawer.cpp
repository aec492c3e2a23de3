// A barcode's placement: its bars (or its matrix) from barcode.cpp, turned by its orientation,
// with the interpretation line above or below.
#include <QString>

#include <algorithm>
#include <memory>

#include "barcode.h"
#include "drawers.h"
#include "text_face.h"

namespace zplrender {

std::optional<Drawing> DrawBarcode(const FieldState& f, const DrawContext& context) {
    const Printer& printer = context.printer;
    if (!f.hasData) {
        context.warn(f.graphicOffset, "^" + f.graphic, "no field data (^FD): nothing drawn");
        return std::nullopt;
    }
    BarcodeRequest r;
    r.type = f.graphic[1];
    r.params = f.graphicParams;
    r.data = DataBytes(f);
    r.moduleWidth = printer.moduleWidth;
    r.ratio = printer.ratio;
    r.height = printer.barHeight;
    r.dpmm = context.dpmm;
    r.orientation = printer.fieldOrientation;
    auto symbol = std::make_shared<BarcodeSymbol>(EncodeBarcode(r));
    for (const std::string& note : symbol->notes)
        context.warn(f.graphicOffset, "^" + f.graphic, note);
    if (!symbol->error.empty()) {
        context.warn(f.graphicOffset, "^" + f.graphic, "not drawn: " + symbol->error);
        return std::nullopt;
    }
    std::shared_ptr<TextFace> face;
    int textBlock = 0;
    const int gap = std::max(2, printer.moduleWidth);
    if (symbol->showText && (!symbol->text.empty() || !symbol->pieces.empty())) {
        std::string note;
        face = std::make_shared<TextFace>('0', symbol->textHeight, 0, context.dpmm, note);
        textBlock = face->CellHeight() + gap;
    }
    // A QR symbol placed by ^FO stands the ^BY bar height below its origin, as printers set it
    // (10 dots unless ^BY says otherwise); placed by ^FT, its base is on the origin.
    const int sink = r.type == 'Q' && !f.typeset ? printer.barHeight : 0;
    const int barsTop = (symbol->textAbove ? textBlock : 0) + sink;
    const int barsBottom = barsTop + symbol->size.height();
    Drawing d;
    d.bounds = QRectF(0, 0, symbol->size.width(), symbol->size.height() + textBlock + sink);
    d.paint = [symbol, face, barsTop, barsBottom, gap](QPainter& painter) {
        const QBrush brush = painter.brush();
        for (const QRect& bar : symbol->rects)
            painter.fillRect(bar.translated(0, barsTop), brush);
        if (!symbol->raster.isNull())
            painter.drawImage(QPointF(0, barsTop), symbol->raster);
        if (face && !symbol->pieces.empty()) {
            const double top = symbol->textAbove ? 0 : barsBottom + gap;
            for (const BarcodeSymbol::TextPiece& piece : symbol->pieces) {
                const QString text = QString::fromUtf8(piece.text.c_str());
                face->Draw(painter,
                           QPointF(piece.x - face->Advance(text) / 2, top + face->Ascent()), text);
            }
        } else if (face) {
            const QString text = QString::fromUtf8(symbol->text.c_str());
            const double x = (symbol->size.width() - face->Advance(text)) / 2;
            const double top = symbol->textAbove ? 0 : barsBottom + gap;
            face->Draw(painter, QPointF(std::max(0.0, x), top + face->Ascent()), text);
        }
    };
    d.transform = Placement(Origin(f, printer), f.typeset, f.rightJustified, symbol->orientation,
                            d.bounds, QPointF(0, barsBottom));
    return d;
}

} // namespace zplrender
