// What init and set know of the properties that the driver and the kit read: their names and
// kinds, taken from the record that the driver fills an empty one with, and the values each
// accepts. An edit outside of that is refused before the file is touched.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "settings_model.h"

namespace host {

struct SettingRange {
    std::string name;
    int64_t min;
    int64_t max;
};

struct SettingsCatalog {
    // The driver's defaults over the kit's standard settings, and the properties the driver
    // reads without writing a default (with the kind it reads them as).
    Settings known;
    std::vector<std::string> interfaceTypes; // "IO.Type" values; empty: not checked
    std::vector<int32_t> baudrates;          // "IO.Serial.Baudrate" values; empty: not checked
    std::vector<SettingRange> ranges;        // the kit's whole-number settings; others: 0 or more
};

// defaults: what the driver made of an empty record; the lists as the kit offers them.
SettingsCatalog MakeSettingsCatalog(Settings defaults, std::vector<std::string> interfaceTypes,
                                    std::vector<int32_t> baudrates,
                                    std::vector<SettingRange> ranges);

// Throws HostError when a known property cannot take value ("IO.Ethernet.Port=70000 is out of
// range (1 to 65535)"). Values of unknown properties are not checked.
void CheckPropertyValue(const SettingsCatalog& catalog, const Property& property);

// "NAME=VALUE" arguments applied in order to settings, as ApplyAssignments does, each checked
// against the catalog. A name that is neither known nor in settings already is refused with the
// nearest known name, unless allowNew. Throws HostError; settings may then hold the
// assignments before the refused one.
void ApplyCheckedAssignments(Settings& settings, const SettingsCatalog& catalog,
                             const std::vector<std::string>& assignments, bool forceText,
                             bool allowNew);

} // namespace host
