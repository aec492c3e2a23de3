// The "~HS" answer parser: answers shaped as printers send them, cut ones and garbled ones.
#include "host_status.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// A healthy idle printer: 9600 8N1 settings, 1218-dot labels, tear-off, thermal transfer.
const std::string kHealthy = "\x02"
                             "030,0,0,1218,000,0,0,0,000,0,0,0\x03\r\n"
                             "\x02"
                             "001,0,0,0,1,2,6,0,00000000,1,000\x03\r\n"
                             "\x02"
                             "1234,0\x03\r\n";

// Parses a reply that must be complete and returns its fields, so a test can check one member in a
// single expression. The expectation inside is non-fatal, because gtest's ASSERT macros need a
// function returning void: after a failed parse the caller still gets s, and its own checks run on
// whatever s then holds.
IOHostStatus Parsed(const std::string& reply) {
    IOHostStatus s;
    std::string error;
    EXPECT_EQ(IOParseHostStatus(reply.data(), reply.size(), s, error), IOHostStatusResult::Complete)
        << error;
    return s;
}

// Numbers are read as decimal whatever their padding: "030" gives 30, where a reader that took the
// leading zero for octal would give 24.
TEST(HostStatus, HealthyPrinterReadsFieldByField) {
    const IOHostStatus s = Parsed(kHealthy);
    EXPECT_EQ(s.commSettings, 30);
    EXPECT_FALSE(s.paperOut);
    EXPECT_EQ(s.labelLengthDots, 1218);
    EXPECT_EQ(s.formatsInBuffer, 0);
    EXPECT_EQ(s.functionSettings, 1);
    EXPECT_TRUE(s.thermalTransfer);
    // The mode is compared as a character, not as the number 2, since a mode may also be a letter.
    EXPECT_EQ(s.printMode, '2');
    EXPECT_EQ(s.printWidthMode, 6);
    EXPECT_TRUE(s.formatWhilePrinting);
    EXPECT_EQ(s.password, 1234);
    EXPECT_FALSE(s.staticRam);
    EXPECT_TRUE(s.Ready());
    EXPECT_EQ(s.NotReadyText(), "");
}

// Each condition on its own, in the field where the printer reports it: the others stay clear.
TEST(HostStatus, EachConditionComesFromItsOwnField) {
    // One row of the table: the first two lines of a reply without their framing, and the one flag
    // they should set. The pointer to member lets a row name a field of IOHostStatus as data, so
    // one loop can check all rows.
    struct Case {
        std::string line1, line2;
        bool IOHostStatus::*flag;
        const char* text; // of NotReadyText, "" for a flag that does not stop printing
    };
    // The clean lines that the rows start from. A row replaces one of them with a copy that has
    // its condition's field set to 1; the label waiting row also changes the print mode to 1,
    // which none of the flags checked here reflects.
    const std::string l1 = "030,0,0,1218,000,0,0,0,000,0,0,0";
    const std::string l2 = "001,0,0,0,1,2,6,0,00000000,1,000";
    const Case cases[] = {
        {"030,1,0,1218,000,0,0,0,000,0,0,0", l2, &IOHostStatus::paperOut, "paper out"},
        {"030,0,1,1218,000,0,0,0,000,0,0,0", l2, &IOHostStatus::paused, "paused"},
        {l1, "001,0,1,0,1,2,6,0,00000000,1,000", &IOHostStatus::headOpen, "head open"},
        {l1, "001,0,0,1,1,2,6,0,00000000,1,000", &IOHostStatus::ribbonOut, "ribbon out"},
        {"030,0,0,1218,000,1,0,0,000,0,0,0", l2, &IOHostStatus::bufferFull, "receive buffer full"},
        {"030,0,0,1218,000,0,0,0,000,0,1,0", l2, &IOHostStatus::underTemperature,
         "under temperature"},
        {"030,0,0,1218,000,0,0,0,000,0,0,1", l2, &IOHostStatus::overTemperature,
         "over temperature"},
        {"030,0,0,1218,000,0,0,0,000,1,0,0", l2, &IOHostStatus::corruptRam, "corrupt RAM"},
        {"030,0,0,1218,000,0,1,0,000,0,0,0", l2, &IOHostStatus::diagnosticMode, ""},
        {"030,0,0,1218,000,0,0,1,000,0,0,0", l2, &IOHostStatus::partialFormat, ""},
        {l1, "001,0,0,0,1,1,6,1,00000000,1,000", &IOHostStatus::labelWaiting, ""},
    };
    // The same flags as in the table above; a new flag must go into both to be covered. The
    // thermal transfer and format-while-printing flags cannot join, as l2 turns them on in every
    // row.
    bool IOHostStatus::*const all[] = {
        &IOHostStatus::paperOut,        &IOHostStatus::paused,      &IOHostStatus::headOpen,
        &IOHostStatus::ribbonOut,       &IOHostStatus::bufferFull,  &IOHostStatus::underTemperature,
        &IOHostStatus::overTemperature, &IOHostStatus::corruptRam,  &IOHostStatus::diagnosticMode,
        &IOHostStatus::partialFormat,   &IOHostStatus::labelWaiting};
    for (const Case& c : cases) {
        // The literal is split before 1234 because a hex escape takes in every hex digit that
        // follows: "\x021234" would be read as one oversized character.
        const IOHostStatus s = Parsed("\x02" + c.line1 + "\x03\r\n\x02" + c.line2 +
                                      "\x03\r\n\x02"
                                      "1234,0\x03\r\n");
        // Checking all flags in every row catches swapped fields: if paused were read from field
        // 2, the paper out row would fail on both flags.
        for (bool IOHostStatus::*flag : all)
            EXPECT_EQ(s.*flag, flag == c.flag) << c.line1 << " / " << c.line2;
        EXPECT_EQ(s.NotReadyText(), c.text);
        // Ready must agree with the text: the last three rows set a flag, yet have no text and
        // leave the printer ready.
        EXPECT_EQ(s.Ready(), std::string(c.text).empty());
    }
}

