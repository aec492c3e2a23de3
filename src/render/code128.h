// Code 128 as the printer encodes ^BC field data: the subset it starts in, where it switches,
// and the function characters, chosen from the data's invocation codes (">" and a character)
// in mode N, by the printer's own rule in mode A, and as a case code (mode U) or a GS1 string
// without parentheses (mode D). The symbol is returned as its modules.
#pragma once

#include <string>
#include <vector>

namespace zplrender {

struct Code128Symbol {
    std::vector<int> values;   // start, data, check and stop code values
    std::vector<bool> modules; // true: a bar module
    std::string text;          // the interpretation line
    std::vector<std::string> notes;
    std::string error; // set when nothing could be encoded
};

// mode: 'N', 'A', 'U' or 'D' (D only for data without parentheses).
Code128Symbol EncodeCode128(const std::string& data, char mode);

// ^BC's UCC check digit: the data with the modulo 10 check digit of its digits after it (in
// mode N the invocation codes are no digits of the data).
std::string WithUccCheckDigit(const std::string& data, bool invocations);

} // namespace zplrender
