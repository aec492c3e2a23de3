// The template editor page's module (libprandle_page.so) as the driver library finds it: the
// page needs the window part of the framework layer and with it Qt, which a driver that only
// prints must not map.
#pragma once

#include "config_data.h"

class CPropertyPage;

inline constexpr const char* kPrandlePageModule = "libprandle_page.so";
inline constexpr const char* kPrandlePageEntry = "PrandleCreatePropertyPage";

// A new template editor page on the bag (not owned), or null; the caller deletes it. Call with
// the driver library's module state current: the page takes its dialog template from it.
extern "C" __attribute__((visibility("default"))) CPropertyPage*
PrandleCreatePropertyPage(CConfigData* bag);
using PrandleCreatePropertyPageFn = decltype(&PrandleCreatePropertyPage);
