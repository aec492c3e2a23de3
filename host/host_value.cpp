#include "host_value.h"

#include <atomic>
#include <functional>
#include <memory>
#include <new>
#include <string_view>
#include <vector>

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

namespace {

// The record of settings; the value of the property named name is made by fill, when given.
Value BuildRecord(const Settings& settings, std::string_view name,
                  const std::function<void(HVALUE value)>& fill) {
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
        const bool filled = fill && EqualNoCase(p.name, name);
        Value value(filled ? Scalar(int32_t{0}) : p.value);
        if (filled)
            fill(value.get());
        hvSetElement(pair.get(), 1, value.get());
        hvSetElement(record.get(), static_cast<unsigned>(i), pair.get());
    }
    return record;
}

// The text of the property named name, when it is a text without NUL (which a value cannot hold).
const std::string* TextOf(const Settings& settings, std::string_view name) {
    const Property* p = settings.Find(name);
    const std::string* text = p != nullptr ? std::get_if<std::string>(&p->value) : nullptr;
    return text != nullptr && text->find('\0') == std::string::npos ? text : nullptr;
}

} // namespace

Value MakeRecord(const Settings& settings) {
    return BuildRecord(settings, {}, nullptr);
}

Value MakeRecord(Settings& settings, std::string_view taken) {
    if (TextOf(settings, taken) == nullptr)
        return MakeRecord(settings);
    auto owned = std::make_unique<std::string>(std::move(*settings.TakeText(taken)));
    return BuildRecord(settings, taken, [&](HVALUE value) {
        std::string* bytes = owned.release();
        if (!hvAdoptString(
                value, bytes->c_str(), bytes->size(),
                [](void* text) { delete static_cast<std::string*>(text); }, bytes))
            throw std::bad_alloc();
    });
}

TextLoan::TextLoan(Settings& settings, std::string_view name)
    : m_settings(settings), m_name(name), m_text(TextOf(settings, name)) {
    // A short text is copied: its bytes may sit in the string object itself, which moves.
    if (m_text != nullptr && m_text->size() < kLentAtLeast)
        m_text = nullptr;
}

TextLoan::~TextLoan() {
    if (m_returned == nullptr)
        return;
    if (m_returned->load()) {
        delete m_returned;
        return;
    }
    // A value of the record is still shared by someone: the bytes stay where they are for the
    // rest of the run (a moved string keeps its buffer), and so does the flag that its release
    // sets; the settings go on with a copy.
    static auto* const kept = new std::vector<std::unique_ptr<std::string>>();
    if (std::optional<std::string> text = m_settings.TakeText(m_name)) {
        kept->push_back(std::make_unique<std::string>(std::move(*text)));
        m_settings.Set(m_name, *kept->back());
    }
    static auto* const flags = new std::vector<std::unique_ptr<std::atomic<bool>>>();
    flags->emplace_back(m_returned);
}

Value MakeRecord(const Settings& settings, TextLoan& loan) {
    if (loan.m_text == nullptr)
        return MakeRecord(settings);
    return BuildRecord(settings, loan.m_name, [&](HVALUE value) {
        // Set from whichever thread lets go of the bytes last; made here, so that it outlives
        // the loan when a share outlives the record.
        loan.m_returned = new std::atomic<bool>(false);
        if (!hvAdoptString(
                value, loan.m_text->c_str(), loan.m_text->size(),
                [](void* returned) { static_cast<std::atomic<bool>*>(returned)->store(true); },
                loan.m_returned))
            throw std::bad_alloc();
    });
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
