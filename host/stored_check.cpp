#include "stored_check.h"

#include <algorithm>
#include <string>

#include "stored_format.h"

namespace host {

std::vector<Diagnostic> StoredFormatFindings(std::string_view text) {
    const LintReport report = LintTemplates(text);
    std::vector<Diagnostic> found;
    for (const TemplateInfo& t : report.templates) {
        if (!t.notFound.empty())
            continue;
        const std::string_view body = report.Body(t);
        const StoredFormatPlan plan = PlanStoredFormat(body, "R:");
        if (plan.storable)
            continue;
        Diagnostic d;
        d.offset = plan.at < body.size() ? report.RawOffset(t.bodyStart + plan.at) : t.offset;
        d.line = 1 + static_cast<size_t>(std::count(text.begin(), text.begin() + d.offset, '\n'));
        const size_t lineStart =
            d.offset == 0 ? std::string_view::npos : text.rfind('\n', d.offset - 1);
        d.column = d.offset - (lineStart == std::string_view::npos ? 0 : lineStart + 1) + 1;
        d.severity = Severity::Warning;
        d.message = "template " + std::to_string(t.number) +
                    " cannot be stored in the printer, it is sent whole: " + plan.reason;
        found.push_back(std::move(d));
    }
    return found;
}

} // namespace host
