// prandle: runs the label-printer driver as a supervisory host does, from the command line.
#include <CLI/CLI.hpp>
#include <climits>
#include <csignal>
#include <cstdint>
#include <exception>
#include <iostream>
#include <new>

#include "cli_usage.h"
#include "commands.h"
#include "journal_commands.h"
#include "host_error.h"
#include "option_checks.h"
#include "text_utils.h"

namespace {

// The status of a run whose output went to standard output: a failure when it was lost.
int Finished(int status) {
    try {
        host::FinishStandardOutput();
    } catch (const host::StdoutGone&) {
        return 128 + SIGPIPE;
    } catch (const host::HostError& e) {
        std::cerr << "prandle: " << e.what() << "\n";
        return 1;
    }
    return status;
}

} // namespace

int main(int argc, char** argv) {
    using namespace host;
    CLI::App app{"Runs the label-printer driver as a supervisory host does: keeps its settings "
                 "in a JSON file, checks label templates, prints labels, replays host requests."};
    app.name("prandle");
    app.require_subcommand(0, 1);
    app.fallthrough();
    // Left-over arguments are named by LeftOverArgument, with the nearest option.
    app.allow_extras();
    GlobalOptions global;
    app.add_flag("--log", global.log,
                 "show the driver's log on standard error (for this run; never saved)");
    bool version = false;
    app.add_flag("--version", version, "show the versions of the program, the driver and its kit");

    InitOptions init;
    CLI::App* initCmd = app.add_subcommand("init", "write a new settings file with the driver's "
                                                   "defaults");
    initCmd->add_option("FILE", init.file, "settings file to write")->required();
    initCmd->add_option("NAME=VALUE", init.assignments, "properties to set")->check(Assignment());
    initCmd->add_option("--templates", init.templates, "template file to store");
    initCmd->add_flag("--force", init.force, "replace an existing file");
    initCmd->add_flag("--text", init.text, "take every VALUE as a text");
    initCmd->add_flag("--new", init.allowNew,
                      "add properties that neither the driver nor its kit reads");

    SetOptions set;
    CLI::App* setCmd = app.add_subcommand("set", "change properties of a settings file");
    setCmd->add_option("FILE", set.file, "settings file")->required();
    setCmd->add_option("NAME=VALUE", set.assignments, "properties to set")
        ->required()
        ->check(Assignment());
    setCmd->add_flag("--text", set.text, "take every VALUE as a text");
    setCmd->add_flag("--new", set.allowNew,
                     "add properties that neither the driver nor its kit reads");

    ShowOptions show;
    CLI::App* showCmd = app.add_subcommand("show", "list the properties of a settings file");
    showCmd->add_option("FILE", show.file, "settings file")->required();
    showCmd->add_option("NAME", show.names, "print only these values, as they are");
    showCmd->add_flag("--json", show.json,
                      "the properties as a JSON object, as the settings file holds them");

    TemplatesOptions templates;
    CLI::App* templatesCmd =
        app.add_subcommand("templates", "store a template file in the settings, or export it");
    templatesCmd->add_option("FILE", templates.file, "settings file")->required();
    CLI::Option* importOpt =
        templatesCmd->add_option("TEMPLATES", templates.templates, "template file to store");
    CLI::Option* exportOpt = templatesCmd->add_option(
        "--export", templates.exportTo, "write the stored templates to OUT (- for stdout)");
    importOpt->excludes(exportOpt);
    templatesCmd->add_flag("--lf", templates.lf, "export with LF line ends instead of CR LF");
    templatesCmd->add_flag("--force", templates.force,
                           "store a text whose [BEGIN]/[END] markers do not pair up, or one "
                           "without templates over stored ones");
    std::string encoding = "utf-8";
    CLI::Option* encodingOpt =
        templatesCmd
            ->add_option("--encoding", encoding,
                         "the TEMPLATES file's encoding: utf-8 (default), or cp1252 to store its "
                         "8-bit bytes as they are")
            ->check(TextEncoding());
    templatesCmd
        ->add_flag("--to-utf8", templates.toUtf8,
                   "convert a Windows-1252 TEMPLATES file to UTF-8, with ^CI28 after each ^XA")
        ->excludes(encodingOpt);

    std::string configureFile;
    CLI::App* configureCmd =
        app.add_subcommand("configure", "edit the settings in the driver's settings dialog");
    configureCmd->add_option("FILE", configureFile, "settings file")->required();

    CheckOptions check;
    CLI::App* checkCmd =
        app.add_subcommand("check", "check template files without a printer");
    checkCmd->add_option("TEMPLATES", check.templates, "template files")->required();
    checkCmd->add_flag("--werror", check.werror, "fail on warnings too");
    checkCmd->add_flag("--json", check.json,
                       "one JSON object per file on standard output instead of the lines");
    checkCmd->add_option("--settings", check.settings,
                         "settings file whose serial line the labels will go over");

    PrintOptions print;
    const auto addPrintOptions = [](CLI::App* cmd, PrintOptions& o) {
        cmd->add_option("FILE", o.file, "settings file")->required();
        cmd->add_option("--label", o.label, "template number")
            ->required()
            ->check(WholeNumber(0, 65535));
        cmd->add_option("--decimals", o.decimals, "decimals of numbers (default 0)")
            ->check(WholeNumber(0, 32767));
        cmd->add_option("--var", o.variables, "variable K to write before printing")
            ->type_name("K=VALUE")
            ->allow_extra_args(false)
            ->check(VariableArgument());
        cmd->add_option("--csv", o.csv, "one label per row; headers name the variables");
        cmd->add_option("--delimiter", o.delimiter,
                        "the CSV's field separator: one character, or tab (default ,)")
            ->transform([](std::string d) {
                if (d == "tab" || d == "\\t")
                    return std::string("\t");
                if (d.size() != 1 || d == "\"" || d == "\r" || d == "\n")
                    throw CLI::ValidationError(QuoteText(d) + " is not one character other than "
                                                              "a quote or a line end, nor tab");
                return d;
            });
        cmd->add_option("--from-row", o.fromRow,
                        "start at this data row of the CSV (1 is the first after the header): "
                        "the summary of a batch that stopped names it")
            ->check(WholeNumber(1, SIZE_MAX));
        cmd->add_flag("--json", o.json,
                      "one JSON object per label and a summary object on standard output");
        cmd->add_flag("--force", o.force,
                      "print texts that the label's code page (^CI) cannot carry, with a warning");
        cmd->add_flag("--escape", o.escape,
                      "write texts through ^FH escapes, so that a ^ or ~ in the data prints "
                      "as it is instead of starting a command");
    };
    CLI::App* printCmd = app.add_subcommand("print", "print labels on the settings' printer");
    addPrintOptions(printCmd, print);
    printCmd
        ->add_option("--confirm-every", print.confirmEvery,
                     "ask the printer to confirm after every K labels, and at the end "
                     "(default 50; 0: never, for a printer that cannot answer)")
        ->check(WholeNumber(0, SIZE_MAX));
    printCmd
        ->add_option("--wait-printed", print.waitPrinted,
                     "at the end, wait for the printer to print every label; give up after "
                     "SECONDS without one more printed, or at once when printing stops "
                     "(default 30; 0: end when the printer has received them)")
        ->check(NumberOf(0, true));
    printCmd
        ->add_option("--in-flight", print.inFlight,
                     "send no more while N labels are not known printed, so that a failure "
                     "leaves at most N of unknown fate (default 100)")
        ->check(WholeNumber(1, SIZE_MAX));
    printCmd->add_flag("--resume", print.resume,
                       "with --csv: continue the file's newest batch from the journal; rows "
                       "printed before are not sent again");
    printCmd->add_flag("--reprint-unknown", print.reprintUnknown,
                       "with --resume: send again the rows sent but not known printed");
    JournalOptions journalOptions;
    CLI::App* journalCmd =
        app.add_subcommand("journal", "list the labels of the settings' journal");
    journalCmd->add_option("FILE", journalOptions.file, "settings file")->required();
    journalCmd->add_option("--since", journalOptions.since, "labels at or after this UTC time");
    journalCmd->add_option("--until", journalOptions.until, "labels before this UTC time");
    journalCmd->add_option("--template", journalOptions.templateNumber, "template number")
        ->check(WholeNumber(0, 65535));
    journalCmd->add_option("--state", journalOptions.state,
                           "sending, failed, sent, received or printed");
    journalCmd->add_option("--batch", journalOptions.batch, "batch number")
        ->check(WholeNumber(1, INT64_MAX));
    journalCmd->add_flag("--json", journalOptions.json, "one JSON object per label");
    journalCmd->add_flag("--csv", journalOptions.csv, "CSV with a header line");
    ReprintOptions reprint;
    CLI::App* reprintCmd = app.add_subcommand(
        "reprint", "send again exactly the labels that journal rows describe");
    reprintCmd->add_option("FILE", reprint.file, "settings file")->required();
    reprintCmd->add_option("ID", reprint.ids, "journal row")->required()->check(
        WholeNumber(1, INT64_MAX));
    PrintOptions render;
    CLI::App* renderCmd = app.add_subcommand(
        "render", "write labels to standard output (or a file) instead of a printer");
    addPrintOptions(renderCmd, render);
    renderCmd->add_option("-o,--output", render.output, "file to write the labels to");
    renderCmd->add_flag("--stored-formats", render.storedFormats,
                        "the bytes the driver sends with Zebra.StoredFormats=1: each template's "
                        "format once, then a recall a label");
    const auto addImageOptions = [](CLI::App* cmd, ImageOptions& o) {
        cmd->add_option("--dpmm", o.dpmm, "the printer's dots per millimetre (default 8)")
            ->check(Density());
        cmd->add_option("--size", o.size,
                        "label size for labels without ^PW/^LL, e.g. 4x6in or 100x150mm "
                        "(default 4x6in)")
            ->check(LabelSize());
    };
    renderCmd->add_option("--png", render.images.png,
                          "draw the labels into OUT.png (several: OUT-1.png, OUT-2.png, ...)");
    renderCmd->add_option("--pdf", render.images.pdf, "draw the labels into OUT.pdf, a page each");
    addImageOptions(renderCmd, render.images);

    PreviewOptions preview;
    CLI::App* previewCmd =
        app.add_subcommand("preview", "draw the labels of a ZPL file as PNG or PDF");
    previewCmd->add_option("FILE", preview.zpl, "ZPL II file")->required();
    previewCmd->add_option("-o,--output", preview.output,
                           "OUT.png (several labels: OUT-1.png, ...) or OUT.pdf")
        ->required()
        ->check(ImageFileName());
    addImageOptions(previewCmd, preview.images);

    RunOptions run;
    CLI::App* runCmd = app.add_subcommand("run", "replay a script of host requests");
    runCmd->add_option("FILE", run.file, "settings file")->required();
    runCmd->add_option("SCRIPT", run.script, "script (- for stdin)")->required();
    runCmd->add_flag("--strict", run.strict,
                     "end the run with status 1 at the first request that answers -1");

    StatusOptions statusOptions;
    CLI::App* statusCmd = app.add_subcommand(
        "status", "ask the printer for its status; exit 0 ready, 1 not ready, 2 no answer");
    statusCmd->add_option("FILE", statusOptions.file, "settings file")->required();
    statusCmd->add_flag("--json", statusOptions.json, "one JSON object (a line per reading)");
    statusCmd->add_option("--watch", statusOptions.watch, "ask again every SECONDS until Ctrl-C")
        ->check(NumberOf(0, false));

    ListenOptions listen;
    CLI::App* listenCmd =
        app.add_subcommand("listen", "act as a network printer on 127.0.0.1 and show its labels");
    listenCmd->add_option("--port", listen.port, "TCP port; 0 takes a free one (default 9100)")
        ->check(WholeNumber(0, 65535));
    listenCmd->add_flag("--once", listen.once, "end when the first connection closes");
    listenCmd->add_option("--count", listen.count, "end after N labels")
        ->check(WholeNumber(0, UINT_MAX));
    listenCmd->add_option("--print-rate", listen.printRate,
                          "print N labels a second; until then they wait in the buffer "
                          "(default: at once)")
        ->check(NumberOf(0, true));
    listenCmd->add_option("--status", listen.status,
                          "start in these conditions: paper-out,paused,head-open,ribbon-out,"
                          "buffer-full,under-temperature,over-temperature,corrupt-ram,"
                          "label-waiting")
        ->check(StartConditions());
    listenCmd->add_option("--buffer", listen.bufferFormats,
                          "formats its receive buffer holds; while full it reads nothing "
                          "(default: no bound)")
        ->check(WholeNumber(1, UINT_MAX));
    listenCmd->add_option("--serial", listen.serial,
                          "also serve a pseudo-terminal, linked at PATH, as a serial printer");
    listenCmd->add_option("--max-label", listen.maxLabel,
                          "drop a label longer than this many bytes (default 16777216)")
        ->check(WholeNumber(1, SIZE_MAX));
    ImageOptions listenImages;
    listenCmd->add_option("--png", listenImages.png,
                          "also draw every label received into DIR/label-N.png");
    addImageOptions(listenCmd, listenImages);

    std::string helpTopic;
    CLI::App* helpCmd =
        app.add_subcommand("help", "show the help of the program, or of one command");
    helpCmd->add_option("COMMAND", helpTopic, "the command");

    DescribeCommands(app);
    if (const std::optional<std::string> unknown = UnknownCommand(app, argc, argv)) {
        std::cerr << "prandle: " << *unknown << "\n";
        return kUsageError;
    }
    try {
        app.parse(argc, argv);
        if (const std::optional<std::string> left = LeftOverArgument(app)) {
            std::cerr << "prandle: " << *left << "\n";
            return kUsageError;
        }
    } catch (const CLI::CallForHelp& e) {
        return Finished(app.exit(e));
    } catch (const CLI::CallForAllHelp& e) {
        return Finished(app.exit(e));
    } catch (const CLI::ParseError& e) {
        // An unknown option is the likelier cause of what the parser missed (--lable 1 leaves
        // --label unset).
        if (const std::optional<std::string> left = LeftOverArgument(app)) {
            std::cerr << "prandle: " << *left << "\n";
            return kUsageError;
        }
        std::string command;
        for (const CLI::App* sub : app.get_subcommands())
            command = sub->get_name();
        const std::string prefix = command.empty() ? "" : command + ": ";
        std::string what = e.what();
        // "--label: 1 required UINT missing": the parser's type names are for programmers.
        if (dynamic_cast<const CLI::ArgumentMismatch*>(&e) != nullptr &&
            what.ends_with(" missing") && what.find(": ") != std::string::npos)
            what = what.substr(0, what.find(": ")) + " needs a value";
        std::cerr << "prandle: " << prefix << what << " (see prandle "
                  << (command.empty() ? "" : command + " ") << "--help)\n";
        return kUsageError;
    }

    try {
        if (helpCmd->parsed())
            return Finished(PrintHelp(app, helpTopic));
        if (app.get_subcommands().empty()) {
            if (!version) {
                std::cerr << "prandle: no command given (prandle help lists the commands)\n";
                return kUsageError;
            }
            PrintVersion();
            return Finished(0);
        }
        if (templatesCmd->parsed() && templates.templates.empty() && templates.exportTo.empty()) {
            std::cerr << "prandle: templates: give a TEMPLATES file to store, or --export OUT\n";
            return kUsageError;
        }
        const int status = [&] {
            if (initCmd->parsed())
                return Init(init, global);
            if (setCmd->parsed())
                return Set(set, global);
            if (showCmd->parsed())
                return Show(show, global);
            if (templatesCmd->parsed()) {
                templates.cp1252 = EqualNoCase(encoding, "cp1252");
                return Templates(templates, global);
            }
            if (configureCmd->parsed())
                return Configure(configureFile, global);
            if (checkCmd->parsed())
                return Check(check, global);
            if (printCmd->parsed())
                return Print(print, global);
            if (journalCmd->parsed())
                return Journal(journalOptions, global);
            if (reprintCmd->parsed())
                return Reprint(reprint, global);
            if (renderCmd->parsed())
                return Render(render, global);
            if (runCmd->parsed())
                return Run(run, global);
            if (previewCmd->parsed())
                return Preview(preview);
            if (statusCmd->parsed())
                return Status(statusOptions, global);
            if (listenCmd->parsed()) {
                if (!listenImages.png.empty())
                    listen.onLabel = LabelImageWriter(listenImages);
                return Listen(listen);
            }
            return kUsageError;
        }();
        FinishStandardOutput();
        return status;
    } catch (const StdoutGone&) {
        // The reader closed the pipe (| head): what it wanted it has, and the shell's status
        // of a writer ended by SIGPIPE says so.
        return 128 + SIGPIPE;
    } catch (const HostError& e) {
        std::cerr << "prandle: " << e.what() << "\n";
        return 1;
    } catch (const std::bad_alloc&) {
        std::cerr << "prandle: out of memory\n";
        return 1;
    } catch (const std::exception& e) {
        std::cerr << "prandle: " << e.what() << "\n";
        return 1;
    }
    return kUsageError;
}
