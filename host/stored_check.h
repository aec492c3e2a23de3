// `prandle check` with "Zebra.StoredFormats" on: the templates the driver cannot turn into a
// stored format, and why, as warnings.
#pragma once

#include <string_view>
#include <vector>

#include "template_lint.h"

namespace host {

// A warning for each template of text (a template text as the settings store it) that the
// driver sends whole, at the place that prevents the stored format, in template order.
std::vector<Diagnostic> StoredFormatFindings(std::string_view text);

} // namespace host
