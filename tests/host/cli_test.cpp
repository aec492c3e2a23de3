// The program as a user runs it: build/bin/prandle in a temporary folder, its standard streams
// read through pipes, a stand-in printer, a pseudo-terminal as the serial line.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <pty.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/un.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <set>
#include <sstream>
#include <thread>
#include <string>
#include <vector>

#include "program_folder.h"
#include "subprocess.h"

namespace {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using test::Args;
using test::ChildOptions;
using test::ChildResult;
using test::Folder;
using test::In;
using test::kHealthyStatus;
using test::ReadFile;
using test::WriteFile;

const std::string kProgram = PRANDLE_PROGRAM;
const std::string kExamples = PRANDLE_EXAMPLES;
const std::string kLabels = kExamples + "/labels.zpl";

struct stat StatOf(const std::string& path) {
    struct stat st {};
    EXPECT_EQ(stat(path.c_str(), &st), 0) << path;
    return st;
}

ChildResult Prandle(const Folder& f, std::vector<std::string> args, ChildOptions o = {}) {
    if (o.cwd.empty()) {
        const ChildOptions base = In(f);
        o.cwd = base.cwd;
        o.env.insert(o.env.begin(), base.env.begin(), base.env.end());
    }
    return test::Run(Args(std::move(args)), o);
}

// Runs a command that must succeed without a word.
void Ok(const Folder& f, std::vector<std::string> args) {
    const ChildResult r = Prandle(f, args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, "");
}

// The summary line that ends a print that went well, over a printer that answers.
std::string AllPrinted(size_t labels) {
    const std::string n = std::to_string(labels);
    return "prandle: summary: " + n + (labels == 1 ? " label, " : " labels, ") + n + " sent, " + n +
           " received, " + n + " printed; all printed\n";
}

// Runs a print that must succeed; its one line on stderr is its summary.
void Printed(const Folder& f, std::vector<std::string> args, const std::string& summary) {
    const ChildResult r = Prandle(f, args);
    ASSERT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(r.err, summary);
}

Json Settings(const Folder& f, const std::string& name = "s.json") {
    return Json::parse(f.Read(name));
}

// Template 1 of examples/labels.zpl as the driver renders it.
std::string ProductLabel(const std::string& name, const std::string& item,
                         const std::string& price) {
    return "^XA\r\n^CI28\r\n^PW406\r\n^LL203\r\n^FO20,15^A0N,28,28^FD" + name +
           "^FS\r\n^FO20,50^BY2^BCN,70,Y,N,N^FD" + item + "^FS\r\n^FO260,160^A0N,30,30^FDEUR " +
           price + "^FS\r\n^XZ\r\n";
}

// Template 0 of examples/labels.zpl.
std::string ShippingLabel(const std::vector<std::string>& v) {
    return "^XA\r\n^CI28\r\n^PW812\r\n^LL1218\r\n^FO40,40^A0N,36,36^FDShip to:^FS\r\n"
           "^FO40,90^A0N,56,56^FD" + v[0] + "^FS\r\n^FO40,160^A0N,40,40^FD" + v[1] +
           "^FS\r\n^FO40,210^A0N,40,40^FD" + v[2] +
           "^FS\r\n^FO40,290^GB732,4,4^FS\r\n^FO40,330^A0N,32,32^FDOrder^FS\r\n"
           "^FO40,370^BY3^BCN,160,Y,N,N^FD" + v[3] + "^FS\r\n^FO40,620^A0N,40,40^FDWeight: " +
           v[4] + " kg^FS\r\n^FO40,680^A0N,40,40^FDShipped: " + v[5] + "^FS\r\n^XZ\r\n";
}

const std::vector<std::string> kProductVars = {"--decimals", "2", "--var", "10=Torx T20",
                                               "--var",      "11=SD-T20-150",  "--var",
                                               "12=7.5"};
const std::string kProduct = ProductLabel("Torx T20", "SD-T20-150", "7.50");

std::vector<std::string> Concat(std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// "listening on 127.0.0.1:PORT" -> PORT
std::string PortOf(const std::string& line) {
    const std::string prefix = "listening on 127.0.0.1:";
    EXPECT_TRUE(line.starts_with(prefix)) << line;
    return line.starts_with(prefix) ? line.substr(prefix.size()) : "0";
}

// The labels that listen showed: each "label N: B bytes from PEER" line and the bytes after.
// The line that ends a connection ("connection from PEER closed: ...") and the one that ends
// the stand-in ("stopped...: N labels taken") are passed over.
std::vector<std::string> ShownLabels(const std::string& out) {
    std::vector<std::string> labels;
    size_t pos = 0;
    while (pos < out.size()) {
        const size_t lf = out.find('\n', pos);
        const std::string header = out.substr(pos, lf - pos);
        if (header.starts_with("connection from ") || header.starts_with("stopped")) {
            pos = lf + 1;
            continue;
        }
        const size_t colon = header.find(": ");
        EXPECT_TRUE(header.starts_with("label " + std::to_string(labels.size() + 1) + ": "))
            << header;
        const size_t bytes = std::stoul(header.substr(colon + 2));
        EXPECT_NE(header.find(" bytes from 127.0.0.1:"), std::string::npos) << header;
        labels.push_back(out.substr(lf + 1, bytes));
        pos = lf + 1 + bytes + 1; // the label's own line feed after it
    }
    return labels;
}

// The label as it reaches a network printer's listener: up to and including ^XZ.
std::string UpToXZ(const std::string& label) { return label.substr(0, label.rfind("^XZ") + 3); }

TEST(HostSettings, InitSetShowRoundTrip) {
    Folder f;
    Ok(f, {"init", "s.json", "--new", "IO.Type=File", "Plant.Line=4", "Plant.Speed=2.5",
           "Plant.Name=Hall 3"});
    const std::string written = f.Read("s.json");
    const Json j = Json::parse(written);
    EXPECT_EQ(written, j.dump(2) + "\n"); // two blanks of indent, final line feed
    EXPECT_EQ(j.begin().key(), "IO.Type");
    EXPECT_EQ(j["IO.Type"], "File");
    EXPECT_EQ(j["IO.Serial.DataBits"], 7);
    EXPECT_EQ(j["IO.TimeoutMs"], 1000);
    EXPECT_EQ(j["IO.Log.Filename"], "C:\\Prandle.log");
    EXPECT_TRUE(j["Plant.Line"].is_number_integer());
    EXPECT_TRUE(j["Plant.Speed"].is_number_float());
    EXPECT_EQ(j["Plant.Name"], "Hall 3");

    // The kind of a value follows the property that holds it; quotes or --text make a text.
    Ok(f, {"set", "s.json", "--new", "io.timeoutms=500", "Plant.Speed=3", "Plant.Name=7",
           "Code=\"0042\""});
    Ok(f, {"set", "s.json", "--text", "--new", "Batch=12"});
    const Json k = Settings(f);
    EXPECT_EQ(k["IO.TimeoutMs"], 500);
    EXPECT_FALSE(k.contains("io.timeoutms"));
    EXPECT_TRUE(k["Plant.Speed"].is_number_float());
    EXPECT_EQ(k["Plant.Name"], "7");
    EXPECT_EQ(k["Code"], "0042");
    EXPECT_EQ(k["Batch"], "12");
    EXPECT_EQ(k.size(), j.size() + 2);

    const ChildResult show = Prandle(f, {"show", "s.json"});
    EXPECT_EQ(show.status, 0);
    EXPECT_NE(show.out.find("\nIO.TimeoutMs                integer  500\n"), std::string::npos)
        << show.out;
    EXPECT_NE(show.out.find("\nPlant.Speed                 double   3.0\n"), std::string::npos);
    EXPECT_NE(show.out.find("\nCode                        text     \"0042\"\n"),
              std::string::npos);
    const ChildResult one = Prandle(f, {"show", "s.json", "Code", "IO.TimeoutMs"});
    EXPECT_EQ(one.out, "0042\n500\n");

    // A value of the wrong kind changes nothing.
    const std::string before = f.Read("s.json");
    const ChildResult bad = Prandle(f, {"set", "s.json", "IO.Serial.Port=two"});
    EXPECT_EQ(bad.status, 1);
    EXPECT_EQ(bad.err, "prandle: s.json: IO.Serial.Port holds an integer: \"two\" is not a whole "
                       "number in the 32-bit range; s.json unchanged\n");
    EXPECT_EQ(f.Read("s.json"), before);

    const ChildResult again = Prandle(f, {"init", "s.json"});
    EXPECT_EQ(again.status, 1);
    EXPECT_EQ(again.err, "prandle: s.json exists already (--force replaces it)\n");
}

TEST(HostSettings, LegacyRecordUpgradedInMemoryAndSavedByAnEdit) {
    Folder f;
    const std::string legacy = "{\"IO.Type\": \"File\", \"IO.msTimeout\": 500, "
                               "\"IO.RecoverPeriod\": 30, \"IO.File.Path\": \"out.zpl\"}";
    f.Write("s.json", legacy);
    const std::string renamed = "prandle: note: s.json: the driver renamed legacy properties "
                                "(IO.msTimeout to IO.TimeoutMs, IO.RecoverPeriod to "
                                "IO.RecoverPeriodSec)";
    // A command that only reads uses the upgrade and leaves the file alone, so that it works
    // in a folder it cannot write to.
    const ChildResult r = Prandle(f, {"show", "s.json", "IO.TimeoutMs"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, "500\n");
    EXPECT_EQ(r.err, renamed + " for this run; s.json is unchanged until a command edits it\n");
    EXPECT_EQ(f.Read("s.json"), legacy);

    // An edit saves the upgrade with itself.
    const ChildResult edit = Prandle(f, {"set", "s.json", "IO.File.Path=new.zpl"});
    EXPECT_EQ(edit.status, 0);
    EXPECT_EQ(edit.err, renamed + ", saved\n");
    EXPECT_EQ(f.Read("s.json"), "{\n  \"IO.Type\": \"File\",\n  \"IO.TimeoutMs\": 500,\n"
                                "  \"IO.RecoverPeriodSec\": 30,\n  \"IO.File.Path\": \"new.zpl\"\n}\n");

    // Upgraded once: the next load changes nothing and says nothing.
    const std::string upgraded = f.Read("s.json");
    Ok(f, {"show", "s.json"});
    EXPECT_EQ(f.Read("s.json"), upgraded);

    // Without the marker IO.msTimeout the driver leaves a record as it is, and so is the file.
    const std::string other = "{\"IO.Type\": \"File\", \"IO.RecoverPeriod\": 30}";
    f.Write("t.json", other);
    Ok(f, {"show", "t.json"});
    EXPECT_EQ(f.Read("t.json"), other);

    // An empty record is filled with the driver's defaults, for this run.
    f.Write("e.json", "{}");
    const ChildResult e = Prandle(f, {"show", "e.json", "IO.Type", "IO.Serial.DataBits"});
    EXPECT_EQ(e.out, "Serial\n7\n");
    EXPECT_EQ(e.err, "prandle: note: e.json was empty: the driver filled in its defaults for this "
                     "run; e.json is unchanged until a command edits it\n");
    EXPECT_EQ(f.Read("e.json"), "{}");
    f.Write("t.zpl", ReadFile(kLabels));
    const ChildResult stored = Prandle(f, {"templates", "e.json", "t.zpl"});
    EXPECT_EQ(stored.status, 0);
    EXPECT_EQ(stored.err, "prandle: note: e.json was empty: the driver filled in its defaults, "
                          "saved\n");
    EXPECT_EQ(Settings(f, "e.json")["IO.TimeoutMs"], 1000);
}

// A folder its user cannot write to (as root the test runs the program as nobody): the commands
// that only read work on a legacy file there, and leave it as it is.
TEST(HostSettings, ReadOnlyCommandsWorkInAFolderTheyCannotWrite) {
    Folder f;
    Ok(f, {"init", "s.json", "--templates", kLabels});
    Json legacy;
    const Json current = Settings(f);
    for (const auto& [name, value] : current.items())
        legacy[name == "IO.TimeoutMs" ? "IO.msTimeout" : name] = value;
    f.Write("s.json", legacy.dump(2));
    f.Write("t.zpl", ReadFile(kLabels));
    const std::string before = f.Read("s.json");
    ASSERT_EQ(chmod(f.path().c_str(), 0555), 0);
    ChildOptions o = In(f);
    if (geteuid() == 0)
        o.user = 65534;
    const std::string note = "prandle: note: s.json: the driver renamed legacy properties "
                             "(IO.msTimeout to IO.TimeoutMs) for this run; s.json is unchanged "
                             "until a command edits it\n";
    // (No print or render: the driver's interface would reach for a device of the machine, or,
    // for render, for this test's pipe, which the other user may not open.)
    const std::vector<std::vector<std::string>> readers = {
        {"show", "s.json", "IO.TimeoutMs"},
        {"check", "--settings", "s.json", "t.zpl"},
        {"templates", "s.json", "--export", "-"},
    };
    for (const auto& args : readers) {
        const ChildResult r = Prandle(f, args, o);
        EXPECT_EQ(r.status, 0) << args[0] << ": " << r.err;
        EXPECT_TRUE(r.err.starts_with(note)) << args[0] << ": " << r.err;
    }
    // An edit cannot be saved there: it fails with its one line, and nothing changes.
    const ChildResult edit = Prandle(f, {"set", "s.json", "IO.TimeoutMs=10"}, o);
    EXPECT_EQ(edit.status, 1);
    EXPECT_NE(edit.err.find("prandle: cannot write s.json: Permission denied"), std::string::npos)
        << edit.err;
    chmod(f.path().c_str(), 0700);
    EXPECT_EQ(f.Read("s.json"), before);
    EXPECT_EQ(f.Names(), (std::set<std::string>{"s.json", "t.zpl"}));
}

struct EditCase {
    std::vector<std::string> assignments;
    std::string line; // the one line on stderr after "prandle: s.json: "; empty: accepted
    std::map<std::string, Json> saved = {}; // accepted: what the file then holds
};

// init and set know what the driver and its kit read, from the driver's own defaults.
TEST(HostSettings, EditsOutsideWhatTheDriverReadsAreRefused) {
    const std::string unchanged = "; s.json unchanged";
    const std::vector<EditCase> cases = {
        {{"IO.Ethernet.Hots=10.0.0.7"},
         "unknown property IO.Ethernet.Hots (did you mean IO.Ethernet.Host? --new adds a "
         "property of your own)"},
        {{"IO.TimeoutMs=2000", "Zebra.Configfle=x"},
         "unknown property Zebra.Configfle (did you mean Zebra.ConfigFile? --new adds a property "
         "of your own)"},
        {{"Plant.Line=4"}, "unknown property Plant.Line (--new adds a property of your own)"},
        {{"IO.Ethernet.Port=70000"}, "IO.Ethernet.Port=70000 is out of range (1 to 65535)"},
        {{"IO.Ethernet.Port=0"}, "IO.Ethernet.Port=0 is out of range (1 to 65535)"},
        {{"IO.TimeoutMs=-5"}, "IO.TimeoutMs=-5 is out of range (1 to 3600000)"},
        {{"IO.TimeoutMs=0"}, "IO.TimeoutMs=0 is out of range (1 to 3600000)"},
        {{"IO.Type=Bogus"},
         "IO.Type \"Bogus\" is not an interface type of the kit (Serial, Ethernet, File)"},
        {{"IO.Serial.Parity=5"}, "IO.Serial.Parity=5 is out of range (0 to 4)"},
        {{"IO.Serial.StopBits=3"}, "IO.Serial.StopBits=3 is out of range (0 to 2)"},
        {{"IO.Serial.DataBits=4"}, "IO.Serial.DataBits=4 is out of range (5 to 8)"},
        {{"IO.Serial.DataBits=9"}, "IO.Serial.DataBits=9 is out of range (5 to 8)"},
        {{"IO.Serial.Port=0"}, "IO.Serial.Port=0 is out of range (1 to 2147483647)"},
        {{"IO.RecoverPeriodSec=-1"}, "IO.RecoverPeriodSec=-1 is out of range (0 to 86400)"},
        {{"IO.Serial.DelayAfterMs=-1"}, "IO.Serial.DelayAfterMs=-1 is out of range (0 or more)"},
        {{"IO.Status.CheckBeforePrint=2"},
         "IO.Status.CheckBeforePrint=2 is out of range (0 to 1)"},
        {{"IO.Status.MaxAgeMs=3600001"},
         "IO.Status.MaxAgeMs=3600001 is out of range (0 to 3600000)"},
        {{"IO.Serial.Baudrate=14400"},
         "IO.Serial.Baudrate=14400 is not a rate the serial line offers (50, 75, 110, 134, 150, "
         "200, 300, 600, 1200, 1800, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, "
         "460800, 500000, 576000, 921600, 1000000, 1152000, 1500000, 2000000, 2500000, "
         "3000000, 3500000, 4000000)"},
        {{"IO.Ethernet.Port=\"9100\""}, "IO.Ethernet.Port holds an integer, not a text: \"9100\""},
        // Accepted: every value in range, a type in any case, a known property the defaults
        // do not write (stored as the driver spells it), a property of the user's own.
        {{"IO.Type=ethernet", "IO.Ethernet.Port=65535", "IO.Serial.Baudrate=115200",
          "IO.Serial.Parity=4", "IO.Serial.StopBits=0", "IO.Serial.DataBits=5",
          "io.log.enable=1", "IO.TimeoutMs=1"},
         "",
         {{"IO.Type", "ethernet"}, {"IO.Ethernet.Port", 65535}, {"IO.Serial.Baudrate", 115200},
          {"IO.Serial.Parity", 4}, {"IO.Serial.StopBits", 0}, {"IO.Serial.DataBits", 5},
          {"IO.Log.Enable", 1}, {"IO.TimeoutMs", 1}}},
        {{"--new", "Plant.Line=4", "IO.StartOffline=1"}, "",
         {{"Plant.Line", 4}, {"IO.StartOffline", 1}}},
    };
    for (const EditCase& c : cases) {
        SCOPED_TRACE(c.assignments.back());
        Folder f;
        Ok(f, {"init", "s.json"});
        const std::string before = f.Read("s.json");
        const ChildResult r = Prandle(f, Concat({"set", "s.json"}, c.assignments));
        if (!c.line.empty()) {
            EXPECT_EQ(r.status, 1);
            EXPECT_EQ(r.err, "prandle: s.json: " + c.line + unchanged + "\n");
            EXPECT_EQ(f.Read("s.json"), before);
            // init refuses the same, and leaves no file.
            const ChildResult i = Prandle(f, Concat({"init", "n.json"}, c.assignments));
            EXPECT_EQ(i.status, 1);
            EXPECT_EQ(i.err, "prandle: n.json: " + c.line + "; n.json unchanged\n");
            EXPECT_FALSE(fs::exists(f / "n.json"));
            continue;
        }
        EXPECT_EQ(r.status, 0) << r.err;
        const Json was = Json::parse(before);
        const Json now = Settings(f);
        size_t added = 0;
        for (const auto& [name, value] : c.saved) {
            EXPECT_EQ(now[name], value) << name;
            added += was.contains(name) ? 0 : 1;
        }
        EXPECT_EQ(now.size(), was.size() + added); // no property added under a second spelling
        // Once a property is in the file, it takes edits without --new.
        if (c.saved.contains("Plant.Line"))
            Ok(f, {"set", "s.json", "plant.line=5"});
    }
}

// Forty edits at once, each of a property of its own: every one is in the file afterwards.
TEST(HostSettings, ParallelEditsAllSurviveAndKeepTheFilesMode) {
    Folder f;
    Ok(f, {"init", "s.json"});
    ASSERT_EQ(chmod((f / "s.json").c_str(), 0640), 0);
    constexpr int kEdits = 40;
    std::vector<std::unique_ptr<test::Child>> edits;
    for (int i = 0; i < kEdits; ++i)
        edits.push_back(std::make_unique<test::Child>(
            Args({"set", "s.json", "--new", "Edit." + std::to_string(i) + "=" +
                                                   std::to_string(i)}),
            In(f)));
    for (auto& e : edits) {
        const ChildResult r = e->Wait();
        EXPECT_EQ(r.status, 0) << r.err;
        // Nothing on stderr but, for an edit that had to wait, the note that says so.
        EXPECT_TRUE(r.err.empty() || r.err == "prandle: note: s.json is being edited by another "
                                              "prandle; waiting for it\n")
            << r.err;
    }
    const Json j = Settings(f);
    for (int i = 0; i < kEdits; ++i)
        EXPECT_EQ(j["Edit." + std::to_string(i)], i) << i;
    EXPECT_EQ(StatOf(f / "s.json").st_mode & 07777, 0640u);
    EXPECT_EQ(f.Names(), std::set<std::string>{"s.json"}); // no temporary file left
}

struct RoundTrip {
    const char* name;
    std::string file;
    std::vector<std::string> exportFlags; // the export that gives the file back
};

TEST(HostTemplates, ImportStoresCrLfAndExportKeepsTheFileByteForByte) {
    const std::vector<RoundTrip> cases = {
        {"crlf", ReadFile(kLabels), {}},
        {"lf", "// lf\n[BEGIN] a\n^XA^FD&1^FS^XZ\n[END]\n", {"--lf"}},
        {"mixed", "[BEGIN] a\r\n^XA\n^XZ\r\n[END]\r\n", {}},
    };
    for (const RoundTrip& c : cases) {
        Folder f;
        Ok(f, {"init", "s.json"});
        f.Write("in.zpl", c.file);
        const ChildResult r = Prandle(f, {"templates", "s.json", "in.zpl"});
        EXPECT_EQ(r.status, 0) << c.name << r.err;
        const std::string stored = Settings(f)["Zebra.ConfigFile"];
        if (std::string(c.name) != "mixed") {
            for (size_t i = 0; i < stored.size(); ++i) {
                if (stored[i] == '\n') {
                    ASSERT_EQ(stored[i - 1], '\r') << c.name << ": bare LF stored at " << i;
                }
            }
        }
        Ok(f, Concat({"templates", "s.json", "--export", "out.zpl"}, c.exportFlags));
        EXPECT_EQ(f.Read("out.zpl"), c.file) << c.name;
        const ChildResult toStdout =
            Prandle(f, Concat({"templates", "s.json", "--export", "-"}, c.exportFlags));
        EXPECT_EQ(toStdout.out, c.file) << c.name;
    }
}

TEST(HostTemplates, ImportRefusesMarkersThatDoNotPairUp) {
    Folder f;
    Ok(f, {"init", "s.json"});
    const std::string before = f.Read("s.json");
    f.Write("bad.zpl", "[BEGIN] a\r\n^XA^XZ\r\n");
    const ChildResult r = Prandle(f, {"templates", "s.json", "bad.zpl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "bad.zpl:1:1: error: [END] not found for this [BEGIN]\n"
                     "prandle: bad.zpl: 1 error, templates not stored (prandle check bad.zpl "
                     "lists them; --force stores the text anyway)\n");
    EXPECT_EQ(f.Read("s.json"), before);
    const ChildResult forced = Prandle(f, {"templates", "s.json", "bad.zpl", "--force"});
    EXPECT_EQ(forced.status, 0);
    EXPECT_EQ(forced.err, "bad.zpl:1:1: error: [END] not found for this [BEGIN]\n");
    EXPECT_EQ(Settings(f)["Zebra.ConfigFile"], "[BEGIN] a\r\n^XA^XZ\r\n");
    // init has no such option: its hint names the command that has.
    const ChildResult init = Prandle(f, {"init", "n.json", "--templates", "bad.zpl"});
    EXPECT_EQ(init.status, 1);
    EXPECT_TRUE(init.err.ends_with("prandle: bad.zpl: 1 error, templates not stored (prandle check "
                                   "bad.zpl lists them; prandle templates with --force stores the "
                                   "text anyway)\n"))
        << init.err;

    const ChildResult none = Prandle(f, {"templates", "s.json"});
    EXPECT_EQ(none.status, 2);
}

TEST(HostTemplates, AFileWithoutTemplatesNeverWipesStoredOnes) {
    Folder f;
    Ok(f, {"init", "s.json", "--templates", kLabels});
    const std::string before = f.Read("s.json");
    f.Write("empty.zpl", "");
    f.Write("notes.zpl", "// only a remark\r\n^XA^XZ\r\n");
    for (const char* file : {"empty.zpl", "notes.zpl"}) {
        const ChildResult r = Prandle(f, {"templates", "s.json", file});
        EXPECT_EQ(r.status, 1) << file;
        EXPECT_EQ(r.err, "prandle: " + std::string(file) + " holds no template; s.json holds 3 "
                         "templates, kept (--force replaces them)\n");
        EXPECT_EQ(f.Read("s.json"), before) << file;
    }
    Ok(f, {"templates", "s.json", "notes.zpl", "--force"});
    EXPECT_EQ(Settings(f)["Zebra.ConfigFile"], "// only a remark\r\n^XA^XZ\r\n");
    // Nothing stored that could be lost: no --force needed.
    Ok(f, {"templates", "s.json", "empty.zpl"});
    EXPECT_EQ(Settings(f)["Zebra.ConfigFile"], "");
}

struct CheckCase {
    const char* name;
    std::string text;
    std::string out;
    int status;
    // With --settings: a file made by init with these arguments (the driver's default line
    // is Serial with 7 data bits).
    std::optional<std::vector<std::string>> settings = std::nullopt;
};

TEST(HostCheck, ReportsWhatTheEditorRefusesAndWhatWouldMisprint) {
    const std::vector<CheckCase> cases = {
        {"sound", ReadFile(kLabels),
         "t.zpl: 3 templates, 0 errors, 0 warnings\n"
         "  template 0 (line 11): Shipping label 4x6\n"
         "  template 1 (line 30): Product label 2x1\n"
         "  template 2 (line 45): Pallet label 4x6\n",
         0},
        {"lf file as it will be stored", "[BEGIN] a\n^XA^FD&1^FS // ok\n^XZ\n[END]\n",
         "t.zpl: 1 template, 0 errors, 0 warnings\n  template 0 (line 1): a\n", 0},
        {"pairing errors",
         "[END]\r\n[BEGIN] a\r\n^XA^XZ\r\n[BEGIN] b\r\n^XA^XZ\r\n[END]\r\n[BEGIN] c\r\n",
         "t.zpl:1:1: error: [END] without [BEGIN]\n"
         "t.zpl:4:1: error: [BEGIN] without previous [END]\n"
         "t.zpl:7:1: error: [END] not found for this [BEGIN]\n"
         "t.zpl: 3 templates, 3 errors, 0 warnings\n"
         "  template 0 (line 2): a\n"
         "  template 1 (line 4): b\n"
         "  template 2 (line 7): never found (no [END] after it)\n",
         1},
        {"warnings alone",
         "[BEGIN] w\r\n^FD&60^FS\r\n^FDhttp://x^FS\r\n^XA // a\n^XZ\r\n&1[END]\r\n",
         // The comment swallows the ^XZ.
         "t.zpl:1:1: warning: template 0 has no ^XZ: the printer would merge it with the next "
         "label\n"
         "t.zpl:2:4: warning: tag &60 is above 50: the driver drops it from the label\n"
         "t.zpl:3:9: warning: \"//\" in field data starts a comment that cuts the rest of the "
         "line (print \"/\" as _2F after ^FH)\n"
         "t.zpl:4:5: warning: comment runs past a bare LF line end and swallows the next line, "
         "up to the next CR LF\n"
         "t.zpl:6:1: warning: \"&\" needs two more characters before [END]: the driver refuses "
         "to print the template\n"
         "t.zpl: 1 template, 0 errors, 5 warnings\n  template 0 (line 1): w\n",
         0},
        {"template never found: its END only in a comment",
         "[BEGIN] a\r\n^XA^XZ\r\n[END]\r\n[BEGIN] b\r\n^XZ // [END]\r\n",
         "t.zpl:4:1: warning: template 1 is never found: no [END] after it\n"
         "t.zpl:5:8: warning: [END] inside a comment does not end template 1: it has no [END] "
         "after it and is never found\n"
         "t.zpl: 2 templates, 0 errors, 2 warnings\n"
         "  template 0 (line 1): a\n"
         "  template 1 (line 4): never found (no [END] after it)\n",
         0},
        {"template never found: no line end after BEGIN",
         "[BEGIN] a\r\n^XA^XZ\r\n[END]\r\n[BEGIN] last",
         "t.zpl:4:1: error: [END] not found for this [BEGIN]\n"
         "t.zpl:4:1: warning: template 1 is never found: no line end after [BEGIN]\n"
         "t.zpl: 2 templates, 1 error, 1 warning\n"
         "  template 0 (line 1): a\n"
         "  template 1 (line 4): never found (no line end after [BEGIN])\n",
         1},
        {"seven data bits", "[BEGIN] s\r\n^XA^FD\xC3\xBC" "ber^FS^XZ\r\n[END]\r\n",
         "t.zpl:2:7: warning: byte 0xC3 is above 127: a serial line with 7 data bits cannot "
         "carry it\n"
         "t.zpl: 1 template, 0 errors, 1 warning\n  template 0 (line 1): s\n",
         0, std::vector<std::string>{}},
        {"eight data bits", "[BEGIN] s\r\n^XA^FD\xC3\xBC" "ber^FS^XZ\r\n[END]\r\n",
         "t.zpl: 1 template, 0 errors, 0 warnings\n  template 0 (line 1): s\n", 0,
         std::vector<std::string>{"IO.Serial.DataBits=8"}},
        {"no settings: no line to check", "[BEGIN] s\r\n^XA^FD\xC3\xBC" "ber^FS^XZ\r\n[END]\r\n",
         "t.zpl: 1 template, 0 errors, 0 warnings\n  template 0 (line 1): s\n", 0},
        {"no template", "", "t.zpl:1:1: warning: no template: no [BEGIN] line\n"
                            "t.zpl: 0 templates, 0 errors, 1 warning\n", 0},
        {"a CSV file given as templates", "name,qty\r\nTorx,7\r\n",
         "t.zpl:1:1: warning: no template: no [BEGIN] line; it looks like a CSV file (rows of "
         "variables are given to print or render with --csv)\n"
         "t.zpl: 0 templates, 0 errors, 1 warning\n", 0},
        {"a binary file given as templates", std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16),
         "t.zpl:1:1: error: byte 0x89 is not UTF-8: a Windows-1252 file is stored with prandle "
         "templates --encoding cp1252 (its bytes as they are) or --to-utf8 (converted, and UTF-8 "
         "selected on the printer with ^CI28)\n"
         "t.zpl:1:1: warning: no template: no [BEGIN] line; it looks like binary data, not a "
         "template text\n"
         "t.zpl:3:1: error: NUL byte: a template text cannot hold it\n"
         "t.zpl: 0 templates, 2 errors, 1 warning\n", 1},
        // A command in a comment is none; either case is one.
        {"templates that do not start or end a label",
         "[BEGIN] a\r\n^XA^FDa^FS\r\n[END]\r\n[BEGIN] b\r\n^FDb^FS^XZ\r\n[END]\r\n"
         "[BEGIN] c\r\n^xa^xz // ^XA\r\n[END]\r\n[BEGIN] d\r\n// ^XA^XZ\r\n^FDd\r\n[END]\r\n",
         "t.zpl:1:1: warning: template 0 has no ^XZ: the printer would merge it with the next "
         "label\n"
         "t.zpl:4:1: warning: template 1 has no ^XA: the printer ignores what comes before a ^XA\n"
         "t.zpl:10:1: warning: template 3 has no ^XA and no ^XZ: the printer ignores it, or "
         "merges it with the label around it\n"
         "t.zpl: 4 templates, 0 errors, 3 warnings\n"
         "  template 0 (line 1): a\n  template 1 (line 4): b\n  template 2 (line 7): c\n"
         "  template 3 (line 10): d\n", 0},
        {"seven data bits of a line not in use", "[BEGIN] s\r\n^XA^FD\xC3\xBC" "ber^FS^XZ\r\n[END]\r\n",
         "t.zpl: 1 template, 0 errors, 0 warnings\n  template 0 (line 1): s\n", 0,
         std::vector<std::string>{"IO.Type=Ethernet"}},
    };
    for (const CheckCase& c : cases) {
        Folder f;
        f.Write("t.zpl", c.text);
        std::vector<std::string> args = {"check", "t.zpl"};
        if (c.settings) {
            Ok(f, Concat({"init", "s.json"}, *c.settings));
            args = Concat(args, {"--settings", "s.json"});
        }
        const ChildResult r = Prandle(f, args);
        // The findings ("t.zpl:LINE:COLUMN: ...") go to stderr, the summary to stdout.
        std::string out, err;
        std::istringstream lines(c.out);
        for (std::string line; std::getline(lines, line);)
            (line.starts_with("t.zpl:") && std::isdigit(static_cast<unsigned char>(line[6]))
                 ? err
                 : out) += line + "\n";
        EXPECT_EQ(r.out, out) << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.err, err) << c.name;
    }
}

TEST(HostCheck, SeveralFilesWerrorAndJson) {
    Folder f;
    f.Write("good.zpl", ReadFile(kLabels));
    f.Write("warn.zpl", "[BEGIN] w\r\n^XA^FD&60^FS^XZ\r\n[END]\r\n");
    f.Write("bad.zpl", "[BEGIN] b\r\n^XA\r\n");
    const std::string warning =
        "warn.zpl:2:7: warning: tag &60 is above 50: the driver drops it from the label\n";
    const std::string warnSummary =
        "warn.zpl: 1 template, 0 errors, 1 warning\n  template 0 (line 1): w\n";
    const std::string goodSummary = "good.zpl: 3 templates, 0 errors, 0 warnings\n"
                                    "  template 0 (line 11): Shipping label 4x6\n"
                                    "  template 1 (line 30): Product label 2x1\n"
                                    "  template 2 (line 45): Pallet label 4x6\n";
    struct Case {
        std::vector<std::string> args;
        int status;
        std::string out, err;
    };
    const std::vector<Case> cases = {
        {{"good.zpl", "warn.zpl"}, 0, goodSummary + warnSummary, warning},
        {{"good.zpl", "warn.zpl", "--werror"}, 1, goodSummary + warnSummary, warning},
        {{"--werror", "good.zpl"}, 0, goodSummary, ""},
        // Every file is checked, also after one that fails or cannot be read.
        {{"bad.zpl", "missing.zpl", "warn.zpl"},
         1,
         "bad.zpl: 1 template, 1 error, 0 warnings\n"
         "  template 0 (line 1): never found (no [END] after it)\n" +
             warnSummary,
         "bad.zpl:1:1: error: [END] not found for this [BEGIN]\n"
         "prandle: cannot open missing.zpl: No such file or directory\n" +
             warning},
    };
    for (const Case& c : cases) {
        const ChildResult r = Prandle(f, Concat({"check"}, c.args));
        EXPECT_EQ(r.status, c.status) << c.args[0];
        EXPECT_EQ(r.out, c.out) << c.args[0];
        EXPECT_EQ(r.err, c.err) << c.args[0];
    }

    // --json: one object a file, also for one that cannot be read; nothing on stderr.
    const ChildResult j = Prandle(f, {"check", "--json", "warn.zpl", "bad.zpl", "missing.zpl"});
    EXPECT_EQ(j.status, 1);
    EXPECT_EQ(j.err, "");
    std::istringstream lines(j.out);
    std::string first, second, third, rest;
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, third);
    EXPECT_FALSE(std::getline(lines, rest));
    EXPECT_EQ(third, R"({"file":"missing.zpl","errors":1,"warnings":0,"diagnostics":[)"
                     R"({"line":0,"column":0,"severity":"error","message":"cannot open )"
                     R"(missing.zpl: No such file or directory"}],"templates":[]})");
    EXPECT_EQ(Json::parse(first),
              Json::parse(R"({"file": "warn.zpl", "errors": 0, "warnings": 1,
                  "diagnostics": [{"line": 2, "column": 7, "severity": "warning",
                    "message": "tag &60 is above 50: the driver drops it from the label"}],
                  "templates": [{"number": 0, "line": 1, "title": "w", "found": true,
                    "printable": true}]})"));
    const Json bad = Json::parse(second);
    EXPECT_EQ(bad["errors"], 1);
    EXPECT_EQ(bad["templates"][0]["found"], false);
    EXPECT_EQ(bad["templates"][0]["printable"], false);
    EXPECT_EQ(bad["templates"][0]["why"], "no [END] after it");
}

