// Reading the interface settings from a bag, with their ranges. Internal to the kit runtime.
#pragma once

#include <cstdint>
#include <string>

#include "config_data.h"

// An integer setting: integers as they are, doubles only when whole, texts only when they are
// a whole decimal number. A missing setting takes def. FALSE (and a log line
// `<type>: invalid setting "<name>" = <value> (<expected>)`) when the value is not an integer
// in [min, max].
BOOL IOReadIntSetting(const CConfigData& bag, const char* type, const char* name, int64_t def,
                      int64_t min, int64_t max, int64_t& out);

// A text setting, "" when missing.
std::string IOReadTextSetting(const CConfigData& bag, const char* name);

// Logs `<type>: invalid setting "<name>" = "<value>" (<why>)`.
void IOLogInvalidText(const char* type, const char* name, const std::string& value,
                      const char* why);

// The settings every interface type reads.
struct IOCommonSettings {
    unsigned timeoutMs = 0;        // bounds each call: its connect, send and reply together
    unsigned recoverPeriodSec = 0; // least time between two tries to reach the device
    unsigned statusMaxAgeMs = 0;   // a host status answer younger than this is used again
    bool checkBeforePrint = false; // ask the printer's status before each send
};

// "IO.TimeoutMs" (1 to 3600000, default kIODefaultTimeoutMs) and "IO.RecoverPeriodSec" (0 to
// 86400, default kIODefaultRecoverPeriodSec; 0: try on every operation), "IO.Status.MaxAgeMs"
// (0 to 3600000, default kIODefaultStatusMaxAgeMs; 0: ask the printer on every read) and
// "IO.Status.CheckBeforePrint" (0 or 1, default 0).
BOOL IOReadCommonSettings(const CConfigData& bag, const char* type, IOCommonSettings& out);

inline constexpr unsigned kIODefaultTimeoutMs = 3000;
inline constexpr unsigned kIODefaultRecoverPeriodSec = 10;
inline constexpr unsigned kIODefaultStatusMaxAgeMs = 250;
