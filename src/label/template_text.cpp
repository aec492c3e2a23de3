#include "template_text.h"

#include <limits>

namespace {

constexpr std::string_view kCommentStart = "//";
constexpr std::string_view kLineEnd = "\r\n";
constexpr std::string_view kBegin = "[BEGIN]";
constexpr std::string_view kEnd = "[END]";

} // namespace

void StripComments(std::string& text) {
    const std::string_view source(text);
    size_t commentStart = source.find(kCommentStart);
    if (commentStart == std::string_view::npos)
        return;

    // Built aside and swapped in: erasing in place would move the tail once per comment.
    std::string result;
    result.reserve(source.size());
    size_t copyStart = 0;
    bool commentRunsToEnd = false;
    while (commentStart != std::string_view::npos) {
        result.append(source.substr(copyStart, commentStart - copyStart));
        const size_t lineEnd = source.find(kLineEnd, commentStart);
        if (lineEnd == std::string_view::npos) {
            commentRunsToEnd = true;
            break;
        }
        copyStart = lineEnd; // the CR LF ends the line, it is not part of the comment
        commentStart = source.find(kCommentStart, lineEnd);
    }
    if (!commentRunsToEnd)
        result.append(source.substr(copyStart));
    text.swap(result);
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
