// Tag substitution: turns a template body into the bytes sent to the printer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "ostrel.h"

// Replaces each tag of body by its variable and stores the text in result. A tag is "&" and one
// or two decimal digits ("&5", "&05", "&42"; "&123" is tag 12 then "3"); tags 0..50 index the
// array value vars, tags 51..99 are logged and dropped. Texts are written byte for byte and not
// scanned again, numbers in fixed-point with `decimals` decimals, any other element as nothing.
// An "&" not followed by a digit is ordinary text. An "&" among the last two characters of body
// makes the body malformed. 1 on success; 0 with result unchanged and a log line when malformed.
// Element references taken from vars are released; vars itself stays the caller's.
int SubstConfString(std::string_view body, std::string& result, uint16_t decimals, HVALUE vars);
