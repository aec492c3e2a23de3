#include "config_data.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <climits>
#include <cmath>
#include <cstring>
#include <new>
#include <system_error>
#include <utility>

namespace {

// Type code given to hvDim for records and pairs: an array of mixed values. The value library
// records it without interpreting it; hosts that read records expect this one.
constexpr unsigned kMixedArray = 12;

// Index arguments of the value library count only their low 16 bits.
constexpr size_t kMaxRecordElements = 0xFFFF;

bool EqualNoCase(const char* a, const char* b) {
    for (;; ++a, ++b) {
        char ca = (*a >= 'A' && *a <= 'Z') ? static_cast<char>(*a + 32) : *a;
        char cb = (*b >= 'A' && *b <= 'Z') ? static_cast<char>(*b + 32) : *b;
        if (ca != cb)
            return false;
        if (ca == '\0')
            return true;
    }
}

bool IsValidName(const char* name) {
    return name != nullptr && *name != '\0';
}

// Same kind and same content. Doubles compare bit for bit (so 0.0 and -0.0 differ, as their
// texts do), except that any NaN equals any NaN: storing NaN over NaN is no change.
bool SameValue(const CConfigData::Value& a, const CConfigData::Value& b) {
    if (a.index() != b.index())
        return false;
    if (const double* da = std::get_if<double>(&a)) {
        const double db = std::get<double>(b);
        if (std::isnan(*da) && std::isnan(db))
            return true;
        return std::bit_cast<uint64_t>(*da) == std::bit_cast<uint64_t>(db);
    }
    return a == b;
}

// Releases a handle at the end of a scope.
class Held {
  public:
    explicit Held(HVALUE h = 0) : m_h(h) {}
    ~Held() {
        if (m_h != 0)
            hvRelease(m_h);
    }
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    Held(Held&& other) noexcept : m_h(std::exchange(other.m_h, 0)) {}
    HVALUE get() const { return m_h; }
    HVALUE* out() { return &m_h; }

