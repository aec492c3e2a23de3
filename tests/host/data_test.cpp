// The data of a batch told before the first label: what the label's code page cannot carry,
// what the printer would take for a command, what the decimals drop; and --escape, through
// which data never runs a command.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "program_folder.h"
#include "subprocess.h"

namespace {

using test::Args;
using test::ChildResult;
using test::Folder;
using test::In;

struct DataCase {
    const char* name;
    std::string label;             // the body of template 0
    std::string csv;               // rows.csv; empty: no CSV
    std::vector<std::string> args; // after "print s.json --label 0"
    int status;
    std::string err;                   // all of standard error
    std::optional<std::string> output; // out.zpl afterwards; none: never made
};

const std::string kUtf8 = "M\xc3\xbcller"; // Müller in UTF-8
const std::string kLatin1 = "M\xfcller";   // and in ISO 8859-1
const std::string kSummary3 =
    "prandle: summary: 3 labels, 3 written to a file, which confirms nothing; all written\n";
const std::string kSummary1 =
    "prandle: summary: 1 label, 1 written to a file, which confirms nothing; all written\n";

TEST(HostData, EachFaultOfTheDataIsToldBeforeTheFirstLabel) {
    const std::vector<DataCase> cases = {
        {"UTF-8 into an 8-bit label",
         "^XA^CI27^FD&1^FS^XZ",
         "1\nplain\n" + kUtf8 + "\n" + kUtf8 + "\n",
         {"--csv", "rows.csv"},
         1,
         "prandle: print: rows.csv:3:1 (row 2): the text is UTF-8, and the label's code page "
         "(^CI) prints each of its bytes as a character of its own (--force prints it anyway)\n",
         std::nullopt},
        {"8-bit bytes into a UTF-8 label, in the second column",
         "^XA^CI28^FD&1 &2^FS^XZ",
         "2,1\na,b\n" + kLatin1 + ",c\nd,e\n",
         {"--csv", "rows.csv"},
         1,
         "prandle: print: rows.csv:3:1 (row 2): the text is not UTF-8, and the label's ^CI28 "
         "takes its bytes as UTF-8 (--force prints it anyway)\n",
         std::nullopt},
        {"--var into an 8-bit label",
         "^XA^CI13^FD&1^FS^XZ",
         "",
         {"--var", "1=" + kUtf8},
         1,
         "prandle: print: --var 1: the text is UTF-8, and the label's code page (^CI) prints "
         "each of its bytes as a character of its own (--force prints it anyway)\n",
         std::nullopt},
        {"--force prints it, with one warning for the column",
         "^XA^CI28^FD&1^FS^XZ",
         "1\n" + kLatin1 + "\n" + kLatin1 + "\nok\n",
         {"--csv", "rows.csv", "--force"},
         0,
         "prandle: warning: rows.csv:2:1 (row 1): the text is not UTF-8, and the label's ^CI28 "
         "takes its bytes as UTF-8 (printed as it is: --force)\n" +
             kSummary3,
         "^XA^CI28^FD" + kLatin1 + "^FS^XZ^XA^CI28^FD" + kLatin1 + "^FS^XZ^XA^CI28^FDok^FS^XZ"},
        {"a label that names no code page is not second-guessed",
         "^XA^FD&1^FS^XZ",
         "1\n" + kUtf8 + "\n",
         {"--csv", "rows.csv"},
         0,
         kSummary1,
         "^XA^FD" + kUtf8 + "^FS^XZ"},
        {"^ and ~ in texts: one warning a column, the labels as they are",
         "^XA^FD&1^FS^FD&2^FS^XZ",
         "1,2\na^b,x\nc~d,y~\n",
         {"--csv", "rows.csv"},
         0,
         "prandle: warning: rows.csv column 1 (variable 1): the text at rows.csv:2:1 (row 1) "
         "holds ^ or ~, which the printer takes as the start of a command (--escape prints such "
         "texts as they are; the first such text of this column)\n"
         "prandle: warning: rows.csv column 2 (variable 2): the text at rows.csv:3:2 (row 2) "
         "holds ^ or ~, which the printer takes as the start of a command (--escape prints such "
         "texts as they are; the first such text of this column)\n"
         "prandle: summary: 2 labels, 2 written to a file, which confirms nothing; all written\n",
         "^XA^FDa^b^FS^FDx^FS^XZ^XA^FDc~d^FS^FDy~^FS^XZ"},
        {"--escape: ^FH in front of each field with a tag, the data as escapes",
         "^XA^FO1,1^FDfixed_text^FS^FO2,2^FDlot_&1^FS^FO3,3^FH^FD_41&2^FS^XZ",
         "1,2\na^b~c_d,x\n",
         {"--csv", "rows.csv", "--escape"},
         0,
         "prandle: summary: 1 label, 1 written to a file, which confirms nothing; all written\n",
         "^XA^FO1,1^FDfixed_text^FS^FO2,2^FH^FDlot_5Fa_5Eb_7Ec_5Fd^FS^FO3,3^FH^FD_41x^FS^XZ"},
        {"--escape refuses a field whose ^FH has another indicator",
         "^XA^FH\\^FD\\41&1^FS^XZ",
         "1\na\n",
         {"--csv", "rows.csv", "--escape"},
         1,
         "prandle: --escape: template 0: its field at byte 7 has ^FH with the indicator \\, not "
         "_\n",
         std::nullopt},
        // The warning shows the digits the driver writes (2.25 is 2.2499... in binary).
        {"a number whose digits the decimals drop: one warning a column",
         "^XA^FD&1 &2^FS^XZ",
         "1,2\n1.5,2.25\n2.75,3\n",
         {"--csv", "rows.csv", "--decimals", "1"},
         0,
         "prandle: warning: rows.csv column 2 (variable 2): 2.25 at rows.csv:2:2 (row 1) prints "
         "as 2.2 with --decimals 1 (the first such number of this column)\n"
         "prandle: warning: rows.csv column 1 (variable 1): 2.75 at rows.csv:3:1 (row 2) prints "
         "as 2.8 with --decimals 1 (the first such number of this column)\n"
         "prandle: summary: 2 labels, 2 written to a file, which confirms nothing; all written\n",
         "^XA^FD1.5 2.2^FS^XZ^XA^FD2.8 3.0^FS^XZ"},
        // Each kind of warning is told once a column, whatever the column was warned of
        // before: a command in a column does not hide its code page, nor one column another.
        {"--force: a column's command and code page warnings, each once",
         "^XA^CI28^FD&1 &2^FS^XZ",
         "1,2\na^b,x\n" + kLatin1 + ",y\nc~d," + kLatin1 + "\n" + kLatin1 + "," + kLatin1 + "\n",
         {"--csv", "rows.csv", "--force"},
         0,
         "prandle: warning: rows.csv column 1 (variable 1): the text at rows.csv:2:1 (row 1) "
         "holds ^ or ~, which the printer takes as the start of a command (--escape prints such "
         "texts as they are; the first such text of this column)\n"
         "prandle: warning: rows.csv:3:1 (row 2): the text is not UTF-8, and the label's ^CI28 "
         "takes its bytes as UTF-8 (printed as it is: --force)\n"
         "prandle: warning: rows.csv:4:2 (row 3): the text is not UTF-8, and the label's ^CI28 "
         "takes its bytes as UTF-8 (printed as it is: --force)\n"
         "prandle: summary: 4 labels, 4 written to a file, which confirms nothing; all written\n",
         "^XA^CI28^FDa^b x^FS^XZ^XA^CI28^FD" + kLatin1 + " y^FS^XZ^XA^CI28^FDc~d " + kLatin1 +
             "^FS^XZ^XA^CI28^FD" + kLatin1 + " " + kLatin1 + "^FS^XZ"},
        {"rows before --from-row are not looked at",
         "^XA^CI27^FD&1^FS^XZ",
         "1\n" + kUtf8 + "\nplain\n",
         {"--csv", "rows.csv", "--from-row", "2"},
         0,
         "prandle: summary: 1 label (row 2), 1 written to a file, which confirms nothing; all "
         "written\n",
         "^XA^CI27^FDplain^FS^XZ"},
    };
    for (const DataCase& c : cases) {
        SCOPED_TRACE(c.name);
        Folder f;
        f.Write("t.zpl", "[BEGIN] data\r\n" + c.label + "\r\n[END]\r\n");
        const ChildResult init = test::Run(Args({"init", "s.json", "--force", "--templates",
                                                 "t.zpl", "IO.Type=File", "IO.File.Path=out.zpl"}),
                                           In(f));
        ASSERT_EQ(init.status, 0) << init.err;
        if (!c.csv.empty())
            f.Write("rows.csv", c.csv);
        std::vector<std::string> args = {"print", "s.json", "--label", "0"};
        args.insert(args.end(), c.args.begin(), c.args.end());
        const ChildResult r = test::Run(Args(args), In(f));
        EXPECT_EQ(r.status, c.status);
        EXPECT_EQ(r.err, c.err);
        const bool made = std::filesystem::exists(f / "out.zpl");
        EXPECT_EQ(made, c.output.has_value());
        if (made && c.output) {
            std::string out = f.Read("out.zpl");
            for (size_t at; (at = out.find("\r\n")) != std::string::npos;)
                out.erase(at, 2);
            EXPECT_EQ(out, *c.output);
        }
    }
}

} // namespace
