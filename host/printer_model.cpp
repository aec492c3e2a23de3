#include "printer_model.h"

#include <sstream>

#include "listener.h"
#include "text_utils.h"

namespace host {

bool PrinterModel::Full(const StandInState& s) const {
    return bufferFormats > 0 && s.formats >= bufferFormats;
}

void PrinterModel::Count(StandInState& s, bool printing) const {
    s.labelsRemaining = printing && s.formats > 0 ? 1 : 0;
    s.bufferFull = s.bufferFull || Full(s);
}

bool IsRestartLine(const std::string& line) {
    const size_t start = line.find_first_not_of(" \t\r");
    const size_t end = line.find_last_not_of(" \t\r");
    return start != std::string::npos &&
           EqualNoCase(line.substr(start, end - start + 1), "restart");
}

std::optional<uint64_t> RestartAfterLine(const std::string& line) {
    std::istringstream words(line);
    std::string restart, after, count, more;
    if (!(words >> restart >> after >> count) || (words >> more) ||
        !EqualNoCase(restart, "restart") || !EqualNoCase(after, "after") ||
        count.find_first_not_of("0123456789") != std::string::npos || count.size() > 18)
        return std::nullopt;
    return std::stoull(count);
}

void Restarted(StandInState& s) {
    ++s.restarts;
    s.formats = 0;
    s.labelsRemaining = 0;
    s.paused = false;
    s.partialFormat = false;
    s.labelWaiting = false;
}

} // namespace host