// check --json writes each file's object compact on a line of its own, members in a fixed
// order, texts escaped, bytes of a title that are not UTF-8 as U+FFFD, empty lists as [].
TEST(HostCheck, JsonIsOneCompactLineAFile) {
    Folder f;
    f.Write("j1.zpl", "[BEGIN] caf\xe9\r\n^FD&77^FS&[END]\r\n[BEGIN] open\r\n");
    f.Write("j2.zpl", "[BEGIN] ok\r\n^XA^XZ\r\n[END]\r\n");
    const ChildResult r = Prandle(f, {"check", "--json", "j1.zpl", "j2.zpl"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out,
              R"j({"file":"j1.zpl","errors":2,"warnings":3,"diagnostics":[)j"
              R"j({"line":1,"column":1,"severity":"warning","message":"template 0 has no ^XA )j"
              R"j(and no ^XZ: the printer ignores it, or merges it with the label around it"},)j"
              R"j({"line":1,"column":12,"severity":"error","message":"byte 0xE9 is not UTF-8: )j"
              R"j(a Windows-1252 file is stored with prandle templates --encoding cp1252 (its )j"
              R"j(bytes as they are) or --to-utf8 (converted, and UTF-8 selected on the printer )j"
              R"j(with ^CI28)"},)j"
              R"j({"line":2,"column":4,"severity":"warning","message":"tag &77 is above 50: the )j"
              R"j(driver drops it from the label"},)j"
              R"j({"line":2,"column":10,"severity":"warning","message":"\"&\" needs two more )j"
              R"j(characters before [END]: the driver refuses to print the template"},)j"
              R"j({"line":3,"column":1,"severity":"error","message":"[END] not found for this )j"
              R"j([BEGIN]"}],"templates":[)j"
              R"j({"number":0,"line":1,"title":"caf)j"
              "\xEF\xBF\xBD"
              R"j(","found":true,)j"
              R"j("printable":false},)j"
              R"j({"number":1,"line":3,"title":"open","found":false,"printable":false,)j"
              R"j("why":"no [END] after it"}]})j"
              "\n"
              R"j({"file":"j2.zpl","errors":0,"warnings":0,"diagnostics":[],"templates":[)j"
              R"j({"number":0,"line":1,"title":"ok","found":true,"printable":true}]})j"
              "\n");
}

