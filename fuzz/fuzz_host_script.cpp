// The host program's script format: any bytes as a script of host requests.
//
// Checked on every input: the parser either refuses at a line that the script has, or gives
// one request per line that is not blank or a comment, in order, each with the line it came
// from; the source it keeps of a request parses again as that same request.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "host_error.h"
#include "script.h"

namespace {

bool Same(const host::ScriptRequest& a, const host::ScriptRequest& b) {
    return a.op == b.op && a.number == b.number && a.decimals == b.decimals &&
           a.value == b.value && a.name == b.name && a.settings == b.settings;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
    std::vector<host::ScriptRequest> requests;
    try {
        requests = host::ParseScript(text);
    } catch (const host::ScriptError& e) {
        if (e.line() < 1 || e.line() > lines)
            fuzz::Fail("refused at line %zu of a script of %zu lines", e.line(), lines);
        return 0;
    } catch (const host::HostError&) {
        return 0; // a value that does not fit, named by the settings rules
    }
    size_t previous = 0;
    for (const host::ScriptRequest& r : requests) {
        if (r.line <= previous || r.line > lines)
            fuzz::Fail("request on line %zu after one on line %zu (%zu lines)", r.line, previous,
                       lines);
        previous = r.line;
        std::vector<host::ScriptRequest> again;
        try {
            again = host::ParseScript(r.source);
        } catch (const std::exception& e) {
            fuzz::Fail("the source of line %zu is refused (%s): %s", r.line, e.what(),
                       fuzz::Quote(r.source).c_str());
        }
        if (again.size() != 1 || !Same(again[0], r))
            fuzz::Fail("the source of line %zu reads as another request: %s", r.line,
                       fuzz::Quote(r.source).c_str());
    }
    return 0;
}
