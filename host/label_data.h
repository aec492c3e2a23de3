// The data of a batch looked at before the first label: texts the label's code page cannot
// carry, texts that hold the printer's command characters, numbers whose digits the decimals
// drop. And the ^FH form of a label, in which a text can never run a command.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "settings_model.h"

namespace host {

// How the label's ^CI carries the bytes of its texts: UTF-8 (^CI28), one byte a character
// (^CI0 to ^CI13, ^CI27), or not known (no ^CI, which leaves the printer's own, or any other).
enum class CodePage { Utf8, EightBit, Unknown };
CodePage LabelCodePage(std::string_view body);

// Where a value comes from, for messages: "rows.csv:7:2 (row 6, variable 1)", "--var 1".
struct ValuePlace {
    std::string where;  // the message's start
    std::string column; // what a warning per column names: "rows.csv column 2 (variable 1)"
};

class DataCheck {
  public:
    DataCheck(std::string_view body, unsigned decimals, bool escape, bool force);

    // Returns the error for a text the label cannot carry (with force: a warning); notes the
    // first value of each column that earns a warning. place() is asked only for a message.
    // column: the place of the value in its CSV row (the same for every value of a column, so
    // a warning the column had already costs no message), kNoColumn for a value of its own.
    static constexpr size_t kNoColumn = SIZE_MAX;
    template <class Place>
    std::optional<std::string> Check(const Scalar& value, Place&& place,
                                     size_t column = kNoColumn) {
        const Finding f = Look(value);
        if (f == Finding::None || Warned(column, f))
            return std::nullopt;
        std::optional<std::string> error = Tell(f, place(), value);
        if (!error)
            MarkWarned(column, f);
        return error;
    }
    // One line a column, in the order found.
    const std::vector<std::string>& warnings() const { return m_warnings; }

  private:
    enum class Finding { None, Decimals, NotUtf8, Utf8In8Bit, Command };
    Finding Look(const Scalar& value) const;
    // The findings that are only warned of, once a column: a bit each.
    static unsigned WarningBit(Finding f);
    bool Warned(size_t column, Finding f) const {
        return column < m_columnWarned.size() && (m_columnWarned[column] & WarningBit(f)) != 0;
    }
    void MarkWarned(size_t column, Finding f);
    std::optional<std::string> Tell(Finding f, const ValuePlace& place, const Scalar& value);
    void Warn(const std::string& column, const std::string& what, const std::string& text);

    CodePage m_codePage;
    unsigned m_decimals;
    double m_scale; // 10 to the power of m_decimals
    bool m_escape;
    bool m_force;
    std::vector<std::string> m_warned; // "column|what"
    std::vector<std::string> m_warnings;
    std::vector<uint8_t> m_columnWarned; // per column given to Check: the warnings it had
};

// The text as ^FH writes it with indicator _: _, ^ and ~ as _5F, _5E, _7E.
std::string FieldHexText(std::string_view text);

// The label with ^FH in front of each ^FD whose data holds a tag, its own _ written as _5F.
// Nothing when a field with a tag has ^FH with an indicator other than _ (the error is set).
std::optional<std::string> WithFieldHex(std::string_view body, std::string& error);

} // namespace host
