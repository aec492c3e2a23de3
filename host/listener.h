// A stand-in printer on 127.0.0.1: it takes raw TCP connections as a ZPL printer's port 9100
// does, shows each label it receives on stdout (a label ends with ^XZ), and answers ~HS with
// the host status of a healthy, idle printer.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace host {

struct ListenOptions {
    uint16_t port = 9100; // 0: any free port; the first line says which
    bool once = false;    // end when the first connection closes
    unsigned count = 0;   // end after this many labels; 0: no limit
};

// Runs until a limit of the options is reached or SIGINT / SIGTERM. The first line on stdout
// is "listening on 127.0.0.1:PORT". Returns the exit status; throws HostError when it cannot
// listen.
int Listen(const ListenOptions& options);

// What a printer answers to ~HS: three STX ... ETX CR LF lines (ZPL II host status).
std::string_view HealthyHostStatus();

} // namespace host
