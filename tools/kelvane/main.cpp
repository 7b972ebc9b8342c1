// kelvane: scanning from the command line. Lists the scanner drivers and the connected devices,
// describes a driver's tags, scans a batch into page files or one multi-page TIFF, looks into and
// edits documents, watches devices come and go and installs driver packages. Exit codes: 0 done,
// 1 a failure, 2 a usage error (the message names the option and what it allows), 130 a batch
// cancelled with Ctrl-C.
#include "Batch.h"
#include "Describe.h"
#include "Document.h"
#include "Environment.h"
#include "Listing.h"
#include "Render.h"
#include "Scan.h"
#include "Tool.h"
#include "core/Exceptions.h"
#include "core/KelRegister.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>
#include <fmt/ranges.h>

#include <optional>
#include <string>
#include <vector>

#include <cstdio>
#include <malloc.h>

namespace {

using namespace Kelvane;
using namespace Kelvane::Tools;

// 1 << 20 is 1,048,576 bytes. An uncompressed bilevel A4 page at 300 dpi is 310 bytes by 3508
// rows, 1,087,480 bytes, and so just reaches it; a grey page of that size takes eight times as
// much. Small allocations stay below the limit and keep using the heap.
constexpr int kPageBufferThreshold = 1 << 20;  // bytes

// A CLI11 validator answers with an empty string for a good value and with the error text for a
// bad one. It catches an option given as "", such as an unset shell variable in quotes. It runs on
// given values only, so an omitted option keeps its default untested.
const auto kNotEmpty = [](const std::string& value) {
    return value.empty() ? std::string("must not be empty") : std::string();
};

// A failure, named after the subcommand it ended; the message is written whole, on one line.
void PrintError(const std::string& command, const std::string& message) {
    // With a command the line starts "kelvane scan: ", without one "kelvane: ". It goes to
    // standard error, so JSON on standard output stays parseable.
    fmt::print(stderr, "kelvane{0}{1}: {2}\n", command.empty() ? "" : " ", command, message);
}

// Binds each option to a field of request by reference; the parse writes into it later, so request
// must outlive the app. capture_default_str copies the field's value at registration into the
// help, so defaults have to be set before this call. Source, mode, resolution and sheets carry no
// check here because what they allow depends on the model.
void AddScanOptions(CLI::App& scan, ScanRequest& request) {
    scan.add_option("-d,--driver", request.driver, "the scanner driver")->capture_default_str()->check(kNotEmpty);
    scan.add_option("-m,--model", request.model, "a model of the driver, by name (default: the configured one)")
        ->check(kNotEmpty);
    scan.add_option("--device", request.device, "the connected device, by serial or model (kelvane devices)")
        ->check(kNotEmpty);
    scan.add_option("--source", request.source,
                    "feeder, duplex or flatbed, as the model offers (default: the driver's)");
    scan.add_option("--mode", request.mode,
                    "lineart, gray4, gray or color (also bilevel, grey4, grey, colour), as the model offers "
                    "(default: the driver's)");
    scan.add_option("-r,--resolution", request.resolution, "dots per inch, one of the model's (listed below)");
    scan.add_option("-s,--sheets", request.sheets, "sheets put in the feeder of the virtual scanner (limits below)");
    scan.add_option("--page-size", request.pageSize, "a4, letter or WIDTHxHEIGHT in mm");
    scan.add_option("--area", request.area,
                    "the scan area LEFT,TOP,WIDTH,HEIGHT in mm from the page's top left corner");
    scan.add_option(
        "--set", request.settings,
        "set any tag of the driver by name, faults included (--set JamAtSheet=2); repeatable, applied last");
    scan.add_option("-o,--output", request.output,
                    "page file pattern (%03d is the page number), or the document file of --format tiff or pdf")
        ->capture_default_str();
    scan.add_option("-f,--format", request.format,
                    "png: one file a page; tiff or pdf: one multi-page document with a bookmark per sheet (G4 for "
                    "bilevel, Deflate for grey and colour)")
        ->capture_default_str();
    // Both ends are allowed: 1 and 64 pass, while 0 and 65 end the parse with a usage error. The
    // default is told in words because it is worked out from the machine.
    scan.add_option("-j,--jobs", request.jobs,
                    "page files encoded at once; each holds a page in memory (default: the CPUs the process may run "
                    "on beside the scan's, at most 4)")
        ->check(CLI::Range(1, 64));
    scan.add_flag("--overwrite", request.overwrite, "replace the pages of an earlier batch in the output folder");
    scan.add_flag("-q,--quiet", request.quiet, "no progress on standard error");
    // A function instead of a fixed text: the limits are worked out only when the help is printed,
    // and from the request as it stands then. It holds request by reference, so request has to
    // live as long as the app.
    scan.footer([&request] { return ScanLimitsText(request); });
}

// How a page is shown: shared by render and batch render.
void AddRenderOptions(CLI::App& command, RenderArguments& arguments) {
    // These values are only stored here; no range or spelling is checked during the parse. As with
    // the scan options, the defaults in the help are those arguments holds when this is called.
    command.add_option("--rotate", arguments.rotate, "turn the page clockwise: 0, 90, 180 or 270 degrees")
        ->capture_default_str();
    command.add_flag("--mirror", arguments.mirror, "mirror the page left to right (after the turn)");
    command.add_option("--scale", arguments.scale, "the size against the page's: a fraction (1/4) or a number (0.25)")
        ->capture_default_str();
    command.add_flag("--smooth", arguments.smooth,
                     "average the pixels when scaling (a bilevel page becomes 4-bit grey)");
    command.add_option("--threshold", arguments.threshold,
                       "make the page bilevel: fixed (level 128), fixed:LEVEL (1 to 254), otsu (the level that best "
                       "splits the page), sauvola or sauvola:K (adaptive, K 0.01 to 1, 0.34 by default)");
    command.add_option("--brightness", arguments.brightness, "0 to 255, 127 leaves the page as it is")
        ->capture_default_str();
    command.add_option("--contrast", arguments.contrast, "1 to 255, 127 leaves the page as it is")
        ->capture_default_str();
    command.add_option("--region", arguments.region,
                       "only X,Y,WIDTH,HEIGHT, in page pixels from the top left corner of the stored page");
    command.add_option("--mode", arguments.mode,
                       "grey, colour or bilevel (also gray, color, lineart; bilevel without --threshold: dithered); "
                       "default: as the page");
}

// The command or action the parse reached: the tool itself, a command, or an action of doc or batch.
const CLI::App& Reached(const CLI::App& app) {
    // Without a filter, get_subcommands returns only the subcommands the parse has met, so the
    // walk goes down one level a turn and stops where none was met. For "kelvane doc a.tif info"
    // it goes from the tool to doc to info. The result belongs to app.
    const CLI::App* reached = &app;
    while (!reached->get_subcommands().empty()) reached = reached->get_subcommands().front();
    return *reached;
}

// Where a command (or an action of doc or batch) is missing, CLI11 only says that one is required,
// also when the user gave a word there: that word is what is wrong, and the message names it.
std::optional<std::string> UnknownWordText(const CLI::App& app, const CLI::ParseError& error) {
    // Works on the state a failed parse leaves behind: the words the reached level could not place
    // are in its remaining().
    const CLI::App& reached = Reached(app);
    const std::vector<std::string> words = reached.remaining();
    // RequiredError is also thrown for a missing option or positional, so the type alone is not
    // enough. A level that requires no subcommand, such as doc export, is left to CLI11's own
    // message, and so is a line that simply ends too early and leaves no words.
    if (dynamic_cast<const CLI::RequiredError*>(&error) == nullptr || reached.get_require_subcommand_min() == 0 ||
        words.empty())
        return std::nullopt;
    const std::string& word = words.front();
    // An unknown option before the command also ends up among the remaining words; listing the
    // commands would not help there.
    if (word.starts_with('-')) return fmt::format("{0}: no such option", word);
    std::vector<std::string> names;
    // The filter that accepts everything is needed: with a filter CLI11 goes through all
    // registered subcommands, without one it gives only the parsed ones, and here there are none.
    for (const CLI::App* command : reached.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(command->get_name());
    // Compared by address: only the tool itself has commands, the levels below it have actions.
    const char* kind = &reached == &app ? "command" : "action";
    // "kelvane doc a.tif inof" gives "inof: no such action; the actions: info, pages, tags,
    // delete, move, bookmarks, export", in the order of registration.
    return fmt::format("{0}: no such {1}; the {1}s: {2}", word, kind, fmt::join(names, ", "));
}

}  // namespace

// Runs in three steps: it registers the commands with their options bound to local structs, lets
// the parse fill them, then hands the struct of the chosen command to the function that does the
// work. The structs and the app live until main returns, which the references held by options and
// callbacks rely on.
int main(int argc, char** argv) {
    // Page buffers (megabytes each) always come from the system and go back to it when freed. The
    // allocator's own threshold would rise past a page's size after the first one is freed, and
    // later pages would then stay in the heaps of the writer threads: a long batch would hold more
    // memory than a short one. A refusal only leaves the allocator as it was.
    static_cast<void>(mallopt(M_MMAP_THRESHOLD, kPageBufferThreshold));
    CLI::App app{"Scans from the command line: scanner drivers, connected devices, driver tags, batches of pages.",
                 "kelvane"};
    app.set_version_flag("--version", std::string("kelvane ") + KELVANE_VERSION);
    // Sets both the minimum and the maximum to one, so after a good parse exactly one command is
    // there. The shared option structs and the front() calls below rely on it.
    app.require_subcommand(1);
    std::string driverDir;
    std::string trace;
    // This option and --trace belong to the tool, not to a command, and have to stand before it:
    // "kelvane --trace all scan".
    app.add_option("--driver-dir", driverDir,
                   "the driver directory, or folders separated by ':' where the first holding a driver wins "
                   "(default: KELVANE_DRIVER_DIR, else the installed one)");
    app.add_option("--trace", trace,
                   "trace channels to standard error, comma-separated, or all: " + TraceChannelNames());
    app.footer("Exit codes: 0 done, 1 failed, 2 usage error, 130 cancelled with Ctrl-C. More: kelvane COMMAND --help");

    // Shared by drivers and devices, which cannot both be chosen in one run. Only drivers has
    // --names, so namesOnly keeps its initial value for devices.
    ListOptions list;
    CLI::App* drivers = app.add_subcommand("drivers", "list the scanner drivers with their versions and models");
    drivers->add_flag("--json", list.json, "as JSON");
    drivers->add_flag("--names", list.namesOnly, "only the names, one a line");
    CLI::App* devices = app.add_subcommand("devices", "list the connected devices: vendor, model, serial, driver");
    devices->add_flag("--json", list.json, "as JSON");

    std::string describedDriver;
    DescribeOptions describe;
    bool noChoices = false;
    CLI::App* describeCommand = app.add_subcommand("describe", "show a driver: file, version, models and its tags");
    describeCommand->add_option("DRIVER", describedDriver, "the driver's name (kelvane drivers)")
        ->required()
        ->check(kNotEmpty);
    describeCommand->add_flag("--json", describe.json, "as JSON");
    describeCommand->add_option("--device", describe.device,
                                "the connected device whose tags are shown (kelvane devices: its serial, model or identity)");
    describeCommand->add_flag("--no-choices", noChoices, "leave out the allowed values of each tag");

    ScanRequest request;
    CLI::App* scan = app.add_subcommand(
        "scan", "scan a batch into page files, one a page, or into one TIFF or PDF document, as the pages arrive");
    AddScanOptions(*scan, request);

    CLI::App* watch = app.add_subcommand("watch", "print the connected devices whenever they change, until Ctrl-C");
    std::string package;
    CLI::App* install =
        app.add_subcommand("install", "install a driver package (a folder with kelvane-driver.manifest)");
    install->add_option("PACKAGE", package, "the package folder")->required()->check(kNotEmpty);

    DocRequest doc;
    CLI::App* docCommand = app.add_subcommand("doc", "look into and edit a multi-page document (pages from 1)");
    docCommand->require_subcommand(1);
    // FILE belongs to doc and not to its actions, so it comes before the action: "kelvane doc
    // a.tif pages".
    docCommand->add_option("FILE", doc.file, "the document (TIFF, or a single-page PNG)")->required()->check(kNotEmpty);
    // Adds an action whose callback records it in doc, since RunDoc gets nothing else that tells
    // which one was chosen. The callback runs during the parse, long after this lambda has
    // returned, so it copies action and refers only to doc. The returned pointer is owned by
    // docCommand.
    const auto docAction = [&](const char* name, const char* help, DocAction action) {
        CLI::App* command = docCommand->add_subcommand(name, help);
        command->callback([&doc, action] { doc.action = action; });
        return command;
    };
    docAction("info", "the type, the page count and the document tags", DocAction::Info)
        ->add_flag("--json", doc.json, "as JSON");
    docAction("pages", "one line a page: size, format, resolution", DocAction::Pages)
        ->add_flag("--json", doc.json, "as JSON");
    CLI::App* docTags = docAction("tags", "the tags of one page", DocAction::Tags);
    // The same field takes the single PAGE of tags and export and the range of delete and move;
    // one action a run makes that possible. The parse does not tell 3 from 3-5, so that is left to
    // the code that reads doc.
    docTags->add_option("PAGE", doc.pages, "the page number")->required();
    docTags->add_flag("--json", doc.json, "as JSON");
    docAction("delete", "delete a page or a range of pages; prints the event", DocAction::Delete)
        ->add_option("PAGES", doc.pages, "FIRST or FIRST-LAST")
        ->required();
    CLI::App* docMove =
        docAction("move", "move pages so that the first gets number TO; prints the event", DocAction::Move);
    // "move 3-5 1" asks that page 3 become page 1, so the three pages end up as 1 to 3.
    docMove->add_option("PAGES", doc.pages, "FIRST or FIRST-LAST")->required();
    docMove->add_option("TO", doc.to, "the number the first moved page gets")->required();
    docAction("bookmarks", "the bookmark tree, indented", DocAction::Bookmarks)
        ->add_flag("--json", doc.json, "as JSON");
    CLI::App* docExport = docAction("export", "write one page as a PNG file", DocAction::Export);
    docExport->add_option("PAGE", doc.pages, "the page number")->required();
    docExport->add_option("OUT", doc.exportFile, "the PNG file")->required()->check(kNotEmpty);
    docExport->add_flag("--overwrite", doc.overwrite, "replace an existing file");

    RenderRequest render;
    CLI::App* renderCommand =
        app.add_subcommand("render", "write one page of a document as PNG, turned, scaled, thresholded, in part");
    renderCommand->add_option("DOC", render.document, "the document (TIFF, PDF or PNG)")->required()->check(kNotEmpty);
    renderCommand->add_option("PAGE", render.page, "the page number, from 1")->required();
    renderCommand->add_option("-o,--output", render.output, "the PNG file")->required()->check(kNotEmpty);
    renderCommand->add_flag("--overwrite", render.overwrite, "replace an existing file");
    AddRenderOptions(*renderCommand, render.arguments);

    BatchRequest batch;
    CLI::App* batchCommand = app.add_subcommand(
        "batch", "one page of each document of a list as PNG, in shards for runs on many machines; JSON lines");
    batchCommand->require_subcommand(1);
    batchCommand->footer(
        "Each document gives OUTDIR/STEM-PAGE.png, written whole; a result that exists is skipped. --shard K/N "
        "takes the documents at positions (from 0, empty and # lines left out) whose remainder by N is K-1. "
        "Exit 1 if a document failed.");
    // Like docAction, but it also gives each action the list, shard, output and page options. They
    // belong to the action, not to batch, and so follow it: "kelvane batch render -l list.txt -O
    // out".
    const auto batchAction = [&](const char* name, const char* help, BatchAction action) {
        CLI::App* command = batchCommand->add_subcommand(name, help);
        command->callback([&batch, action] { batch.action = action; });
        command->add_option("-l,--list", batch.list, "the file of document paths, one a line, or - for standard input")
            ->required()
            ->check(kNotEmpty);
        // For 2/3 the remainder wanted is 1, which means positions 1, 4, 7 and so on; the runs
        // 1/3, 2/3 and 3/3 together cover the list without overlap.
        command->add_option("--shard", batch.shard, "this run's share K/N of the list")->capture_default_str();
        command->add_option("-O,--output-dir", batch.outputDir, "the folder of the results")
            ->required()
            ->check(kNotEmpty);
        command->add_option("--page", batch.page, "the page of each document, from 1")->capture_default_str();
        return command;
    };
    AddRenderOptions(
        *batchAction("render", "render a page of each document (the options of kelvane render)", BatchAction::Render),
        batch.render);
    // Export takes no render options, so batch.render keeps its defaults.
    batchAction("export", "write a page of each document as it is stored", BatchAction::Export);

    try {
        app.parse(argc, argv);
    } catch (const CLI::Success& e) {
        // Help and version requests arrive as exceptions too. Success derives from ParseError, so
        // this handler has to come first, or --help would end as a usage error. exit prints the
        // text and returns 0.
        return app.exit(e);
    } catch (const CLI::ParseError& e) {
        // The parse may have failed before it met a command; then the list is empty, and both the
        // message and the hint speak of the tool alone. For a failed action only the command is
        // named: the hint reads "kelvane doc --help".
        const auto chosen = app.get_subcommands();
        const std::string failed = chosen.empty() ? std::string() : chosen.front()->get_name();
        PrintError(failed, UnknownWordText(app, e).value_or(e.what()));
        fmt::print(stderr, "Run \"kelvane {0}{1}--help\" for the options.\n", failed, failed.empty() ? "" : " ");
        return kExitUsage;
    }

    // Taken before the try block because the handlers need the name as well.
    const std::string command = app.get_subcommands().front()->get_name();
    try {
        // Before any thread starts: both are environment settings.
        if (!trace.empty()) SetTraceChannels(trace);
        // An empty text counts as not given, which leaves the directory to the environment or the
        // installed default.
        if (!driverDir.empty()) KelRegister::SetQuentarDir(driverDir);
        // Comes after the two settings above, so it meets the environment as this run will use it.
        WarnAboutEnvironment(stderr);
        // Listing and describing return no code: they fall through to kExitOk, and a failure in
        // them has to be thrown to be reported. The commands further down return their own code,
        // which is how a cancelled batch can end with 130.
        if (drivers->parsed()) ListDrivers(stdout, list);
        if (devices->parsed()) ListDevices(stdout, list);
        if (describeCommand->parsed()) {
            // The flag is stated in the negative and the field in the positive, so it is turned
            // round here, after the parse has set it.
            describe.showChoices = !noChoices;
            DescribeDriver(stdout, describedDriver, describe);
        }
        if (scan->parsed()) return RunScan(request);
        if (watch->parsed()) return WatchDevices(stdout);
        if (install->parsed()) return InstallPackage(package);
        if (docCommand->parsed()) return RunDoc(stdout, doc);
        if (renderCommand->parsed()) return RunRender(stdout, render);
        if (batchCommand->parsed()) return RunBatch(stdout, batch);
        return kExitOk;
    } catch (const UsageError& e) {
        // UsageError is a std::runtime_error, so its handler has to stand before the one for
        // std::exception, which would turn exit code 2 into 1.
        PrintError(command, e.what());
        return kExitUsage;
    } catch (const KelException& e) {
        // Gives "MESSAGE (error CODE): DESCRIPTION"; the last part is left out when the driver
        // gave none, and the description is dereferenced only after that test.
        PrintError(command, fmt::format("{0} (error {1}){2}", e.Message(), e.ErrCode(),
                                        e.DriverDescription() ? ": " + *e.DriverDescription() : std::string()));
    } catch (const std::exception& e) {
        PrintError(command, e.what());
    }
    // Reached only from the two handlers above that do not return, so their failures share one
    // exit code.
    return kExitFailure;
}
