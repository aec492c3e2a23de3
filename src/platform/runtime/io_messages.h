// The three integers of the messages that the kit's interfaces queue through
// IIOHost::QueueMessage, which a host reads back from the message queue (C or C++). The text
// names the device and, for failures, the cause.
#pragma once

#include <stdint.h>

// First integer: what happened.
enum {
    IO_MSG_CONNECTED = 1,      // the device was reached
    IO_MSG_CONNECT_FAILED = 2, // the device could not be reached (absent, refused, timed out)
    IO_MSG_LOST = 3,           // an established connection ended (peer closed, reset, hang-up)
    IO_MSG_SEND_FAILED = 4,    // a send did not deliver every byte
    IO_MSG_RECEIVE_FAILED = 5, // a read failed or timed out
    IO_MSG_SETTING = 6,        // the device did not keep a setting; the interface goes on
    IO_MSG_NOT_READY = 7,      // a label was not sent: the printer said it is not ready, or
                               // did not answer the status query before it
    IO_MSG_FORMAT_WHOLE = 8,   // "Zebra.StoredFormats": a template is sent whole, and why
    IO_MSG_FORMAT_FAILED = 9,  // a label was not sent: its stored format could not be made
                               // sure of on the printer (download or directory failed)
    IO_MSG_JOURNAL = 10,       // the label driver's journal could not be written (or, for a
                               // reprint, the label differs from the one it names)
    IO_MSG_LOG_REFUSED = 11    // the log file named by the settings cannot be used; the
                               // driver goes on without a log
};

// Second integer: the interface type; 0 for a message of the driver itself (the log's).
enum { IO_MSG_SERIAL = 1, IO_MSG_ETHERNET = 2, IO_MSG_FILE = 3 };

// Third integer: the operating system's error number (errno), 0 when there is none
// (for example a timeout or an orderly close by the peer).
