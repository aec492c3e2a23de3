#include "code_page.h"

#include "text_basics.h"
#include "text_utils.h"

namespace host {

std::string Cp1252ToUtf8(std::string_view bytes) {
    std::string out;
    out.reserve(bytes.size() + bytes.size() / 8);
    for (char b : bytes)
        AppendUtf8(out, FromCp1252(static_cast<unsigned char>(b)));
    return out;
}

std::optional<std::string> Utf8ToCp1252(std::string_view text) {
    if (FindInvalidUtf8(text) != std::string_view::npos)
        return std::nullopt;
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        const auto lead = static_cast<unsigned char>(text[i]);
        const size_t length = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        char32_t c = length == 1 ? lead : lead & (0x7F >> length);
        for (size_t k = 1; k < length; ++k)
            c = (c << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        i += length;
        const int byte = ToCp1252(c);
        if (byte < 0)
            return std::nullopt;
        out += static_cast<char>(byte);
    }
    return out;
}

} // namespace host
