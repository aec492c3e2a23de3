#include "template_lint.h"

#include <algorithm>
#include <cstdio>
#include <tuple>

#include "text_utils.h"

namespace host {

namespace {

constexpr std::string_view kBegin = "[BEGIN]";
constexpr std::string_view kEnd = "[END]";
constexpr std::string_view kCommentStart = "//";
constexpr std::string_view kLineEnd = "\r\n";
constexpr unsigned kLastVariable = 50;
// N2 of a print request is 16 bits wide.
constexpr unsigned kLastTemplate = 65535;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

bool StartsWithNoCase(std::string_view text, size_t at, std::string_view word) {
    return at + word.size() <= text.size() && EqualNoCase(text.substr(at, word.size()), word);
}

std::string Hex(unsigned char c) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", c);
    return text;
}

std::string Plural(size_t n, const char* one, const char* many) {
    return std::to_string(n) + " " + (n == 1 ? one : many);
}

// A comment of the raw text: from its "//" up to the CR LF that ends it, or the end of text.
struct Comment {
    size_t start;
    size_t end;
    size_t strippedAt; // where the comment-free text continues after it
    size_t removedSoFar; // bytes of this comment and of every one before it
};

// The comment-free text as the driver makes it, and its comments, from which the raw offset
// of each of its bytes follows (a table of offsets would take eight bytes a byte).
struct Stripped {
    std::string text;
    std::vector<Comment> comments;

    size_t Raw(size_t strippedOffset) const {
        // The comments removed at or before this byte of the comment-free text.
        const auto after = std::upper_bound(
            comments.begin(), comments.end(), strippedOffset,
            [](size_t offset, const Comment& c) { return offset < c.strippedAt; });
        return strippedOffset + (after == comments.begin() ? 0 : std::prev(after)->removedSoFar);
    }
};

Stripped StripComments(std::string_view raw) {
    Stripped s;
    s.text.reserve(raw.size());
    size_t removed = 0;
    const auto comment = [&](size_t start, size_t end) {
        removed += end - start;
        s.comments.push_back({start, end, s.text.size(), removed});
    };
    size_t copyStart = 0;
    size_t start = raw.find(kCommentStart);
    while (start != std::string_view::npos) {
        s.text.append(raw.substr(copyStart, start - copyStart));
        const size_t lineEnd = raw.find(kLineEnd, start);
        if (lineEnd == std::string_view::npos) {
            comment(start, raw.size());
            copyStart = raw.size();
            break;
        }
        comment(start, lineEnd);
        copyStart = lineEnd;
        start = raw.find(kCommentStart, lineEnd);
    }
    s.text.append(raw.substr(copyStart));
    s.text.shrink_to_fit();
    return s;
}

// A template as the driver finds it in the comment-free text; positions are stripped ones.
struct Body {
    size_t begin = 0;                            // its "[BEGIN]"
    size_t start = std::string_view::npos;       // first byte of the body
    size_t end = std::string_view::npos;         // its "[END]"
};

class Linter {
  public:
    Linter(std::string_view text, const LintOptions& options)
        : m_text(text), m_options(options), m_lines(text), m_stripped(StripComments(text)) {}

    LintReport Run() {
        CheckStorable();
        CheckPairing();
        FindTemplates();
        // From the last: nested blocks share their ends, and each body is checked only up to
        // the next one's start (its rest is that one's, already checked).
        for (size_t k = m_bodies.size(); k-- > 0;)
            if (m_report.templates[k].notFound.empty())
                CheckBody(k);
        CheckComments();
        Finish();
        m_report.stripped = std::move(m_stripped.text);
        for (const Comment& c : m_stripped.comments)
            m_report.removed.emplace_back(c.strippedAt, c.removedSoFar);
        return std::move(m_report);
    }

  private:
    void Add(size_t offset, Severity severity, std::string message) {
        const TextPosition p = m_lines.At(offset);
        m_report.diagnostics.push_back({offset, p.line, p.column, severity, std::move(message)});
    }

