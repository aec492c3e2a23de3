// The template linter: what the settings dialog's editor would refuse, and where a template
// will not print what its author meant, found without a printer.
//
// It reads a template text as the settings store it (lines end with CR LF) by the driver's own
// rules: the editor's "[BEGIN]"/"[END]" pairing check runs on the raw text, comments included;
// templates are numbered, and their bodies taken, from the comment-free text; tags are read as
// the driver's substitution reads them.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace host {

enum class Severity { Error, Warning };

struct Diagnostic {
    size_t offset = 0; // byte offset into the text
    size_t line = 0;   // 1-based, counted by line feeds
    size_t column = 0; // 1-based, counted in bytes
    Severity severity = Severity::Warning;
    std::string message;
};

struct TemplateInfo {
    unsigned number = 0; // as the print request names it
    size_t offset = 0;   // of its "[BEGIN]" in the text
    size_t line = 0;
    std::string title;    // the rest of the "[BEGIN]" line, blanks trimmed, cut at 80 characters
    std::string notFound; // why the driver never finds it; empty when it does
    // What the driver takes out of the comment-free text when found: LintReport::Body.
    size_t bodyStart = 0;
    size_t bodyLength = 0;
    bool malformed = false; // an "&" too near its end: the driver refuses to print it
};

struct LintOptions {
    // Data bits of the serial line the labels go over; below 8, bytes above 2^bits - 1 of the
    // bodies are reported. 8 for any other interface.
    unsigned dataBits = 8;
    // The text is a file given as templates: also warn when it holds none (and say when it
    // looks like CSV or binary data instead), and about found templates without ^XA or ^XZ.
    bool templateFile = false;
    // The text may hold 8-bit bytes (a Windows-1252 file stored as it is): no error for a byte
    // that is not UTF-8.
    bool eightBit = false;
};

struct LintReport {
    std::vector<Diagnostic> diagnostics; // in text order
    std::vector<TemplateInfo> templates; // by number
    std::string stripped;                // the comment-free text, which holds the bodies
    // Comments removed: where the comment-free text goes on after each, and the bytes removed
    // up to there.
    std::vector<std::pair<size_t, size_t>> removed;
    size_t Count(Severity severity) const;
    // The offset in the raw text of a byte of the comment-free text.
    size_t RawOffset(size_t strippedOffset) const;
    std::string_view Body(const TemplateInfo& t) const {
        return std::string_view(stripped).substr(t.bodyStart, t.bodyLength);
    }
};

LintReport LintTemplates(std::string_view text, const LintOptions& options = {});

// The same findings and templates, handed over one at a time in the order of LintReport and
// held nowhere: a text is checked in little more memory than its own bytes, however many
// findings it has. Each call reads the text again from its start, in time linear in its size.
// The text must outlive the linter.
class TemplateLinter {
  public:
    explicit TemplateLinter(std::string_view text, const LintOptions& options = {});

    void ForEachDiagnostic(const std::function<void(const Diagnostic&)>& found) const;
    // A title is the rest of its line (of the text, for a "[BEGIN]" on the last line without
    // a line end), up to 80 characters and an ellipsis. With foundTitlesOnly, a template the
    // driver never finds is given without its title.
    void ForEachTemplate(const std::function<void(const TemplateInfo&)>& found,
                         bool foundTitlesOnly = false) const;
    size_t TemplateCount() const;

  private:
    std::string_view m_text;
    LintOptions m_options;
    size_t m_unclosedBegin; // the "[BEGIN]" the editor's check leaves open at the end, or npos
};

// "FILE:LINE:COLUMN: error: message" (or "warning").
std::string FormatDiagnostic(std::string_view file, const Diagnostic& diagnostic);

// Why the driver cannot print template n of text, or nothing when it can.
std::optional<std::string> WhyLabelCannotPrint(std::string_view text, unsigned n);

} // namespace host
