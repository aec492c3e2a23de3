#include "option_checks.h"

#include <charconv>
#include <cmath>
#include <filesystem>
#include <functional>
#include <string>

#include "csv_reader.h"
#include "host_error.h"
#include "label_images.h"
#include "listener.h"
#include "settings_model.h"
#include "text_utils.h"

namespace host {

namespace {

// A check that is passed when refuse returns nothing; what it returns says what was wanted.
CLI::Validator Check(std::function<std::string(const std::string&)> refuse) {
    return CLI::Validator([refuse](std::string& value) { return refuse(value); }, "");
}

using Say = std::function<std::string(const std::string& value, const std::string& error)>;

// A check by the function that reads the value, which throws HostError for one it refuses: its
// text is what the check says, or what say makes of the value and that text.
CLI::Validator Thrown(std::function<void(const std::string&)> accept, Say say = nullptr) {
    return Check([accept, say](const std::string& value) -> std::string {
        try {
            accept(value);
        } catch (const HostError& e) {
            return say ? say(value, e.what()) : std::string(e.what());
        }
        return "";
    });
}

} // namespace

CLI::Validator WholeNumber(uint64_t min, uint64_t max) {
    const std::string range = max >= (uint64_t{1} << 32)
                                  ? "of " + std::to_string(min) + " or more"
                                  : "from " + std::to_string(min) + " to " + std::to_string(max);
    return Check([=](const std::string& value) -> std::string {
        uint64_t n = 0;
        const char* end = value.data() + value.size();
        const auto [stop, error] = std::from_chars(value.data(), end, n);
        if (value.empty() || error != std::errc() || stop != end || n < min || n > max)
            return QuoteText(value) + " is not a whole number " + range;
        return "";
    });
}

CLI::Validator NumberOf(double min, bool inclusive) {
    return Check([=](const std::string& value) -> std::string {
        const std::optional<double> n = ParseNumber(value);
        if (!n || !std::isfinite(*n) || *n < min || (!inclusive && *n == min))
            return QuoteText(value) + " is not a number " + (inclusive ? "of " : "above ") +
                   (min == std::floor(min) ? std::to_string(static_cast<long long>(min))
                                           : FormatDouble(min)) +
                   (inclusive ? " or more" : "");
        return "";
    });
}

CLI::Validator Density() {
    return Check([](const std::string& value) -> std::string {
        for (const char* d : {"6", "8", "12", "24"})
            if (value == d)
                return "";
        return QuoteText(value) + " is not one of 6, 8, 12 and 24";
    });
}

CLI::Validator VariableArgument() {
    // The reader's text without its "--var ".
    return Thrown([](const std::string& value) { ParseVariableArgument(value); },
                  [](const std::string&, const std::string& error) {
                      return error.substr(error.find(' ') + 1);
                  });
}

CLI::Validator Assignment() {
    return Thrown([](const std::string& value) { SplitAssignment(value); });
}

CLI::Validator LabelSize() {
    return Thrown([](const std::string& value) { ParseLabelSize(value, 8); },
                  [](const std::string& value, const std::string&) {
                      return QuoteText(value) + " is not WIDTHxHEIGHT in inches or millimetres, "
                                                "e.g. 4x6in or 100x150mm";
                  });
}

CLI::Validator ImageFileName() {
    return Check([](const std::string& value) -> std::string {
        const std::string ext = std::filesystem::path(value).extension().string();
        if (EqualNoCase(ext, ".png") || EqualNoCase(ext, ".pdf"))
            return "";
        return QuoteText(value) + " is not a file name ending in .png or .pdf";
    });
}

CLI::Validator StartConditions() {
    return Thrown(
        [](const std::string& value) {
            ListenOptions o;
            o.status = value;
            CheckStartConditions(o);
        },
        // Without its "listen: --status: ".
        [](const std::string&, const std::string& error) {
            return error.substr(error.find("unknown condition"));
        });
}

CLI::Validator TextEncoding() {
    return Check([](const std::string& value) -> std::string {
        if (EqualNoCase(value, "utf-8") || EqualNoCase(value, "cp1252"))
            return "";
        return QuoteText(value) + " is not utf-8 or cp1252";
    });
}

} // namespace host