    // What the settings file and the value library cannot hold.
    void CheckStorable() {
        const size_t nul = m_text.find('\0');
        if (nul != std::string_view::npos)
            Add(nul, Severity::Error, "NUL byte: a template text cannot hold it");
        const size_t bad = FindInvalidUtf8(m_text);
        if (bad != std::string_view::npos)
            Add(bad, Severity::Error,
                "byte " + Hex(static_cast<unsigned char>(m_text[bad])) +
                    " is not UTF-8: settings files hold UTF-8 texts (convert the file, and "
                    "select UTF-8 on the printer with ^CI28)");
    }

    // The editor's check: on the raw text, markers wherever their "[" stands.
    void CheckPairing() {
        bool inside = false;
        size_t open = 0;
        for (size_t p = m_text.find('['); p != std::string_view::npos;
             p = m_text.find('[', p + 1)) {
            const std::string_view rest = m_text.substr(p);
            if (!inside) {
                if (rest.starts_with(kBegin)) {
                    inside = true;
                    open = p;
                } else if (rest.starts_with(kEnd)) {
                    Add(p, Severity::Error, "[END] without [BEGIN]");
                }
            } else if (rest.starts_with(kEnd)) {
                inside = false;
            } else if (rest.starts_with(kBegin)) {
                Add(p, Severity::Error, "[BEGIN] without previous [END]");
                open = p; // from here on the block of this marker is the open one
            }
        }
        if (inside) {
            Add(open, Severity::Error, "[END] not found for this [BEGIN]");
            m_unclosedBegin = open;
        }
    }

    size_t Raw(size_t strippedOffset) const { return m_stripped.Raw(strippedOffset); }

    void FindTemplates() {
        const std::string_view s = m_stripped.text;
        // Nested blocks share the [END] that follows them: it is looked for once.
        size_t nextEnd = 0;
        bool endSearched = false;
        for (size_t m = s.find(kBegin); m != std::string_view::npos; m = s.find(kBegin, m + 1)) {
            Body body;
            body.begin = m;
            TemplateInfo info;
            info.number = static_cast<unsigned>(m_bodies.size());
            info.offset = Raw(m);
            info.line = m_lines.At(info.offset).line;
            const size_t lineFeed = s.find('\n', m);
            std::string_view title = s.substr(m + kBegin.size());
            if (lineFeed != std::string_view::npos)
                title = s.substr(m + kBegin.size(), lineFeed - m - kBegin.size());
            if (!title.empty() && title.back() == '\r')
                title.remove_suffix(1);
            info.title = std::string(Trim(title));
            if (lineFeed == std::string_view::npos) {
                info.notFound = "no line end after [BEGIN]";
            } else {
                body.start = lineFeed + 1;
                if (!endSearched || (nextEnd != std::string_view::npos && nextEnd < body.start)) {
                    nextEnd = s.find(kEnd, body.start);
                    endSearched = true;
                }
                body.end = nextEnd;
                if (body.end == std::string_view::npos) {
                    info.notFound = "no [END] after it";
                } else {
                    info.bodyStart = body.start;
                    info.bodyLength = body.end - body.start;
                }
            }
            if (!info.notFound.empty() && !(info.notFound == "no [END] after it" &&
                                             m_unclosedBegin == info.offset))
                Add(info.offset, Severity::Warning,
                    "template " + std::to_string(info.number) + " is never found: " +
                        info.notFound);
            else if (info.number > kLastTemplate)
                Add(info.offset, Severity::Warning,
                    "template " + std::to_string(info.number) +
                        " cannot be printed: a print request names templates 0 to " +
                        std::to_string(kLastTemplate));
            m_bodies.push_back(body);
            m_report.templates.push_back(std::move(info));
        }
    }

