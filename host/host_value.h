// Values of the value library as the program uses them: one owned reference per object, the
// settings record, and values as a host shows them.
#pragma once

#include <atomic>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "ostrel.h"
#include "settings_model.h"

namespace host {

// Owns one reference of a value; a new one is empty.
class Value {
  public:
    Value(); // throws std::bad_alloc when the library gives no value
    explicit Value(const Scalar& scalar);
    ~Value();
    Value(Value&& other) noexcept : m_handle(std::exchange(other.m_handle, 0)) {}
    Value& operator=(Value&& other) noexcept;
    Value(const Value&) = delete;
    Value& operator=(const Value&) = delete;

    HVALUE get() const { return m_handle; }

  private:
    HVALUE m_handle = 0;
};

// Integers, doubles and texts; nothing for any other kind.
std::optional<Scalar> ReadScalar(HVALUE h);
void WriteScalar(HVALUE h, const Scalar& scalar);

// The settings record: an array of [name, value] pairs. Throws HostError for a text with a
// NUL character, which a value cannot hold.
Value MakeRecord(const Settings& settings);
// The same, with the text of the property named taken moved into the record without a copy:
// settings keep an empty text in its place.
Value MakeRecord(Settings& settings, std::string_view taken);

// A text of settings lent to a record made by MakeRecord(settings, loan), without a copy: the
// record's value reads the settings' own bytes, which must stay as they are until the record is
// gone, and the loan (made before the record, so that it ends after it) sees them back. Bytes
// that someone still shares when the loan ends stay where they are for the rest of the run; the
// settings then go on with a copy.
class TextLoan {
  public:
    TextLoan(Settings& settings, std::string_view name);
    ~TextLoan();
    TextLoan(const TextLoan&) = delete;
    TextLoan& operator=(const TextLoan&) = delete;

    static constexpr size_t kLentAtLeast = 64 * 1024; // bytes; a shorter text is copied

  private:
    friend Value MakeRecord(const Settings& settings, TextLoan& loan);
    Settings& m_settings;
    std::string m_name;
    const std::string* m_text; // null: no such text, nothing is lent
    // Set when the value library lets go of the bytes; null while nothing is lent.
    std::atomic<bool>* m_returned = nullptr;
};
Value MakeRecord(const Settings& settings, TextLoan& loan);
// Throws HostError for an element that is not a pair of a name and a number or text.
Settings ReadRecord(HVALUE record);
// The text of the record's property of that name (ASCII case not counted), read without
// reading the rest of the record; empty when it is missing or not a text.
std::string RecordText(HVALUE record, std::string_view name);
// Whether the record holds exactly these properties, in their order, names in their case and
// values of their kind; it compares in place, without reading a text out of the record.
bool RecordHolds(HVALUE record, const Settings& settings);

// A value as the program prints it: 5 (integer), 3.14 or -1.0 (double), "text" (quoted, with
// escapes), [a, b] (array), (empty), (invalid handle).
std::string FormatValue(HVALUE h);

} // namespace host
