// Tag substitution: turns a template body into the bytes sent to the printer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "ostrel.h"

// Replaces each tag of body by its variable and stores the text in result. A tag is "&" and one
// or two decimal digits ("&5", "&05", "&42"; "&123" is tag 12 then "3"); tags 0..50 index the
// array value vars, tags 51..99 are logged and dropped. Texts are written byte for byte and not
// scanned again, numbers in fixed-point with `decimals` decimals, any other element as nothing.
// An "&" not followed by a digit is ordinary text. An "&" among the last two characters of body
// makes the body malformed. 1 on success; 0 with result unchanged and a log line when malformed.
// Element references taken from vars are released; vars itself stays the caller's.
int SubstConfString(std::string_view body, std::string& result, uint16_t decimals, HVALUE vars);

// A variable as a print reads it, copied out of its value: a number, a text, or (any other
// kind) nothing.
struct LabelVariable {
    enum class Kind : uint8_t { None, Number, Text };
    Kind kind = Kind::None;
    double number = 0.0;
    std::string text;
};
// Copies what value holds into variable, as SubstConfString would write it.
void ReadLabelVariable(HVALUE value, LabelVariable& variable);

// Storage for the labels a driver renders one after the other: it keeps its memory from one
// label to the next and never fills bytes that are about to be written.
class CLabelText {
  public:
    const char* Data() const { return m_data.get(); }
    size_t Size() const { return m_size; }
    size_t Capacity() const { return m_capacity; }
    void Clear() { m_size = 0; }
    // Empties the text and gives its memory back.
    void Release();
    // At least n writable bytes after the text (std::bad_alloc when memory runs out).
    char* Room(size_t n) {
        if (m_capacity - m_size < n)
            Grow(n);
        return m_data.get() + m_size;
    }
    // The text now ends at end, a pointer into the last Room.
    void Commit(const char* end) { m_size = static_cast<size_t>(end - m_data.get()); }
    void Append(const char* bytes, size_t n) {
        if (n == 0)
            return;
        std::memcpy(Room(n), bytes, n);
        m_size += n;
    }

  private:
    void Grow(size_t n);

    std::unique_ptr<char[]> m_data;
    size_t m_size = 0;
    size_t m_capacity = 0;
};

// The same substitution over variables copied out of their values: variable i is variables[i]
// for i < count, nothing beyond. Makes no value call. The label replaces what out held; out
// keeps its memory, so a caller that prints again and again allocates nothing once out has
// grown. 1 on success; 0 with a log line when malformed, out then holding a part of the text
// that the caller discards.
int SubstConfStringInto(std::string_view body, CLabelText& out, uint16_t decimals,
                        const LabelVariable* variables, size_t count);

// The same substitution of a part of a template that more of it follows (a field's data),
// appended to out. Since the part does not end the template, no "&" in it makes it malformed.
void SubstFieldDataInto(std::string_view data, CLabelText& out, uint16_t decimals,
                        const LabelVariable* variables, size_t count);
