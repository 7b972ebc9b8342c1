/*
 * Decides which combinations of sample count, bits and photometric a page accepts, and how long
 * their packed rows are. CheckPageFormat and PackedRowBytes both ask IsPageFormat, so a further
 * format has to be admitted there and fit one of the row length rules.
 */
#include "PixelFormat.h"

#include "EntryGuard.h"

namespace kelmdln {

bool IsPageFormat(const PixelFormat& format) noexcept {
    const int32_t bits = format.bitsPerSample;
    switch (format.samplesPerPixel) {
        case 1:
            if (format.photometric == 0 || format.photometric == 1)
                return bits == 1 || bits == 4 || bits == 8 || bits == 16;
            return format.photometric == 3 && (bits == 4 || bits == 8);
        case 3: return (format.photometric == 2 || format.photometric == 120) && (bits == 4 || bits == 8 || bits == 16);
        case 4: return (format.photometric == 2 || format.photometric == 65) && (bits == 8 || bits == 16);
        default: return false;
    }
}

void CheckPageFormat(const PixelFormat& format) {
    if (!IsPageFormat(format))
        Fail(KEL_ERR_COLOR,
             "pages cannot hold {0} sample(s) of {1} bit(s) with photometric {2}: grey 1x1/4/8/16 (photometric 0, 1), "
             "palette 1x4/8 (3), colour 3x4/8/16 (2, 120) and 4x8/16 (2, 65)",
             format.samplesPerPixel, format.bitsPerSample, format.photometric);
}

std::optional<int64_t> PackedRowBytes(const PixelFormat& format, int64_t width) noexcept {
    if (!IsPageFormat(format) || width < 0) return std::nullopt;
    switch (format.BitDepth()) {
        case 1: return (width + 7) / 8;
        // Half-bytes round up: 5 pixels take 3 bytes.
        case 4: return (width + 1) / 2;
        case 12: return 2 * width;  // a 12-bit pixel takes two bytes, its last half-byte zero
        // The depths left here, 8, 16, 24, 32, 48 and 64, are whole bytes: 5 pixels of 3 samples
        // of 8 bits take 15.
        default: return width * (format.BitDepth() / 8);
    }
}

}  // namespace kelmdln
