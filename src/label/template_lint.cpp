#include "template_lint.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <tuple>

#include "label_rules.h"
#include "text_basics.h"

namespace host {

namespace {

constexpr size_t npos = std::string_view::npos;
constexpr std::string_view kBegin = "[BEGIN]";
constexpr std::string_view kEnd = "[END]";
constexpr std::string_view kCommentStart = "//";
constexpr std::string_view kLineEnd = "\r\n";
// N2 of a print request is 16 bits wide.
constexpr unsigned kLastTemplate = 65535;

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

// The comment-free text as the driver makes it, read forward in place: the raw text less its
// comments, each from its "//" up to the CR LF that ends it or the end of the text. It is
// kept in parts, the raw text between two comments, and a position is the raw offset of a
// byte kept. Every part but the first starts with the CR LF that ended a comment, so no
// "[BEGIN]" or "[END]" spans a comment removed, and neither do a tag's digits.
//
// Asked in ascending order, as every reader here asks, it goes through the text once.
class KeptText {
  public:
    explicit KeptText(std::string_view raw) : m_raw(raw) { Rewind(); }

    // The first kept occurrence of what at or after raw offset from and wholly before limit,
    // or npos.
    size_t Find(std::string_view what, size_t from, size_t limit = npos) {
        while (from < limit && Reach(from)) {
            const size_t at =
                m_raw.substr(0, std::min(m_end, limit)).find(what, std::max(from, m_start));
            if (at != npos)
                return at;
            from = m_end;
        }
        return npos;
    }

    // Moves to the part that holds raw offset from, or to the first one after it; false when
    // no part is left.
    bool Reach(size_t from) {
        if (from < m_gap)
            Rewind();
        while (from >= m_end)
            if (!NextPart())
                return false;
        return true;
    }

    // The part reached: raw offsets [Start(), End()).
    size_t Start() const { return m_start; }
    size_t End() const { return m_end; }
    // The offset in the comment-free text of a raw offset in the part reached.
    size_t Stripped(size_t raw) const { return raw - m_removed; }

  private:
    void Rewind() {
        m_gap = 0;
        m_start = 0;
        m_end = std::min(m_raw.find(kCommentStart), m_raw.size());
        m_removed = 0;
    }

    bool NextPart() {
        if (m_end == m_raw.size())
            return false; // the last part ends the text, or a comment does
        const size_t lineEnd = std::min(m_raw.find(kLineEnd, m_end), m_raw.size());
        m_gap = m_end;
        m_removed += lineEnd - m_end;
        m_start = lineEnd;
        m_end = std::min(m_raw.find(kCommentStart, lineEnd), m_raw.size());
        return true;
    }

    std::string_view m_raw;
    size_t m_gap = 0;   // where the comment before the part reached starts (0 for the first)
    size_t m_start = 0; // the part reached
    size_t m_end = 0;   // where it ends: at a comment's "//" or at the end of the text
    size_t m_removed = 0;
};

// The comments of the raw text in order: from a "//" up to the CR LF that ends it (not
// included), or the end of the text.
class CommentWalker {
  public:
    explicit CommentWalker(std::string_view raw) : m_raw(raw) {}
    bool Next(size_t& start, size_t& end) {
        start = m_from < m_raw.size() ? m_raw.find(kCommentStart, m_from) : npos;
        if (start == npos)
            return false;
        end = std::min(m_raw.find(kLineEnd, start), m_raw.size());
        m_from = end;
        return true;
    }

  private:
    std::string_view m_raw;
    size_t m_from = 0;
};

// Line and column of raw offsets, counted on from the last one asked for: ascending offsets
// cost one pass over the text.
class LineCursor {
  public:
    explicit LineCursor(std::string_view text) : m_text(text) {}
    TextPosition At(size_t offset) {
        if (offset < m_at)
            *this = LineCursor(m_text);
        const char* const data = m_text.data();
        const char* p = data + m_at;
        const char* const end = data + offset;
        while (p < end) {
            const void* lf = std::memchr(p, '\n', static_cast<size_t>(end - p));
            if (lf == nullptr)
                break;
            p = static_cast<const char*>(lf) + 1;
            ++m_line;
            m_lineStart = static_cast<size_t>(p - data);
        }
        m_at = offset;
        return {m_line, offset - m_lineStart + 1};
    }
    // Offset of the first byte of the line that holds offset.
    size_t LineStart(size_t offset) {
        At(offset);
        return m_lineStart;
    }