TEST(HostStatus, CountsAndEveryStoppingConditionAtOnce) {
    const IOHostStatus s = Parsed("\x02"
                                  "030,1,1,0812,012,1,0,1,000,1,1,1\x03\r\n"
                                  "\x02"
                                  "001,0,1,1,0,1,6,1,00000250,1,003\x03\r\n"
                                  "\x02"
                                  "0000,1\x03\r\n");
    EXPECT_EQ(s.labelLengthDots, 812);
    EXPECT_EQ(s.formatsInBuffer, 12);
    EXPECT_EQ(s.labelsRemaining, 250);
    EXPECT_EQ(s.graphicsStored, 3);
    EXPECT_EQ(s.printMode, '1');
    EXPECT_TRUE(s.staticRam);
    EXPECT_EQ(s.NotReadyText(), "paper out, paused, head open, ribbon out, receive buffer full, "
                                "under temperature, over temperature, corrupt RAM");
}

// What printers send beside the book's form: other paddings, letters for newer print modes,
// line ends left out or LF alone.
TEST(HostStatus, VariantsThatPrintersSend) {
    // Unpadded numbers and a five-digit length: fields are found by their commas, not by fixed
    // columns.
    EXPECT_EQ(Parsed("\x02"
                     "30,0,0,12180,0,0,0,0,0,0,0,0\x03\r\n"
                     "\x02"
                     "1,0,0,0,1,2,6,0,0,1,0\x03\r\n"
                     "\x02"
                     "1234,0\x03\r\n")
                  .labelLengthDots,
              12180);
    EXPECT_EQ(Parsed("\x02"
                     "030,0,0,1218,000,0,0,0,000,0,0,0\x03\r\n"
                     "\x02"
                     "001,0,0,0,1,K,6,0,00000000,1,000\x03\r\n"
                     "\x02"
                     "1234,0\x03\r\n")
                  .printMode,
              'K');
    // The password stands in the third line, so reading it shows that both earlier bare LFs were
    // stepped over.
    EXPECT_EQ(Parsed("\x02"
                     "030,0,0,1218,000,0,0,0,000,0,0,0\x03\n"
                     "\x02"
                     "001,0,0,0,1,2,6,0,00000000,1,000\x03\n"
                     "\x02"
                     "1234,0\x03\n")
                  .password,
              1234);
    EXPECT_EQ(Parsed("\x02"
                     "030,1,0,1218,000,0,0,0,000,0,0,0\x03"
                     "\x02"
                     "001,0,0,0,1,2,6,0,00000000,1,000\x03"
                     "\x02"
                     "1234,0\x03")
                  .paperOut,
              true);
}

// A cut answer is never complete, wherever it is cut, and leaves the fields as they were;
// only the line end of the third line may still be on its way.
TEST(HostStatus, EveryCutIsIncompleteAndReadsNoField) {
    for (size_t n = 0; n < kHealthy.size(); ++n) {
        IOHostStatus s;
        // A value that the reply does not hold, so any write to the field shows up.
        s.labelLengthDots = -7;
        std::string error;
        const IOHostStatusResult r = IOParseHostStatus(kHealthy.data(), n, s, error);
        // kHealthy is 36 + 36 + 10 = 82 bytes. At n = 80 the third ETX is in and just CR LF is
        // outstanding, so 80 and 81 are complete, while 79 still lacks the ETX.
        if (n >= kHealthy.size() - 2) {
            EXPECT_EQ(r, IOHostStatusResult::Complete) << n;
            continue;
        }
        EXPECT_EQ(r, IOHostStatusResult::Incomplete) << n << ": " << error;
        EXPECT_EQ(s.labelLengthDots, -7) << n;
        EXPECT_FALSE(error.empty()) << n;
    }
    IOHostStatus s;
    std::string error;
    // 72 bytes are exactly the first two lines with their line ends, so the cut falls between
    // lines; 20 bytes end within the first.
    EXPECT_EQ(IOParseHostStatus(kHealthy.data(), 72, s, error), IOHostStatusResult::Incomplete);
    EXPECT_EQ(error, "cut after 2 of 3 lines");
    EXPECT_EQ(IOParseHostStatus(kHealthy.data(), 20, s, error), IOHostStatusResult::Incomplete);
    EXPECT_EQ(error, "cut inside line 1");
    // A null pointer is accepted with length 0.
    EXPECT_EQ(IOParseHostStatus(nullptr, 0, s, error), IOHostStatusResult::Incomplete);
    EXPECT_EQ(error, "empty");
}

