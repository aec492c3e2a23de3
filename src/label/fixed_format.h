// Numbers of a label in fixed-point notation.
#pragma once

#include <string>

// Appends v to out with exactly `decimals` digits after the point (none and no point for 0),
// byte for byte as a std::ostringstream in the classic locale writes it with std::ios::fixed
// and precision(decimals): point '.', no grouping, ties rounded to even on the exact binary
// value, "-0.00" for -0.0, "inf", "-inf", "nan", "-nan". Never depends on the global locale.
void AppendFixed(std::string& out, double v, unsigned decimals);

// Writes the same text as AppendFixed into [first, last) and returns its end; null when it
// does not fit, the range then holding any part of it.
char* WriteFixed(char* first, char* last, double v, unsigned decimals);