// A title is shown up to 80 characters (not bytes), then an ellipsis: many markers on one line
// give a listing in proportion to the file, not to the square of its line.
TEST(HostCheck, LongTitlesAreCutSoTheListingStaysInProportionToTheFile) {
    const std::string u = "\xC3\xBC"; // one character, two bytes
    const auto times = [](const std::string& s, size_t n) {
        std::string out;
        for (size_t i = 0; i < n; ++i)
            out += s;
        return out;
    };
    const struct {
        std::string title, shown;
    } cases[] = {
        {"short", "short"},
        {std::string(80, 't'), std::string(80, 't')},
        {std::string(81, 't'), std::string(80, 't') + "\u2026"},
        {times(u, 100), times(u, 80) + "\u2026"},
        {"  " + std::string(79, 'b') + "   tail", std::string(79, 'b') + "\u2026"},
    };
    for (const auto& c : cases) {
        Folder f;
        f.Write("t.zpl", "[BEGIN] " + c.title + "\r\n^XA^XZ\r\n[END]\r\n");
        const ChildResult r = Prandle(f, {"check", "t.zpl"});
        EXPECT_EQ(r.out, "t.zpl: 1 template, 0 errors, 0 warnings\n  template 0 (line 1): " +
                             c.shown + "\n");
        const ChildResult j = Prandle(f, {"check", "--json", "t.zpl"});
        EXPECT_EQ(Json::parse(j.out)["templates"][0]["title"], c.shown);
    }
    Folder f;
    constexpr size_t kMarkers = 4000;
    f.Write("one-line.zpl", times("[BEGIN]", kMarkers) + "\r\n^XA^XZ\r\n[END]\r\n");
    const ChildResult r = Prandle(f, {"check", "one-line.zpl"});
    EXPECT_EQ(r.status, 1); // the markers do not pair up
    EXPECT_TRUE(r.out.starts_with("one-line.zpl: 4000 templates, 3999 errors, 0 warnings\n"
                                  "  template 0 (line 1): " + times("[BEGIN]", 11) + "[BE\u2026\n"))
        << r.out.substr(0, 300);
    EXPECT_LT(r.out.size(), kMarkers * 120);
}

TEST(HostCheck, TemplatesNoRequestReachesAreNamed) {
    Folder f;
    std::string text;
    for (unsigned n = 0; n < 65537; ++n)
        text += "[BEGIN] t\r\n^XA^XZ\r\n[END]\r\n";
    f.Write("many.zpl", text);
    const ChildResult r = Prandle(f, {"check", "many.zpl"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.err, "many.zpl:196609:1: warning: template 65536 cannot be printed: a print "
                     "request names templates 0 to 65535\n");
    EXPECT_TRUE(r.out.starts_with("many.zpl: 65537 templates, 0 errors, 1 warning\n"));
    EXPECT_TRUE(r.out.ends_with("  template 65535 (line 196606): t\n"
                                "  template 65536 (line 196609): never printed (above 65535)\n"))
        << r.out.substr(r.out.size() - 200);
    EXPECT_EQ(Prandle(f, {"check", "--werror", "many.zpl"}).status, 1);
}

TEST(HostRender, LabelGoesToStdoutOrAFileWhateverTheInterface) {
    Folder f;
    // The record's interface is the driver's default serial line, which this machine lacks.
    Ok(f, {"init", "s.json", "--templates", kLabels});
    const std::string settings = f.Read("s.json");
    const ChildResult r = Prandle(f, Concat({"render", "s.json", "--label", "1"}, kProductVars));
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, kProduct);

    Ok(f, Concat({"render", "s.json", "--label", "1", "-o", "label.zpl"}, kProductVars));
    EXPECT_EQ(f.Read("label.zpl"), kProduct);
    EXPECT_EQ(f.Read("s.json"), settings);
    // Nothing of the render stays behind in the folder.
    EXPECT_EQ(f.Names(), (std::set<std::string>{"s.json", "label.zpl"}));

    // Variables not written keep the driver's start value, -1.
    const ChildResult bare = Prandle(f, {"render", "s.json", "--label", "1"});
    EXPECT_EQ(bare.out, ProductLabel("-1", "-1", "-1"));
}