    // Tags as the substitution reads them, and bytes the serial line cannot carry.
    void CheckBody(size_t k) {
        const Body& b = m_bodies[k];
        const std::string_view body =
            std::string_view(m_stripped.text).substr(b.start, b.end - b.start);
        const auto raw = [&](size_t i) { return Raw(b.start + i); };
        // The part of the body that no later template shares. A later one that shares the
        // end starts on a line of its own, so the tags read the same from either start.
        size_t own = body.size();
        if (k + 1 < m_bodies.size() && m_report.templates[k + 1].notFound.empty() &&
            m_bodies[k + 1].end == b.end) {
            own = m_bodies[k + 1].start - b.start;
            m_report.templates[k].malformed = m_report.templates[k + 1].malformed;
        }

        size_t amp = body.find('&');
        while (amp != std::string_view::npos && amp < own) {
            if (body.size() <= amp + 2) {
                Add(raw(amp), Severity::Warning,
                    "\"&\" needs two more characters before [END]: the driver refuses to print "
                    "the template");
                m_report.templates[k].malformed = true;
                break;
            }
            size_t next = amp + 1;
            if (IsDigit(body[amp + 1])) {
                unsigned number = static_cast<unsigned>(body[amp + 1] - '0');
                next = amp + 2;
                if (IsDigit(body[amp + 2])) {
                    number = number * 10 + static_cast<unsigned>(body[amp + 2] - '0');
                    next = amp + 3;
                }
                if (number > kLastVariable)
                    Add(raw(amp), Severity::Warning,
                        "tag &" + std::string(body.substr(amp + 1, next - amp - 1)) +
                            " is above 50: the driver drops it from the label");
            }
            amp = body.find('&', next);
        }

        if (m_options.dataBits < 8) {
            const unsigned limit = (1u << m_options.dataBits) - 1;
            size_t lastLine = 0;
            for (size_t i = 0; i < own; ++i) {
                const unsigned char c = static_cast<unsigned char>(body[i]);
                if (c <= limit)
                    continue;
                const size_t line = m_lines.At(raw(i)).line;
                if (line == lastLine)
                    continue; // one report a line is enough to find them
                lastLine = line;
                Add(raw(i), Severity::Warning,
                    "byte " + Hex(c) + " is above " + std::to_string(limit) +
                        ": a serial line with " + std::to_string(m_options.dataBits) +
                        " data bits cannot carry it");
            }
        }
    }

    // The template whose body (as the driver sees it) holds raw offset q, if any: the latest
    // one that starts before q, so that of nested blocks the inner one is named.
    std::optional<size_t> TemplateAround(size_t q) const {
        // Bodies start in text order, and each ends at the first [END] after its start, so
        // both their starts and their ends rise with k: the latest body to start at or
        // before q is the one, if it has not ended by q.
        // A body starts right after its [BEGIN] line's line feed, before any comment there.
        const auto from = [&](const Body& b) { return Raw(b.start - 1) + 1; };
        const auto found = std::partition_point(m_bodies.begin(), m_bodies.end(),
                                                [&](const Body& b) {
                                                    return b.start != std::string_view::npos &&
                                                           from(b) <= q;
                                                });
        if (found == m_bodies.begin())
            return std::nullopt;
        const Body& b = *std::prev(found);
        const size_t to = b.end == std::string_view::npos ? m_text.size() : Raw(b.end);
        if (q >= to)
            return std::nullopt;
        return static_cast<size_t>(std::prev(found) - m_bodies.begin());
    }

