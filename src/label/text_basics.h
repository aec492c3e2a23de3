// How the template linter, the template editor and the host program read text: UTF-8 validity,
// Windows-1252, ASCII case, blanks.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace host {

// Offset of the first byte that is not part of a well-formed UTF-8 sequence (overlong forms,
// surrogates and code points above U+10FFFF are not well-formed), or npos when there is none.
size_t FindInvalidUtf8(std::string_view text);

// 1-based line (counted by line feeds) and column (counted in bytes) of a byte offset.
struct TextPosition {
    size_t line = 1;
    size_t column = 1;
};

// Appends the UTF-8 form of code point cp (at most U+10FFFF; not a surrogate).
void AppendUtf8(std::string& out, char32_t cp);

// Windows-1252, the single-byte code page older stored template files were written in. The five
// bytes it leaves unassigned stand for the C1 controls of the same number (as the template editor
// reads them), so every byte has a character and comes back as itself.
char32_t FromCp1252(unsigned char byte);
// The byte of a character in Windows-1252, or -1 when the code page has none for it.
int ToCp1252(char32_t c);

bool EqualNoCase(std::string_view a, std::string_view b);
// The text without the blanks and tabs at either end.
std::string_view Trim(std::string_view text);

} // namespace host
