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

// Reads body as the substitution does: text(run) for each run of plain bytes, and tag(number)
// for each tag, whatever its number. A tag is "&" and one or two decimal digits ("&5", "&05",
// "&42"; "&123" is tag 12 then "3"); an "&" not followed by a digit is plain. False, after the
// runs before it, at an "&" among the last two bytes of body: the body is malformed.
template <class Text, class Tag> bool ForEachTag(std::string_view body, Text&& text, Tag&& tag) {
    size_t copyStart = 0;
    size_t amp = body.find('&');
    while (amp != std::string_view::npos) {
        text(body.substr(copyStart, amp - copyStart));
        // Checked before the tag is read, so it holds for "&" followed by a digit too.
        if (body.size() <= amp + 2)
            return false;
        if (IsTagDigit(body[amp + 1])) {
            unsigned number = static_cast<unsigned>(body[amp + 1] - '0');
            copyStart = amp + 2;
            if (IsTagDigit(body[amp + 2])) {
                number = number * 10 + static_cast<unsigned>(body[amp + 2] - '0');
                copyStart = amp + 3;
            }
            tag(number);
            amp = body.find('&', copyStart);
        } else {
            copyStart = amp; // the "&" starts the next run
            amp = body.find('&', amp + 1);
        }
    }
    text(body.substr(copyStart));
    return true;
}
