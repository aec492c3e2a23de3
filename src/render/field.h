// What the drawers share: one field as the commands between its origin and its ^FS left it,
// the printer's settings that a field is drawn with, and the Drawing a drawer turns it into.
// A drawer reads no command; the renderer collects the field and hands it over at its end.
#pragma once

#include <QPainter>
#include <QPointF>
#include <QRectF>
#include <QTransform>

#include <cstddef>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace zplrender {

class StoredGraphics;

struct Drawing {
    QTransform transform;
    QRectF bounds; // local
    bool reverse = false;
    bool white = false;                   // drawn in white (a box of colour W)
    std::function<void(QPainter&)> paint; // local coordinates, the painter's brush colour
};

struct FieldState {
    bool hasOrigin = false;
    bool typeset = false;
    int x = 0, y = 0;
    bool typesetDefault = false; // ^FT without coordinates: after the last text
    bool rightJustified = false; // the origin is the field's end along its direction
    // ^A
    bool fontSet = false;
    char font = 'A';
    char orientation = 0;
    int fontHeight = 0, fontWidth = 0;
    bool fontByName = false;
    // ^FB
    bool block = false;
    int blockWidth = 0, blockLines = 1, blockSpacing = 0, blockIndent = 0;
    char blockJustify = 'L';
    // ^FP
    char direction = 'H';
    int directionGap = 0;
    bool reverse = false;
    char hexIndicator = 0;
    bool hasData = false;
    std::string data;
    size_t dataOffset = 0;
    // the field's one drawing command
    std::string graphic; // "GB", "GC", "GE", "GD", "GF", "B?"
    std::vector<std::string> graphicParams;
    size_t graphicOffset = 0;
    std::string graphicCommand;
};

struct Printer {
    // Kept from label to label, as a printer keeps them until changed.
    int printWidth = 0, labelLength = 0;
    int homeX = 0, homeY = 0, labelTop = 0, labelShift = 0;
    bool reverseAll = false;
    bool inverted = false;
    int codePage = 0;
    char fieldOrientation = 'N';
    char defaultFont = 'A';
    std::map<char, char> fontAliases; // ^CW: a font name and the face it is drawn in
    int defaultHeight = 9, defaultWidth = 5;
    int moduleWidth = 2;
    double ratio = 3.0;
    int barHeight = 10;
};

// What a drawer may read besides its field, and where it says what it could not draw.
struct DrawContext {
    const Printer& printer;
    int dpmm;
    const StoredGraphics& graphics;
    // Where a ^FT without coordinates starts: after the last text of the label.
    std::optional<QPointF>& nextText;
    std::function<void(size_t offset, const std::string& command, const std::string& message)> warn;
};

// Turns one collected field into its drawing, or into nothing (with a warning saying why).
using Drawer = std::optional<Drawing> (*)(const FieldState& field, const DrawContext& context);

// A parameter as a number in [lo, hi]; fallback when it is empty or not a number.
int Number(const std::string& s, int fallback, int lo = -32000, int hi = 32000);
double Real(const std::string& s, double fallback);
// The first letter of a parameter, in capitals.
char Letter(const std::string& s, char fallback);
std::string Param(const std::vector<std::string>& p, size_t i);

// The field's origin on the label: ^LH, ^LS and ^LT moved.
QPointF Origin(const FieldState& f, const Printer& printer);
// The field's bytes, ^FH's escapes read.
std::string DataBytes(const FieldState& f);

// Where a field's local drawing lands: ^FO puts the top left of its turned bounds at the
// origin, ^FT puts its anchor there (the baseline's start, a barcode's base, a box's bottom
// left corner). A right-justified field is moved back along its own direction by its length:
// its end stands where a left-justified field starts.
QTransform Placement(QPointF origin, bool typeset, bool rightJustified, char orientation,
                     const QRectF& bounds, QPointF anchor);

} // namespace zplrender
