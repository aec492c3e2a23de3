// GS1 element strings (application identifier, then its data) as the barcode library reads
// them: each identifier in square brackets. A field ends at a group separator (GS, 0x1D) or
// where its identifier's length is fixed.
#pragma once

#include <optional>
#include <string>

namespace zplrender {

// Empty when the text does not start with an identifier's digits where one is due.
std::optional<std::string> BracketedGs1(const std::string& elementString);

// Element strings with identifiers in parentheses, the keys that end in a modulo 10 check digit
// (the SSCC of 00, the GTINs of 01 and 02) given it: computed and put last, after their other
// digits or in place of the digit that stands there.
std::string WithKeyCheckDigits(const std::string& parenthesised);

} // namespace zplrender
