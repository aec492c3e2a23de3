// Templates as stored formats: which can be stored and why not, the bytes of the download and
// of the recall, the printer's directory answer, and the session that decides when a format
// goes out (with a printer and a clock of the test's own).
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "stored_format.h"
#include "stored_session.h"
#include "subst.h"

namespace {

constexpr size_t kCount = 51;

struct Variables {
    LabelVariable v[kCount];
    Variables& Text(unsigned i, std::string s) {
        v[i].kind = LabelVariable::Kind::Text;
        v[i].text = std::move(s);
        return *this;
    }
    Variables& Number(unsigned i, double d) {
        v[i].kind = LabelVariable::Kind::Number;
        v[i].number = d;
        return *this;
    }
};

std::string Recall(const StoredFormatPlan& plan, std::string_view body, const Variables& vars,
                   uint16_t decimals = 0) {
    CLabelText out;
    AppendStoredRecall(plan, body, decimals, vars.v, kCount, out);
    return std::string(out.Data(), out.Size());
}

std::string Full(std::string_view body, const Variables& vars, uint16_t decimals = 0) {
    CLabelText out;
    EXPECT_EQ(SubstConfStringInto(body, out, decimals, vars.v, kCount), 1);
    return std::string(out.Data(), out.Size());
}

// The name of a plan's file without device and extension.
std::string NameOf(const StoredFormatPlan& p) {
    return p.file.substr(2, p.file.size() - 6);
}

struct Storable {
    const char* name;
    std::string body;
    std::string format;                // what the download holds between its ^FS and ^XZ
    std::vector<std::string> recalled; // each field of the recall, without its ^FS
};

void PrintTo(const Storable& s, std::ostream* os) {
    *os << s.name;
}

class StorableTemplates : public ::testing::TestWithParam<Storable> {};

// The variables every row uses: texts that are bytes of every kind, a number.
Variables RowVariables() {
    Variables vars;
    vars.Text(1, "Acme")
        .Text(2, "Gr\xC3\xB6\xC3\x9F"
                 "e")
        .Text(3, "caf\xE9")
        .Number(4, 12.5)
        .Text(5, "a_2Fb");
    return vars;
}

TEST_P(StorableTemplates, DownloadHoldsTheFieldsAsNumbersAndTheRecallTheirData) {
    const Storable& s = GetParam();
    const StoredFormatPlan plan = PlanStoredFormat(s.body, "R:");
    ASSERT_TRUE(plan.storable) << plan.reason;
    const std::string name = NameOf(plan);
    ASSERT_EQ(name.size(), 6u);
    for (char c : name)
        EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z')) << name;
    EXPECT_EQ(plan.download, "^XA^DFR:" + name + ".ZPL^FS" + s.format + "^XZ");
    std::string recall = "^XA^XFR:" + name + ".ZPL";
    for (size_t i = 0; i < s.recalled.size(); ++i)
        recall += "^FN" + std::to_string(i + 1) + s.recalled[i] + "^FS";
    EXPECT_EQ(Recall(plan, s.body, RowVariables(), 1), recall + "^XZ");
}

const Storable kStorable[] = {
    {"ShippingLikeFields",
     "^XA\r\n^FO40,40^A0N,36,36^FDShip to:^FS\r\n^FO40,90^A0N,56,56^FD&1^FS\r\n"
     "^FO40,620^FDWeight: &4 kg^FS\r\n^XZ\r\n",
     "\r\n^FO40,40^A0N,36,36^FDShip to:^FS\r\n^FO40,90^A0N,56,56^FN1^FS\r\n"
     "^FO40,620^FN2^FS\r\n",
     {"^FDAcme", "^FDWeight: 12.5 kg"}},
    {"NoTagsAtAll", "^XA^FO1,1^FDfixed^FS^XZ", "^FO1,1^FDfixed^FS", {}},
    {"Utf8And8BitBytesPassUnchanged",
     "^XA^CI28^FO1,1^FD&2 &3^FS^XZ",
     "^CI28^FO1,1^FN1^FS",
     {"^FDGr\xC3\xB6\xC3\x9F"
      "e caf\xE9"}},
    {"HexFieldTakesItsFHAlong",
     "^XA^FO1,1^BQN,2,8^FH^FDQA,https:_2F_2Fx/&1^FS^XZ",
     "^FO1,1^BQN,2,8^FN1^FS",
     {"^FH^FDQA,https:_2F_2Fx/Acme"}},
    {"OwnHexIndicatorKept", "^XA^FO1,1^FH#^FD#41&1^FS^XZ", "^FO1,1^FN1^FS", {"^FH#^FD#41Acme"}},
    {"TextDataEscapesStayAsWritten", "^XA^FO1,1^FH^FD&5^FS^XZ", "^FO1,1^FN1^FS", {"^FH^FDa_2Fb"}},
    {"HexOfAFieldWithoutTagsStays",
     "^XA^FH^FD_41^FS^FO1,1^FD&1^FS^XZ",
     "^FH^FD_41^FS^FO1,1^FN1^FS",
     {"^FDAcme"}},
    {"TildeInFieldDataIsText", "^XA^FO1,1^FD~&1~^FS^XZ", "^FO1,1^FN1^FS", {"^FD~Acme~"}},
    {"AmpersandWithoutDigitIsText",
     "^XA^FO1,1^FDA & B &1^FS^XZ",
     "^FO1,1^FN1^FS",
     {"^FDA & B Acme"}},
    {"TagAtTheEndOfData",
     "^XA^FO1,1^FD&1^FS^FO2,2^FD&1&4^FS^XZ",
     "^FO1,1^FN1^FS^FO2,2^FN2^FS",
     {"^FDAcme", "^FDAcme12.5"}},
    {"LowerCaseCommands", "^xa^fo1,1^fd&1^fs^xz", "^fo1,1^FN1^fs", {"^FDAcme"}},
};

INSTANTIATE_TEST_SUITE_P(Templates, StorableTemplates, ::testing::ValuesIn(kStorable),
                         [](const ::testing::TestParamInfo<Storable>& p) {
                             return std::string(p.param.name);
                         });

struct Whole {
    const char* name;
    std::string body;
    std::string reason;
};

void PrintTo(const Whole& w, std::ostream* os) {
    *os << w.name;
}

class WholeTemplates : public ::testing::TestWithParam<Whole> {};

TEST_P(WholeTemplates, AreRefusedWithTheirReason) {
    const StoredFormatPlan plan = PlanStoredFormat(GetParam().body, "R:");
    EXPECT_FALSE(plan.storable);
    EXPECT_EQ(StoredFormatReason(plan, GetParam().body), GetParam().reason);
    EXPECT_TRUE(plan.download.empty());
}

const Whole kWhole[] = {
    {"TagInAPosition", "^XA\r\n^FO&1,40^FDx^FS\r\n^XZ",
     "tag &1 is in ^FO, not in field data (line 2)"},
    {"TagInABarcodesParameters", "^XA^FO1,1^BCN,&12,Y^FD&1^FS^XZ",
     "tag &12 is in ^BC, not in field data (line 1)"},
    {"TagInAGraphicsParameters", "^XA\r\n\r\n^FO1,1^GB&3,4,4^FS^XZ",
     "tag &3 is in ^GB, not in field data (line 3)"},
    {"TagInTheQuantity", "^XA^FO1,1^FD&1^FS^PQ&2^XZ",
     "tag &2 is in ^PQ, not in field data (line 1)"},
    {"TagInTheHexIndicator", "^XA^FH&1^FD&2^FS^XZ", "tag &1 is in ^FH, not in field data (line 1)"},
    {"TagInAComment", "^XA^FX&1^FS^XZ", "tag &1 is in ^FX, not in field data (line 1)"},
    {"TagInVariableFieldData", "^XA^FV&1^FS^XZ", "tag &1 is in ^FV, not in field data (line 1)"},
    {"TagBeforeTheLabel", "&1^XA^FDx^FS^XZ", "it does not start with ^XA (line 1)"},
    {"TagAfterTheLabel", "^XA^FDx^FS^XZ\r\n&1\r\n",
     "tag &1 is in text after ^XZ, not in field data (line 2)"},
    {"TwoLabels", "^XA^FD&1^FS^XZ\r\n^XA^FDx^FS^XZ", "it holds more than one label (line 1)"},
    {"NoEnd", "^XA^FD&1^FS", "it does not end with ^XZ"},
    {"ControlCommandInside", "^XA~SD20^FD&1^FS^XZ",
     "~SD acts when the printer receives it and cannot be stored (line 1)"},
    {"PrefixChange", "^XA^CC!!FD&1!FS!XZ", "^CC changes how the printer reads commands (line 1)"},
    {"AlreadyStored", "^XA^XFR:A.ZPL^FN1^FD&1^FS^XZ",
     "^XF already works with stored formats (line 1)"},
    {"BinaryGraphic", "^XA^GFB,2,2,1,^^^FD&1^FS^XZ",
     "binary ^GF data cannot be told apart from commands (line 1)"},
    {"UnfinishedTagAtTheEnd", "^XA^FDx^FS^XZ&", "it ends in an unfinished tag (line 1)"},
};

INSTANTIATE_TEST_SUITE_P(Templates, WholeTemplates, ::testing::ValuesIn(kWhole),
                         [](const ::testing::TestParamInfo<Whole>& p) {
                             return std::string(p.param.name);
                         });

TEST(StoredFormatName, FollowsTheTextAndTheDevice) {
    const std::string body = "^XA^FO1,1^FD&1^FS^XZ";
    const StoredFormatPlan a = PlanStoredFormat(body, "R:");
    // Edited anywhere, even where no field is: a format of its own.
    const StoredFormatPlan edited = PlanStoredFormat("^XA^FO1,2^FD&1^FS^XZ", "R:");
    const StoredFormatPlan again = PlanStoredFormat(body, "R:");
    const StoredFormatPlan flash = PlanStoredFormat(body, "E:");
    EXPECT_NE(a.file, edited.file);
    EXPECT_EQ(a.file, again.file);
    EXPECT_EQ(flash.file, "E:" + a.file.substr(2));
    EXPECT_EQ(flash.download.substr(0, 9), "^XA^DFE:" + a.file.substr(2, 1));
}

TEST(StoredFormatRecall, NumbersAndDroppedTagsAsTheWholeLabelHasThem) {
    const std::string body = "^XA^FO1,1^FD&1|&99|&07|&8^FS^XZ";
    Variables vars;
    vars.Number(1, -2.345).Number(7, 3).Text(8, "&1");
    const StoredFormatPlan plan = PlanStoredFormat(body, "R:");
    ASSERT_TRUE(plan.storable) << plan.reason;
    const std::string full = Full(body, vars, 2);
    const std::string data =
        full.substr(full.find("^FD") + 3, full.find("^FS") - full.find("^FD") - 3);
    EXPECT_EQ(data, "-2.35||3.00|&1"); // a text's "&1" is not read again
    EXPECT_EQ(Recall(plan, body, vars, 2), "^XA^XF" + plan.file + "^FN1^FD" + data + "^FS^XZ");
}

TEST(StoredFormatDevice, AcceptsTheMemoryDevicesOnly) {
    const std::pair<const char*, const char*> cases[] = {
        {"R:", "R:"}, {"e", "E:"}, {"b:", "B:"}, {"A:", "A:"}, {"", ""},
        {"Z:", ""},   {"R", "R:"}, {"R:X", ""},  {"RR", ""},
    };
    for (const auto& [in, out] : cases)
        EXPECT_EQ(StoredFormatDevice(in), out) << in;
}

TEST(StoredDirectory, ReadsTheListingOfAPrinter) {
    std::vector<std::string> files;
    const std::string answer = "\x02\r\nDIR R: \r\n* K3F9QZ.ZPL     315     \r\n"
                               "*  ARIAL.FNT  49140\r\n*E:OTHER.ZPL 10\r\n\r\n"
                               "-1048261 bytes free\r\n\x03\r\n";
    ASSERT_TRUE(ParseStoredDirectory(answer, "E:", files));
    EXPECT_EQ(files, (std::vector<std::string>{"R:K3F9QZ.ZPL", "R:ARIAL.FNT", "E:OTHER.ZPL"}));
    ASSERT_TRUE(ParseStoredDirectory("\x02\r\n\r\n-5 bytes free\r\n\x03", "E:", files));
    EXPECT_TRUE(files.empty());
    for (const char* cut : {"", "\x02\r\nDIR R: \r\n* K3F9QZ.ZPL 315", "DIR R:\x03"})
        EXPECT_FALSE(ParseStoredDirectory(cut, "R:", files)) << cut;
    EXPECT_EQ(StoredDirectoryQuery("B:"), "^XA^HWB:*.ZPL^XZ");
}

// A printer behind a link: it keeps what a download stores, lists it, and can be restarted,
// unplugged for a new connection, made silent or short of memory.
class FakePrinter : public IStoredFormatLink {
  public:
    HRESULT Send(const std::string& bytes) override {
        sent.push_back(bytes);
        if (failSends)
            return E_FAIL;
        if (bytes.rfind("^XA^DF", 0) == 0 && !full)
            held.push_back(bytes.substr(6, bytes.find("^FS") - 6));
        return S_OK;
    }
    HRESULT Ask(const std::string& bytes, std::string& reply) override {
        sent.push_back(bytes);
        if (!answers)
            return E_NOTIMPL;
        if (silent)
            return E_FAIL;
        reply = "\x02\r\nDIR R: \r\n";
        for (const std::string& f : held)
            reply += "* " + f.substr(2) + "  100\r\n";
        reply += "\r\n-7000 bytes free\r\n\x03\r\n";
        return S_OK;
    }
    uint64_t Connections(bool) override { return connections; }

