#include "render_test_support.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>

namespace rendertest {

QImage RenderOne(const std::string& zpl, int dpmm) {
    zplrender::RenderOptions options;
    options.dpmm = dpmm;
    const zplrender::RenderResult result = zplrender::RenderZpl(zpl, options);
    EXPECT_EQ(result.labels.size(), 1u) << zpl;
    for (const zplrender::RenderWarning& w : result.warnings)
        ADD_FAILURE() << "unexpected warning " << zplrender::FormatWarning(w) << " for " << zpl;
    return result.labels.empty() ? QImage() : result.labels.front().image;
}

QRect InkBounds(const QImage& image, QRect area) {
    if (area.isNull())
        area = image.rect();
    area = area.intersected(image.rect());
    int left = INT_MAX, top = INT_MAX, right = INT_MIN, bottom = INT_MIN;
    for (int y = area.top(); y <= area.bottom(); ++y)
        for (int x = area.left(); x <= area.right(); ++x)
            if (Black(image, x, y)) {
                left = std::min(left, x);
                right = std::max(right, x);
                top = std::min(top, y);
                bottom = std::max(bottom, y);
            }
    if (left == INT_MAX)
        return {};
    return QRect(QPoint(left, top), QPoint(right, bottom));
}

std::string Base64(const std::string& raw) {
    static const char* table = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    for (; i + 2 < raw.size(); i += 3) {
        const uint32_t v = uint32_t(uint8_t(raw[i])) << 16 | uint32_t(uint8_t(raw[i + 1])) << 8 |
                           uint8_t(raw[i + 2]);
        for (int k = 18; k >= 0; k -= 6)
            out += table[(v >> k) & 63];
    }
    if (i < raw.size()) {
        uint32_t v = uint32_t(uint8_t(raw[i])) << 16;
        if (i + 1 < raw.size())
            v |= uint32_t(uint8_t(raw[i + 1])) << 8;
        out += table[(v >> 18) & 63];
        out += table[(v >> 12) & 63];
        out += i + 1 < raw.size() ? table[(v >> 6) & 63] : '=';
        out += '=';
    }
    return out;
}

namespace {

// CRC-16/XMODEM by a table; its check value over "123456789" is 31C3.
uint16_t Crc(const std::string& text) {
    static const auto table = [] {
        std::array<uint16_t, 256> t{};
        for (int n = 0; n < 256; ++n) {
            uint16_t c = static_cast<uint16_t>(n << 8);
            for (int k = 0; k < 8; ++k)
                c = static_cast<uint16_t>(c & 0x8000 ? (c << 1) ^ 0x1021 : c << 1);
            t[static_cast<size_t>(n)] = c;
        }
        return t;
    }();
    uint16_t crc = 0;
    for (unsigned char b : text)
        crc = static_cast<uint16_t>((crc << 8) ^ table[((crc >> 8) ^ b) & 0xFF]);
    return crc;
}

} // namespace

std::string WithCrc(const std::string& encoded) {
    EXPECT_EQ(Crc("123456789"), 0x31C3);
    char hex[8];
    std::snprintf(hex, sizeof hex, ":%04X", Crc(encoded.substr(5)));
    return encoded + hex;
}

} // namespace rendertest
