// CConfigData: a bag of named settings, built as a copy of a settings record.
//
// A settings record is an array value; each element is an array of two elements, the property
// name (text) and its value (integer, double or text). An empty value, a null handle or an
// array of none is an empty record. Names compare without regard to (ASCII) case and keep the
// case first written; the bag keeps the order of first writing, and CopyToHVALUE writes the
// record in that order. Results named BOOL are nonzero for success.
//
// An element of the record that the bag cannot read (not a name/value pair, or a value of
// another kind: an array, an empty value) is no property of the bag, but the bag keeps it, in
// its place among the properties: CopyToHVALUE writes it back where it stood, so that what a
// host keeps in its record beside the settings survives every round trip. Only a Put under the
// name of such an element (a pair whose value the bag cannot read) replaces it, in its place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "afx.h"
#include "ostrel.h"
#include "wintypes.h"

#define TESSEL_API __attribute__((visibility("default")))

// The bytes of a record's text, shared with the value that holds them (not copied): they stay
// as they are, whatever the record's owner does with that value later, until the last copy of
// this goes.
class TESSEL_API CSharedText {
  public:
    CSharedText() = default;
    std::string_view View() const { return m_view; }
    bool Empty() const { return m_token == nullptr; }
    void Reset() { *this = CSharedText(); }

  private:
    friend class CConfigData;
    std::shared_ptr<void> m_token;
    std::string_view m_view;
};

class TESSEL_API CConfigData {
  public:
    using Value = std::variant<int32_t, double, std::string>;
    struct Property {
        std::string name;
        Value value;
    };

    CConfigData() = default;
    // Copies the record's properties and keeps its other elements (each with a reference).
    explicit CConfigData(HVALUE record);
    // The same, but the text property named lent (when it is a text) is not copied: the bag
    // holds an empty text under its name, as after TakeStr, and TakeLent hands out its bytes
    // shared with the record's value. For a large text that one reader takes.
    CConfigData(HVALUE record, const char* lent);

    // Integers as they are, doubles truncated when in range; def for texts and missing names.
    int GetInt(const char* name, int def = 0) const;
    unsigned GetUInt(const char* name, unsigned def = 0) const;
    double GetDouble(const char* name, double def = 0.0) const;
    // A text property as it is, a number in its decimal form; def (or an empty text when def
    // is null) for a missing name. Returns TRUE when the property exists.
    BOOL GetStr(const char* name, CString& out, const char* def = nullptr) const;
    // Moves a text property's value into out and leaves the property an empty text, for a
    // text that only its taker reads from then on: a large one is then held once. FALSE, out
    // unchanged, when the property is missing or holds a number.
    BOOL TakeStr(const char* name, std::string& out);
    // The lent text of the constructor, once: FALSE when the record held no such text.
    BOOL TakeLent(CSharedText& out);

    BOOL PutInt(const char* name, int value);
    // Stored as an integer when it fits a signed 32-bit integer, else as a double.
    BOOL PutUInt(const char* name, unsigned value);
    BOOL PutDouble(const char* name, double value);
    BOOL PutStr(const char* name, const char* value);

    // Stores every property of the record. changed receives each name that was added or whose
    // value changed, in record order. An element that is not a name/value pair is not stored;
    // error then names it ("element 3 of the record is not a name/value pair") and the result is
    // FALSE, the other elements are still stored.
    BOOL PutBulk(HVALUE record, CString& error, CStringArray& changed);

    // The property under oldName takes newName (and its case). When newName exists already it
    // takes oldName's value and oldName is removed. FALSE when oldName is missing.
    BOOL RenameProperty(const char* oldName, const char* newName);
    BOOL PropertyExists(const char* name) const;
    BOOL RemoveProperty(const char* name);
    // TRUE only when the record the bag came from had no elements and nothing was put since.
    BOOL IsEmpty() const { return m_props.empty() && m_kept.empty(); }
    // Elements of the record that the bag keeps without reading them.
    size_t KeptElementCount() const { return m_kept.size(); }

    // Replaces the content of record with the bag (an array of name/value pairs, and the kept
    // elements in their places). S_OK, or E_INVALIDARG for a handle that is not a live value,
    // E_OUTOFMEMORY when values cannot be made (record then unchanged).
    HRESULT CopyToHVALUE(HVALUE record) const;

    const std::vector<Property>& Properties() const { return m_props; }
    const Property* Find(const char* name) const;

  private:
    // An element kept unread: it stands before the property of index `before` (or after them
    // all when that is the number of properties). The handle is shared by copies of the bag
    // and released with the last one.
    struct Kept {
        size_t before;
        std::string name; // of a pair with a text name; empty for any other element
        std::shared_ptr<const HVALUE> element;
    };

    Property* FindMutable(const char* name);
    // Reading a record, a pair never takes the place of an element kept before it: the
    // record holds both.
    BOOL Put(const char* name, Value value, bool reading = false);
    void Erase(size_t index);

    std::vector<Property> m_props;
    std::vector<Kept> m_kept;
    CSharedText m_lent;
};
