// Output rows: working samples packed into the output formats (thresholds, ordered dithering,
// quantising, palette indexes), and the inversion of a written row.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "RenderContext.h"
#include "Threshold.h"

namespace kelmdln {

// The output palette indexes of a palette page's indexes: its colour map cut to the colours the
// output can index, every other index mapped to the nearest of them, and the overscan colour too.
struct OutputIndexes {
    std::array<uint8_t, 256> ofPage{};
    uint8_t overscan = 0;
};
OutputIndexes IndexesOf(const std::vector<uint16_t>& colorMap, OutFormat out, const std::array<uint8_t, 4>& overscan);

// How one call packs its working samples.
struct Packing {
    OutFormat format;
    Work work;
    int channels;           // of the working samples
    bool dither;            // 4-bit outputs (grey, palette of a grey page, 12-bit colour) dithered
    bool whiteIsZeroPage;   // palette outputs of white-is-zero pages index the page's own ramp
    Threshold threshold;    // bilevel outputs
    OutputIndexes indexes;  // index work
};

// Packs the `width` working samples of output row `oy`, whose first pixel is output column
// `left`, into `dest`.
void PackRow(const Packing& packing, const uint8_t* work, int64_t left, int64_t width, int64_t oy,
             uint8_t* dest) noexcept;

// Inverts the pixels of an output row of `width` pixels, leaving alpha, the unused half-byte of
// 12-bit pixels and the bits past the last pixel as they are.
void InvertRow(OutFormat format, int64_t width, uint8_t* dest) noexcept;

}  // namespace kelmdln
