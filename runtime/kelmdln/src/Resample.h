// Resampling: the working samples of an output row from the page rows it needs and no others. A
// fast kernel where one fits (bilevel bit counting, box reduction by an integer factor, plain
// copies), else the general resampler: area averaging when reducing, bilinear when enlarging,
// nearest pixel without averaging.
#pragma once

#include <array>
#include <cstdint>

#include "RenderContext.h"

namespace kelmdln {

enum class Axis { Nearest, Average, Linear };

// How each axis of the view is resampled.
struct Axes {
    Axis x;
    Axis y;
};

// `averages`: the block's scaling flags ask for averaging of this page and output (see AveragesOf).
Axes AxesOf(const View& view, bool averages) noexcept;

// Whether the scaling flags `scaling` ask for averaging of `format`'s pages in `out` with `work`.
bool AveragesOf(const PixelFormat& format, int32_t scaling, OutFormat out, Work work) noexcept;

// The two grey bytes of a byte lane's high and low bit counts, in memory order, for blocks of 4
// pixels with up to 16 bits; made once per call and count of bits in a block.
struct GreyPairs {
    std::array<uint16_t, 17 * 32> bytes{};
    uint64_t total = 0;  // bits a block that `bytes` is made for; 0: not made yet
};

// The working samples of output row `oy` over output columns [x0, x1), all inside the page, to
// `out`; the transfer curves are not applied.
void ResampleRow(const Source& source, Axes axes, Scratch& scratch, GreyPairs& pairs, int64_t oy, int64_t x0,
                 int64_t x1, uint8_t* out);

// Displayed row `dy`, displayed columns [d0, d1), as working samples.
void FetchDisplayed(const Source& source, int64_t dy, int64_t d0, int64_t d1, uint8_t* out) noexcept;

}  // namespace kelmdln
