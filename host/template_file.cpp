#include "template_file.h"

namespace host {

ImportedText ImportTemplateText(std::string_view file) {
    ImportedText result;
    if (file.find("\r\n") == std::string_view::npos) {
        result.text.reserve(file.size() + file.size() / 16);
        for (char c : file) {
            if (c == '\n') {
                result.text += "\r\n";
                result.convertedLf = true;
            } else {
                result.text += c;
            }
        }
        return result;
    }
    result.text.assign(file);
    size_t line = 1;
    for (size_t i = 0; i < file.size(); ++i) {
        if (file[i] != '\n')
            continue;
        if (i == 0 || file[i - 1] != '\r') {
            ++result.bareLfLines;
            if (result.firstBareLfLine == 0)
                result.firstBareLfLine = line;
        }
        ++line;
    }
    return result;
}

std::string ExportTemplateText(std::string_view stored, bool lfLineEnds) {
    if (!lfLineEnds)
        return std::string(stored);
    std::string out;
    out.reserve(stored.size());
    for (size_t i = 0; i < stored.size(); ++i) {
        if (stored[i] == '\r' && i + 1 < stored.size() && stored[i + 1] == '\n')
            continue;
        out += stored[i];
    }
    return out;
}

} // namespace host
