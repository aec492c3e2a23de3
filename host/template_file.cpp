#include "template_file.h"

namespace host {

namespace {

// The bare LF lines of a file that has CR LF ones.
void CountBareLfs(std::string_view file, ImportedText& result) {
    size_t line = 1;
    for (size_t i = file.find('\n'); i != std::string_view::npos; i = file.find('\n', i + 1)) {
        if (i == 0 || file[i - 1] != '\r') {
            ++result.bareLfLines;
            if (result.firstBareLfLine == 0)
                result.firstBareLfLine = line;
        }
        ++line;
    }
}

} // namespace

ImportedText ImportTemplateText(std::string&& file) {
    if (file.find("\r\n") == std::string::npos)
        return ImportTemplateText(std::string_view(file));
    ImportedText result;
    CountBareLfs(file, result);
    result.text = std::move(file);
    return result;
}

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
    CountBareLfs(file, result);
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
