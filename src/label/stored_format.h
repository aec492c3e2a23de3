// A template as a format stored in the printer's memory: the download (^DF, each field whose
// data holds tags turned into a ^FN field) and, per label, the recall (^XF with the data of
// those fields alone). The printer merges the two into the label the whole template prints.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "subst.h"

// One field of the format that a recall fills: ^FN<number>, its data at [dataStart, dataEnd)
// of the template body, and the ^FH command that was written before it ("" for none), which
// goes with the data so that the printer reads its escapes where it reads the data.
struct StoredField {
    unsigned number = 0;
    size_t dataStart = 0;
    size_t dataEnd = 0;
    std::string hex;
};

struct StoredFormatPlan {
    // false: the template is sent whole, for the reason given.
    bool storable = false;
    std::string reason;
    // Where in the body the reason is found; npos when it is no one place.
    size_t at = static_cast<size_t>(-1);
    // The format's file on the printer, "R:K3F9QZ.ZPL": a hash of the format's text, so that
    // an edited template is stored under a name of its own.
    std::string file;
    // ^XA^DF<file>^FS ... ^XZ.
    std::string download;
    std::vector<StoredField> fields;
};

// A device as the printer names it ("R:", "E:", "B:", "A:"); "" when device is none of them.
// Letters of either case, with or without the colon.
std::string StoredFormatDevice(std::string_view device);

// The plan for template body on device (as StoredFormatDevice gives it). A template is
// storable when it is one label (^XA to ^XZ, blanks around) whose every tag is in ^FD data,
// and it holds no command that acts when the printer receives it or that changes how the
// printer splits commands; the reason names the first thing that prevents it.
StoredFormatPlan PlanStoredFormat(std::string_view body, std::string_view device);
// The reason of a plan that is not storable, with its line in body: "tag &3 is in ^FO, not in
// field data (line 2)".
std::string StoredFormatReason(const StoredFormatPlan& plan, std::string_view body);

// (stored_recall.cpp, which needs the substitution)
// Appends the recall of plan's label to out: ^XA^XF<file>, then ^FN<n>[^FH]^FD<data>^FS for
// each field with its tags replaced as the whole template's would be, then ^XZ. No line ends:
// every byte counts on a slow line.
void AppendStoredRecall(const StoredFormatPlan& plan, std::string_view body, uint16_t decimals,
                        const LabelVariable* variables, size_t count, CLabelText& out);

// The query that asks for the formats on device: ^XA^HW<device>*.ZPL^XZ.
std::string StoredDirectoryQuery(std::string_view device);

// The file names ("R:K3F9QZ.ZPL", upper case, the device taken from the answer's "DIR" line,
// else the one given) of a ^HW answer. false when reply is not a whole answer (STX, the
// listing, ETX).
bool ParseStoredDirectory(std::string_view reply, std::string_view device,
                          std::vector<std::string>& files);
