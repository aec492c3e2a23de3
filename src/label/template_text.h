// The template text: the settings' text that holds the label templates, each a block from a
// line with "[BEGIN]" to the next "[END]". Lines end with CR LF.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Removes every comment of text in place. A comment runs from "//" up to, not including, the
// next CR LF, or through the end of the text when no CR LF follows; a bare LF does not end it.
// Comments are recognised everywhere, also inside printer field data; there is no escape.
void StripComments(std::string& text);

// Template n (counted from 0 over every "[BEGIN]" of text, nested ones too): its body runs from
// the line after the marker's line to the first "[END]" after that. 1 with body set when the
// template exists; 0 with body unchanged when it does not.
int FindLabel(std::string_view text, uint16_t n, std::string& body);
// FindLabel without the copy: body views text and is valid as long as text is.
int FindLabelView(std::string_view text, uint16_t n, std::string_view& body);

// The templates of one text, found in one pass over it: template n's body in constant time,
// exactly what FindLabelView gives for every n. The views point into the indexed text, which
// must stay unchanged and alive while the index is used.
class CTemplateIndex {
  public:
    // Replaces the index by one of text (std::bad_alloc when memory runs out; the index is then
    // empty).
    void Build(std::string_view text);
    // FindLabelView(text, n, body) over the indexed text.
    int Find(uint16_t n, std::string_view& body) const;
    // Templates that have a body, from template 0 on: the first without one ends the list,
    // since no later one can have a body either.
    size_t Count() const { return m_bodies.size(); }

  private:
    struct Body {
        size_t start;
        size_t length;
    };
    std::string_view m_text;
    std::vector<Body> m_bodies;
};
