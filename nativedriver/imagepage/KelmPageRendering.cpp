// Region extraction, drawing and point transforms of the page wrapper.
#include "imagepage/KelmPageWrapper.h"

#include "binding/NativeTracer.h"
#include "binding/RetVal.h"
#include "binding/strings.h"
#include "core/Exceptions.h"
#include "core/Transformation.h"
#include "imagepage/KelmPalette.h"
#include "imagepage/KelmProcessors.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <typeinfo>
#include <vector>

namespace Kelvane {

using Drivers::RetVal;
using Drivers::strings;
using Native::kelmdln;

namespace {

// The least size of an extraction band; GetRect goes beyond it only when a single row is longer.
constexpr int64_t kBandBytes = 32767;
constexpr int32_t kPaintScratchBytes = 65520;

RECT ToRect(const Rectangle& rect) noexcept { return RECT{rect.Left(), rect.Top(), rect.Right(), rect.Bottom()}; }

// Holds a caller's settings lock; the wrapper's own default settings are not locked.
std::unique_lock<std::recursive_mutex> LockCallerSettings(const KelmSettings* settings) {
    // The empty lock owns no mutex, so its destructor releases nothing and callers can treat both
    // cases alike.
    if (settings == nullptr) return {};
    return std::unique_lock<std::recursive_mutex>(settings->SyncRoot());
}

// Serves the trace line of GetRect only. Processors of other types show their typeid name, whose
// spelling depends on the compiler.
const char* ProcessorName(const IProcessor* processor) {
    if (processor == nullptr) return "null";
    if (dynamic_cast<const MemoryBufferProcessor*>(processor) != nullptr) return "MemoryBufferProcessor";
    if (dynamic_cast<const KelmPageProcessor*>(processor) != nullptr) return "KelmPageProcessor";
    return typeid(*processor).name();
}

// The distance between two coordinates in either order, widened before subtracting: from
// -2000000000 to 2000000000 is 4000000000, which an int32_t cannot hold.
int64_t Span(int32_t from, int32_t to) noexcept { return to >= from ? int64_t{to} - from : int64_t{from} - to; }

// Refuses outputs no page can hold before anything is extracted; a strong enlargement reaches them.
void CheckOutputSize(const RECT& rect, int64_t rowBytes) {
    // The sides are measured without regard to direction, so a rectangle with swapped edges meets
    // the same limits. A result is refused if either side or the total of bytes is too large.
    const int64_t width = Span(rect.left, rect.right);
    const int64_t height = Span(rect.top, rect.bottom);
    const int64_t bytes = rowBytes * height;
    if (width > KELM_MAX_DIMENSION || height > KELM_MAX_DIMENSION || bytes > KelmPageWrapper::MaxOutputBytes) {
        throw ArgumentError(
            fmt::format("the output of {0} x {1} pixels ({2} bytes) exceeds the limit of {3} pixels a "
                        "side and {4} bytes",
                        width, height, bytes, int32_t{KELM_MAX_DIMENSION}, KelmPageWrapper::MaxOutputBytes));
    }
}

}  // namespace

// Rotation comes before scaling, so XScale acts on the width as it is after turning. A strong
// reduction can bring a side to 0; it is raised to 1 so that the output keeps at least one pixel
// each way.
void KelmPageWrapper::TransformRectangle(Rectangle& rect, Point, Size pageSize, const KelmSettings& settings) {
    rect = Transformation::RotateRectangle(rect, settings.Orientation(), pageSize);
    rect = Transformation::ScaleRectangle(rect, settings.XScale(), settings.YScale());
    if (rect.Width() == 0) rect.SetWidth(1);
    if (rect.Height() == 0) rect.SetHeight(1);
}

// Carries the extraction for the bitmap exports, GetRegion, Clone, Crop and CheckThreshold. The
// region is turned into output coordinates, the processor is told format and size, and the rows
// then reach it in bands. Each band is written to the processor's buffer and then saved; End
// closes the sequence. The result is the number of bytes produced.
int64_t KelmPageWrapper::GetRect(const Rectangle& rect, Point offset, KelmSettings* settings, IProcessor* processor,
                                 const ColorFormat& colorFormat, ColorFormat& bufferColorFormat,
                                 bool bCheckRegionSize) {
    const KelvaneTracer& tracer = Drivers::NativeTracer::Tracer();
    if (tracer.Enabled()) {
        tracer.Info("Method GetRect(rect={0}, settings={1}, processor={2}, colorFormat={3})", rect.ToString(),
                    settings != nullptr ? settings->ToString() : std::string("null"), ProcessorName(processor),
                    colorFormat.ToString());
    }
    KelmSettings& s = CheckSettings(settings);
    const std::unique_lock<std::recursive_mutex> lock = LockCallerSettings(settings);
    // Restores the settings on every way out, before the lock is released.
    OriginalSettingsStorage storage(*this, s);

    if (colorFormat.IsEmpty()) throw ArgumentNullError("colorFormat");
    // Set before the region is checked, so the caller's variable has changed even when the call
    // then refuses the rectangle.
    bufferColorFormat = GetTransformedColorFormat(colorFormat, s);
    storage.Save(bufferColorFormat);
    const int32_t width = Width();
    const int32_t height = Height();
    // An empty rectangle stands for the whole page.
    Rectangle r = rect.IsEmpty() ? Rectangle(0, 0, width, height) : rect;
    // The sums are made in 64 bits because an offset near the int32_t limit would wrap and could
    // pass as inside the page. Crop switches this check off.
    if (bCheckRegionSize && (int64_t{r.Left()} + offset.X() < 0 || int64_t{r.Top()} + offset.Y() < 0 ||
                             int64_t{offset.X()} + r.Right() > width || int64_t{offset.Y()} + r.Bottom() > height)) {
        throw ArgumentError(strings::GetString("IncorrectRectangle"));
    }
    // Catches what the empty-rectangle fallback cannot cure, such as a page whose width is still
    // 0.
    if (r.Width() <= 0 || r.Height() <= 0) throw ArgumentError("rectangle");
    TransformRectangle(r, offset, Size(width, height), s);
    const RECT output = ToRect(r);
    const int32_t depth = BitDepthOfPage(bufferColorFormat);
    const int64_t packedRow = GetBytesPerLine(depth, static_cast<int32_t>(Span(output.left, output.right)));
    CheckOutputSize(output, packedRow);

    int64_t total = 0;
    // Without a processor no pixels are extracted: the call only answers how many bytes the packed
    // rows would need, which lets a caller size a buffer first.
    if (processor == nullptr) {
        total = packedRow * Span(output.top, output.bottom);
    } else {
        processor->Configure(bufferColorFormat, output, XResolution(), YResolution());
        const int32_t sinkBytesPerLine = processor->GetBytesPerLine();
        // A processor that names no row length gets packed rows. A negative length means rows that
        // run backwards, so its size is used for counting while the signed value goes to the
        // native call.
        const int64_t bpl = sinkBytesPerLine == 0 ? packedRow : Span(0, sinkBytesPerLine);
        const int64_t bandBytes = std::max(kBandBytes, bpl);
        // Rows of 5100 bytes give 32767 / 5100 = 6 per band. A row of 40000 bytes raises the band
        // to 40000 bytes and gives 1, so the loop always advances.
        const int32_t rowsPerBand = static_cast<int32_t>(std::max<int64_t>(bandBytes / bpl, 1));
        bool invert = false;
        const int32_t format = ColorFormatOfPage(bufferColorFormat, invert);
        processor->SetAllocatedBufferSize(static_cast<int32_t>(bandBytes));
        // The band starts with no height and each pass sets its bottom. An output from 0 to 10
        // with 6 rows per band is fetched as 0 to 6 and 6 to 10, the last band being cut at the
        // output's edge.
        for (RECT band{output.left, output.top, output.right, output.top}; band.top < output.bottom;
             band.top = band.bottom) {
            band.bottom = static_cast<int32_t>(std::min<int64_t>(int64_t{band.top} + rowsPerBand, output.bottom));
            // The buffer pointer is asked for again on each pass, since Save may have moved the
            // processor on to another place.
            RetVal{kelmdln().KelmRectGetEx(m_KelmPage.Get(), s.SettingsHandle(), 0, &band,
                                           processor->GetPointerAtBuffer(), sinkBytesPerLine, invert ? 1 : 0, format)};
            const int64_t bytes = (int64_t{band.bottom} - band.top) * bpl;
            processor->Save(static_cast<int32_t>(bytes));
            total += bytes;
        }
        // The palette follows after the last row and is null for formats that use none.
        std::unique_ptr<KelmPalette> palette;
        if (bufferColorFormat.Photometric() == KelPhotometric::Palette) {
            palette = KelmPalette::PaletteFromKelmPage(this, bufferColorFormat, s);
        }
        processor->End(std::move(palette));
    }
    storage.Restore();
    return total;
}

int64_t KelmPageWrapper::GetRegion(const Rectangle& rect, Point offset, KelmSettings* settings,
                                   std::span<uint8_t> buffer, const ColorFormat& colorFormat,
                                   std::unique_ptr<KelmPalette>& palette, ColorFormat& resultColorFormat) {
    CheckColorFormatAndSettings(colorFormat, settings);
    const ColorFormat cf = colorFormat.IsEmpty() ? PageColorFormat() : colorFormat;
    // With no buffer the call only measures: it returns the byte count and leaves palette
    // untouched. A caller can allocate that many bytes and call again.
    if (buffer.data() == nullptr) return GetRect(rect, offset, settings, nullptr, cf, resultColorFormat, true);
    MemoryBufferProcessor sink(buffer.data(), static_cast<int64_t>(buffer.size()), 0);
    const int64_t bytes = GetRect(rect, offset, settings, &sink, cf, resultColorFormat, true);
    // The sink holds the palette it received at the end of GetRect, so it can only be fetched
    // after that call.
    palette = sink.GetPalette();
    return bytes;
}

// Extracts into a new page by way of a KelmPageProcessor. If the extraction throws, the unfinished
// page is freed and the caller receives nothing.
std::unique_ptr<KelmPageWrapper> KelmPageWrapper::Clone(const Rectangle& rect, Point offset, KelmSettings* settings,
                                                        const ColorFormat& colorFormat,
                                                        ColorFormat& resultColorFormat) {
    CheckColorFormatAndSettings(colorFormat, settings);
    auto page = std::make_unique<KelmPageWrapper>();
    KelmPageProcessor processor(*page);
    const ColorFormat cf = colorFormat.IsEmpty() ? PageColorFormat() : colorFormat;
    (void)GetRect(rect, offset, settings, &processor, cf, resultColorFormat, true);
    return page;
}

// The region check is off, so the rectangle may reach beyond the page. The overscan colour travels
// in settings of its own, so neither the caller's nor the default settings are changed.
std::unique_ptr<KelmPageWrapper> KelmPageWrapper::Crop(const Rectangle& rect, Color overscan) {
    KelmSettings settings;
    settings.SetOverscan(overscan);
    auto page = std::make_unique<KelmPageWrapper>();
    KelmPageProcessor processor(*page);
    ColorFormat resultColorFormat;
    (void)GetRect(rect, Point(0, 0), &settings, &processor, PageColorFormat(), resultColorFormat, false);
    return page;
}

// Returns null when no thresholding is asked for, else a black and white copy of the whole page.
// The wrapper owns that copy and reuses it while mode and type stay the same, so the pointer holds
// only until a call with other values replaces it.
KelmPageWrapper* KelmPageWrapper::CheckThreshold(const KelmSettings& settings) {
    const int32_t type = settings.ThresholdType();
    if (type == 0) return nullptr;
    const int32_t mode = settings.ThresholdMode();
    if (m_ThresholdedKelmPage && mode == m_CachedThresholdMode && type == m_CachedThresholdType) {
        return m_ThresholdedKelmPage.get();
    }
    // Fresh settings carry nothing but mode and type, so scale and orientation do not enter the
    // cached copy; Draw applies them when it paints that copy.
    KelmSettings thresholding;
    m_CachedThresholdMode = mode;
    thresholding.SetThresholdMode(mode);
    m_CachedThresholdType = type;
    thresholding.SetThresholdType(type);
    m_ThresholdedKelmPage.reset();
    CheckColorFormatAndSettings(ColorFormat::BlackWhite0, &thresholding);
    auto page = std::make_unique<KelmPageWrapper>();
    KelmPageProcessor processor(*page);
    ColorFormat resultColorFormat;
    (void)GetRect(Rectangle(0, 0, Width(), Height()), Point(0, 0), &thresholding, &processor, ColorFormat::BlackWhite0,
                  resultColorFormat, true);
    // Stored only once the extraction has succeeded. After a failure there the member is null, and
    // the next call renders again instead of returning a partial page.
    m_ThresholdedKelmPage = std::move(page);
    return m_ThresholdedKelmPage.get();
}

// Paints directly, or through the thresholded copy when the settings ask for one. In that case it
// calls itself on the copy with the same settings, and the recursive mutex lets the nested call
// lock them again.
void KelmPageWrapper::Draw(intptr_t dc, Point offset, const Rectangle& rectDest, const Rectangle& rectClip,
                           KelmSettings* settings) {
    if (dc == 0) throw ArgumentError("dc");
    KelmSettings& s = CheckSettings(settings);
    const std::unique_lock<std::recursive_mutex> lock = LockCallerSettings(settings);

    if (KelmPageWrapper* thresholded = CheckThreshold(s)) {
        const int32_t mode = s.ThresholdMode();
        const int32_t type = s.ThresholdType();
        const auto restore = [&] {
            s.SetThresholdMode(mode);
            s.SetThresholdType(type);
        };
        try {
            // With the type at 0 CheckThreshold answers null in the nested call, so the copy is
            // painted directly instead of being thresholded again.
            s.SetThresholdMode(0);
            s.SetThresholdType(0);
            thresholded->Draw(dc, offset, rectDest, rectClip, &s);
        } catch (...) {
            // Restoring may throw as well, and that must not replace the error already under way.
            try {
                restore();
            } catch (...) {  // NOLINT(bugprone-empty-catch): the first error is the one to report
            }
            throw;
        }
        // Kept outside the try block, so that an error while restoring on the normal path reaches
        // the caller.
        restore();
        return;
    }

    // The offsets are written into the settings and stay there after the call.
    s.SetXOffset(offset.X());
    s.SetYOffset(offset.Y());
    const RECT dest = ToRect(rectDest);
    const RECT clip = ToRect(rectClip);
    std::vector<uint8_t> scratch(kPaintScratchBytes);
    // A clip rectangle whose left and right edges coincide is passed on as null.
    RetVal{kelmdln().KelmRectPaint(0, dc, m_KelmPage.Get(), s.SettingsHandle(), 0, &dest,
                                   clip.left != clip.right ? &clip : nullptr, scratch.data(), kPaintScratchBytes, 0, 0,
                                   0)};
}

// The native call converts the one point in place, so p is both input and result. Settings are
// required here: there is no fallback to the default ones as in Draw.
Point KelmPageWrapper::KelmTransPage2Client(Point point, const KelmSettings* settings) const {
    if (settings == nullptr) throw ArgumentNullError("settings");
    POINT p{point.X(), point.Y()};
    RetVal{kelmdln().KelmTransPage2Client(0, 0, m_KelmPage.Get(), settings->SettingsHandle(), 0, nullptr, 0, &p, 1)};
    return Point(p.x, p.y);
}

Point KelmPageWrapper::KelmTransClient2Page(Point point, const KelmSettings* settings) const {
    if (settings == nullptr) throw ArgumentNullError("settings");
    POINT p{point.X(), point.Y()};
    RetVal{kelmdln().KelmTransClient2Page(0, 0, m_KelmPage.Get(), settings->SettingsHandle(), 0, nullptr, 0, &p, 1)};
    return Point(p.x, p.y);
}

}  // namespace Kelvane
