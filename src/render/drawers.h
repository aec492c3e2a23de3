// The drawers, one unit for each kind of element: each turns a collected field into the
// Drawing that the renderer paints at ^XZ.
#pragma once

#include "field.h"

namespace zplrender {

// ^GB ^GC ^GE ^GD (shape_drawer.cpp)
std::optional<Drawing> DrawShape(const FieldState& field, const DrawContext& context);
// ^GF (graphic_drawer.cpp)
std::optional<Drawing> DrawGraphicField(const FieldState& field, const DrawContext& context);
// ^XG ^IM: a graphic downloaded before (graphic_drawer.cpp)
std::optional<Drawing> DrawRecalled(const FieldState& field, const DrawContext& context);
// every ^B command (barcode_drawer.cpp)
std::optional<Drawing> DrawBarcode(const FieldState& field, const DrawContext& context);
// a field of text (text_drawer.cpp)
std::optional<Drawing> DrawText(const FieldState& field, const DrawContext& context);

// A graphic stands with its bottom left corner at a ^FT origin and is never turned.
QTransform GraphicPlacement(const FieldState& field, const Printer& printer, const QRectF& bounds);

} // namespace zplrender