  private:
    HVALUE m_h;
};

// Reads element `index` of a record as a name/value pair: an array of exactly two elements, a
// non-empty text name and an integer, double or text value.
// A text value under the name lent is shared into *shared instead, value an empty text.
bool ReadPair(HVALUE record, unsigned index, std::string& name, CConfigData::Value& value,
              const char* lent = nullptr, CSharedText* shared = nullptr,
              void (*share)(CSharedText&, HVALUE) = nullptr) {
    Held pair;
    if (!hvGetElement(record, index, pair.out()))
        return false;
    if (hvGetType(pair.get()) != HV_TYPE_ARRAY || hvGetCount(pair.get()) != 2)
        return false;
    Held nameValue, valueValue;
    if (!hvGetElement(pair.get(), 0, nameValue.out()) ||
        !hvGetElement(pair.get(), 1, valueValue.out()))
        return false;
    const char* text = nullptr;
    if (!hvGetString(nameValue.get(), &text) || !IsValidName(text))
        return false;
    // A later pair of the name takes the place of an earlier one, its share too.
    const bool isLent = lent != nullptr && EqualNoCase(text, lent);
    switch (hvGetType(valueValue.get())) {
    case HV_TYPE_INT: {
        int32_t i = 0;
        if (!hvGetInt(valueValue.get(), &i))
            return false;
        value = i;
        if (isLent)
            shared->Reset();
        break;
    }
    case HV_TYPE_DOUBLE: {
        double d = 0;
        if (!hvGetDouble(valueValue.get(), &d))
            return false;
        value = d;
        if (isLent)
            shared->Reset();
        break;
    }
    case HV_TYPE_STRING: {
        if (isLent) {
            share(*shared, valueValue.get());
            if (!shared->Empty()) {
                value = std::string();
                break;
            }
        }
        const char* s = nullptr;
        if (!hvGetString(valueValue.get(), &s))
            return false;
        value = std::string(s != nullptr ? s : "");
        break;
    }
    default:
        return false;
    }
    name = text;
    return true;
}

std::string NumberText(const CConfigData::Value& value) {
    char text[32];
    std::to_chars_result r{};
    if (const int32_t* i = std::get_if<int32_t>(&value)) {
        r = std::to_chars(text, text + sizeof text, *i);
    } else {
        // A whole number that a double holds exactly (a PutUInt above INT32_MAX, say) reads
        // as the integer it is, "4000000000" rather than "4e+09"; everything else takes the
        // shortest text that reads back to the same double.
        const double d = std::get<double>(value);
        if (std::trunc(d) == d && std::fabs(d) < 9007199254740992.0) // 2^53
            r = std::to_chars(text, text + sizeof text, d, std::chars_format::fixed);
        else
            r = std::to_chars(text, text + sizeof text, d);
    }
    return r.ec == std::errc{} ? std::string(text, r.ptr) : std::string();
}

// A new value holding v with one reference for the caller, or 0.
HVALUE MakeValue(const CConfigData::Value& v) {
    Held h(hvCreate());
    if (h.get() == 0)
        return 0;
    int kind = HV_TYPE_STRING;
    if (const int32_t* i = std::get_if<int32_t>(&v)) {
        hvSetInt(h.get(), *i);
        kind = HV_TYPE_INT;
    } else if (const double* d = std::get_if<double>(&v)) {
        hvSetDouble(h.get(), *d);
        kind = HV_TYPE_DOUBLE;
    } else {
        hvSetString(h.get(), std::get<std::string>(v).c_str());
    }
    // The setters report nothing: a value that could not be stored shows as the wrong kind.
    if (hvGetType(h.get()) != kind)
        return 0;
    return std::exchange(*h.out(), 0);
}

// A new [name, value] pair with one reference for the caller, or 0.
HVALUE MakePair(const CConfigData::Property& p) {
    Held pair(hvCreate());
    if (pair.get() == 0 || !hvDim(pair.get(), kMixedArray, 2))
        return 0;
    Held name(MakeValue(CConfigData::Value(p.name)));
    if (name.get() == 0)
        return 0;
    Held value(MakeValue(p.value));
    if (value.get() == 0)
        return 0;
    if (!hvSetElement(pair.get(), 0, name.get()) || !hvSetElement(pair.get(), 1, value.get()))
        return 0;
    return std::exchange(*pair.out(), 0);
}

// The name of an element that is an array of two whose first element is a text, or empty.
std::string PairName(HVALUE element) {
    if (hvGetType(element) != HV_TYPE_ARRAY || hvGetCount(element) != 2)
        return {};
    Held name;
    const char* text = nullptr;
    if (!hvGetElement(element, 0, name.out()) || !hvGetString(name.get(), &text) || !text)
        return {};
    return text;
}

} // namespace

CConfigData::CConfigData(HVALUE record) : CConfigData(record, nullptr) {}

CConfigData::CConfigData(HVALUE record, const char* lent) {
    const auto share = [](CSharedText& out, HVALUE h) {
        const char* text = nullptr;
        size_t size = 0;
        void* token = nullptr;
        out.Reset();
        if (!hvShareString(h, &text, &size, &token))
            return;
        try {
            out.m_token = std::shared_ptr<void>(token, hvUnshareString);
        } catch (...) {
            return; // the deleter has let go of the share
        }
        out.m_view = std::string_view(text, size);
    };
    const int count = hvGetCount(record);
    for (int i = 0; i < count; ++i) {
        std::string name;
        Value value;
        if (ReadPair(record, static_cast<unsigned>(i), name, value, lent, &m_lent, share)) {
            Put(name.c_str(), std::move(value), true);
            continue;
        }
        HVALUE element = 0;
        if (!hvGetElement(record, static_cast<unsigned>(i), &element))
            continue;
        // The element itself, shared: it goes back into the record as it is.
        m_kept.push_back({m_props.size(), PairName(element), std::shared_ptr<const HVALUE>(
                                              new HVALUE(element), [](const HVALUE* h) {
                                                  hvRelease(*h);
                                                  delete h;
                                              })});
    }
}

void CConfigData::Erase(size_t index) {
    m_props.erase(m_props.begin() + static_cast<std::ptrdiff_t>(index));
    for (Kept& k : m_kept)
        if (k.before > index)
            --k.before;
}