    void Restart() { held.clear(); }
    size_t Downloads() const { return Count("^XA^DF"); }
    size_t Queries() const { return Count("^XA^HW"); }
    size_t Count(const std::string& start) const {
        size_t n = 0;
        for (const std::string& s : sent)
            n += s.rfind(start, 0) == 0 ? 1 : 0;
        return n;
    }

    std::vector<std::string> sent;
    std::vector<std::string> held;
    uint64_t connections = 1;
    bool answers = true;
    bool silent = false;
    bool full = false;
    bool failSends = false;
};

CStoredFormatSession::Clock::time_point g_now{};
CStoredFormatSession::Clock::time_point TestNow() {
    return g_now;
}

class Session : public ::testing::Test {
  protected:
    void SetUp() override {
        g_now = CStoredFormatSession::Clock::time_point{} + std::chrono::hours(1);
    }
    // One label: Prepare, then the recall as the driver would send it.
    bool Print(const StoredFormatPlan& plan, std::string* cause = nullptr) {
        std::string why;
        const bool ok = m_session.Prepare(m_printer, plan, why);
        if (cause)
            *cause = why;
        if (ok)
            m_recalled = m_session.Recalled(
                m_printer, SUCCEEDED(m_printer.Send("^XA^XF" + plan.file + "^XZ")));
        return ok;
    }
    void Wait(std::chrono::milliseconds ms) { g_now += ms; }

