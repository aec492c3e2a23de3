// Rendering one label for a test, and reading its dots.
#pragma once

#include <QImage>
#include <QRect>
#include <string>

#include "label_renderer.h"

namespace rendertest {

// The one label of zpl; fails the test when there is not exactly one.
QImage RenderOne(const std::string& zpl, int dpmm = 8);

inline bool Black(const QImage& image, int x, int y) {
    return qGray(image.pixel(x, y)) < 128;
}

// The smallest rectangle holding every black dot (null when there is none), within area.
QRect InkBounds(const QImage& image, QRect area = {});

// Base 64 (with padding), and a :B64:/:Z64: text with its CRC-16 after a colon.
std::string Base64(const std::string& raw);
std::string WithCrc(const std::string& encoded);

} // namespace rendertest
