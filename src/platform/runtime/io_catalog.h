// What the kit offers to a program that edits settings without creating an interface: the
// interface type names, the serial rates and the ranges of the whole-number settings. C names, so
// that a program that loaded the kit with dlopen (through the driver that needs it) finds them with
// dlsym.
#pragma once

#include <cstdint>

#define TESSEL_CATALOG_API __attribute__((visibility("default")))

extern "C" {

// The "IO.Type" names IOCreateIOInterface2 knows (compared without regard to case), in the
// kit's order, then a null pointer. The array lives as long as the library.
TESSEL_CATALOG_API const char* const* IOGetInterfaceTypeNames();

// The "IO.Serial.Baudrate" values the serial type accepts, in bits per second, ascending,
// then 0. The array lives as long as the library.
TESSEL_CATALOG_API const int32_t* IOGetSerialBaudrates();

// A whole-number setting of the kit and the values its interfaces accept, min to max.
struct IOSettingRange {
    const char* name;
    int64_t min;
    int64_t max;
};

// Every whole-number setting that the kit's interfaces read within a range, then an entry with
// a null name. The interfaces refuse to be created with a value outside it. The array lives as
// long as the library.
TESSEL_CATALOG_API const IOSettingRange* IOGetSettingRanges();

// IOGetKitVersionString under a C name.
TESSEL_CATALOG_API const char* IOGetKitVersion();
}
