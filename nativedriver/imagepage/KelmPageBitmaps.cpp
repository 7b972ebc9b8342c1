// Export of pages to the two bitmap families and import from them.
#include "imagepage/KelmPageWrapper.h"

#include "core/Exceptions.h"
#include "imagepage/KelmPalette.h"
#include "imagepage/KelmProcessors.h"

#include <fmt/format.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace Kelvane {

namespace {

// Turns a page into a new bitmap of either family and turns a bitmap back into a new page. Exports
// settle the colour format and output size first, build the bitmap with its palette and
// resolution, and then let GetRect write the pixels straight into the bitmap's memory through a
// MemoryBufferProcessor. Imports work out format, palette and resolution first, configure an empty
// page with them, store the rows, and hand over a palette last. Both directions share the
// resolution checks and the rule that a bilevel palette follows the photometric.
constexpr int32_t kCompressionOfImportedPages = 50001;
constexpr double kLargestResolution = 65535;

// The resolution a bitmap states in dots per inch, as a page resolution: values that state none
// (not finite, 0 or below) are the default; values the page cannot hold are refused. A resolution
// below 1 dot per inch becomes 1, the smallest a page holds, rather than a page resolution of 0,
// which would state none.
Rational ImportResolution(double dpi, bool roundToNearest) {
    // The finite test is needed because NaN compares false with everything and would pass both
    // range checks.
    if (!std::isfinite(dpi) || dpi <= 0) return Rational(KelmPageWrapper::DefaultImageResolution, 1);
    if (dpi > kLargestResolution) {
        throw ArgumentError(
            fmt::format("a resolution of {0} dots per inch is above the largest page resolution of 65535", dpi));
    }
    // std::nearbyint rounds halves to even in the default rounding mode.
    const double whole = roundToNearest ? std::nearbyint(dpi) : std::trunc(dpi);
    // With rounding, 95.99 becomes 96 and 72.5 becomes 72; truncated, 95.99 becomes 95. A value
    // such as 0.4 gives 0 either way and is lifted to 1.
    return Rational(static_cast<int32_t>(std::max(whole, 1.0)), 1);
}

// A resolution that a caller gives an export: dots per inch that a page could hold, above 0 and at
// most 65535; anything else (negative, not finite, huge) is refused rather than stored.
double CheckedExportResolution(double dpi) {
    if (!std::isfinite(dpi) || dpi <= 0 || dpi > kLargestResolution) {
        throw ArgumentError(
            fmt::format("dpi: a resolution of {0} dots per inch is not above 0 and at most 65535", dpi));
    }
    return dpi;
}

// The page resolution in dots per inch; none (0 or a denominator of 0) is the default.
double ExportResolution(Rational resolution) {
    // Also keeps the division below away from a zero denominator.
    if (resolution.Numerator() == 0 || resolution.Denominator() == 0) return KelmPageWrapper::DefaultImageResolution;
    // The cast comes before the division so the fraction survives: 145/2 gives 72.5, not 72.
    return static_cast<double>(resolution.Numerator()) / resolution.Denominator();
}

std::string PixelFormatName(PixelFormat format) { return fmt::format("0x{0:X}", static_cast<int32_t>(format)); }

// Judges by the sizes alone; the photometric matters only later, when BilevelColors orders the two
// colours.
bool IsBilevel(const ColorFormat& colorFormat) {
    return colorFormat.SamplesPerPixel() == 1 && colorFormat.BitsPerSample() == 1;
}

// The two colours of a bilevel result: photometric 0 is white for 0.
std::vector<Color> BilevelColors(const ColorFormat& colorFormat) {
    // The position in the list is the sample value, so entry 0 is the colour of a 0 bit. Every
    // photometric other than WhiteIsZero gets black first.
    if (colorFormat.Photometric() == KelPhotometric::WhiteIsZero) return {Color::White(), Color::Black()};
    return {Color::Black(), Color::White()};
}

// Holds a bitmap's pixels locked for one scope, so they are unlocked on an exception too. The
// bitmap must outlive the lock, which keeps only a reference to it.
class BitmapLock {
public:
    // Locks in the bitmap's own pixel format, so the rows are seen as the bitmap stores them. If
    // LockBits throws, the destructor does not run and nothing is unlocked.
    BitmapLock(Bitmap& bitmap, ImageLockMode mode)
        : m_Bitmap(bitmap), m_Data(bitmap.LockBits(mode, bitmap.GetPixelFormat())) {}
    ~BitmapLock() { m_Bitmap.UnlockBits(m_Data); }
    // A copy would unlock the same data a second time.
    BitmapLock(const BitmapLock&) = delete;
    BitmapLock& operator=(const BitmapLock&) = delete;
    const BitmapData& Data() const noexcept { return m_Data; }

private:
    Bitmap& m_Bitmap;
    BitmapData m_Data;
};

// Bytes from the lowest to the highest address of the rows.
int64_t Extent(int32_t stride, int32_t height) { return (stride < 0 ? -int64_t{stride} : int64_t{stride}) * height; }

// Stores the rows of a bitmap (the top row at `top`) into `page`. Rows of 32 bits whose fourth
// byte is unused (`unusedFourthByte`: no alpha) are stored without it, as the 24-bit colour that
// ImportColorFormat names for them.
void StoreBitmapRows(KelmPageWrapper& page, const uint8_t* top, int32_t stride, int32_t width, int32_t height,
                     bool unusedFourthByte) {
    // Other formats go to the page directly; SetBufferData itself copes with padding and with a
    // negative stride.
    if (!unusedFourthByte) {
        page.SetBufferData(top, stride, height);
        return;
    }
    // The packed copy has no padding: 5 pixels take 20 bytes in the source and 15 here. Working in
    // size_t keeps the products from overflowing 32 bits.
    const auto rowBytes = static_cast<size_t>(width) * 3;
    std::vector<uint8_t> rows(rowBytes * static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) {
        // A negative stride walks towards lower addresses: with -16, row 2 starts 32 bytes before
        // the top row. The 64-bit product keeps large bitmaps from overflowing.
        const uint8_t* from = top + int64_t{y} * stride;
        uint8_t* to = rows.data() + static_cast<size_t>(y) * rowBytes;
        // Copies bytes 0 to 2 of each pixel in their stored order and skips byte 3.
        for (int32_t x = 0; x < width; ++x) std::copy_n(from + 4 * x, 3, to + 3 * x);
    }
    page.SetBufferData(rows.data(), static_cast<int32_t>(rowBytes), height);
}

}  // namespace

