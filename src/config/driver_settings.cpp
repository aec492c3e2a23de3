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
