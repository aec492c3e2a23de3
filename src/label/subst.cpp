#include "subst.h"

#include "fixed_format.h"
#include "tessel.h"

namespace {

constexpr int kLastVariable = 50;

bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

void AppendVariable(std::string& out, HVALUE vars, int index, uint16_t decimals) {
    HVALUE element = 0;
    if (!hvGetElement(vars, static_cast<unsigned>(index), &element))
        return;
    if (hvIsString(element)) {
        const char* text = nullptr;
        if (hvGetString(element, &text) && text)
            out.append(text);
    } else if (hvIsNumber(element)) {
        double number = 0.0;
        if (!hvGetDouble(element, &number))
            number = 0.0;
        AppendFixed(out, number, decimals);
    }
    hvRelease(element);
}

} // namespace

int SubstConfString(std::string_view body, std::string& result, uint16_t decimals, HVALUE vars) {
    std::string out;
    out.reserve(body.size());
    size_t copyStart = 0;
    size_t amp = body.find('&');
    while (amp != std::string_view::npos) {
        out.append(body.substr(copyStart, amp - copyStart));
        // Checked before the tag is read, so it holds for "&" followed by a digit too.
        if (body.size() <= amp + 2) {
            Log(logDriver, "SubstConfString error: bad label format.");
            return 0;
        }
        if (IsDigit(body[amp + 1])) {
            int number = body[amp + 1] - '0';
            copyStart = amp + 2;
            if (IsDigit(body[amp + 2])) {
                number = number * 10 + (body[amp + 2] - '0');
                copyStart = amp + 3;
            }
            if (number > kLastVariable)
                Log(logDriver, "SubstConfString error: invalid tag = %d!\n", number);
            else
                AppendVariable(out, vars, number, decimals);
        } else {
            out.push_back('&');
            copyStart = amp + 1;
        }
        amp = body.find('&', copyStart);
    }
    out.append(body.substr(copyStart));
    result.swap(out);
    return 1;
}
