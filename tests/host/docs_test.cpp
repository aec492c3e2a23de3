// What docs/host.md shows the program doing, done by the program: its examples are run and
// the messages it quotes are brought about, and both must read as the page says.
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "program_folder.h"

namespace {

using test::Args;
using test::Folder;
using test::In;
using test::Lines;

const std::string kDocs = PRANDLE_DOCS;
const std::string kExamples = PRANDLE_EXAMPLES;

// The lines of the page's code block that starts with the line command, up to its fence.
std::vector<std::string> Example(const std::string& command) {
    const std::vector<std::string> page = Lines(test::ReadFile(kDocs + "/host.md"));
    for (size_t i = 0; i < page.size(); ++i) {
        if (page[i] != command)
            continue;
        std::vector<std::string> block;
        for (size_t j = i + 1; j < page.size() && page[j] != "```"; ++j)
            block.push_back(page[j]);
        return block;
    }
    ADD_FAILURE() << "docs/host.md shows no \"" << command << "\"";
    return {};
}

test::ChildResult Prandle(const Folder& f, std::vector<std::string> args) {
    return test::Run(Args(std::move(args)), In(f));
}

// The example of run --strict: what it shows after its "..." ends the program's output.
TEST(HostDocs, StrictRunEndsWhereThePageShows) {
    const std::vector<std::string> shown =
        Example("$ prandle run --strict session.json session.script");
    ASSERT_GE(shown.size(), 2u);
    ASSERT_EQ(shown.front(), "...");
    Folder f;
    f.Write("session.script", test::ReadFile(kExamples + "/session.script"));
    ASSERT_EQ(Prandle(f, {"init", "session.json", "--templates", kExamples + "/labels.zpl",
                          "IO.Type=File", "IO.File.Path=session-out.zpl"})
                  .status,
              0);
    const test::ChildResult r = Prandle(f, {"run", "--strict", "session.json", "session.script"});
    EXPECT_EQ(r.status, 1);
    const std::vector<std::string> got = Lines(r.out + r.err);
    const std::vector<std::string> tail(shown.begin() + 1, shown.end());
    ASSERT_GE(got.size(), tail.size());
    EXPECT_EQ(
        std::vector<std::string>(got.end() - static_cast<std::ptrdiff_t>(tail.size()), got.end()),
        tail);
}

// The garbled answer that the page quotes, sent by a printer of the test's own: the program
// says what the page says.
TEST(HostDocs, GarbledReplyMessageIsTheOneThePageQuotes) {
    const std::string page = test::ReadFile(kDocs + "/host.md");
    const std::string start = "\"host status reply garbled: ";
    const size_t at = page.find(start);
    ASSERT_NE(at, std::string::npos);
    // The quote on the page, its \" as ", line breaks of the paragraph as blanks.
    std::string message;
    for (size_t i = at + 1; i < page.size() && page[i] != '"'; ++i) {
        if (page[i] == '\\' && i + 1 < page.size() && page[i + 1] == '"') {
            message += '"';
            ++i;
        } else {
            message += page[i] == '\n' ? ' ' : page[i];
        }
    }
    // "... line 1, field 2 (paper out): "x" is not 0 or 1": that field of a sound answer
    // replaced by the value quoted.
    unsigned line = 0, field = 0;
    ASSERT_EQ(
        std::sscanf(message.c_str(), "host status reply garbled: line %u, field %u", &line, &field),
        2)
        << message;
    const size_t open = message.find(": \"");
    ASSERT_NE(open, std::string::npos) << message;
    const std::string value = message.substr(open + 3, message.find('"', open + 3) - open - 3);
    std::string reply = test::kHealthyStatus;
    size_t lineStart = 0;
    for (unsigned l = 1; l < line; ++l)
        lineStart = reply.find('\x02', lineStart + 1);
    size_t fieldStart = lineStart + 1;
    for (unsigned k = 1; k < field; ++k)
        fieldStart = reply.find(',', fieldStart) + 1;
    const size_t fieldEnd = reply.find_first_of(",\x03", fieldStart);
    reply.replace(fieldStart, fieldEnd - fieldStart, value);

    const int listener = test::BindLoopback(1);
    ASSERT_GE(listener, 0);
    const std::string port = std::to_string(test::PortOf(listener));
    std::thread printer([&] {
        const int c = accept(listener, nullptr, nullptr);
        if (c < 0)
            return;
        test::ReadUpTo(c, 3, test::kBound); // ~HS
        [[maybe_unused]] const ssize_t n = write(c, reply.data(), reply.size());
        close(c);
    });
    Folder f;
    ASSERT_EQ(Prandle(f, {"init", "s.json", "IO.Type=Ethernet", "IO.Ethernet.Port=" + port}).status,
              0);
    const test::ChildResult r = Prandle(f, {"status", "s.json"});
    printer.join();
    close(listener);
    EXPECT_EQ(r.status, 2);
    EXPECT_EQ(r.err, "prandle: status: Ethernet 127.0.0.1:" + port + ": " + message + "\n");
}

} // namespace
