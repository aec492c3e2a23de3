// A variables array for the substitution harnesses, decoded from the fuzz bytes, with a plain
// copy of what each element holds so that a reference can be computed beside it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "fuzz_input.h"
#include "ostrel.h"

namespace fuzz {

struct Variable {
    enum class Kind { Empty, Int, Double, Text, Array };
    Kind kind = Kind::Double;
    int32_t i = 0;
    double d = -1.0; // what the driver starts every variable with
    std::string text;
};

// Owns the array value. Layout of the bytes: a shape byte (usually 51 elements, sometimes
// fewer, so that high tags cannot be fetched, or more), a count of assignments, then per
// assignment an element index, a kind byte and the payload. Unassigned elements hold -1.0.
class Variables {
  public:
    explicit Variables(Input& in) {
        const uint8_t shape = in.Byte();
        const size_t count = shape < 224 ? 51 : shape % 64;
        m_items.resize(count);
        m_array = hvCreate();
        if (!m_array || !hvDim(m_array, 138, static_cast<unsigned>(count)))
            Fail("cannot build the variables array");
        for (size_t k = 0; k < count; ++k)
            hvSetElementDouble(m_array, static_cast<unsigned>(k), -1.0);
        const uint8_t assignments = in.Byte();
        for (unsigned a = 0; a < assignments && !in.Empty(); ++a) {
            const size_t index = in.Byte() % 64;
            const uint8_t kind = in.Byte();
            Variable v;
            switch (kind % 8) {
            case 0:
                v.kind = Variable::Kind::Empty;
                break;
            case 1:
                v.kind = Variable::Kind::Int;
                v.i = static_cast<int32_t>(in.U32());
                break;
            case 2:
            case 3:
            case 4:
                v.kind = Variable::Kind::Double;
                v.d = Number(in);
                break;
            case 5:
            case 6:
                v.kind = Variable::Kind::Text;
                v.text = Text(in);
                break;
            default:
                v.kind = Variable::Kind::Array;
                break;
            }
            if (index < count)
                Store(index, v);
        }
    }
    ~Variables() { hvRelease(m_array); }
    Variables(const Variables&) = delete;
    Variables& operator=(const Variables&) = delete;

    HVALUE Handle() const { return m_array; }
    // Null for an index the array does not have.
    const Variable* At(size_t index) const {
        return index < m_items.size() ? &m_items[index] : nullptr;
    }

  private:
    void Store(size_t index, const Variable& v) {
        const auto at = static_cast<unsigned>(index);
        switch (v.kind) {
        case Variable::Kind::Empty: {
            HVALUE empty = hvCreate();
            hvSetElement(m_array, at, empty);
            hvRelease(empty);
            break;
        }
        case Variable::Kind::Int:
            hvSetElementInt(m_array, at, v.i);
            break;
        case Variable::Kind::Double:
            hvSetElementDouble(m_array, at, v.d);
            break;
        case Variable::Kind::Text:
            hvSetElementString(m_array, at, v.text.c_str());
            break;
        case Variable::Kind::Array: {
            HVALUE nested = hvCreate();
            hvDim(nested, 138, 2);
            hvSetElementDouble(nested, 0, 1.5);
            hvSetElement(m_array, at, nested);
            hvRelease(nested);
            break;
        }
        }
        m_items[index] = v;
    }

    HVALUE m_array = 0;
    std::vector<Variable> m_items;
};

} // namespace fuzz
