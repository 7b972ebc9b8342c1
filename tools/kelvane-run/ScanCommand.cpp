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
    // The pipeline: the scanner, a file writer for the TIFF, one for the PDF, and the collector that
    // hands each page to the PNG writer. Each file writer writes the pages into its document as they
    // pass and hands them on unchanged.
    auto scanner = std::make_shared<Drivers::NativeDriver>(kScannerDriver);
    auto tiffWriter = std::make_shared<Drivers::NativeDriver>(kFileWriterDriver);
    auto pdfWriter = std::make_shared<Drivers::NativeDriver>(kFileWriterDriver);
    auto collector = std::make_shared<PageCollector>();
    scanner->Link(tiffWriter);
    tiffWriter->Link(pdfWriter);
    pdfWriter->Link(collector);
    // The driver takes the model configured for it (NativeDriver::SetScannerModel) here.
    scanner->Initialize(KelObject{});
    tiffWriter->Initialize(KelObject{});
    pdfWriter->Initialize(KelObject{});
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
    // Bilevel pages in CCITT G4, grey and colour in Deflate, in both documents.
    const KelCompression compression =
        options.colorMode == VS_COLOR_BILEVEL ? KelCompression::CcittGroup4 : KelCompression::AdobeDeflate;
    BatchDocument tiff(options.outputFolder / "batch.tif", KelFileType::Tiff, compression, tiffWriter);
    BatchDocument pdf(options.outputFolder / "batch.pdf", KelFileType::Pdf, compression, pdfWriter);
    std::vector<ScannedPage> scanned;
    std::vector<int32_t> pageSheets;
    std::vector<ColorFormat> reported;
    collector->SetPageCompleted([&](const std::shared_ptr<PageImage>& page) {
        // The file writers have added the page to both documents when the collector completes it.
        if (std::find(reported.begin(), reported.end(), page->Format()) == reported.end()) {
            for (const BatchDocument* document : {&tiff, &pdf})
                ReportCatalogueEntry(out, document->FileType(), page->Format(), compression);
            reported.push_back(page->Format());
        }
        scanned.push_back({page->Checksum(), fmt::format("sheet {0} {1}", page->SheetNumber(), SideName(*page))});
        pageSheets.push_back(page->SheetNumber());
        writer.Write(page, options.outputFolder / fmt::format("page-{0:03}-sheet{1}-{2}.png", scanned.size(),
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
    pdfWriter->Unlink(collector);
    tiff.Finish(pageSheets);
    const int matching = ReportTiffBatch(out, tiff.File(), scanned);
    if (matching != static_cast<int>(scanned.size()))
        throw InvalidOperationError(fmt::format("{0} of the {1} pages in {2} differ from the scanned pages",
                                                static_cast<int>(scanned.size()) - matching, scanned.size(),
                                                tiff.File().string()));
    EditBatch(out, tiff.File(), scanned);
    pdf.Finish(pageSheets);
    ReportBookmarks(out, pdf.File());
    return written;
}

}  // namespace Kelvane::Tools
