#include "driver_settings.h"

#include "iodriverinfo.h"
#include "tessel.h"

namespace {

struct Rename {
    const char* legacy;
    const char* current;
};

// In the order of replacement; "IO.msTimeout" alone marks a legacy record.
constexpr Rename kLegacyNames[] = {
    {"IO.msTimeout", "IO.TimeoutMs"},
    {"IO.RecoverPeriod", "IO.RecoverPeriodSec"},
    {"IO.InactivityPeriod", "IO.InactivityPeriodSec"},
    {"IO.Serial.DelayBefore", "IO.Serial.DelayBeforeMs"},
    {"IO.Serial.DelayAfter", "IO.Serial.DelayAfterMs"},
    {"IO.Serial.CTSTimeout", "IO.Serial.CTSTimeoutMs"},
    {"IO.Ethernet.PingTimeout", "IO.Ethernet.PingTimeoutMs"},
    {"IO.RAS.CommandTimeout", "IO.RAS.CommandTimeoutSec"},
};

bool IsLegacyName(const char* name) {
    const char* legacy = kLegacyNames[0].legacy;
    for (;; ++name, ++legacy) {
        const char a = (*name >= 'A' && *name <= 'Z') ? static_cast<char>(*name + 32) : *name;
        const char b =
            (*legacy >= 'A' && *legacy <= 'Z') ? static_cast<char>(*legacy + 32) : *legacy;
        if (a != b)
            return false;
        if (a == '\0')
            return true;
    }
}

// Whether the record may be empty or legacy, read from its names alone: a bag made of the
// record copies every text of it, the templates too, and most records need no change. Any
// element that cannot be read counts as a maybe.
bool MayNeedChange(HVALUE record) {
    const int count = hvGetCount(record);
    if (count <= 0 || count > 0xFFFF)
        return true;
    for (int i = 0; i < count; ++i) {
        HVALUE element = 0, name = 0;
        if (!hvGetElement(record, static_cast<unsigned>(i), &element))
            return true;
        const char* text = nullptr;
        const bool legacy = hvGetType(element) == HV_TYPE_ARRAY && hvGetCount(element) == 2 &&
                            hvGetElement(element, 0, &name) && hvGetString(name, &text) &&
                            text != nullptr && IsLegacyName(text);
        if (name != 0)
            hvRelease(name);
        hvRelease(element);
        if (legacy)
            return true;
    }
    return false;
}

} // namespace

void LoadPrandleDefaultSettings(CConfigData& bag) {
    bag.PutStr("IO.Type", "Serial");
    bag.PutUInt("IO.Serial.Port", 1);
    bag.PutUInt("IO.Serial.Baudrate", 9600);
    bag.PutUInt("IO.Serial.DataBits", 7);
    bag.PutUInt("IO.Serial.Parity", 2);   // even
    bag.PutUInt("IO.Serial.StopBits", 2); // two
    bag.PutUInt("IO.TimeoutMs", 1000);
    bag.PutStr("IO.Log.Filename", "C:\\Prandle.log");
}

void HandOverSettings(HVALUE record, CIODriverInfo* info) {
    if (!MayNeedChange(record))
        return;
    CConfigData bag(record);
    if (bag.IsEmpty()) {
        IOLoadStandardSettings(bag);
        if (info)
            info->LoadDefaultSettings(bag);
        bag.CopyToHVALUE(record);
    } else if (bag.PropertyExists("IO.msTimeout")) {
        for (const Rename& r : kLegacyNames)
            bag.RenameProperty(r.legacy, r.current);
        bag.CopyToHVALUE(record);
    }
}