  private:
    std::string_view m_text;
    size_t m_at = 0;
    size_t m_line = 1;
    size_t m_lineStart = 0;
};

// Why the driver never finds a template.
enum class NotFound : unsigned char { No, NoLineEnd, NoEnd };

const char* NotFoundText(NotFound why) {
    switch (why) {
    case NotFound::NoLineEnd:
        return "no line end after [BEGIN]";
    case NotFound::NoEnd:
        return "no [END] after it";
    case NotFound::No:
        break;
    }
    return "";
}

// A template as the driver finds it; positions are raw offsets unless said otherwise.
struct Found {
    unsigned number = 0;
    size_t begin = 0;       // its "[BEGIN]"
    size_t lineFeed = npos; // the line feed that ends its "[BEGIN]" line
    size_t end = npos;      // its "[END]"
    size_t bodyStart = 0;   // in the comment-free text, when found
    size_t bodyLength = 0;
    std::string_view titleText; // the rest of the "[BEGIN]" line up to a comment or the LF
    bool titleCut = false;      // a comment cut the line: the CR of its CR LF follows
    NotFound notFound = NotFound::No;

    // The body starts right after the line feed, before any comment that starts there.
    size_t From() const { return lineFeed + 1; }
};

// The templates in their order, found as the driver's search finds them in the comment-free
// text: a template's body runs from the line after its "[BEGIN]" to the first "[END]" after
// that, so nested blocks share the "[END]" that follows them.
class TemplateWalker {
  public:
    explicit TemplateWalker(std::string_view raw)
        : m_raw(raw), m_begins(raw), m_lineFeeds(raw), m_ends(raw) {}

    bool Next(Found& t) {
        const size_t m = m_from == npos ? npos : m_begins.Find(kBegin, m_from);
        if (m == npos) {
            m_from = npos;
            return false;
        }
        m_from = m + 1;
        t = Found{};
        t.number = m_count++;
        t.begin = m;
        const size_t partEnd = m_begins.End();
        // Markers on one line share its line feed: it is looked for once.
        if (!m_lineFeedSearched || (m_lineFeed != npos && m_lineFeed < m)) {
            m_lineFeed = m_lineFeeds.Find("\n", m);
            m_lineFeedSearched = true;
        }
        const size_t lineFeed = m_lineFeed;
        t.titleText =
            m_raw.substr(m + kBegin.size(), std::min(partEnd, lineFeed) - m - kBegin.size());
        t.titleCut = lineFeed != npos && partEnd < lineFeed;
        if (lineFeed == npos) {
            t.notFound = NotFound::NoLineEnd;
            return true;
        }
        t.lineFeed = lineFeed;
        const size_t start = m_lineFeeds.Stripped(lineFeed) + 1;
        if (!m_endSearched || (m_nextEnd != npos && m_nextEnd <= lineFeed)) {
            m_nextEnd = m_ends.Find(kEnd, lineFeed + 1);
            m_endSearched = true;
            if (m_nextEnd != npos)
                m_nextEndStripped = m_ends.Stripped(m_nextEnd);
        }
        t.end = m_nextEnd;
        if (t.end == npos) {
            t.notFound = NotFound::NoEnd;
        } else {
            t.bodyStart = start;
            t.bodyLength = m_nextEndStripped - start;
        }
        return true;
    }

