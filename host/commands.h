// The program's commands. Each returns the exit status, or throws HostError for the one line
// that tells the user why it failed (exit status 1).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "label_images.h"
#include "listener.h"

namespace host {

struct GlobalOptions {
    bool log = false; // the driver's log on stderr, for this run only
};

struct InitOptions {
    std::string file;
    std::string templates;
    std::vector<std::string> assignments;
    bool force = false;
    bool text = false;
    bool allowNew = false; // --new: a property neither the driver nor the kit reads
};

struct SetOptions {
    std::string file;
    std::vector<std::string> assignments;
    bool text = false;
    bool allowNew = false; // --new: a property neither the driver nor the kit reads
};

struct ShowOptions {
    std::string file;
    std::vector<std::string> names;
    bool json = false; // the properties as a JSON object, as a settings file holds them
};

struct TemplatesOptions {
    std::string file;
    std::string templates; // import from here
    std::string exportTo;  // or export to here ("-": stdout)
    bool lf = false;
    bool force = false;
    bool cp1252 = false; // --encoding cp1252: store the file's 8-bit bytes as they are
    bool toUtf8 = false; // convert from Windows-1252, with ^CI28 after each ^XA
};

struct CheckOptions {
    std::vector<std::string> templates;
    std::string settings;
    bool werror = false; // a warning fails the check too
    bool json = false;   // one JSON object per file on stdout instead of the lines
};

struct PrintOptions {
    std::string file;
    unsigned label = 0;
    unsigned decimals = 0;
    std::vector<std::string> variables; // "K=VALUE"
    std::string csv;
    char delimiter = ',';     // of the CSV's fields
    size_t fromRow = 1;       // the first data row printed (1-based)
    size_t confirmEvery = 50; // labels between two status queries (print over a two-way link)
    double waitPrinted = 30;  // seconds without a label printed before the end gives up; 0:
                              // a batch ends at received
    size_t inFlight = 100;    // labels sent and not yet known printed, at most
    bool force = false;       // print texts that the label's code page cannot carry
    bool escape = false;      // texts through ^FH escapes: data never runs a command
    bool json = false;        // one JSON line per label and a summary on stdout
    std::string output;       // render only; empty or "-": stdout
    ImageOptions images;      // render only: the labels drawn as PNG or PDF
    bool storedFormats = false; // render only: as "Zebra.StoredFormats" = 1 sends them
    bool resume = false;         // print --csv only: continue the file's newest batch
    bool reprintUnknown = false; // with resume: send the rows of unknown fate again
};

struct PreviewOptions {
    std::string zpl; // any ZPL II file
    std::string output; // OUT.png or OUT.pdf
    ImageOptions images;
};

struct RunOptions {
    std::string file;
    std::string script; // "-": stdin
    bool strict = false; // a request that answers -1 ends the run as a failure
};

// Flushes standard output; throws HostError when anything written to it was lost (a full disk,
// a closed terminal). A reader that went away (EPIPE) is no failure to report: StdoutGone.
struct StdoutGone {};
void FinishStandardOutput();

int Init(const InitOptions& o, const GlobalOptions& g);
int Set(const SetOptions& o, const GlobalOptions& g);
int Show(const ShowOptions& o, const GlobalOptions& g);
int Templates(const TemplatesOptions& o, const GlobalOptions& g);
int Configure(const std::string& file, const GlobalOptions& g);
int Check(const CheckOptions& o, const GlobalOptions& g);
int Print(const PrintOptions& o, const GlobalOptions& g);
int Render(const PrintOptions& o, const GlobalOptions& g);
int Run(const RunOptions& o, const GlobalOptions& g);

struct StatusOptions {
    std::string file;
    bool json = false;
    std::optional<double> watch; // seconds between readings, until SIGINT or SIGTERM
};
// The printer's status, field by field: exit status 0 ready, 1 not ready, 2 no answer.
int Status(const StatusOptions& o, const GlobalOptions& g);
int Preview(const PreviewOptions& o);

} // namespace host
