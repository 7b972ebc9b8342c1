#include "ScanCommand.h"

#include "PageEdits.h"
#include "PageWriter.h"
#include "TiffBatch.h"

#include <virtualscanner/virtualscanner_tags.h>
#include "core/Exceptions.h"
#include "core/IChoiceItem.h"
#include "core/PageCollector.h"
#include "core/Rational.h"
#include "core/ScanJob.h"
#include "core/Tag.h"
#include "proxy/NativeDriver.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace Kelvane::Tools {

namespace {

std::string TextTag(Drivers::NativeDriver& scanner, int32_t tag) {
    const std::shared_ptr<ITag> value = scanner.GetTag(TagId(tag));
    return value && value->Length() > 0 ? std::any_cast<std::string>(value->Value()) : std::string();
}

// A setting the model does not offer is the caller's error: it names the setting and the model.
void SetSetting(Drivers::NativeDriver& scanner, int32_t tag, int32_t value, const char* name) {
    try {
        scanner.SetTag(std::make_shared<Tag<int32_t>>(TagId(tag), value));
    } catch (const KelException& e) {
        throw ArgumentError(fmt::format("{0} {1} is refused by the {2}: {3} (error {4})", name, value,
                                        TextTag(scanner, VS_TAG_MODEL), e.Message(), e.ErrCode()));
    }
}

// The model's duplex choice offers 1.
bool ModelHasDuplex(Drivers::NativeDriver& scanner) {
    const std::unique_ptr<IChoiceItem> choice = scanner.GetTagChoice(TagId(VS_TAG_DUPLEX));
    if (!choice) return false;
    const std::vector<KelObject> values = choice->Values();
    return std::any_of(values.begin(), values.end(), [](const KelObject& value) {
        const auto* number = std::any_cast<int32_t>(&value);
        return number != nullptr && *number == 1;
    });
}

void ChooseModel(Drivers::NativeDriver& scanner, const std::string& model) {
    const std::vector<std::string> models = scanner.DriverInformation()->SupportedModels();
    if (std::find(models.begin(), models.end(), model) == models.end())
        throw ArgumentError(
            fmt::format("{0} has no model \"{1}\"; its models: {2}", kScannerDriver, model, fmt::join(models, ", ")));
    scanner.SetTag(std::make_shared<Tag<std::string>>(TagId(VS_TAG_MODEL), model));
}

const char* SideName(const PageImage& page) { return page.Side() == SheetSide::Front ? "front" : "back"; }

}  // namespace

int RunScan(std::FILE* out, const ScanOptions& options) {
    auto scanner = std::make_shared<Drivers::NativeDriver>(kScannerDriver);
    auto collector = std::make_shared<PageCollector>();
    scanner->Link(collector);
    // The driver takes the model configured for it (NativeDriver::SetScannerModel) here.
    scanner->Initialize(KelObject{});
    if (options.model) ChooseModel(*scanner, *options.model);
    const bool duplex = options.duplex.value_or(ModelHasDuplex(*scanner));
    SetSetting(*scanner, VS_TAG_DUPLEX, duplex ? 1 : 0, "duplex");
    SetSetting(*scanner, VS_TAG_COLOR_MODE, options.colorMode, "colour mode");
    SetSetting(*scanner, VS_TAG_X_RESOLUTION, options.resolution, "resolution");
    SetSetting(*scanner, VS_TAG_Y_RESOLUTION, options.resolution, "resolution");
    SetSetting(*scanner, VS_TAG_SHEET_COUNT, options.sheets, "sheet count");
    // Only a scan whose settings all hold writes anything.
    std::filesystem::create_directories(options.outputFolder);
    fmt::print(out, "scanning {0} {1}, {2}, with {3} at {4} dpi\n", options.sheets,
               options.sheets == 1 ? "sheet" : "sheets", duplex ? "duplex" : "simplex", TextTag(*scanner, VS_TAG_MODEL),
               options.resolution);

    int written = 0;
    PageWriter writer(PageWriter::DefaultWorkers(), [&](const PageImage& page, const std::filesystem::path& file) {
        ++written;
        const Rational dpi = page.XResolution();
        fmt::print(out, "page {0}: sheet {1} {2:<5} {3}x{4} {5} {6:g} dpi {7} bytes -> {8}\n", written,
                   page.SheetNumber(), SideName(page), page.Width(), page.Height(), page.Format().ToString(),
                   dpi.Denominator() != 0 ? static_cast<double>(dpi.Numerator()) / dpi.Denominator() : 0.0,
                   page.Pixels().size(), file.string());
        std::fflush(out);
    });
    // The whole batch also goes into one multi-page TIFF, page by page as the pages come.
    TiffBatchWriter batch(options.outputFolder / "batch.tif");
    // And into a PDF, each sheet a bookmark of its outline.
    TiffBatchWriter pdf(options.outputFolder / "batch.pdf", KelFileType::Pdf);
    int queued = 0;
    collector->SetPageCompleted([&](const std::shared_ptr<PageImage>& page) {
        ++queued;
        const std::string pageName = fmt::format("sheet {0} {1}", page->SheetNumber(), SideName(*page));
        batch.Append(out, *page, pageName);
        pdf.Append(out, *page, pageName);
        writer.Write(page, options.outputFolder / fmt::format("page-{0:03}-sheet{1}-{2}.png", queued,
                                                              page->SheetNumber(), SideName(*page)));
    });

    ScanJob job(scanner, collector, FeederType::Any);
    job.SetKeepPages(false);  // each page is handed to the writer and then dropped
    try {
        job.Run();
    } catch (...) {
        // The pages before the failure are written all the same; the batch's failure is raised.
        try {
            writer.Finish();
        } catch (...) {
        }
        throw;
    }
    writer.Finish();
    scanner->Unlink(collector);
    batch.Finish();
    const int matching = ReportTiffBatch(out, batch.File(), batch.Checksums());
    if (matching != queued)
        throw InvalidOperationError(fmt::format("{0} of the {1} pages in {2} differ from the scanned pages",
                                                queued - matching, queued, batch.File().string()));
    EditBatch(out, batch.File());
    pdf.Finish();
    ReportBookmarks(out, pdf.File());
    return written;
}

}  // namespace Kelvane::Tools