  private:
    std::string_view m_raw;
    KeptText m_begins;
    KeptText m_lineFeeds;
    KeptText m_ends;
    size_t m_from = 0;
    unsigned m_count = 0;
    bool m_lineFeedSearched = false;
    size_t m_lineFeed = npos;
    bool m_endSearched = false;
    size_t m_nextEnd = npos;
    size_t m_nextEndStripped = 0;
};

// The templates, each with the one after it: a found body that the next found one shares
// (their "[END]" is one) has as its own only the part before the next one's start.
class BodyWalker {
  public:
    explicit BodyWalker(std::string_view raw) : m_templates(raw) {
        m_hasNext = m_templates.Next(m_next);
    }
    // The next found template, and the raw end of the part of its body that is its own.
    bool Next(Found& t, size_t& ownEnd) {
        for (;;) {
            if (!m_hasNext)
                return false;
            t = m_next;
            m_hasNext = m_templates.Next(m_next);
            if (t.notFound != NotFound::No)
                continue;
            const bool shared = m_hasNext && m_next.notFound == NotFound::No && m_next.end == t.end;
            ownEnd = shared ? m_next.From() : t.end;
            return true;
        }
    }

  private:
    TemplateWalker m_templates;
    Found m_next;
    bool m_hasNext = false;
};

// Characters of a title shown; a longer one is cut there and ends with an ellipsis, so that
// many markers on one long line give titles of a bounded length each.
constexpr size_t kTitleCharacters = 80;

bool IsBlank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

std::string Title(const Found& t) {
    std::string_view title = t.titleText;
    // The comment-free line ends with the CR of the comment's CR LF; one CR goes.
    if (!t.titleCut && !title.empty() && title.back() == '\r')
        title.remove_suffix(1);
    size_t start = 0;
    while (start < title.size() && IsBlank(title[start]))
        ++start;
    title.remove_prefix(start);
    // Characters are counted by their first bytes; a byte that is not UTF-8 counts as one.
    size_t characters = 0;
    size_t cut = 0;
    for (; cut < title.size(); ++cut) {
        if ((static_cast<unsigned char>(title[cut]) & 0xC0) == 0x80)
            continue;
        if (characters == kTitleCharacters)
            break;
        ++characters;
    }
    if (cut == title.size())
        return std::string(Trim(title));
    return std::string(Trim(title.substr(0, cut))) + "\u2026";
}

// An "&" that the substitution reads as a tag's start stands less than two bytes before the
// body's end: the driver refuses to print it. Every "&" is read as one (a tag goes on with
// digits only), and the last two bytes before an "[END]" are always kept ones of its part.
bool Malformed(std::string_view raw, const Found& t) {
    return t.notFound == NotFound::No && ((t.bodyLength >= 1 && raw[t.end - 1] == '&') ||
                                          (t.bodyLength >= 2 && raw[t.end - 2] == '&'));
}

size_t UnclosedBegin(std::string_view text) {
    bool inside = false;
    size_t open = 0;
    for (size_t p = text.find('['); p != npos; p = text.find('[', p + 1)) {
        const std::string_view rest = text.substr(p);
        if (rest.starts_with(kBegin)) {
            inside = true;
            open = p;
        } else if (rest.starts_with(kEnd)) {
            inside = false;
        }
    }
    return inside ? open : npos;
}

// What one check finds, in text order, a finding at a time; the line and column are the
// caller's to fill in.
class Findings {
  public:
    virtual ~Findings() = default;
    // The next finding into d; false when there is none.
    virtual bool Next(Diagnostic& d) = 0;
};

void Set(Diagnostic& d, size_t offset, Severity severity, std::string message) {
    d.offset = offset;
    d.severity = severity;
    d.message = std::move(message);
}

// What the settings file and the value library cannot hold.
class StorableFindings : public Findings {
  public:
    StorableFindings(std::string_view text, bool eightBit) {
        const size_t nul = text.find('\0');
        if (nul != npos)
            Set(m_found[m_count++], nul, Severity::Error,
                "NUL byte: a template text cannot hold it");
        const size_t bad = eightBit ? npos : FindInvalidUtf8(text);
        if (bad != npos)
            Set(m_found[m_count++], bad, Severity::Error,
                "byte " + Hex(static_cast<unsigned char>(text[bad])) +
                    " is not UTF-8: a Windows-1252 file is stored with prandle templates "
                    "--encoding cp1252 (its bytes as they are) or --to-utf8 (converted, and "
                    "UTF-8 selected on the printer with ^CI28)");
        if (m_count == 2 && m_found[1].offset < m_found[0].offset)
            std::swap(m_found[0], m_found[1]);
    }
    bool Next(Diagnostic& d) override {
        if (m_next == m_count)
            return false;
        d = std::move(m_found[m_next++]);
        return true;
    }

