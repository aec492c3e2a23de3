// Deadline-bounded reads and writes on a non-blocking file descriptor, shared by the serial,
// TCP and file interfaces. Internal to the kit runtime.
#pragma once

#include <chrono>
#include <cstddef>

#include "wintypes.h"

using IOClock = std::chrono::steady_clock;

// Milliseconds left until deadline for poll(): 0 once it has passed, at most INT_MAX.
int IOMsUntil(IOClock::time_point deadline);
IOClock::time_point IODeadlineIn(unsigned milliseconds);

// Outcome of a transfer. done counts the bytes moved even when the transfer failed.
struct IOTransfer {
    size_t done = 0;
    int err = 0;           // errno of the failure, 0 for a timeout or an orderly close
    bool timedOut = false; // the deadline passed first
    bool closed = false;   // the peer closed (read returned 0) or hung up (POLLHUP)
    bool ok() const { return err == 0 && !timedOut && !closed; }
};

// poll() for events until deadline, resuming after EINTR. 1 ready (revents filled), 0 the
// deadline passed, -1 poll failed (errno set).
int IOWaitFd(int fd, short events, IOClock::time_point deadline, short& revents);

// Writes every byte before deadline, waiting for POLLOUT between partial writes, resuming
// after EINTR and EAGAIN. A socket is written with MSG_NOSIGNAL; any other descriptor with
// SIGPIPE held off on this thread, so a reader that goes away gives EPIPE, never the signal,
// unless the caller knows that it cannot raise one (sigpipe false: a regular file or a device,
// whose writes then cost no signal-mask system calls).
// more: a socket may keep the last, partial segment for the bytes of the next write
// (MSG_MORE).
IOTransfer IOWriteAll(int fd, bool socket, const BYTE* data, size_t length,
                      IOClock::time_point deadline, bool sigpipe = true, bool more = false);

// Waits until deadline for input, then reads what is there (at most capacity bytes).
// done == 0 with ok() is impossible: no byte by the deadline sets timedOut.
IOTransfer IOReadSome(int fd, bool socket, BYTE* out, size_t capacity,
                      IOClock::time_point deadline);

// Reads and drops everything that is already waiting, without blocking. Returns the bytes
// dropped; closed/err tell whether the peer closed or failed behind them.
IOTransfer IODiscardInput(int fd, bool socket);

// closes fd, retrying nothing: after EINTR Linux has released the descriptor already.
void IOCloseFd(int& fd);
