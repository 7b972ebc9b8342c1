/*
 * Makes one row of working samples at the output's scale. A caller asks AveragesOf whether
 * averaging is wanted, passes the answer to AxesOf and hands the resulting axes to ResampleRow.
 * That tries the bilevel counting kernel, the box kernel and the nearest copy in turn, and falls
 * back to the general resampler. The first two read stored rows directly, while the other two go
 * through FetchDisplayed, which undoes mirroring and the exchange of rows and columns. Working
 * memory comes from the caller's Scratch, and GreyPairs carries a lookup table from one row to the
 * next.
 */
#include "Resample.h"

#include <algorithm>
#include <cstring>

namespace kelmdln {

namespace {

// 16-bit copies and sums of byte rows, for the box kernel.
[[gnu::noinline]] void WidenBytes(const uint8_t* __restrict row, int64_t count, uint16_t* __restrict sums) noexcept {
    for (int64_t i = 0; i < count; ++i) sums[i] = row[i];
}
// Sixteen bits hold 257 rows of 255; the largest box adds 8 rows, at most 2040. Because of
// __restrict, `row` and `sums` must not overlap.
[[gnu::noinline]] void AddBytes(const uint8_t* __restrict row, int64_t count, uint16_t* __restrict sums) noexcept {
    for (int64_t i = 0; i < count; ++i) sums[i] = static_cast<uint16_t>(sums[i] + row[i]);
}

// Fetches only the displayed columns between the first and the last one picked, then copies one
// whole pixel per output column. The range must not be empty, since x1 - 1 is mapped too.
void ResampleNearest(const Source& source, Scratch& scratch, int64_t oy, int64_t x0, int64_t x1, uint8_t* out) {
    const Scale& sx = source.view.X();
    const int64_t dy = source.view.Y().Nearest(oy);
    if (sx.Unity()) {
        FetchDisplayed(source, dy, x0, x1, out);
        return;
    }
    const int64_t d0 = sx.Nearest(x0), d1 = sx.Nearest(x1 - 1) + 1;
    uint8_t* segment = Sized(scratch.segment, (d1 - d0) * source.channels);
    FetchDisplayed(source, dy, d0, d1, segment);
    const auto channels = static_cast<size_t>(source.channels);
    for (int64_t o = x0; o < x1; ++o)
        std::memcpy(out + static_cast<size_t>(o - x0) * channels,
                    segment + static_cast<size_t>(sx.Nearest(o) - d0) * channels, channels);
}

// Source position of output pixel o's centre, in 1/256 displayed pixels.
int64_t LinearPosition(int64_t o, const Scale& s) noexcept {
    // This is (o + 1/2) * den / num - 1/2, times 256. At num 2 and den 1, pixel 0 gives (1 - 2) *
    // 128 / 2 = -64, a quarter pixel left of the first centre, and pixel 1 gives 64. Callers must
    // therefore clamp at the edges.
    return FloorDivide(((2 * o + 1) * s.den - s.num) * 128, s.num);
}

// Leaves undivided sums: over xweight columns for Average, a blend whose weights add up to 256 for
// Linear, the sample itself for Nearest. ResampleGeneral divides later, so its wx must match the
// weights used here.
void Horizontal(const uint8_t* segment, const int64_t* xmap, const uint32_t* xweight, int64_t width, Axis ax,
                int64_t channels, uint64_t* hsum) noexcept {
    for (int64_t i = 0; i < width; ++i) {
        const uint8_t* p = segment + xmap[i] * channels;
        for (int64_t c = 0; c < channels; ++c) {
            uint64_t value;
            if (ax == Axis::Average) {
                value = 0;
                for (uint32_t k = 0; k < xweight[i]; ++k) value += p[k * channels + c];
            } else if (ax == Axis::Linear) {
                const uint64_t f = xweight[i];
                // The right neighbour is read only at a nonzero weight, as it may lie past the
                // segment at the last column. With f = 64, samples 100 and 200 give 100 * 192 +
                // 200 * 64 = 32000, which is 125 * 256.
                value = p[c] * (256 - f) + (f != 0 ? p[channels + c] * f : 0);
            } else {
                value = p[c];
            }
            hsum[i * channels + c] = value;
        }
    }
}

// The general resampler: per axis area averaging, bilinear or nearest, in 64-bit sums.
void ResampleGeneral(const Source& source, Axes axes, Scratch& scratch, int64_t oy, int64_t x0, int64_t x1,
                     uint8_t* out) {
    const View& view = source.view;
    const Scale& sx = view.X();
    const Scale& sy = view.Y();
    const Axis ax = axes.x, ay = axes.y;
    const int64_t width = x1 - x0;
    const int64_t channels = source.channels;
    // Horizontal map: displayed range [d0, d1) and per output pixel its start and weight.
    int64_t* xmap = Sized(scratch.xmap, width);
    uint32_t* xweight = Sized(scratch.xweight, width);
    const int64_t last = view.DisplayedWidth() - 1;
    int64_t d0, d1;
    if (ax == Axis::Average) {
        d0 = sx.First(x0), d1 = sx.First(x1);
    } else if (ax == Axis::Linear) {
        d0 = std::max<int64_t>(0, LinearPosition(x0, sx) >> 8);
        // Blending needs one column beyond the last position; the limit to `last` comes before the
        // + 1 that makes the end exclusive.
        d1 = std::min(last, (LinearPosition(x1 - 1, sx) >> 8) + 1) + 1;
    } else {
        d0 = sx.Nearest(x0), d1 = sx.Nearest(x1 - 1) + 1;
    }
    for (int64_t o = x0; o < x1; ++o) {
        const int64_t i = o - x0;
        if (ax == Axis::Average) {
            xmap[i] = sx.First(o) - d0;
            xweight[i] = static_cast<uint32_t>(sx.First(o + 1) - sx.First(o));
        } else if (ax == Axis::Linear) {
            const int64_t position = LinearPosition(o, sx);
            const int64_t at = position >> 8;
            xmap[i] = std::clamp<int64_t>(at, 0, last) - d0;
            // Outside the first and last centres the edge pixel is repeated. A position of -64 has
            // at = -1, and its low bits, 192, must not serve as a weight.
            xweight[i] = at < 0 ? 0 : at >= last ? 0 : static_cast<uint32_t>(position & 255);
        } else {
            xmap[i] = sx.Nearest(o) - d0;
            xweight[i] = 1;
        }
    }
    uint64_t* acc = Sized(scratch.acc, width * channels);
    std::fill(acc, acc + width * channels, uint64_t{0});
    uint8_t* segment = Sized(scratch.segment, (d1 - d0) * channels);
    uint64_t* hsum = Sized(scratch.hsum, width * channels);
    // Rows and their weights.
    int64_t r0, r1;
    uint64_t fraction = 0;
    if (ay == Axis::Average) {
        r0 = sy.First(oy), r1 = sy.First(oy + 1);
    } else if (ay == Axis::Linear) {
        const int64_t position = LinearPosition(oy, sy);
        const int64_t lastRow = view.DisplayedHeight() - 1;
        const int64_t at = position >> 8;
        r0 = std::clamp<int64_t>(at, 0, lastRow);
        r1 = std::min(lastRow, r0 + 1) + 1;
        fraction = at < 0 || at >= lastRow ? 0 : static_cast<uint64_t>(position & 255);
        // At fraction 0 the second row would weigh nothing, so it is not fetched.
        if (fraction == 0) r1 = r0 + 1;
    } else {
        r0 = sy.Nearest(oy), r1 = r0 + 1;
    }
    for (int64_t dy = r0; dy < r1; ++dy) {
        FetchDisplayed(source, dy, d0, d1, segment);
        Horizontal(segment, xmap, xweight, width, ax, channels, hsum);
        // The two linear rows weigh 256 together: fraction 64 gives 192 to the first and 64 to the
        // second. Averaged rows count 1 each and are divided by their number through wy.
        const uint64_t rowWeight = ay == Axis::Linear ? (dy == r0 ? 256 - fraction : fraction) : 1;
        for (int64_t i = 0; i < width * channels; ++i) acc[i] += hsum[i] * rowWeight;
    }
    const uint64_t wy = ay == Axis::Average ? static_cast<uint64_t>(r1 - r0) : ay == Axis::Linear ? 256 : 1;
    for (int64_t i = 0; i < width; ++i) {
        const uint64_t wx = ax == Axis::Average ? xweight[i] : ax == Axis::Linear ? 256 : 1;
        // Three averaged columns by two averaged rows divide by 6; linear on both axes divides by
        // 65536. Adding half the total rounds to nearest, once, after both passes.
        const uint64_t total = wx * wy;
        for (int64_t c = 0; c < channels; ++c)
            out[i * channels + c] = static_cast<uint8_t>((acc[i * channels + c] + total / 2) / total);
    }
}

// Adds the set bits of each 4- or 8-pixel block of a byte-aligned row to `counts`.
void CountBlocks(const uint8_t* bytes, int64_t factor, int64_t width, uint32_t* counts) noexcept {
    if (factor == 8) {
        for (int64_t i = 0; i < width; ++i) counts[i] += static_cast<uint32_t>(__builtin_popcount(bytes[i]));
        return;
    }
    int64_t i = 0;
    // Each byte serves two output pixels, the high half the earlier one. An odd width ends on a
    // high half, handled after the loop.
    for (; i + 1 < width; i += 2) {
        const uint32_t byte = bytes[i >> 1];
        counts[i] += static_cast<uint32_t>(__builtin_popcount(byte >> 4));
        counts[i + 1] += static_cast<uint32_t>(__builtin_popcount(byte & 0xFu));
    }
    if (i < width) counts[i] += static_cast<uint32_t>(__builtin_popcount(bytes[i >> 1] >> 4));
}

// Bilevel pages reduced to grey: set bits counted word-wide over each output pixel's block. The
// view does not exchange rows and columns.
void ResampleBilevelToGrey(const Source& source, Scratch& scratch, GreyPairs& pairs, int64_t oy, int64_t x0, int64_t x1,
                           uint8_t* out) {
    const View& view = source.view;
    const Scale& sx = view.X();
    const Scale& sy = view.Y();
    const int64_t width = x1 - x0;
    const int64_t r0 = sy.Reduces() ? sy.First(oy) : sy.Nearest(oy);
    const int64_t r1 = sy.Reduces() ? sy.First(oy + 1) : r0 + 1;
    const bool onesAreWhite = source.page.Format().photometric == KELM_PHOTOMETRIC_BLACK_IS_ZERO;
    const int64_t rows = r1 - r0;
    const int64_t factor = sx.Reduces() ? sx.Factor() : 0;
    // Blocks must start on a byte boundary and run left to right. The limit of 64 bits a block
    // keeps the counts inside `grey` and inside one byte lane, and the rows inside `rowsUsed`.
    if (!view.FlipsX() && (factor == 4 || factor == 8) && (sx.First(x0) & 7) == 0 && rows * factor <= 64) {
        // Whole blocks: every output pixel counts rows x factor bits; one table gives its grey.
        std::array<uint8_t, 65> grey{};
        const auto total = static_cast<uint64_t>(rows * factor);
        for (uint64_t c = 0; c <= total; ++c) {
            const uint64_t white = onesAreWhite ? c : total - c;
            // With 16 bits a block and 4 of them white, this gives (4 * 255 + 8) / 16 = 64.
            grey[c] = static_cast<uint8_t>((white * 255 + total / 2) / total);
        }
        const bool paired = factor == 4 && total <= 16;
        // Counts up to 16 take five bits, hence the index a << 5 | b, at most 528. The table is
        // keyed by the total alone but also depends on the photometric, so one GreyPairs must
        // serve one photometric only.
        if (paired && pairs.total != total) {
            for (size_t a = 0; a <= total; ++a)
                for (size_t b = 0; b <= total; ++b) {
                    const uint8_t bytes[2] = {grey[a], grey[b]};
                    std::memcpy(&pairs.bytes[a << 5 | b], bytes, 2);
                }
            pairs.total = total;
        }
        const int64_t firstByte = sx.First(x0) >> 3;
        const int64_t stride = source.page.Store().Stride();
        std::array<const uint8_t*, 64> rowsUsed{};
        for (int64_t dy = r0; dy < r1; ++dy)
            rowsUsed[static_cast<size_t>(dy - r0)] = source.DisplayedRow(dy) + firstByte;
        const int64_t perWord = factor == 4 ? 16 : 8;  // output pixels of 8 source bytes
        int64_t i = 0;
        // Eight bytes are loaded at once, so the loop also stops before a load would pass the
        // row's stride. CountBlocks finishes the rest, which starts on a whole byte because i is a
        // multiple of perWord.
        for (; i + perWord <= width && firstByte + (i * factor >> 3) + 8 <= stride; i += perWord) {
            const int64_t byte = firstByte + (i * factor >> 3);
            uint64_t high = 0, low = 0;  // per byte lane: counts of its high and low half, or of all of it
            for (int64_t k = 0; k < rows; ++k) {
                uint64_t w;
                std::memcpy(&w, rowsUsed[static_cast<size_t>(k)] + (byte - firstByte), 8);
                // Bits are counted in parallel, first in pairs, then in half bytes. Factor 4 keeps
                // the halves apart as two pixels, factor 8 adds them: byte 0xF1 gives 4 and 1, or
                // 5.
                w = w - ((w >> 1) & 0x5555555555555555ull);
                w = (w & 0x3333333333333333ull) + ((w >> 2) & 0x3333333333333333ull);
                if (factor == 4) {
                    high += (w >> 4) & 0x0F0F0F0F0F0F0F0Full;
                    low += w & 0x0F0F0F0F0F0F0F0Full;
                } else {
                    high += (w + (w >> 4)) & 0x0F0F0F0F0F0F0F0Full;
                }
            }
            if (paired) {
                // Both pixels of a lane at once: one lookup of the pair table.
                for (int lane = 0; lane < 8; ++lane) {
                    // Lane 0 is the lowest byte of the word, which is the leftmost source byte
                    // only after a little-endian load.
                    const uint16_t pair =
                        pairs.bytes[((high >> (8 * lane)) & 0xFF) << 5 | ((low >> (8 * lane)) & 0xFF)];
                    std::memcpy(out + i + 2 * lane, &pair, 2);
                }
            } else if (factor == 4) {
                for (int lane = 0; lane < 8; ++lane) {
                    out[i + 2 * lane] = grey[(high >> (8 * lane)) & 0xFF];
                    out[i + 2 * lane + 1] = grey[(low >> (8 * lane)) & 0xFF];
                }
            } else {
                for (int lane = 0; lane < 8; ++lane) out[i + lane] = grey[(high >> (8 * lane)) & 0xFF];
            }
        }
        if (i < width) {
            uint32_t* counts = Sized(scratch.counts, width - i);
            std::fill(counts, counts + (width - i), 0u);
            for (int64_t dy = r0; dy < r1; ++dy)
                CountBlocks(source.DisplayedRow(dy) + firstByte + (i * factor >> 3), factor, width - i, counts);
            for (int64_t j = i; j < width; ++j) out[j] = grey[counts[j - i]];
        }
        return;
    }
    // Other factors, mirrored views and starts inside a byte come here, where each output pixel
    // counts its own bit range in each row.
    uint32_t* counts = Sized(scratch.counts, width);
    std::fill(counts, counts + width, 0u);
    const int64_t pageWidth = view.PageWidth();
    for (int64_t dy = r0; dy < r1; ++dy) {
        const uint8_t* row = source.DisplayedRow(dy);
        for (int64_t i = 0; i < width; ++i) {
            const int64_t o = x0 + i;
            int64_t a = sx.Reduces() ? sx.First(o) : sx.Nearest(o);
            int64_t b = sx.Reduces() ? sx.First(o + 1) : a + 1;
            if (view.FlipsX()) {
                // Mirroring turns [a, b) into [pageWidth - b, pageWidth - a): on a page 100 wide,
                // [0, 4) is read from [96, 100).
                const int64_t mirrored = pageWidth - b;
                b = pageWidth - a;
                a = mirrored;
            }
            counts[i] += CountBits(row, a, b);
        }
    }
    for (int64_t i = 0; i < width; ++i) {
        const int64_t o = x0 + i;
        // Neighbouring blocks can differ in width when the factor is not whole, so each pixel is
        // divided by its own total.
        const int64_t columns = sx.Reduces() ? sx.First(o + 1) - sx.First(o) : 1;
        const auto total = static_cast<uint64_t>(rows * columns);
        const uint64_t white = onesAreWhite ? counts[i] : total - counts[i];
        out[i] = static_cast<uint8_t>((white * 255 + total / 2) / total);
    }
}

// Box reduction by K = 2, 4 or 8 of pages whose bytes are working samples: columns first (K rows
// added byte by byte, a loop the compiler vectorises), then K neighbours of each sample along the
// row; 16-bit sums, one rounding. The view neither exchanges nor mirrors columns.
template <int K>
void ResampleBox(const Source& source, Scratch& scratch, int64_t oy, int64_t x0, int64_t x1, uint8_t* out) {
    const int64_t channels = source.channels;
    const int64_t samples = (x1 - x0) * channels;
    const int64_t sourceBytes = samples * K;
    uint16_t* sums = Sized(scratch.box, sourceBytes);
    const int64_t dy0 = source.view.Y().First(oy);
    const int64_t offset = source.view.X().First(x0) * channels;
    WidenBytes(source.DisplayedRow(dy0) + offset, sourceBytes, sums);
    for (int64_t r = 1; r < K; ++r) AddBytes(source.DisplayedRow(dy0 + r) + offset, sourceBytes, sums);
    // The shift divides by K * K, so every block must be complete. For K = 2, samples 10, 11, 12
    // and 14 give (47 + 2) >> 2 = 12.
    constexpr int shift = K == 2 ? 2 : K == 4 ? 4 : 6;
    constexpr uint32_t half = 1u << (shift - 1);
    if (channels == 1) {
        for (int64_t i = 0; i < samples; ++i) {
            uint32_t sum = half;
            for (int j = 0; j < K; ++j) sum += sums[i * K + j];
            out[i] = static_cast<uint8_t>(sum >> shift);
        }
        return;
    }
    // Anything but one channel is taken as three interleaved ones, which is why ResampleRow keeps
    // four-channel sources away.
    for (int64_t o = 0; o < samples / 3; ++o) {
        const uint16_t* p = sums + o * 3 * K;
        uint32_t r = half, g = half, b = half;
        for (int j = 0; j < K; ++j) r += p[3 * j], g += p[3 * j + 1], b += p[3 * j + 2];
        out[3 * o] = static_cast<uint8_t>(r >> shift);
        out[3 * o + 1] = static_cast<uint8_t>(g >> shift);
        out[3 * o + 2] = static_cast<uint8_t>(b >> shift);
    }
}

}  // namespace

// Each axis is chosen alone, so a page can be averaged along one and interpolated along the other.
// Scale 1 stays Nearest even when averaging is asked for.
Axes AxesOf(const View& view, bool averages) noexcept {
    auto axisOf = [averages](const Scale& scale) {
        if (!averages || scale.Unity()) return Axis::Nearest;
        return scale.Reduces() ? Axis::Average : Axis::Linear;
    };
    return {axisOf(view.X()), axisOf(view.Y())};
}

bool AveragesOf(const PixelFormat& format, int32_t scaling, OutFormat out, Work work) noexcept {
    // Palette indices are labels, not intensities: the mean of entries 3 and 7 would name entry 5,
    // an unrelated colour.
    if (work == Work::Index) return false;
    // The order of the tests matters: one-bit pages are settled before the palette test, and
    // palette pages before the grey one.
    if (format.bitsPerSample == 1)
        return (scaling & (out.kind == OutKind::Bilevel ? TAG_SCALING_BINARY : TAG_SCALING_BINARY_TO_GRAY4)) != 0;
    if (format.IsPalette())
        return (scaling & (format.bitsPerSample == 4 ? TAG_SCALING_PALETTE4_AVE : TAG_SCALING_PALETTE8_AVE)) != 0;
    if (format.samplesPerPixel == 1)
        return (scaling & (format.bitsPerSample == 4 ? TAG_SCALING_GRAY4_AVE : TAG_SCALING_GRAY8_AVE)) != 0;
    return (scaling & TAG_SCALING_COLOR_AVE) != 0;
}

void ResampleRow(const Source& source, Axes axes, Scratch& scratch, GreyPairs& pairs, int64_t oy, int64_t x0,
                 int64_t x1, uint8_t* out) {
    const View& view = source.view;
    const Scale& sx = view.X();
    const Scale& sy = view.Y();
    const Axis ax = axes.x, ay = axes.y;
    // Bit counting needs displayed rows that lie along stored ones, so exchanged views are left
    // out. One axis may be Nearest, but Linear needs the blending of the general resampler.
    if (ax != Axis::Linear && ay != Axis::Linear && (ax == Axis::Average || ay == Axis::Average) &&
        source.page.Format().bitsPerSample == 1 && source.work == Work::Grey && !view.Exchanged()) {
        ResampleBilevelToGrey(source, scratch, pairs, oy, x0, x1, out);
        return;
    }
    // The box kernel does not decode, so stored bytes must already be working samples, and its
    // square blocks need equal scales on both axes. Its rounding matches the general resampler's.
    if (ax == Axis::Average && ay == Axis::Average && sx.Factor() == sy.Factor() && sx.num == sy.num &&
        sx.den == sy.den && source.decoder.IsIdentity() && !view.Exchanged() && !view.FlipsX() &&
        (sx.Factor() == 2 || sx.Factor() == 4 || sx.Factor() == 8) && source.channels != 4) {
        switch (sx.Factor()) {
            case 2: ResampleBox<2>(source, scratch, oy, x0, x1, out); break;
            case 4: ResampleBox<4>(source, scratch, oy, x0, x1, out); break;
            default: ResampleBox<8>(source, scratch, oy, x0, x1, out); break;
        }
        return;
    }
    if (ax == Axis::Nearest && ay == Axis::Nearest) {
        ResampleNearest(source, scratch, oy, x0, x1, out);
        return;
    }
    ResampleGeneral(source, axes, scratch, oy, x0, x1, out);
}

void FetchDisplayed(const Source& source, int64_t dy, int64_t d0, int64_t d1, uint8_t* out) noexcept {
    const View& view = source.view;
    const Decoder& decoder = source.decoder;
    const int64_t count = d1 - d0;
    const auto channels = static_cast<size_t>(source.channels);
    int64_t px0, py0;
    view.DisplayedToPage(d0, dy, px0, py0);
    if (!view.Exchanged()) {
        const uint8_t* row = source.Row(py0);
        if (!view.FlipsX()) {
            decoder.Decode(row, px0, count, out);
            return;
        }
        // Here px0 is the rightmost page column. With px0 = 9 and count 4, columns 6 to 9 are
        // decoded, then swapped into 9, 8, 7, 6. Whole pixels change places, so the channels
        // inside each keep their order.
        decoder.Decode(row, px0 - count + 1, count, out);
        for (int64_t i = 0, j = count - 1; i < j; ++i, --j)
            std::swap_ranges(out + i * source.channels, out + (i + 1) * source.channels, out + j * source.channels);
        return;
    }
    // One pixel from each page row: the displayed row is page column px0.
    const int64_t step = view.FlipsX() ? -1 : 1;
    if (decoder.IsIdentity() && source.work != Work::Index) {
        const auto bytes = static_cast<size_t>(decoder.PageBytesPerPixel());
        const size_t column = static_cast<size_t>(px0) * bytes;
        for (int64_t i = 0; i < count; ++i)
            std::memcpy(out + static_cast<size_t>(i) * channels, source.Row(py0 + i * step) + column, bytes);
        return;
    }
    for (int64_t i = 0; i < count; ++i)
        decoder.Decode(source.Row(py0 + i * step), px0, 1, out + static_cast<size_t>(i) * channels);
}

}  // namespace kelmdln