TEST(HostRender, CsvBatchOneLabelPerRow) {
    Folder f;
    Ok(f, {"init", "s.json", "--templates", kLabels});
    const ChildResult r = Prandle(f, {"render", "s.json", "--label", "0", "--decimals", "1",
                                      "--csv", kExamples + "/batch.csv"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out,
              ShippingLabel({"Acme Tools, Inc.", "12 Mill Road", "62701 Springfield",
                             "ORD-100231", "12.5", "2024-05-02"}) +
                  ShippingLabel({"Miller & Sons", "4 Harbour Street", "PO1 2AB Portsmouth",
                                 "ORD-100232", "3.2", "2024-05-02"}) +
                  ShippingLabel({"The \"Corner\" Shop", "Via Roma 8", "00184 Roma",
                                 "ORD-100233", "0.8", "2024-05-03"}));
}

// A template text large enough that the program lends it to the driver's record instead of
// copying it, and the driver shares it: the labels are the same, with comments in the text or
// without, one label or a batch, and when the driver upgrades a legacy record (which it rewrites,
// so that the program reads the text back out of it).
TEST(HostRender, ALargeTemplateTextGivesTheSameLabelsHeldOnce) {
    Folder f;
    std::string plain;
    for (int i = 0; plain.size() < 200 * 1024; ++i)
        plain += "[BEGIN] filler " + std::to_string(i) + "\r\n^XA^FD" + std::to_string(i) +
                 "^FS^XZ\r\n[END]\r\n";
    const size_t tagged = static_cast<size_t>(std::count(plain.begin(), plain.end(), '[')) / 2;
    plain += "[BEGIN] tagged\r\n^XA^FD&1 and &2^FS^XZ\r\n[END]\r\n";
    f.Write("rows.csv", "&1,&2\nA,B\nC,D\n");
    const std::string label = std::to_string(tagged);
    for (const bool comment : {false, true})
        for (const bool legacy : {false, true}) {
            SCOPED_TRACE(std::string(comment ? "with a comment" : "no comment") +
                         (legacy ? ", legacy record" : ""));
            Json settings = {{"IO.Type", "File"}, {"IO.File.Path", "unused.zpl"}};
            if (legacy)
                settings["IO.msTimeout"] = 500;
            settings["Zebra.ConfigFile"] = (comment ? "// templates\r\n" : "") + plain;
            f.Write("s.json", settings.dump());
            const ChildResult one =
                Prandle(f, {"render", "s.json", "--label", label, "--var", "1=A", "--var", "2=B"});
            EXPECT_EQ(one.status, 0) << one.err;
            EXPECT_EQ(one.out, "^XA^FDA and B^FS^XZ\r\n");
            EXPECT_EQ(one.err.find("renamed legacy properties") != std::string::npos, legacy)
                << one.err;
            const ChildResult batch =
                Prandle(f, {"render", "s.json", "--label", label, "--csv", "rows.csv"});
            EXPECT_EQ(batch.status, 0) << batch.err;
            EXPECT_EQ(batch.out, "^XA^FDA and B^FS^XZ\r\n^XA^FDC and D^FS^XZ\r\n");
            const ChildResult first = Prandle(f, {"render", "s.json", "--label", "3"});
            EXPECT_EQ(first.out, "^XA^FD3^FS^XZ\r\n");
            EXPECT_EQ(Settings(f)["Zebra.ConfigFile"], settings["Zebra.ConfigFile"]);
        }
}

// Width and height of a PNG file, from its header chunk.
std::pair<uint32_t, uint32_t> PngSize(const std::string& png) {
    EXPECT_TRUE(png.starts_with("\x89PNG\r\n\x1a\n")) << "not a PNG";
    if (png.size() < 24)
        return {0, 0};
    const auto word = [&](size_t at) {
        return uint32_t(uint8_t(png[at])) << 24 | uint32_t(uint8_t(png[at + 1])) << 16 |
               uint32_t(uint8_t(png[at + 2])) << 8 | uint32_t(uint8_t(png[at + 3]));
    };
    return {word(16), word(20)};
}

// Page objects of a PDF file.
size_t PdfPages(const std::string& pdf) {
    EXPECT_TRUE(pdf.starts_with("%PDF-")) << "not a PDF";
    size_t pages = 0;
    for (size_t at = pdf.find("/Type /Page"); at != std::string::npos;
         at = pdf.find("/Type /Page", at + 1))
        if (pdf.compare(at, 12, "/Type /Pages") != 0)
            ++pages;
    return pages;
}

TEST(HostPreview, OneImageALabelAtTheDensityAndSizeAsked) {
    Folder f;
    f.Write("two.zpl", "^XA^FO10,10^GB50,50,50^FS^XZ\n^XA^PW300^FO20,20^A0N,40^FDHi^FS^XZ\n");
    f.Write("one.zpl", "^XA^PW406^LL203^FO20,20^GB100,100,3^FS^XZ");
    Ok(f, {"preview", "one.zpl", "-o", "one.png"});
    EXPECT_EQ(PngSize(f.Read("one.png")), std::make_pair(406u, 203u));
    // Several labels in a PNG: a numbered file each; their size from --size where the label
    // gives none, in dots of --dpmm.
    Ok(f, {"preview", "two.zpl", "-o", "two.png", "--size", "50x30mm", "--dpmm", "12"});
    EXPECT_EQ(PngSize(f.Read("two-1.png")), std::make_pair(600u, 360u));
    EXPECT_EQ(PngSize(f.Read("two-2.png")), std::make_pair(300u, 360u));
    EXPECT_FALSE(fs::exists(f / "two.png"));
    Ok(f, {"preview", "two.zpl", "-o", "two.pdf", "--size", "4x6in"});
    EXPECT_EQ(PdfPages(f.Read("two.pdf")), 2u);

    // What the preview does not draw is named with its place; the image is written all the same.
    f.Write("odd.zpl", "^XA\n^FO1,1^GB5,5,5^FS^XYZ\n^XZ");
    const ChildResult odd = Prandle(f, {"preview", "odd.zpl", "-o", "odd.png"});
    EXPECT_EQ(odd.status, 0) << odd.err;
    EXPECT_EQ(odd.err, "prandle: warning: odd.zpl:2:18: ^XY: not drawn by the preview; ignored\n");
    EXPECT_TRUE(fs::exists(f / "odd.png"));

    struct Refused {
        std::vector<std::string> args;
        std::string err;
        int status;
    };
    const Refused refused[] = {
        // Argument errors: exit status 2.
        {{"preview", "one.zpl", "-o", "one.gif"},
         "prandle: preview: --output: \"one.gif\" is not a file name ending in .png or .pdf (see "
         "prandle preview --help)\n",
         2},
        {{"preview", "one.zpl", "-o", "x.png", "--size", "4x6"},
         "prandle: preview: --size: \"4x6\" is not WIDTHxHEIGHT in inches or millimetres, e.g. "
         "4x6in or 100x150mm (see prandle preview --help)\n",
         2},
        {{"preview", "odd.zpl", "-o", "x.png", "--size", "0x6in"},
         "prandle: preview: --size: \"0x6in\" is not WIDTHxHEIGHT in inches or millimetres, e.g. "
         "4x6in or 100x150mm (see prandle preview --help)\n",
         2},
    };
    for (const Refused& r : refused) {
        const ChildResult result = Prandle(f, r.args);
        EXPECT_EQ(result.err, r.err);
        EXPECT_EQ(result.status, r.status);
        EXPECT_FALSE(fs::exists(f / "x.png"));
    }
    const ChildResult density = Prandle(f, {"preview", "one.zpl", "-o", "x.png", "--dpmm", "10"});
    EXPECT_EQ(density.status, 2) << density.err;
    f.Write("none.zpl", "just text");
    const ChildResult none = Prandle(f, {"preview", "none.zpl", "-o", "x.png"});
    EXPECT_EQ(none.status, 1);
    EXPECT_NE(none.err.find("none.zpl: holds no label"), std::string::npos) << none.err;
}

TEST(HostRender, ImagesOfTheBytesTheDriverWouldSendAndNoRendererForText) {
    Folder f;
    Ok(f, {"init", "s.json", "--templates", kLabels});
    Ok(f, Concat({"render", "s.json", "--label", "1", "--png", "label.png", "-o", "label.zpl"},
                 kProductVars));
    EXPECT_EQ(f.Read("label.zpl"), kProduct);
    EXPECT_EQ(PngSize(f.Read("label.png")), std::make_pair(406u, 203u));
    // A batch: one PDF page a row.
    // Two decimals keep every digit of the file's weights: no warning.
    Ok(f, {"render", "s.json", "--label", "0", "--decimals", "2", "--csv", kExamples + "/batch.csv",
           "--pdf", "batch.pdf"});
    EXPECT_EQ(PdfPages(f.Read("batch.pdf")), 3u);
    EXPECT_EQ(f.Names(), (std::set<std::string>{"s.json", "label.zpl", "label.png", "batch.pdf"}));

    // Text alone never loads the renderer; an image needs it and names it when it is missing.
    const std::vector<std::string> env = {"PRANDLE_RENDERER=" + f / "missing.so"};
    const ChildResult text = Prandle(f, Concat({"render", "s.json", "--label", "1"}, kProductVars),
                                     In(f, env));
    EXPECT_EQ(text.status, 0) << text.err;
    EXPECT_EQ(text.out, kProduct);
    const ChildResult image = Prandle(f, {"render", "s.json", "--label", "1", "--png", "x.png"},
                                      In(f, env));
    EXPECT_EQ(image.status, 1);
    EXPECT_TRUE(image.err.starts_with("prandle: cannot load the label renderer " + f / "missing.so"))
        << image.err;
    EXPECT_FALSE(fs::exists(f / "x.png"));
}

TEST(HostListen, DrawsEveryLabelItReceivesBesideItsText) {
    Folder f;
    fs::create_directory(f.path() / "seen");
    test::Child listen(Args({"listen", "--port", "0", "--once", "--png", "seen", "--dpmm", "12"}),
                       In(f));
    const std::string port = PortOf(listen.ReadLine());
    Ok(f, {"init", "s.json", "--templates", kLabels, "IO.Type=Ethernet",
           "IO.Ethernet.Port=" + port});
    Printed(f,
            Concat({"print", "s.json", "--label", "1", "--decimals", "2", "--csv",
                    kExamples + "/batch.csv"},
                   {}) /* three rows */,
            AllPrinted(3));
    const ChildResult shown = listen.Wait();
    EXPECT_EQ(shown.status, 0) << shown.err;
    for (int n = 1; n <= 3; ++n) {
        const std::string name = "seen/label-" + std::to_string(n) + ".png";
        EXPECT_NE(shown.out.find("\nimage: " + name + "\n"), std::string::npos) << shown.out;
        // The label's own width and length, in the dots it names.
        EXPECT_EQ(PngSize(f.Read(name)), std::make_pair(406u, 203u)) << name;
    }
    EXPECT_FALSE(fs::exists(f.path() / "seen" / "label-4.png"));

    // Without the folder, or without the renderer, the stand-in does not start.
    const ChildResult noFolder = Prandle(f, {"listen", "--port", "0", "--png", "missing"});
    EXPECT_EQ(noFolder.status, 1);
    EXPECT_EQ(noFolder.err,
              "prandle: --png missing: no such folder (listen writes label-N.png into it)\n");
    const ChildResult noRenderer = Prandle(f, {"listen", "--port", "0", "--png", "seen"},
                                           In(f, {"PRANDLE_RENDERER=" + f / "missing.so"}));
    EXPECT_EQ(noRenderer.status, 1);
    EXPECT_TRUE(noRenderer.err.starts_with("prandle: cannot load the label renderer"))
        << noRenderer.err;
}

TEST(HostPrint, OverTcpToTheStandInPrinter) {
    Folder f;
    test::Child listen(Args({"listen", "--port", "0", "--once"}), In(f));
    const std::string port = PortOf(listen.ReadLine());
    Ok(f, {"init", "s.json", "--templates", kLabels, "IO.Type=Ethernet",
           "IO.Ethernet.Port=" + port});
    Printed(f, Concat({"print", "s.json", "--label", "1"}, kProductVars), AllPrinted(1));
    const ChildResult shown = listen.Wait();
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(ShownLabels(shown.out), std::vector<std::string>{UpToXZ(kProduct)});
    // Every byte counts, also the line end after ^XZ that belongs to no label (and the
    // status queries that the program may send after it).
    const size_t closed = shown.out.find(" closed: ");
    ASSERT_NE(closed, std::string::npos) << shown.out;
    EXPECT_GE(std::stoul(shown.out.substr(closed + 9)), kProduct.size()) << shown.out;
}

// SIGTERM ends the stand-in while a client streams a label without end into it: one loop
// over non-blocking sockets sees the signal between two reads.
TEST(HostListen, TerminateSignalEndsTheStandInWhileAClientStreams) {
    Folder f;
    test::Child listen(Args({"listen", "--port", "0", "--max-label", "65536"}), In(f));
    const std::string port = PortOf(listen.ReadLine());
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<uint16_t>(std::stoul(port)));
    connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    const std::string chunk(65536, 'x');
    size_t sent = 0;
    // Stream for a while (bounded), then signal while still streaming.
    for (int round = 0; round < 2000 && sent < (8u << 20); ++round) {
        pollfd p{fd, POLLOUT, 0};
        if (poll(&p, 1, 10) > 0) {
            const ssize_t n = send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL);
            if (n > 0)
                sent += static_cast<size_t>(n);
        }
    }
    EXPECT_GT(sent, 1u << 20);
    ASSERT_EQ(kill(listen.pid(), SIGTERM), 0);
    for (int round = 0; round < 100; ++round)
        if (send(fd, chunk.data(), chunk.size(), MSG_NOSIGNAL) < 0 && errno != EAGAIN)
            break;
    const ChildResult r = listen.Wait();
    close(fd);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out.find("label 1"), std::string::npos) << r.out.substr(0, 200);
}

// Out of descriptors, the stand-in waits before it tries to accept again (instead of polling
// a listening socket it cannot serve), says so, and serves again once descriptors are free.
TEST(HostListen, OutOfDescriptorsItBacksOffAndServesAgainLater) {
    Folder f;
    test::Child listen({"/bin/sh", "-c", "ulimit -n 12 && exec '" + kProgram + "' listen --port 0"},
                       In(f));
    const std::string port = PortOf(listen.ReadLine());
    const auto connectTo = [&] {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(static_cast<uint16_t>(std::stoul(port)));
        EXPECT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
        return fd;
    };
    // More connections than the stand-in has descriptors for; the kernel queues the rest.
    std::vector<int> clients;
    for (int i = 0; i < 12; ++i)
        clients.push_back(connectTo());
    // The last one is queued behind the others: its ~HS is answered once it is accepted.
    const int last = clients.back();
    ASSERT_EQ(send(last, "~HS", 3, MSG_NOSIGNAL), 3);
    for (size_t i = 0; i + 1 < clients.size(); ++i)
        close(clients[i]);
    std::string answer;
    char chunk[256];
    for (int round = 0; round < 300 && answer.find("1234,0") == std::string::npos; ++round) {
        pollfd p{last, POLLIN, 0};
        if (poll(&p, 1, 100) > 0) {
            const ssize_t n = recv(last, chunk, sizeof chunk, 0);
            if (n <= 0)
                break;
            answer.append(chunk, static_cast<size_t>(n));
        }
    }
    close(last);
    EXPECT_NE(answer.find("1234,0"), std::string::npos) << answer;
    ASSERT_EQ(kill(listen.pid(), SIGTERM), 0);
    const ChildResult r = listen.Wait();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.err.find("listen: cannot take a connection: Too many open files (trying again "
                         "in 100 ms)\n"),
              std::string::npos)
        << r.err;
}

