#include "label_framer.h"

#include <algorithm>

namespace host {

namespace {

char Upper(char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// A label that once held this much gives its memory back when it is forgotten.
constexpr size_t kKeptCapacity = 64 * 1024;

} // namespace

void LabelFramer::Forget() {
    if (m_label.capacity() > kKeptCapacity)
        std::string().swap(m_label);
    else
        m_label.clear();
    m_labelBytes = 0;
    m_ended = false;
}

size_t LabelFramer::Take(std::string_view bytes, Event& event) {
    event = Event::None;
    if (m_ended)
        Forget();
    if (m_runReported) {
        m_ignoredRun = 0;
        m_runReported = false;
    }
    for (size_t i = 0; i < bytes.size(); ++i) {
        const char b = bytes[i];
        const char p1 = m_before[0];
        const char p2 = m_before[1];
        m_before[0] = p2;
        m_before[1] = b;
        const bool query = p1 == '~' && Upper(p2) == 'H' && Upper(b) == 'S';
        if (!m_inLabel) {
            if (query || (p1 == '^' && Upper(p2) == 'X' && Upper(b) == 'A')) {
                // The first two bytes of the command were counted as ignored.
                m_ignoredRun -= 2;
                m_ignoredTotal -= 2;
                m_before[0] = m_before[1] = 0;
                if (query) {
                    event = Event::Query;
                    return i + 1;
                }
                m_inLabel = true;
                m_label.assign({p1, p2, b});
                m_labelBytes = 3;
                if (m_ignoredRun > 0) {
                    event = Event::Ignored;
                    m_runReported = true;
                }
                return i + 1;
            }
            if (!IsBlank(b)) {
                ++m_ignoredRun;
                ++m_ignoredTotal;
            }
            continue;
        }
        ++m_labelBytes;
        if (m_label.size() < m_maxLabel && m_labelBytes == m_label.size() + 1)
            m_label += b;
        // A printer handles tilde commands at once, even in the middle of a format.
        if (query) {
            const bool kept = m_labelBytes == m_label.size();
            m_labelBytes -= std::min<uint64_t>(3, m_labelBytes);
            if (kept)
                m_label.resize(m_labelBytes);
            m_before[0] = m_before[1] = 0;
            event = Event::Query;
            return i + 1;
        }
        if (p1 == '^' && Upper(p2) == 'X' && Upper(b) == 'Z') {
            m_before[0] = m_before[1] = 0;
            m_inLabel = false;
            event = m_labelBytes > m_label.size() ? Event::TooLong : Event::Label;
            m_ended = true;
            return i + 1;
        }
    }
    return bytes.size();
}

} // namespace host