// Sizes and formats the bitmap from the page and the settings, then fills palette and resolution
// before locking the pixels for the extraction. The order of the format steps matters: the
// settings may change the format, and only that result is matched to a pixel format.
std::unique_ptr<Bitmap> KelmPageWrapper::GetBitmap(Point offset, KelmSettings* settings,
                                                   const ColorFormat& colorFormat) {
    KelmSettings& s = CheckSettings(settings);
    ColorFormat cf = GetTransformedColorFormat(colorFormat.IsEmpty() ? PageColorFormat() : colorFormat, s);
    PixelFormat pixelFormat{};
    // From here on cf is the format the bitmap really holds, which the palette steps and the
    // extraction must agree with.
    cf = ConvertToPixelFormat(cf, pixelFormat);
    const Rectangle full(0, 0, Width(), Height());
    Rectangle out = full;
    // Starts from the whole page and becomes the output size, so a quarter turn swaps width and
    // height.
    TransformRectangle(out, offset, full.GetSize(), s);

    CheckBitmapSize(out.Width(), out.Height());  // a refusal by the limit says so, not the failure below
    std::unique_ptr<Bitmap> bitmap;
    try {
        bitmap = std::make_unique<Bitmap>(out.Width(), out.Height(), pixelFormat);
    } catch (const std::exception&) {
        throw KelException(fmt::format("Exception while creating a new bitmap. Width: {0}, Height: {1}, Format: {2}",
                                       out.Width(), out.Height(), PixelFormatName(pixelFormat)));
    }
    CopyPalette(cf, *bitmap, s);
    bitmap->SetResolution(static_cast<float>(ExportResolution(XResolution())),
                          static_cast<float>(ExportResolution(YResolution())));
    // An empty palette means the bitmap is not indexed, so there are no entries to set.
    if (IsBilevel(cf) && !bitmap->Palette().Entries.empty()) {
        ColorPalette palette = bitmap->Palette();
        const std::vector<Color> colors = BilevelColors(cf);
        // Guarantees that entries 0 and 1 exist before they are assigned.
        palette.Entries.resize(std::max<size_t>(palette.Entries.size(), 2));
        palette.Entries[0] = colors[0];
        palette.Entries[1] = colors[1];
        bitmap->SetPalette(std::move(palette));
    }
    // These two pixel formats keep blue at the lowest address, so the extraction is asked for that
    // byte order; other formats are extracted as cf.
    const ColorFormat extraction = pixelFormat == PixelFormat::Format24bppRgb    ? ColorFormat::Bgr
                                   : pixelFormat == PixelFormat::Format32bppArgb ? ColorFormat::ABgr
                                                                                 : cf;
    // Taken only once palette and resolution are set, and held until the function returns. It
    // refers to the Bitmap object itself, so moving the unique_ptr out does not disturb the
    // unlock.
    const BitmapLock lock(*bitmap, ImageLockMode::WriteOnly);
    // The extent is a size and stays positive: a stride of -400 over 100 rows gives 40000 bytes,
    // while the sign of the stride still tells the sink which way the rows run.
    MemoryBufferProcessor sink(lock.Data().Scan0, Extent(lock.Data().Stride, lock.Data().Height), lock.Data().Stride);
    ColorFormat resultColorFormat;
    (void)GetRect(full, offset, settings, &sink, extraction, resultColorFormat, true);
    return bitmap;
}

