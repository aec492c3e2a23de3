#include "graphic_field.h"

#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace zplrender {

namespace {

int HexValue(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    return -1;
}

// Repeat counts of the compressed ASCII form: G..Y are 1 to 19, g..z are 20 to 400 by 20.
int RepeatValue(char c) {
    if (c >= 'G' && c <= 'Y')
        return c - 'G' + 1;
    if (c >= 'g' && c <= 'z')
        return (c - 'g' + 1) * 20;
    return 0;
}

void DecodeAsciiHex(std::string_view data, GraphicImage& image) {
    const size_t rowNibbles = static_cast<size_t>(image.bytesPerRow) * 2;
    std::vector<uint8_t> row(rowNibbles, 0);
    std::vector<uint8_t> previous(rowNibbles, 0);
    size_t filled = 0;
    int rowIndex = 0;
    size_t repeat = 0;
    const auto finishRow = [&] {
        if (rowIndex >= image.rows)
            return;
        uint8_t* out = image.bytes.data() + static_cast<size_t>(rowIndex) * image.bytesPerRow;
        for (size_t k = 0; k < static_cast<size_t>(image.bytesPerRow); ++k)
            out[k] = static_cast<uint8_t>(row[2 * k] << 4 | row[2 * k + 1]);
        previous = row;
        std::fill(row.begin(), row.end(), 0);
        filled = 0;
        ++rowIndex;
    };
    for (char c : data) {
        if (rowIndex >= image.rows)
            break;
        if (const int r = RepeatValue(c); r > 0) {
            repeat += static_cast<size_t>(r);
            continue;
        }
        if (c == ',' || c == '!') {
            // The rest of the row is white (",") or black ("!").
            const uint8_t nibble = c == '!' ? 0xF : 0;
            std::fill(row.begin() + static_cast<long>(filled), row.end(), nibble);
            filled = rowNibbles;
            repeat = 0;
            finishRow();
            continue;
        }
        if (c == ':') {
            // The row is the row before it.
            row = previous;
            filled = rowNibbles;
            repeat = 0;
            finishRow();
            continue;
        }
        const int v = HexValue(c);
        if (v < 0) {
            repeat = 0;
            continue;
        }
        const size_t count = std::max<size_t>(repeat, 1);
        repeat = 0;
        for (size_t k = 0; k < count && rowIndex < image.rows; ++k) {
            row[filled++] = static_cast<uint8_t>(v);
            if (filled == rowNibbles)
                finishRow();
        }
    }
    if (filled > 0)
        finishRow();
}

// CRC-16 with the polynomial x^16 + x^12 + x^5 + 1, starting from 0, over the encoded text.
unsigned Crc16(std::string_view text) {
    unsigned crc = 0;
    for (char c : text) {
        crc ^= static_cast<unsigned>(static_cast<unsigned char>(c)) << 8;
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 0x8000) != 0 ? ((crc << 1) ^ 0x1021) & 0xFFFF : (crc << 1) & 0xFFFF;
    }
    return crc;
}

// ":Z64:" or ":B64:", the body, then ":" and four hex digits of its CRC (a body without them
// is taken unchecked, as the printer takes it).
std::optional<std::string> DecodeEncoded(std::string_view data, size_t limit, std::string& error) {
    const bool zlib = data.substr(0, 5) == ":Z64:";
    std::string_view body = data.substr(5);
    if (const size_t colon = body.find(':'); colon != std::string_view::npos) {
        std::string_view check = body.substr(colon + 1);
        body = body.substr(0, colon);
        while (!check.empty() && (check.back() == ' ' || check.back() == ','))
            check.remove_suffix(1);
        unsigned given = 0;
        bool hex = check.size() == 4;
        for (char c : check) {
            const int v = HexValue(c);
            hex = hex && v >= 0;
            given = given << 4 | static_cast<unsigned>(std::max(v, 0));
        }
        if (!check.empty() && !hex) {
            error = "its check value \"" + std::string(check) + "\" is not four hex digits";
            return std::nullopt;
        }
        if (!check.empty() && given != Crc16(body)) {
            char expected[8];
            std::snprintf(expected, sizeof expected, "%04X", Crc16(body));
            error = "its check value " + std::string(check) + " does not match its data (" +
                    expected + ")";
            return std::nullopt;
        }
    }
    std::optional<std::string> raw = DecodeBase64(body);
    if (!raw) {
        error = "its base 64 data is not valid";
        return std::nullopt;
    }
    if (!zlib)
        return raw;
    std::optional<std::string> inflated = Inflate(*raw, limit);
    if (!inflated)
        error = "its compressed data is not valid";
    return inflated;
}

} // namespace

