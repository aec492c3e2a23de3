// What the stand-in printer does with the labels it keeps, beside taking bytes: a receive
// buffer of a bounded number of formats, the label being printed counted apart from those
// waiting (as a printer's host status counts them), and a restart that loses what was not
// printed yet and drops every connection.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace host {

struct StandInState;

struct PrinterModel {
    unsigned bufferFormats = 0; // formats the receive buffer holds; 0: no bound

    // While the buffer is full the printer reads no more and says so in its status.
    bool Full(const StandInState& s) const;
    // Sets the counts an answer reports: a label at the head of the buffer that is being
    // printed is a label remaining, not a format in the buffer.
    void Count(StandInState& s, bool printing) const;
};

// True for the input line "restart".
bool IsRestartLine(const std::string& line);
// The N of the input line "restart after N": the printer restarts when N more bytes have come
// in from its clients, at that byte, and what came with it after that byte is lost. nullopt
// for any other line; "restart after 0" restarts at once.
std::optional<uint64_t> RestartAfterLine(const std::string& line);

// After a restart: nothing kept, nothing printing, not paused (a printer comes up running);
// paper, ribbon and head are as they were.
void Restarted(StandInState& s);

} // namespace host
