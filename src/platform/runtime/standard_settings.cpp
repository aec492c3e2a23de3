#include "tessel.h"

HRESULT IOLoadStandardSettings(CConfigData& bag) {
    // The kit's own default type; a driver that talks to a serial device writes over it.
    bag.PutStr("IO.Type", "File");

    bag.PutUInt("IO.Serial.Port", 1);
    // Empty: the device is /dev/ttyS<port - 1>.
    bag.PutStr("IO.Serial.Device", "");
    bag.PutUInt("IO.Serial.Baudrate", 9600);
    bag.PutUInt("IO.Serial.DataBits", 8);
    // Codes as in the Windows DCB: parity 0 none, 1 odd, 2 even, 3 mark, 4 space;
    // stop bits 0 one, 1 one and a half, 2 two.
    bag.PutUInt("IO.Serial.Parity", 0);
    bag.PutUInt("IO.Serial.StopBits", 0);
    bag.PutUInt("IO.Serial.DelayBeforeMs", 0);
    bag.PutUInt("IO.Serial.DelayAfterMs", 0);
    bag.PutUInt("IO.Serial.CTSTimeoutMs", 0);

    bag.PutStr("IO.Ethernet.Host", "127.0.0.1");
    bag.PutUInt("IO.Ethernet.Port", 9100); // the printers' raw print port
    bag.PutUInt("IO.Ethernet.PingTimeoutMs", 0);

    bag.PutStr("IO.File.Path", "prandle-output.zpl");

    bag.PutUInt("IO.TimeoutMs", 3000);
    bag.PutUInt("IO.RecoverPeriodSec", 10);
    bag.PutUInt("IO.InactivityPeriodSec", 0);
    bag.PutUInt("IO.RAS.CommandTimeoutSec", 30);
    // A status answer younger than this answers the next read too: a host that reads every
    // field costs one query.
    bag.PutUInt("IO.Status.MaxAgeMs", 250);
    // 1: ask the printer before each label, and send nothing while it is not ready.
    bag.PutUInt("IO.Status.CheckBeforePrint", 0);
    return S_OK;
}