  private:
    Diagnostic m_found[2];
    size_t m_count = 0;
    size_t m_next = 0;
};

// The editor's check, on the raw text with markers wherever their "[" stands: markers that do
// not pair up, and the block left open at the end.
class PairingFindings : public Findings {
  public:
    PairingFindings(std::string_view text, size_t unclosed)
        : m_text(text), m_p(text.find('[')), m_unclosed(unclosed) {}
    bool Next(Diagnostic& d) override {
        for (; m_p != npos; m_p = m_text.find('[', m_p + 1)) {
            const size_t p = m_p;
            const std::string_view rest = m_text.substr(p);
            if (!m_inside) {
                if (rest.starts_with(kBegin)) {
                    m_inside = true;
                } else if (rest.starts_with(kEnd)) {
                    m_p = m_text.find('[', p + 1);
                    Set(d, p, Severity::Error, "[END] without [BEGIN]");
                    return true;
                }
            } else if (rest.starts_with(kEnd)) {
                m_inside = false;
            } else if (rest.starts_with(kBegin)) {
                m_p = m_text.find('[', p + 1);
                Set(d, p, Severity::Error, "[BEGIN] without previous [END]");
                return true;
            }
        }
        if (m_unclosed == npos)
            return false;
        Set(d, m_unclosed, Severity::Error, "[END] not found for this [BEGIN]");
        m_unclosed = npos;
        return true;
    }

  private:
    std::string_view m_text;
    size_t m_p;
    bool m_inside = false;
    size_t m_unclosed;
};

// Templates the driver never finds or no print request reaches.
class TemplateFindings : public Findings {
  public:
    TemplateFindings(std::string_view text, size_t unclosed)
        : m_templates(text), m_unclosed(unclosed) {}
    bool Next(Diagnostic& d) override {
        for (Found t; m_templates.Next(t);) {
            // The block left open is reported by the editor's check already.
            if (t.notFound != NotFound::No &&
                !(t.notFound == NotFound::NoEnd && m_unclosed == t.begin)) {
                Set(d, t.begin, Severity::Warning,
                    "template " + std::to_string(t.number) +
                        " is never found: " + NotFoundText(t.notFound));
                return true;
            }
            if (t.number > kLastTemplate) {
                Set(d, t.begin, Severity::Warning,
                    "template " + std::to_string(t.number) +
                        " cannot be printed: a print request names templates 0 to " +
                        std::to_string(kLastTemplate));
                return true;
            }
        }
        return false;
    }

  private:
    TemplateWalker m_templates;
    size_t m_unclosed;
};

// The first kept "^X" command of one letter (either case) at or after a raw offset, asked for
// rising offsets: one pass over the text for all of them.
class CommandCursor {
  public:
    CommandCursor(std::string_view text, char letter) : m_text(text), m_kept(text), m_letter(letter) {}
    size_t At(size_t from) {
        if (m_searched && (m_found == npos || m_found >= from))
            return m_found;
        m_searched = true;
        for (size_t p = m_kept.Find("^", from); p != npos; p = m_kept.Find("^", p + 1)) {
            if (p + 2 < m_kept.End() && (m_text[p + 1] == 'X' || m_text[p + 1] == 'x') &&
                (m_text[p + 2] & ~0x20) == m_letter)
                return m_found = p;
        }
        return m_found = npos;
    }

