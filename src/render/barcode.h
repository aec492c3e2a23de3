// The barcode commands (^BC ^B3 ^BE ^B8 ^BU ^B9 ^BS ^B2 ^BA ^BQ ^BX ^B7 ^BD ^BO ^BZ): their
// parameters, and their symbols encoded by libzint and laid out in dots, unrotated, with (0,0) the
// top left of the bars.
#pragma once

#include <QImage>
#include <QRect>
#include <string>
#include <vector>

namespace zplrender {

struct BarcodeRequest {
    char type = 'C';                 // the command's second letter
    std::vector<std::string> params; // the command's parameters
    std::string data;                // field data, after ^FH
    int moduleWidth = 2;             // ^BY
    double ratio = 3.0;              // ^BY: wide to narrow, two-width symbologies only
    int height = 10;                 // ^BY
    int dpmm = 8;
    char orientation = 'N'; // ^FW, for a command that names none
};

struct BarcodeSymbol {
    char orientation = 'N';
    QSize size;               // the bars (or the matrix), in dots
    std::vector<QRect> rects; // black rectangles
    QImage raster;            // or black pixels of this image (MaxiCode's hexagons)
    bool showText = false;    // interpretation line
    bool textAbove = false;
    std::string text;
    // EAN and UPC: the interpretation line in pieces, each centred on its x (dots, from the
    // bars' left; the leading digit stands left of them).
    struct TextPiece {
        double x = 0;
        std::string text;
    };
    std::vector<TextPiece> pieces;
    int textHeight = 0;             // dots of the interpretation line's characters
    std::string error;              // set when nothing could be encoded
    std::vector<std::string> notes; // parameters drawn otherwise than asked
};

BarcodeSymbol EncodeBarcode(const BarcodeRequest& request);

} // namespace zplrender
