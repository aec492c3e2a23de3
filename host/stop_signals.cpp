#include "stop_signals.h"

namespace host {

volatile sig_atomic_t g_stop = 0;

namespace {

void SetStop(int signal) {
    g_stop = signal;
}

} // namespace

void CatchStopSignals() {
    g_stop = 0;
    struct sigaction action {};
    action.sa_handler = SetStop;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

} // namespace host
