// The parser's splitting (prefix and delimiter changes, field data, binary graphics) and the
// warnings: every command the preview does not draw is named, with its line and column.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "label_renderer.h"
#include "render_test_support.h"
#include "zpl_parser.h"

namespace {

using zplrender::ParseZpl;

std::vector<std::string> Names(const zplrender::ParsedZpl& p) {
    std::vector<std::string> out;
    for (const zplrender::Command& c : p.commands)
        out.push_back(std::string(1, c.prefix) + c.name + "|" + c.params);
    return out;
}

TEST(Parser, SplitsCommandsAsAPrinterReadsThem) {
    struct Case {
        const char* zpl;
        std::vector<std::string> commands;
    };
    const Case cases[] = {
        {"^XA^FO10,20^A0N,30^FDa~b,c^FS^XZ",
         {"^XA|", "^FO|10,20", "^A|0N,30", "^FD|a~b,c", "^FS|", "^XZ|"}},
        {"^xa\r\n^fo1,\r\n2^xz", {"^XA|", "^FO|1,2", "^XZ|"}},
        {"^A@N,20,20,E:ARIAL.TTF^AAN", {"^A@|N,20,20,E:ARIAL.TTF", "^A|AN"}},
        // New format prefix, then a caret is text; the control prefix changes alike.
        {"^CC++FDx^y+FS~CT##HS", {"^CC|+", "^FD|x^y", "^FS|", "~CT|#", "~HS|"}},
        {"^CD;^FO1;2^FS", {"^CD|;", "^FO|1;2", "^FS|"}},
        // A binary graphic's bytes are taken by count, prefixes and all.
        {"^GFB,3,3,1,^~^^FS", {"^GF|B,3,3,1,^~^", "^FS|"}},
        {"^FXa comment ~ with a tilde^FS", {"^FX|a comment ~ with a tilde", "^FS|"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Names(ParseZpl(c.zpl)), c.commands) << c.zpl;
}

TEST(Warnings, NameEveryCommandNotDrawnWithItsPlace) {
    const std::string zpl = "^XA\n"
                            "^FO10,10^GB5,5,5^FS\n"
                            "^ZZ1,2^MD10\n"
                            "^FO1,1^XGR:LOGO.GRF^FS ~JA\n"
                            "^XZ\n"
                            "stray ^FO5,5\n"
                            "~QQ";
    const zplrender::RenderResult r = zplrender::RenderZpl(zpl);
    ASSERT_EQ(r.labels.size(), 1u);
    std::vector<std::string> lines;
    for (const zplrender::RenderWarning& w : r.warnings)
        lines.push_back(zplrender::FormatWarning(w));
    const std::vector<std::string> expected = {
        "3:1: ^ZZ: not drawn by the preview; ignored",
        "3:7: ^MD: darkness does not change the image; ignored",
        "4:7: ^XG: no graphic LOGO.GRF was downloaded: nothing drawn",
        "4:24: ~JA: cancel all does not change the image; ignored",
        "6:1: text outside any command is not printed",
        "6:7: ^FO: outside ^XA ... ^XZ: not printed",
        "7:1: ~QQ: not drawn by the preview; ignored",
    };
    EXPECT_EQ(lines, expected);
}

TEST(Warnings, DrawingProblemsAreNamedToo) {
    const std::string zpl = "^XA^FO1,1^BEN,50^FDnot digits^FS^FO1,1^GFA,4,4,0,FF^FS"
                            "^FO1,1^CI14^A0N,20^FDx^FS^FO1,1^FB0,2^FDy^FS^XZ^XA^FO1,1^GB2,2,2^FS";
    const zplrender::RenderResult r = zplrender::RenderZpl(zpl);
    std::vector<std::string> commands;
    for (const zplrender::RenderWarning& w : r.warnings)
        commands.push_back(w.command);
    EXPECT_EQ(commands, (std::vector<std::string>{"^BE", "^GF", "^CI", "^FB", "^XA"}));
    EXPECT_EQ(r.labels.size(), 2u); // the unended last label is drawn all the same
}

TEST(Warnings, TheExampleLabelsNeedNone) {
    std::ifstream in(PRANDLE_EXAMPLES "/labels.zpl");
    std::stringstream text;
    text << in.rdbuf();
    // The bodies between the markers, as the driver would send them (tags left as they are).
    std::string zpl;
    std::istringstream lines(text.str());
    bool inside = false;
    for (std::string line; std::getline(lines, line);) {
        if (line.rfind("[BEGIN]", 0) == 0)
            inside = true;
        else if (line.rfind("[END]", 0) == 0)
            inside = false;
        else if (inside)
            zpl += line + "\n";
    }
    const zplrender::RenderResult r = zplrender::RenderZpl(zpl);
    EXPECT_EQ(r.labels.size(), 3u);
    for (const zplrender::RenderWarning& w : r.warnings)
        ADD_FAILURE() << zplrender::FormatWarning(w);
}

} // namespace