std::optional<std::string> DecodeBase64(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    uint32_t acc = 0;
    int bits = 0;
    for (char c : text) {
        int v;
        if (c >= 'A' && c <= 'Z')
            v = c - 'A';
        else if (c >= 'a' && c <= 'z')
            v = c - 'a' + 26;
        else if (c >= '0' && c <= '9')
            v = c - '0' + 52;
        else if (c == '+')
            v = 62;
        else if (c == '/')
            v = 63;
        else if (c == '=' || c == ' ' || c == '\r' || c == '\n')
            continue;
        else
            return std::nullopt;
        acc = (acc << 6 | static_cast<uint32_t>(v)) & 0xFFFFFF;
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out += static_cast<char>((acc >> bits) & 0xFF);
        }
    }
    return out;
}

std::optional<std::string> Inflate(std::string_view compressed, size_t limit) {
    z_stream z{};
    if (inflateInit(&z) != Z_OK)
        return std::nullopt;
    std::string out;
    out.resize(std::min<size_t>(limit, 64 * 1024));
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
    z.avail_in = static_cast<uInt>(compressed.size());
    int status = Z_OK;
    while (status == Z_OK) {
        if (z.total_out >= out.size()) {
            if (out.size() >= limit)
                break; // enough: the rest of a larger stream is never shown
            out.resize(std::min(limit, out.size() * 2));
        }
        z.next_out = reinterpret_cast<Bytef*>(out.data() + z.total_out);
        z.avail_out = static_cast<uInt>(out.size() - z.total_out);
        status = inflate(&z, Z_NO_FLUSH);
    }
    const size_t produced = z.total_out;
    inflateEnd(&z);
    if (status != Z_STREAM_END && status != Z_OK)
        return std::nullopt;
    out.resize(produced);
    return out;
}

std::optional<GraphicImage> DecodeGraphicField(char compression, long totalBytes, long bytesPerRow,
                                               std::string_view data, std::string& error) {
    compression = static_cast<char>(std::toupper(static_cast<unsigned char>(compression)));
    if (bytesPerRow <= 0 || totalBytes <= 0) {
        error = "it gives no image size";
        return std::nullopt;
    }
    if (static_cast<unsigned long>(totalBytes) > kMaxGraphicBytes) {
        error = "its image is larger than " + std::to_string(kMaxGraphicBytes) + " bytes";
        return std::nullopt;
    }
    GraphicImage image;
    image.bytesPerRow = static_cast<int>(std::min(bytesPerRow, totalBytes));
    image.rows = static_cast<int>(totalBytes / image.bytesPerRow);
    image.bytes.assign(static_cast<size_t>(image.rows) * image.bytesPerRow, 0);
    const size_t size = image.bytes.size();
    if (data.substr(0, 5) == ":Z64:" || data.substr(0, 5) == ":B64:") {
        std::optional<std::string> raw = DecodeEncoded(data, size, error);
        if (!raw)
            return std::nullopt;
        std::copy_n(raw->begin(), std::min(size, raw->size()), image.bytes.begin());
        return image;
    }
    switch (compression) {
    case 'A':
        DecodeAsciiHex(data, image);
        return image;
    case 'B':
        std::copy_n(data.begin(), std::min(size, data.size()), image.bytes.begin());
        return image;
    default:
        error = "compression type " + std::string(1, compression) + " is not read by the preview";
        return std::nullopt;
    }
}

} // namespace zplrender
