// The settings dialog's module as the kit's loader finds it. Inside the kit runtime only.
#pragma once

#include <cstdint>

#include "tessel.h"

// The module's file, in the kit runtime's folder, and its one entry, by C name.
inline constexpr const char* kConfigDialogModule = "libtessel_dialog.so";
inline constexpr const char* kConfigDialogEntry = "IOShowConfigDialog";

// What IOConfigDialog does once the module is loaded.
extern "C" TESSEL_API int32_t IOShowConfigDialog(CConfigData& bag, HWND parent, const char* title,
                                                 CPtrList* pages);
using IOShowConfigDialogFn = decltype(&IOShowConfigDialog);
