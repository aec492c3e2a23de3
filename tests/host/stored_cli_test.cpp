// "Zebra.StoredFormats" through the program as a user meets it: check names the templates
// that go whole, set knows the settings, render shows the bytes that go out and draws them as
// the whole labels, print over TCP counts the bytes a label.
#include <gtest/gtest.h>

#include <regex>
#include <string>
#include <vector>

#include "program_folder.h"
#include "subprocess.h"

namespace {

using test::Args;
using test::ChildResult;
using test::Folder;
using test::In;

const std::string kExamples = PRANDLE_EXAMPLES;
const std::string kLabels = kExamples + "/labels.zpl";

ChildResult Prandle(const Folder& f, std::vector<std::string> args) {
    return test::Run(Args(std::move(args)), In(f));
}

void Ok(const Folder& f, std::vector<std::string> args) {
    const ChildResult r = Prandle(f, args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");
}

const std::vector<std::string> kBatch = {"--label", "0",     "--decimals",
                                         "1",       "--csv", kExamples + "/batch.csv"};

// The fields of the shipping label (template 0) for each row of examples/batch.csv.
const std::vector<std::vector<std::string>> kRows = {
    {"Acme Tools, Inc.", "12 Mill Road", "62701 Springfield", "ORD-100231", "Weight: 12.5 kg",
     "Shipped: 2024-05-02"},
    {"Miller & Sons", "4 Harbour Street", "PO1 2AB Portsmouth", "ORD-100232", "Weight: 3.2 kg",
     "Shipped: 2024-05-02"},
    {"The \"Corner\" Shop", "Via Roma 8", "00184 Roma", "ORD-100233", "Weight: 0.8 kg",
     "Shipped: 2024-05-03"},
};

std::string RecallOf(const std::string& file, const std::vector<std::string>& fields) {
    std::string recall = "^XA^XF" + file;
    for (size_t i = 0; i < fields.size(); ++i)
        recall += "^FN" + std::to_string(i + 1) + "^FD" + fields[i] + "^FS";
    return recall + "^XZ";
}

TEST(HostStoredFormats, CheckNamesTheTemplatesSentWholeOnlyWhenTheyAreOn) {
    Folder f;
    f.Write("t.zpl", "[BEGIN] placed\r\n^XA\r\n^FO&1,10^FDx^FS\r\n^XZ\r\n[END]\r\n"
                     "[BEGIN] counted\r\n^XA^FO1,1^FD&2^FS^PQ&3^XZ\r\n[END]\r\n"
                     "[BEGIN] fine\r\n^XA^FO1,1^FD&2^FS^XZ\r\n[END]\r\n");
    Ok(f, {"init", "off.json"});
    Ok(f, {"init", "on.json", "Zebra.StoredFormats=1"});
    const std::string summary = "t.zpl: 3 templates, 0 errors, ";
    const ChildResult off = Prandle(f, {"check", "t.zpl", "--settings", "off.json"});
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.err, "");
    EXPECT_TRUE(off.out.starts_with(summary + "0 warnings\n")) << off.out;
    const ChildResult on = Prandle(f, {"check", "t.zpl", "--settings", "on.json", "--werror"});
    EXPECT_EQ(on.status, 1) << "warnings fail with --werror";
    EXPECT_EQ(on.err, "t.zpl:3:4: warning: template 0 cannot be stored in the printer, it is sent "
                      "whole: tag &1 is in ^FO, not in field data\n"
                      "t.zpl:7:21: warning: template 1 cannot be stored in the printer, it is "
                      "sent whole: tag &3 is in ^PQ, not in field data\n");
    EXPECT_TRUE(on.out.starts_with(summary + "2 warnings\n")) << on.out;
    const ChildResult json = Prandle(f, {"check", "t.zpl", "--settings", "on.json", "--json"});
    EXPECT_EQ(json.status, 0);
    EXPECT_NE(json.out.find("\"warnings\":2,\"diagnostics\":[{\"line\":3,\"column\":4,"
                            "\"severity\":\"warning\",\"message\":\"template 0 cannot be "
                            "stored in the printer, it is sent whole: tag &1 is in ^FO, not in "
                            "field data\"},{\"line\":7,\"column\":21,"),
              std::string::npos)
        << json.out;
}

TEST(HostStoredFormats, SetKnowsTheSettingsAndTheirRange) {
    Folder f;
    Ok(f, {"init", "s.json"});
    Ok(f, {"set", "s.json", "Zebra.StoredFormats=1", "Zebra.StoredFormats.Device=E:"});
    const ChildResult shown =
        Prandle(f, {"show", "s.json", "Zebra.StoredFormats", "Zebra.StoredFormats.Device"});
    EXPECT_EQ(shown.out, "1\nE:\n");
    const ChildResult bad = Prandle(f, {"set", "s.json", "Zebra.StoredFormats=2"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "prandle: s.json: Zebra.StoredFormats=2 is out of range (0 to 1); s.json "
                       "unchanged\n");
}

TEST(HostStoredFormats, RenderWritesTheFormatOnceThenRecallsThatDrawAsTheWholeLabels) {
    Folder f;
    Ok(f, {"init", "s.json", "--templates", kLabels});
    const ChildResult stored = Prandle(f, [] {
        std::vector<std::string> a = {"render", "s.json", "--stored-formats", "--png", "st.png",
                                      "-o",     "st.zpl"};
        a.insert(a.end(), kBatch.begin(), kBatch.end());
        return a;
    }());
    ASSERT_EQ(stored.status, 0) << stored.err;
    const std::string bytes = f.Read("st.zpl");
    const std::smatch m = [&] {
        std::smatch found;
        std::regex_search(bytes, found, std::regex("^\\^XA\\^DF(R:[0-9A-Z]{6}\\.ZPL)\\^FS"));
        return found;
    }();
    ASSERT_FALSE(m.empty()) << bytes;
    const std::string file = m[1].str();
    const size_t recalls = bytes.find("^XA^XF");
    ASSERT_NE(recalls, std::string::npos);
    std::string expected;
    for (const auto& row : kRows)
        expected += RecallOf(file, row);
    EXPECT_EQ(bytes.substr(recalls), expected);
    EXPECT_EQ(bytes.find("^XA^DF", 1), std::string::npos) << "one download";

    std::vector<std::string> whole = {"render", "s.json", "--png", "full.png"};
    whole.insert(whole.end(), kBatch.begin(), kBatch.end());
    const ChildResult full = Prandle(f, whole);
    ASSERT_EQ(full.status, 0) << full.err;
    EXPECT_EQ(full.err, stored.err) << "the same warnings of the same rows";
    for (int n = 1; n <= 3; ++n) {
        const std::string name = "-" + std::to_string(n) + ".png";
        EXPECT_EQ(f.Read("st" + name), f.Read("full" + name)) << "label " << n;
    }
}

TEST(HostStoredFormats, PrintOverTcpCountsTheBytesALabel) {
    Folder f;
    test::Child listen(Args({"listen", "--port", "0", "--once"}), In(f));
    const std::string line = listen.ReadLine();
    const std::string port = line.substr(line.rfind(':') + 1);
    Ok(f, {"init", "s.json", "--templates", kLabels, "IO.Type=Ethernet", "IO.Ethernet.Port=" + port,
           "Zebra.StoredFormats=1"});
    std::vector<std::string> print = {"print", "s.json"};
    print.insert(print.end(), kBatch.begin(), kBatch.end());
    const ChildResult printed = Prandle(f, print);
    EXPECT_EQ(printed.status, 0) << printed.err;
    const ChildResult shown = listen.Wait();
    const std::regex stored("format (R:\\w+\\.ZPL) stored: (\\d+) bytes");
    std::smatch m;
    ASSERT_TRUE(std::regex_search(shown.out, m, stored)) << shown.out;
    const std::string file = m[1].str();
    size_t bytes = std::stoul(m[2].str()) + std::string("^XA^HWR:*.ZPL^XZ").size();
    for (const auto& row : kRows)
        bytes += RecallOf(file, row).size();
    EXPECT_EQ(printed.err.substr(printed.err.find("prandle: summary:")),
              "prandle: summary: 3 labels, 3 sent, 3 received, 3 printed; all printed\n"
              "prandle: stored formats: " +
                  std::to_string(bytes) + " bytes for 3 labels, " +
                  std::to_string((bytes + 1) / 3) +
                  " a label (downloads and directory queries included)\n");
    EXPECT_EQ(shown.out.find("does not hold"), std::string::npos) << shown.out;
    for (const auto& row : kRows)
        EXPECT_NE(shown.out.find("^FD" + row[0] + "^FS"), std::string::npos) << row[0];
}

} // namespace
