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
#include "core/Rational.h"
#include "core/Tag.h"
#include "imagepage/Bitmaps.h"
#include "imagepage/KelmHandle.h"
#include "imagepage/KelmSettings.h"

#include <cstdint>
#include <memory>
#include <span>

namespace Kelvane {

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

    // Frees the page, then the default settings; raises the mapped error of a failed free after
    // everything owned is released. Later calls do nothing.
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
    KelmHandle<&Native::KelmdlnNative::KelmPageFree> m_KelmPage;
};

}  // namespace Kelvane
