// The pixel formats that pages hold and the length of their packed rows.
#pragma once

#include <cstdint>
#include <optional>

namespace kelmdln {

struct PixelFormat {
    int32_t samplesPerPixel = 0;
    int32_t bitsPerSample = 0;
    int32_t photometric = 0;

    int32_t BitDepth() const noexcept { return samplesPerPixel * bitsPerSample; }
    bool IsPalette() const noexcept { return photometric == 3; }
    bool IsGrey() const noexcept { return samplesPerPixel == 1 && (photometric == 0 || photometric == 1); }
};

// True for a format that pages can hold (kelmdln.h lists them).
bool IsPageFormat(const PixelFormat& format) noexcept;

// Refuses, with a text that names the format, one that pages cannot hold.
void CheckPageFormat(const PixelFormat& format);

// Bytes of a packed row of `width` pixels in a page format; nothing for another format or a
// negative width. Widths up to KELM_MAX_DIMENSION give at most 8 x KELM_MAX_DIMENSION bytes.
std::optional<int64_t> PackedRowBytes(const PixelFormat& format, int64_t width) noexcept;

}  // namespace kelmdln
