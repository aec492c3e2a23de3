// The image of a ^GF command: ASCII hex with the printer's compression characters, binary
// bytes, or either held as ":B64:" (base 64) or ":Z64:" (zlib, then base 64) with the CRC of the
// encoded text after it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zplrender {

struct GraphicImage {
    int bytesPerRow = 0;
    int rows = 0;
    std::vector<uint8_t> bytes; // rows * bytesPerRow, most significant bit leftmost, 1 = black
    bool Dot(int x, int y) const {
        return (bytes[static_cast<size_t>(y) * static_cast<size_t>(bytesPerRow) +
                      static_cast<size_t>(x / 8)] >>
                (7 - x % 8)) &
               1;
    }
};

// Largest image decoded (total bytes); a larger field is refused, as a printer's memory would.
constexpr size_t kMaxGraphicBytes = 8u << 20;

// compression: 'A', 'B' or 'C'; totalBytes and bytesPerRow as given; data everything after the
// fourth parameter. On failure returns nothing and says why in error.
std::optional<GraphicImage> DecodeGraphicField(char compression, long totalBytes, long bytesPerRow,
                                               std::string_view data, std::string& error);

// The ":B64:"/":Z64:" bodies, for tests and for ^GF: the decoded bytes, at most limit of them.
std::optional<std::string> DecodeBase64(std::string_view text);
std::optional<std::string> Inflate(std::string_view compressed, size_t limit);

} // namespace zplrender