// The empty colour format makes the overload below start from the page's own format.
std::unique_ptr<BitmapSource> KelmPageWrapper::GetBitmapSource(Point offset, KelmSettings* settings,
                                                               std::optional<std::pair<double, double>> dpi) {
    return GetBitmapSource(offset, settings, ColorFormat::Empty, dpi);
}

// Follows the same path as GetBitmap, except that palette and resolution must be ready beforehand,
// because the BitmapSource takes them in its constructor.
std::unique_ptr<BitmapSource> KelmPageWrapper::GetBitmapSource(Point offset, KelmSettings* settings,
                                                               const ColorFormat& colorFormat,
                                                               std::optional<std::pair<double, double>> dpi) {
    KelmSettings& s = CheckSettings(settings);
    ColorFormat cf = GetTransformedColorFormat(colorFormat.IsEmpty() ? PageColorFormat() : colorFormat, s);
    PixelFormats pixelFormat{};
    cf = ConvertToPixelFormat(cf, pixelFormat);
    const Rectangle full(0, 0, Width(), Height());
    Rectangle out = full;
    TransformRectangle(out, offset, full.GetSize(), s);
    // A caller's pair replaces both page resolutions and is checked before any bitmap is made;
    // without one, the page's own values or the default serve.
    const std::pair<double, double> dotsPerInch =
        dpi ? std::pair{CheckedExportResolution(dpi->first), CheckedExportResolution(dpi->second)}
            : std::pair{ExportResolution(XResolution()), ExportResolution(YResolution())};
    std::shared_ptr<const BitmapPalette> palette = CreateBitmapPalette(cf, s);
    const ColorFormat extraction = pixelFormat == PixelFormats::Bgr24    ? ColorFormat::Bgr
                                   : pixelFormat == PixelFormats::Bgra32 ? ColorFormat::ABgr
                                                                         : cf;
    auto bitmap = std::make_unique<BitmapSource>(out.Width(), out.Height(), pixelFormat, std::move(palette),
                                                 dotsPerInch.first, dotsPerInch.second);
    // The pixels are written in place, with no lock step as for a Bitmap.
    uint8_t* top = bitmap->BackBuffer();
    const int32_t stride = bitmap->Stride();
    MemoryBufferProcessor sink(top, Extent(stride, bitmap->PixelHeight()), stride);
    ColorFormat resultColorFormat;
    (void)GetRect(full, offset, settings, &sink, extraction, resultColorFormat, true);
    return bitmap;
}