  private:
    std::string_view m_text;
    KeptText m_kept;
    char m_letter;
    bool m_searched = false;
    size_t m_found = npos;
};

// Found templates whose bodies lack the ^XA that starts a label or the ^XZ that ends it.
class FrameFindings : public Findings {
  public:
    explicit FrameFindings(std::string_view text)
        : m_templates(text), m_starts(text, 'A'), m_ends(text, 'Z') {}
    bool Next(Diagnostic& d) override {
        for (Found t; m_templates.Next(t);) {
            if (t.notFound != NotFound::No)
                continue;
            const size_t xa = m_starts.At(t.From());
            const size_t xz = m_ends.At(t.From());
            const bool start = xa != npos && xa < t.end;
            const bool end = xz != npos && xz < t.end;
            if (start && end)
                continue;
            const std::string name = "template " + std::to_string(t.number);
            Set(d, t.begin, Severity::Warning,
                !start && !end ? name + " has no ^XA and no ^XZ: the printer ignores it, or "
                                        "merges it with the label around it"
                : !end         ? name + " has no ^XZ: the printer would merge it with the next "
                                        "label"
                               : name + " has no ^XA: the printer ignores what comes before a "
                                        "^XA");
            return true;
        }
        return false;
    }

  private:
    TemplateWalker m_templates;
    CommandCursor m_starts;
    CommandCursor m_ends;
};

// What a file that holds no template is instead, from its first bytes.
std::string WhatTheFileIs(std::string_view text) {
    const std::string_view head = text.substr(0, 4096);
    size_t control = 0;
    for (char c : head) {
        const auto u = static_cast<unsigned char>(c);
        if ((u < 0x20 && c != '\t' && c != '\r' && c != '\n' && c != '\f') || u == 0x7F)
            ++control;
    }
    if (head.find('\0') != npos || control * 20 > head.size())
        return "; it looks like binary data, not a template text";
    // A CSV file: its first lines hold the same number of one separator, and no ZPL.
    if (head.find('^') == npos) {
        for (char separator : {',', ';', '\t'}) {
            size_t lines = 0;
            size_t count = npos;
            bool same = true;
            for (size_t at = 0; at < head.size() && lines < 5 && same;) {
                const size_t lf = std::min(head.find('\n', at), head.size());
                const std::string_view line = head.substr(at, lf - at);
                at = lf + 1;
                if (Trim(line).empty() || (lf == head.size() && head.size() < text.size()))
                    continue;
                const auto n = static_cast<size_t>(std::count(line.begin(), line.end(), separator));
                same = n > 0 && (count == npos || n == count);
                count = n;
                ++lines;
            }
            if (same && lines > 0)
                return "; it looks like a CSV file (rows of variables are given to print or "
                       "render with --csv)";
        }
    }
    return "";
}

// A text with no template at all.
class EmptyFileFindings : public Findings {
  public:
    explicit EmptyFileFindings(std::string_view text) : m_text(text) {}
    bool Next(Diagnostic& d) override {
        if (m_done)
            return false;
        m_done = true;
        Found t;
        if (TemplateWalker(m_text).Next(t))
            return false;
        Set(d, 0, Severity::Warning, "no template: no [BEGIN] line" + WhatTheFileIs(m_text));
        return true;
    }

  private:
    std::string_view m_text;
    bool m_done = false;
};

// Tags as the substitution reads them, in the part of each found body that is its own. A
// later body that shares the end starts on a line of its own, so the tags read the same from
// either start.
class TagFindings : public Findings {
  public:
    explicit TagFindings(std::string_view text) : m_text(text), m_bodies(text), m_kept(text) {}
    bool Next(Diagnostic& d) override {
        for (;;) {
            if (m_amp == npos || m_amp >= m_ownEnd) {
                if (!m_bodies.Next(m_body, m_ownEnd))
                    return false;
                m_amp = m_kept.Find("&", m_body.From(), m_ownEnd);
                continue;
            }
            const size_t amp = m_amp;
            if (m_body.end - amp <= 2) {
                m_amp = npos; // the driver reads no further
                Set(d, amp, Severity::Warning,
                    "\"&\" needs two more characters before [END]: the driver refuses to print "
                    "the template");
                return true;
            }
            // The digits of a tag are in the part of its "&": the next part starts with a CR.
            const TagAt tag = ReadTag(m_text.substr(amp, m_kept.End() - amp));
            const size_t next = amp + std::max<size_t>(tag.length, 1);
            m_amp = m_kept.Find("&", next, m_ownEnd);
            if (tag.number > kLastVariable) {
                Set(d, amp, Severity::Warning,
                    "tag &" + std::string(m_text.substr(amp + 1, next - amp - 1)) +
                        " is above 50: the driver drops it from the label");
                return true;
            }
        }
    }

