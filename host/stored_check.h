// `prandle check` with "Zebra.StoredFormats" on: the templates the driver cannot turn into a
// stored format, and why, as warnings.
#pragma once

#include <cstddef>
#include <ostream>
#include <string>
#include <string_view>

namespace host {

// Writes "FILE:LINE:COLUMN: warning: ..." for each template of text (a template text as the
// settings store it) that is sent whole; returns how many.
size_t WriteStoredFormatWarnings(std::ostream& out, const std::string& file, std::string_view text);

} // namespace host