TEST(HostPrint, CsvBatchOverTcp) {
    Folder f;
    test::Child listen(Args({"listen", "--port", "0", "--once"}), In(f));
    const std::string port = PortOf(listen.ReadLine());
    Ok(f, {"init", "s.json", "--templates", kLabels, "IO.Type=Ethernet",
           "IO.Ethernet.Port=" + port});
    f.Write("rows.csv", "item,&11,&10\r\nfirst,A-1,\"Nut, M6\"\r\nsecond,B-2,Bolt\r\n"
                        "third,C-3,\"12\"\r\n");
    Printed(f, {"print", "s.json", "--label", "1", "--csv", "rows.csv", "--var", "12=2"},
            AllPrinted(3));
    const ChildResult shown = listen.Wait();
    EXPECT_EQ(shown.status, 0);
    EXPECT_EQ(ShownLabels(shown.out),
              (std::vector<std::string>{UpToXZ(ProductLabel("Nut, M6", "A-1", "2")),
                                        UpToXZ(ProductLabel("Bolt", "B-2", "2")),
                                        UpToXZ(ProductLabel("12", "C-3", "2"))}));
}

TEST(HostPrint, OverAPseudoTerminal) {
    int master = -1, slave = -1;
    char name[256] = {};
    ASSERT_EQ(openpty(&master, &slave, name, nullptr, nullptr), 0);
    Folder f;
    Ok(f, {"init", "s.json", "--templates", kLabels, std::string("IO.Serial.Device=") + name,
           "IO.Serial.DataBits=8", "IO.Serial.Parity=0", "IO.Serial.StopBits=0"});
    test::Child print(Args(Concat({"print", "s.json", "--label", "1"}, kProductVars)), In(f));
    // The printer reads the label, then the status query after it, and answers that.
    std::string received;
    const auto deadline = std::chrono::steady_clock::now() + test::kBound;
    while (!received.ends_with("~HS") && std::chrono::steady_clock::now() < deadline) {
        pollfd p{master, POLLIN, 0};
        if (poll(&p, 1, 1000) <= 0 || (p.revents & POLLIN) == 0)
            continue;
        char buffer[4096];
        const ssize_t n = read(master, buffer, sizeof buffer);
        if (n > 0)
            received.append(buffer, static_cast<size_t>(n));
    }
    ASSERT_EQ(write(master, kHealthyStatus.data(), kHealthyStatus.size()),
              static_cast<ssize_t>(kHealthyStatus.size()));
    const ChildResult r = print.Wait();
    close(slave);
    close(master);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, AllPrinted(1));
    EXPECT_EQ(received, kProduct + "~HS");
}

TEST(HostPrint, BatchShowsProgressOnATerminalOnly) {
    Folder f;
    Ok(f, {"init", "s.json", "--templates", kLabels, "IO.Type=File", "IO.File.Path=out.zpl"});
    f.Write("rows.csv", "10\r\nA\r\nB\r\nC\r\n");
    ChildOptions o = In(f);
    o.stderrTerminal = true;
    const ChildResult terminal = Prandle(f, {"print", "s.json", "--label", "1", "--csv", "rows.csv"}, o);
    EXPECT_EQ(terminal.status, 0);
    // The terminal shows each line feed as CR LF.
    const std::string summary =
        "prandle: summary: 3 labels, 3 written to a file, which confirms nothing; all written";
    // The first label and the last are shown; one between only when a tenth of a second has
    // gone since the line was drawn.
    EXPECT_TRUE(terminal.err.starts_with("\rprinted 1/3\r")) << terminal.err;
    EXPECT_TRUE(terminal.err.ends_with("\rprinted 3/3\r\n" + summary + "\r\n")) << terminal.err;
    EXPECT_LE(terminal.err.size(), ("\rprinted 1/3\rprinted 2/3\rprinted 3/3\r\n" + summary +
                                    "\r\n").size());
    const ChildResult pipe = Prandle(f, {"print", "s.json", "--label", "1", "--csv", "rows.csv"});
    EXPECT_EQ(pipe.status, 0);
    EXPECT_EQ(pipe.err, summary + "\n");
    EXPECT_EQ(f.Read("out.zpl"), ProductLabel("A", "-1", "-1") + ProductLabel("B", "-1", "-1") +
                                     ProductLabel("C", "-1", "-1") + ProductLabel("A", "-1", "-1") +
                                     ProductLabel("B", "-1", "-1") + ProductLabel("C", "-1", "-1"));
}

// The progress line is drawn at most ten times a second, however fast the labels go. A run
// takes no longer than the bound of every wait (the child is killed after it), so ten redraws
// a second allow no more than ten for each second of that bound, far fewer than the labels.
TEST(HostPrint, ProgressLineIsRedrawnAtMostTenTimesASecond) {
    Folder f;
    Ok(f, {"init", "s.json", "--templates", kLabels, "IO.Type=File", "IO.File.Path=/dev/null"});
    std::string rows = "10\n";
    constexpr size_t kRows = 100000;
    for (size_t i = 0; i < kRows; ++i)
        rows += "r\n";
    f.Write("rows.csv", rows);
    ChildOptions o = In(f);
    o.stderrTerminal = true;
    const ChildResult r = Prandle(f, {"print", "s.json", "--label", "1", "--csv", "rows.csv"}, o);
    EXPECT_EQ(r.status, 0) << r.err.substr(r.err.size() - std::min<size_t>(r.err.size(), 300));
    // Each redraw starts with a CR, and so does the terminal's line end of the summary.
    const auto redraws = static_cast<size_t>(std::count(r.err.begin(), r.err.end(), '\r'));
    const auto boundSeconds = static_cast<size_t>(test::kBound.count() / 1000);
    EXPECT_LE(redraws, 10 * boundSeconds + 3);
    EXPECT_NE(r.err.find("\rprinted 100000/100000\r\n"), std::string::npos);
}

// A warning shows a control character of what it quotes (a label's bytes, a file's name) as
// \xHH: on a terminal, an ESC would start a command of its own.
TEST(HostOutput, WarningsShowControlCharactersEscaped) {
    Folder f;
    f.Write("c.zpl", "^XA^FO10,10^FDok^FS^Q\x1b[31mred^XZ");
    const std::string oddName = "odd\x1b[2J\xc2\x9b.zpl"; // ESC, and CSI of C1
    f.Write(oddName, "[BEGIN] a\r\n^FD&77^FS\r\n^XA^XZ\r\n[END]\r\n");
    const struct {
        std::vector<std::string> args;
        std::string shown;
    } cases[] = {
        {{"preview", "c.zpl", "-o", "c.png"},
         "prandle: warning: c.zpl:1:20: ^Q\\x1B: not drawn by the preview; ignored\r\n"},
        {{"check", oddName},
         "odd\\x1B[2J\\xC2\\x9B.zpl:2:4: warning: tag &77 is above 50: the driver drops it from "
         "the label\r\n"},
    };
    for (const auto& c : cases) {
        ChildOptions o = In(f);
        o.stderrTerminal = true;
        const ChildResult r = Prandle(f, c.args, o);
        EXPECT_EQ(r.err.find('\x1b'), std::string::npos) << r.err;
        EXPECT_EQ(r.err.find("\xc2\x9b"), std::string::npos) << r.err;
        EXPECT_NE(r.err.find(c.shown), std::string::npos) << r.err;
    }
}

// A Windows-1252 template file is stored as the template editor keeps it, its 8-bit bytes
// (the settings file writes them as the characters they stand for), or converted to UTF-8 with
// the printer told so; without either it is refused with a hint that names only what works.
TEST(HostTemplates, WindowsCodePageFileIsKeptOrConverted) {
    Folder f;
    Ok(f, {"init", "s.json", "IO.Type=File", "IO.File.Path=out.zpl"});
    const std::string file = "[BEGIN] Gr\xf6\xdf" "e\r\n^XA^FDPreis \x80 &10^FS^XZ\r\n[END]\r\n"
                             "[BEGIN] set\r\n^xa^CI27^FD\x81\x8d^FS^XZ\r\n[END]\r\n";
    f.Write("w.zpl", file);
    const std::string before = f.Read("s.json");
    for (const std::vector<std::string>& extra :
         {std::vector<std::string>{}, std::vector<std::string>{"--force"}}) {
        const ChildResult r = Prandle(f, Concat({"templates", "s.json", "w.zpl"}, extra));
        EXPECT_EQ(r.status, 1);
        EXPECT_TRUE(r.err.ends_with(
            "prandle: w.zpl: 1 error, templates not stored: it is not UTF-8 (a Windows-1252 "
            "file? --encoding cp1252 stores its bytes as they are, --to-utf8 converts it)\n"))
            << r.err;
        EXPECT_EQ(f.Read("s.json"), before);
    }

    Ok(f, {"templates", "s.json", "w.zpl", "--encoding", "cp1252"});
    const Json stored = Settings(f)["Zebra.ConfigFile"];
    EXPECT_EQ(stored, Json::parse(R"({"cp1252": "[BEGIN] Gr\u00f6\u00dfe\r\n^XA^FDPreis \u20ac )"
                                  R"(&10^FS^XZ\r\n[END]\r\n[BEGIN] set\r\n^xa^CI27^FD\u0081)"
                                  R"(\u008d^FS^XZ\r\n[END]\r\n"})"));
    const ChildResult exported = Prandle(f, {"templates", "s.json", "--export", "-"});
    EXPECT_EQ(exported.out, file); // byte for byte
    // The driver sends the bytes as they were: the printer's own code page reads them.
    EXPECT_EQ(Prandle(f, {"print", "s.json", "--label", "0", "--var", "10=x"}).status, 0);
    EXPECT_EQ(f.Read("out.zpl"), "^XA^FDPreis \x80 x^FS^XZ\r\n");
    // An edit of another property keeps them.
    Ok(f, {"set", "s.json", "IO.TimeoutMs=4000"});
    EXPECT_EQ(Prandle(f, {"templates", "s.json", "--export", "-"}).out, file);

    const ChildResult converted = Prandle(f, {"templates", "s.json", "w.zpl", "--to-utf8"});
    EXPECT_EQ(converted.status, 0) << converted.err;
    EXPECT_EQ(converted.err, "prandle: note: w.zpl: converted from Windows-1252 to UTF-8; ^CI28 "
                             "added after 1 ^XA\n");
    EXPECT_EQ(Settings(f)["Zebra.ConfigFile"],
              "[BEGIN] Gr\u00f6\u00df" "e\r\n^XA^CI28^FDPreis \u20ac &10^FS^XZ\r\n[END]\r\n"
              "[BEGIN] set\r\n^xa^CI27^FD\u0081\u008d^FS^XZ\r\n[END]\r\n");
    f.Write("u.zpl", "[BEGIN] \u00fc\r\n^XA^XZ\r\n[END]\r\n");
    const ChildResult twice = Prandle(f, {"templates", "s.json", "u.zpl", "--to-utf8"});
    EXPECT_EQ(twice.status, 1);
    EXPECT_EQ(twice.err, "prandle: u.zpl is UTF-8 already, not Windows-1252: store it without "
                         "--to-utf8\n");
    // A NUL byte: nothing stores it, and the hint says so.
    f.Write("nul.zpl", std::string("[BEGIN] n\r\n^XA\0^XZ\r\n[END]\r\n", 26));
    const ChildResult nul = Prandle(f, {"templates", "s.json", "nul.zpl", "--force"});
    EXPECT_EQ(nul.status, 1);
    EXPECT_TRUE(nul.err.ends_with("prandle: nul.zpl: 1 error, templates not stored: a settings "
                                  "file cannot hold a NUL byte\n"))
        << nul.err;
}

// A {"cp1252": TEXT} value is read only as that: one member, a text of the code page's
// characters.
TEST(HostSettings, CodePageTextIsReadOnlyInItsOwnShape) {
    Folder f;
    const struct {
        const char* value;
        const char* error;
    } cases[] = {
        {R"({"cp1252": "a", "b": 1})", "an object"},
        {R"({"cp1252": 5})", "an object"},
        {R"({"latin1": "a"})", "an object"},
        {R"({"cp1252": "\u2603"})", "a cp1252 text with a character that Windows-1252 does not "
                                    "have"},
    };
    for (const auto& c : cases) {
        f.Write("s.json", std::string(R"({"Zebra.ConfigFile": )") + c.value + "}\n");
        const ChildResult r = Prandle(f, {"show", "s.json"});
        EXPECT_EQ(r.status, 1) << c.value;
        EXPECT_NE(r.err.find(std::string("property \"Zebra.ConfigFile\": ") + c.error +
                             " is not a setting value"),
                  std::string::npos)
            << r.err;
    }
}

// "-" names standard input for the template files of check and templates, and for --csv.
TEST(HostInput, DashReadsStandardInput) {
    Folder f;
    Ok(f, {"init", "s.json", "IO.Type=File", "IO.File.Path=out.zpl"});
    const std::string templates = "[BEGIN] from a pipe\n^XA^FD&10^FS^XZ\n[END]\n";
    ChildOptions piped = In(f);
    piped.input = templates;
    const ChildResult check = Prandle(f, {"check", "-"}, piped);
    EXPECT_EQ(check.status, 0) << check.err;
    EXPECT_EQ(check.out, "-: 1 template, 0 errors, 0 warnings\n  template 0 (line 1): from a "
                         "pipe\n");
    const ChildResult stored = Prandle(f, {"templates", "s.json", "-"}, piped);
    EXPECT_EQ(stored.status, 0) << stored.err;
    EXPECT_EQ(Settings(f)["Zebra.ConfigFile"], "[BEGIN] from a pipe\r\n^XA^FD&10^FS^XZ\r\n[END]\r\n");
    piped.input = "10\nfirst\nsecond\n";
    const ChildResult print = Prandle(f, {"print", "s.json", "--label", "0", "--csv", "-"}, piped);
    EXPECT_EQ(print.status, 0) << print.err;
    EXPECT_EQ(f.Read("out.zpl"), "^XA^FDfirst^FS^XZ\r\n^XA^FDsecond^FS^XZ\r\n");
    // A pipe cannot be read again: the journal has no batch of it to resume.
    const ChildResult resume =
        Prandle(f, {"print", "s.json", "--label", "0", "--csv", "-", "--resume"}, piped);
    EXPECT_EQ(resume.status, 1);
    EXPECT_NE(resume.err.find("--resume: standard input is not a file"), std::string::npos)
        << resume.err;
    EXPECT_EQ(f.Read("out.zpl"), "^XA^FDfirst^FS^XZ\r\n^XA^FDsecond^FS^XZ\r\n");
}