  private:
    std::string_view m_text;
    BodyWalker m_bodies;
    KeptText m_kept;
    Found m_body;
    size_t m_ownEnd = 0;
    size_t m_amp = npos;
};

// Bytes of the bodies that a serial line of fewer than 8 data bits cannot carry, one a line of
// each body.
class WideByteFindings : public Findings {
  public:
    WideByteFindings(std::string_view text, unsigned dataBits)
        : m_text(text), m_dataBits(dataBits), m_limit((1u << dataBits) - 1), m_bodies(text),
          m_kept(text), m_lines(text) {}
    bool Next(Diagnostic& d) override {
        for (;;) {
            if (m_i >= m_ownEnd) {
                if (!m_bodies.Next(m_body, m_ownEnd))
                    return false;
                m_i = m_body.From();
                m_lastLine = 0;
            }
            if (!m_kept.Reach(m_i)) {
                m_i = m_ownEnd;
                continue;
            }
            m_i = std::max(m_i, m_kept.Start());
            const size_t stop = std::min(m_kept.End(), m_ownEnd);
            for (; m_i < stop; ++m_i) {
                const unsigned char c = static_cast<unsigned char>(m_text[m_i]);
                if (c <= m_limit)
                    continue;
                const size_t line = m_lines.At(m_i).line;
                if (line == m_lastLine)
                    continue; // one report a line is enough to find them
                m_lastLine = line;
                Set(d, m_i++, Severity::Warning,
                    "byte " + Hex(c) + " is above " + std::to_string(m_limit) +
                        ": a serial line with " + std::to_string(m_dataBits) +
                        " data bits cannot carry it");
                return true;
            }
            if (m_i < m_ownEnd)
                m_i = m_kept.End(); // on past the comment
        }
    }

