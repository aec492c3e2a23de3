// Checks of option values as the command line is read, so that a wrong one is an argument
// error (exit status 2) in our words, before the parser converts it: "abc" is not a whole
// number from 0 to 65535, "0" is not a whole number of 1 or more.
#pragma once

#include <CLI/CLI.hpp>

#include <cstdint>

namespace host {

CLI::Validator WholeNumber(uint64_t min, uint64_t max);
// A number (a point allowed) of at least min, or above it when !inclusive.
CLI::Validator NumberOf(double min, bool inclusive);
// One of the printer densities that the renderer draws at: 6, 8, 12, 24.
CLI::Validator Density();
// K=VALUE of --var, K from 0 to 50.
CLI::Validator VariableArgument();
// NAME=VALUE of init and set, in its form; the value is checked against the setting later.
CLI::Validator Assignment();
// A label size of --size: 4x6in, 100x150mm.
CLI::Validator LabelSize();
// The output of preview: a name ending in .png or .pdf.
CLI::Validator ImageFileName();
// The start conditions of listen --status.
CLI::Validator StartConditions();
// --encoding of templates: utf-8 or cp1252.
CLI::Validator TextEncoding();

} // namespace host