    FakePrinter m_printer;
    CStoredFormatSession m_session{&TestNow};
    bool m_recalled = false;
    const StoredFormatPlan m_a = PlanStoredFormat("^XA^FD&1^FS^XZ", "R:");
    const StoredFormatPlan m_b = PlanStoredFormat("^XA^FO1,1^FD&2^FS^XZ", "R:");
};

TEST_F(Session, DownloadsOncePerConnectionConfirmedByTheDirectory) {
    ASSERT_TRUE(Print(m_a));
    EXPECT_EQ(m_printer.sent[0], m_a.download);
    EXPECT_EQ(m_printer.sent[1], "^XA^HWR:*.ZPL^XZ");
    for (int i = 0; i < 5; ++i) {
        Wait(std::chrono::milliseconds(200));
        ASSERT_TRUE(Print(m_a));
    }
    ASSERT_TRUE(Print(m_b));
    EXPECT_EQ(m_printer.Downloads(), 2u);
    EXPECT_EQ(m_printer.Queries(), 2u);
    // A reconnect: the printer there may be another, or restarted, whatever its directory.
    m_printer.connections = 2;
    ASSERT_TRUE(Print(m_a));
    EXPECT_EQ(m_printer.Downloads(), 3u);
    EXPECT_EQ(m_session.OverheadBytes(), 2 * m_a.download.size() + m_b.download.size() + 3 * 16);
}

TEST_F(Session, AQuietLineOrAFailedAnswerMakesItLookAgain) {
    ASSERT_TRUE(Print(m_a));
    const auto restartAfter = [&](auto&& suspicion) {
        const size_t downloads = m_printer.Downloads();
        const size_t queries = m_printer.Queries();
        m_printer.Restart();
        suspicion();
        EXPECT_TRUE(Print(m_a));
        EXPECT_EQ(m_printer.Queries(), queries + 2) << "one look, one confirmation";
        EXPECT_EQ(m_printer.Downloads(), downloads + 1);
        // The recall follows the download, never the other way round.
        EXPECT_EQ(m_printer.sent.back(), "^XA^XF" + m_a.file + "^XZ");
        EXPECT_EQ(m_printer.sent[m_printer.sent.size() - 3], m_a.download);
    };
    restartAfter([&] { Wait(CStoredFormatSession::kQuietMs); });
    restartAfter([&] { m_session.StatusFailed(); });
    restartAfter([&] { m_session.Sent(false); });
    // Busy and unsuspected: no question at all, even just short of quiet.
    const size_t queries = m_printer.Queries();
    Wait(CStoredFormatSession::kQuietMs - std::chrono::milliseconds(1));
    ASSERT_TRUE(Print(m_a));
    EXPECT_EQ(m_printer.Queries(), queries);
    // A printer that kept its format after a quiet spell is asked, not sent it again.
    Wait(CStoredFormatSession::kQuietMs);
    const size_t downloads = m_printer.Downloads();
    ASSERT_TRUE(Print(m_a));
    EXPECT_EQ(m_printer.Queries(), queries + 1);
    EXPECT_EQ(m_printer.Downloads(), downloads);
}

TEST_F(Session, FailuresStopTheRecallWithTheirCause) {
    std::string cause;
    m_printer.full = true;
    EXPECT_FALSE(Print(m_a, &cause));
    EXPECT_EQ(cause, "the printer did not store " + m_a.file + " (" +
                         std::to_string(m_a.download.size()) + " bytes; 7000 bytes free on R:)");
    m_printer.full = false;
    m_printer.silent = true;
    EXPECT_FALSE(Print(m_a, &cause));
    EXPECT_EQ(cause, "the printer did not answer the directory query ^XA^HWR:*.ZPL^XZ");
    m_printer.silent = false;
    m_printer.failSends = true;
    EXPECT_FALSE(Print(m_a, &cause));
    EXPECT_EQ(cause, "the download of " + m_a.file + " (" + std::to_string(m_a.download.size()) +
                         " bytes) failed");
    m_printer.failSends = false;
    // No recall went out in any of them.
    EXPECT_EQ(m_printer.Count("^XA^XF"), 0u);
    EXPECT_TRUE(Print(m_a));
    // Once held, a silent printer after a failed status answer still gets no recall.
    m_session.StatusFailed();
    m_printer.silent = true;
    EXPECT_FALSE(Print(m_a, &cause));
    EXPECT_EQ(m_printer.Count("^XA^XF"), 1u);
}

TEST_F(Session, ARecallThatWentOverANewConnectionIsNotTakenForPrinted) {
    ASSERT_TRUE(Print(m_a));
    EXPECT_TRUE(m_recalled);
    // The link is found lost, and made again, only by the recall's own send.
    struct Reconnecting : FakePrinter {
        HRESULT Send(const std::string& bytes) override {
            if (bytes.rfind("^XA^XF", 0) == 0 && reconnectOnRecall) {
                ++connections;
                held.clear();
                reconnectOnRecall = false;
            }
            return FakePrinter::Send(bytes);
        }
        bool reconnectOnRecall = true;
    };
    Reconnecting printer;
    CStoredFormatSession session{&TestNow};
    std::string cause;
    ASSERT_TRUE(session.Prepare(printer, m_a, cause)) << cause;
    EXPECT_FALSE(session.Recalled(printer, SUCCEEDED(printer.Send("^XA^XF" + m_a.file + "^XZ"))));
    ASSERT_TRUE(session.Prepare(printer, m_a, cause)) << cause;
    EXPECT_EQ(printer.Downloads(), 2u) << "the new connection gets the format";
    EXPECT_TRUE(session.Recalled(printer, SUCCEEDED(printer.Send("^XA^XF" + m_a.file + "^XZ"))));
}

TEST_F(Session, ALinkThatCannotAnswerGetsTheFormatOncePerConnection) {
    m_printer.answers = false;
    ASSERT_TRUE(Print(m_a));
    Wait(CStoredFormatSession::kQuietMs * 3);
    m_session.StatusFailed();
    ASSERT_TRUE(Print(m_a));
    EXPECT_EQ(m_printer.Downloads(), 1u);
    EXPECT_EQ(m_printer.Queries(), 1u) << "asked once, to learn that it cannot answer";
    m_printer.connections = 5;
    ASSERT_TRUE(Print(m_a));
    EXPECT_EQ(m_printer.Downloads(), 2u);
}

} // namespace
