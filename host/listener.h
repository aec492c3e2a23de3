// A stand-in printer: it takes raw TCP connections on 127.0.0.1 as a ZPL printer's port 9100
// does (and, on request, a pseudo-terminal as its serial port), shows each label it receives
// on its output (a label runs from ^XA to ^XZ), and answers ~HS from a state it keeps: labels not yet
// "printed" wait in its receive buffer, printing stops while it is paused, out of paper, its
// head open or its ribbon out, and lines of input switch those conditions while it runs.
//
// One thread, one poll loop, non-blocking descriptors: a client that never reads its answers,
// or streams a label without end, stalls nobody else. A label longer than the bound is
// reported and dropped. What it holds is bounded whatever its clients do: a label is shown and
// forgotten, a client's unread answers stop its reading at a bound, and connections beyond a
// bound are refused with a line that says so.
#pragma once

#include <signal.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace host {

struct ListenOptions {
    uint16_t port = 9100;  // 0: any free port; the first line says which
    bool once = false;     // end when the first connection closes
    unsigned count = 0;    // end after this many labels; 0: no limit
    double printRate = 0;  // labels printed a second; 0: at once
    std::string status;    // conditions at the start: "paper-out,paused"
    unsigned bufferFormats = 0; // formats its receive buffer holds before it stops reading; 0: any
    std::string serial;    // also serve a pseudo-terminal, linked at this path
    size_t maxLabel = 16u << 20; // bytes a label may have before it is dropped
    size_t maxClients = 64;      // connections served at once; one more is refused
    bool keepLabels = true;      // for Labels(); the command keeps none
    // Called with each label kept (its number from 1, its bytes) after it is shown; what it
    // returns, when not empty, is shown as a line of its own (listen --png: where the image went).
    std::function<std::string(unsigned number, const std::string& label)> onLabel;
};

// The conditions and counts that ~HS reports.
struct StandInState {
    bool paperOut = false;
    bool paused = false;
    bool headOpen = false;
    bool ribbonOut = false;
    bool bufferFull = false;
    bool underTemperature = false;
    bool overTemperature = false;
    bool corruptRam = false;
    bool labelWaiting = false;
    unsigned formats = 0;  // labels received and not yet printed
    unsigned labelsRemaining = 0; // 1 while the first of them is being printed
    bool partialFormat = false;
    unsigned labelLength = 1218; // dots, from the latest ^LL
    unsigned replyDelayMs = 0;   // ~HS answered this late
    size_t replyCut = 0;         // only the first N bytes of an answer go out; 0: all
    unsigned restarts = 0;       // restarts so far, each of which loses the stored formats
};

// The three STX ... ETX CR LF lines of ZPL II host status for that state.
std::string HostStatusText(const StandInState& state);

// Applies one input line ("paper-out on", "pause off", "delay 500", "cut 40"). Returns the
// error for a line it does not understand, "" when applied.
std::string ApplyStandInLine(StandInState& state, const std::string& line);

// The state of the conditions of options.status; throws HostError that names one it does not
// know.
StandInState CheckStartConditions(const ListenOptions& options);

// Bytes as a person reads them: text (UTF-8, tab, CR, LF) as it is, any other byte as \xHH.
std::string ShowBytes(const std::string& bytes);

class StandInPrinter {
  public:
    // Listens (and opens the pseudo-terminal); throws HostError when it cannot. Labels and
    // events go to out, notes about the stand-in itself to err.
    StandInPrinter(const ListenOptions& options, std::FILE* out, std::FILE* err);
    ~StandInPrinter();
    StandInPrinter(const StandInPrinter&) = delete;
    StandInPrinter& operator=(const StandInPrinter&) = delete;

    uint16_t Port() const;
    // Serves until a limit of the options, Stop(), or one of the signals that waitMask lets
    // through (waitMask null: the thread's own mask). Lines read from inputFd (-1: none) are
    // applied as by Control. Returns the exit status.
    int Run(const sigset_t* waitMask = nullptr, int inputFd = -1);
    // From any thread.
    void Stop();
    void Control(const std::string& line);
    // From any thread: the labels received so far, in order (with keepLabels), and the state
    // ~HS would report.
    std::vector<std::string> Labels() const;
    StandInState State() const;

  private:
    struct Impl;
    std::unique_ptr<Impl> m;
};

// The command: a stand-in printer on stdout/stderr/stdin, until SIGINT or SIGTERM.
int Listen(const ListenOptions& options);

} // namespace host
