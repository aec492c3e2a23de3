#include "host_value.h"

#include <new>
#include <string_view>

#include "host_error.h"
#include "text_utils.h"

namespace host {

namespace {

// The type code the driver's settings bag gives records and pairs: an array of mixed values.
constexpr unsigned kMixedArray = 12;

} // namespace

Value::Value() : m_handle(hvCreate()) {
    if (m_handle == 0)
        throw std::bad_alloc();
}

Value::Value(const Scalar& scalar) : Value() { WriteScalar(m_handle, scalar); }

Value::~Value() {
    if (m_handle != 0)
        hvRelease(m_handle);
}

Value& Value::operator=(Value&& other) noexcept {
    if (this != &other) {
        if (m_handle != 0)
            hvRelease(m_handle);
        m_handle = std::exchange(other.m_handle, 0);
    }
    return *this;
}

std::optional<Scalar> ReadScalar(HVALUE h) {
    switch (hvGetType(h)) {
    case HV_TYPE_INT: {
        int32_t i = 0;
        if (hvGetInt(h, &i))
            return i;
        break;
    }
    case HV_TYPE_DOUBLE: {
        double d = 0;
        if (hvGetDouble(h, &d))
            return d;
        break;
    }
    case HV_TYPE_STRING: {
        const char* s = nullptr;
        if (hvGetString(h, &s))
            return std::string(s != nullptr ? s : "");
        break;
    }
    default: break;
    }
    return std::nullopt;
}

void WriteScalar(HVALUE h, const Scalar& scalar) {
    if (const int32_t* i = std::get_if<int32_t>(&scalar))
        hvSetInt(h, *i);
    else if (const double* d = std::get_if<double>(&scalar))
        hvSetDouble(h, *d);
    else
        hvSetString(h, std::get<std::string>(scalar).c_str());
}

Value MakeRecord(const Settings& settings) {
    const auto& properties = settings.Properties();
    Value record;
    if (!hvDim(record.get(), kMixedArray, static_cast<unsigned>(properties.size())))
        throw std::bad_alloc();
    for (size_t i = 0; i < properties.size(); ++i) {
        const Property& p = properties[i];
        if (const std::string* s = std::get_if<std::string>(&p.value);
            s != nullptr && s->find('\0') != std::string::npos)
            throw HostError("property \"" + p.name + "\": a text cannot hold a NUL byte");
        Value pair;
        if (!hvDim(pair.get(), kMixedArray, 2))
            throw std::bad_alloc();
        hvSetElementString(pair.get(), 0, p.name.c_str());
        Value value(p.value);
        hvSetElement(pair.get(), 1, value.get());
        hvSetElement(record.get(), static_cast<unsigned>(i), pair.get());
    }
    return record;
}

Settings ReadRecord(HVALUE record) {
    Settings settings;
    const int count = hvGetCount(record);
    for (int i = 0; i < count; ++i) {
        HVALUE pair = 0, name = 0, value = 0;
        std::optional<Scalar> n, v;
        if (hvGetElement(record, static_cast<unsigned>(i), &pair) && hvGetCount(pair) == 2 &&
            hvGetElement(pair, 0, &name) && hvGetElement(pair, 1, &value)) {
            n = ReadScalar(name);
            v = ReadScalar(value);
        }
        for (HVALUE h : {value, name, pair})
            if (h != 0)
                hvRelease(h);
        if (!n || !std::holds_alternative<std::string>(*n) || !v)
            throw HostError("element " + std::to_string(i) +
                            " of the settings record is not a name with a number or a text");
        settings.Set(std::get<std::string>(*n), std::move(*v));
    }
    return settings;
}

std::string RecordText(HVALUE record, std::string_view name) {
    // The last pair of the name counts, as it does when the record is read.
    std::string text;
    const int count = hvGetCount(record);
    for (int i = 0; i < count; ++i) {
        HVALUE pair = 0, key = 0, value = 0;
        const char* n = nullptr;
        const char* s = nullptr;
        if (hvGetElement(record, static_cast<unsigned>(i), &pair) && hvGetCount(pair) == 2 &&
            hvGetElement(pair, 0, &key) && hvGetString(key, &n) && n != nullptr &&
            EqualNoCase(n, name))
            text = hvGetElement(pair, 1, &value) && hvGetString(value, &s) && s != nullptr
                       ? std::string(s)
                       : std::string();
        for (HVALUE h : {value, key, pair})
            if (h != 0)
                hvRelease(h);
    }
    return text;
}

namespace {

bool ValueIs(HVALUE h, const Scalar& expected) {
    if (const std::string* text = std::get_if<std::string>(&expected)) {
        const char* s = nullptr;
        return hvGetType(h) == HV_TYPE_STRING && hvGetString(h, &s) &&
               std::string_view(s != nullptr ? s : "") == *text;
    }
    if (const int32_t* i = std::get_if<int32_t>(&expected)) {
        int32_t v = 0;
        return hvGetType(h) == HV_TYPE_INT && hvGetInt(h, &v) && v == *i;
    }
    double v = 0;
    return hvGetType(h) == HV_TYPE_DOUBLE && hvGetDouble(h, &v) && v == std::get<double>(expected);
}

} // namespace

bool RecordHolds(HVALUE record, const Settings& settings) {
    const auto& properties = settings.Properties();
    if (hvGetCount(record) < 0 || static_cast<size_t>(hvGetCount(record)) != properties.size())
        return false;
    for (size_t i = 0; i < properties.size(); ++i) {
        HVALUE pair = 0, name = 0, value = 0;
        const bool same =
            hvGetElement(record, static_cast<unsigned>(i), &pair) && hvGetCount(pair) == 2 &&
            hvGetElement(pair, 0, &name) && hvGetElement(pair, 1, &value) &&
            ValueIs(name, Scalar(properties[i].name)) && ValueIs(value, properties[i].value);
        for (HVALUE h : {value, name, pair})
            if (h != 0)
                hvRelease(h);
        if (!same)
            return false;
    }
    return true;
}

std::string FormatValue(HVALUE h) {
    switch (hvGetType(h)) {
    case HV_TYPE_EMPTY: return "(empty)";
    case HV_TYPE_ARRAY: {
        std::string out = "[";
        const int count = hvGetCount(h);
        for (int i = 0; i < count; ++i) {
            HVALUE element = 0;
            if (i > 0)
                out += ", ";
            if (hvGetElement(h, static_cast<unsigned>(i), &element)) {
                out += FormatValue(element);
                hvRelease(element);
            } else {
                out += "?";
            }
        }
        return out + "]";
    }
    case HV_TYPE_INVALID: return "(invalid handle)";
    default: break;
    }
    const std::optional<Scalar> s = ReadScalar(h);
    if (!s)
        return "?";
    if (const int32_t* i = std::get_if<int32_t>(&*s))
        return std::to_string(*i);
    if (const double* d = std::get_if<double>(&*s))
        return FormatDouble(*d);
    return QuoteText(std::get<std::string>(*s));
}

} // namespace host
