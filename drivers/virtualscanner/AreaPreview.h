// The picture that the virtual scanner's area dialog paints: the page at a small scale, centred on
// a light grey field, with the rectangles of the page and of the scan area in its pixels.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "ScannerTags.h"

namespace virtualscanner {

struct AreaPreview {
    static constexpr int32_t kWidth = 170;
    static constexpr int32_t kHeight = 240;
    std::vector<uint8_t> pixels;      // kWidth x kHeight, red, green, blue, alpha; rows of kWidth * 4 bytes
    std::array<int32_t, 4> pageRect;  // x, y, width, height
    std::array<int32_t, 4> areaRect;  // inside pageRect
};

// Renders sheet 1's front in colour, three times finer than it is shown and averaged down, so that
// text appears as the grey lines of a real preview scan.
AreaPreview RenderAreaPreview(const ImageSettings& settings);

}  // namespace virtualscanner
