#include "ScanCommand.h"

#include <virtualscanner/virtualscanner_tags.h>
#include "core/PageCollector.h"
#include "core/Rational.h"
#include "core/ScanJob.h"
#include "core/Tag.h"
#include "proxy/NativeDriver.h"

#include <fmt/format.h>

namespace Kelvane::Tools {

namespace {

void SetSetting(Drivers::NativeDriver& scanner, int32_t tag, int32_t value) {
    scanner.SetTag(std::make_shared<Tag<int32_t>>(TagId(tag), value));
}

}  // namespace

int RunScan(std::FILE* out, const ScanOptions& options) {
    std::filesystem::create_directories(options.outputFolder);
    auto scanner = std::make_shared<Drivers::NativeDriver>("virtualscanner");
    auto collector = std::make_shared<PageCollector>();
    scanner->Link(collector);
    scanner->Initialize(KelObject{});
    SetSetting(*scanner, VS_TAG_MODEL_NUMBER, 1);  // VS-600, a duplex sheet-fed model
    SetSetting(*scanner, VS_TAG_DUPLEX, options.duplex ? 1 : 0);
    SetSetting(*scanner, VS_TAG_COLOR_MODE, options.colorMode);
    SetSetting(*scanner, VS_TAG_X_RESOLUTION, options.resolution);
    SetSetting(*scanner, VS_TAG_Y_RESOLUTION, options.resolution);
    SetSetting(*scanner, VS_TAG_SHEET_COUNT, options.sheets);

    int written = 0;
    collector->SetPageCompleted([&](const std::shared_ptr<PageImage>& page) {
        const char* side = page->Side() == SheetSide::Front ? "front" : "back";
        const std::filesystem::path file =
            options.outputFolder / fmt::format("page-{0:03}-sheet{1}-{2}.png", written + 1, page->SheetNumber(), side);
        page->SavePng(file);
        ++written;
        const Rational dpi = page->XResolution();
        fmt::print(out, "page {0}: sheet {1} {2:<5} {3}x{4} {5} {6:g} dpi {7} bytes -> {8}\n", written,
                   page->SheetNumber(), side, page->Width(), page->Height(), page->Format().ToString(),
                   dpi.Denominator() != 0 ? static_cast<double>(dpi.Numerator()) / dpi.Denominator() : 0.0,
                   page->Pixels().size(), file.string());
        std::fflush(out);
    });

    ScanJob job(scanner, collector, FeederType::Any);
    job.Run();
    scanner->Unlink(collector);
    return written;
}

}  // namespace Kelvane::Tools
