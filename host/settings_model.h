// The settings record as the program holds it: named properties, each an integer, a double
// or a text, in the order of first writing. Names compare without regard to ASCII case and
// keep the case first written, as the driver's settings bag does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace host {

using Scalar = std::variant<int32_t, double, std::string>;

enum class Kind { Integer, Double, Text };
Kind KindOf(const Scalar& value);
const char* KindName(Kind kind); // "integer", "double", "text"

struct Property {
    std::string name;
    Scalar value;
    bool operator==(const Property&) const = default;
};

class Settings {
  public:
    const std::vector<Property>& Properties() const { return m_properties; }
    const Property* Find(std::string_view name) const;
    // Replaces the value of an existing property (keeping its name's case) or appends one.
    void Set(std::string_view name, Scalar value);
    bool operator==(const Settings&) const = default;

    // A text property's value, or nothing when it is missing or not a text.
    std::optional<std::string> Text(std::string_view name) const;
    // The same, moved out: the property is left an empty text.
    std::optional<std::string> TakeText(std::string_view name);
    // An integer property's value (a whole double counts), or nothing.
    std::optional<int64_t> Integer(std::string_view name) const;

  private:
    std::vector<Property> m_properties;
};

// VALUE of a NAME=VALUE argument. A value in double quotes is a text (quotes removed), as is
// any value with forceText. Otherwise an existing property keeps its kind (its value must read
// as one: an integer for an integer, a number for a double); a new one is an integer when the
// value reads as a 32-bit integer, else a double when it reads as a number, else a text.
// Throws HostError naming the property when the value does not fit.
Scalar ParsePropertyValue(std::string_view value, const Property* existing, bool forceText);

// Splits "NAME=VALUE" at its first "="; throws HostError without one or with an empty name.
std::pair<std::string, std::string> SplitAssignment(std::string_view argument);

// "NAME=VALUE" arguments applied in order to settings.
void ApplyAssignments(Settings& settings, const std::vector<std::string>& assignments,
                      bool forceText);

} // namespace host
