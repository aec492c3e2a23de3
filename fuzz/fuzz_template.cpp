// The template text as a print sees it: StripComments, FindLabel for several template numbers,
// then SubstConfString of each body found with variables of every kind.
//
// Bytes: decimals, three template numbers, the variables (fuzz_variables.h), then the text.
//
// Checked on every input: no "//" survives StripComments and a second strip changes nothing;
// a body found is the text between a line feed after the n-th "[BEGIN]" and the next "[END]";
// the template index finds the same bodies as the scan; a template not found leaves the body
// alone; substitution fails exactly when an "&" stands among the last two bytes of the body,
// leaves its result alone then, and copies a body without "&" unchanged; no value is left
// behind.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "fuzz_variables.h"
#include "subst.h"
#include "template_text.h"

namespace {

constexpr std::string_view kBegin = "[BEGIN]";
constexpr std::string_view kEnd = "[END]";

// Position of the n-th (from 0) "[BEGIN]", counting every one, or npos.
size_t NthBegin(std::string_view text, unsigned n) {
    size_t at = text.find(kBegin);
    for (unsigned i = 0; i < n && at != std::string_view::npos; ++i)
        at = text.find(kBegin, at + 1);
    return at;
}

void CheckLabel(std::string_view text, uint16_t n) {
    const std::string untouched = "\x02untouched";
    std::string body = untouched;
    const int found = FindLabel(text, n, body);
    const size_t marker = NthBegin(text, n);
    const size_t lineFeed =
        marker == std::string_view::npos ? std::string_view::npos : text.find('\n', marker);
    const size_t end = lineFeed == std::string_view::npos ? std::string_view::npos
                                                          : text.find(kEnd, lineFeed + 1);
    if (end == std::string_view::npos) {
        if (found != 0 || body != untouched)
            fuzz::Fail("FindLabel(%u) found a template that has no complete block", unsigned{n});
        return;
    }
    if (found != 1)
        fuzz::Fail("FindLabel(%u) missed a template", unsigned{n});
    if (body != text.substr(lineFeed + 1, end - lineFeed - 1))
        fuzz::Fail("FindLabel(%u) gave the body \"%s\"", unsigned{n}, fuzz::Quote(body).c_str());
}

void CheckSubst(std::string_view body, uint16_t decimals, HVALUE vars) {
    const std::string untouched = "\x03untouched";
    std::string result = untouched;
    const int ok = SubstConfString(body, result, decimals, vars);
    const bool malformed = body.find('&', body.size() < 2 ? 0 : body.size() - 2) !=
                           std::string_view::npos;
    if (ok == (malformed ? 1 : 0))
        fuzz::Fail("SubstConfString returned %d for \"%s\"", ok, fuzz::Quote(body).c_str());
    if (!ok && result != untouched)
        fuzz::Fail("a failed substitution changed its result");
    if (ok && body.find('&') == std::string_view::npos && result != body)
        fuzz::Fail("a body without tags came out changed: \"%s\"", fuzz::Quote(result).c_str());
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const unsigned live = hvLiveCount();
    {
        fuzz::Input in(data, size);
        const uint16_t decimals = fuzz::Decimals(in);
        const uint16_t numbers[] = {0, 1, 2, static_cast<uint16_t>(in.Byte() % 16), in.U16(),
                                    65535};
        fuzz::Variables vars(in);
        std::string text(in.Rest());

        const std::string original = text;
        StripComments(text);
        if (text.find("//") != std::string::npos)
            fuzz::Fail("a comment survived: \"%s\"", fuzz::Quote(text).c_str());
        if (text.size() > original.size())
            fuzz::Fail("stripping comments made the text longer");
        std::string again = text;
        StripComments(again);
        if (again != text)
            fuzz::Fail("a second strip changed the text");

        // The index of the print path finds exactly what the scan finds.
        CTemplateIndex index;
        index.Build(text);
        for (uint16_t n : numbers) {
            CheckLabel(text, n);
            std::string_view scanned, indexed;
            const int scanFound = FindLabelView(text, n, scanned);
            if (index.Find(n, indexed) != scanFound || indexed.data() != scanned.data() ||
                indexed.size() != scanned.size())
                fuzz::Fail("the index and the scan disagree on template %u", unsigned{n});
            std::string body;
            if (!FindLabel(text, n, body))
                continue;
            // Many decimals per tag: keep such bodies to a few tags.
            if (decimals > 1100 && body.size() > 128)
                body.resize(128);
            CheckSubst(body, decimals, vars.Handle());
        }
        // The raw text as a body too: it holds every "&" the input has.
        CheckSubst(decimals > 1100 && text.size() > 128 ? text.substr(0, 128) : text, decimals,
                   vars.Handle());
    }
    fuzz::CheckLive(live, "fuzz_template");
    return 0;
}
