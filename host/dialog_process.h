// The settings dialog of `configure`, run in a child process of its own.
//
// The driver opens its dialog with the window framework, which ends the whole process when it
// cannot reach the display it is given (a stale DISPLAY, an unknown QT_QPA_PLATFORM): it
// prints its reasons and aborts. In a child, that end is one the program can see and explain
// in one line, and the settings file stays as it was.
#pragma once

#include <optional>
#include <string>

#include "driver_library.h"
#include "settings_model.h"

namespace host {

struct DialogOutcome {
    // The record as the dialog left it; nothing when the dialog was not accepted.
    std::optional<Settings> accepted;
    // What the child wrote on standard error (the window framework's warnings).
    std::string messages;
};

// Hands settings over to the driver in a child process, calls drvDriverDialog there and
// brings the edited record back. Throws HostError "the settings dialog could not be shown:
// CAUSE" when the child ends without an answer, CAUSE being the first line it wrote (or how it
// ended).
DialogOutcome RunSettingsDialog(DriverLibrary& driver, const Settings& settings);

// True when the process names a display for the dialog: DISPLAY, WAYLAND_DISPLAY or
// QT_QPA_PLATFORM set and not empty, as the dialog itself decides.
bool DisplayNamed();

} // namespace host
