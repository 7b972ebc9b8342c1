// The colour-format tables of the page wrapper: native format codes, packed row lengths, the
// format an extraction produces, the allowed target formats, and the pixel formats of the two
// bitmap families both ways.
#include "imagepage/KelmPageWrapper.h"

#include "binding/strings.h"
#include "core/Exceptions.h"

#include <fmt/format.h>

#include <limits>

namespace Kelvane {

using Drivers::strings;

namespace {

// Looks the message up by its key and throws it as a KelException. Being noreturn, it can stand as
// the default of a switch in a function that returns a value, with no return after it.
[[noreturn]] void Raise(const char* key) { throw KelException(strings::GetString(key)); }

int32_t Number(KelPhotometric photometric) { return static_cast<int32_t>(photometric); }

constexpr int32_t kWhiteIsZero = 0;
constexpr int32_t kBlackIsZero = 1;
constexpr int32_t kPalette = 3;
constexpr int32_t kBlueFirstWithAlpha = 65;
constexpr int32_t kBlueFirst = 120;

// The switches and comparisons below work on plain integers, so these constants repeat the
// enumerators. Renumbering an enumerator alone stops the build here instead of silently picking
// another native code or inversion.
static_assert(kPalette == static_cast<int32_t>(KelPhotometric::Palette) &&
                  kBlueFirst == static_cast<int32_t>(KelPhotometric::Bgr) &&
                  kBlueFirstWithAlpha == static_cast<int32_t>(KelPhotometric::ABgr) &&
                  kWhiteIsZero == static_cast<int32_t>(KelPhotometric::WhiteIsZero) &&
                  kBlackIsZero == static_cast<int32_t>(KelPhotometric::BlackIsZero),
              "the tables test the photometric numbers of page tag 262");

// The code of a grey (photometric 0 or 1) or palette (3) format of 4 or 8 bits.
int32_t GreyOrPaletteCode(int32_t photometric, int32_t greyCode, int32_t paletteCode, bool& invert) {
    switch (photometric) {
        case kWhiteIsZero: invert = true; return greyCode;
        case kBlackIsZero: return greyCode;
        case kPalette: return paletteCode;
        default: Raise("UnknownColorFormat");
    }
}

// Keeps the number of samples and replaces only the sample width and the photometric, so a grey
// format comes back as a palette format.
ColorFormat IndexedOf(const ColorFormat& colorFormat, int32_t bitsPerSample) {
    return ColorFormat(colorFormat.SamplesPerPixel(), bitsPerSample, KelPhotometric::Palette);
}

// Reads the first colour unchecked: callers must rule out an empty list first. Alpha is ignored,
// and near-black such as (1, 0, 0) does not count as black.
bool StartsWithBlack(const std::vector<Color>& colors) {
    return colors[0].R() == 0 && colors[0].G() == 0 && colors[0].B() == 0;
}

}  // namespace

int32_t KelmPageWrapper::BitDepthOfPage(const ColorFormat& colorFormat) noexcept { return colorFormat.BitDepth(); }

// Depths outside the table, such as 2, 16 or 48, raise. For 12, 24 and 32 bits only the blue-first
// photometric is tested; any other one falls to the red-first code.
int32_t KelmPageWrapper::ColorFormatOfPage(const ColorFormat& colorFormat, bool& invert) {
    // Must come before the switch, because most cases leave invert untouched and would otherwise
    // hand back the caller's old value.
    invert = false;
    const int32_t photometric = Number(colorFormat.Photometric());
    switch (BitDepthOfPage(colorFormat)) {
        // Polarity is the reverse of the grey cases: one-bit pages are inverted for black-is-zero,
        // 4-bit and 8-bit greys for white-is-zero.
        case 1: invert = photometric == kBlackIsZero; return KELM_FORMAT_BILEVEL;
        case 4: return GreyOrPaletteCode(photometric, KELM_FORMAT_GRAY4, KELM_FORMAT_PALETTE4, invert);
        case 8: return GreyOrPaletteCode(photometric, KELM_FORMAT_GRAY8, KELM_FORMAT_PALETTE8, invert);
        case 12: return photometric == kBlueFirst ? KELM_FORMAT_BGR12 : KELM_FORMAT_RGB12;
        case 24: return photometric == kBlueFirst ? KELM_FORMAT_BGR24 : KELM_FORMAT_RGB24;
        case 32: return photometric == kBlueFirstWithAlpha ? KELM_FORMAT_ABGR32 : KELM_FORMAT_ARGB32;
        default: Raise("UnknownColorFormat");
    }
}

// Gives the packed length, rounded up to whole bytes but not to the 4-byte multiple that bitmap
// rows use. Ten 1-bit pixels take (10 + 7) / 8 = 2 bytes, whereas a bitmap row of that width takes
// 4.
int32_t KelmPageWrapper::GetBytesPerLine(int32_t depthOfPage, int32_t tileRectWidth) {
    // Widened to 64 bits so that neither the rounding nor the multiplication can overflow before
    // the range check below.
    const int64_t width = tileRectWidth;
    int64_t bytes = 0;
    switch (depthOfPage) {
        case 1: bytes = (width + 7) / 8; break;
        case 4: bytes = (width + 1) / 2; break;
        case 8: bytes = width; break;
        // A 12-bit pixel occupies two whole bytes here; pixels are not packed three bytes to a
        // pair.
        case 12: bytes = 2 * width; break;
        case 24: bytes = 3 * width; break;
        case 32: bytes = 4 * width; break;
        default: Raise("InvalidImageDepth");
    }
    if (tileRectWidth < 0) throw ArgumentError(fmt::format("width {0} is negative", tileRectWidth));
    // At 32 bits, a width of 536870912 gives 2147483648 bytes, one more than an int32_t holds, and
    // is refused.
    if (bytes > std::numeric_limits<int32_t>::max()) {
        throw ArgumentError(fmt::format("a row of {0} pixels of {1} bits is {2} bytes, more than {3}", tileRectWidth,
                                        depthOfPage, bytes, std::numeric_limits<int32_t>::max()));
    }
    return static_cast<int32_t>(bytes);
}

// The order of the tests is the precedence: thresholding decides first, then smoothing of one-bit
// pages, then the reduction of 16-bit samples to 8 bits. Formats that match none of these are
// returned unchanged.
ColorFormat KelmPageWrapper::GetTransformedColorFormat(const ColorFormat& originalColorFormat,
                                                       const KelmSettings& settings) {
    const int32_t photometric = Number(originalColorFormat.Photometric());
    const int32_t samples = originalColorFormat.SamplesPerPixel();
    const int32_t bits = originalColorFormat.BitsPerSample();
    if (settings.ThresholdType() != 0) return ColorFormat::BlackWhite0;
    if (samples == 1 && bits == 1 && settings.Smoothing()) return ColorFormat::Gray4White0;
    if (bits == 16) {
        switch (samples) {
            case 3: return photometric == kBlueFirst ? ColorFormat::Bgr : ColorFormat::Rgb;
            case 4: return photometric == kBlueFirstWithAlpha ? ColorFormat::ABgr : ColorFormat::ARgb;
            case 1: return photometric == kWhiteIsZero ? ColorFormat::Gray8White0 : ColorFormat::Gray8White1;
            default: return originalColorFormat;
        }
    }
    // Colour with 4 bits per sample is widened to 8, since ConvertToPixelFormat has no bitmap
    // format for a depth of 12 and would raise.
    if (bits == 4 && samples == 3) return photometric == kBlueFirst ? ColorFormat::Bgr : ColorFormat::Rgb;
    return originalColorFormat;
}

// Accepts everything when no target format or no settings are given. Otherwise thresholding
// demands a 1-bit target, and smoothing a 1-bit page without thresholding demands a 4-bit one,
// matching what GetTransformedColorFormat yields. So a smoothed 1-bit page with an 8-bit target
// raises.
void KelmPageWrapper::CheckColorFormatAndSettings(const ColorFormat& targetColorFormat,
                                                  const KelmSettings* settings) const {
    if (targetColorFormat.IsEmpty() || settings == nullptr) return;
    const bool thresholding = settings->ThresholdType() != 0;
    const int32_t targetDepth = BitDepthOfPage(targetColorFormat);
    if (thresholding && targetDepth != 1) Raise("InvalidColorFormatAndTransformer");
    if (BitDepthOfPage(PageColorFormat()) != 1) return;
    if (targetDepth == 4) return;
    if (!settings->Smoothing()) return;
    // Thresholding with any target other than 1 bit has already raised above, so here the target
    // is 1 bit and smoothing does not matter.
    if (thresholding) return;
    Raise("InvalidColorFormatAndTransformer");
}

// Callers must go on with the returned format, not the one passed in: depths up to 8 other than 1
// come back as palette formats, and depths 2 and 3 are widened to 4 bits because PixelFormat has
// nothing between 1 and 4.
ColorFormat KelmPageWrapper::ConvertToPixelFormat(const ColorFormat& colorFormat, PixelFormat& resultPixelFormat) {
    switch (BitDepthOfPage(colorFormat)) {
        case 1: resultPixelFormat = PixelFormat::Format1bppIndexed; return colorFormat;
        case 2:
        case 3:
        case 4: resultPixelFormat = PixelFormat::Format4bppIndexed; return IndexedOf(colorFormat, 4);
        case 8: resultPixelFormat = PixelFormat::Format8bppIndexed; return IndexedOf(colorFormat, 8);
        case 24: resultPixelFormat = PixelFormat::Format24bppRgb; return colorFormat;
        case 32: resultPixelFormat = PixelFormat::Format32bppArgb; return colorFormat;
        default: Raise("ConvertColorFormat2PixelFormat");
    }
}

// Depths 2 and 3 go to Indexed4 here too, although this family has an Indexed2.
ColorFormat KelmPageWrapper::ConvertToPixelFormat(const ColorFormat& colorFormat, PixelFormats& resultPixelFormat) {
    switch (BitDepthOfPage(colorFormat)) {
        case 1: resultPixelFormat = PixelFormats::Indexed1; return colorFormat;
        case 2:
        case 3:
        case 4: resultPixelFormat = PixelFormats::Indexed4; return IndexedOf(colorFormat, 4);
        case 8: resultPixelFormat = PixelFormats::Indexed8; return IndexedOf(colorFormat, 8);
        case 24: resultPixelFormat = PixelFormats::Bgr24; return ColorFormat::Rgb;
        case 32: resultPixelFormat = PixelFormats::Bgra32; return colorFormat;
        default: Raise("ConvertColorFormat2PixelFormat");
    }
}

ColorFormat KelmPageWrapper::ImportColorFormat(const Bitmap* bitmap) {
    if (bitmap == nullptr) throw ArgumentNullError("bitmap");
    switch (bitmap->GetPixelFormat()) {
        case PixelFormat::Format1bppIndexed: {
            // Without colours the bit values have no meaning: no page can be made of them.
            const std::vector<Color>& entries = bitmap->Palette().Entries;
            if (entries.empty()) Raise("ConvertPixelFormat2ColorFormat");
            // The first entry is the colour of bit 0. The default palette runs from black to
            // white, so it gives BlackWhite1; any first colour but pure black gives BlackWhite0,
            // whatever the second entry is.
            return StartsWithBlack(entries) ? ColorFormat::BlackWhite1 : ColorFormat::BlackWhite0;
        }
        case PixelFormat::Format4bppIndexed: return ColorFormat::Gray4White1;
        case PixelFormat::Format8bppIndexed: return ColorFormat::Gray8White1;
        // The fourth byte of 32-bit RGB is unused, no alpha: such pixels become 24-bit colour.
        case PixelFormat::Format24bppRgb:
        case PixelFormat::Format32bppRgb: return ColorFormat::Bgr;
        case PixelFormat::Format32bppArgb:
        case PixelFormat::Format32bppPArgb: return ColorFormat::ABgr;
        default: Raise("ConvertPixelFormat2ColorFormat");
    }
}

ColorFormat KelmPageWrapper::ImportColorFormat(const BitmapSource* bitmap) {
    if (bitmap == nullptr) throw ArgumentNullError("bitmap");
    switch (bitmap->Format()) {
        case PixelFormats::Indexed1: {
            const BitmapPalette* palette = bitmap->Palette();
            // The palette is optional in this family, so a missing one is refused along with an
            // empty one before the first colour is read.
            if (palette == nullptr || palette->Colors().empty()) Raise("ConvertPixelFormat2ColorFormat");
            return StartsWithBlack(palette->Colors()) ? ColorFormat::BlackWhite1 : ColorFormat::BlackWhite0;
        }
        case PixelFormats::BlackWhite: return ColorFormat::BlackWhite1;
        case PixelFormats::Gray4: return ColorFormat::Gray4White1;
        case PixelFormats::Gray8: return ColorFormat::Gray8White1;
        // Indices into a predefined grey palette are grey levels: such a page needs no colour map.
        case PixelFormats::Indexed4:
            // The test is on the palette object, not its colours: a bitmap carrying its own copy
            // of the same 16 greys becomes Palette4.
            return BitmapPalette::IsPredefinedGray(bitmap->Palette()) ? ColorFormat::Gray4White1
                                                                      : ColorFormat::Palette4;
        case PixelFormats::Indexed8:
            return BitmapPalette::IsPredefinedGray(bitmap->Palette()) ? ColorFormat::Gray8White1
                                                                      : ColorFormat::Palette8;
        case PixelFormats::Rgb24: return ColorFormat::Rgb;
        case PixelFormats::Bgr24:
        case PixelFormats::Bgr32: return ColorFormat::Bgr;
        case PixelFormats::Bgra32:
        case PixelFormats::Pbgra32: return ColorFormat::ABgr;
        // Indexed2, Gray2 and the 16-bit-per-sample formats end here. BitmapSource::ConvertedTo
        // can first turn Gray16 into Gray8 and Rgba64 into Rgb24, which are accepted.
        default: Raise("ConvertPixelFormat2ColorFormat");
    }
}

}  // namespace Kelvane
