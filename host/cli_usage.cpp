#include "cli_usage.h"

#include <iostream>
#include <algorithm>
#include <map>

#include "driver_library.h"
#include "host_error.h"
#include "text_utils.h"

#ifndef PRANDLE_VERSION
#define PRANDLE_VERSION "unknown"
#endif

namespace host {

namespace {

// Option values as a placeholder named after the option ("--label LABEL"), unless the option
// names its own ("--var K=VALUE"); positionals by their names alone. The parser's own types
// and validator ranges ("UINT:INT in [0 - 65535]") are for programmers.
class HelpFormatter : public CLI::Formatter {
  public:
    std::string make_option_opts(const CLI::Option* opt) const override {
        if (opt->get_type_size() == 0 || opt->get_expected_max() == 0)
            return {}; // a flag
        std::string out;
        if (opt->nonpositional()) {
            std::string type = opt->get_type_name();
            type = type.substr(0, type.find(':'));
            static const char* const kParserTypes[] = {"TEXT", "UINT", "INT", "FLOAT", "NUMBER",
                                                       "POSITIVE", "NONNEGATIVE"};
            bool generic = type.empty();
            for (const char* t : kParserTypes)
                generic = generic || type == t;
            if (generic && !opt->get_lnames().empty()) {
                type.clear();
                for (char c : opt->get_lnames().front())
                    type += c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c == '-' ? '_' : c;
            }
            out += " " + type;
        }
        if (opt->get_expected_max() == CLI::detail::expected_max_vector_size)
            out += " ...";
        if (opt->get_required() && opt->nonpositional())
            out += " (required)";
        return out;
    }
};

struct CommandHelp {
    const char* name;
    const char* examples;             // a line each, without the leading blanks
    const char* exitStatus = nullptr; // where the common one does not hold
};

// One or two lines a command, as a user would type them.
constexpr CommandHelp kCommandHelp[] = {
    {"init", "prandle init printer.json --templates examples/labels.zpl IO.Type=Ethernet "
             "IO.Ethernet.Host=10.0.0.7"},
    {"set", "prandle set printer.json IO.TimeoutMs=3000\n"
            "prandle set printer.json --new Plant.Line=4"},
    {"show", "prandle show printer.json\nprandle show printer.json IO.Type IO.TimeoutMs\n"
             "prandle show --json printer.json"},
    {"templates", "prandle templates printer.json examples/labels.zpl\n"
                  "prandle templates printer.json --export - --lf"},
    {"configure", "prandle configure printer.json"},
    {"check", "prandle check examples/labels.zpl\n"
              "prandle check --werror --settings printer.json a.zpl b.zpl"},
    {"print",
     "prandle print printer.json --label 1 --decimals 2 --var 10=Torx --var 12=7.5\n"
     "prandle print printer.json --label 0 --csv examples/batch.csv",
     "Exit status:\n"
     "  0              every label printed (a file: written; --wait-printed 0: received)\n"
     "  1              failed, or not every label printed: a line on standard error says why\n"
     "  2              the command line is wrong\n"
     "  129, 130, 143  stopped by SIGHUP, SIGINT or SIGTERM\n"},
    {"journal", "prandle journal printer.json --state received\n"
                "prandle journal printer.json --since 2027-01-02 --batch 3 --json"},
    {"reprint", "prandle reprint printer.json 1041 1042"},
    {"render", "prandle render printer.json --label 1 --var 10=Torx -o label.zpl"},
    {"preview", "prandle preview label.zpl -o label.png"},
    {"run", "prandle run printer.json examples/session.script\n"
            "echo 'print 1 2' | prandle run --strict printer.json -"},
    {"listen", "prandle listen --port 0 --once"},
    {"status", "prandle status printer.json\nprandle status --watch 5 printer.json",
     "Exit status:\n"
     "  0              the printer is ready\n"
     "  1              it is not (the first line names every condition), or the work failed\n"
     "  2              it gave no sound answer, or the command line is wrong\n"},
    {"help", "prandle help print"},
};

constexpr const char* kExitStatus =
    "Exit status:\n"
    "  0              done\n"
    "  1              failed: one line on standard error names the cause\n"
    "  2              the command line is wrong\n"
    "  129, 130, 143  a batch of print or render stopped by SIGHUP, SIGINT or SIGTERM\n";

std::vector<std::string> CommandNames(const CLI::App& app) {
    std::vector<std::string> names;
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(sub->get_name());
    return names;
}

const CLI::App* FindCommand(const CLI::App& app, const std::string& name) {
    for (const CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; }))
        if (sub->get_name() == name)
            return sub;
    return nullptr;
}

