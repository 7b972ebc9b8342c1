/*
 * Scans one grey sheet, copies its pixels into a native image page and renders that page twice, to
 * a small grey bitmap and a bilevel one, each saved as a PNG. WritePagePreview drives the steps in
 * a fixed order: ScanPreviewSheet delivers the page, ImportPage fills the native page, then
 * RenderGreyPreview and RenderBilevel both read that one native page. The scan must be 8-bit grey,
 * because the grey preview takes palette indexes directly as grey levels. Failures leave as
 * exceptions; no step here catches them.
 */
#include "PagePreview.h"

#include "GreyBitmap.h"
#include "ScanCommand.h"

#include <virtualscanner/virtualscanner_tags.h>
#include "core/Exceptions.h"
#include "core/PageCollector.h"
#include "core/ScanJob.h"
#include "core/Tag.h"
#include "imagepage/KelmSettings.h"
#include "proxy/NativeDriver.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <utility>

namespace Kelvane::Tools {

namespace {

// The driver's refusal passes through unchanged, whereas SetSetting in ScanCommand.cpp turns it
// into an ArgumentError that names the setting.
void SetNumber(Drivers::NativeDriver& scanner, int32_t tag, int32_t value) {
    scanner.SetTag(std::make_shared<Tag<int32_t>>(TagId(tag), value));
}

// A resolution with denominator 0 counts as 0 dpi instead of being divided; 300/2 gives 150.
double DotsPerInch(Rational resolution) {
    return resolution.Denominator() != 0 ? static_cast<double>(resolution.Numerator()) / resolution.Denominator() : 0.0;
}

// Entry i is the grey of level i, for all 256 levels.
bool IsGreyRamp(const BitmapPalette* palette) {
    // A bitmap without a palette fails here too, so the loop can index 256 entries without a
    // further check.
    if (palette == nullptr || palette->Colors().size() != 256) return false;
    for (size_t level = 0; level < 256; ++level) {
        const Color& color = palette->Colors()[level];
        if (color.R() != level || color.G() != level || color.B() != level) return false;
    }
    return true;
}

}  // namespace

std::shared_ptr<PageImage> ScanPreviewSheet(const PreviewOptions& options) {
    auto scanner = std::make_shared<Drivers::NativeDriver>(kScannerDriver);
    auto collector = std::make_shared<PageCollector>();
    scanner->Link(collector);
    scanner->Initialize(KelObject{});
    // The model comes before the other settings, so that each of them is put to the model that
    // will scan.
    if (options.model) scanner->SetTag(std::make_shared<Tag<std::string>>(TagId(VS_TAG_MODEL), *options.model));
    // Duplex off together with a sheet count of 1 asks for a single page, which is why the front
    // of the report is the one returned.
    SetNumber(*scanner, VS_TAG_DUPLEX, 0);
    SetNumber(*scanner, VS_TAG_COLOR_MODE, VS_COLOR_GRAY8);
    SetNumber(*scanner, VS_TAG_X_RESOLUTION, options.resolution);
    SetNumber(*scanner, VS_TAG_Y_RESOLUTION, options.resolution);
    SetNumber(*scanner, VS_TAG_PAPER_TINT, options.realism.paperTint);
    SetNumber(*scanner, VS_TAG_UNEVEN_LIGHT, options.realism.unevenLight);
    SetNumber(*scanner, VS_TAG_SENSOR_NOISE, options.realism.sensorNoise);
    SetNumber(*scanner, VS_TAG_SKEW, options.realism.skew);
    SetNumber(*scanner, VS_TAG_NOISE_SEED, options.realism.noiseSeed);
    SetNumber(*scanner, VS_TAG_SHEET_COUNT, 1);

    ScanJob job(scanner, collector, FeederType::Any);
    const ScanReport& report = job.Run();
    scanner->Unlink(collector);
    // The test for an empty report comes first, since front() on an empty list is undefined. The
    // shared pointer returned keeps the page alive after the job, scanner and collector are gone.
    if (report.pages.empty() || !report.pages.front()->Complete())
        throw InvalidOperationError("the scanner delivered no complete page for the preview");
    return report.pages.front();
}

KelmPageWrapper ImportPage(const PageImage& page) {
    KelmPageWrapper native;
    const ColorFormat format = page.Format();
    native.SetWidth(page.Width());
    native.SetBitsPerSample(format.BitsPerSample());
    native.SetSamplesPerPixel(format.SamplesPerPixel());
    native.SetPhotometric(format.Photometric());
    native.SetXResolution(page.XResolution());
    native.SetYResolution(page.YResolution());
    // The row length is passed on as an int32_t, so a row above 2147483647 bytes has to be refused
    // before the cast changes its value.
    if (page.BytesPerRow() > static_cast<size_t>(std::numeric_limits<int32_t>::max()))
        throw ArgumentError(fmt::format("a row of {0} bytes is too long for a native page", page.BytesPerRow()));
    // The height is given along with the pixels, not through a setter, and is read back below to
    // learn how many rows were taken.
    native.SetBufferData(page.Pixels().data(), static_cast<int32_t>(page.BytesPerRow()), page.Height());
    // The native store ends a short page without complaint: a page that lost rows is an error here.
    if (native.Height() != page.Height())
        throw InvalidOperationError(
            fmt::format("the native page took {0} of the page's {1} rows", native.Height(), page.Height()));
    return native;
}

// The divisor must not be 0, as it becomes a denominator and divides the dpi. With 4, a 150 dpi
// page is scaled by 1/4 and marked 37.5 dpi, so the preview keeps the paper's physical size.
std::unique_ptr<BitmapSource> RenderGreyPreview(KelmPageWrapper& page, int32_t divisor) {
    KelmSettings settings;
    settings.SetXScale(Rational(1, divisor));
    settings.SetYScale(Rational(1, divisor));
    settings.SetSmoothing(true);  // each preview pixel is the mean of the area it covers
    const std::pair<double, double> dpi{DotsPerInch(page.XResolution()) / divisor,
                                        DotsPerInch(page.YResolution()) / divisor};
    std::unique_ptr<BitmapSource> indexed = page.GetBitmapSource(Point(0, 0), &settings, ColorFormat::Gray8White1, dpi);
    // The page's grey comes as indexes into the grey ramp: the indexes are the grey levels, and the
    // file is a plain grey-scale PNG.
    if (!IsGreyRamp(indexed->Palette()))
        throw InvalidOperationError("the grey preview did not come in the 256 levels of grey");
    // The copy below does not check the room in its target: it relies on both bitmaps having the
    // same width and height and one byte a pixel. No palette is needed, because each byte already
    // is its grey level.
    auto grey = std::make_unique<BitmapSource>(indexed->PixelWidth(), indexed->PixelHeight(), PixelFormats::Gray8,
                                               nullptr, indexed->DpiX(), indexed->DpiY());
    std::ranges::copy(indexed->Pixels(), grey->Pixels().begin());
    return grey;
}

// The enum's number goes to the runtime as it is (Adaptive as 3), so the values of ThresholdMethod
// must stay equal to the runtime's threshold types.
std::unique_ptr<Bitmap> RenderBilevel(KelmPageWrapper& page, ThresholdMethod method, int32_t mode) {
    KelmSettings settings;
    settings.SetThresholdType(static_cast<int32_t>(method));
    settings.SetThresholdMode(mode);
    return page.GetBitmap(Point(0, 0), &settings);
}

PreviewFiles WritePagePreview(std::FILE* out, const PreviewOptions& options, const std::filesystem::path& folder) {
    const std::shared_ptr<PageImage> scanned = ScanPreviewSheet(options);
    KelmPageWrapper page = ImportPage(*scanned);
    constexpr int32_t kPreviewDivisor = 4;
    const PreviewFiles files{folder / "preview-1.png", folder / "bilevel-1.png"};
    // The folder is made after the scan and the import, so a failure in either leaves no new
    // folder behind.
    std::filesystem::create_directories(folder);
    const std::unique_ptr<BitmapSource> preview = RenderGreyPreview(page, kPreviewDivisor);
    preview->SavePng(files.preview);
    // The grey preview is already saved here, so a failure from this point on leaves preview-1.png
    // without its bilevel partner.
    const std::unique_ptr<Bitmap> bilevel = RenderBilevel(page, ThresholdMethod::Adaptive);
    MarkGreyRamp(*bilevel);  // a 1-bit grey file, as kelvane writes bilevel pages
    bilevel->SavePng(files.bilevel);
    // The realism values are the ones asked for, while the dpi is read from the scanned page and
    // is that of the full-size page, not of the reduced preview.
    fmt::print(out,
               "preview of sheet 1 scanned with paper tint {0}, uneven light {1}, noise {2} (seed {3}) at {4:g} dpi:\n",
               options.realism.paperTint, options.realism.unevenLight, options.realism.sensorNoise,
               options.realism.noiseSeed, DotsPerInch(scanned->XResolution()));
    fmt::print(out, "  grey 1/{0}: {1}x{2} -> {3}\n", kPreviewDivisor, preview->PixelWidth(), preview->PixelHeight(),
               files.preview.string());
    fmt::print(out, "  adaptive bilevel: {0}x{1} -> {2}\n", bilevel->Width(), bilevel->Height(),
               files.bilevel.string());
    return files;
}

}  // namespace Kelvane::Tools
