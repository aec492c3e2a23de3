// What a template body becomes on the wire, as the driver makes it: its tags, the variables they
// name and the largest label it sends. Needs nothing of the kit: the host program and the
// template linter read bodies by the same rules.
#pragma once

#include <cstddef>
#include <string_view>

// Tags 0 to 50 name the variables; tags 51 to 99 are dropped from the label.
constexpr unsigned kLastVariable = 50;
constexpr unsigned kVariableCount = kLastVariable + 1;
// The driver's send buffer: a label larger than this is never sent.
constexpr size_t kSendBufferBytes = size_t{1} << 20;

constexpr bool IsTagDigit(char c) {
    return c >= '0' && c <= '9';
}

// The tag that text starts with: "&" and one or two decimal digits ("&5", "&05", "&42"; "&123"
// is tag 12 then "3"). Length 0 when text does not start with "&" and a digit: then it is
// plain. Reads text's bytes only.
struct TagAt {
    unsigned number = 0;
    size_t length = 0;
};
constexpr TagAt ReadTag(std::string_view text) {
    if (text.size() < 2 || text[0] != '&' || !IsTagDigit(text[1]))
        return {};
    if (text.size() < 3 || !IsTagDigit(text[2]))
        return {static_cast<unsigned>(text[1] - '0'), 2};
    return {static_cast<unsigned>(text[1] - '0') * 10 + static_cast<unsigned>(text[2] - '0'), 3};
}

// Reads body as the substitution does: text(run) for each run of plain bytes, and tag(number)
// for each tag (ReadTag), whatever its number; an "&" not followed by a digit is plain. False,
// after the runs before it, at an "&" among the last two bytes of body: the body is malformed.
// piece: body is a part of a template that more of it follows, so an "&" near its end is read
// as anywhere else.
template <class Text, class Tag>
bool ForEachTag(std::string_view body, Text&& text, Tag&& tag, bool piece = false) {
    size_t copyStart = 0;
    size_t amp = body.find('&');
    while (amp != std::string_view::npos) {
        text(body.substr(copyStart, amp - copyStart));
        // Checked before the tag is read, so it holds for "&" followed by a digit too.
        if (!piece && body.size() <= amp + 2)
            return false;
        if (const TagAt t = ReadTag(body.substr(amp, 3)); t.length != 0) {
            tag(t.number);
            copyStart = amp + t.length;
            amp = body.find('&', copyStart);
        } else {
            copyStart = amp; // the "&" starts the next run
            amp = body.find('&', amp + 1);
        }
    }
    text(body.substr(copyStart));
    return true;
}