const CConfigData::Property* CConfigData::Find(const char* name) const {
    if (name == nullptr)
        return nullptr;
    for (const Property& p : m_props)
        if (EqualNoCase(p.name.c_str(), name))
            return &p;
    return nullptr;
}

CConfigData::Property* CConfigData::FindMutable(const char* name) {
    return const_cast<Property*>(std::as_const(*this).Find(name));
}

int CConfigData::GetInt(const char* name, int def) const {
    const Property* p = Find(name);
    if (p == nullptr)
        return def;
    if (const int32_t* i = std::get_if<int32_t>(&p->value))
        return *i;
    if (const double* d = std::get_if<double>(&p->value)) {
        const double whole = std::trunc(*d); // NaN fails both comparisons
        if (whole >= static_cast<double>(INT_MIN) && whole <= static_cast<double>(INT_MAX))
            return static_cast<int>(whole);
    }
    return def;
}

unsigned CConfigData::GetUInt(const char* name, unsigned def) const {
    const Property* p = Find(name);
    if (p == nullptr)
        return def;
    // A negative number is out of range, not a large unsigned one.
    if (const int32_t* i = std::get_if<int32_t>(&p->value))
        return *i >= 0 ? static_cast<unsigned>(*i) : def;
    if (const double* d = std::get_if<double>(&p->value)) {
        const double whole = std::trunc(*d);
        if (whole >= 0.0 && whole <= static_cast<double>(UINT_MAX))
            return static_cast<unsigned>(whole);
    }
    return def;
}

double CConfigData::GetDouble(const char* name, double def) const {
    const Property* p = Find(name);
    if (p == nullptr)
        return def;
    if (const int32_t* i = std::get_if<int32_t>(&p->value))
        return static_cast<double>(*i);
    if (const double* d = std::get_if<double>(&p->value))
        return *d;
    return def;
}

BOOL CConfigData::GetStr(const char* name, CString& out, const char* def) const {
    const Property* p = Find(name);
    if (p == nullptr) {
        out = def != nullptr ? def : "";
        return FALSE;
    }
    if (const std::string* s = std::get_if<std::string>(&p->value))
        out = CString(*s);
    else
        out = CString(NumberText(p->value));
    return TRUE;
}

BOOL CConfigData::TakeStr(const char* name, std::string& out) {
    Property* p = FindMutable(name);
    std::string* text = p != nullptr ? std::get_if<std::string>(&p->value) : nullptr;
    if (text == nullptr)
        return FALSE;
    out = std::move(*text);
    text->clear();
    return TRUE;
}

BOOL CConfigData::TakeLent(CSharedText& out) {
    if (m_lent.Empty())
        return FALSE;
    out = std::move(m_lent);
    m_lent.Reset();
    return TRUE;
}

