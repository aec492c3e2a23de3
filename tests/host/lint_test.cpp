// The template linter: one row a text, with every line it must report.
#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "template_lint.h"
#include "template_text.h" // the driver's own StripComments and FindLabel

namespace {

using namespace std::string_literals;
using host::LintOptions;
using host::LintTemplates;

std::vector<std::string> Lines(const host::LintReport& report) {
    std::vector<std::string> lines;
    for (const host::Diagnostic& d : report.diagnostics)
        lines.push_back(host::FormatDiagnostic("t", d));
    return lines;
}

struct LintCase {
    const char* name;
    std::string text;
    std::vector<std::string> expected;
    unsigned dataBits = 8;
};

void PrintTo(const LintCase& c, std::ostream* os) { *os << c.name; }

class LintTable : public testing::TestWithParam<LintCase> {};

TEST_P(LintTable, ReportsExactly) {
    const LintCase& c = GetParam();
    LintOptions options;
    options.dataBits = c.dataBits;
    EXPECT_EQ(Lines(LintTemplates(c.text, options)), c.expected) << c.name;
}

const std::string kSound = "// two labels\r\n"
                           "[BEGIN] first\r\n^XA^FO10,10^FD&1 &05 &50^FS^XZ\r\n[END]\r\n"
                           "[BEGIN]\r\n^XA^FDa & b, &x, &&7^FS^XZ\r\n[END]\r\n";

INSTANTIATE_TEST_SUITE_P(
    Texts, LintTable,
    testing::Values(
        LintCase{"sound", kSound, {}},
        LintCase{"empty", "", {}},
        LintCase{"lower-case markers are text", "[begin]\r\n[end]\r\n[END ]\r\n", {}},
        LintCase{"END first", "x\r\n  [END]\r\n", {"t:2:3: error: [END] without [BEGIN]"}},
        LintCase{"nested BEGIN",
                 "[BEGIN] a\r\n^XA\r\n[BEGIN] b\r\n^XZ\r\n[END]\r\n",
                 {"t:3:1: error: [BEGIN] without previous [END]"}},
        LintCase{"unclosed block", "[BEGIN] a\r\n^XA^XZ\r\n",
                 {"t:1:1: error: [END] not found for this [BEGIN]"}},
        LintCase{"BEGIN cut short is no marker", "[BEGIN] a\r\nx\r\n[END]\r\n[BEGIN", {}},
        LintCase{"every error, in text order",
                 "[END]\r\n[BEGIN]\r\n[BEGIN]\r\n[END]\r\n[END]\r\n[BEGIN] open\r\n",
                 {"t:1:1: error: [END] without [BEGIN]",
                  "t:3:1: error: [BEGIN] without previous [END]",
                  "t:5:1: error: [END] without [BEGIN]",
                  "t:6:1: error: [END] not found for this [BEGIN]"}},
        LintCase{"markers inside a comment pair up for the editor",
                 "// [BEGIN] old\r\n// [END]\r\n", {}},
        LintCase{"tag above 50 and a three-digit run",
                 "[BEGIN]\r\n^FD&51^FS &99 &123^FS\r\n[END]\r\n",
                 {"t:2:4: warning: tag &51 is above 50: the driver drops it from the label",
                  "t:2:11: warning: tag &99 is above 50: the driver drops it from the label"}},
        LintCase{"tags outside a body are never printed", "&77\r\n[BEGIN] &88\r\nx\r\n[END] &99\r\n",
                 {}},
        LintCase{"& right before END",
                 "[BEGIN]\r\n^XA^XZ&5[END]\r\n",
                 {"t:2:7: warning: \"&\" needs two more characters before [END]: the driver "
                  "refuses to print the template"}},
        LintCase{"& with one character left", "[BEGIN]\r\nab&\n[END]\r\n",
                 {"t:2:3: warning: \"&\" needs two more characters before [END]: the driver "
                  "refuses to print the template"}},
        LintCase{"& then a line end is text", "[BEGIN]\r\nab&\r\n[END]\r\n", {}},
        LintCase{"// in field data",
                 "[BEGIN]\r\n^FO1,1^FDhttp://example.com^FS\r\n^FDa^FS // note\r\n"
                 "^fdlower//x^fs\r\n[END]\r\n",
                 {"t:2:15: warning: \"//\" in field data starts a comment that cuts the rest "
                  "of the line (print \"/\" as _2F after ^FH)",
                  "t:4:9: warning: \"//\" in field data starts a comment that cuts the rest "
                  "of the line (print \"/\" as _2F after ^FH)"}},
        LintCase{"comment before a bare LF",
                 "[BEGIN]\r\n^XA // a\n^FDgone^FS\n^XZ\r\n[END]\r\n// last\n",
                 {"t:2:5: warning: comment runs past a bare LF line end and swallows the next "
                  "2 lines, up to the next CR LF"}},
        LintCase{"comment swallows to the end", "[BEGIN]\r\nx\r\n[END]\r\n// a\nb",
                 {"t:4:1: warning: comment runs past a bare LF line end and swallows the next "
                  "line, to the end of the text"}},
        LintCase{"no line feed after BEGIN", "[BEGIN] x\r\n[END]\r\n[BEGIN] last",
                 {"t:3:1: error: [END] not found for this [BEGIN]",
                  "t:3:1: warning: template 1 is never found: no line end after [BEGIN]"}},
        LintCase{"END only inside a comment",
                 "[BEGIN] a\r\n^XA^XZ // [END]\r\n",
                 {"t:1:1: warning: template 0 is never found: no [END] after it",
                  "t:2:11: warning: [END] inside a comment does not end template 0: it has no "
                  "[END] after it and is never found"}},
        LintCase{"END in a comment runs on to the next one",
                 "[BEGIN] a\r\n^XZ // [END]\r\n[BEGIN] b\r\nx\r\n[END]\r\n",
                 {"t:2:8: warning: [END] inside a comment does not end template 0: it runs on "
                  "to the [END] on line 5"}},
        LintCase{"bytes above 127 on a 7-bit line, one a line",
                 "[BEGIN]\r\n^FD\xC3\xA9t\xC3\xA9^FS\r\n^FDok^FS\r\n[END]\r\n// \xC3\xA9\r\n",
                 {"t:2:4: warning: byte 0xC3 is above 127: a serial line with 7 data bits "
                  "cannot carry it"},
                 7},
        LintCase{"bytes above 127 on an 8-bit line", "[BEGIN]\r\n^FD\xC3\xA9^FS\r\n[END]\r\n", {}},
        LintCase{"not UTF-8", "[BEGIN]\r\n^FD\xE4^FS\r\n[END]\r\n",
                 {"t:2:4: error: byte 0xE4 is not UTF-8: a Windows-1252 file is stored with "
                  "prandle templates --encoding cp1252 (its bytes as they are) or --to-utf8 "
                  "(converted, and UTF-8 selected on the printer with ^CI28)"}},
        LintCase{"NUL byte", "[BEGIN]\r\na\0b\r\n[END]\r\n"s,
                 {"t:2:2: error: NUL byte: a template text cannot hold it"}},
        // The driver reads the bodies without their comments: a tag ends where a comment
        // starts, and the next kept bytes are its CR LF.
        LintCase{"tags next to comments",
                 "[BEGIN]\r\n^FD&7// 7\r\n&99^FS&5// x\r\n&51\r\n[END]\r\n",
                 {"t:2:6: warning: \"//\" in field data starts a comment that cuts the rest of "
                  "the line (print \"/\" as _2F after ^FH)",
                  "t:3:1: warning: tag &99 is above 50: the driver drops it from the label",
                  "t:4:1: warning: tag &51 is above 50: the driver drops it from the label"}},
        LintCase{"& before a comment has its CR LF; & before END after one has not",
                 "[BEGIN]\r\nx&// c\r\n[END]\r\n[BEGIN]\r\n// a\r\n&[END]\r\n",
                 {"t:6:1: warning: \"&\" needs two more characters before [END]: the driver "
                  "refuses to print the template"}},
        LintCase{"bytes above 127 in a comment are not sent",
                 "[BEGIN]\r\n\xC3\xA9 // \xC3\xA9\r\n\xC3\xA9\r\n[END]\r\n",
                 {"t:2:1: warning: byte 0xC3 is above 127: a serial line with 7 data bits "
                  "cannot carry it",
                  "t:3:1: warning: byte 0xC3 is above 127: a serial line with 7 data bits "
                  "cannot carry it"},
                 7},
        LintCase{"END in comments before, on and after a nested BEGIN line",
                 "[BEGIN] a\r\n// [END] one\r\n[BEGIN] b // [END] two\r\nx\r\n[END]\r\n"
                 "// [END] after\r\n",
                 {"t:2:4: warning: [END] inside a comment does not end template 0: it runs on "
                  "to the [END] on line 5",
                  "t:3:14: warning: [END] inside a comment does not end template 0: it runs on "
                  "to the [END] on line 5",
                  "t:5:1: error: [END] without [BEGIN]", "t:6:4: error: [END] without [BEGIN]"}}),
    [](const testing::TestParamInfo<LintCase>& param) {
        std::string name;
        for (const char* p = param.param.name; *p; ++p)
            name += std::isalnum(static_cast<unsigned char>(*p)) ? *p : '_';
        return name;
    });

TEST(LintTemplateList, NumbersTitlesAndReasons) {
    const auto report = LintTemplates("[BEGIN]  Shipping 4x6 \r\nA\r\n[END]\r\n"
                                      "// [BEGIN] commented out, not counted\r\n"
                                      "[BEGIN]\r\nB\r\n[END]\r\n[BEGIN] open\r\n");
    ASSERT_EQ(report.templates.size(), 3u);
    EXPECT_EQ(report.templates[0].title, "Shipping 4x6");
    EXPECT_EQ(report.templates[0].line, 1u);
    EXPECT_EQ(report.Body(report.templates[0]), "A\r\n");
    EXPECT_EQ(report.templates[1].title, "");
    EXPECT_EQ(report.templates[1].line, 5u);
    EXPECT_EQ(report.templates[2].notFound, "no [END] after it");
}

// A comment on a "[BEGIN]" line is not part of the title, but the CR of its line end is.
TEST(LintTemplateList, TitlesAndBodiesWithoutTheirComments) {
    const auto report = LintTemplates("[BEGIN] Ship // note\r\nA\r\n[END]\r\n"
                                      "[BEGIN] Cut\r// x\r\nB // b\r\n[END]\r\n"
                                      "[BEGIN] last // no line end");
    ASSERT_EQ(report.templates.size(), 3u);
    EXPECT_EQ(report.templates[0].title, "Ship");
    EXPECT_EQ(report.Body(report.templates[0]), "A\r\n");
    EXPECT_EQ(report.templates[1].title, "Cut\r");
    EXPECT_EQ(report.templates[1].line, 4u);
    EXPECT_EQ(report.Body(report.templates[1]), "B \r\n");
    EXPECT_EQ(report.templates[2].title, "last");
    EXPECT_EQ(report.templates[2].notFound, "no line end after [BEGIN]");
}

// A print request's template number is 16 bits wide: template 65536 is stored but never
// printed; 65535 is the last one a request reaches. After 65536 templates, a comment that
// holds [END] is where the positions of the report are easiest to get wrong.
TEST(LintTemplateList, TemplatesNoRequestReaches) {
    std::string text;
    for (unsigned n = 0; n < 65537; ++n)
        text += n % 2 == 0 ? "[BEGIN]\r\n[END]\r\n" : "[BEGIN] odd\r\nx[END]\r\n";
    text += "[BEGIN]\r\n// [END]\r\n";
    const auto report = LintTemplates(text);
    ASSERT_EQ(report.templates.size(), 65538u);
    EXPECT_EQ(report.templates[65535].title, "odd");
    EXPECT_EQ(report.Body(report.templates[65535]), "x");
    const std::string line = std::to_string(2 * 65536 + 1); // two lines a template
    const std::string next = std::to_string(2 * 65537 + 1);
    EXPECT_EQ(Lines(report),
              (std::vector<std::string>{
                  "t:" + line + ":1: warning: template 65536 cannot be printed: a print request "
                                "names templates 0 to 65535",
                  "t:" + next + ":1: warning: template 65537 is never found: no [END] after it",
                  "t:" + std::to_string(2 * 65537 + 2) +
                      ":4: warning: [END] inside a comment does not end template 65537: it has "
                      "no [END] after it and is never found"}));
}

// Nested blocks share their [END]: each body's findings are reported once, at their place, as
// for a body of its own; a malformed tag near the shared end makes every one malformed.
TEST(LintTemplateList, NestedBlocksShareTheirFindings) {
    std::string text;
    for (int n = 0; n < 4; ++n)
        text += "[BEGIN] n\r\n^FD&7" + std::to_string(n) + "^FS\r\n";
    text += "x&1[END]\r\n";
    const auto report = LintTemplates(text);
    std::vector<std::string> expected;
    for (int n = 0; n < 4; ++n) {
        const std::string line = std::to_string(2 * n + 1);
        if (n > 0)
            expected.push_back("t:" + line + ":1: error: [BEGIN] without previous [END]");
        expected.push_back("t:" + std::to_string(2 * n + 2) + ":4: warning: tag &7" +
                           std::to_string(n) + " is above 50: the driver drops it from the label");
    }
    expected.push_back("t:9:2: warning: \"&\" needs two more characters before [END]: the driver "
                       "refuses to print the template");
    EXPECT_EQ(Lines(report), expected);
    ASSERT_EQ(report.templates.size(), 4u);
    for (const auto& t : report.templates)
        EXPECT_TRUE(t.malformed) << t.number;
}

TEST(LintWhyLabelCannotPrint, NamesTheCause) {
    const std::string text = "[BEGIN]\r\nok\r\n[END]\r\n[BEGIN]\r\nbad&1[END]\r\n";
    EXPECT_FALSE(host::WhyLabelCannotPrint(text, 0));
    EXPECT_EQ(host::WhyLabelCannotPrint(text, 1),
              "label 1 is malformed: an \"&\" needs two more characters before its [END]");
    EXPECT_EQ(host::WhyLabelCannotPrint(text, 2),
              "label 2 not found in the templates (they hold 2 templates, numbered from 0)");
    EXPECT_EQ(host::WhyLabelCannotPrint("", 0),
              "label 0 not found in the templates (the settings hold none)");
}

// The linter finds the same templates with the same bodies as the driver, on texts built at
// random from the pieces that matter to the format.
TEST(LintAgreesWithDriver, TemplatesAndBodies) {
    const std::vector<std::string> pieces = {"[BEGIN]", "[END]", "//", "\r\n", "\n", "\r",
                                             "x",       " t",    "&5", "/",    "[", "]"};
    std::mt19937 random(20240502); // fixed: a failure can be replayed
    for (int round = 0; round < 4000; ++round) {
        std::string text;
        const int length = static_cast<int>(random() % 16);
        for (int i = 0; i < length; ++i)
            text += pieces[random() % pieces.size()];
        const auto report = LintTemplates(text);
        std::string stripped = text;
        StripComments(stripped);
        for (unsigned n = 0; n <= report.templates.size(); ++n) {
            std::string body = "unchanged";
            const int found = FindLabel(stripped, static_cast<uint16_t>(n), body);
            const bool linterFound =
                n < report.templates.size() && report.templates[n].notFound.empty();
            ASSERT_EQ(found == 1, linterFound) << "template " << n << " of " << testing::PrintToString(text);
            if (found) {
                ASSERT_EQ(body, report.Body(report.templates[n])) << testing::PrintToString(text);
            }
        }
    }
}

} // namespace
