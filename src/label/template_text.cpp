#include "template_text.h"

#include <algorithm>
#include <limits>

namespace {

constexpr std::string_view kCommentStart = "//";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kBegin = "[BEGIN]";
constexpr std::string_view kEnd = "[END]";

} // namespace

void StripComments(std::string& text) {
    size_t commentStart = std::string_view(text).find(kCommentStart);
    if (commentStart == std::string_view::npos)
        return;

    // Compacted in one pass: what is kept moves towards the front, never past what is still
    // to be read, so no second buffer of the text's size is needed and no tail moves twice.
    size_t kept = commentStart;
    while (commentStart != std::string_view::npos) {
        const size_t lineEnd = std::string_view(text).find(kLineEnd, commentStart);
        if (lineEnd == std::string_view::npos)
            break; // the comment runs to the end
        // The CR LF ends the line, it is not part of the comment.
        commentStart = std::string_view(text).find(kCommentStart, lineEnd);
        const size_t until = commentStart == std::string_view::npos ? text.size() : commentStart;
        std::copy(text.begin() + lineEnd, text.begin() + until, text.begin() + kept);
        kept += until - lineEnd;
    }
    text.resize(kept);
}

int FindLabelView(std::string_view text, uint16_t n, std::string_view& body) {
    size_t marker = text.find(kBegin);
    if (marker == std::string_view::npos)
        return 0;
    for (unsigned i = 0; i < n; ++i) {
        marker = text.find(kBegin, marker + 1);
        if (marker == std::string_view::npos)
            return 0;
    }
    // The rest of the marker's line is the template's title, not part of its body.
    const size_t lineFeed = text.find('\n', marker);
    if (lineFeed == std::string_view::npos)
        return 0;
    const size_t bodyStart = lineFeed + 1;
    const size_t end = text.find(kEnd, bodyStart);
    if (end == std::string_view::npos)
        return 0;
    body = text.substr(bodyStart, end - bodyStart);
    return 1;
}

int FindLabel(std::string_view text, uint16_t n, std::string& body) {
    std::string_view found;
    if (!FindLabelView(text, n, found))
        return 0;
    body.assign(found);
    return 1;
}

void CTemplateIndex::Build(std::string_view text) {
    m_text = {};
    m_bodies.clear();
    // Markers, their line feeds and the bodies' ends are each met in increasing order, so every
    // search goes on where the last one stopped (or before the last result, found again at
    // once): one pass over the text, whatever the nesting or the markers on one line.
    constexpr size_t kMost = size_t{std::numeric_limits<uint16_t>::max()} + 1;
    size_t lineFeed = 0;
    bool lineFeedKnown = false;
    size_t end = 0;
    bool endKnown = false;
    try {
        for (size_t marker = text.find(kBegin);
             marker != std::string_view::npos && m_bodies.size() < kMost;
             marker = text.find(kBegin, marker + 1)) {
            if (!lineFeedKnown || lineFeed < marker) {
                lineFeed = text.find('\n', marker);
                lineFeedKnown = true;
            }
            if (lineFeed == std::string_view::npos)
                break;
            const size_t bodyStart = lineFeed + 1;
            if (!endKnown || end < bodyStart) {
                end = text.find(kEnd, bodyStart);
                endKnown = true;
            }
            if (end == std::string_view::npos)
                break;
            m_bodies.push_back({bodyStart, end - bodyStart});
        }
    } catch (...) {
        m_bodies.clear();
        throw;
    }
    m_text = text;
}

int CTemplateIndex::Find(uint16_t n, std::string_view& body) const {
    if (n >= m_bodies.size())
        return 0;
    body = m_text.substr(m_bodies[n].start, m_bodies[n].length);
    return 1;
}
