// Template files on disk and the template text as the settings store it.
//
// The stored text ends its lines with CR LF, as the driver reads it. On import, a file with no
// CR LF at all (a file written with LF line ends) has each LF turned into CR LF; any other
// file is stored byte for byte, bare LFs included: the driver does not end a "//" comment at
// a bare LF, and the linter says where that matters. On export the stored text is written
// byte for byte, or with each CR LF turned into LF on request. So a CR LF file comes back
// unchanged by a plain export, and an LF file by an LF export.
#pragma once

#include <string>
#include <string_view>

namespace host {

struct ImportedText {
    std::string text;      // the text to store
    bool convertedLf = false; // the file had LF line ends, now CR LF
    size_t bareLfLines = 0;   // lines that end with a bare LF in a file that also has CR LF
    size_t firstBareLfLine = 0; // 1-based line of the first of them, 0 when there is none
};

ImportedText ImportTemplateText(std::string_view file);
// The same, taking over the file's text: a CR LF file is stored without a copy.
ImportedText ImportTemplateText(std::string&& file);
std::string ExportTemplateText(std::string_view stored, bool lfLineEnds);

} // namespace host