void KelmPageWrapper::CopyPalette(const ColorFormat& resultColorFormat, Bitmap& bitmap,
                                  const KelmSettings& settings) const {
    if (resultColorFormat.Photometric() != KelPhotometric::Palette) return;
    // Works on a copy, which has no effect on the bitmap until SetPalette puts it back.
    ColorPalette palette = bitmap.Palette();
    const std::unique_ptr<KelmPalette> kp = KelmPalette::PaletteFromKelmPage(this, resultColorFormat, settings);
    if (!kp) return;
    // Neither side may be overrun: 16 page colours fill the first 16 of 256 entries and leave the
    // other 240 as they were.
    const size_t n = std::min(static_cast<size_t>(kp->ColorCount()), palette.Entries.size());
    std::copy_n(kp->Colors().begin(), n, palette.Entries.begin());
    bitmap.SetPalette(std::move(palette));
}

std::shared_ptr<const BitmapPalette> KelmPageWrapper::CreateBitmapPalette(const ColorFormat& resultColorFormat,
                                                                          const KelmSettings& settings) const {
    if (resultColorFormat.Photometric() == KelPhotometric::Palette) {
        const std::unique_ptr<KelmPalette> kp = KelmPalette::PaletteFromKelmPage(this, resultColorFormat, settings);
        if (!kp) return nullptr;
        return std::make_shared<const BitmapPalette>(kp->Colors());
    }
    // Reached only by formats that are not palette formats, so a one-bit palette format keeps the
    // page's colours.
    if (IsBilevel(resultColorFormat)) return std::make_shared<const BitmapPalette>(BilevelColors(resultColorFormat));
    return nullptr;
}

// Everything that can be refused from the bitmap's description, such as format or resolution, is
// checked before the page is created. The unique_ptr frees the page if a later step throws.
std::unique_ptr<KelmPageWrapper> KelmPageWrapper::Import(Bitmap* bitmap) {
    if (bitmap == nullptr) throw ArgumentNullError("bitmap");
    ColorFormat cf = ImportColorFormat(bitmap);
    // Indices into colours of their own make a palette page, or the colours would show as greys.
    std::unique_ptr<KelmPalette> palette = ImportPalette(bitmap);
    // Only the photometric changes; the sample sizes still describe the stored indices.
    if (palette) cf = ColorFormat(cf.SamplesPerPixel(), cf.BitsPerSample(), KelPhotometric::Palette);
    const RECT rect{0, 0, bitmap->Width(), bitmap->Height()};
    const Rational yRes = ImportResolution(bitmap->VerticalResolution(), true);
    const Rational xRes = ImportResolution(bitmap->HorizontalResolution(), true);
    auto page = std::make_unique<KelmPageWrapper>();
    KelmPageProcessor processor(*page);
    // Must precede the rows: storing needs the width, samples and bits to be set on a page that is
    // still empty.
    processor.Configure(cf, rect, xRes, yRes);
    page->SetInt(TagNumber::Compression, kCompressionOfImportedPages);
    {
        // The inner block ends the lock as soon as the rows are stored.
        const BitmapLock lock(*bitmap, ImageLockMode::ReadOnly);
        StoreBitmapRows(*page, lock.Data().Scan0, lock.Data().Stride, lock.Data().Width, lock.Data().Height,
                        bitmap->GetPixelFormat() == PixelFormat::Format32bppRgb);
    }
    // Ownership of the palette moves to the processor; a bitmap without its own colours skips this
    // step.
    if (palette) processor.End(std::move(palette));
    return page;
}

