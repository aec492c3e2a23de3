// Reading the interface settings from a bag, with their ranges. Internal to the kit runtime.
#pragma once

#include <cstdint>
#include <string>

#include "config_data.h"
#include "io_catalog.h"

// An integer setting: integers as they are, doubles only when whole, texts only when they are
// a whole decimal number. A missing setting takes def. FALSE (and the report
// `<type>: invalid setting "<name>" = <value> (<expected>)`, see IOReportSettingProblem) when
// the value is not an integer in [min, max].
BOOL IOReadIntSetting(const CConfigData& bag, const char* type, const char* name, int64_t def,
                      int64_t min, int64_t max, int64_t& out);

// IOReadIntSetting with the range of name in IOGetSettingRanges.
BOOL IOReadRangedSetting(const CConfigData& bag, const char* type, const char* name, int64_t def,
                         int64_t& out);

// A text setting, "" when missing.
std::string IOReadTextSetting(const CConfigData& bag, const char* name);

// Why the kit's interfaces refuse text as the value of the text setting name ("a printer's
// host name or address is needed"), or null when they take it.
const char* IOTextSettingProblem(const char* name, const std::string& text);

// Reports `<type>: invalid setting "<name>" = "<value>" (<why>)`, as IOReportSettingProblem.
void IOLogInvalidText(const char* type, const char* name, const std::string& value,
                      const char* why);

// Reports why a setting is refused: line goes to the log, or, while IOCheckInterfaceSettings
// runs on this thread, to that check (the first report only).
void IOReportSettingProblem(const char* name, const std::string& line);

// While alive, the setting problems reported on this thread are kept here instead of logged.
class IOSettingCheck {
  public:
    IOSettingCheck();
    ~IOSettingCheck();
    IOSettingCheck(const IOSettingCheck&) = delete;
    IOSettingCheck& operator=(const IOSettingCheck&) = delete;

    std::string setting; // the setting the first report names; empty: none
    std::string line;    // what the log would have said

  private:
    IOSettingCheck* m_previous;
};

// The settings every interface type reads.
struct IOCommonSettings {
    unsigned timeoutMs = 0;        // bounds each call: its connect, send and reply together
    unsigned recoverPeriodSec = 0; // least time between two tries to reach the device
    unsigned statusMaxAgeMs = 0;   // a host status answer younger than this is used again
    bool checkBeforePrint = false; // ask the printer's status before each send
};

// "IO.TimeoutMs" (default kIODefaultTimeoutMs), "IO.RecoverPeriodSec" (default
// kIODefaultRecoverPeriodSec; 0: try on every operation), "IO.Status.MaxAgeMs" (default
// kIODefaultStatusMaxAgeMs; 0: ask the printer on every read) and "IO.Status.CheckBeforePrint"
// (0 or 1, default 0), each within its range of IOGetSettingRanges.
BOOL IOReadCommonSettings(const CConfigData& bag, const char* type, IOCommonSettings& out);

inline constexpr unsigned kIODefaultTimeoutMs = 3000;
inline constexpr unsigned kIODefaultRecoverPeriodSec = 10;
inline constexpr unsigned kIODefaultStatusMaxAgeMs = 250;
