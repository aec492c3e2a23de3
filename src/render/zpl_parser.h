// Splits ZPL II text into its commands, as a printer reads them: a prefix character (the format
// prefix, "^" unless changed by ^CC/~CC, or the control prefix, "~" unless changed by ^CT/~CT),
// a command name and its parameters. Knows no command's meaning beyond what the splitting needs:
// where field data ends, how many raw bytes a binary ^GF holds, and the prefix changes.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace zplrender {

struct Command {
    char prefix = '^';    // '^' for a format command, '~' for a control command (either as set)
    std::string name;     // upper case: "FO", "A" (the font name is the first parameter), "A@"
    std::string params;   // as written, with CR and LF taken out
    char delimiter = ','; // the parameter delimiter in force for this command
    size_t offset = 0;    // byte offset of the prefix character in the input
};

struct StrayText {
    size_t offset = 0; // where text stands that belongs to no command
    std::string text;
};

struct ParsedZpl {
    std::vector<Command> commands;
    std::vector<StrayText> stray;
};

// The characters in force where a text starts: a text read in pieces carries them over.
struct PrefixState {
    char caret = '^';
    char tilde = '~';
    char delimiter = ',';
};

// Never fails: whatever the bytes, every byte is either part of a command or stray text
// (blanks between commands are neither).
ParsedZpl ParseZpl(std::string_view text, const PrefixState& from = {});

// The parameters of a command split at its delimiter; an empty parameter is an empty string.
std::vector<std::string> SplitParams(const Command& c, size_t maxParts = 0);

// 1-based line and column of a byte offset.
struct TextPosition {
    int line = 1;
    int column = 1;
};
TextPosition PositionOf(std::string_view text, size_t offset);

} // namespace zplrender
