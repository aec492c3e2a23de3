#include "io_settings.h"

#include <charconv>
#include <cmath>
#include <cstdio>
#include <type_traits>
#include <variant>

#include "tessel.h"

namespace {

void LogInvalidInt(const char* type, const char* name, const char* shown, int64_t min,
                   int64_t max) {
    Log(logDriver, "%s: invalid setting \"%s\" = %s (expected a whole number from %lld to %lld)",
        type, name, shown, static_cast<long long>(min), static_cast<long long>(max));
}

} // namespace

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
    Log(logDriver, "%s: invalid setting \"%s\" = \"%s\" (%s)", type, name, value.c_str(), why);
}

BOOL IOReadCommonSettings(const CConfigData& bag, const char* type, IOCommonSettings& out) {
    int64_t timeout = 0;
    int64_t period = 0;
    int64_t maxAge = 0;
    int64_t check = 0;
    if (!IOReadIntSetting(bag, type, "IO.TimeoutMs", kIODefaultTimeoutMs, 1, 3600000, timeout) ||
        !IOReadIntSetting(bag, type, "IO.RecoverPeriodSec", kIODefaultRecoverPeriodSec, 0, 86400,
                          period) ||
        !IOReadIntSetting(bag, type, "IO.Status.MaxAgeMs", kIODefaultStatusMaxAgeMs, 0, 3600000,
                          maxAge) ||
        !IOReadIntSetting(bag, type, "IO.Status.CheckBeforePrint", 0, 0, 1, check))
        return FALSE;
    out.statusMaxAgeMs = static_cast<unsigned>(maxAge);
    out.checkBeforePrint = check != 0;
    out.timeoutMs = static_cast<unsigned>(timeout);
    out.recoverPeriodSec = static_cast<unsigned>(period);
    return TRUE;
}