std::unique_ptr<KelmPageWrapper> KelmPageWrapper::ImportBitmapSource(const BitmapSource* bitmap) {
    if (bitmap == nullptr) throw ArgumentNullError("bitmap");
    // Owns the converted copy for the whole call, since the source reference below may point into
    // it. Both tests look at the original format, so at most one conversion runs.
    std::optional<BitmapSource> converted;
    if (bitmap->Format() == PixelFormats::Gray16) converted = bitmap->ConvertedTo(PixelFormats::Gray8);
    // The target has no alpha channel, so the page gets colour only.
    if (bitmap->Format() == PixelFormats::Rgba64) converted = bitmap->ConvertedTo(PixelFormats::Rgb24);
    const BitmapSource& source = converted ? *converted : *bitmap;

    // Format, size, resolution and palette are all read from the source actually stored, not from
    // the argument, so they match its pixels after a conversion.
    const ColorFormat cf = ImportColorFormat(&source);
    const RECT rect{0, 0, source.PixelWidth(), source.PixelHeight()};
    // Fractions are cut off here, whereas Import rounds to nearest: 95.99 becomes 95.
    const Rational yRes = ImportResolution(source.DpiY(), false);
    const Rational xRes = ImportResolution(source.DpiX(), false);
    auto page = std::make_unique<KelmPageWrapper>();
    KelmPageProcessor processor(*page);
    processor.Configure(cf, rect, xRes, yRes);
    page->SetInt(TagNumber::Compression, kCompressionOfImportedPages);
    // The pixels are only read: the source's own memory serves, no writable copy is needed.
    StoreBitmapRows(*page, source.BackBuffer(), source.Stride(), source.PixelWidth(), source.PixelHeight(),
                    source.Format() == PixelFormats::Bgr32);
    if (std::unique_ptr<KelmPalette> palette = ImportPalette(&source)) processor.End(std::move(palette));
    return page;
}

std::unique_ptr<KelmPalette> KelmPageWrapper::ImportPalette(const Bitmap* bitmap) {
    if (bitmap == nullptr) throw ArgumentNullError("bitmap");
    const PixelFormat format = bitmap->GetPixelFormat();
    // One-bit bitmaps give none as well, so their page keeps the format that ImportColorFormat
    // names.
    if (format != PixelFormat::Format4bppIndexed && format != PixelFormat::Format8bppIndexed) return nullptr;
    const ColorPalette& palette = bitmap->Palette();
    if (palette.Flags == static_cast<int32_t>(PaletteFlags::GrayScale) || palette.Entries.empty()) return nullptr;
    return std::make_unique<KelmPalette>(palette.Entries);
}

std::unique_ptr<KelmPalette> KelmPageWrapper::ImportPalette(const BitmapSource* bitmap) {
    if (bitmap == nullptr) throw ArgumentNullError("bitmap");
    const PixelFormats format = bitmap->Format();
    if (format != PixelFormats::Indexed4 && format != PixelFormats::Indexed8) return nullptr;
    const BitmapPalette* palette = bitmap->Palette();
    // The null test comes first because the other two need a palette to look at. A predefined grey
    // palette adds nothing to the indices, which already read as grey levels.
    if (palette == nullptr || BitmapPalette::IsPredefinedGray(palette) || palette->Colors().empty()) return nullptr;
    return std::make_unique<KelmPalette>(palette->Colors());
}

}  // namespace Kelvane
