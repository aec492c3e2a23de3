// The settings bag: built from, and bulk-written with, records decoded from the fuzz bytes
// (nested arrays, pairs of every arity, names that are not texts or are empty, values of every
// kind, shared elements, null and stale handles), then edited, then copied back into a record
// and read again.
//
// A plain model of the bag (names compared without regard to ASCII case, first case kept,
// order of first writing, unreadable elements kept in their places) runs beside it; every
// result, every changed name, the error text and the properties must agree with it. The copy
// must hold the kept elements where they stood and read back to the same bag, and a second
// PutBulk of it must report no change.
//
// Bytes: two records, then edits. A record is a mode byte (an array of what was built, the
// last value built itself, the null handle or a stale handle) and build operations up to an
// end operation.
#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <system_error>
#include <utility>
#include <variant>
#include <vector>

#include "config_data.h"
#include "fuzz_input.h"

namespace {

using Value = CConfigData::Value;

// What a built value holds, kept beside its handle.
struct Tree {
    // A default Tree is the empty value. Only the field that belongs to `kind` means anything; the
    // others keep their defaults.
    enum Kind { Empty, Int, Double, Text, Array } kind = Empty;
    int32_t i = 0;
    double d = 0;
    std::string text;
    // Subtrees are shared, not copied, just as one value can stand in several arrays. They are
    // const, so sharing one cannot let a change in one array show in another.
    std::vector<std::shared_ptr<const Tree>> elems;
};
using TreePtr = std::shared_ptr<const Tree>;

// Stands for one reference to `h`, but has no destructor: copying a Built copies the handle
// without adding a reference. Whoever drops one must release it by hand or pass it on.
struct Built {
    HVALUE h;
    TreePtr tree;
};

// Compares bits, so 0.0 and -0.0 differ, while two NaNs agree whatever their payloads.
bool SameDouble(double a, double b) {
    return (std::isnan(a) && std::isnan(b)) || std::bit_cast<uint64_t>(a) == std::bit_cast<uint64_t>(b);
}

// The kind counts: integer 5 and double 5.0 are different values. Doubles are taken aside because
// the variant's own == would call NaN unequal to itself and 0.0 equal to -0.0.
bool SameValue(const Value& a, const Value& b) {
    if (a.index() != b.index())
        return false;
    if (const double* da = std::get_if<double>(&a))
        return SameDouble(*da, std::get<double>(b));
    return a == b;
}

// Folds A to Z alone ('A' 65 + 32 = 'a' 97), whatever the locale. Bytes from 0x80 up pass
// unchanged, so the two names "\xc3\x89" and "\xc3\xa9" stay different.
char Fold(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

bool EqualNoCase(const std::string& a, const std::string& b) {
    if (a.size() != b.size())
        return false;
    for (size_t k = 0; k < a.size(); ++k)
        if (Fold(a[k]) != Fold(b[k]))
            return false;
    return true;
}

std::string Describe(const Value& v) {
    if (const int32_t* i = std::get_if<int32_t>(&v))
        return "int " + std::to_string(*i);
    if (const double* d = std::get_if<double>(&v))
        return "double " + std::to_string(*d);
    return "text \"" + fuzz::Quote(std::get<std::string>(v), 60) + "\"";
}

// Names that collide without regard to case, names that only look alike, the empty name.
std::string Name(fuzz::Input& in) {
    static const char* const kNames[] = {
        "IO.Type", "io.type", "IO.TYPE", "Zebra.ConfigFile", "zebra.configfile", "IO.TimeoutMs",
        "X", "x", "", "\xc3\x89", "\xc3\xa9", "[BEGIN]", "IO.Log.Enable",
    };
    constexpr size_t kCount = sizeof kNames / sizeof kNames[0];
    const uint8_t pick = in.Byte();
    // The 13 table names take the byte values 0 to 38, three each: 14 gives 14 % 13 = 1,
    // "io.type". From 39 up the name is drawn from the input.
    if (pick < 3 * kCount)
        return kNames[pick % kCount];
    std::string s = in.Text(24);
    // Names reach the bag and the value library as C strings, which end at the first NUL. Without
    // the cut the model would hold a longer name than the bag was given.
    s.resize(std::strlen(s.c_str()));
    return s;
}

// Holds two rules that the checks below lean on: no two names in `props` are equal without regard
// to case, and `kept` is sorted by `before`, elements with the same `before` standing in record
// order.
class Model {
  public:
    struct Property {
        std::string name;
        Value value;
    };
    // An element of the record the bag cannot read: kept before property `before`.
    struct Kept {
        // An index into `props`; props.size() means after the last property. A record of
        // unreadable, pair, unreadable gives one property and two kept elements, with `before` 0
        // and 1.
        size_t before;
        std::string name; // of an array of two whose first element is a non-empty text
        TreePtr tree;
    };
    std::vector<Property> props;
    std::vector<Kept> kept;

    // The pointer goes stale with the next insertion into or erasure from `props`.
    Property* Find(const std::string& name) {
        for (Property& p : props)
            if (EqualNoCase(p.name, name))
                return &p;
        return nullptr;
    }
    // Reading a record, a pair never replaces an element kept before it.
    bool Put(const std::string& name, Value v, bool reading = false) {
        if (name.empty())
            return false;
        if (Property* p = Find(name)) {
            // Only the value changes: the property keeps its place and the spelling it was first
            // written with.
            p->value = std::move(v);
            return true;
        }
        // Outside reading, a new name first looks for a kept element filed under it and takes over
        // its place. Only the first match is replaced; a second kept element of the same name
        // stays.
        for (size_t k = 0; k < kept.size() && !reading; ++k) {
            if (kept[k].name.empty() || !EqualNoCase(kept[k].name, name))
                continue;
            // With properties A, B and kept elements "x" and "" both before 1, Put of "X" gives A,
            // X, B: the property lands where "x" stood, in the caller's spelling. This must come
            // before the erase below, which drops the `before` it reads.
            props.insert(props.begin() + static_cast<std::ptrdiff_t>(kept[k].before),
                         {name, std::move(v)});
            // Elements after the replaced one now have one more property ahead of them. In the
            // example above the "" element goes from 1 to 2 and so still stands between X and B.
            // Earlier elements with the same `before` rightly stay put.
            for (size_t later = k + 1; later < kept.size(); ++later)
                ++kept[later].before;
            kept.erase(kept.begin() + static_cast<std::ptrdiff_t>(k));
            return true;
        }
        props.push_back({name, std::move(v)});
        return true;
    }
    void Erase(size_t index) {
        props.erase(props.begin() + static_cast<std::ptrdiff_t>(index));
        // An element whose `before` equals `index` stood ahead of the erased property and now
        // stands ahead of its successor, so its number holds. Only greater ones move down.
        for (Kept& k : kept)
            if (k.before > index)
                --k.before;
    }
    // Looks at properties alone: a kept element filed under `to` stays where it is.
    bool Rename(const std::string& from, const std::string& to) {
        Property* f = Find(from);
        if (f == nullptr || to.empty())
            return false;
        Property* t = Find(to);
        // The new name is free, or differs from the old one only in case: the property is
        // respelled in place.
        if (t == nullptr || t == f) {
            f->name = to;
            return true;
        }
        // The new name belongs to another property. That one keeps its place and takes the value
        // and the new spelling, and the source goes: A=1, B=2 with A renamed to "b" leaves b=1.
        t->name = to;
        t->value = f->value;
        // Last, because erasing invalidates both `f` and `t`.
        Erase(static_cast<size_t>(f - props.data()));
        return true;
    }
    // Removes a property only; a kept element of that name is not touched, and the result is then
    // false.
    bool Remove(const std::string& name) {
        Property* p = Find(name);
        if (p == nullptr)
            return false;
        Erase(static_cast<size_t>(p - props.data()));
        return true;
    }
};

// A name/value pair as the bag reads one: an array of exactly two, a non-empty text, then an
// integer, a double or a text.
bool AsPair(const Tree& t, std::string& name, Value& value) {
    // On false neither `name` nor `value` has been written.
    if (t.kind != Tree::Array || t.elems.size() != 2)
        return false;
    const Tree& n = *t.elems[0];
    const Tree& v = *t.elems[1];
    if (n.kind != Tree::Text || n.text.empty())
        return false;
    switch (v.kind) {
    case Tree::Int:
        value = v.i;
        break;
    case Tree::Double:
        value = v.d;
        break;
    case Tree::Text:
        value = v.text;
        break;
    // An empty value or a nested array cannot be a property's value. Such a pair is kept instead,
    // still filed under its name, so a later Put of that name can take its place.
    default:
        return false;
    }
    name = n.text;
    return true;
}

// The name the bag files a kept element under: that of an array of two whose first element is
// a text; empty otherwise.
std::string KeptName(const Tree& t) {
    // Unlike AsPair, does not look at the second element: ["IO.Type", []] is no pair, yet is filed
    // under "IO.Type".
    if (t.kind != Tree::Array || t.elems.size() != 2 || t.elems[0]->kind != Tree::Text)
        return {};
    return t.elems[0]->text;
}

// Whether a value holds what the tree says, at every depth.
bool Holds(HVALUE h, const Tree& t) {
    switch (t.kind) {
    case Tree::Empty:
        return hvGetType(h) == HV_TYPE_EMPTY;
    case Tree::Int: {
        int32_t i = 0;
        // The type is checked as well as the number, so a double 5.0 where the tree has integer 5
        // is a mismatch.
        return hvGetType(h) == HV_TYPE_INT && hvGetInt(h, &i) && i == t.i;
    }
    case Tree::Double: {
        double d = 0;
        return hvGetType(h) == HV_TYPE_DOUBLE && hvGetDouble(h, &d) && SameDouble(d, t.d);
    }
    case Tree::Text: {
        const char* text = nullptr;
        return hvGetString(h, &text) && text && t.text == text;
    }
    case Tree::Array:
        if (hvGetType(h) != HV_TYPE_ARRAY || hvGetCount(h) != static_cast<int>(t.elems.size()))
            return false;
        for (size_t k = 0; k < t.elems.size(); ++k) {
            HVALUE e = 0;
            if (!hvGetElement(h, static_cast<unsigned>(k), &e))
                return false;
            // The result is stored so that the element is released before the early return;
            // otherwise a mismatch would leave a reference behind. The recursion ends because
            // arrays are built only from values finished earlier.
            const bool same = Holds(e, *t.elems[k]);
            hvRelease(e);
            if (!same)
                return false;
        }
        return true;
    }
    return false;
}

// A record built from the bytes, with its tree; the null and stale records have no tree.
class Record {
  public:
    // The constructor casts a number from 0 to 3 to this type, so the order decides what existing
    // inputs mean.
    enum Mode { ArrayOfBuilt, LastBuilt, Null, Stale };

    explicit Record(fuzz::Input& in) {
        // Five of eight values of the first byte choose ArrayOfBuilt and read nothing more. The
        // other three read a second byte, which picks among all four modes.
        m_mode = static_cast<Mode>(in.Byte() % 8 < 5 ? 0 : in.Byte() % 4);
        // Stops at 48 operations, at the end of the input or at an end operation, whichever comes
        // first. What follows in the input is left for the next reader.
        for (unsigned op = 0; op < 48 && !in.Empty(); ++op)
            if (!Step(in))
                break;
        switch (m_mode) {
        case ArrayOfBuilt: {
            std::vector<Built> all = std::move(m_stack);
            // Leaves the stack surely empty after the move, so that the destructor cannot release
            // these handles a second time.
            m_stack.clear();
            m_record = MakeArray(all);
            // The array holds references of its own, so the builder's are given up here and the
            // elements live on through the array.
            for (Built& b : all)
                hvRelease(b.h);
            break;
        }
        case LastBuilt:
            if (!m_stack.empty()) {
                // The reference moves from the stack to m_record: the pop releases nothing, and
                // the destructor releases it once.
                m_record = m_stack.back();
                m_stack.pop_back();
            } else {
                // Nothing was built: the record is an empty value, which is live and has a tree,
                // unlike the null record.
                m_record = Leaf(Tree{});
            }
            break;
        case Null:
            break;
        case Stale:
            // The only reference is released at once, so the handle is not zero but names no live
            // value. The tree stays null, and the destructor must not release the handle again.
            m_record.h = hvCreate();
            hvRelease(m_record.h);
            break;
        }
    }
    ~Record() {
        // What is left over: values built before the last one, or all that were built when the
        // mode is Null or Stale.
        for (Built& b : m_stack)
            hvRelease(b.h);
        if (m_mode != Null && m_mode != Stale)
            hvRelease(m_record.h);
    }
    // A copy would release the same handles again in its own destructor.
    Record(const Record&) = delete;
    Record& operator=(const Record&) = delete;

    Mode GetMode() const { return m_mode; }
    HVALUE Handle() const { return m_record.h; }
    // Null for the Null and Stale modes; otherwise valid while the Record lives.
    const Tree* GetTree() const { return m_record.tree.get(); }

  private:
    // Makes the handle and its tree from one description, so they agree from the start. Takes
    // every kind but Array, which would come out as an empty value. The text should hold no NUL,
    // since the value gets it as a C string while the tree keeps it whole.
    static Built Leaf(Tree t) {
        HVALUE h = hvCreate();
        switch (t.kind) {
        case Tree::Int:
            hvSetInt(h, t.i);
            break;
        case Tree::Double:
            hvSetDouble(h, t.d);
            break;
        case Tree::Text:
            hvSetString(h, t.text.c_str());
            break;
        default:
            break;
        }
        return {h, std::make_shared<const Tree>(std::move(t))};
    }
    // A new array holding the values (each gets a reference of the array's own).
    static Built MakeArray(const std::vector<Built>& parts) {
        // The caller still owns its references to the parts afterwards. No parts gives an array of
        // no elements.
        HVALUE h = hvCreate();
        if (!hvDim(h, 12, static_cast<unsigned>(parts.size())))
            fuzz::Fail("hvDim of %zu elements failed", parts.size());
        auto t = std::make_shared<Tree>();
        t->kind = Tree::Array;
        for (size_t k = 0; k < parts.size(); ++k) {
            if (!hvSetElement(h, static_cast<unsigned>(k), parts[k].h))
                fuzz::Fail("hvSetElement refused an element of a fresh array");
            t->elems.push_back(parts[k].tree);
        }
        return {h, t};
    }
    // Draws just the three kinds that AsPair takes as a property's value.
    static Tree ValueTree(fuzz::Input& in) {
        Tree t;
        switch (in.Byte() % 3) {
        case 0:
            t.kind = Tree::Int;
            t.i = static_cast<int32_t>(in.U32());
            break;
        case 1:
            t.kind = Tree::Double;
            t.d = fuzz::Number(in);
            break;
        default:
            t.kind = Tree::Text;
            t.text = fuzz::Text(in);
            break;
        }
        return t;
    }
    static Tree TextTree(std::string s) {
        Tree t;
        t.kind = Tree::Text;
        t.text = std::move(s);
        return t;
    }
    // Pops up to k values (fewer when fewer were built), oldest first.
    std::vector<Built> Pop(size_t k) {
        // Asking for 4 with 2 on the stack gives those 2, so an array may come out shorter than
        // its byte says.
        if (k > m_stack.size())
            k = m_stack.size();
        std::vector<Built> out(m_stack.end() - static_cast<std::ptrdiff_t>(k), m_stack.end());
        // Drops the entries without releasing them: their references now belong to the returned
        // vector.
        m_stack.resize(m_stack.size() - k);
        return out;
    }
    // Takes over the references in `parts` and releases them once the array has its own.
    void PushArrayOf(std::vector<Built> parts) {
        m_stack.push_back(MakeArray(parts));
        for (Built& b : parts)
            hvRelease(b.h);
    }

    bool Step(fuzz::Input& in) {
        const uint8_t op = in.Byte();
        // The remainders 0 to 8 build something and 9 ends the record. Byte 16 gives 6, a pair.
        switch (op % 10) {
        case 0:
            m_stack.push_back(Leaf(Tree{}));
            break;
        case 1: {
            Tree t;
            t.kind = Tree::Int;
            t.i = static_cast<int32_t>(in.U32());
            m_stack.push_back(Leaf(std::move(t)));
            break;
        }
        case 2: {
            Tree t;
            t.kind = Tree::Double;
            t.d = fuzz::Number(in);
            m_stack.push_back(Leaf(std::move(t)));
            break;
        }
        case 3:
            m_stack.push_back(Leaf(TextTree(Name(in))));
            break;
        case 4: // an array of what was built last: arities 0 to 4, nesting
            PushArrayOf(Pop(in.Byte() % 5));
            break;
        case 5:
        case 6: { // a well-formed pair
            std::vector<Built> parts;
            // The name may be the empty one; then AsPair refuses the pair and it becomes an
            // unreadable element.
            parts.push_back(Leaf(TextTree(Name(in))));
            parts.push_back(Leaf(ValueTree(in)));
            PushArrayOf(std::move(parts));
            break;
        }
        case 7: // the same value twice: elements may be shared
            if (!m_stack.empty()) {
                // Both stack entries will be released separately, so the second needs a reference
                // of its own. They share one tree as they share one value.
                hvAddRef(m_stack.back().h);
                m_stack.push_back(m_stack.back());
            }
            break;
        case 8: { // a pair whose name is not a text
            std::vector<Built> parts;
            // ValueTree also draws texts, so the first element can turn out to be a name and the
            // pair a readable one.
            parts.push_back(Leaf(ValueTree(in)));
            parts.push_back(Leaf(ValueTree(in)));
            PushArrayOf(std::move(parts));
            break;
        }
        default:
            return false;
        }
        return true;
    }

    // Also tells the destructor whether m_record holds a reference to release.
    Mode m_mode = ArrayOfBuilt;
    std::vector<Built> m_stack;
    Built m_record{0, nullptr};
};

// Names are compared exactly here, case included, which is what proves that the first spelling is
// kept. Kept elements are not looked at; CheckRoundTrip covers them.
void Compare(const CConfigData& bag, const Model& model, const char* when) {
    const auto& props = bag.Properties();
    if (props.size() != model.props.size())
        fuzz::Fail("%s: the bag holds %zu properties, the model %zu", when, props.size(),
                   model.props.size());
    for (size_t k = 0; k < props.size(); ++k) {
        if (props[k].name != model.props[k].name || !SameValue(props[k].value, model.props[k].value))
            fuzz::Fail("%s: property %zu is \"%s\" = %s, the model has \"%s\" = %s", when, k,
                       fuzz::Quote(props[k].name).c_str(), Describe(props[k].value).c_str(),
                       fuzz::Quote(model.props[k].name).c_str(),
                       Describe(model.props[k].value).c_str());
    }
}

// Must match the bag's own wording to the letter, as the error texts are compared whole. The index
// is the position in the record, counted from 0.
std::string ElementError(size_t index) {
    return "element " + std::to_string(index) + " of the record is not a name/value pair";
}

// Works out the result, the error text and the changed names from the tree, updating the model on
// the way, and only then runs the bag. The null record and an empty value count as success without
// changes.
void CheckPutBulk(CConfigData& bag, Model& model, const Record& record) {
    bool wantOk = true;
    std::string wantError;
    std::vector<std::string> wantChanged;
    switch (record.GetMode()) {
    case Record::Null:
        break;
    case Record::Stale:
        wantOk = false;
        wantError = "the record is not a live value";
        break;
    default: {
        const Tree& t = *record.GetTree();
        if (t.kind == Tree::Empty)
            break;
        if (t.kind != Tree::Array) {
            wantOk = false;
            wantError = "the record is not an array of name/value pairs";
            break;
        }
        for (size_t k = 0; k < t.elems.size(); ++k) {
            std::string name;
            Value value;
            if (!AsPair(*t.elems[k], name, value)) {
                // A bad element does not stop the run: the pairs around it are still written. With
                // elements 0 and 2 bad, the two messages are joined by "; ". Unlike in
                // construction, a bad element is not added to the kept ones.
                if (!wantError.empty())
                    wantError += "; ";
                wantError += ElementError(k);
                wantOk = false;
                continue;
            }
            const Model::Property* before = model.Find(name);
            // Compared with the value as it stands at this pair, not before the call: X=1 then X=2
            // into an empty bag reports "X" twice, X=1 twice reports it once. The name is listed
            // as the record spells it, even if the property keeps another case.
            if (before == nullptr || !SameValue(before->value, value))
                wantChanged.push_back(name);
            // Not marked as reading, so the pair may take the place of a kept element. It comes
            // after the comparison, since it can make `before` stale.
            model.Put(name, value);
        }
    }
    }

    // Starts non-empty, so a PutBulk that succeeds without clearing the error text is noticed.
    CString error("\x04stale");
    CStringArray changed;
    const BOOL ok = bag.PutBulk(record.Handle(), error, changed);
    if ((ok != FALSE) != wantOk)
        fuzz::Fail("PutBulk returned %d, the model %d", ok, wantOk ? 1 : 0);
    if (error.str() != wantError)
        fuzz::Fail("PutBulk error \"%s\", the model \"%s\"", fuzz::Quote(error.str()).c_str(),
                   fuzz::Quote(wantError).c_str());
    if (static_cast<size_t>(changed.GetSize()) != wantChanged.size())
        fuzz::Fail("PutBulk reported %zu changed names, the model %zu",
                   static_cast<size_t>(changed.GetSize()), wantChanged.size());
    for (size_t k = 0; k < wantChanged.size(); ++k)
        if (changed[static_cast<INT_PTR>(k)].str() != wantChanged[k])
            fuzz::Fail("changed name %zu is \"%s\", the model \"%s\"", k,
                       fuzz::Quote(changed[static_cast<INT_PTR>(k)].str()).c_str(),
                       fuzz::Quote(wantChanged[k]).c_str());
    Compare(bag, model, "after PutBulk");
}

void CheckGetters(const CConfigData& bag) {
    for (const CConfigData::Property& p : bag.Properties()) {
        CString text;
        if (!bag.GetStr(p.name.c_str(), text))
            fuzz::Fail("GetStr misses \"%s\"", fuzz::Quote(p.name).c_str());
        const std::string& s = text.str();
        if (const std::string* v = std::get_if<std::string>(&p.value)) {
            if (s != *v)
                fuzz::Fail("GetStr of a text gave \"%s\"", fuzz::Quote(s).c_str());
        } else if (const int32_t* i = std::get_if<int32_t>(&p.value)) {
            // An integer reads as plain decimal digits, as std::to_string writes them.
            if (s != std::to_string(*i))
                fuzz::Fail("GetStr of %d gave \"%s\"", *i, fuzz::Quote(s).c_str());
            // The fallback 7 could hide a miss when the property itself is 7, but GetStr has
            // already found the name above.
            if (bag.GetInt(p.name.c_str(), 7) != *i)
                fuzz::Fail("GetInt of %d differs", *i);
        } else {
            const double d = std::get<double>(p.value);
            double back = 0;
            // The text must be used up to its last character and give the same bits back, so lost
            // digits or a lost sign of -0.0 count as failures.
            const auto r = std::from_chars(s.data(), s.data() + s.size(), back);
            if (r.ec != std::errc{} || r.ptr != s.data() + s.size() || !SameDouble(back, d))
                fuzz::Fail("GetStr of a double gave \"%s\", which does not read back",
                           fuzz::Quote(s).c_str());
            // NaN is let through because it compares unequal even to itself; its text was checked
            // above.
            if (bag.GetDouble(p.name.c_str(), 7.0) != d && !std::isnan(d))
                fuzz::Fail("GetDouble differs");
        }
    }
}

// The bag written into a record: its properties and kept elements in the model's order, and
// read again, the same bag.
void CheckRoundTrip(const CConfigData& bag, const Model& model, const char* when) {
    const auto& props = bag.Properties();
    // The model alone would not show this: its own uniqueness rests on the same folding, so the
    // bag's names are compared pair by pair.
    for (size_t a = 0; a < props.size(); ++a)
        for (size_t b = a + 1; b < props.size(); ++b)
            if (EqualNoCase(props[a].name, props[b].name))
                fuzz::Fail("%s: names \"%s\" and \"%s\" are held twice", when,
                           fuzz::Quote(props[a].name).c_str(), fuzz::Quote(props[b].name).c_str());
    if (bag.KeptElementCount() != model.kept.size())
        fuzz::Fail("%s: the bag keeps %zu elements, the model %zu", when, bag.KeptElementCount(),
                   model.kept.size());
    HVALUE copy = hvCreate();
    // The target starts as a text, so the array checked below shows that CopyToHVALUE replaces the
    // old content.
    hvSetString(copy, "replaced whole");
    if (bag.CopyToHVALUE(copy) != S_OK)
        fuzz::Fail("%s: CopyToHVALUE failed", when);
    const size_t elements = props.size() + model.kept.size();
    if (hvGetType(copy) != HV_TYPE_ARRAY || hvGetCount(copy) != static_cast<int>(elements))
        fuzz::Fail("%s: the copy holds %d elements for %zu properties and %zu kept", when,
                   hvGetCount(copy), props.size(), model.kept.size());
    std::string wantError;
    size_t at = 0;
    auto kept = model.kept.begin();
    // Walks the copy with `at` as the position in it. Two properties with kept elements before 0
    // and 2 put the kept ones at 0 and 3 and the properties at 1 and 2. The loop runs to k ==
    // props.size() to reach elements after the last property.
    for (size_t k = 0; k <= props.size(); ++k) {
        for (; kept != model.kept.end() && kept->before == k; ++kept, ++at) {
            HVALUE e = 0;
            if (!hvGetElement(copy, static_cast<unsigned>(at), &e) || !Holds(e, *kept->tree))
                fuzz::Fail("%s: element %zu of the copy is not the kept element", when, at);
            hvRelease(e);
            if (!wantError.empty())
                wantError += "; ";
            // The same elements will be unreadable when the copy is bulk-written, so the error
            // expected below is gathered here with their positions in the copy.
            wantError += ElementError(at);
        }
        if (k < props.size())
            ++at;
    }
    // Something is left only if the model broke its own order or holds a `before` beyond its last
    // property.
    if (kept != model.kept.end())
        fuzz::Fail("%s: a kept element stands after the last property", when);
    CConfigData again(copy);
    // Filled from the bag's properties and without kept elements, which is enough because Compare
    // reads properties only.
    Model readBack;
    for (const CConfigData::Property& p : props)
        readBack.props.push_back({p.name, p.value});
    Compare(again, readBack, when);
    if (again.KeptElementCount() != model.kept.size())
        fuzz::Fail("%s: read again, the bag keeps %zu elements, not %zu", when,
                   again.KeptElementCount(), model.kept.size());

    // Works on a copy, leaving the bag under test as it was for the steps that follow.
    CConfigData same = bag;
    CString error;
    CStringArray changed;
    const BOOL ok = same.PutBulk(copy, error, changed);
    // With kept elements the call must return false and name each of them, although no property
    // changes. Without any it must succeed with an empty text.
    if ((ok != FALSE) != wantError.empty() || error.str() != wantError || changed.GetSize() != 0)
        fuzz::Fail("%s: a PutBulk of the bag's own copy reported %d changes, error \"%s\"", when,
                   static_cast<int>(changed.GetSize()), fuzz::Quote(error.str()).c_str());
    Compare(same, readBack, when);
    hvRelease(copy);
}

void Edit(fuzz::Input& in, CConfigData& bag, Model& model) {
    for (unsigned op = 0; op < 32 && !in.Empty(); ++op) {
        const uint8_t what = in.Byte() % 6;
        // Read before the switch for all operations; the values or the second name follow it in
        // the input.
        const std::string name = Name(in);
        BOOL got = FALSE;
        bool want = false;
        switch (what) {
        case 0: {
            const auto v = static_cast<int32_t>(in.U32());
            got = bag.PutInt(name.c_str(), v);
            want = model.Put(name, v);
            break;
        }
        case 1: {
            const uint32_t v = in.U32();
            got = bag.PutUInt(name.c_str(), v);
            // The bag's integers are signed 32-bit, so 2147483647 is stored as an integer and
            // 3000000000 as a double, which holds any 32-bit number exactly.
            want = v <= INT32_MAX ? model.Put(name, static_cast<int32_t>(v))
                                  : model.Put(name, static_cast<double>(v));
            break;
        }
        case 2: {
            const double v = fuzz::Number(in);
            got = bag.PutDouble(name.c_str(), v);
            want = model.Put(name, v);
            break;
        }
        case 3: {
            const std::string v = fuzz::Text(in);
            got = bag.PutStr(name.c_str(), v.c_str());
            want = model.Put(name, v);
            break;
        }
        case 4: {
            const std::string to = Name(in);
            got = bag.RenameProperty(name.c_str(), to.c_str());
            want = model.Rename(name, to);
            break;
        }
        default:
            got = bag.RemoveProperty(name.c_str());
            want = model.Remove(name);
            break;
        }
        if ((got != FALSE) != want)
            fuzz::Fail("edit %u of \"%s\" returned %d, the model %d", unsigned{what},
                       fuzz::Quote(name).c_str(), got, want ? 1 : 0);
        // After a rename this asks for the old name: gone in general, but still found when only
        // the case changed.
        if (bag.PropertyExists(name.c_str()) != (model.Find(name) != nullptr))
            fuzz::Fail("PropertyExists(\"%s\") differs from the model", fuzz::Quote(name).c_str());
        Compare(bag, model, "after an edit");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Taken before anything is built, as the base for the count at the end.
    const unsigned live = hvLiveCount();
    {
        fuzz::Input in(data, size);
        Record first(in);
        Model model;
        if (const Tree* t = first.GetTree(); t != nullptr && t->kind == Tree::Array) {
            for (const TreePtr& e : t->elems) {
                std::string name;
                Value value;
                // Reading is set, so a pair that follows an unreadable element of the same name is
                // added after it instead of replacing it.
                if (AsPair(*e, name, value))
                    model.Put(name, value, true);
                else
                    model.kept.push_back({model.props.size(), KeptName(*e), e});
            }
        }
        CConfigData bag(first.Handle());
        Compare(bag, model, "after construction");
        CheckRoundTrip(bag, model, "construction");

        // Goes on where the first record stopped in the input. A short input leaves it with little
        // or nothing built.
        Record second(in);
        CheckPutBulk(bag, model, second);
        CheckRoundTrip(bag, model, "PutBulk");

        Edit(in, bag, model);
        CheckGetters(bag);
        CheckRoundTrip(bag, model, "edits");
    }
    // Comes after the block has closed, when the records and the bag are destroyed; inside it
    // their values would still count as live.
    fuzz::CheckLive(live, "fuzz_config");
    return 0;
}
