/*
 * Checks page layouts, clears row padding and looks up the colour formats of a driver.
 * CheckAndCompleteLayout has to run before ClearRowPadding, which finds the last byte of a row
 * through the rowBytes computed there.
 */
#include "Formats.h"

#include "Errors.h"

namespace keltiff {

void CheckAndCompleteLayout(PageLayout& layout) {
    if (layout.width == 0 || layout.length == 0)
        Fail(KEL_ERR_FBADFMT, "The page size {0} × {1} is invalid.", layout.width, layout.length);
    CheckLimit(layout.width, KEL_IF_MAX_IMAGE_WIDTH, KEL_ERR_IMAGETOOWIDE, "image width");
    CheckLimit(layout.length, KEL_IF_MAX_IMAGE_LENGTH, KEL_ERR_IMAGETOOLONG, "image length");
    CheckLimit(layout.samples, KEL_IF_MAX_SAMPLES, KEL_ERR_COLOR, "number of samples per pixel");
    CheckLimit(layout.bits, KEL_IF_MAX_BITS, KEL_ERR_BITCOLOR, "number of bits per sample");
    // Zero passes the upper limits above, so it is refused separately.
    if (layout.samples == 0 || layout.bits == 0)
        Fail(KEL_ERR_COLOR, "Samples {0} and bits {1} are no colour format.", layout.samples, layout.bits);
    // Within the limits above none of these products can overflow 64 bits.
    const uint64_t rowBytes = (uint64_t{layout.width} * layout.samples * layout.bits + 7) / 8;
    CheckLimit(rowBytes * layout.length, KEL_IF_MAX_PAGE_BYTES, KEL_ERR_VALUE_AT_MOST, "decoded page size in bytes");
    layout.rowBytes = static_cast<size_t>(rowBytes);
}

void ClearRowPadding(const PageLayout& layout, uint8_t* rows, size_t count) noexcept {
    // With 10 pixels of one 1-bit sample, a row has 2 bytes and 10 used bits. The remainder 2
    // gives the mask 0xC0, which keeps the top two bits of the second byte.
    const uint64_t usedBits = uint64_t{layout.width} * layout.samples * layout.bits;
    // Full rows must leave here: a remainder of 0 would shift by 8 and clear the whole last byte.
    if (usedBits % 8 == 0) return;
    const auto mask = static_cast<uint8_t>(0xFF << (8 - usedBits % 8));
    for (size_t r = 0; r < count; ++r) rows[r * layout.rowBytes + layout.rowBytes - 1] &= mask;
}

const ColorFormatInfo* FormatDriver::FindColorFormat(int32_t id) const noexcept {
    for (const ColorFormatInfo& color : colorFormats)
        if (color.id == id) return &color;
    return nullptr;
}

// All three values must match exactly; null means the driver has no such colour format.
const ColorFormatInfo* FormatDriver::MatchColorFormat(uint16_t samples, uint16_t bits,
                                                      uint16_t photometric) const noexcept {
    for (const ColorFormatInfo& color : colorFormats)
        if (color.samples == samples && color.bits == bits && color.photometric == photometric) return &color;
    return nullptr;
}

const std::vector<const FormatDriver*>& BuiltInDrivers() {
    static const std::vector<const FormatDriver*> drivers = {&kTiffDriver, &kPngDriver, &kJpegDriver, &kPdfDriver};
    return drivers;
}

}  // namespace keltiff
