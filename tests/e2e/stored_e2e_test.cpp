// "Zebra.StoredFormats" end to end: the driver through its exports, the host program's stand-in
// printer (in this process, on a thread of its own) over TCP and over its pseudo-terminal. What
// the stand-in prints is the recall expanded with the format it holds.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "config_data.h"
#include "driver_library.h"
#include "io_messages.h"
#include "listener.h"
#include "stand_in_fixture.h"
#include "test_support.h"

using test::Driver;

namespace {

using test::Link;

// Template 0 stores: UTF-8 and 8-bit data, a ^FH field. Template 1 has a tag in a position.
const char* const kTemplates = "[BEGIN] item\r\n"
                               "^XA^CI28^LL406^FO10,10^A0N,30^FD&1^FS^FO10,50^FH^FD_41&2^FS^XZ\r\n"
                               "[END]\r\n"
                               "[BEGIN] placed\r\n"
                               "^XA^FO&3,10^FD&1^FS^XZ\r\n"
                               "[END]\r\n";

class StoredE2E : public test::StandInTest<::testing::TestWithParam<Link>> {
  protected:
    void TearDown() override {
        StandInTest::TearDown();
        EXPECT_EQ(hvLiveCount(), m_live) << "values leaked";
    }

    void Start(const char* templates, unsigned timeoutMs = 300) {
        Driver().StopComm(0, 0, 0, 0);
        CConfigData bag;
        PutLink(bag);
        bag.PutUInt("IO.TimeoutMs", timeoutMs);
        bag.PutUInt("IO.RecoverPeriodSec", 0);
        bag.PutUInt("IO.Status.MaxAgeMs", 0);
        bag.PutInt("Zebra.StoredFormats", 1);
        bag.PutStr("Zebra.ConfigFile", templates);
        StartWith(bag);
    }
    void Set(uint16_t variable, const std::string& text) {
        hvSetString(m_value, text.c_str());
        IORequest w = test::MakeRequest(6, 0, variable);
        ASSERT_EQ(Driver().IO(&w, m_value), 1);
    }
    int16_t Print(uint16_t label) {
        IORequest r = test::MakeRequest(6, 1, label, 0);
        return Driver().IO(&r, m_value);
    }
    // The printer's status: its answer follows everything sent before, so the stand-in has
    // taken every label by then.
    int16_t Status() {
        IORequest r = test::MakeRequest(5, 65535, 0, 4, 1);
        return Driver().IO(&r, m_value);
    }
    // The stand-in's lines that match pattern, with its first group.
    std::vector<std::string> Shown(const std::string& pattern) {
        const std::string text = test::ReadFile(m_shownPath);
        std::vector<std::string> out;
        const std::regex re(pattern);
        for (auto it = std::sregex_iterator(text.begin(), text.end(), re);
             it != std::sregex_iterator(); ++it)
            out.push_back((*it)[1].str());
        return out;
    }
};

const std::string kGroesse = "Gr\xC3\xB6\xC3\x9F"
                             "e";

std::string ItemLabel(const std::string& one, const std::string& two) {
    return "^XA^CI28^LL406^FO10,10^A0N,30^FD" + one + "^FS^FO10,50^FH^FD_41" + two + "^FS^XZ";
}

TEST_P(StoredE2E, RecallsPrintTheWholeLabelsAndEveryByteIsCounted) {
    Start(kTemplates);
    const std::vector<std::pair<std::string, std::string>> rows = {
        {kGroesse, "caf\xE9"}, {"Acme", "x"}, {"", "_42"}};
    for (const auto& [one, two] : rows) {
        Set(1, one);
        Set(2, two);
        ASSERT_EQ(Print(0), 1);
    }
    ASSERT_EQ(Status(), 1);
    const std::vector<std::string> labels = m_printer->Labels();
    ASSERT_EQ(labels.size(), rows.size());
    for (size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(labels[i], ItemLabel(rows[i].first, rows[i].second));
    const std::vector<std::string> stored = Shown("format (R:[0-9A-Z]{6}\\.ZPL) stored: ");
    ASSERT_EQ(stored.size(), 1u) << test::ReadFile(m_shownPath);
    // Every byte sent: one download, one directory query, the recalls (no label went out
    // whole) and the status query.
    double bytes = 0;
    for (const std::string& n : Shown("format R:\\w+\\.ZPL stored: (\\d+) bytes"))
        bytes += std::stod(n);
    for (const std::string& n : Shown("directory of R: asked: (\\d+) bytes"))
        bytes += std::stod(n);
    for (const std::string& n : Shown("recall of R:\\w+\\.ZPL: (\\d+) bytes"))
        bytes += std::stod(n);
    EXPECT_EQ(Shown("recall of R:\\w+\\.ZPL: (\\d+) bytes").size(), rows.size());
    EXPECT_EQ(Shown("directory of R: asked: (\\d+) bytes").size(), 1u);
    EXPECT_EQ(BytesSent(), bytes + 3) << "and the status query, ~HS";
    const size_t recall = ("^XA^XF" + stored[0] + "^FN1^FD^FS^FN2^FH^FD^FS^XZ").size();
    EXPECT_EQ(Shown("recall of R:\\w+\\.ZPL: (\\d+) bytes").back(), std::to_string(recall + 6));
}

TEST_P(StoredE2E, ATemplateWithATagInAPositionPrintsWholeAndSaysWhyOnce) {
    Start(kTemplates);
    Set(1, "Acme");
    Set(3, "25");
    ASSERT_EQ(Print(1), 1);
    ASSERT_EQ(Print(1), 1);
    ASSERT_EQ(Status(), 1);
    EXPECT_EQ(m_printer->Labels(),
              (std::vector<std::string>{"^XA^FO25,10^FDAcme^FS^XZ", "^XA^FO25,10^FDAcme^FS^XZ"}));
    EXPECT_TRUE(Shown("(format|recall|directory) ").empty());
    const std::vector<std::string> why = test::TextsOf(Messages(), IO_MSG_FORMAT_WHOLE);
    EXPECT_EQ(why, (std::vector<std::string>{"template 1 is sent whole, not as a stored format: "
                                             "tag &3 is in ^FO, not in field data (line 1)"}));
}

TEST_P(StoredE2E, ARestartedPrinterBehindTheOpenLinkGetsTheFormatBeforeTheNextRecall) {
    Start(kTemplates);
    Set(1, "one");
    Set(2, "1");
    ASSERT_EQ(Print(0), 1);
    ASSERT_EQ(Status(), 1);
    // The printer restarts; the link stays open. Its first status answer after that is cut
    // off, as a printer that is still starting answers.
    m_printer->Control("restart");
    m_printer->Control("cut 5");
    EXPECT_NE(Status(), 1);
    // While it answers in pieces, its directory is no proof: no recall goes out.
    Messages();
    EXPECT_EQ(Print(0), -1);
    const std::vector<std::string> why = test::TextsOf(Messages(), IO_MSG_FORMAT_FAILED);
    EXPECT_EQ(why, std::vector<std::string>{"label not sent: the printer's answer to "
                                            "^XA^HWR:*.ZPL^XZ was not a whole directory"});
    m_printer->Control("cut 0");
    Set(1, "two");
    ASSERT_EQ(Print(0), 1);
    ASSERT_EQ(Status(), 1);
    EXPECT_EQ(m_printer->Labels().back(), ItemLabel("two", "1"));
    // A restart ends a TCP connection as it does on a printer: the new connection gets the
    // format, and again after the directory answer that came in pieces. A serial line stays
    // open through the restart.
    EXPECT_EQ(Shown("format (R:\\w+\\.ZPL) stored").size(), GetParam() == Link::Tcp ? 3u : 2u)
        << test::ReadFile(m_shownPath);
    EXPECT_TRUE(Shown("(a format this printer does not hold)").empty());
}

// Another printer process takes the link's place (TCP: the same port; serial: the same path):
// the link is found lost before the label is made, and the format goes out first.
TEST_P(StoredE2E, APrinterBehindANewConnectionGetsTheFormatFirst) {
    Start(kTemplates);
    Set(1, "one");
    Set(2, "1");
    ASSERT_EQ(Print(0), 1);
    ASSERT_EQ(Status(), 1);
    const host::ListenOptions o = Options(m_printer->Port());
    StopPrinter();
    ServePrinter(o);
    Set(1, "two");
    ASSERT_EQ(Print(0), 1);
    ASSERT_EQ(Status(), 1);
    EXPECT_EQ(m_printer->Labels(), std::vector<std::string>{ItemLabel("two", "1")});
    EXPECT_EQ(Shown("format (R:\\w+\\.ZPL) stored").size(), 2u) << test::ReadFile(m_shownPath);
    EXPECT_TRUE(Shown("(a format this printer does not hold)").empty());
}

// Formats that fill the printer's memory: the one that does not fit fails its print with the
// cause, and no recall of it goes out.
TEST_P(StoredE2E, AFormatThePrinterCannotHoldFailsThePrintWithTheCause) {
    std::string templates;
    const std::string filler = "^FX" + std::string(400 * 1024, 'x') + "^FS";
    for (int i = 0; i < 3; ++i)
        templates += "[BEGIN] big\r\n^XA" + filler + "^FO" + std::to_string(i) +
                     ",1^FD&1^FS^XZ\r\n[END]\r\n";
    // The stand-in parses 400 KiB a format before it answers the directory query: under a
    // sanitizer on a busy machine that takes more than the other cases' 300 ms.
    Start(templates.c_str(), 3000);
    Set(1, "x");
    ASSERT_EQ(Print(0), 1);
    ASSERT_EQ(Print(1), 1);
    Messages();
    EXPECT_EQ(Print(2), -1);
    const std::vector<std::string> why = test::TextsOf(Messages(), IO_MSG_FORMAT_FAILED);
    ASSERT_EQ(why.size(), 1u);
    EXPECT_TRUE(std::regex_match(why[0], std::regex("label not sent: the printer did not store "
                                                    "R:\\w{6}\\.ZPL \\(409[0-9]{3} bytes; "
                                                    "[0-9]+ bytes free on R:\\)")))
        << why[0];
    ASSERT_EQ(Status(), 1);
    EXPECT_EQ(m_printer->Labels().size(), 2u);
    EXPECT_EQ(Shown("format R:\\w+\\.ZPL (not stored): ").size(), 1u);
    EXPECT_EQ(Shown("(recall) of ").size(), 2u);
}

TEST_P(StoredE2E, AnEditedTemplateIsDownloadedUnderItsNewName) {
    Start(kTemplates);
    Set(1, "one");
    ASSERT_EQ(Print(0), 1);
    std::string edited = kTemplates;
    edited.replace(edited.find("^FO10,50"), 8, "^FO10,60");
    Start(edited.c_str());
    Set(1, "two");
    Set(2, "");
    ASSERT_EQ(Print(0), 1);
    ASSERT_EQ(Status(), 1);
    const std::vector<std::string> stored = Shown("format (R:\\w+\\.ZPL) stored");
    ASSERT_EQ(stored.size(), 2u);
    EXPECT_NE(stored[0], stored[1]);
    std::string expected = ItemLabel("two", "");
    expected.replace(expected.find("^FO10,50"), 8, "^FO10,60");
    EXPECT_EQ(m_printer->Labels().back(), expected);
    EXPECT_TRUE(Shown("(a format this printer does not hold)").empty());
}

INSTANTIATE_TEST_SUITE_P(Links, StoredE2E, ::testing::Values(Link::Tcp, Link::Serial),
                         test::LinkName);

} // namespace