    void CheckComments() {
        for (const Comment& c : m_stripped.comments) {
            const std::string_view comment = m_text.substr(c.start, c.end - c.start);

            // A comment start is never inside another comment, so the text in front of it on
            // its line is what the driver keeps.
            const size_t lineStart = m_lines.LineStart(c.start);
            const std::string_view before = m_text.substr(lineStart, c.start - lineStart);
            if (InFieldData(before))
                Add(c.start, Severity::Warning,
                    "\"//\" in field data starts a comment that cuts the rest of the line "
                    "(print \"/\" as _2F after ^FH)");

            // A line feed that ends the text swallows nothing.
            size_t bareLfs = 0;
            for (size_t i = c.start; i < c.end; ++i)
                if (m_text[i] == '\n' && i + 1 < m_text.size())
                    ++bareLfs;
            if (bareLfs > 0)
                Add(c.start, Severity::Warning,
                    "comment runs past a bare LF line end and swallows the next " +
                        (bareLfs == 1 ? std::string("line") : Plural(bareLfs, "line", "lines")) +
                        (c.end == m_text.size() ? ", to the end of the text"
                                                : ", up to the next CR LF"));

            for (size_t q = comment.find(kEnd); q != std::string_view::npos;
                 q = comment.find(kEnd, q + 1)) {
                const size_t at = c.start + q;
                const std::optional<size_t> k = TemplateAround(at);
                if (!k)
                    continue;
                const Body& b = m_bodies[*k];
                std::string message = "[END] inside a comment does not end template " +
                                      std::to_string(*k) + ": ";
                if (b.end == std::string_view::npos)
                    message += "it has no [END] after it and is never found";
                else
                    message += "it runs on to the [END] on line " +
                               std::to_string(m_lines.At(Raw(b.end)).line);
                Add(at, Severity::Warning, std::move(message));
            }
        }
    }

    // True when a ^FD (or ^FV) field on this line is still open: no ^FS after it.
    static bool InFieldData(std::string_view line) {
        bool open = false;
        for (size_t i = 0; i + 3 <= line.size(); ++i) {
            if (line[i] != '^')
                continue;
            if (StartsWithNoCase(line, i, "^FD") || StartsWithNoCase(line, i, "^FV"))
                open = true;
            else if (StartsWithNoCase(line, i, "^FS"))
                open = false;
        }
        return open;
    }

    void Finish() {
        auto& d = m_report.diagnostics;
        // Nested blocks share their bodies' end: the same finding is reported once.
        std::stable_sort(d.begin(), d.end(), [](const Diagnostic& a, const Diagnostic& b) {
            return std::tie(a.offset, a.severity) < std::tie(b.offset, b.severity);
        });
        d.erase(std::unique(d.begin(), d.end(),
                            [](const Diagnostic& a, const Diagnostic& b) {
                                return a.offset == b.offset && a.message == b.message;
                            }),
                d.end());
    }

    std::string_view m_text;
    LintOptions m_options;
    LineIndex m_lines;
    Stripped m_stripped;
    std::vector<Body> m_bodies;
    size_t m_unclosedBegin = std::string_view::npos;
    LintReport m_report;
};

} // namespace

size_t LintReport::Count(Severity severity) const {
    return static_cast<size_t>(std::count_if(diagnostics.begin(), diagnostics.end(),
                                             [&](const Diagnostic& d) { return d.severity == severity; }));
}

size_t LintReport::RawOffset(size_t strippedOffset) const {
    const auto after = std::upper_bound(
        removed.begin(), removed.end(), strippedOffset,
        [](size_t offset, const std::pair<size_t, size_t>& c) { return offset < c.first; });
    return strippedOffset + (after == removed.begin() ? 0 : std::prev(after)->second);
}

LintReport LintTemplates(std::string_view text, const LintOptions& options) {
    return Linter(text, options).Run();
}

std::string FormatDiagnostic(std::string_view file, const Diagnostic& d) {
    return std::string(file) + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) +
           ": " + (d.severity == Severity::Error ? "error" : "warning") + ": " + d.message;
}

std::optional<std::string> WhyLabelCannotPrint(std::string_view text, unsigned n) {
    const LintReport report = LintTemplates(text);
    const size_t count = report.templates.size();
    if (n >= count)
        return "label " + std::to_string(n) + " not found in the templates (" +
               (count == 0 ? std::string("the settings hold none")
                           : "they hold " + Plural(count, "template", "templates") +
                                 ", numbered from 0") +
               ")";
    const TemplateInfo& t = report.templates[n];
    if (!t.notFound.empty())
        return "label " + std::to_string(n) + " not found in the templates (" + t.notFound +
               ", line " + std::to_string(t.line) + ")";
    if (t.malformed)
        return "label " + std::to_string(n) +
               " is malformed: an \"&\" needs two more characters before its [END]";
    return std::nullopt;
}

} // namespace host