std::string Suggestion(const std::optional<std::string>& nearest, const std::string& then) {
    return " (" + (nearest ? "did you mean " + *nearest + "? " : std::string()) + then + ")";
}

} // namespace

void DescribeCommands(CLI::App& app) {
    const auto formatter = std::make_shared<HelpFormatter>();
    formatter->column_width(28);
    app.formatter(formatter);
    app.footer(std::string("Run prandle help COMMAND for a command's options and examples.\n\n") +
               kExitStatus);
    for (CLI::App* sub : app.get_subcommands([](const CLI::App*) { return true; })) {
        sub->formatter(formatter);
        std::string footer = "Examples:\n";
        const char* exitStatus = kExitStatus;
        for (const CommandHelp& h : kCommandHelp) {
            if (sub->get_name() != h.name)
                continue;
            if (h.exitStatus != nullptr)
                exitStatus = h.exitStatus;
            std::string examples = h.examples;
            for (size_t start = 0; start < examples.size();) {
                size_t end = examples.find('\n', start);
                if (end == std::string::npos)
                    end = examples.size();
                footer += "  " + examples.substr(start, end - start) + "\n";
                start = end + 1;
            }
        }
        sub->footer(footer + "\n" + exitStatus);
    }
}

std::optional<std::string> UnknownCommand(const CLI::App& app, int argc, char** argv) {
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        if (a == "--")
            return std::nullopt;
        if (a.starts_with("-"))
            continue;
        if (FindCommand(app, a) != nullptr)
            return std::nullopt;
        return "unknown command \"" + a + "\"" +
               Suggestion(NearestWord(a, CommandNames(app)), "prandle help lists the commands");
    }
    return std::nullopt;
}

std::optional<std::string> LeftOverArgument(CLI::App& app) {
    const std::vector<std::string> left = app.remaining(true);
    if (left.empty())
        return std::nullopt;
    const CLI::App* command = nullptr;
    for (const CLI::App* sub : app.get_subcommands())
        command = sub;
    const std::string prefix = command != nullptr ? command->get_name() + ": " : "";
    const std::string help =
        "see prandle " + (command != nullptr ? "help " + command->get_name() : "help");
    const std::string& a = left.front();
    if (!a.starts_with("-") || a == "-")
        return prefix + "unexpected argument \"" + a + "\" (" + help + ")";
    // An option of the command, or one of the program's own.
    std::vector<std::string> options;
    for (const CLI::App* owner : {command, static_cast<const CLI::App*>(&app)}) {
        if (owner == nullptr)
            continue;
        for (const CLI::Option* o : owner->get_options()) {
            for (const std::string& l : o->get_lnames())
                options.push_back("--" + l);
            for (const std::string& s : o->get_snames())
                options.push_back("-" + s);
        }
    }
    const std::string name = a.substr(0, a.find('='));
    // The parser takes every option it knows but after "--", which ends the options.
    if (std::find(options.begin(), options.end(), a) != options.end())
        return prefix + QuoteText(a) + " stands after \"--\", which ends the options (put " + a +
               " before it)";
    return prefix + "unknown option " + name + Suggestion(NearestWord(name, options), help);
}

void PrintVersion() {
    std::cout << "prandle " << PRANDLE_VERSION << "\n" << std::flush;
    DriverLibrary driver;
    std::cout << "driver: " << driver.GetDriverName() << " (" << driver.path() << ")\n";
    using KitVersion = const char* (*)();
    const auto kit = reinterpret_cast<KitVersion>(driver.Symbol("IOGetKitVersion"));
    std::cout << "kit: " << (kit != nullptr ? kit() : "its version is not known") << "\n";
}

int PrintHelp(const CLI::App& app, const std::string& command) {
    // Not App::help: once a command is parsed (help itself), it shows that command's help.
    if (command.empty()) {
        std::cout << app.get_formatter()->make_help(&app, app.get_name(), CLI::AppFormatMode::Normal);
        return 0;
    }
    const CLI::App* sub = FindCommand(app, command);
    if (sub == nullptr) {
        std::cerr << "prandle: help: unknown command \"" << command << "\""
                  << Suggestion(NearestWord(command, CommandNames(app)),
                                "prandle help lists the commands")
                  << "\n";
        return kUsageError;
    }
    std::cout << sub->get_formatter()->make_help(sub, app.get_name() + " " + sub->get_name(),
                                                 CLI::AppFormatMode::Normal);
    return 0;
}

} // namespace host
