// Differential: SubstConfString against a straightforward substitution that writes every
// number with a std::ostringstream (classic locale, fixed, precision N) and applies the same
// tag rules. Any difference in result, success or untouched output aborts.
//
// Bytes: decimals, the variables (fuzz_variables.h), then the body.
#include <cstddef>
#include <cstdint>
#include <locale>
#include <sstream>
#include <string>
#include <string_view>

#include "fuzz_input.h"
#include "fuzz_variables.h"
#include "subst.h"

namespace {

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// Builds the text in a local stream and assigns result only at the end, so a failure leaves the
// caller's string as it was.
bool ReferenceSubst(std::string_view body, std::string& result, uint16_t decimals,
                    const fuzz::Variables& vars) {
    std::ostringstream out;
    out.imbue(std::locale::classic());
    size_t copyStart = 0;
    for (size_t amp = body.find('&'); amp != std::string_view::npos;
         amp = body.find('&', copyStart)) {
        out << body.substr(copyStart, amp - copyStart);
        // A tag needs two bytes after its "&", which also keeps the reads below in range: "&7" at
        // the end fails, while "&7 " is tag 7 followed by a space.
        if (body.size() <= amp + 2)
            return false;
        if (!IsDigit(body[amp + 1])) {
            out << '&';
            // Only the "&" is used up, so the next byte is scanned again: "&&12" gives a literal
            // "&" and then tag 12.
            copyStart = amp + 1;
            continue;
        }
        int tag = body[amp + 1] - '0';
        copyStart = amp + 2;
        // A tag takes at most two digits: "&123" is tag 12 followed by a literal 3.
        if (IsDigit(body[amp + 2])) {
            tag = tag * 10 + (body[amp + 2] - '0');
            copyStart = amp + 3;
        }
        // Tags 51 to 99 write nothing, but their digits are already skipped.
        if (tag > 50)
            continue;
        out.setf(std::ios::fixed, std::ios::floatfield);
        out.precision(decimals);
        const fuzz::Variable* v = vars.At(static_cast<size_t>(tag));
        if (v == nullptr)
            continue;
        switch (v->kind) {
        case fuzz::Variable::Kind::Text:
            out << v->text;
            break;
        case fuzz::Variable::Kind::Int:
            // As a double the integer gets the fixed decimals too: 3 with two decimals becomes
            // "3.00".
            out << static_cast<double>(v->i);
            break;
        case fuzz::Variable::Kind::Double:
            out << v->d;
            break;
        case fuzz::Variable::Kind::Empty:
        case fuzz::Variable::Kind::Array:
            break;
        }
    }
    // copyStart is at most body.size(), because the length check left at least three bytes from
    // each "&", so substr cannot throw.
    out << body.substr(copyStart);
    result = out.str();
    return true;
}

// When one string is a prefix of the other this is the shorter length, a valid start for substr in
// both.
size_t FirstDifference(const std::string& a, const std::string& b) {
    size_t i = 0;
    while (i < a.size() && i < b.size() && a[i] == b[i])
        ++i;
    return i;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Counted before the inner block and compared after it, so that the destructor of vars has
    // released the array by then.
    const unsigned live = hvLiveCount();
    {
        fuzz::Input in(data, size);
        const uint16_t decimals = fuzz::Decimals(in);
        fuzz::Variables vars(in);
        std::string body(in.Rest());
        // Tens of thousands of decimals per tag: keep such inputs to a few tags.
        if (decimals > 1100 && body.size() > 128)
            body.resize(128);

        // A non-empty start value also exposes a failed call that clears its result.
        const std::string untouched = "\x01untouched";
        std::string got = untouched;
        const int ok = SubstConfString(body, got, decimals, vars.Handle());
        std::string want;
        const bool wantOk = ReferenceSubst(body, want, decimals, vars);

        if ((ok != 0) != wantOk)
            fuzz::Fail("SubstConfString returned %d, the reference %d, for body \"%s\"", ok,
                       wantOk ? 1 : 0, fuzz::Quote(body).c_str());
        if (!wantOk && got != untouched)
            fuzz::Fail("a failed substitution changed its result to \"%s\"",
                       fuzz::Quote(got).c_str());
        if (wantOk && got != want) {
            const size_t at = FirstDifference(got, want);
            fuzz::Fail("decimals %u, body \"%s\": results differ at byte %zu: got \"%s\", "
                       "reference \"%s\"",
                       unsigned{decimals}, fuzz::Quote(body).c_str(), at,
                       fuzz::Quote(std::string_view(got).substr(at), 80).c_str(),
                       fuzz::Quote(std::string_view(want).substr(at), 80).c_str());
        }
    }
    fuzz::CheckLive(live, "fuzz_subst_diff");
    return 0;
}
