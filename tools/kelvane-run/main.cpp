// kelvane-run: the project's main job. Scans a batch from the virtual scanner (the model configured
// for it, or the one named) through the bridge into a page collector and writes each page as PNG;
// then scans one more sheet as a real scanner would see it and saves a grey preview and an adaptive
// bilevel page of it (PagePreview.h); --describe prints what a native driver is and which tags it offers.
#include "DriverReport.h"
#include "core/Exceptions.h"
#include "PagePreview.h"
#include "ScanCommand.h"
#include "ScannerReport.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <cstdio>

int main(int argc, char** argv) {
    using namespace Kelvane;
    CLI::App app{"Scans a batch from the virtual scanner into PNG files, or describes a native driver."};
    app.set_version_flag("--version", std::string("kelvane-run ") + KELVANE_VERSION);
    Tools::ScanOptions scan;
    std::string model;
    std::string describe;
    bool simplex = false;
    bool noChoices = false;
    const auto notEmpty = [](const std::string& value) {
        return value.empty() ? std::string("must not be empty") : std::string();
    };
    app.add_option("-o,--output", scan.outputFolder, "folder for the page images")->capture_default_str();
    app.add_option("-s,--sheets", scan.sheets,
                   "sheets in the feeder: at least 1, at most what the model's feeder holds (its SheetCount "
                   "choices in --describe virtualscanner)")
        ->capture_default_str()
        ->check(CLI::PositiveNumber);
    app.add_option("-c,--color-mode", scan.colorMode, "0 bilevel, 1 grey 4-bit, 2 grey 8-bit, 3 colour")
        ->capture_default_str()
        ->check(CLI::Range(0, 3));
    app.add_option("-r,--resolution", scan.resolution, "dots per inch, up to the model's highest")
        ->capture_default_str();
    app.add_option("-m,--model", model,
                   "scan with this model of the virtual scanner (default: the model configured for the driver)")
        ->check(notEmpty);
    app.add_flag("--simplex", simplex, "scan the front sides only (default: both sides when the model is duplex)");
    app.add_option("--describe", describe, "print the description and tags of this driver instead of scanning")
        ->check(notEmpty);
    app.add_flag("--no-choices", noChoices, "with --describe: do not list the allowed values of each tag");
    CLI11_PARSE(app, argc, argv);
    if (simplex) scan.duplex = false;
    if (!model.empty()) scan.model = model;

    try {
        if (!describe.empty()) {
            auto driver = std::make_shared<Drivers::NativeDriver>(describe);
            driver->Initialize(KelObject());
            Tools::WriteDriverReport(stdout, *driver, {.showChoices = !noChoices});
            return 0;
        }
        Tools::WriteScannerReport(stdout);
        const int pages = Tools::RunScan(stdout, scan);
        fmt::print("{0} {1} written to {2}\n", pages, pages == 1 ? "page" : "pages", scan.outputFolder.string());
        Tools::PreviewOptions preview;
        preview.model = scan.model;
        preview.resolution = scan.resolution;
        Tools::WritePagePreview(stdout, preview, scan.outputFolder);
        return 0;
    } catch (const KelException& e) {
        fmt::print(stderr, "kelvane-run: {0} (error {1}){2}\n", e.Message(), e.ErrCode(),
                   e.DriverDescription() ? ": " + *e.DriverDescription() : std::string());
        return 1;
    } catch (const ArgumentError& e) {
        fmt::print(stderr, "kelvane-run: {0}\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        fmt::print(stderr, "kelvane-run: {0}\n", e.what());
        return 1;
    }
}
