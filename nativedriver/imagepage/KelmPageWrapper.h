// One native image page of the image-page library, owned: its TIFF-numbered tags, its colour
// format, storing pixel data into an empty page, its palette, and the colour-format tables that
// every page operation uses.
//
// The wrapper frees its page exactly once (Release() or the destructor) unless Detach() gave the
// page up. It has no lock: one wrapper is used by one thread at a time. The library is initialised
// once per process, by the first wrapper made as a new empty page.
#pragma once

#include "binding/KelvaneApi.h"
#include "core/ColorFormat.h"
#include "core/KelPhotometric.h"
#include "core/Point.h"
#include "core/Rational.h"
#include "core/Rectangle.h"
#include "core/Size.h"
#include "core/Tag.h"
#include "imagepage/Bitmaps.h"
#include "imagepage/KelmHandle.h"
#include "imagepage/KelmSettings.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <utility>

namespace Kelvane {

class IProcessor;
class KelmPalette;

class KELVANE_API KelmPageWrapper {
public:
    // The resolution, in dots per inch, of bitmaps made from a page whose resolution is 0.
    static constexpr int32_t DefaultImageResolution = 96;

    // Page tags (the TIFF tag numbers).
    enum class TagNumber : int32_t {
        ImageWidth = 256,
        ImageLength = 257,
        BitsPerSample = 258,
        Compression = 259,
        PhotometricInterpretation = 262,
        SamplesPerPixel = 277,
        XResolution = 282,
        YResolution = 283,
        ColorMap = 320,
    };

    // The library's one-time initialisation.
    class KELVANE_API KelmDln {
    public:
        // Calls KelmInitialize the first time it is reached in the process, under a process-wide
        // lock. The flag is set before the call: a failure is raised once and not tried again.
        static void Init();
    };

    // A new empty page (width 0). Initialises the library first. If a call after KelmPageNew fails,
    // the page is freed and the error raised.
    KelmPageWrapper();
    // Adopts `kelmPage`: this wrapper frees it, unless Detach() is called. No native call.
    explicit KelmPageWrapper(int32_t kelmPage) noexcept;
    // Frees the page; a failure of the free is written to the library's trace channel.
    ~KelmPageWrapper();
    KelmPageWrapper(KelmPageWrapper&&) noexcept;
    KelmPageWrapper& operator=(KelmPageWrapper&&) noexcept;

    // Frees the page, then the default settings and the thresholded copy; raises the mapped error of a failed free
    // after everything owned is released. Later calls do nothing.
    void Release();
    // Gives the page up without freeing it; the handle becomes 0.
    void Detach() noexcept;
    int32_t KelmPageHandle() const noexcept { return m_KelmPage.Get(); }

    // Writes one 32-bit tag. Throws ArgumentNullError("tag") for no tag, KelInvalidTypeException
    // for a tag whose values are not int32_t (nothing is written), ArgumentError for one without
    // a value.
    void SetTag(const ITag* tag);
    // Reads one tag as a 32-bit value (a rational comes back packed). Throws ArgumentError
    // ("TagId cannot be 0.") for id 0.
    std::shared_ptr<Tag<int32_t>> GetTag(TagId tagId) const;

    int32_t Width() const;
    void SetWidth(int32_t value);
    int32_t Height() const;
    void SetHeight(int32_t value);
    int32_t BitsPerSample() const;
    void SetBitsPerSample(int32_t value);
    int32_t SamplesPerPixel() const;
    void SetSamplesPerPixel(int32_t value);
    KelPhotometric Photometric() const;
    void SetPhotometric(KelPhotometric value);
    // Packed rationals; the setters throw ArgumentError("value") for a numerator outside
    // 0..65535 or a denominator outside 1..65535.
    Rational XResolution() const;
    void SetXResolution(Rational value);
    Rational YResolution() const;
    void SetYResolution(Rational value);

    // Fills an empty page whose width, samples and bits are set from packed rows, top row first
    // (several rows per call are fine). Checks, in this order: a buffer (ArgumentNullError
    // "buffer"), of at most INT32_MAX bytes, width, samples, bits (ArgumentError with their texts),
    // an empty page (InvalidOperationError). Bits, samples and photometric read back as before.
    void Store(std::span<const uint8_t> buffer);

    // The page's palette (photometric 3 only), owned by the caller; none for other pages.
    std::unique_ptr<KelmPalette> Palette() const;
    // Writes `value` into the page's colour map: no more colours than the page's current palette
    // has, if it has one. Throws ArgumentNullError("value") for no palette.
    void SetPalette(const KelmPalette* value);

