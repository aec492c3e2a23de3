// Test seam of the settings dialog. Not for production use.
#pragma once

#include <functional>

#include "tessel.h"

class QDialog;

// IOConfigDialog calls hook with its dialog once the dialog is shown, from the dialog's own
// event loop: the hook may drive the widgets and end the dialog (OK, Cancel, close). An empty
// hook removes it. Process-wide.
TESSEL_API void IOTestSetConfigDialogHook(std::function<void(QDialog*)> hook);
