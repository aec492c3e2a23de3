// The command line's conventions beyond the parser: help texts that show a placeholder per
// option (not the parser's types and ranges), an example and the exit statuses per command,
// unknown commands and options named with the nearest known one, and --version.
#pragma once

#include <CLI/CLI.hpp>

#include <optional>
#include <string>

namespace host {

// Exit status of a command line that is wrong.
inline constexpr int kUsageError = 2;

// Sets the help layout and footers of app and of each of its commands.
void DescribeCommands(CLI::App& app);

// The usage error for argv's command when app has no such command ("unknown command "prin"
// (did you mean print? ...)"), or nothing. Global options (all flags) may stand before it.
std::optional<std::string> UnknownCommand(const CLI::App& app, int argc, char** argv);

// The usage error for the first argument that the parse left over (app allows extras, so
// that this can name it): an unknown option with the nearest known one, or an argument too
// many. Nothing when all were taken.
std::optional<std::string> LeftOverArgument(CLI::App& app);

// Writes "prandle VERSION", the driver's name and the kit's version on standard output, a line
// each. Throws HostError when the driver cannot be loaded (after the program's own line).
void PrintVersion();

// prandle help [COMMAND]: the program's help, or the command's. Returns the exit status.
int PrintHelp(const CLI::App& app, const std::string& command);

} // namespace host