TEST(HostPrint, BatchStopsAtTheFirstFailureAndNamesTheRow) {
    Folder f;
    Ok(f, {"init", "s.json", "--templates", kLabels, "IO.Type=File", "IO.File.Path=out.zpl"});
    f.Write("rows.csv", "10\r\nfirst\r\n");
    const ChildResult r = Prandle(f, {"print", "s.json", "--label", "5", "--csv", "rows.csv"});
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "prandle: print failed at row 1 of 1 (rows.csv line 2): label 5 not found "
                     "in the templates (they hold 3 templates, numbered from 0)\n"
                     "prandle: summary: 1 label, 0 written to a file, which confirms nothing; "
                     "first row not known written: 1 (--from-row 1 resumes there)\n");
}

TEST(HostPrint, UnreachablePrinterNamesTheConnection) {
    // A bound socket that does not listen: a connect to it is refused, and no other program
    // can take the port meanwhile.
    const int socketFd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(socketFd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    getsockname(socketFd, reinterpret_cast<sockaddr*>(&address), &length);
    const std::string port = std::to_string(ntohs(address.sin_port));

    Folder f;
    Ok(f, {"init", "s.json", "--templates", kLabels, "IO.Type=Ethernet",
           "IO.Ethernet.Port=" + port});
    const std::string before = f.Read("s.json");
    const ChildResult r = Prandle(f, {"print", "s.json", "--label", "0"});
    close(socketFd);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "prandle: print failed: Ethernet 127.0.0.1:" + port +
                         ": connect failed: Connection refused\n"
                         "prandle: summary: 1 label, 0 sent, 0 received, 0 printed; not "
                         "printed\n");
    EXPECT_EQ(f.Read("s.json"), before);
}

struct BadCase {
    const char* name;
    std::function<void(const Folder&)> setup;
    std::vector<std::string> args;
    std::string line; // the one line on stderr, without "prandle: "
    int status = 1;
    std::vector<std::string> env = {};
    std::string summary = ""; // the summary line after it, of a print that began
};

const std::string kNoneSent = "1 label, 0 sent, 0 received, 0 printed; not printed";
const std::string kNoneWritten = "1 label, 0 written to a file, which confirms nothing; not written";
const std::string kNoneRendered = "1 label, 0 written to standard output; not written";

void FileInterface(const Folder& f) {
    Ok(f, {"init", "s.json", "--templates", kLabels, "IO.Type=File", "IO.File.Path=out.zpl"});
}

TEST(HostBadInput, OneClearLineAndAnExitStatus) {
    const auto json = [](std::string content) {
        return [content](const Folder& f) { f.Write("s.json", content); };
    };
    const std::vector<BadCase> cases = {
        {"missing settings file",
         [](const Folder&) {},
         {"show", "s.json"},
         "cannot open s.json: No such file or directory"},
        {"settings file is a folder",
         [](const Folder& f) { std::filesystem::create_directory(f / "s.json"); },
         {"show", "s.json"},
         "cannot read s.json: Is a directory"},
        {"malformed JSON",
         json("{\n  \"IO.Type\": \"File\",\n}\n"),
         {"show", "s.json"},
         "s.json: malformed JSON: parse error at line 3, column 1: syntax error while parsing "
         "object key - unexpected '}'; expected string literal"},
        {"null value",
         json("{\"IO.Type\": null}"),
         {"print", "s.json", "--label", "0"},
         "s.json: property \"IO.Type\": a null is not a setting value (numbers and texts only)"},
        {"boolean value",
         json("{\"IO.StartOffline\": true}"),
         {"set", "s.json", "A=1"},
         "s.json: property \"IO.StartOffline\": a true/false value is not a setting value "
         "(numbers and texts only)"},
        {"object value",
         json("{\"IO\": {\"Type\": \"File\"}}"),
         {"show", "s.json"},
         "s.json: property \"IO\": an object is not a setting value (numbers and texts only)"},
        {"array value",
         json("{\"IO.Type\": [\"File\"]}"),
         {"show", "s.json"},
         "s.json: property \"IO.Type\": an array is not a setting value (numbers and texts "
         "only)"},
        {"template file missing",
         [](const Folder&) {},
         {"check", "t.zpl"},
         "cannot open t.zpl: No such file or directory"},
        {"serial device missing",
         [](const Folder& f) {
             Ok(f, {"init", "s.json", "--templates", kLabels, "IO.Serial.Device=/dev/no-such-tty"});
         },
         {"print", "s.json", "--label", "0"},
         "print failed: Serial /dev/no-such-tty: open failed: No such file or directory",
         1,
         {},
         kNoneSent},
        {"output folder missing",
         [](const Folder& f) {
             Ok(f, {"init", "s.json", "--templates", kLabels, "IO.Type=File",
                    "IO.File.Path=no-such-folder/out.zpl"});
         },
         {"print", "s.json", "--label", "0"},
         "print failed: File no-such-folder/out.zpl: open failed: No such file or directory",
         1,
         {},
         kNoneWritten},
        {"label not found",
         FileInterface,
         {"print", "s.json", "--label", "7"},
         "print failed: label 7 not found in the templates (they hold 3 templates, numbered "
         "from 0)",
         1,
         {},
         kNoneWritten},
        {"label not found, render",
         FileInterface,
         {"render", "s.json", "--label", "3"},
         "render failed: label 3 not found in the templates (they hold 3 templates, numbered "
         "from 0)",
         1,
         {},
         kNoneRendered},
        {"malformed template",
         [](const Folder& f) {
             f.Write("m.zpl", "[BEGIN] m\r\n^XA^FD&1^FS^XZ&2[END]\r\n");
             // Stored with its warning: the editor's check has nothing against it.
             const ChildResult r = Prandle(f, {"init", "s.json", "--templates", "m.zpl",
                                               "IO.Type=File", "IO.File.Path=out.zpl"});
             ASSERT_EQ(r.status, 0);
             ASSERT_EQ(r.err, "m.zpl:2:15: warning: \"&\" needs two more characters before "
                              "[END]: the driver refuses to print the template\n");
         },
         {"print", "s.json", "--label", "0"},
         "print failed: label 0 is malformed: an \"&\" needs two more characters before its "
         "[END]",
         1,
         {},
         kNoneWritten},
        {"unknown interface type",
         [](const Folder& f) {
             Ok(f, {"init", "s.json"});
             Json j = Settings(f);
             j["IO.Type"] = "Parallel"; // init and set refuse it; a hand-edited file has it
             f.Write("s.json", j.dump(2));
         },
         {"print", "s.json", "--label", "0"},
         "print failed: the driver did not start: IOCreateIOInterface2: unknown interface type "
         "\"Parallel\" in setting \"IO.Type\"",
         1,
         {},
         kNoneSent},
        {"no templates",
         [](const Folder& f) {
             Ok(f, {"init", "s.json"});
         },
         {"templates", "s.json", "--export", "-"},
         "s.json holds no templates (Zebra.ConfigFile is not set)"},
        {"variable out of range",
         FileInterface,
         {"print", "s.json", "--label", "0", "--var", "51=x"},
         "print: --var: \"51=x\": variables are numbered 0 to 50 (see prandle print --help)",
         2},
        {"CSV quote not closed",
         [](const Folder& f) {
             FileInterface(f);
             f.Write("b.csv", "1,2\n\"a,b\n");
         },
         {"print", "s.json", "--label", "0", "--csv", "b.csv"},
         "b.csv:2:1: quoted field not closed: the text ends inside it"},
        {"script line",
         [](const Folder& f) {
             FileInterface(f);
             f.Write("x.script", "read 1\nfrob 2\n");
         },
         {"run", "s.json", "x.script"},
         "x.script:2: unknown request \"frob\" (write, read, print, messages, state, online, "
         "settings, counters, link, hoststatus, get, set, wait, start, stop)"},
        {"missing option",
         FileInterface,
         {"print", "s.json"},
         "print: --label is required (see prandle print --help)",
         2},
        {"driver library missing",
         FileInterface,
         {"show", "s.json"},
         "cannot load the driver /nonexistent/libprandle.so: /nonexistent/libprandle.so: cannot "
         "open shared object file: No such file or directory (set PRANDLE_DRIVER to the driver "
         "library's path)",
         1,
         {"PRANDLE_DRIVER=/nonexistent/libprandle.so"}},
        {"dialog without a display",
         FileInterface,
         {"configure", "s.json"},
         "configure: no display to show the settings dialog on (DISPLAY, WAYLAND_DISPLAY and "
         "QT_QPA_PLATFORM are unset); s.json unchanged"},
    };
    for (const BadCase& c : cases) {
        Folder f;
        c.setup(f);
        const bool hadSettings = fs::exists(f / "s.json");
        const std::string before = hadSettings ? f.Read("s.json") : "";
        ChildOptions o = In(f, c.env);
        const ChildResult r = Prandle(f, c.args, o);
        EXPECT_EQ(r.err, "prandle: " + c.line + "\n" +
                             (c.summary.empty() ? "" : "prandle: summary: " + c.summary + "\n"))
            << c.name;
        EXPECT_EQ(r.status, c.status) << c.name;
        EXPECT_EQ(r.out, "") << c.name;
        if (hadSettings) {
            EXPECT_EQ(f.Read("s.json"), before) << c.name;
        }
    }
}

struct ConfigureCase {
    const char* name;
    std::vector<std::string> env;             // over In(): the display, the robot's steps
    std::map<std::string, Json> changes;      // what the saved file holds anew; none: unchanged
    int status;
    std::string lastLine;                     // of stderr, without "prandle: "
    std::string lastLineHas = "";             // instead of lastLine: its start, this, its end
};

// The settings dialog driven through its widgets by a stand-in for the person at it, loaded by
// the program as its driver; or a display that the window framework cannot reach.
TEST(HostConfigure, SavedOnlyWhenTheDialogIsAccepted) {
    const std::string robot = std::string("PRANDLE_DRIVER=") + PRANDLE_DIALOG_ROBOT;
    const std::string offscreen = "QT_QPA_PLATFORM=offscreen";
    const std::string unchanged = "; s.json unchanged";
    const std::vector<ConfigureCase> cases = {
        {"accepted with edits",
         {offscreen, robot, "PRANDLE_TEST_DIALOG=IO.TimeoutMs=2500;IO.Type=Ethernet;"
                            "IO.Ethernet.Host=printer-7;ok"},
         {{"IO.TimeoutMs", 2500}, {"IO.Type", "Ethernet"}, {"IO.Ethernet.Host", "printer-7"}},
         0, ""},
        {"cancelled after an edit",
         {offscreen, robot, "PRANDLE_TEST_DIALOG=IO.TimeoutMs=2500;cancel"}, {}, 1,
         "configure: the settings dialog was not accepted" + unchanged},
        {"closed without a button", {offscreen, robot, "PRANDLE_TEST_DIALOG=IO.TimeoutMs=2500"},
         {}, 1, "configure: the settings dialog was not accepted" + unchanged},
        {"platform the window framework does not have", {"QT_QPA_PLATFORM=no-such-platform"}, {},
         1, "", "no-such-platform"},
        {"display that does not answer", {"DISPLAY=:9876"}, {}, 1, "", ":9876"},
    };
    const std::string cannotShow = "configure: the settings dialog could not be shown: ";
    for (const ConfigureCase& c : cases) {
        Folder f;
        Ok(f, {"init", "s.json", "--templates", kLabels});
        const std::string before = f.Read("s.json");
        const ChildResult r = Prandle(f, {"configure", "s.json"}, In(f, c.env));
        EXPECT_EQ(r.status, c.status) << c.name << "\n" << r.err;
        EXPECT_EQ(r.out, "") << c.name;
        // The window framework may warn on its own lines; the program's is the last one.
        std::vector<std::string> lines;
        std::istringstream err(r.err);
        for (std::string line; std::getline(err, line);)
            lines.push_back(line);
        for (size_t i = 0; i + 1 < lines.size(); ++i)
            EXPECT_FALSE(lines[i].starts_with("prandle:") || lines[i].starts_with("dialog robot"))
                << c.name << ": " << lines[i];
        const std::string last = lines.empty() ? "" : lines.back();
        if (!c.lastLineHas.empty()) {
            EXPECT_TRUE(last.starts_with("prandle: " + cannotShow)) << c.name << ": " << last;
            EXPECT_NE(last.find(c.lastLineHas), std::string::npos) << c.name << ": " << last;
            EXPECT_TRUE(last.ends_with(unchanged)) << c.name << ": " << last;
        } else if (!c.lastLine.empty()) {
            EXPECT_EQ(last, "prandle: " + c.lastLine) << c.name;
        } else {
            EXPECT_TRUE(lines.empty() || !last.starts_with("prandle:")) << c.name << ": " << last;
        }
        // Nothing but the settings file in the folder: no temporary file, no core file.
        EXPECT_EQ(f.Names(), std::set<std::string>{"s.json"}) << c.name;
        if (c.changes.empty()) {
            EXPECT_EQ(f.Read("s.json"), before) << c.name;
            continue;
        }
        // The edits land in place; every other property keeps its value and its place.
        const Json was = Json::parse(before);
        const Json now = Settings(f);
        auto it = now.begin();
        for (const auto& [name, value] : was.items()) {
            ASSERT_NE(it, now.end()) << c.name;
            EXPECT_EQ(it.key(), name) << c.name;
            const auto change = c.changes.find(name);
            EXPECT_EQ(it.value(), change == c.changes.end() ? value : change->second)
                << c.name << ": " << name;
            ++it;
        }
    }
}

