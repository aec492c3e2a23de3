#include "stored_check.h"

#include <algorithm>

#include "stored_format.h"
#include "template_lint.h"

namespace host {

size_t WriteStoredFormatWarnings(std::ostream& out, const std::string& file,
                                 std::string_view text) {
    const LintReport report = LintTemplates(text);
    size_t count = 0;
    for (const TemplateInfo& t : report.templates) {
        if (!t.notFound.empty())
            continue;
        const std::string_view body = report.Body(t);
        const StoredFormatPlan plan = PlanStoredFormat(body, "R:");
        if (plan.storable)
            continue;
        const size_t offset =
            plan.at < body.size() ? report.RawOffset(t.bodyStart + plan.at) : t.offset;
        const size_t line =
            1 + static_cast<size_t>(std::count(text.begin(), text.begin() + offset, '\n'));
        const size_t lineStart = text.rfind('\n', offset == 0 ? 0 : offset - 1);
        const size_t column =
            offset - (lineStart == std::string_view::npos || offset == 0 ? 0 : lineStart + 1) + 1;
        out << file << ":" << line << ":" << column << ": warning: template " << t.number
            << " cannot be stored in the printer, it is sent whole: " << plan.reason << "\n";
        ++count;
    }
    return count;
}

} // namespace host
