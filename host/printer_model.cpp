#include "printer_model.h"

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

void Restarted(StandInState& s) {
    ++s.restarts; // the formats stored with ^DF go with it
    s.formats = 0;
    s.labelsRemaining = 0;
    s.paused = false;
    s.partialFormat = false;
    s.labelWaiting = false;
}

} // namespace host
