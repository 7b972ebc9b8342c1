// Thresholds of bilevel outputs: a fixed level, the automatic level of the page (Otsu), ordered
// dithering, and the adaptive threshold (Sauvola) over a window of output pixels.
#pragma once

#include <array>
#include <cstdint>

#include "RenderContext.h"
#include "Settings.h"

namespace kelmdln {

enum class Method { Level, Dither, Adaptive };

struct Threshold {
    Method method = Method::Level;
    uint32_t level = 128;    // a working sample below it is black (Level)
    double sauvolaK = 0.34;  // Adaptive
};

// The threshold that `settings` ask of a bilevel output of `page`; `greyCurve` is the transfer
// curve of grey work and `decoder` the page's, for the automatic level. Refuses an unknown type.
Threshold ThresholdOf(const SettingsBlock& settings, const Page& page, const Decoder& decoder,
                      const std::array<uint8_t, 256>& greyCurve);

// Packs the `width` grey working samples of output row `oy`, whose first pixel is output column
// `left`, into a bilevel row by a level or ordered dithering (not Adaptive).
void ThresholdRow(const Threshold& threshold, const uint8_t* work, int64_t left, int64_t width, int64_t oy,
                  uint8_t* dest) noexcept;

// The adaptive threshold over the grey working samples of a tile of output pixels: the window of
// each pixel is 31 x 31 output pixels, cut to the tile. Rows are asked for top to bottom; the
// column sums of the window slide down with them.
class SauvolaWindow {
public:
    // The tile whose samples decide output rows [rows.top, rows.bottom), columns
    // [rows.left, rows.right): the rows widened by the window, cut to the output page (never to
    // the band, so that bands agree with one call).
    static Rect64 TileOf(const Rect64& rows, const View& view) noexcept;

    // `grey`: the tile's samples, rows `tile.Width()` apart.
    SauvolaWindow(const uint8_t* grey, const Rect64& tile, double k, Scratch& scratch);

    // Sets the bit of every black pixel of output row `oy` among output columns [left, right) in
    // `dest`, whose first bit is output column `destLeft`.
    void MarkBlack(int64_t oy, int64_t left, int64_t right, uint8_t* dest, int64_t destLeft) noexcept;

private:
    const uint8_t* m_Grey;
    Rect64 m_Tile;
    double m_K;
    uint32_t* m_ColSum;
    uint64_t* m_ColSquares;
    uint64_t* m_RowSum;
    uint64_t* m_RowSquares;
    bool m_Started = false;
    int64_t m_WindowTop = 0, m_WindowBottom = 0;  // tile rows in the column sums
};

}  // namespace kelmdln
