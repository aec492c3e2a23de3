// Small text helpers shared by the program's parsers: number parsing, quoting for display, the
// nearest word; UTF-8 validation and the rest that the template linter reads text with come
// from the label layer's text_basics.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "text_basics.h" // FindInvalidUtf8, TextPosition, EqualNoCase, Trim

namespace host {

// A whole-text signed 32-bit decimal integer ("-12", "7"; no sign "+", no blanks).
std::optional<int32_t> ParseInt32(std::string_view text);
// A whole-text finite decimal number ("3.14", "-2", "1e3", ".5"); no "inf", "nan", hex or
// blanks.
std::optional<double> ParseNumber(std::string_view text);
// The same into value (left as it was when text is no number): for a caller that reads many.
bool ReadNumber(std::string_view text, double& value);

// The text as a JSON string literal: quotes, backslash escapes, control characters as \uXXXX.
// Bytes that are not UTF-8 are written as \xHH, which JSON does not have, so that every byte
// shows.
std::string QuoteText(std::string_view text);
// A double in its shortest form that reads back to the same value, with ".0" added when the
// form has neither a point nor an exponent, so that it never reads as an integer.
std::string FormatDouble(double value);

// Of the candidates, the one nearest to word (edits of one character, or two neighbours
// swapped, without regard to ASCII case) when it is near enough to be a slip of the hand;
// the first of equals.
std::optional<std::string> NearestWord(std::string_view word,
                                       const std::vector<std::string>& candidates);
// A line for a terminal: control characters (C0, DEL and C1, which a terminal may take as
// commands), line ends included, and bytes that are not UTF-8 as \xHH; the rest as it is.
std::string Printable(std::string_view text);

} // namespace host
