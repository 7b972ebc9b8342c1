// A minimal capture application: one sheet from the virtual scanner into a PNG file, or the tags of
// a native driver with --describe NAME.
#include "core/Exceptions.h"
#include "core/ITag.h"
#include "core/PageCollector.h"
#include "core/ScanJob.h"
#include "core/Tag.h"
#include "proxy/NativeDriver.h"

#include <virtualscanner/virtualscanner_tags.h>

#include <cstdio>
#include <memory>
#include <string>

using namespace Kelvane;

// Needs no job or page collector: an initialised driver is enough to read tags. The result is 0
// even when none are listed; errors leave as exceptions for main.
static int Describe(const std::string& name) {
    auto driver = std::make_shared<Drivers::NativeDriver>(name);
    driver->Initialize(KelObject());
    std::printf("%s: %s\n", name.c_str(), driver->DriverInformation()->FullPath().c_str());
    // A driver that returns no list is treated as having an empty one.
    for (const auto& tag : driver->GetTagList().value_or(std::vector<std::shared_ptr<ITag>>{}))
        std::printf("  tag 0x%04X = %s\n", tag->TagId().Value(), tag->ValuesToText().c_str());
    return 0;
}

static int ScanOneSheet(const std::string& file) {
    auto scanner = std::make_shared<Drivers::NativeDriver>("virtualscanner");
    auto pages = std::make_shared<PageCollector>();
    scanner->Link(pages);
    scanner->Initialize(KelObject());
    // Writing the sheet count also reloads the feeder, so the job finds exactly one sheet.
    scanner->SetTag(std::make_shared<Tag<int32_t>>(TagId(VS_TAG_SHEET_COUNT), 1));
    scanner->SetTag(std::make_shared<Tag<int32_t>>(TagId(VS_TAG_X_RESOLUTION), 100));
    scanner->SetTag(std::make_shared<Tag<int32_t>>(TagId(VS_TAG_Y_RESOLUTION), 100));

    int written = 0;
    // The callback holds references to written and file, so it must not run after this function
    // returns.
    pages->SetPageCompleted([&](const std::shared_ptr<PageImage>& page) {
        // The old count is compared: the first page sees 0 and is saved, a second sees 1 and is
        // only counted.
        if (written++ == 0) page->SavePng(file);
    });
    ScanJob(scanner, pages, FeederType::Any).Run();
    scanner->Unlink(pages);
    std::printf("%d page(s) scanned, the first written to %s\n", written, file.c_str());
    // A job that ends without a page gives exit status 1, even if nothing was thrown.
    return written > 0 ? 0 : 1;
}

int main(int argc, char** argv) {
    try {
        if (argc == 3 && std::string(argv[1]) == "--describe") return Describe(argv[2]);
        return ScanOneSheet(argc > 1 ? argv[1] : "page.png");
    } catch (const KelException& e) {
        std::fprintf(stderr, "capture-app: %s (error %d)\n", e.Message().c_str(), e.ErrCode());
        return 1;
    }
}