TEST(HostStatus, GarbledAnswersNameWhatIsWrong) {
    // Well-formed second and third lines, so that in rows that garble the first line nothing else
    // can cause the error.
    const std::string l2 = "\x02"
                           "001,0,0,0,1,2,6,0,00000000,1,000\x03\r\n";
    const std::string l3 = "\x02"
                           "1234,0\x03\r\n";
    struct Case {
        std::string reply;
        const char* error;
    };
    // Lines and fields are counted from 1 in the messages, but byte offsets from 0 at the STX: in
    // the row with a stray 0x02, the STX and 20 characters come before it, hence offset 21. The
    // last row has no ETX either, like a cut reply, but it is already longer than the 108-byte
    // limit, so waiting for more cannot help and it is invalid rather than incomplete.
    const Case cases[] = {
        {"\x02"
         "030,2,0,1218,000,0,0,0,000,0,0,0\x03\r\n" +
             l2 + l3,
         "line 1, field 2 (paper out): \"2\" is not 0 or 1"},
        {"\x02"
         "030,0,0,1218,000,0,0,0,000,0,0\x03\r\n" +
             l2 + l3,
         "line 1 has 11 fields, 12 expected"},
        {"\x02"
         "030,0,0,1218,000,0,0,0,000,0,0,0,0\x03\r\n" +
             l2 + l3,
         "line 1 has 13 fields, 12 expected"},
        {"\x02"
         "030,0,0,,000,0,0,0,000,0,0,0\x03\r\n" +
             l2 + l3,
         "line 1, field 4 (label length): \"\" is empty"},
        {"\x02"
         "030,0,0,12A8,000,0,0,0,000,0,0,0\x03\r\n" +
             l2 + l3,
         "line 1, field 4 (label length): \"12A8\" is not a number"},
        {"\x02"
         "030,0,0,123456789,000,0,0,0,000,0,0,0\x03\r\n" +
             l2 + l3,
         "line 1, field 4 (label length): \"123456789\" has too many digits"},
        {"\x02"
         "030,0,0,1218,000,0,0,0,000,0,0,0\x03\r\n"
         "\x02"
         "001,0,0,0,1,22,6,0,00000000,1,000\x03\r\n" +
             l3,
         "line 2, field 6 (print mode): \"22\" is not one digit or letter"},
        {"030,0,0,1218,000,0,0,0,000,0,0,0\x03\r\n" + l2 + l3,
         "line 1 starts with byte 0x30, not STX"},
        {"\x02"
         "030,0,0,1218,000,0,0,0,000,0,0,0\x03\r\n" +
             l2 +
             "\x02"
             "1234,0\x03\r\nX",
         "1 bytes after the third line"},
        {"\x02"
         "030,0,0,1218,000,0,0,0,000,0,0,0\x03\rX" +
             l2 + l3,
         "line 1 ends with CR and byte 0x58, not CR LF"},
        {"\x02"
         "030,0,0,1218,000,0,0\x02"
         "0,000,0,0,0\x03\r\n" +
             l2 + l3,
         "line 1 holds byte 0x02 at offset 21"},
        {"\x02"
         "030,0,0,1218,000,0,0,0,000,0,0,0\x03\r\n" +
             l2 +
             "\x02"
             "1234,0\x03\r\n" +
             l3,
         "10 bytes after the third line"},
        {"\x02"
         "1234,0\x03\r\n" +
             l2 + l3,
         "line 1 has 2 fields, 12 expected"},
        {"\x02" + std::string(200, '0'), "line 1 runs on past 108 bytes without ETX"},
    };
    for (const Case& c : cases) {
        IOHostStatus s;
        // The rows with extra bytes at the end hold three good lines, password 1234 included, and
        // must still leave -3 here: no field may be stored before the whole reply has been
        // accepted.
        s.password = -3;
        std::string error;
        EXPECT_EQ(IOParseHostStatus(c.reply.data(), c.reply.size(), s, error),
                  IOHostStatusResult::Invalid)
            << c.error;
        // The whole message is compared, so a change to the parser's wording must be made in this
        // table too.
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(s.password, -3) << c.error;
    }
}

} // namespace
