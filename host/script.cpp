/*
 * Turns the text of a script into a list of requests, without running any of them. ParseScript
 * cuts the text into lines, SplitWords resolves quotes and escapes and drops the comment, and the
 * first word of a line then picks the branch that fills a ScriptRequest. Each branch checks the
 * word count with Arguments before it indexes the words, and Number and Value turn words into
 * typed data. A fault throws ScriptError with the line's number, so the caller gets the requests
 * of the whole script or none.
 */
#include "script.h"

#include <map>
#include <optional>

#include "host_error.h"
#include "text_utils.h"

namespace host {

namespace {

struct Word {
    std::string text;                      // quotes removed, escapes resolved
    // An offset into the finished text, not into the line: ab"cd" gives abcd with 2. An empty ""
    // gives an empty text with 0, so it still counts as quoted.
    size_t quotedFrom = std::string::npos; // where in text the first quoted part starts
    bool Quoted() const { return quotedFrom != std::string::npos; }
};

// Gives 0 to 15, or -1 for a character that is no hexadecimal digit; the caller must test for it
// before it calculates.
int HexDigit(char c) {
    if (c >= '0' && c <= '9')
        return c - '0';
    if (c >= 'a' && c <= 'f')
        return c - 'a' + 10;
    if (c >= 'A' && c <= 'F')
        return c - 'A' + 10;
    return -1;
}

// Outside quotes a CR is a blank too: a stray one at a line's end belongs to no word.
bool IsBlank(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// The words of a line, and in source the line up to its comment, blanks trimmed.
std::vector<Word> SplitWords(std::string_view line, size_t lineNumber, std::string& source) {
    std::vector<Word> words;
    size_t i = 0, end = line.size();
    while (i < line.size()) {
        if (IsBlank(line[i])) {
            ++i;
            continue;
        }
        // Reached only where a word would begin, so a # inside a word, as in a#b, or inside quotes
        // is ordinary text.
        if (line[i] == '#') {
            end = i;
            break;
        }
        Word w;
        // A word ends at a blank outside quotes, so bare and quoted pieces that touch make one
        // word: NAME="a b" stays whole.
        while (i < line.size() && !IsBlank(line[i])) {
            if (line[i] != '"') {
                w.text += line[i++];
                continue;
            }
            if (!w.Quoted())
                w.quotedFrom = w.text.size();
            ++i;
            // Left only at the closing quote or by a throw. The outer loop then goes on with the
            // same word, as more text may follow the quote directly.
            for (;;) {
                if (i >= line.size())
                    throw ScriptError(lineNumber, "text not closed: a \" is missing");
                const char c = line[i++];
                if (c == '"')
                    break;
                if (c != '\\') {
                    w.text += c;
                    continue;
                }
                if (i >= line.size())
                    throw ScriptError(lineNumber, "text not closed: a \" is missing");
                const char e = line[i++];
                switch (e) {
                case 'n':
                    w.text += '\n';
                    break;
                case 'r':
                    w.text += '\r';
                    break;
                case 't':
                    w.text += '\t';
                    break;
                case '"':
                    w.text += '"';
                    break;
                case '\\':
                    w.text += '\\';
                    break;
                case 'x': {
                    // Both digits are looked up with bounds checks before i moves, so a line that
                    // ends after \x or \x4 is reported and never read past. For \x41 the byte is 4
                    // * 16 + 1 = 65, an "A".
                    const int hi = i < line.size() ? HexDigit(line[i]) : -1;
                    const int lo = i + 1 < line.size() ? HexDigit(line[i + 1]) : -1;
                    if (hi < 0 || lo < 0)
                        throw ScriptError(lineNumber, "\\x needs two hexadecimal digits");
                    const int byte = hi * 16 + lo;
                    if (byte == 0)
                        throw ScriptError(lineNumber, "\\x00: a text cannot hold a NUL byte");
                    w.text += static_cast<char>(byte);
                    i += 2;
                    break;
                }
                default:
                    throw ScriptError(lineNumber, std::string("unknown escape \\") + e +
                                                      " (use \\\" \\\\ \\n \\r \\t \\xHH)");
                }
            }
        }
        words.push_back(std::move(w));
    }
    // Taken from the line itself, so the source keeps its quotes and escapes as typed, unlike the
    // words.
    source = std::string(Trim(line.substr(0, end)));
    return words;
}

// A quoted word is refused even when it holds digits, so "5" is no number here. The test for a
// negative value comes before the cast to unsigned, which would turn -1 into a huge number.
unsigned Number(const Word& w, size_t line, const char* what, unsigned max) {
    const std::optional<int32_t> n = w.Quoted() ? std::nullopt : ParseInt32(w.text);
    if (!n || *n < 0 || static_cast<unsigned>(*n) > max)
        throw ScriptError(line, std::string(what) + " must be a whole number from 0 to " +
                                    std::to_string(max) + ", not " + QuoteText(w.text));
    return static_cast<unsigned>(*n);
}

// The integer is tried first, so 5 becomes an int32_t and only a word that ParseInt32 turns down
// can become a double. A bare word that is neither is an error, which catches a text whose quotes
// were forgotten.
Scalar Value(const Word& w, size_t line) {
    if (w.Quoted())
        return w.text;
    if (auto i = ParseInt32(w.text))
        return *i;
    if (auto d = ParseNumber(w.text))
        return *d;
    throw ScriptError(line, QuoteText(w.text) + " is not a number; write a text in quotes");
}

void Arguments(const std::vector<Word>& words, size_t line, size_t min, size_t max,
               const char* usage) {
    // Needs at least the verb in words: with none, the subtraction would wrap round. ParseScript
    // skips empty lines before any call.
    const size_t n = words.size() - 1;
    if (n < min || n > max)
        throw ScriptError(line, std::string("usage: ") + usage);
}

} // namespace

std::vector<ScriptRequest> ParseScript(std::string_view text) {
    std::vector<ScriptRequest> requests;
    size_t lineNumber = 0;
    size_t pos = 0;
    while (pos < text.size()) {
        size_t lf = text.find('\n', pos);
        // The last line may lack its LF. pos then becomes text.size() + 1, which ends the loop.
        if (lf == std::string_view::npos)
            lf = text.size();
        std::string_view line = text.substr(pos, lf - pos);
        pos = lf + 1;
        if (line.ends_with('\r')) // a script written with CR LF line ends
            line.remove_suffix(1);
        // Counted before blank and comment lines are skipped, so the numbers in errors match those
        // of an editor.
        ++lineNumber;

        ScriptRequest r;
        r.line = lineNumber;
        const std::vector<Word> w = SplitWords(line, lineNumber, r.source);
        if (w.empty())
            continue;
        // A reference into w, which lives to the end of this pass. The comparisons below are
        // case-sensitive.
        const std::string& verb = w[0].text;
        const size_t n = lineNumber;
        if (verb == "write") {
            Arguments(w, n, 2, 2, "write VARIABLE VALUE");
            r.op = ScriptOp::Write;
            // 65535 is the largest uint16_t. Session casts the number to that type for the
            // request, so a higher limit here would let it wrap to another variable.
            r.number = Number(w[1], n, "the variable", 65535);
            r.value = Value(w[2], n);
        } else if (verb == "read") {
            Arguments(w, n, 1, 1, "read VARIABLE");
            r.op = ScriptOp::Read;
            r.number = Number(w[1], n, "the variable", 65535);
        } else if (verb == "print") {
            Arguments(w, n, 1, 2, "print TEMPLATE [DECIMALS]");
            r.op = ScriptOp::Print;
            r.number = Number(w[1], n, "the template", 65535);
            // 32767 is the largest int16_t, the type Session::Print casts the decimals to. Left
            // out, they stay 0.
            if (w.size() > 2)
                r.decimals = Number(w[2], n, "the decimals", 32767);
        } else if (verb == "messages" || verb == "state" || verb == "counters" || verb == "link" ||
                   verb == "hoststatus" || verb == "start" || verb == "stop") {
            Arguments(w, n, 0, 0, verb.c_str());
            // Built once, on first use. The condition above lists the same seven verbs, so at()
            // cannot throw; a new verb without arguments has to be added in both places.
            static const std::map<std::string, ScriptOp> ops = {
                {"messages", ScriptOp::Messages},
                {"state", ScriptOp::State},
                {"counters", ScriptOp::Counters},
                {"link", ScriptOp::Link},
                {"hoststatus", ScriptOp::HostStatus},
                {"start", ScriptOp::Start},
                {"stop", ScriptOp::Stop}};
            r.op = ops.at(verb);
        } else if (verb == "online") {
            Arguments(w, n, 0, 1, "online [0|1]");
            // The word count alone tells reading from setting: "online" asks, "online 0" sets.
            r.op = w.size() == 1 ? ScriptOp::Online : ScriptOp::SetOnline;
            if (w.size() > 1)
                r.number = Number(w[1], n, "the on-line value", 1);
        } else if (verb == "settings") {
            Arguments(w, n, 1, 1000, "settings NAME=VALUE ...");
            r.op = ScriptOp::Settings;
            for (size_t i = 1; i < w.size(); ++i) {
                // The first = divides name from value, so a value may hold further ones: A=b=c is
                // A with b=c.
                const size_t eq = w[i].text.find('=');
                // The quotes may begin only after the =. A="b c" has eq 1 and quotedFrom 2 and
                // passes, while "A=b" has quotedFrom 0 and is refused, as is a word with an empty
                // name.
                if (eq == std::string::npos || eq == 0 || (w[i].Quoted() && w[i].quotedFrom <= eq))
                    throw ScriptError(n, QuoteText(w[i].text) + " is not NAME=VALUE");
                // Moves the quote's offset to the start of the value: for A="5" it is 2 - 1 - 1 =
                // 0. The value so remains quoted and stays the text 5.
                Word value{w[i].text.substr(eq + 1),
                           w[i].Quoted() ? w[i].quotedFrom - eq - 1 : std::string::npos};
                // Unlike in Value, a bare word that is no number is kept as text here, so the
                // fallback is set first.
                Scalar v = value.text;
                if (!value.Quoted()) {
                    if (auto iv = ParseInt32(value.text))
                        v = *iv;
                    else if (auto dv = ParseNumber(value.text))
                        v = *dv;
                }
                // Order and repeated names are kept as written.
                r.settings.emplace_back(w[i].text.substr(0, eq), std::move(v));
            }
        } else if (verb == "get") {
            Arguments(w, n, 1, 1, "get NAME");
            r.op = ScriptOp::GetStatus;
            r.name = w[1].text;
        } else if (verb == "set") {
            Arguments(w, n, 2, 2, "set NAME VALUE");
            r.op = ScriptOp::SetStatus;
            r.name = w[1].text;
            r.value = Value(w[2], n);
        } else if (verb == "wait") {
            Arguments(w, n, 1, 1, "wait MILLISECONDS");
            r.op = ScriptOp::Wait;
            r.number = Number(w[1], n, "the wait", 600000);
        } else {
            throw ScriptError(n, "unknown request " + QuoteText(verb) +
                                     " (write, read, print, messages, state, online, settings, "
                                     "counters, link, hoststatus, get, set, wait, start, stop)");
        }
        requests.push_back(std::move(r));
    }
    return requests;
}

} // namespace host
