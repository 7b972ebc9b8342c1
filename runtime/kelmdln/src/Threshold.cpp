/*
 * Turns rows of grey samples into packed one-bit rows in which a set bit is black. ThresholdOf
 * reads the settings block once and picks a fixed level, an automatic level from the page's
 * histogram, dithering or the adaptive method. ThresholdRow applies a level or the dither pattern
 * to one row. The adaptive method needs neighbouring rows: TileOf tells which grey tile to render,
 * a SauvolaWindow is built over it, and MarkBlack is called for rows from top to bottom.
 */
#include "Threshold.h"

#include <algorithm>
#include <cstring>
#include <memory>
#include <vector>

#include "PackBelow.h"

namespace kelmdln {

namespace {

constexpr int64_t kSauvolaRadius = 15;   // window of 31 x 31 output pixels
constexpr double kSauvolaRange = 128.0;  // the dynamic range of the deviation

// Expects zeroed counts. Palette pages are counted by index, others by grey value before any
// curve, so the cached counts stay usable when the curve changes.
void CountLevels(const Page& page, Page::LevelCounts& counts) {
    const int64_t width = page.Width();
    const PixelFormat format = page.Format();
    if (format.bitsPerSample == 1) {
        uint64_t ones = 0;
        for (int32_t y = 0; y < page.Height(); ++y) ones += CountBits(page.Store().Row(y), 0, width);
        const uint64_t all = static_cast<uint64_t>(width) * static_cast<uint64_t>(page.Height());
        const bool onesAreWhite = format.photometric == KELM_PHOTOMETRIC_BLACK_IS_ZERO;
        counts[255] = onesAreWhite ? ones : all - ones;
        counts[0] = all - counts[255];
        return;
    }
    const Decoder keys(page, format.IsPalette() ? Work::Index : Work::Grey, 1);
    std::vector<uint8_t> row(static_cast<size_t>(width));
    for (int32_t y = 0; y < page.Height(); ++y) {
        keys.Decode(page.Store().Row(y), 0, width, row.data());
        for (const uint8_t v : row) ++counts[v];
    }
}

// The level that best splits the page's grey levels, as shown through the curve (Otsu).
uint32_t OtsuLevel(const Page& page, const Decoder& decoder, const std::array<uint8_t, 256>& curve) {
    auto levels = page.CachedLevels();
    if (!levels) {
        auto counted = std::make_shared<Page::LevelCounts>();
        CountLevels(page, *counted);
        levels = counted;
        page.CacheLevels(counted);
    }
    std::array<uint64_t, 256> histogram{};
    for (size_t v = 0; v < 256; ++v) {
        const uint8_t grey = page.Format().IsPalette() ? decoder.GreyOfIndex(v) : static_cast<uint8_t>(v);
        // Several page values can land on one shown level, through the palette or the curve, so
        // their counts are added.
        histogram[curve[grey]] += (*levels)[v];
    }
    double total = 0, weighted = 0;
    for (size_t v = 0; v < 256; ++v) {
        total += static_cast<double>(histogram[v]);
        weighted += static_cast<double>(v) * static_cast<double>(histogram[v]);
    }
    double below = 0, belowWeighted = 0, best = -1;
    uint32_t level = 128;
    // Each t splits the levels into 0..t and t + 1..255, and the split with the largest variance
    // between the two classes wins. Samples below the level turn black, hence t + 1. With equal
    // counts at 50 and 200 every t from 50 to 199 scores the same and the first is kept, giving
    // 51. A page of one single level has no split and keeps 128.
    for (size_t t = 0; t < 255; ++t) {
        below += static_cast<double>(histogram[t]);
        belowWeighted += static_cast<double>(t) * static_cast<double>(histogram[t]);
        const double above = total - below;
        if (below == 0 || above == 0) continue;
        const double difference = belowWeighted / below - (weighted - belowWeighted) / above;
        const double between = below * above * difference * difference;
        if (between > best) best = between, level = static_cast<uint32_t>(t + 1);
    }
    return level;
}

// Subtracting a row exactly undoes its earlier addition, as the sums are integers; this lets the
// window slide without recounting.
void AddRow(const uint8_t* row, int64_t width, uint32_t* sums, uint64_t* squares, bool add) noexcept {
    for (int64_t x = 0; x < width; ++x) {
        const uint32_t v = row[x];
        if (add)
            sums[x] += v, squares[x] += v * v;
        else
            sums[x] -= v, squares[x] -= v * v;
    }
}

// Black when v < m (1 + k (s / R - 1)), for the window's mean m and deviation s; compared
// without a square root.
bool SauvolaBlack(uint32_t v, double sum, double squares, double n, double k) noexcept {
    const double mean = sum / n;
    // Rounding can push the variance of a flat window just below zero, hence the floor.
    const double variance = std::max(0.0, squares / n - mean * mean);
    const double lhs = v - mean * (1 - k);
    // The right side of the comparison is never negative, so a negative left side settles it;
    // squaring is valid only once both sides are nonnegative. In a flat window v equals the mean
    // and the variance is 0, so the pixel stays unmarked at any level.
    if (lhs < 0) return true;
    const double scale = mean * k / kSauvolaRange;
    return lhs * lhs < scale * scale * variance;
}

}  // namespace

Threshold ThresholdOf(const SettingsBlock& settings, const Page& page, const Decoder& decoder,
                      const std::array<uint8_t, 256>& greyCurve) {
    Threshold threshold;
    switch (settings.thresholdType) {
        case 0:
            if (settings.dither != 0 && LevelsOf(page.Format()) > 2) threshold.method = Method::Dither;
            break;
        case 1:
            // Mode 129 means level 128; modes below 2 keep the default level.
            if (settings.thresholdMode >= 2)
                threshold.level = std::min<uint32_t>(static_cast<uint32_t>(settings.thresholdMode) - 1, 255);
            break;
        case 2: threshold.level = OtsuLevel(page, decoder, greyCurve); break;
        case 3:
            threshold.method = Method::Adaptive;
            // Mode 35 gives k = 0.34, the same as the default, and modes from 101 up give 1.
            threshold.sauvolaK = settings.thresholdMode >= 2 ? std::min(settings.thresholdMode - 1, 100) / 100.0 : 0.34;
            break;
        default:
            Fail(KEL_ERR_PARAM, "threshold type {0} is not one of 0 (none), 1 (fixed), 2 (automatic), 3 (adaptive)",
                 settings.thresholdType);
    }
    return threshold;
}

void ThresholdRow(const Threshold& threshold, const uint8_t* work, int64_t left, int64_t width, int64_t oy,
                  uint8_t* dest) noexcept {
    if (threshold.method == Method::Level) {
        PackBelow(work, width, static_cast<uint8_t>(std::min<uint32_t>(threshold.level, 255)), dest);
        return;
    }
    // The loop only sets bits, so the row must start cleared.
    std::memset(dest, 0, static_cast<size_t>(PackedBytes(1, width)));
    for (int64_t i = 0; i < width; ++i) {
        // The dither position counts from the output's origin, not the tile's, so that tiles side
        // by side continue one pattern.
        const uint32_t level = threshold.method == Method::Dither ? DitherLevel(left + i, oy) : threshold.level;
        if (work[i] < level) dest[i >> 3] = static_cast<uint8_t>(dest[i >> 3] | (0x80u >> (i & 7)));
    }
}

// Grows the wanted area by 15 pixels on each side, within the output: rows 100 to 200 need 85 to
// 215 where the output reaches that far.
Rect64 SauvolaWindow::TileOf(const Rect64& rows, const View& view) noexcept {
    const int64_t r = kSauvolaRadius;
    return {std::max<int64_t>(0, rows.left - r), std::max<int64_t>(0, rows.top - r),
            std::min(view.OutputWidth(), rows.right + r), std::min(view.OutputHeight(), rows.bottom + r)};
}

// Keeps the grey pointer and borrows the buffers from `scratch`, so both must stay untouched while
// the window is in use. The row sums have one extra entry for the leading zero.
SauvolaWindow::SauvolaWindow(const uint8_t* grey, const Rect64& tile, double k, Scratch& scratch)
    : m_Grey(grey),
      m_Tile(tile),
      m_K(k),
      m_ColSum(Sized(scratch.colSum, tile.Width())),
      m_ColSquares(Sized(scratch.colSquares, tile.Width())),
      m_RowSum(Sized(scratch.rowSum, tile.Width() + 1)),
      m_RowSquares(Sized(scratch.rowSquares, tile.Width() + 1)) {
    std::fill(m_ColSum, m_ColSum + tile.Width(), 0u);
    std::fill(m_ColSquares, m_ColSquares + tile.Width(), uint64_t{0});
}

// The window only moves down, so `oy` must not decrease between calls on one object. Bits are set
// but not cleared, so `dest` must be zeroed beforehand.
void SauvolaWindow::MarkBlack(int64_t oy, int64_t left, int64_t right, uint8_t* dest, int64_t destLeft) noexcept {
    // Locals, so that the compiler keeps them in registers through the stores of the loops.
    const int64_t r = kSauvolaRadius;
    const Rect64 tile = m_Tile;
    const int64_t tw = tile.Width();
    const uint8_t* grey = m_Grey;
    uint32_t* colSum = m_ColSum;
    uint64_t* colSquares = m_ColSquares;
    uint64_t* rowSum = m_RowSum;
    uint64_t* rowSquares = m_RowSquares;
    const int64_t top = std::max(tile.top, oy - r) - tile.top;
    const int64_t bottom = std::min(tile.bottom, oy + r + 1) - tile.top;
    if (!m_Started) m_WindowTop = m_WindowBottom = top, m_Started = true;
    // Column sums change only by the rows that enter or leave. In a tall enough tile starting at
    // row 0, a first call at oy = 20 adds rows 5 to 35.
    for (; m_WindowBottom < bottom; ++m_WindowBottom) AddRow(grey + m_WindowBottom * tw, tw, colSum, colSquares, true);
    for (; m_WindowTop < top; ++m_WindowTop) AddRow(grey + m_WindowTop * tw, tw, colSum, colSquares, false);
    rowSum[0] = rowSquares[0] = 0;
    for (int64_t x = 0; x < tw; ++x) {
        rowSum[x + 1] = rowSum[x] + colSum[x];
        rowSquares[x + 1] = rowSquares[x] + colSquares[x];
    }
    const auto rows = static_cast<double>(bottom - top);
    const uint8_t* values = grey + (oy - tile.top) * tw;
    const double k = m_K;
    for (int64_t ox = left; ox < right; ++ox) {
        // The sum over columns [a, b) is a difference of two running totals. At the tile's edges
        // the window shrinks, and the pixel count passed on shrinks with it.
        const int64_t a = std::max(tile.left, ox - r) - tile.left;
        const int64_t b = std::min(tile.right, ox + r + 1) - tile.left;
        if (SauvolaBlack(values[ox - tile.left], static_cast<double>(rowSum[b] - rowSum[a]),
                         static_cast<double>(rowSquares[b] - rowSquares[a]), rows * static_cast<double>(b - a), k))
            PutBit(dest, ox - destLeft, true);
    }
}

}  // namespace kelmdln
