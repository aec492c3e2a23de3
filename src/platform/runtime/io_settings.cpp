#include "io_settings.h"

#include <charconv>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <type_traits>
#include <variant>

#include "tessel.h"

namespace {

// The ranges every reader of these settings uses: the interfaces, the settings dialog and the
// host program (through IOGetSettingRanges).
constexpr IOSettingRange kRanges[] = {
    {"IO.TimeoutMs", 1, 3600000},
    {"IO.RecoverPeriodSec", 0, 86400},
    {"IO.Status.MaxAgeMs", 0, 3600000},
    {"IO.Status.CheckBeforePrint", 0, 1},
    {"IO.Serial.Port", 1, INT32_MAX},
    // Also what the serial line mapping accepts (serial_termios.cpp), which reads them.
    {"IO.Serial.DataBits", 5, 8},
    {"IO.Serial.Parity", 0, 4},   // none, odd, even, mark, space
    {"IO.Serial.StopBits", 0, 2}, // one, one and a half, two
    {"IO.Ethernet.Port", 1, 65535},
    {nullptr, 0, 0},
};

thread_local IOSettingCheck* t_check = nullptr;

void LogInvalidInt(const char* type, const char* name, const char* shown, int64_t min,
                   int64_t max) {
    IOReportSettingProblem(name, AfxFormat("%s: invalid setting \"%s\" = %s (expected a whole "
                                           "number from %lld to %lld)",
                                           type, name, shown, static_cast<long long>(min),
                                           static_cast<long long>(max)));
}

} // namespace

const IOSettingRange* IOGetSettingRanges() {
    return kRanges;
}

IOSettingCheck::IOSettingCheck() : m_previous(t_check) {
    t_check = this;
}

IOSettingCheck::~IOSettingCheck() {
    t_check = m_previous;
}

void IOReportSettingProblem(const char* name, const std::string& line) {
    if (t_check == nullptr) {
        Log(logDriver, "%s", line.c_str());
        return;
    }
    if (t_check->setting.empty() && t_check->line.empty()) {
        t_check->setting = name != nullptr ? name : "";
        t_check->line = line;
    }
}

BOOL IOReadRangedSetting(const CConfigData& bag, const char* type, const char* name, int64_t def,
                         int64_t& out) {
    for (const IOSettingRange* r = kRanges; r->name != nullptr; ++r)
        if (std::strcmp(r->name, name) == 0)
            return IOReadIntSetting(bag, type, name, def, r->min, r->max, out);
    return IOReadIntSetting(bag, type, name, def, INT64_MIN, INT64_MAX, out);
}

const char* IOTextSettingProblem(const char* name, const std::string& text) {
    if (std::strcmp(name, "IO.Ethernet.Host") == 0 &&
        text.find_first_not_of(" \t") == std::string::npos)
        return "a printer's host name or address is needed";
    if (std::strcmp(name, "IO.File.Path") == 0 && text.empty())
        return "a file or device path is needed";
    return nullptr;
}

BOOL IOReadIntSetting(const CConfigData& bag, const char* type, const char* name, int64_t def,
                      int64_t min, int64_t max, int64_t& out) {
    const CConfigData::Property* property = bag.Find(name);
    if (property == nullptr) {
        out = def;
        return TRUE;
    }
    char shown[64];
    bool whole = false;
    int64_t value = 0;
    std::visit(
        [&](const auto& v) {
            using T = std::decay_t<decltype(v)>;
            if constexpr (std::is_same_v<T, int32_t>) {
                value = v;
                whole = true;
                std::snprintf(shown, sizeof shown, "%d", v);
            } else if constexpr (std::is_same_v<T, double>) {
                // Not printf: the host's locale must not turn the point into a comma.
                const auto end = std::to_chars(shown, shown + sizeof shown - 1, v,
                                               std::chars_format::general, 17).ptr;
                *end = '\0';
                // Beyond +-2^62 a double is whole but would not convert; no setting goes there.
                if (std::isfinite(v) && std::trunc(v) == v && std::fabs(v) < 4.6e18) {
                    value = static_cast<int64_t>(v);
                    whole = true;
                }
            } else {
                std::snprintf(shown, sizeof shown, "\"%.40s\"", v.c_str());
                const char* first = v.data();
                const char* last = v.data() + v.size();
                const auto [end, ec] = std::from_chars(first, last, value);
                whole = ec == std::errc() && end == last && first != last;
            }
        },
        property->value);
    if (!whole || value < min || value > max) {
        LogInvalidInt(type, name, shown, min, max);
        return FALSE;
    }
    out = value;
    return TRUE;
}

std::string IOReadTextSetting(const CConfigData& bag, const char* name) {
    CString text;
    bag.GetStr(name, text, "");
    return text.str();
}

void IOLogInvalidText(const char* type, const char* name, const std::string& value,
                      const char* why) {
    IOReportSettingProblem(name, AfxFormat("%s: invalid setting \"%s\" = \"%s\" (%s)", type, name,
                                           value.c_str(), why));
}

BOOL IOReadCommonSettings(const CConfigData& bag, const char* type, IOCommonSettings& out) {
    int64_t timeout = 0;
    int64_t period = 0;
    int64_t maxAge = 0;
    int64_t check = 0;
    if (!IOReadRangedSetting(bag, type, "IO.TimeoutMs", kIODefaultTimeoutMs, timeout) ||
        !IOReadRangedSetting(bag, type, "IO.RecoverPeriodSec", kIODefaultRecoverPeriodSec,
                             period) ||
        !IOReadRangedSetting(bag, type, "IO.Status.MaxAgeMs", kIODefaultStatusMaxAgeMs, maxAge) ||
        !IOReadRangedSetting(bag, type, "IO.Status.CheckBeforePrint", 0, check))
        return FALSE;
    out.statusMaxAgeMs = static_cast<unsigned>(maxAge);
    out.checkBeforePrint = check != 0;
    out.timeoutMs = static_cast<unsigned>(timeout);
    out.recoverPeriodSec = static_cast<unsigned>(period);
    return TRUE;
}