  private:
    std::string_view m_text;
    unsigned m_dataBits;
    unsigned m_limit;
    BodyWalker m_bodies;
    KeptText m_kept;
    LineCursor m_lines;
    Found m_body;
    size_t m_ownEnd = 0;
    size_t m_i = 0;
    size_t m_lastLine = 0;
};

// True when a ^FD (or ^FV) field on this line is still open: no ^FS after it.
bool InFieldData(std::string_view line) {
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

// What the comments do: cut field data, swallow lines after a bare LF, hide an "[END]".
class CommentFindings : public Findings {
  public:
    explicit CommentFindings(std::string_view text)
        : m_text(text), m_comments(text), m_templates(text), m_lines(text), m_endLines(text) {
        m_hasNext = m_templates.Next(m_next);
    }
    bool Next(Diagnostic& d) override {
        for (;;) {
            if (m_step == Step::Done) {
                if (!m_comments.Next(m_start, m_end))
                    return false;
                m_step = Step::FieldData;
            }
            const std::string_view comment = m_text.substr(m_start, m_end - m_start);
            if (m_step == Step::FieldData) {
                m_step = Step::BareLf;
                // A comment start is never inside another comment, so the text in front of it
                // on its line is what the driver keeps.
                const size_t lineStart = m_lines.LineStart(m_start);
                if (InFieldData(m_text.substr(lineStart, m_start - lineStart))) {
                    Set(d, m_start, Severity::Warning,
                        "\"//\" in field data starts a comment that cuts the rest of the line "
                        "(print \"/\" as _2F after ^FH)");
                    return true;
                }
            }
            if (m_step == Step::BareLf) {
                m_step = Step::Ends;
                m_q = comment.find(kEnd);
                // A line feed that ends the text swallows nothing.
                size_t bareLfs = 0;
                for (size_t i = m_start; i < m_end; ++i)
                    if (m_text[i] == '\n' && i + 1 < m_text.size())
                        ++bareLfs;
                if (bareLfs > 0) {
                    Set(d, m_start, Severity::Warning,
                        "comment runs past a bare LF line end and swallows the next " +
                            (bareLfs == 1 ? std::string("line")
                                          : Plural(bareLfs, "line", "lines")) +
                            (m_end == m_text.size() ? ", to the end of the text"
                                                    : ", up to the next CR LF"));
                    return true;
                }
            }
            while (m_q != npos) {
                const size_t at = m_start + m_q;
                m_q = comment.find(kEnd, m_q + 1);
                if (!TemplateAround(at))
                    continue;
                std::string message = "[END] inside a comment does not end template " +
                                      std::to_string(m_around.number) + ": ";
                if (m_around.end == npos)
                    message += "it has no [END] after it and is never found";
                else
                    message += "it runs on to the [END] on line " +
                               std::to_string(m_endLines.At(m_around.end).line);
                Set(d, at, Severity::Warning, std::move(message));
                return true;
            }
            m_step = Step::Done;
        }
    }

  private:
    // The template whose body (as the driver sees it) holds raw offset q, if any, into
    // m_around: the latest one to start at or before q, so that of nested blocks the inner
    // one is named, if it has not ended by q. Bodies start in text order, and each ends at the
    // first "[END]" after its start, so both their starts and their ends rise with the number:
    // asked for rising q, the walk goes through the templates once.
    bool TemplateAround(size_t q) {
        while (m_hasNext && m_next.lineFeed != npos && m_next.From() <= q) {
            m_around = m_next;
            m_hasAround = true;
            m_hasNext = m_templates.Next(m_next);
        }
        if (!m_hasAround)
            return false;
        return q < (m_around.end == npos ? m_text.size() : m_around.end);
    }

    enum class Step { Done, FieldData, BareLf, Ends };

    std::string_view m_text;
    CommentWalker m_comments;
    TemplateWalker m_templates;
    LineCursor m_lines;    // at the comments' starts
    LineCursor m_endLines; // at the ends of the templates named
    Step m_step = Step::Done;
    size_t m_start = 0;
    size_t m_end = 0;
    size_t m_q = npos;
    Found m_next;
    bool m_hasNext = false;
    Found m_around;
    bool m_hasAround = false;
};

} // namespace

TemplateLinter::TemplateLinter(std::string_view text, const LintOptions& options)
    : m_text(text), m_options(options), m_unclosedBegin(UnclosedBegin(text)) {}

// Each check gives its findings in text order; they are merged into the order of the
// report: by place, an error before a warning at one place, and then in the order of the
// checks below. A finding equal to the one just given (place and message) is given once.
void TemplateLinter::ForEachDiagnostic(const std::function<void(const Diagnostic&)>& found) const {
    StorableFindings storable(m_text, m_options.eightBit);
    PairingFindings pairing(m_text, m_unclosedBegin);
    TemplateFindings templates(m_text, m_unclosedBegin);
    TagFindings tags(m_text);
    WideByteFindings wide(m_text, std::min(m_options.dataBits, 8u));
    CommentFindings comments(m_text);
    EmptyFileFindings empty(m_text);
    FrameFindings frames(m_text);
    // In the order that breaks a tie of place and severity; no byte is too wide for 8 bits.
    Findings* checks[] = {&storable, &pairing, &templates, &tags, &wide, &comments, &empty, &frames};
    constexpr size_t kChecks = std::size(checks);
    size_t used = 0;
    for (Findings* check : checks)
        if ((check != &wide || m_options.dataBits < 8) &&
            ((check != &empty && check != &frames) || m_options.templateFile))
            checks[used++] = check;
    Diagnostic head[kChecks];
    bool has[kChecks] = {};
    for (size_t i = 0; i < used; ++i)
        has[i] = checks[i]->Next(head[i]);
    LineCursor lines(m_text);
    bool any = false;
    size_t lastOffset = 0;
    std::string lastMessage;
    for (;;) {
        size_t best = used;
        for (size_t i = 0; i < used; ++i)
            if (has[i] && (best == used || std::tie(head[i].offset, head[i].severity) <
                                               std::tie(head[best].offset, head[best].severity)))
                best = i;
        if (best == used)
            return;
        Diagnostic& d = head[best];
        if (!any || d.offset != lastOffset || d.message != lastMessage) {
            const TextPosition p = lines.At(d.offset);
            d.line = p.line;
            d.column = p.column;
            found(d);
            any = true;
            lastOffset = d.offset;
            lastMessage = d.message;
        }
        has[best] = checks[best]->Next(d);
    }
}

void TemplateLinter::ForEachTemplate(const std::function<void(const TemplateInfo&)>& found,
                                     bool foundTitlesOnly) const {
    TemplateWalker templates(m_text);
    LineCursor lines(m_text);
    TemplateInfo info;
    for (Found t; templates.Next(t);) {
        info.number = t.number;
        info.offset = t.begin;
        info.line = lines.At(t.begin).line;
        if (foundTitlesOnly && t.notFound != NotFound::No)
            info.title.clear();
        else
            info.title = Title(t);
        info.notFound = NotFoundText(t.notFound);
        info.bodyStart = t.bodyStart;
        info.bodyLength = t.bodyLength;
        info.malformed = Malformed(m_text, t);
        found(info);
    }
}

size_t TemplateLinter::TemplateCount() const {
    size_t count = 0;
    TemplateWalker templates(m_text);
    for (Found t; templates.Next(t);)
        ++count;
    return count;
}

size_t LintReport::Count(Severity severity) const {
    return static_cast<size_t>(
        std::count_if(diagnostics.begin(), diagnostics.end(),
                      [&](const Diagnostic& d) { return d.severity == severity; }));
}

size_t LintReport::RawOffset(size_t strippedOffset) const {
    const auto after = std::upper_bound(
        removed.begin(), removed.end(), strippedOffset,
        [](size_t offset, const std::pair<size_t, size_t>& c) { return offset < c.first; });
    return strippedOffset + (after == removed.begin() ? 0 : std::prev(after)->second);
}

LintReport LintTemplates(std::string_view text, const LintOptions& options) {
    const TemplateLinter linter(text, options);
    LintReport report;
    linter.ForEachDiagnostic([&](const Diagnostic& d) { report.diagnostics.push_back(d); });
    linter.ForEachTemplate([&](const TemplateInfo& t) { report.templates.push_back(t); });
    // The comment-free text, and where it goes on after each comment.
    report.stripped.reserve(text.size());
    size_t copied = 0;
    size_t removed = 0;
    CommentWalker comments(text);
    for (size_t start, end; comments.Next(start, end);) {
        report.stripped.append(text.substr(copied, start - copied));
        removed += end - start;
        report.removed.emplace_back(report.stripped.size(), removed);
        copied = end;
    }
    report.stripped.append(text.substr(copied));
    report.stripped.shrink_to_fit();
    return report;
}

std::string FormatDiagnostic(std::string_view file, const Diagnostic& d) {
    return std::string(file) + ":" + std::to_string(d.line) + ":" + std::to_string(d.column) +
           ": " + (d.severity == Severity::Error ? "error" : "warning") + ": " + d.message;
}

std::optional<std::string> WhyLabelCannotPrint(std::string_view text, unsigned n) {
    size_t count = 0;
    std::optional<TemplateInfo> wanted;
    TemplateLinter(text).ForEachTemplate([&](const TemplateInfo& t) {
        if (count++ == n)
            wanted = t;
    });
    if (!wanted)
        return "label " + std::to_string(n) + " not found in the templates (" +
               (count == 0
                    ? std::string("the settings hold none")
                    : "they hold " + Plural(count, "template", "templates") + ", numbered from 0") +
               ")";
    const TemplateInfo& t = *wanted;
    if (!t.notFound.empty())
        return "label " + std::to_string(n) + " not found in the templates (" + t.notFound +
               ", line " + std::to_string(t.line) + ")";
    if (t.malformed)
        return "label " + std::to_string(n) +
               " is malformed: an \"&\" needs two more characters before its [END]";
    return std::nullopt;
}

} // namespace host
