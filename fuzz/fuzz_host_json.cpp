// The host program's settings file: any bytes as the JSON of a settings file.
//
// Checked on every input: the parser either refuses with its one error (HostError) or gives
// settings that the writer writes back and the parser reads again as the same settings, kinds
// and order included; a second write is the same text as the first; and the writer writes the
// text the JSON library would write for the same settings.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "host_error.h"
#include "settings_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view json(reinterpret_cast<const char*>(data), size);
    host::Settings settings;
    try {
        settings = host::ParseSettingsJson(json, "fuzz.json");
    } catch (const host::HostError&) {
        return 0;
    }
    std::string written;
    try {
        written = host::SettingsToJson(settings);
    } catch (const host::HostError&) {
        // Only what a record cannot hold may stop the writer, and the reader let it in.
        fuzz::Fail("settings read from %s cannot be written back", fuzz::Quote(json).c_str());
    }
    host::Settings again;
    try {
        again = host::ParseSettingsJson(written, "fuzz.json");
    } catch (const host::HostError& e) {
        fuzz::Fail("the writer's own text is refused (%s): %s", e.what(),
                   fuzz::Quote(written).c_str());
    }
    if (!(again == settings))
        fuzz::Fail("a write and a read changed the settings: %s", fuzz::Quote(written).c_str());
    if (host::SettingsToJson(again) != written)
        fuzz::Fail("a second write differs from the first: %s", fuzz::Quote(written).c_str());
    nlohmann::ordered_json j = nlohmann::ordered_json::object();
    for (const host::Property& p : settings.Properties())
        std::visit([&](const auto& v) { j[p.name] = v; }, p.value);
    const std::string library = j.dump(2) + "\n";
    if (library != written)
        fuzz::Fail("the writer wrote %s where the JSON library writes %s",
                   fuzz::Quote(written).c_str(), fuzz::Quote(library).c_str());
    return 0;
}
