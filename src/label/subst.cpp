#include "subst.h"

#include <algorithm>

#include "fixed_format.h"
#include "label_rules.h"
#include "tessel.h"

namespace {

// Where the substitution writes: a std::string, or a CLabelText.
struct StringOutput {
    std::string& out;
    void Text(std::string_view text) { out.append(text); }
    void Number(double v, uint16_t decimals) { AppendFixed(out, v, decimals); }
};

struct LabelTextOutput {
    // Room enough for any number a label is likely to hold; longer ones take the slow way.
    static constexpr size_t kShortNumber = 64;

    CLabelText& out;
    void Text(std::string_view text) { out.Append(text.data(), text.size()); }
    void Number(double v, uint16_t decimals) {
        char* room = out.Room(kShortNumber);
        if (const char* end = WriteFixed(room, room + kShortNumber, v, decimals)) {
            out.Commit(end);
            return;
        }
        std::string text;
        AppendFixed(text, v, decimals);
        Text(text);
    }
};

// A number is asked for first: it is what labels hold, and a value that is no number is
// then either a text or written as nothing. Two calls at most, one for a number.
template <typename Output> void AppendElement(Output& out, HVALUE element, uint16_t decimals) {
    double number = 0.0;
    if (hvGetDouble(element, &number)) {
        out.Number(number, decimals);
        return;
    }
    const char* text = nullptr;
    if (hvGetString(element, &text) && text)
        out.Text(text);
}

// Variables as the elements of an array value: one reference taken and released per tag.
struct ArrayElements {
    HVALUE vars;
    template <typename Output> void Append(Output& out, int index, uint16_t decimals) const {
        HVALUE element = 0;
        if (!hvGetElement(vars, static_cast<unsigned>(index), &element))
            return;
        AppendElement(out, element, decimals);
        hvRelease(element);
    }
};

// Variables copied out of their values by the caller.
struct CopiedVariables {
    const LabelVariable* variables;
    size_t count;
    template <typename Output> void Append(Output& out, int index, uint16_t decimals) const {
        const auto at = static_cast<size_t>(index);
        if (at >= count)
            return;
        const LabelVariable& v = variables[at];
        if (v.kind == LabelVariable::Kind::Number)
            out.Number(v.number, decimals);
        else if (v.kind == LabelVariable::Kind::Text)
            out.Text(v.text);
    }
};

// The substitution itself, appending to out; false when body is malformed. piece: body is a
// part of a template that more of it follows, so an "&" near its end is read as anywhere else.
template <typename Output, typename Variables>
bool Substitute(std::string_view body, Output out, uint16_t decimals, const Variables& variables,
                bool piece = false) {
    const bool whole = ForEachTag(
        body, [&](std::string_view text) { out.Text(text); },
        [&](unsigned number) {
            if (number > kLastVariable)
                Log(logDriver, "SubstConfString error: invalid tag = %d!\n",
                    static_cast<int>(number));
            else
                variables.Append(out, static_cast<int>(number), decimals);
        },
        piece);
    if (!whole)
        Log(logDriver, "SubstConfString error: bad label format.");
    return whole;
}

} // namespace

int SubstConfString(std::string_view body, std::string& result, uint16_t decimals, HVALUE vars) {
    std::string out;
    out.reserve(body.size());
    if (!Substitute(body, StringOutput{out}, decimals, ArrayElements{vars}))
        return 0;
    result.swap(out);
    return 1;
}

void ReadLabelVariable(HVALUE value, LabelVariable& variable) {
    // The same two questions, in the same order, as AppendElement asks.
    double number = 0.0;
    if (hvGetDouble(value, &number)) {
        variable.kind = LabelVariable::Kind::Number;
        variable.number = number;
        variable.text.clear();
        return;
    }
    const char* text = nullptr;
    if (hvGetString(value, &text) && text) {
        variable.kind = LabelVariable::Kind::Text;
        variable.text.assign(text);
        return;
    }
    variable.kind = LabelVariable::Kind::None;
    variable.text.clear();
}

void CLabelText::Release() {
    m_data.reset();
    m_size = 0;
    m_capacity = 0;
}

void CLabelText::Grow(size_t n) {
    const size_t capacity = std::max({m_size + n, 2 * m_capacity, size_t{256}});
    std::unique_ptr<char[]> data(new char[capacity]);
    if (m_size != 0)
        std::memcpy(data.get(), m_data.get(), m_size);
    m_data = std::move(data);
    m_capacity = capacity;
}

int SubstConfStringInto(std::string_view body, CLabelText& out, uint16_t decimals,
                        const LabelVariable* variables, size_t count) {
    out.Clear();
    out.Room(body.size());
    return Substitute(body, LabelTextOutput{out}, decimals, CopiedVariables{variables, count}) ? 1
                                                                                               : 0;
}

void SubstFieldDataInto(std::string_view data, CLabelText& out, uint16_t decimals,
                        const LabelVariable* variables, size_t count) {
    Substitute(data, LabelTextOutput{out}, decimals, CopiedVariables{variables, count}, true);
}