BOOL CConfigData::Put(const char* name, Value value, bool reading) {
    if (!IsValidName(name))
        return FALSE;
    try {
        if (Property* p = FindMutable(name)) {
            p->value = std::move(value);
            return TRUE;
        }
        const auto kept = std::find_if(m_kept.begin(), m_kept.end(), [name](const Kept& k) {
            return !k.name.empty() && EqualNoCase(k.name.c_str(), name);
        });
        if (reading || kept == m_kept.end()) {
            m_props.push_back(Property{name, std::move(value)});
            return TRUE;
        }
        // The new property takes the kept pair's place; the kept elements after it stay after.
        const size_t at = kept->before;
        m_props.insert(m_props.begin() + static_cast<std::ptrdiff_t>(at),
                       Property{name, std::move(value)});
        for (auto later = kept + 1; later != m_kept.end(); ++later)
            ++later->before;
        m_kept.erase(kept);
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    return TRUE;
}

BOOL CConfigData::PutInt(const char* name, int value) {
    return Put(name, int32_t{value});
}

BOOL CConfigData::PutUInt(const char* name, unsigned value) {
    if (value <= static_cast<unsigned>(INT32_MAX))
        return Put(name, static_cast<int32_t>(value));
    return Put(name, static_cast<double>(value)); // exact: every unsigned fits a double
}

BOOL CConfigData::PutDouble(const char* name, double value) {
    return Put(name, value);
}

BOOL CConfigData::PutStr(const char* name, const char* value) {
    try {
        return Put(name, std::string(value != nullptr ? value : ""));
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
}

BOOL CConfigData::PutBulk(HVALUE record, CString& error, CStringArray& changed) {
    error.Empty();
    const int type = hvGetType(record);
    if (record == 0 || type == HV_TYPE_EMPTY)
        return TRUE;
    if (type == HV_TYPE_INVALID) {
        error = "the record is not a live value";
        return FALSE;
    }
    if (type != HV_TYPE_ARRAY) {
        error = "the record is not an array of name/value pairs";
        return FALSE;
    }
    BOOL ok = TRUE;
    const int count = hvGetCount(record);
    for (int i = 0; i < count; ++i) {
        std::string name;
        Value value;
        const char* problem = nullptr;
        if (!ReadPair(record, static_cast<unsigned>(i), name, value)) {
            problem = "is not a name/value pair";
        } else {
            const Property* before = Find(name.c_str());
            const bool isChange = before == nullptr || !SameValue(before->value, value);
            if (!Put(name.c_str(), std::move(value)))
                problem = "could not be stored (out of memory)";
            else if (isChange)
                changed.Add(CString(name));
        }
        if (problem != nullptr) {
            if (!error.IsEmpty())
                error += "; ";
            // Indices count from 0, as hvGetElement addresses the record.
            error += AfxFormat("element %d of the record %s", i, problem).c_str();
            ok = FALSE;
        }
    }
    return ok;
}

BOOL CConfigData::RenameProperty(const char* oldName, const char* newName) {
    Property* from = FindMutable(oldName);
    if (from == nullptr || !IsValidName(newName))
        return FALSE;
    Property* to = FindMutable(newName);
    try {
        if (to == nullptr || to == from) {
            from->name = newName;
            return TRUE;
        }
        to->name = newName;
        to->value = std::move(from->value);
    } catch (const std::bad_alloc&) {
        return FALSE;
    }
    Erase(static_cast<size_t>(from - m_props.data()));
    return TRUE;
}

BOOL CConfigData::PropertyExists(const char* name) const {
    return Find(name) != nullptr;
}

BOOL CConfigData::RemoveProperty(const char* name) {
    const Property* p = Find(name);
    if (p == nullptr)
        return FALSE;
    Erase(static_cast<size_t>(p - m_props.data()));
    return TRUE;
}

HRESULT CConfigData::CopyToHVALUE(HVALUE record) const {
    if (hvGetType(record) == HV_TYPE_INVALID)
        return E_INVALIDARG;
    if (m_props.size() + m_kept.size() > kMaxRecordElements)
        return E_OUTOFMEMORY;
    try {
        // Every pair is made before the record is touched, so that running out of values
        // leaves the record as it was. Kept elements go in as they are, each one before the
        // property it stood before.
        std::vector<Held> pairs;
        pairs.reserve(m_props.size());
        for (const Property& p : m_props) {
            pairs.emplace_back(MakePair(p));
            if (pairs.back().get() == 0)
                return E_OUTOFMEMORY;
        }
        std::vector<HVALUE> elements;
        elements.reserve(pairs.size() + m_kept.size());
        auto kept = m_kept.begin();
        for (size_t i = 0; i <= pairs.size(); ++i) {
            for (; kept != m_kept.end() && kept->before == i; ++kept)
                elements.push_back(*kept->element);
            if (i < pairs.size())
                elements.push_back(pairs[i].get());
        }
        // The record's elements lose the record's references at hvDim: the kept ones live on
        // through the bag's own.
        if (!hvDim(record, kMixedArray, static_cast<unsigned>(elements.size())))
            return E_OUTOFMEMORY;
        for (size_t i = 0; i < elements.size(); ++i)
            if (!hvSetElement(record, static_cast<unsigned>(i), elements[i]))
                return E_OUTOFMEMORY;
    } catch (const std::bad_alloc&) {
        return E_OUTOFMEMORY;
    }
    return S_OK;
}
