#include "stored_format.h"

void AppendStoredRecall(const StoredFormatPlan& plan, std::string_view body, uint16_t decimals,
                        const LabelVariable* variables, size_t count, CLabelText& out) {
    const auto text = [&out](std::string_view s) { out.Append(s.data(), s.size()); };
    text("^XA^XF");
    text(plan.file);
    for (const StoredField& f : plan.fields) {
        text("^FN");
        text(std::to_string(f.number));
        text(f.hex);
        text("^FD");
        SubstFieldDataInto(body.substr(f.dataStart, f.dataEnd - f.dataStart), out, decimals,
                           variables, count);
        text("^FS");
    }
    text("^XZ");
}
