#include "settings_catalog.h"

#include <climits>

#include "host_error.h"
#include "text_utils.h"

namespace host {

namespace {

// Read by the driver, never written by its defaults: the log switch, the start off-line
// switch (both signed integers, non-zero for on), the template text and the stored formats'
// switch and memory device.
const Property kReadWithoutDefault[] = {
    {"IO.Log.Enable", int32_t{0}},
    {"IO.StartOffline", int32_t{0}},
    {"Zebra.ConfigFile", std::string()},
    {"Zebra.StoredFormats", int32_t{0}},
    {"Zebra.StoredFormats.Device", std::string("R:")},
    // The journal: off while the path is empty.
    {"Journal.Path", std::string()},
    {"Journal.ConfirmEvery", int32_t{0}},
    {"Journal.Required", int32_t{0}},
};

// The ranges of the label driver's own settings; the kit gives those of its own.
const SettingRange kDriverRanges[] = {
    {"Zebra.StoredFormats", 0, 1},
    {"Journal.ConfirmEvery", 0, 1000000},
    {"Journal.Required", 0, 1},
};

bool Signed(std::string_view name) {
    for (const Property& p : kReadWithoutDefault)
        if (EqualNoCase(p.name, name))
            return true;
    return false;
}

std::string Join(const std::vector<std::string>& words) {
    std::string out;
    for (const std::string& w : words)
        out += (out.empty() ? "" : ", ") + w;
    return out;
}

} // namespace

SettingsCatalog MakeSettingsCatalog(Settings defaults, std::vector<std::string> interfaceTypes,
                                    std::vector<int32_t> baudrates,
                                    std::vector<SettingRange> ranges) {
    ranges.insert(ranges.end(), std::begin(kDriverRanges), std::end(kDriverRanges));
    SettingsCatalog catalog{std::move(defaults), std::move(interfaceTypes), std::move(baudrates),
                            std::move(ranges)};
    for (const Property& p : kReadWithoutDefault)
        if (catalog.known.Find(p.name) == nullptr)
            catalog.known.Set(p.name, p.value);
    return catalog;
}

void CheckPropertyValue(const SettingsCatalog& catalog, const Property& property) {
    const Property* known = catalog.known.Find(property.name);
    if (known == nullptr)
        return;
    const std::string& name = known->name;
    if (const std::string* text = std::get_if<std::string>(&property.value)) {
        if (EqualNoCase(name, "IO.Type") && !catalog.interfaceTypes.empty()) {
            for (const std::string& type : catalog.interfaceTypes)
                if (EqualNoCase(type, *text))
                    return;
            throw HostError(name + " " + QuoteText(*text) +
                            " is not an interface type of the kit (" +
                            Join(catalog.interfaceTypes) + ")");
        }
        return;
    }
    const int32_t* value = std::get_if<int32_t>(&property.value);
    if (value == nullptr)
        return;
    const std::string shown = name + "=" + std::to_string(*value);
    if (EqualNoCase(name, "IO.Serial.Baudrate") && !catalog.baudrates.empty()) {
        for (int32_t rate : catalog.baudrates)
            if (rate == *value)
                return;
        std::vector<std::string> rates;
        for (int32_t rate : catalog.baudrates)
            rates.push_back(std::to_string(rate));
        throw HostError(shown + " is not a rate the serial line offers (" + Join(rates) + ")");
    }
    // The kit's interfaces, and the driver, refuse to start on a value outside its range.
    for (const SettingRange& r : catalog.ranges) {
        if (!EqualNoCase(r.name, name))
            continue;
        if (*value < r.min || *value > r.max)
            throw HostError(shown + " is out of range (" + std::to_string(r.min) + " to " +
                            (r.max == INT32_MAX ? std::string("2147483647")
                                                : std::to_string(r.max)) +
                            ")");
        return;
    }
    if (*value < 0 && !Signed(name))
        throw HostError(shown + " is out of range (0 or more)");
}

void ApplyCheckedAssignments(Settings& settings, const SettingsCatalog& catalog,
                             const std::vector<std::string>& assignments, bool forceText,
                             bool allowNew) {
    for (const std::string& a : assignments) {
        auto [name, text] = SplitAssignment(a);
        const Property* existing = settings.Find(name);
        const Property* known = catalog.known.Find(name);
        if (existing == nullptr && known == nullptr && !allowNew) {
            std::vector<std::string> names;
            for (const Property& p : catalog.known.Properties())
                names.push_back(p.name);
            for (const Property& p : settings.Properties())
                names.push_back(p.name);
            const std::optional<std::string> nearest = NearestWord(name, names);
            throw HostError("unknown property " + name + " (" +
                            (nearest ? "did you mean " + *nearest + "? " : std::string()) +
                            "--new adds a property of your own)");
        }
        // A known property missing from the file takes the kind and the spelling the driver
        // reads it under.
        const Property* kindOf = existing != nullptr ? existing : known;
        Property p{existing != nullptr ? existing->name : known != nullptr ? known->name : name,
                   ParsePropertyValue(text, kindOf, forceText)};
        CheckPropertyValue(catalog, p);
        settings.Set(p.name, std::move(p.value));
    }
}

} // namespace host