// The processes whose parent is pid, from /proc.
std::vector<pid_t> ChildrenOf(pid_t pid) {
    std::vector<pid_t> children;
    for (const auto& e : fs::directory_iterator("/proc")) {
        const std::string name = e.path().filename().string();
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        // "PID (COMMAND) STATE PPID ...": the command may hold blanks and parentheses.
        const std::string stat = ReadFile(e.path() / "stat");
        const size_t close = stat.rfind(')');
        if (close == std::string::npos)
            continue;
        std::istringstream rest(stat.substr(close + 1));
        std::string state;
        pid_t parent = 0;
        rest >> state >> parent;
        if (parent == pid && state != "Z")
            children.push_back(std::stoi(name));
    }
    return children;
}

// Running, and not only a zombie that nobody has reaped yet.
bool Alive(pid_t pid) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t close = stat.rfind(')');
    return close != std::string::npos && stat.compare(close + 2, 1, "Z") != 0;
}

TEST(HostConfigure, DialogEndsWithTheProgram) {
    Folder f;
    Ok(f, {"init", "s.json"});
    const std::string before = f.Read("s.json");
    test::Child configure(
        Args({"configure", "s.json"}),
        In(f, {"QT_QPA_PLATFORM=offscreen",
               std::string("PRANDLE_DRIVER=") + PRANDLE_DIALOG_ROBOT, "PRANDLE_TEST_DIALOG=stay"}));
    const auto deadline = std::chrono::steady_clock::now() + test::kBound;
    while (!fs::exists(f / "dialog-open") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ASSERT_TRUE(fs::exists(f / "dialog-open"));
    const std::vector<pid_t> dialogs = ChildrenOf(configure.pid());
    ASSERT_EQ(dialogs.size(), 1u);
    // The open dialog holds the file: an edit meanwhile waits, and lands once it is gone.
    test::Child edit(Args({"set", "s.json", "IO.TimeoutMs=2500"}), In(f));
    // The kernel lists a process that waits for a lock with "->" in /proc/locks.
    const auto waiting = [&] {
        std::istringstream locks(ReadFile("/proc/locks"));
        std::string pid = std::to_string(edit.pid());
        pid.insert(pid.begin(), ' ');
        pid.push_back(' ');
        for (std::string line; std::getline(locks, line);)
            if (line.find("->") != std::string::npos && line.find(pid) != std::string::npos)
                return true;
        return false;
    };
    while (!waiting() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_TRUE(waiting());
    ASSERT_EQ(kill(configure.pid(), SIGTERM), 0);
    const ChildResult r = configure.Wait();
    EXPECT_EQ(r.status, 128 + SIGTERM);
    const ChildResult edited = edit.Wait();
    EXPECT_EQ(edited.status, 0);
    EXPECT_EQ(edited.err,
              "prandle: note: s.json is being edited by another prandle; waiting for it\n");
    while (Alive(dialogs[0]) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_FALSE(Alive(dialogs[0])) << "the dialog " << dialogs[0] << " outlived its program";
    if (Alive(dialogs[0]))
        kill(dialogs[0], SIGKILL);
    Json expected = Json::parse(before);
    expected["IO.TimeoutMs"] = 2500;
    EXPECT_EQ(Settings(f), expected);
}

TEST(HostSettings, NeverLeftHalfWritten) {
    Folder f;
    Ok(f, {"init", "s.json"});
    const std::string before = f.Read("s.json");
    // A template text far larger than the file size limit of the run: the write fails part of
    // the way through.
    std::string big;
    while (big.size() < 200000)
        big += "[BEGIN] x\r\n^XA^FO10,10^FDsome field data^FS^XZ\r\n[END]\r\n";
    f.Write("big.zpl", big);
    ChildOptions o = In(f);
    o.fileSizeLimit = 64 * 1024;
    const ChildResult r = Prandle(f, {"templates", "s.json", "big.zpl"}, o);
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(r.err, "prandle: cannot write s.json: File too large\n");
    EXPECT_EQ(f.Read("s.json"), before);
    EXPECT_EQ(f.Names(), (std::set<std::string>{"s.json", "big.zpl"})); // no temporary left
    Ok(f, {"templates", "s.json", "big.zpl"});
    EXPECT_EQ(Settings(f)["Zebra.ConfigFile"], big);
}

TEST(HostRun, ExampleScriptGivesItsExpectedOutput) {
    Folder f;
    Ok(f, {"init", "session.json", "--templates", kLabels, "IO.Type=File",
           "IO.File.Path=session-out.zpl"});
    const ChildResult r = Prandle(f, {"run", "session.json", kExamples + "/session.script"});
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.out, ReadFile(kExamples + "/session.expected"));
    EXPECT_EQ(f.Read("session-out.zpl"), ProductLabel("Torx screwdriver T20", "SD-T20-150", "7.50") +
                                             ProductLabel("Torx screwdriver T20", "SD-T20-150", "6.95"));
}

// prandle status against stand-ins in each state: its exit status, its lines and its JSON.
TEST(HostStatus, ExitStatusTellsReadyNotReadyAndNoAnswer) {
    Folder f;
    test::Child healthy(Args({"listen", "--port", "0"}), In(f));
    test::Child stopped(Args({"listen", "--port", "0", "--status", "paper-out,head-open"}), In(f));
    const std::string healthyPort = PortOf(healthy.ReadLine());
    const std::string stoppedPort = PortOf(stopped.ReadLine());
    Ok(f, {"init", "ready.json", "IO.Type=Ethernet", "IO.Ethernet.Port=" + healthyPort});
    Ok(f, {"init", "stopped.json", "IO.Type=Ethernet", "IO.Ethernet.Port=" + stoppedPort});

    const ChildResult ready = Prandle(f, {"status", "ready.json"});
    EXPECT_EQ(ready.status, 0) << ready.err;
    EXPECT_TRUE(ready.out.starts_with("Ethernet 127.0.0.1:" + healthyPort + ": ready\n"))
        << ready.out;
    EXPECT_NE(ready.out.find("\n  label length (dots)     1218\n"), std::string::npos)
        << ready.out;

    const ChildResult notReady = Prandle(f, {"status", "stopped.json"});
    EXPECT_EQ(notReady.status, 1) << notReady.err;
    EXPECT_TRUE(notReady.out.starts_with("Ethernet 127.0.0.1:" + stoppedPort +
                                         ": not ready: paper out, head open\n"))
        << notReady.out;
    EXPECT_NE(notReady.out.find("\n  paper out               1\n"), std::string::npos);
    EXPECT_NE(notReady.out.find("\n  paused                  0\n"), std::string::npos);

    const ChildResult json = Prandle(f, {"status", "stopped.json", "--json"});
    EXPECT_EQ(json.status, 1);
    const Json j = Json::parse(json.out);
    EXPECT_EQ(j["ready"], false);
    EXPECT_EQ(j["paperOut"], true);
    EXPECT_EQ(j["headOpen"], true);
    EXPECT_EQ(j["ribbonOut"], false);
    EXPECT_EQ(j["formatsInBuffer"], 0);
    EXPECT_EQ(j["printMode"], 2);
    EXPECT_EQ(j["conditions"], Json::array({"paper out", "head open"}));
    EXPECT_EQ(j.size(), 17u); // link, the fifteen reads, conditions

    // Nobody listening: no answer, exit status 2, one line that says why.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    Ok(f, {"init", "dead.json", "IO.Type=Ethernet",
           "IO.Ethernet.Port=" + std::to_string(ntohs(a.sin_port))});
    const ChildResult dead = Prandle(f, {"status", "dead.json"});
    close(fd);
    EXPECT_EQ(dead.status, 2);
    EXPECT_EQ(dead.out, "");
    EXPECT_EQ(dead.err, "prandle: status: Ethernet 127.0.0.1:" + std::to_string(ntohs(a.sin_port)) +
                            ": connect failed: Connection refused\n");

    kill(healthy.pid(), SIGTERM);
    kill(stopped.pid(), SIGTERM);
    EXPECT_EQ(healthy.Wait().status, 0);
    EXPECT_EQ(stopped.Wait().status, 0);
}

TEST(HostStatus, WatchReadsAgainUntilTerminated) {
    Folder f;
    test::Child listen(Args({"listen", "--port", "0", "--status", "paused"}), In(f));
    const std::string port = PortOf(listen.ReadLine());
    Ok(f, {"init", "s.json", "IO.Type=Ethernet", "IO.Ethernet.Port=" + port});
    test::Child watch(Args({"status", "s.json", "--json", "--watch", "0.05"}), In(f));
    // Each line says when it was read: UTC, to the millisecond, in the order of the lines.
    std::string last;
    for (int i = 0; i < 3; ++i) {
        const Json j = Json::parse(watch.ReadLine());
        EXPECT_EQ(j["paused"], true);
        ASSERT_TRUE(j.contains("time")) << j.dump();
        const std::string time = j["time"];
        EXPECT_EQ(time.size(), 24u) << time;
        EXPECT_TRUE(time[4] == '-' && time[10] == 'T' && time[19] == '.' && time.back() == 'Z')
            << time;
        EXPECT_GE(time, last);
        last = time;
    }
    ASSERT_EQ(kill(watch.pid(), SIGTERM), 0);
    EXPECT_EQ(watch.Wait().status, 1); // the latest reading: not ready
    kill(listen.pid(), SIGTERM);
    EXPECT_EQ(listen.Wait().status, 0);
}

TEST(HostRun, ScriptFromStdinAsksTheStandInPrinterForItsStatus) {
    Folder f;
    test::Child listen(Args({"listen", "--port", "0", "--once"}), In(f));
    const std::string port = PortOf(listen.ReadLine());
    Ok(f, {"init", "s.json", "IO.Type=Ethernet", "IO.Ethernet.Port=" + port});
    ChildOptions o = In(f);
    o.input = "hoststatus\nlink\n";
    const ChildResult r = Prandle(f, {"run", "s.json", "-"}, o);
    EXPECT_EQ(r.status, 0) << r.err;
    // Three frames, STX ... ETX CR LF each, the answer of a healthy printer.
    const std::string prefix = "hoststatus -> 1 \"";
    ASSERT_TRUE(r.out.starts_with(prefix)) << r.out;
    const std::string status = r.out.substr(prefix.size(), r.out.find('\n') - prefix.size());
    EXPECT_EQ(status.substr(0, 6), "\\u0002");
    size_t frames = 0;
    for (size_t p = status.find("\\u0003\\r\\n"); p != std::string::npos;
         p = status.find("\\u0003\\r\\n", p + 1))
        ++frames;
    EXPECT_EQ(frames, 3u) << status;
    EXPECT_NE(r.out.find("\nlink -> 1 \"Ethernet 127.0.0.1:" + port + "\"\n"), std::string::npos)
        << r.out;
    EXPECT_EQ(listen.Wait().status, 0);
}

TEST(HostLog, DriverLogOnStderrForThisRunOnly) {
    Folder f;
    FileInterface(f);
    const std::string before = f.Read("s.json");
    const ChildResult r =
        Prandle(f, Concat({"--log", "render", "s.json", "--label", "1"}, kProductVars));
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.out, kProduct);
    // "YYYY-MM-DD HH:MM:SS.mmm text" lines, among them the driver's start line.
    std::istringstream lines(r.err);
    std::string line;
    bool sawStart = false;
    size_t count = 0;
    while (std::getline(lines, line)) {
        ++count;
        ASSERT_GE(line.size(), 24u) << line;
        EXPECT_EQ(line[4], '-') << line;
        EXPECT_EQ(line[19], '.') << line;
        sawStart = sawStart || line.substr(24) == "drvStartComm(0,0,0,0)";
    }
    EXPECT_TRUE(sawStart) << r.err;
    EXPECT_GT(count, 3u);
    EXPECT_EQ(f.Read("s.json"), before);
}