    // ---- For the image-page classes ------------------------------------------------------------

    // The colour format of the page's tags: samples per pixel, bits per sample, photometric.
    ColorFormat PageColorFormat() const;

    // Fills the page from `height` rows that lie `stride` bytes apart in caller memory (negative:
    // row i at buffer - i x |stride|), then ends the page. Only the packed bytes of each row are
    // stored, so padded rows come out straight. Throws ArgumentError for a null buffer, a negative
    // height, a stride shorter than a packed row or more than INT32_MAX bytes in all, and
    // KelException ("The image has dimension greater than 32K pixels.") for a negative stride of
    // more than 32767 bytes, before anything is stored.
    void SetBufferData(const uint8_t* buffer, int32_t stride, int32_t height);

    // `settings` when given, else the wrapper's own default settings, made on first use and kept.
    KelmSettings& CheckSettings(KelmSettings* settings);

    // ---- Region extraction and drawing ---------------------------------------------------------
    // Rectangles are in page pixels (the empty rectangle: the whole page); the result is the page
    // as `settings` shows it (orientation, scales, inversion, ...), none meaning the default
    // settings. A caller's settings are locked for the call and changed for its duration only.

    // The output is larger than any page: KELM_MAX_DIMENSION pixels a side, KELM_MAX_PAGE_BYTES.
    static constexpr int64_t MaxOutputBytes = KELM_MAX_PAGE_BYTES;

    // Writes the region as packed rows into `buffer` and answers the bytes written; without a
    // buffer (a null data pointer) answers the bytes the region needs and writes nothing. Throws
    // ArgumentError when the buffer is smaller than that, or the region (moved by `offset`) leaves
    // the page ("Rectangle can not exceed page size."), or is not empty but has a width or height
    // <= 0 ("rectangle"). `palette` receives the result's palette (palette formats), owned then by
    // the caller.
    int64_t GetRegion(const Rectangle& rect, Point offset, KelmSettings* settings, std::span<uint8_t> buffer,
                      const ColorFormat& colorFormat, std::unique_ptr<KelmPalette>& palette,
                      ColorFormat& resultColorFormat);
    // A new page holding the region; checks as GetRegion.
    std::unique_ptr<KelmPageWrapper> Clone(const Rectangle& rect, Point offset, KelmSettings* settings,
                                           const ColorFormat& colorFormat, ColorFormat& resultColorFormat);
    // A new page of any rectangle, also beyond the page: the outside shows `overscan`.
    std::unique_ptr<KelmPageWrapper> Crop(const Rectangle& rect, Color overscan);
    // Paints the page into the drawing surface `dc` (the address of a KelmPaintSurface): output
    // pixel (offset.x + i, offset.y + j) at (rectDest.left + i, rectDest.top + j), clipped to
    // rectClip when its width is not 0. With a threshold type the page's bilevel copy is painted
    // (made once per threshold mode and type). Leaves the offset in the settings' XOffset/YOffset;
    // the threshold mode and type are as before, also after an error. Throws ArgumentError("dc").
    void Draw(intptr_t dc, Point offset, const Rectangle& rectDest, const Rectangle& rectClip, KelmSettings* settings);
    // A page point in display coordinates and back; throws ArgumentNullError("settings").
    Point KelmTransPage2Client(Point point, const KelmSettings* settings) const;
    Point KelmTransClient2Page(Point point, const KelmSettings* settings) const;

    // The extraction behind all of them: `rect` through orientation and scale, pulled in bands of
    // at most 32767 bytes (or one row) into `processor`, or only sized without one. Answers the
    // bytes; `bufferColorFormat` receives the format of the data.
    int64_t GetRect(const Rectangle& rect, Point offset, KelmSettings* settings, IProcessor* processor,
                    const ColorFormat& colorFormat, ColorFormat& bufferColorFormat, bool bCheckRegionSize);
    // `rect` in output coordinates: rotated by the orientation, scaled, at least 1 x 1.
    static void TransformRectangle(Rectangle& rect, Point offset, Size pageSize, const KelmSettings& settings);
    // The bilevel copy under the threshold mode and type of `settings`, kept by this wrapper; none
    // without threshold type.
    KelmPageWrapper* CheckThreshold(const KelmSettings& settings);

    // ---- Bitmaps -------------------------------------------------------------------------------
    // The whole page under `settings` as a new bitmap; any offset but (0, 0) fails with
    // "Rectangle can not exceed page size.". A page resolution of 0 gives 96 dots per inch.

