#include "settings_model.h"

#include <cmath>
#include <utility>

#include "host_error.h"
#include "text_utils.h"

namespace host {

Kind KindOf(const Scalar& value) {
    if (std::holds_alternative<int32_t>(value))
        return Kind::Integer;
    if (std::holds_alternative<double>(value))
        return Kind::Double;
    return Kind::Text;
}

const char* KindName(Kind kind) {
    switch (kind) {
    case Kind::Integer: return "integer";
    case Kind::Double: return "double";
    case Kind::Text: return "text";
    }
    return "?";
}

const Property* Settings::Find(std::string_view name) const {
    for (const Property& p : m_properties)
        if (EqualNoCase(p.name, name))
            return &p;
    return nullptr;
}

void Settings::Set(std::string_view name, Scalar value) {
    for (Property& p : m_properties) {
        if (EqualNoCase(p.name, name)) {
            // Swapped, not assigned: a short text moved over a long one would keep the long
            // one's buffer, and the old value goes with the parameter.
            std::swap(p.value, value);
            return;
        }
    }
    m_properties.push_back({std::string(name), std::move(value)});
}

std::optional<std::string> Settings::Text(std::string_view name) const {
    const Property* p = Find(name);
    if (p == nullptr || !std::holds_alternative<std::string>(p->value))
        return std::nullopt;
    return std::get<std::string>(p->value);
}

std::optional<std::string> Settings::TakeText(std::string_view name) {
    for (Property& p : m_properties)
        if (EqualNoCase(p.name, name)) {
            std::string* text = std::get_if<std::string>(&p.value);
            if (text == nullptr)
                return std::nullopt;
            std::optional<std::string> taken(std::move(*text));
            *text = std::string();
            return taken;
        }
    return std::nullopt;
}

std::optional<int64_t> Settings::Integer(std::string_view name) const {
    const Property* p = Find(name);
    if (p == nullptr)
        return std::nullopt;
    if (const int32_t* i = std::get_if<int32_t>(&p->value))
        return *i;
    if (const double* d = std::get_if<double>(&p->value))
        if (std::isfinite(*d) && std::trunc(*d) == *d && std::fabs(*d) < 9.0e15)
            return static_cast<int64_t>(*d);
    return std::nullopt;
}

Scalar ParsePropertyValue(std::string_view value, const Property* existing, bool forceText) {
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') {
        value = value.substr(1, value.size() - 2);
        forceText = true;
    }
    const std::string quoted = QuoteText(value);
    if (existing != nullptr) {
        const Kind kind = KindOf(existing->value);
        if (kind == Kind::Text)
            return std::string(value);
        if (forceText)
            throw HostError(existing->name + " holds " + (kind == Kind::Integer ? "an " : "a ") +
                            KindName(kind) + ", not a text: " + quoted);
        if (kind == Kind::Integer) {
            if (auto i = ParseInt32(value))
                return *i;
            throw HostError(existing->name + " holds an integer: " + quoted +
                            " is not a whole number in the 32-bit range");
        }
        if (auto d = ParseNumber(value))
            return *d;
        throw HostError(existing->name + " holds a double: " + quoted + " is not a number");
    }
    if (forceText)
        return std::string(value);
    if (auto i = ParseInt32(value))
        return *i;
    if (auto d = ParseNumber(value))
        return *d;
    return std::string(value);
}

std::pair<std::string, std::string> SplitAssignment(std::string_view argument) {
    const size_t eq = argument.find('=');
    if (eq == std::string_view::npos)
        throw HostError("\"" + std::string(argument) + "\" is not NAME=VALUE");
    const std::string_view name = Trim(argument.substr(0, eq));
    if (name.empty())
        throw HostError("\"" + std::string(argument) + "\" has no property name before \"=\"");
    return {std::string(name), std::string(argument.substr(eq + 1))};
}

void ApplyAssignments(Settings& settings, const std::vector<std::string>& assignments,
                      bool forceText) {
    for (const std::string& a : assignments) {
        auto [name, value] = SplitAssignment(a);
        settings.Set(name, ParsePropertyValue(value, settings.Find(name), forceText));
    }
}

} // namespace host