// Nodes made in the test's own folder: a FIFO for anyone, character devices of the kernel's
// null (1,3) and full (1,7) drivers for root only.
bool MakeCharDevice(const std::string& path, unsigned minor) {
    return mknod(path.c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}


// Everything a FIFO holds now; its reader was opened before the writer, non-blocking.
std::string Drained(int fd) {
    std::string got;
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
        got.append(buffer, static_cast<size_t>(n));
    return got;
}

TEST(HostOutput, DevicesFifosAndSocketsAreWrittenInPlaceNeverReplaced) {
    Folder f;
    Ok(f, {"init", "s.json", "--templates", kLabels});
    const std::string labels = ReadFile(kLabels);
    const std::vector<std::string> render = Concat({"render", "s.json", "--label", "1"},
                                                   kProductVars);
    const std::vector<std::pair<std::vector<std::string>, std::string>> writers = {
        {Concat(render, {"-o"}), kProduct},
        {{"templates", "s.json", "--export"}, labels},
    };
    for (const auto& [args, expected] : writers) {
        SCOPED_TRACE(args[0]);
        // A FIFO: the reader gets the bytes, the FIFO stays.
        ASSERT_EQ(mkfifo((f / "fifo").c_str(), 0600), 0);
        const int reader = open((f / "fifo").c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
        ASSERT_GE(reader, 0);
        const ChildResult r = Prandle(f, Concat(args, {"fifo"}));
        EXPECT_EQ(r.status, 0) << r.err;
        EXPECT_EQ(Drained(reader), expected);
        close(reader);
        EXPECT_TRUE(S_ISFIFO(StatOf(f / "fifo").st_mode));
        fs::remove(f / "fifo");

        // A listening socket: the bytes come over one connection, the socket stays.
        const int server = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string socketPath = f / "sock";
        ASSERT_LT(socketPath.size(), sizeof address.sun_path);
        std::strcpy(address.sun_path, socketPath.c_str());
        ASSERT_EQ(bind(server, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        ASSERT_EQ(listen(server, 1), 0);
        const ChildResult s = Prandle(f, Concat(args, {"sock"}));
        EXPECT_EQ(s.status, 0) << s.err;
        const int peer = accept4(server, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        ASSERT_GE(peer, 0);
        EXPECT_EQ(Drained(peer), expected);
        close(peer);
        close(server);
        EXPECT_TRUE(S_ISSOCK(StatOf(socketPath).st_mode));
        fs::remove(socketPath);

        if (geteuid() != 0)
            continue;
        // Devices: written, and still the same devices afterwards.
        ASSERT_TRUE(MakeCharDevice(f / "null", 3));
        ASSERT_TRUE(MakeCharDevice(f / "full", 7));
        const ChildResult n = Prandle(f, Concat(args, {"null"}));
        EXPECT_EQ(n.status, 0) << n.err;
        EXPECT_EQ(n.err, "");
        const ChildResult full = Prandle(f, Concat(args, {"full"}));
        EXPECT_EQ(full.status, 1);
        // A render also says which labels did not get there.
        EXPECT_EQ(full.err, "prandle: cannot write full: No space left on device\n" +
                                std::string(args[0] == "render"
                                                ? "prandle: summary: 1 label, 0 written to "
                                                  "full; not written\n"
                                                : ""));
        for (const char* name : {"null", "full"}) {
            const struct stat st = StatOf(f / name);
            EXPECT_TRUE(S_ISCHR(st.st_mode)) << name;
            EXPECT_EQ(st.st_rdev, makedev(1, std::string(name) == "null" ? 3 : 7)) << name;
            fs::remove(f / name);
        }
    }
    EXPECT_EQ(f.Names(), std::set<std::string>{"s.json"}); // no temporary file left
}

TEST(HostOutput, ReplacedFileKeepsItsOwnerAndMode) {
    Folder f;
    Ok(f, {"init", "s.json", "--templates", kLabels});
    f.Write("label.zpl", "old");
    ASSERT_EQ(chmod((f / "label.zpl").c_str(), 0640), 0);
    const bool root = geteuid() == 0;
    if (root) { // only root can give the files away; the program must give them back
        ASSERT_EQ(chown((f / "label.zpl").c_str(), 4321, 4322), 0);
        ASSERT_EQ(chown((f / "s.json").c_str(), 4321, 4322), 0);
    }
    ASSERT_EQ(chmod((f / "s.json").c_str(), 0604), 0);
    const ino_t before = StatOf(f / "label.zpl").st_ino;
    Ok(f, Concat({"render", "s.json", "--label", "1", "-o", "label.zpl"}, kProductVars));
    Ok(f, {"set", "s.json", "IO.TimeoutMs=1500"});
    EXPECT_EQ(f.Read("label.zpl"), kProduct);
    EXPECT_EQ(Settings(f)["IO.TimeoutMs"], 1500);
    const struct stat label = StatOf(f / "label.zpl");
    const struct stat settings = StatOf(f / "s.json");
    EXPECT_NE(label.st_ino, before); // replaced, not written over
    EXPECT_EQ(label.st_mode & 07777, 0640u);
    EXPECT_EQ(settings.st_mode & 07777, 0604u);
    if (root) {
        EXPECT_EQ(label.st_uid, 4321u);
        EXPECT_EQ(label.st_gid, 4322u);
        EXPECT_EQ(settings.st_uid, 4321u);
        EXPECT_EQ(settings.st_gid, 4322u);
    }
}

// Standard output on a device that refuses every byte, as a full disk does.
TEST(HostOutput, LostStandardOutputIsAFailureOfEveryCommand) {
    Folder f;
    if (geteuid() != 0)
        GTEST_SKIP() << "making a character device needs root";
    ASSERT_TRUE(MakeCharDevice(f / "full", 7));
    FileInterface(f);
    f.Write("t.zpl", ReadFile(kLabels));
    f.Write("x.script", "read 1\nprint 1 0\n");
    const std::vector<std::vector<std::string>> commands = {
        {"show", "s.json"},
        {"show", "s.json", "IO.Type"},
        {"check", "t.zpl"},
        {"run", "s.json", "x.script"},
        Concat({"render", "s.json", "--label", "1"}, kProductVars),
        {"templates", "s.json", "--export", "-"},
        {"--help"},
    };
    for (const auto& args : commands) {
        ChildOptions o = In(f);
        o.stdoutPath = f / "full";
        const ChildResult r = Prandle(f, args, o);
        EXPECT_EQ(r.status, 1) << args[0];
        EXPECT_EQ(r.err, "prandle: cannot write to standard output: No space left on device\n" +
                             std::string(args[0] == "render"
                                             ? "prandle: summary: 1 label, 0 written to "
                                               "standard output; not written\n"
                                             : ""))
            << args[0];
    }
}

// The built libraries copied without the modules that bring Qt (the settings dialog, the
// window layer, the template page): a machine without Qt, as far as the driver can tell.
TEST(HostWithoutQt, PrintsAndRendersAndTheDialogIsRefusedWithALogLine) {
    Folder libs;
    const fs::path built = fs::path(kProgram).parent_path().parent_path() / "lib";
    const std::set<std::string> qtModules = {"libafxwin.so", "libtessel_dialog.so",
                                             "libprandle_page.so", "libhost_dialog_robot.so",
                                             "libprandle_render.so"};
    for (const auto& e : fs::directory_iterator(built)) {
        const std::string name = e.path().filename().string();
        if (name.find(".so") != std::string::npos && !qtModules.contains(name))
            fs::copy(e.path(), libs.path() / name, fs::copy_options::copy_symlinks);
    }
    ASSERT_TRUE(fs::exists(libs.path() / "libprandle.so"));
    const std::vector<std::string> env = {"PRANDLE_DRIVER=" + libs / "libprandle.so",
                                          "QT_QPA_PLATFORM=offscreen"};
    const auto run = [&](const Folder& f, std::vector<std::string> args) {
        return Prandle(f, std::move(args), In(f, env));
    };

    Folder f;
    test::Child listen(Args({"listen", "--port", "0", "--once"}), In(f));
    const std::string port = PortOf(listen.ReadLine());
    Ok(f, {"init", "s.json", "--templates", kLabels, "IO.Type=Ethernet",
           "IO.Ethernet.Port=" + port});
    const ChildResult rendered = run(f, Concat({"render", "s.json", "--label", "1"}, kProductVars));
    EXPECT_EQ(rendered.status, 0) << rendered.err;
    EXPECT_EQ(rendered.out, kProduct);
    const ChildResult printed = run(f, Concat({"print", "s.json", "--label", "1"}, kProductVars));
    EXPECT_EQ(printed.status, 0) << printed.err;
    const ChildResult shown = listen.Wait();
    EXPECT_EQ(shown.status, 0) << shown.err;
    EXPECT_EQ(ShownLabels(shown.out), std::vector<std::string>{UpToXZ(kProduct)});

    const std::string before = f.Read("s.json");
    const ChildResult dialog = run(f, {"configure", "s.json"});
    EXPECT_EQ(dialog.status, 1);
    EXPECT_TRUE(dialog.err.starts_with("prandle: configure: the settings dialog could not be "
                                       "shown: the module " + libs / "libtessel_dialog.so" +
                                       " cannot be loaded ("))
        << dialog.err;
    EXPECT_EQ(f.Read("s.json"), before);
}

// The command line: versions, help, and names the program does not know.
TEST(HostUsage, VersionHelpAndUnknownNames) {
    Folder f;
    const ChildResult v = Prandle(f, {"--version"});
    EXPECT_EQ(v.status, 0) << v.err;
    std::istringstream lines(v.out);
    std::string program, driver, kit, more;
    std::getline(lines, program);
    std::getline(lines, driver);
    std::getline(lines, kit);
    EXPECT_FALSE(std::getline(lines, more));
    EXPECT_TRUE(program.starts_with("prandle ") && program.size() > 8) << program;
    EXPECT_TRUE(driver.starts_with("driver: ") && driver.find("libprandle.so") != std::string::npos)
        << driver;
    EXPECT_TRUE(kit.starts_with("kit: ") && kit.find("not known") == std::string::npos) << kit;
    const ChildResult noDriver =
        Prandle(f, {"--version"}, In(f, {"PRANDLE_DRIVER=/nonexistent/libprandle.so"}));
    EXPECT_EQ(noDriver.status, 1);
    EXPECT_EQ(noDriver.out, program + "\n");
    EXPECT_TRUE(noDriver.err.starts_with("prandle: cannot load the driver")) << noDriver.err;

    // help and help COMMAND are the --help texts.
    const ChildResult all = Prandle(f, {"--help"});
    EXPECT_EQ(all.status, 0);
    const ChildResult help = Prandle(f, {"help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_EQ(help.out, all.out);
    for (const char* command : {"init", "set", "show", "templates", "configure", "check", "print",
                                "render", "run", "listen"}) {
        SCOPED_TRACE(command);
        const ChildResult h = Prandle(f, {"help", command});
        EXPECT_EQ(h.status, 0);
        EXPECT_EQ(h.out, Prandle(f, {command, "--help"}).out);
        // Placeholders, an example and the exit statuses; none of the parser's own words.
        EXPECT_NE(h.out.find("Examples:\n  prandle " + std::string(command)), std::string::npos)
            << h.out;
        EXPECT_NE(h.out.find("Exit status:\n  0 "), std::string::npos) << h.out;
        for (const char* noise : {"UINT", "INT in", " TEXT", "POSITIVE", "REQUIRED", "[0 - "})
            EXPECT_EQ(h.out.find(noise), std::string::npos) << noise << " in\n" << h.out;
    }
    EXPECT_NE(Prandle(f, {"help", "print"}).out.find("  --label LABEL (required)"),
              std::string::npos);

    struct Usage {
        std::vector<std::string> args;
        std::string line;
    };
    const std::vector<Usage> usages = {
        {{}, "no command given (prandle help lists the commands)"},
        {{"prin", "x"}, "unknown command \"prin\" (did you mean print? prandle help lists the "
                        "commands)"},
        {{"--log", "sow", "s.json"},
         "unknown command \"sow\" (did you mean show? prandle help lists the commands)"},
        {{"frobnicate"}, "unknown command \"frobnicate\" (prandle help lists the commands)"},
        {{"help", "prnt"},
         "help: unknown command \"prnt\" (did you mean print? prandle help lists the commands)"},
        {{"print", "s.json", "--lable", "1"},
         "print: unknown option --lable (did you mean --label? see prandle help print)"},
        {{"check", "a.zpl", "--werorr"},
         "check: unknown option --werorr (did you mean --werror? see prandle help check)"},
        {{"show", "s.json", "--jsn=1"},
         "show: unknown option --jsn (did you mean --json? see prandle help show)"},
        {{"run", "s.json", "x.script", "extra"},
         "run: unexpected argument \"extra\" (see prandle help run)"},
        // Values the parser would take, or refuse in its own words.
        {{"print", "s.json", "--label", "0", "--from-row", "0"},
         "print: --from-row: \"0\" is not a whole number of 1 or more (see prandle print --help)"},
        {{"print", "s.json", "--label", "abc"},
         "print: --label: \"abc\" is not a whole number from 0 to 65535 (see prandle print "
         "--help)"},
        {{"render", "s.json", "--label", "1", "--var", "5"},
         "render: --var: \"5\" is not K=VALUE (see prandle render --help)"},
        {{"print", "--", "s.json", "--label", "1"},
         "print: \"--label\" stands after \"--\", which ends the options (put --label before "
         "it)"},
        {{"print", "s.json", "--label"}, "print: --label needs a value (see prandle print --help)"},
        {{"print", "s.json", "--label", "1", "--confirm-every", "-1"},
         "print: --confirm-every: \"-1\" is not a whole number of 0 or more (see prandle print "
         "--help)"},
        {{"render", "s.json", "--label", "1", "--dpmm", "7"},
         "render: --dpmm: \"7\" is not one of 6, 8, 12 and 24 (see prandle render --help)"},
        {{"print", "s.json", "--label", "1", "--delimiter", "ab"},
         "print: --delimiter: \"ab\" is not one character other than a quote or a line end, nor "
         "tab (see prandle print --help)"},
        {{"listen", "--port", "x"},
         "listen: --port: \"x\" is not a whole number from 0 to 65535 (see prandle listen --help)"},
        {{"listen", "--print-rate", "-1"},
         "listen: --print-rate: \"-1\" is not a number of 0 or more (see prandle listen --help)"},
        {{"listen", "--status", "paused,cover-open"},
         "listen: --status: unknown condition \"cover-open\" (paper-out, paused, head-open, "
         "ribbon-out, buffer-full, under-temperature, over-temperature, corrupt-ram, "
         "label-waiting) (see prandle listen --help)"},
        {{"set", "s.json", "IO.TimeoutMs"},
         "set: NAME=VALUE: \"IO.TimeoutMs\" is not NAME=VALUE (see prandle set --help)"},
        {{"init", "n.json", "=5"},
         "init: NAME=VALUE: \"=5\" has no property name before \"=\" (see prandle init --help)"},
        {{"status", "s.json", "--watch", "soon"},
         "status: --watch: \"soon\" is not a number above 0 (see prandle status --help)"},
    };
    for (const Usage& u : usages) {
        const ChildResult r = Prandle(f, u.args);
        EXPECT_EQ(r.status, 2) << u.line;
        EXPECT_EQ(r.err, "prandle: " + u.line + "\n");
        EXPECT_EQ(r.out, "");
    }
}

TEST(HostRun, StrictEndsAtTheFirstRequestThatAnswersMinusOne) {
    Folder f;
    FileInterface(f);
    f.Write("x.script", "read 1\nwait 1\nprint 9 0\nread 2\n");
    const ChildResult plain = Prandle(f, {"run", "s.json", "x.script"});
    EXPECT_EQ(plain.status, 0) << plain.err;
    EXPECT_EQ(plain.out, "read 1 -> 1 -1.0\nwait 1\nprint 9 0 -> -1\nread 2 -> 1 -1.0\n");
    const ChildResult strict = Prandle(f, {"run", "--strict", "s.json", "x.script"});
    EXPECT_EQ(strict.status, 1);
    EXPECT_EQ(strict.out, "read 1 -> 1 -1.0\nwait 1\nprint 9 0 -> -1\n");
    EXPECT_EQ(strict.err,
              "prandle: run: x.script:3: print 9 0 answered -1 (--strict ends the run there)\n");
    f.Write("ok.script", "read 1\nprint 1 0\n");
    EXPECT_EQ(Prandle(f, {"run", "--strict", "s.json", "ok.script"}).status, 0);
}

TEST(HostSettings, ShowJsonIsTheRecordAsTheDriverReadsIt) {
    Folder f;
    f.Write("s.json", "{\"IO.Type\": \"File\", \"IO.msTimeout\": 500, \"Rate\": 2.5}");
    const ChildResult r = Prandle(f, {"show", "--json", "s.json"});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(Json::parse(r.out),
              Json::parse(R"({"IO.Type": "File", "IO.TimeoutMs": 500, "Rate": 2.5})"));
    EXPECT_TRUE(Json::parse(r.out)["Rate"].is_number_float());
    const ChildResult some = Prandle(f, {"show", "--json", "s.json", "rate", "io.type"});
    EXPECT_EQ(some.out, "{\n  \"IO.Type\": \"File\",\n  \"Rate\": 2.5\n}\n");
    const ChildResult missing = Prandle(f, {"show", "--json", "s.json", "Nope"});
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, "");
    EXPECT_EQ(missing.err.substr(missing.err.rfind("prandle:")), "prandle: s.json has no property Nope\n");
}

} // namespace
