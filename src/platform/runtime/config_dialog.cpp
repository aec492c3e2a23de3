#include "tessel.h"

// No settings dialog is built into this kit yet: the caller is told so, and nothing changes.
int32_t IOConfigDialog(CConfigData& /*bag*/, HWND /*parent*/, const char* /*title*/,
                       CPtrList* /*pages*/) {
    Log(logDriver, "IOConfigDialog: the settings dialog is not available in this build");
    return -1;
}