    std::unique_ptr<Bitmap> GetBitmap(Point offset, KelmSettings* settings,
                                      const ColorFormat& colorFormat = ColorFormat::Empty);
    std::unique_ptr<BitmapSource> GetBitmapSource(Point offset, KelmSettings* settings,
                                                  std::optional<std::pair<double, double>> dpi = std::nullopt);
    std::unique_ptr<BitmapSource> GetBitmapSource(Point offset, KelmSettings* settings, const ColorFormat& colorFormat,
                                                  std::optional<std::pair<double, double>> dpi);
    // A new complete page of the bitmap's pixels, size, resolution (non-finite or <= 0 dots per
    // inch: 96; above 65535: ArgumentError) and palette; tag 259 is 50001. An indexed bitmap with
    // a palette of its own (ImportPalette) becomes a palette page with that colour map. Throws
    // ArgumentNullError("bitmap") and the colour-format errors.
    static std::unique_ptr<KelmPageWrapper> Import(Bitmap* bitmap);
    static std::unique_ptr<KelmPageWrapper> ImportBitmapSource(const BitmapSource* bitmap);
    // The bitmap's own colours of a 4- or 8-bit indexed bitmap (not a mere grey-scale palette),
    // else none.
    static std::unique_ptr<KelmPalette> ImportPalette(const Bitmap* bitmap);
    static std::unique_ptr<KelmPalette> ImportPalette(const BitmapSource* bitmap);
    // Copies the page's palette in `resultColorFormat` (palette formats only) into the first
    // entries of the bitmap's palette.
    void CopyPalette(const ColorFormat& resultColorFormat, Bitmap& bitmap, const KelmSettings& settings) const;
    // The bitmap-source palette of a result in `resultColorFormat`, or none.
    std::shared_ptr<const BitmapPalette> CreateBitmapPalette(const ColorFormat& resultColorFormat,
                                                             const KelmSettings& settings) const;

    // ---- Colour formats ------------------------------------------------------------------------

    // The native format code of `colorFormat` and whether the extraction must invert. Throws
    // KelException ("Unrecognized color format.") for a format without a code.
    static int32_t ColorFormatOfPage(const ColorFormat& colorFormat, bool& invert);
    // Bits per sample times samples per pixel.
    static int32_t BitDepthOfPage(const ColorFormat& colorFormat) noexcept;
    // Bytes of one packed row of `tileRectWidth` pixels of depth 1, 4, 8, 12, 24 or 32. Throws
    // KelException ("Image depth is incorrect.") for another depth, ArgumentError for a negative
    // width or a row above INT32_MAX bytes.
    static int32_t GetBytesPerLine(int32_t depthOfPage, int32_t tileRectWidth);
    // The colour format an extraction of `originalColorFormat` under `settings` produces.
    static ColorFormat GetTransformedColorFormat(const ColorFormat& originalColorFormat, const KelmSettings& settings);
    // Throws KelException ("The specified target color format cannot be used with this
    // KelImageTransformer.") when `settings` cannot extract this page into `targetColorFormat`.
    void CheckColorFormatAndSettings(const ColorFormat& targetColorFormat, const KelmSettings* settings) const;
    // The pixel format a bitmap of `colorFormat` gets, and the colour format it holds then. Throws
    // KelException ("Cannot convert ColorFormat to corresponding PixelFormat.").
    static ColorFormat ConvertToPixelFormat(const ColorFormat& colorFormat, PixelFormat& resultPixelFormat);
    static ColorFormat ConvertToPixelFormat(const ColorFormat& colorFormat, PixelFormats& resultPixelFormat);
    // The colour format of a bitmap's pixels. Throws ArgumentNullError("bitmap") and KelException
    // ("Cannot convert PixelFormat to corresponding ColorFormat.").
    static ColorFormat ImportColorFormat(const Bitmap* bitmap);
    static ColorFormat ImportColorFormat(const BitmapSource* bitmap);

private:
    int32_t GetInt(TagNumber tag) const;
    void SetInt(TagNumber tag, int32_t value);

    std::unique_ptr<KelmSettings> m_DefaultSettings;
    std::unique_ptr<KelmPageWrapper> m_ThresholdedKelmPage;
    int32_t m_CachedThresholdMode = 0;
    int32_t m_CachedThresholdType = 0;
    KelmHandle<&Native::KelmdlnNative::KelmPageFree> m_KelmPage;
};

}  // namespace Kelvane
