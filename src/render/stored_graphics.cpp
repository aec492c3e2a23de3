#include "stored_graphics.h"

#include <QBuffer>
#include <QByteArray>
#include <QImageReader>

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "graphic_field.h"

namespace zplrender {

namespace {

// The printer's memory for graphics; a download that would not fit is refused.
constexpr size_t kMaxStoredBytes = 4 * kMaxGraphicBytes;

long Count(const std::string& s) {
    char* end = nullptr;
    const long v = std::strtol(s.c_str(), &end, 10);
    return end == s.c_str() ? 0 : v;
}

std::string Rest(const std::vector<std::string>& p, size_t from, char delimiter = ',') {
    std::string out;
    for (size_t i = from; i < p.size(); ++i) {
        if (i > from)
            out += delimiter;
        out += p[i];
    }
    return out;
}

QImage ToImage(const GraphicImage& g) {
    QImage img(g.bytesPerRow * 8, g.rows, QImage::Format_Mono);
    img.setColorTable({qRgba(255, 255, 255, 0), qRgba(0, 0, 0, 255)});
    for (int y = 0; y < g.rows; ++y)
        std::copy_n(g.bytes.data() + static_cast<size_t>(y) * g.bytesPerRow, g.bytesPerRow,
                    img.scanLine(y));
    return img;
}

std::optional<std::string> Hex(const std::string& data) {
    std::string out;
    int high = -1;
    for (char c : data) {
        if (c == ' ' || c == '\r' || c == '\n')
            continue;
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return std::nullopt;
        const int v = std::isdigit(static_cast<unsigned char>(c))
                          ? c - '0'
                          : std::toupper(static_cast<unsigned char>(c)) - 'A' + 10;
        if (high < 0) {
            high = v;
        } else {
            out += static_cast<char>(high << 4 | v);
            high = -1;
        }
    }
    return out;
}

} // namespace

std::string StoredGraphics::Key(const std::string& name, const char* defaultExtension) {
    std::string key;
    for (char c : name)
        if (c != ' ')
            key += static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (key.size() >= 2 && key[1] == ':')
        key = key.substr(2);
    if (key.find('.') == std::string::npos)
        key += defaultExtension;
    return key;
}

std::string StoredGraphics::Keep(const std::string& key, QImage image) {
    const auto bytes = static_cast<size_t>(image.sizeInBytes());
    Delete(key);
    if (m_bytes + bytes > kMaxStoredBytes)
        return "the printer's memory for graphics is full (" + std::to_string(kMaxStoredBytes) +
               " bytes): " + key + " not stored";
    m_bytes += bytes;
    m_graphics[key] = std::make_shared<const QImage>(std::move(image));
    return {};
}

std::string StoredGraphics::Download(const std::vector<std::string>& p) {
    if (p.size() < 4)
        return "a download needs a name, its total bytes, bytes per row and data";
    std::string error;
    const std::optional<GraphicImage> image =
        DecodeGraphicField('A', Count(p[1]), Count(p[2]), Rest(p, 3), error);
    if (!image)
        return Key(p[0]) + " not stored: " + error;
    return Keep(Key(p[0]), ToImage(*image));
}

std::string StoredGraphics::DownloadObject(const std::vector<std::string>& p) {
    if (p.size() < 6)
        return "an object download needs a name, format, extension, total bytes, bytes per row "
               "and data";
    const char format =
        static_cast<char>(std::toupper(static_cast<unsigned char>(p[1].empty() ? 'A' : p[1][0])));
    const char extension =
        static_cast<char>(std::toupper(static_cast<unsigned char>(p[2].empty() ? 'G' : p[2][0])));
    const std::string data = Rest(p, 5);
    if (extension == 'G') {
        if (format != 'A' && format != 'B') {
            return std::string("bitmap format ") + format + " is not read by the preview";
        }
        std::string error;
        const std::optional<GraphicImage> image =
            DecodeGraphicField(format, Count(p[3]), Count(p[4]), data, error);
        if (!image)
            return Key(p[0]) + " not stored: " + error;
        return Keep(Key(p[0]), ToImage(*image));
    }
    if (extension != 'P')
        return std::string("object type ") + extension + " is no image the preview draws";
    // A PNG, in hex or as :B64:/:Z64:.
    std::optional<std::string> bytes;
    std::string error;
    if (data.rfind(":B64:", 0) == 0 || data.rfind(":Z64:", 0) == 0) {
        // Decoded as a one-row field of the declared size, which checks the CRC.
        const long total = std::clamp<long>(Count(p[3]), 1, static_cast<long>(kMaxGraphicBytes));
        const std::optional<GraphicImage> raw = DecodeGraphicField('B', total, total, data, error);
        if (raw)
            bytes = std::string(raw->bytes.begin(), raw->bytes.end());
    } else {
        bytes = Hex(data);
        if (!bytes)
            error = "its data is not hex";
    }
    if (!bytes)
        return Key(p[0], ".PNG") + " not stored: " + error;
    QByteArray array(bytes->data(), static_cast<qsizetype>(bytes->size()));
    QBuffer buffer(&array);
    QImageReader reader(&buffer, "png");
    const QSize size = reader.size();
    // Decoded at four bytes a dot before it becomes one bit a dot.
    if (!size.isValid() || static_cast<double>(size.width()) * size.height() >
                               static_cast<double>(kMaxGraphicBytes) * 2)
        return Key(p[0], ".PNG") + " not stored: it is no PNG image of a printable size";
    QImage png = reader.read();
    if (png.isNull())
        return Key(p[0], ".PNG") + " not stored: " + reader.errorString().toStdString();
    // Dark and opaque dots print; the rest is see-through.
    QImage mono(png.size(), QImage::Format_Mono);
    mono.setColorTable({qRgba(255, 255, 255, 0), qRgba(0, 0, 0, 255)});
    mono.fill(0);
    const QImage argb = png.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        const auto* line = reinterpret_cast<const QRgb*>(argb.constScanLine(y));
        for (int x = 0; x < argb.width(); ++x)
            if (qAlpha(line[x]) >= 128 && qGray(line[x]) < 128)
                mono.setPixel(x, y, 1);
    }
    return Keep(Key(p[0], ".PNG"), std::move(mono));
}

std::shared_ptr<const QImage> StoredGraphics::Find(const std::string& name) const {
    const auto it = m_graphics.find(Key(name));
    return it == m_graphics.end() ? nullptr : it->second;
}

void StoredGraphics::Delete(const std::string& name) {
    const std::string key = Key(name);
    if (key.find('*') != std::string::npos) {
        m_graphics.clear();
        m_bytes = 0;
        return;
    }
    const auto it = m_graphics.find(key);
    if (it == m_graphics.end())
        return;
    m_bytes -= static_cast<size_t>(it->second->sizeInBytes());
    m_graphics.erase(it);
}

} // namespace zplrender
