// Windows-1252, the single-byte code page that older stored template files were written in,
// beside UTF-8. The five bytes the code page leaves unassigned stand for the C1 controls of the
// same number (as the template editor reads them), so every byte has a character and comes
// back as itself.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace host {

// Every byte as its character, in UTF-8.
std::string Cp1252ToUtf8(std::string_view bytes);
// Each character as its byte; nothing when a character has none, or the text is not UTF-8.
std::optional<std::string> Utf8ToCp1252(std::string_view text);

} // namespace host
