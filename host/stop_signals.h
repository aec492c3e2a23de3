// SIGINT and SIGTERM asking a command that runs until it is stopped (listen, status --watch) to
// end: the handler only sets a flag, which the command tests between its waits.
#pragma once

#include <csignal>

namespace host {

// The signal (SIGINT or SIGTERM) that asked to stop, once CatchStopSignals has run; 0 until then.
extern volatile sig_atomic_t g_stop;

// Clears g_stop and makes SIGINT and SIGTERM set it.
void CatchStopSignals();

} // namespace host
