// The renderer. An extraction runs output row by output row in two stages:
//  1. the working samples of the row's pixels inside the page (8 bits per channel, 0 black; one
//     channel for grey and palette-index work, three or four for colour), from the page rows the
//     row needs and no others: a fast kernel where one fits (bilevel bit counting, box reduction
//     by an integer factor, plain copies), else the general resampler (area averaging when
//     reducing, bilinear when enlarging, nearest pixel without averaging);
//  2. the transfer curves, the overscan colour outside the page, and the packing into the output
//     format (thresholds, dithering, quantising), and the inversion of the output.
// Bilevel pages shown 1:1 as bilevel skip both stages: their bits are copied, or turned in 8 x 8
// blocks. Buffers live per thread and only grow, so a band allocates nothing once the first band
// of its width has run; nothing depends on the page's size beyond the rows a band reads.
#include "Render.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "PackBelow.h"
#include "RenderBits.h"
#include "RenderContext.h"

namespace kelmdln {

namespace {

constexpr int64_t kMaxOutputWidth = int64_t{1} << 22;  // pixels of one output row
constexpr int kSauvolaRadius = 15;                     // window of 31 x 31 output pixels
constexpr double kSauvolaRange = 128.0;                // the dynamic range of the deviation

Scratch& ThreadScratch() {
    thread_local Scratch scratch;
    return scratch;
}

// 16-bit copies and sums of byte rows, for the box kernel.
[[gnu::noinline]] void WidenBytes(const uint8_t* __restrict row, int64_t count, uint16_t* __restrict sums) noexcept {
    for (int64_t i = 0; i < count; ++i) sums[i] = row[i];
}
[[gnu::noinline]] void AddBytes(const uint8_t* __restrict row, int64_t count, uint16_t* __restrict sums) noexcept {
    for (int64_t i = 0; i < count; ++i) sums[i] = static_cast<uint16_t>(sums[i] + row[i]);
}

// An 8 x 8 bit block, row 0 in the top byte and column 0 in each byte's top bit, turned about its
// main diagonal.
inline uint64_t Transpose8(uint64_t x) noexcept {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    return x ^ t ^ (t << 28);
}

// ---- Transfer curves ---------------------------------------------------------------------------

std::array<uint8_t, 256> CurveOf(int32_t contrast, int32_t brightness, bool invert) {
    std::array<uint8_t, 256> curve{};
    if (contrast == 127 && brightness == 127 && !invert) {
        for (size_t v = 0; v < 256; ++v) curve[v] = static_cast<uint8_t>(v);
        return curve;
    }
    const double gain = contrast / 127.0;
    const double offset = (brightness - 127) * 2.0;
    for (int v = 0; v < 256; ++v) {
        const double shown = std::clamp(std::floor((v - 128) * gain + 128.0 + offset + 0.5), 0.0, 255.0);
        const auto value = static_cast<uint8_t>(shown);
        curve[static_cast<size_t>(v)] = invert ? static_cast<uint8_t>(255 - value) : value;
    }
    return curve;
}

bool IsIdentity(const std::array<uint8_t, 256>& curve) noexcept {
    for (size_t v = 0; v < 256; ++v)
        if (curve[v] != v) return false;
    return true;
}

// ---- One extraction -----------------------------------------------------------------------------

class Extraction {
public:
    Extraction(const Page& page, const SettingsBlock& settings, OutFormat out, bool invert, const Rect64& rect,
               uint8_t* dest, int64_t bytesPerLine)
        : m_Page(page),
          m_Settings(settings),
          m_View(ViewOf(page, settings)),
          m_Out(out),
          m_Invert(invert),
          m_Rect(rect),
          m_Dest(dest),
          m_RowBytes(PackedBytes(out.bitsPerPixel, rect.Width())),
          m_BytesPerLine(bytesPerLine == 0 ? m_RowBytes : bytesPerLine),
          m_Scratch(ThreadScratch()),
          m_Work(WorkOf(page.Format(), out)),
          m_Channels(ChannelsOf(page.Format(), out, m_Work)),
          m_Decoder(page, m_Work, m_Channels) {
        const ChannelCurves curves = CurvesOf(settings);
        if (m_Work == Work::Colour) {
            m_Curves = curves;
        } else {
            // Grey work follows the mean of the three channels' settings.
            SettingsBlock grey = settings;
            for (int c = 0; c < 3; ++c) {
                grey.contrast[c] = (settings.contrast[0] + settings.contrast[1] + settings.contrast[2] + 1) / 3;
                grey.brightness[c] = (settings.brightness[0] + settings.brightness[1] + settings.brightness[2] + 1) / 3;
            }
            m_Curves = CurvesOf(grey);
        }
        m_CurvesIdentity =
            m_Work == Work::Index || (IsIdentity(m_Curves[0]) && IsIdentity(m_Curves[1]) && IsIdentity(m_Curves[2]));
        m_Averages = Averages();
        const auto color = static_cast<uint32_t>(settings.overscanColor);
        m_Overscan = {static_cast<uint8_t>(color & 0xFF), static_cast<uint8_t>((color >> 8) & 0xFF),
                      static_cast<uint8_t>((color >> 16) & 0xFF), 255};
        m_OverscanGrey = Luma(m_Overscan[0], m_Overscan[1], m_Overscan[2]);
        PrepareIndexes();
        PrepareThreshold();
    }

    void Run() {
        const Rect64 inPage = InPage();
        if (FitsBilevelCopy()) {
            RunBilevelCopy(inPage);
        } else if (FitsPlainRows()) {
            RunPlainRows(inPage);
        } else if (m_Out.kind == OutKind::Bilevel && m_Method == Method::Adaptive) {
            RunAdaptive(inPage);
        } else {
            for (int64_t oy = m_Rect.top; oy < m_Rect.bottom; ++oy) {
                const int64_t x0 = oy >= inPage.top && oy < inPage.bottom ? inPage.left : m_Rect.right;
                const int64_t x1 = x0 == m_Rect.right ? m_Rect.right : inPage.right;
                WriteRow(oy, WorkingRow(oy, x0, x1), DestRow(oy));
            }
        }
    }

private:
    enum class Method { Level, Dither, Adaptive };
    enum class Axis { Nearest, Average, Linear };

    bool Averages() const noexcept {
        const PixelFormat format = m_Page.Format();
        const int32_t flags = m_Settings.scaling;
        if (m_Work == Work::Index) return false;
        if (format.bitsPerSample == 1)
            return (flags & (m_Out.kind == OutKind::Bilevel ? TAG_SCALING_BINARY : TAG_SCALING_BINARY_TO_GRAY4)) != 0;
        if (format.IsPalette())
            return (flags & (format.bitsPerSample == 4 ? TAG_SCALING_PALETTE4_AVE : TAG_SCALING_PALETTE8_AVE)) != 0;
        if (format.samplesPerPixel == 1)
            return (flags & (format.bitsPerSample == 4 ? TAG_SCALING_GRAY4_AVE : TAG_SCALING_GRAY8_AVE)) != 0;
        return (flags & TAG_SCALING_COLOR_AVE) != 0;
    }
    Axis AxisOf(const Scale& scale) const noexcept {
        if (!m_Averages || scale.Unity()) return Axis::Nearest;
        return scale.Reduces() ? Axis::Average : Axis::Linear;
    }
    int PageLevels() const noexcept { return LevelsOf(m_Page.Format()); }

    // The part of the rectangle that lies on the output page; empty (at a corner of the rectangle)
    // when none does.
    Rect64 InPage() const noexcept {
        Rect64 r;
        r.left = std::min(std::max<int64_t>(m_Rect.left, 0), m_Rect.right);
        r.top = std::min(std::max<int64_t>(m_Rect.top, 0), m_Rect.bottom);
        r.right = std::max(std::min(m_Rect.right, m_View.OutputWidth()), r.left);
        r.bottom = std::max(std::min(m_Rect.bottom, m_View.OutputHeight()), r.top);
        return r;
    }
    uint8_t* DestRow(int64_t oy) const noexcept { return m_Dest + (oy - m_Rect.top) * m_BytesPerLine; }

    // ---- Stage 1: working samples ----

    // The working samples of output row `oy` over output columns [x0, x1) inside the page, at
    // work + (x0 - rect.left) * channels; the curves are applied, the rest of the row is overscan.
    const uint8_t* WorkingRow(int64_t oy, int64_t x0, int64_t x1) {
        if (x0 == m_Rect.left && x1 == m_Rect.right && x1 > x0 && m_View.X().Unity() && m_View.Y().Unity() &&
            !m_View.Exchanged() && !m_View.FlipsX() && m_Decoder.IsIdentity() && m_CurvesIdentity &&
            m_Work != Work::Index) {
            int64_t px, py;
            m_View.DisplayedToPage(x0, oy, px, py);
            return m_Page.Store().Row(static_cast<int32_t>(py)) + px * m_Channels;
        }
        const auto channels = static_cast<size_t>(m_Channels);
        uint8_t* work = Sized(m_Scratch.work, m_Rect.Width() * m_Channels);
        const auto offset = static_cast<size_t>(x0 - m_Rect.left) * channels;
        if (x1 > x0) {
            Produce(oy, x0, x1, work + offset);
            if (!m_CurvesIdentity) ApplyCurves(work + offset, x1 - x0);
        }
        FillOverscan(work, 0, x0 - m_Rect.left);
        FillOverscan(work, x1 - m_Rect.left, m_Rect.right - std::max(x1, m_Rect.left));
        return work;
    }

    void FillOverscan(uint8_t* work, int64_t first, int64_t count) const noexcept {
        if (count <= 0) return;
        const auto channels = static_cast<size_t>(m_Channels);
        uint8_t* p = work + static_cast<size_t>(first) * channels;
        if (m_Work != Work::Colour) {
            std::memset(p, m_Work == Work::Index ? m_OverscanIndex : m_OverscanGrey, static_cast<size_t>(count));
            return;
        }
        for (int64_t i = 0; i < count; ++i, p += channels) std::memcpy(p, m_Overscan.data(), channels);
    }

    void ApplyCurves(uint8_t* samples, int64_t count) const noexcept {
        if (m_Work != Work::Colour) {
            const auto& curve = m_Curves[0];
            for (int64_t i = 0; i < count; ++i) samples[i] = curve[samples[i]];
            return;
        }
        for (int64_t i = 0; i < count; ++i) {
            uint8_t* p = samples + i * m_Channels;
            p[0] = m_Curves[0][p[0]];
            p[1] = m_Curves[1][p[1]];
            p[2] = m_Curves[2][p[2]];
        }
    }

    void Produce(int64_t oy, int64_t x0, int64_t x1, uint8_t* out) {
        const Scale& sx = m_View.X();
        const Scale& sy = m_View.Y();
        const Axis ax = AxisOf(sx), ay = AxisOf(sy);
        if (ax != Axis::Linear && ay != Axis::Linear && (ax == Axis::Average || ay == Axis::Average) &&
            m_Page.Format().bitsPerSample == 1 && m_Work == Work::Grey && !m_View.Exchanged()) {
            ProduceBilevelAverage(oy, x0, x1, out);
            return;
        }
        if (ax == Axis::Average && ay == Axis::Average && sx.Factor() == sy.Factor() && sx.num == sy.num &&
            sx.den == sy.den && m_Decoder.IsIdentity() && !m_View.Exchanged() && !m_View.FlipsX() &&
            (sx.Factor() == 2 || sx.Factor() == 4 || sx.Factor() == 8) && m_Channels != 4) {
            ProduceBox(oy, x0, x1, out);
            return;
        }
        if (ax == Axis::Nearest && ay == Axis::Nearest) {
            ProduceNearest(oy, x0, x1, out);
            return;
        }
        ProduceResampled(oy, x0, x1, out, ax, ay);
    }

    // Displayed row `dy`, displayed columns [d0, d1), as working samples.
    void FetchDisplayed(int64_t dy, int64_t d0, int64_t d1, uint8_t* out) const noexcept {
        const int64_t count = d1 - d0;
        const auto channels = static_cast<size_t>(m_Channels);
        int64_t px0, py0;
        m_View.DisplayedToPage(d0, dy, px0, py0);
        if (!m_View.Exchanged()) {
            const uint8_t* row = m_Page.Store().Row(static_cast<int32_t>(py0));
            if (!m_View.FlipsX()) {
                m_Decoder.Decode(row, px0, count, out);
                return;
            }
            m_Decoder.Decode(row, px0 - count + 1, count, out);
            for (int64_t i = 0, j = count - 1; i < j; ++i, --j)
                std::swap_ranges(out + i * m_Channels, out + (i + 1) * m_Channels, out + j * m_Channels);
            return;
        }
        // One pixel from each page row: the displayed row is page column px0.
        const int64_t step = m_View.FlipsX() ? -1 : 1;
        if (m_Decoder.IsIdentity() && m_Work != Work::Index) {
            const auto bytes = static_cast<size_t>(m_Decoder.PageBytesPerPixel());
            const size_t column = static_cast<size_t>(px0) * bytes;
            for (int64_t i = 0; i < count; ++i)
                std::memcpy(out + static_cast<size_t>(i) * channels,
                            m_Page.Store().Row(static_cast<int32_t>(py0 + i * step)) + column, bytes);
            return;
        }
        for (int64_t i = 0; i < count; ++i)
            m_Decoder.Decode(m_Page.Store().Row(static_cast<int32_t>(py0 + i * step)), px0, 1,
                             out + static_cast<size_t>(i) * channels);
    }

    void ProduceNearest(int64_t oy, int64_t x0, int64_t x1, uint8_t* out) {
        const Scale& sx = m_View.X();
        const int64_t dy = m_View.Y().Nearest(oy);
        if (sx.Unity()) {
            FetchDisplayed(dy, x0, x1, out);
            return;
        }
        const int64_t d0 = sx.Nearest(x0), d1 = sx.Nearest(x1 - 1) + 1;
        uint8_t* segment = Sized(m_Scratch.segment, (d1 - d0) * m_Channels);
        FetchDisplayed(dy, d0, d1, segment);
        const auto channels = static_cast<size_t>(m_Channels);
        for (int64_t o = x0; o < x1; ++o)
            std::memcpy(out + static_cast<size_t>(o - x0) * channels,
                        segment + static_cast<size_t>(sx.Nearest(o) - d0) * channels, channels);
    }

    // The general resampler: per axis area averaging, bilinear or nearest, in 64-bit sums.
    void ProduceResampled(int64_t oy, int64_t x0, int64_t x1, uint8_t* out, Axis ax, Axis ay) {
        const Scale& sx = m_View.X();
        const Scale& sy = m_View.Y();
        const int64_t width = x1 - x0;
        const int64_t channels = m_Channels;
        // Horizontal map: displayed range [d0, d1) and per output pixel its start and weight.
        int64_t* xmap = Sized(m_Scratch.xmap, width);
        uint32_t* xweight = Sized(m_Scratch.xweight, width);
        const int64_t last = m_View.DisplayedWidth() - 1;
        int64_t d0, d1;
        if (ax == Axis::Average) {
            d0 = sx.First(x0), d1 = sx.First(x1);
        } else if (ax == Axis::Linear) {
            d0 = std::max<int64_t>(0, LinearPosition(x0, sx) >> 8);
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
                xweight[i] = at < 0 ? 0 : at >= last ? 0 : static_cast<uint32_t>(position & 255);
            } else {
                xmap[i] = sx.Nearest(o) - d0;
                xweight[i] = 1;
            }
        }
        uint64_t* acc = Sized(m_Scratch.acc, width * channels);
        std::fill(acc, acc + width * channels, uint64_t{0});
        uint8_t* segment = Sized(m_Scratch.segment, (d1 - d0) * channels);
        uint64_t* hsum = Sized(m_Scratch.hsum, width * channels);
        // Rows and their weights.
        int64_t r0, r1;
        uint64_t fraction = 0;
        if (ay == Axis::Average) {
            r0 = sy.First(oy), r1 = sy.First(oy + 1);
        } else if (ay == Axis::Linear) {
            const int64_t position = LinearPosition(oy, sy);
            const int64_t lastRow = m_View.DisplayedHeight() - 1;
            const int64_t at = position >> 8;
            r0 = std::clamp<int64_t>(at, 0, lastRow);
            r1 = std::min(lastRow, r0 + 1) + 1;
            fraction = at < 0 || at >= lastRow ? 0 : static_cast<uint64_t>(position & 255);
            if (fraction == 0) r1 = r0 + 1;
        } else {
            r0 = sy.Nearest(oy), r1 = r0 + 1;
        }
        for (int64_t dy = r0; dy < r1; ++dy) {
            FetchDisplayed(dy, d0, d1, segment);
            Horizontal(segment, xmap, xweight, width, ax, hsum);
            const uint64_t rowWeight = ay == Axis::Linear ? (dy == r0 ? 256 - fraction : fraction) : 1;
            for (int64_t i = 0; i < width * channels; ++i) acc[i] += hsum[i] * rowWeight;
        }
        const uint64_t wy = ay == Axis::Average ? static_cast<uint64_t>(r1 - r0) : ay == Axis::Linear ? 256 : 1;
        for (int64_t i = 0; i < width; ++i) {
            const uint64_t wx = ax == Axis::Average ? xweight[i] : ax == Axis::Linear ? 256 : 1;
            const uint64_t total = wx * wy;
            for (int64_t c = 0; c < channels; ++c)
                out[i * channels + c] = static_cast<uint8_t>((acc[i * channels + c] + total / 2) / total);
        }
    }

    // Source position of output pixel o's centre, in 1/256 displayed pixels.
    static int64_t LinearPosition(int64_t o, const Scale& s) noexcept {
        return FloorDivide(((2 * o + 1) * s.den - s.num) * 128, s.num);
    }

    void Horizontal(const uint8_t* segment, const int64_t* xmap, const uint32_t* xweight, int64_t width, Axis ax,
                    uint64_t* hsum) const noexcept {
        const int64_t channels = m_Channels;
        for (int64_t i = 0; i < width; ++i) {
            const uint8_t* p = segment + xmap[i] * channels;
            for (int64_t c = 0; c < channels; ++c) {
                uint64_t value;
                if (ax == Axis::Average) {
                    value = 0;
                    for (uint32_t k = 0; k < xweight[i]; ++k) value += p[k * channels + c];
                } else if (ax == Axis::Linear) {
                    const uint64_t f = xweight[i];
                    value = p[c] * (256 - f) + (f != 0 ? p[channels + c] * f : 0);
                } else {
                    value = p[c];
                }
                hsum[i * channels + c] = value;
            }
        }
    }

    // Bilevel pages reduced to grey: set bits counted word-wide over each output pixel's block.
    void ProduceBilevelAverage(int64_t oy, int64_t x0, int64_t x1, uint8_t* out) {
        const Scale& sx = m_View.X();
        const Scale& sy = m_View.Y();
        const int64_t width = x1 - x0;
        const int64_t r0 = sy.Reduces() ? sy.First(oy) : sy.Nearest(oy);
        const int64_t r1 = sy.Reduces() ? sy.First(oy + 1) : r0 + 1;
        const bool onesAreWhite = m_Page.Format().photometric == KELM_PHOTOMETRIC_BLACK_IS_ZERO;
        const int64_t rows = r1 - r0;
        auto rowOf = [&](int64_t dy) {
            const int64_t py = m_View.FlipsY() ? m_View.DisplayedHeight() - 1 - dy : dy;
            return m_Page.Store().Row(static_cast<int32_t>(py));
        };
        const int64_t factor = sx.Reduces() ? sx.Factor() : 0;
        if (!m_View.FlipsX() && (factor == 4 || factor == 8) && (sx.First(x0) & 7) == 0 && rows * factor <= 64) {
            // Whole blocks: every output pixel counts rows x factor bits; one table gives its grey.
            std::array<uint8_t, 65> grey{};
            const auto total = static_cast<uint64_t>(rows * factor);
            for (uint64_t c = 0; c <= total; ++c) {
                const uint64_t white = onesAreWhite ? c : total - c;
                grey[c] = static_cast<uint8_t>((white * 255 + total / 2) / total);
            }
            // For blocks of 4 (counts up to 16): the two output bytes of a lane's high and low
            // counts, in memory order; made once per call and count.
            const bool paired = factor == 4 && total <= 16;
            if (paired && m_PairsTotal != total) {
                for (size_t a = 0; a <= total; ++a)
                    for (size_t b = 0; b <= total; ++b) {
                        const uint8_t bytes[2] = {grey[a], grey[b]};
                        std::memcpy(&m_Pairs[a << 5 | b], bytes, 2);
                    }
                m_PairsTotal = total;
            }
            const int64_t firstByte = sx.First(x0) >> 3;
            const int64_t stride = m_Page.Store().Stride();
            std::array<const uint8_t*, 64> rowsUsed{};
            for (int64_t dy = r0; dy < r1; ++dy) rowsUsed[static_cast<size_t>(dy - r0)] = rowOf(dy) + firstByte;
            const int64_t perWord = factor == 4 ? 16 : 8;  // output pixels of 8 source bytes
            int64_t i = 0;
            for (; i + perWord <= width && firstByte + (i * factor >> 3) + 8 <= stride; i += perWord) {
                const int64_t byte = firstByte + (i * factor >> 3);
                uint64_t high = 0, low = 0;  // per byte lane: counts of its high and low half, or of all of it
                for (int64_t k = 0; k < rows; ++k) {
                    uint64_t w;
                    std::memcpy(&w, rowsUsed[static_cast<size_t>(k)] + (byte - firstByte), 8);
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
                        const uint16_t pair =
                            m_Pairs[((high >> (8 * lane)) & 0xFF) << 5 | ((low >> (8 * lane)) & 0xFF)];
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
                uint32_t* counts = Sized(m_Scratch.counts, width - i);
                std::fill(counts, counts + (width - i), 0u);
                for (int64_t dy = r0; dy < r1; ++dy)
                    CountBlocks(rowOf(dy) + firstByte + (i * factor >> 3), factor, width - i, counts);
                for (int64_t j = i; j < width; ++j) out[j] = grey[counts[j - i]];
            }
            return;
        }
        uint32_t* counts = Sized(m_Scratch.counts, width);
        std::fill(counts, counts + width, 0u);
        const int64_t pageWidth = m_View.PageWidth();
        for (int64_t dy = r0; dy < r1; ++dy) {
            const uint8_t* row = rowOf(dy);
            for (int64_t i = 0; i < width; ++i) {
                const int64_t o = x0 + i;
                int64_t a = sx.Reduces() ? sx.First(o) : sx.Nearest(o);
                int64_t b = sx.Reduces() ? sx.First(o + 1) : a + 1;
                if (m_View.FlipsX()) {
                    const int64_t mirrored = pageWidth - b;
                    b = pageWidth - a;
                    a = mirrored;
                }
                counts[i] += CountBits(row, a, b);
            }
        }
        for (int64_t i = 0; i < width; ++i) {
            const int64_t o = x0 + i;
            const int64_t columns = sx.Reduces() ? sx.First(o + 1) - sx.First(o) : 1;
            const auto total = static_cast<uint64_t>(rows * columns);
            const uint64_t white = onesAreWhite ? counts[i] : total - counts[i];
            out[i] = static_cast<uint8_t>((white * 255 + total / 2) / total);
        }
    }

    // Adds the set bits of each 4- or 8-pixel block of a byte-aligned row to `counts`.
    static void CountBlocks(const uint8_t* bytes, int64_t factor, int64_t width, uint32_t* counts) noexcept {
        if (factor == 8) {
            for (int64_t i = 0; i < width; ++i) counts[i] += static_cast<uint32_t>(__builtin_popcount(bytes[i]));
            return;
        }
        int64_t i = 0;
        for (; i + 1 < width; i += 2) {
            const uint32_t byte = bytes[i >> 1];
            counts[i] += static_cast<uint32_t>(__builtin_popcount(byte >> 4));
            counts[i + 1] += static_cast<uint32_t>(__builtin_popcount(byte & 0xFu));
        }
        if (i < width) counts[i] += static_cast<uint32_t>(__builtin_popcount(bytes[i >> 1] >> 4));
    }

    // Box reduction by 2, 4 or 8 of pages whose bytes are working samples: 16-bit sums, one rounding.
    void ProduceBox(int64_t oy, int64_t x0, int64_t x1, uint8_t* out) {
        const int64_t k = m_View.X().Factor();
        switch (k) {
            case 2: Box<2>(oy, x0, x1, out); break;
            case 4: Box<4>(oy, x0, x1, out); break;
            default: Box<8>(oy, x0, x1, out); break;
        }
    }
    template <int K>
    void Box(int64_t oy, int64_t x0, int64_t x1, uint8_t* out) {
        // Columns first (K rows added byte by byte, a loop the compiler vectorises), then K
        // neighbours of each sample along the row; 16-bit sums, one rounding.
        const int64_t channels = m_Channels;
        const int64_t samples = (x1 - x0) * channels;
        const int64_t sourceBytes = samples * K;
        uint16_t* sums = Sized(m_Scratch.box, sourceBytes);
        const int64_t dy0 = m_View.Y().First(oy);
        const int64_t offset = m_View.X().First(x0) * channels;
        auto rowOf = [&](int64_t r) {
            const int64_t dy = dy0 + r;
            const int64_t py = m_View.FlipsY() ? m_View.DisplayedHeight() - 1 - dy : dy;
            return m_Page.Store().Row(static_cast<int32_t>(py)) + offset;
        };
        WidenBytes(rowOf(0), sourceBytes, sums);
        for (int64_t r = 1; r < K; ++r) AddBytes(rowOf(r), sourceBytes, sums);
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
        for (int64_t o = 0; o < samples / 3; ++o) {
            const uint16_t* p = sums + o * 3 * K;
            uint32_t r = half, g = half, b = half;
            for (int j = 0; j < K; ++j) r += p[3 * j], g += p[3 * j + 1], b += p[3 * j + 2];
            out[3 * o] = static_cast<uint8_t>(r >> shift);
            out[3 * o + 1] = static_cast<uint8_t>(g >> shift);
            out[3 * o + 2] = static_cast<uint8_t>(b >> shift);
        }
    }

    // ---- Stage 2: output ----

    void PrepareIndexes() {
        if (!m_Out.IsPalette()) return;
        const int bits = m_Out.kind == OutKind::Palette4 ? 4 : 8;
        for (size_t i = 0; i < 256; ++i) m_IndexMap[i] = static_cast<uint8_t>(i);
        if (m_Work == Work::Index) {
            // The palette of the output is the colour map cut to 2^bits colours; the rest goes to
            // the nearest of them, and the overscan too.
            const auto colors = ColorsOfColorMap(m_Page.ColorMap());
            const size_t shown = std::min<size_t>(colors.size(), size_t{1} << bits);
            auto nearest = [&](uint32_t r, uint32_t g, uint32_t b) {
                size_t best = 0;
                uint32_t bestDistance = UINT32_MAX;
                for (size_t j = 0; j < shown; ++j) {
                    const int dr = To8Bits(colors[j][0]) - static_cast<int>(r);
                    const int dg = To8Bits(colors[j][1]) - static_cast<int>(g);
                    const int db = To8Bits(colors[j][2]) - static_cast<int>(b);
                    const auto distance = static_cast<uint32_t>(dr * dr + dg * dg + db * db);
                    if (distance < bestDistance) best = j, bestDistance = distance;
                }
                return static_cast<uint8_t>(best);
            };
            for (size_t i = shown; i < 256 && i < colors.size(); ++i)
                m_IndexMap[i] = nearest(To8Bits(colors[i][0]), To8Bits(colors[i][1]), To8Bits(colors[i][2]));
            m_OverscanIndex = shown == 0 ? 0 : nearest(m_Overscan[0], m_Overscan[1], m_Overscan[2]);
        }
    }

    void PrepareThreshold() {
        m_Method = Method::Level;
        m_Level = 128;
        if (m_Out.kind != OutKind::Bilevel) return;
        switch (m_Settings.thresholdType) {
            case 0:
                if (m_Settings.dither != 0 && PageLevels() > 2) m_Method = Method::Dither;
                break;
            case 1:
                if (m_Settings.thresholdMode >= 2)
                    m_Level = std::min<uint32_t>(static_cast<uint32_t>(m_Settings.thresholdMode) - 1, 255);
                break;
            case 2: m_Level = OtsuLevel(); break;
            case 3:
                m_Method = Method::Adaptive;
                m_SauvolaK = m_Settings.thresholdMode >= 2 ? std::min(m_Settings.thresholdMode - 1, 100) / 100.0 : 0.34;
                break;
            default:
                Fail(KEL_ERR_PARAM, "threshold type {0} is not one of 0 (none), 1 (fixed), 2 (automatic), 3 (adaptive)",
                     m_Settings.thresholdType);
        }
    }

    // The level that best splits the page's grey levels, as shown through the curve (Otsu).
    uint32_t OtsuLevel() {
        auto levels = m_Page.CachedLevels();
        if (!levels) {
            auto counted = std::make_shared<Page::LevelCounts>();
            CountLevels(*counted);
            levels = counted;
            m_Page.CacheLevels(counted);
        }
        std::array<uint64_t, 256> histogram{};
        for (size_t v = 0; v < 256; ++v) {
            const uint8_t grey = m_Page.Format().IsPalette() ? m_Decoder.GreyOfIndex(v) : static_cast<uint8_t>(v);
            histogram[m_Curves[0][grey]] += (*levels)[v];
        }
        double total = 0, weighted = 0;
        for (size_t v = 0; v < 256; ++v) {
            total += static_cast<double>(histogram[v]);
            weighted += static_cast<double>(v) * static_cast<double>(histogram[v]);
        }
        double below = 0, belowWeighted = 0, best = -1;
        uint32_t level = 128;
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

    void CountLevels(Page::LevelCounts& counts) const {
        const Page& page = m_Page;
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

    bool OverscanBlack() const noexcept { return m_OverscanGrey < m_Level; }

    void WriteRow(int64_t oy, const uint8_t* work, uint8_t* dest) const noexcept {
        const int64_t width = m_Rect.Width();
        switch (m_Out.kind) {
            case OutKind::Bilevel: {
                if (m_Method == Method::Level) {
                    PackBelow(work, width, static_cast<uint8_t>(std::min<uint32_t>(m_Level, 255)), dest);
                    break;
                }
                std::memset(dest, 0, static_cast<size_t>(m_RowBytes));
                for (int64_t i = 0; i < width; ++i) {
                    const uint32_t level = m_Method == Method::Dither ? DitherLevel(m_Rect.left + i, oy) : m_Level;
                    if (work[i] < level) dest[i >> 3] = static_cast<uint8_t>(dest[i >> 3] | (0x80u >> (i & 7)));
                }
                break;
            }
            case OutKind::Grey8: std::memcpy(dest, work, static_cast<size_t>(width)); break;
            case OutKind::Palette8:
                for (int64_t i = 0; i < width; ++i) dest[i] = Index8(work[i]);
                break;
            case OutKind::Grey4:
            case OutKind::Palette4: {
                const bool dither = m_Settings.dither != 0 && PageLevels() > 16 && m_Work != Work::Index;
                std::memset(dest, 0, static_cast<size_t>(m_RowBytes));
                for (int64_t i = 0; i < width; ++i) {
                    uint8_t nibble;
                    if (m_Work == Work::Index) {
                        nibble = static_cast<uint8_t>(m_IndexMap[work[i]] & 0xF);
                    } else {
                        const uint32_t grey =
                            m_Out.kind == OutKind::Palette4 && PageWhiteIsZero() ? 255u - work[i] : work[i];
                        nibble = Quantise4(grey, dither ? DitherLevel(m_Rect.left + i, oy) : 127);
                    }
                    dest[i >> 1] = static_cast<uint8_t>(dest[i >> 1] | ((i & 1) != 0 ? nibble : nibble << 4));
                }
                break;
            }
            default: WriteColour(oy, work, dest); break;
        }
        if (m_Invert) InvertRow(dest);
    }

    bool PageWhiteIsZero() const noexcept { return m_Page.Format().photometric == KELM_PHOTOMETRIC_WHITE_IS_ZERO; }

    uint8_t Index8(uint8_t sample) const noexcept {
        if (m_Work == Work::Index) return m_IndexMap[sample];
        return PageWhiteIsZero() ? static_cast<uint8_t>(255 - sample) : sample;
    }

    void WriteColour(int64_t oy, const uint8_t* work, uint8_t* dest) const noexcept {
        const int64_t width = m_Rect.Width();
        const int64_t channels = m_Channels;
        const bool blueFirst = m_Out.BlueFirst();
        switch (m_Out.kind) {
            case OutKind::Rgb24:
                if (channels == 3) {
                    std::memcpy(dest, work, static_cast<size_t>(width * 3));
                    return;
                }
                [[fallthrough]];
            case OutKind::Bgr24:
                for (int64_t i = 0; i < width; ++i) {
                    const uint8_t* p = work + i * channels;
                    uint8_t* q = dest + i * 3;
                    q[0] = blueFirst ? p[2] : p[0];
                    q[1] = p[1];
                    q[2] = blueFirst ? p[0] : p[2];
                }
                return;
            case OutKind::Argb32:
            case OutKind::Abgr32:
                for (int64_t i = 0; i < width; ++i) {
                    const uint8_t* p = work + i * channels;
                    uint8_t* q = dest + i * 4;
                    const uint8_t alpha = channels == 4 ? p[3] : 255;
                    if (blueFirst)
                        q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = alpha;
                    else
                        q[0] = alpha, q[1] = p[0], q[2] = p[1], q[3] = p[2];
                }
                return;
            default: {  // 12 bits: two bytes, the last half-byte zero
                const bool dither = m_Settings.dither != 0 && PageLevels() > 16;
                for (int64_t i = 0; i < width; ++i) {
                    const uint8_t* p = work + i * channels;
                    const uint32_t level = dither ? DitherLevel(m_Rect.left + i, oy) : 127;
                    const uint8_t first = Quantise4(blueFirst ? p[2] : p[0], level);
                    const uint8_t second = Quantise4(p[1], level);
                    const uint8_t third = Quantise4(blueFirst ? p[0] : p[2], level);
                    dest[2 * i] = static_cast<uint8_t>(first << 4 | second);
                    dest[2 * i + 1] = static_cast<uint8_t>(third << 4);
                }
                return;
            }
        }
    }

    // Inverts the pixels of an output row, leaving alpha, the unused half-byte of 12-bit pixels and
    // the bits past the last pixel as they are.
    void InvertRow(uint8_t* dest) const noexcept {
        const int64_t width = m_Rect.Width();
        switch (m_Out.kind) {
            case OutKind::Argb32:
            case OutKind::Abgr32:
                for (int64_t i = 0; i < width; ++i)
                    for (int c = 0; c < 4; ++c)
                        if (c != (m_Out.kind == OutKind::Argb32 ? 0 : 3))
                            dest[4 * i + c] = static_cast<uint8_t>(~dest[4 * i + c]);
                return;
            case OutKind::Rgb12:
            case OutKind::Bgr12:
                for (int64_t i = 0; i < width; ++i) {
                    dest[2 * i] = static_cast<uint8_t>(~dest[2 * i]);
                    dest[2 * i + 1] = static_cast<uint8_t>(dest[2 * i + 1] ^ 0xF0);
                }
                return;
            default: {
                const int64_t bits = width * m_Out.bitsPerPixel;
                for (int64_t i = 0; i < bits / 8; ++i) dest[i] = static_cast<uint8_t>(~dest[i]);
                if (bits % 8 != 0) dest[bits / 8] = static_cast<uint8_t>(dest[bits / 8] ^ (0xFF00u >> (bits % 8)));
            }
        }
    }

    // ---- Adaptive threshold (Sauvola), per band with a window of rows around it ----

    void RunAdaptive(const Rect64& inPage) {
        // Strips of output rows, each with the window's rows above and below it: memory follows
        // the strip, never the page.
        constexpr int64_t kStripRows = 256;
        for (int64_t top = m_Rect.top; top < m_Rect.bottom; top += kStripRows)
            AdaptiveStrip(inPage, top, std::min(m_Rect.bottom, top + kStripRows));
    }

    void AdaptiveStrip(const Rect64& inPage, int64_t stripTop, int64_t stripBottom) {
        const int64_t r = kSauvolaRadius;
        const int64_t rowsTop = std::max(inPage.top, stripTop), rowsBottom = std::min(inPage.bottom, stripBottom);
        const bool any = inPage.Width() > 0 && rowsBottom > rowsTop;
        // The window is cut to the output page, never to the band, so bands agree with one call.
        const Rect64 tile{std::max<int64_t>(0, inPage.left - r), std::max<int64_t>(0, rowsTop - r),
                          std::min(m_View.OutputWidth(), inPage.right + r),
                          std::min(m_View.OutputHeight(), rowsBottom + r)};
        const int64_t tw = any ? tile.Width() : 0;
        uint8_t* grey = any ? Sized(m_Scratch.tile, tw * tile.Height()) : nullptr;
        if (any) {
            const Rect64 saved = m_Rect;
            for (int64_t y = tile.top; y < tile.bottom; ++y) {
                m_Rect = {tile.left, y, tile.right, y + 1};
                std::memcpy(grey + (y - tile.top) * tw, WorkingRow(y, tile.left, tile.right), static_cast<size_t>(tw));
            }
            m_Rect = saved;
        }
        uint32_t* colSum = Sized(m_Scratch.colSum, tw);
        uint64_t* colSquares = Sized(m_Scratch.colSquares, tw);
        uint64_t* rowSum = Sized(m_Scratch.rowSum, tw + 1);
        uint64_t* rowSquares = Sized(m_Scratch.rowSquares, tw + 1);
        std::fill(colSum, colSum + tw, 0u);
        std::fill(colSquares, colSquares + tw, uint64_t{0});
        bool started = false;
        int64_t windowTop = 0, windowBottom = 0;  // tile rows in the column sums
        for (int64_t oy = stripTop; oy < stripBottom; ++oy) {
            uint8_t* dest = DestRow(oy);
            std::memset(dest, 0, static_cast<size_t>(m_RowBytes));
            const bool rowInPage = any && oy >= inPage.top && oy < inPage.bottom;
            if (OverscanBlack()) {
                for (int64_t i = 0; i < m_Rect.Width(); ++i) {
                    const int64_t ox = m_Rect.left + i;
                    if (!rowInPage || ox < inPage.left || ox >= inPage.right) PutBit(dest, i, true);
                }
            }
            if (rowInPage) {
                const int64_t top = std::max(tile.top, oy - r) - tile.top;
                const int64_t bottom = std::min(tile.bottom, oy + r + 1) - tile.top;
                if (!started) windowTop = windowBottom = top, started = true;
                for (; windowBottom < bottom; ++windowBottom)
                    AddRow(grey + windowBottom * tw, tw, colSum, colSquares, true);
                for (; windowTop < top; ++windowTop) AddRow(grey + windowTop * tw, tw, colSum, colSquares, false);
                rowSum[0] = rowSquares[0] = 0;
                for (int64_t x = 0; x < tw; ++x) {
                    rowSum[x + 1] = rowSum[x] + colSum[x];
                    rowSquares[x + 1] = rowSquares[x] + colSquares[x];
                }
                const auto rows = static_cast<double>(bottom - top);
                const uint8_t* values = grey + (oy - tile.top) * tw;
                for (int64_t ox = inPage.left; ox < inPage.right; ++ox) {
                    const int64_t a = std::max(tile.left, ox - r) - tile.left;
                    const int64_t b = std::min(tile.right, ox + r + 1) - tile.left;
                    if (SauvolaBlack(values[ox - tile.left], static_cast<double>(rowSum[b] - rowSum[a]),
                                     static_cast<double>(rowSquares[b] - rowSquares[a]),
                                     rows * static_cast<double>(b - a), m_SauvolaK))
                        PutBit(dest, ox - m_Rect.left, true);
                }
            }
            if (m_Invert) InvertRow(dest);
        }
    }

    static void AddRow(const uint8_t* row, int64_t width, uint32_t* sums, uint64_t* squares, bool add) noexcept {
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
    static bool SauvolaBlack(uint32_t v, double sum, double squares, double n, double k) noexcept {
        const double mean = sum / n;
        const double variance = std::max(0.0, squares / n - mean * mean);
        const double lhs = v - mean * (1 - k);
        if (lhs < 0) return true;
        const double scale = mean * k / kSauvolaRange;
        return lhs * lhs < scale * scale * variance;
    }

    // ---- Pages whose bytes are the output's, shown 1:1: rows copied, or turned in blocks ----

    bool FitsPlainRows() const noexcept {
        return m_View.X().Unity() && m_View.Y().Unity() && m_Decoder.IsIdentity() && m_CurvesIdentity &&
               m_Work != Work::Index &&
               ((m_Out.kind == OutKind::Grey8 && m_Work == Work::Grey) ||
                (m_Out.kind == OutKind::Rgb24 && m_Channels == 3));
    }

    void RunPlainRows(const Rect64& inPage) {
        const int64_t bytes = m_Channels;
        const int64_t span = inPage.Width();
        const int64_t from = inPage.left - m_Rect.left;
        for (int64_t oy = m_Rect.top; oy < m_Rect.bottom; ++oy) {
            uint8_t* dest = DestRow(oy);
            if (oy < inPage.top || oy >= inPage.bottom || span == 0) {
                FillOverscan(dest, 0, m_Rect.Width());
                continue;
            }
            FillOverscan(dest, 0, from);
            FillOverscan(dest, from + span, m_Rect.Width() - from - span);
            if (!m_View.Exchanged()) FetchDisplayed(oy, inPage.left, inPage.right, dest + from * bytes);
        }
        if (m_View.Exchanged() && span > 0 && inPage.Height() > 0) {
            // Along each page row once for all output rows: their pixels lie side by side in it.
            int64_t px, py;
            m_View.DisplayedToPage(inPage.left, inPage.top, px, py);
            const int64_t columnStep = m_View.FlipsY() ? -bytes : bytes;  // page bytes from one output row to the next
            const int64_t rowStep = m_View.FlipsX() ? -1 : 1;
            const int64_t rows = inPage.Height();
            if (bytes == 3)
                TurnPlain<3>(px, py, rowStep, columnStep, rows, span, DestRow(inPage.top) + from * 3);
            else
                TurnPlain<1>(px, py, rowStep, columnStep, rows, span, DestRow(inPage.top) + from);
        }
        if (m_Invert)
            for (int64_t oy = m_Rect.top; oy < m_Rect.bottom; ++oy) InvertRow(DestRow(oy));
    }

    // Output row k shows page column px + k (px - k with columnStep < 0), output column i page row
    // py + i * rowStep. Tiles of kTurnTile x kTurnTile pixels: a tile reads its page rows and
    // writes its output rows within the first-level cache, so a strip of output rows walks down
    // the page once. Page rows lie far apart and no prefetcher follows such a walk, so the strip
    // asks for the lines of the tile after next while it works on this one: the page lines it
    // reads and the line beyond them (which the next bands read), and the output lines it writes.
    // 3-byte pixels move as 4-byte words in increasing order, each word's fourth byte overwritten
    // by the next pixel; the last pixel of an output row, and a read that would pass the end of the
    // page row, move as 3 bytes.
    template <int Bytes>
    void TurnPlain(int64_t px, int64_t py, int64_t rowStep, int64_t columnStep, int64_t rows, int64_t span,
                   uint8_t* first) const noexcept {
        constexpr int64_t kTurnTile = 16;
        constexpr int64_t kAhead = 2 * kTurnTile;  // page rows between a prefetch and its use
        const RowStore& store = m_Page.Store();
        const int64_t lastWordColumn = (store.Stride() - 4) / Bytes;  // last page column a word read may start at
        auto rowOf = [&](int64_t i) { return store.Row(static_cast<int32_t>(py + i * rowStep)); };
        for (int64_t k0 = 0; k0 < rows; k0 += kTurnTile) {
            const int64_t kn = std::min(kTurnTile, rows - k0);
            // The bytes of each page row the strip reads, and the line the next strip goes on to.
            const int64_t lowColumn = px + std::min(k0, k0 + kn - 1) * (columnStep / Bytes);
            const int64_t highColumn = px + std::max(k0, k0 + kn - 1) * (columnStep / Bytes);
            const int64_t low = std::max<int64_t>(0, lowColumn * Bytes - (columnStep < 0 ? 64 : 0));
            const int64_t high = std::min(store.Stride(), (highColumn + 1) * Bytes + 1 + (columnStep > 0 ? 64 : 0));
            for (int64_t i0 = 0; i0 < span; i0 += kTurnTile) {
                const int64_t in = std::min(kTurnTile, span - i0);
                for (int64_t t = i0 + kAhead; t < std::min(span, i0 + kAhead + kTurnTile); ++t) {
                    const uint8_t* row = rowOf(t);
                    for (int64_t at = low; at < high; at = (at | 63) + 1) __builtin_prefetch(row + at);
                }
                if (i0 + kAhead < span)
                    for (int64_t k = k0; k < k0 + kn; ++k)
                        __builtin_prefetch(first + k * m_BytesPerLine + (i0 + kAhead) * Bytes, 1);
                const uint8_t* source[kTurnTile];
                for (int64_t t = 0; t < in; ++t) source[t] = rowOf(i0 + t) + px * Bytes;
                const int64_t words = i0 + in == span ? in - 1 : in;
                for (int64_t k = k0; k < k0 + kn; ++k) {
                    const int64_t at = k * columnStep;
                    uint8_t* target = first + k * m_BytesPerLine + i0 * Bytes;
                    int64_t t = 0;
                    if (Bytes == 3 && px + at / Bytes <= lastWordColumn) {
                        for (; t < words; ++t) {
                            uint32_t word;
                            std::memcpy(&word, source[t] + at, 4);
                            std::memcpy(target + t * 3, &word, 4);
                        }
                    }
                    for (; t < in; ++t) std::memcpy(target + t * Bytes, source[t] + at, Bytes);
                }
            }
        }
    }

    // ---- Bilevel pages shown 1:1 as bilevel: bits copied or turned ----

    bool FitsBilevelCopy() const noexcept {
        return m_Page.Format().bitsPerSample == 1 && m_Out.kind == OutKind::Bilevel && m_View.X().Unity() &&
               m_View.Y().Unity() && m_Method != Method::Adaptive;
    }

    void RunBilevelCopy(const Rect64& inPage) {
        // Output bit (1 black) of each page bit, through the curve and the level.
        const bool onesAreBlack = m_Page.Format().photometric == KELM_PHOTOMETRIC_WHITE_IS_ZERO;
        const bool blackOut = m_Curves[0][0] < m_Level, whiteOut = m_Curves[0][255] < m_Level;
        const bool forOne = onesAreBlack ? blackOut : whiteOut;
        const bool forZero = onesAreBlack ? whiteOut : blackOut;
        const bool overscanBit = OverscanBlack() != m_Invert;
        const auto flip = static_cast<uint8_t>(forOne == forZero ? 0 : (forOne ? 0x00 : 0xFF) ^ (m_Invert ? 0xFF : 0));
        const bool constant = forOne == forZero;
        const bool constantBit = forOne != m_Invert;
        const int64_t pageWidth = m_View.PageWidth();
        const int64_t pageBytes = m_Page.Store().RowBytes();
        const int64_t span = inPage.Width();
        auto finishRow = [&](int64_t oy, uint8_t* dest) {
            const int64_t width = m_Rect.Width();
            if (oy < inPage.top || oy >= inPage.bottom || span == 0) {
                FillBits(dest, 0, width, overscanBit);
                return;
            }
            const int64_t from = inPage.left - m_Rect.left;
            FillBits(dest, 0, from, overscanBit);
            FillBits(dest, from + span, width - from - span, overscanBit);
            if (constant) FillBits(dest, from, span, constantBit);
        };
        auto flipBits = [&](uint8_t* dest) {
            if (flip == 0 || constant || span == 0) return;
            const int64_t from = inPage.left - m_Rect.left;
            for (int64_t i = from; i < from + span; ++i)
                if ((i & 7) == 0 && i + 8 <= from + span)
                    dest[i >> 3] = static_cast<uint8_t>(dest[i >> 3] ^ flip), i += 7;
                else
                    PutBit(dest, i, !GetBit(dest, i));
        };
        if (!m_View.Exchanged()) {
            for (int64_t oy = m_Rect.top; oy < m_Rect.bottom; ++oy) {
                uint8_t* dest = DestRow(oy);
                std::memset(dest, 0, static_cast<size_t>(m_RowBytes));
                if (span > 0 && oy >= inPage.top && oy < inPage.bottom && !constant) {
                    int64_t px, py;
                    m_View.DisplayedToPage(inPage.left, oy, px, py);
                    const uint8_t* row = m_Page.Store().Row(static_cast<int32_t>(py));
                    const int64_t to = inPage.left - m_Rect.left;
                    if (!m_View.FlipsX()) {
                        CopyBits(row, pageBytes, px, dest, to, span);
                    } else {
                        for (int64_t i = 0; i < span; ++i)
                            PutBit(dest, to + i, GetBit(row, pageWidth - 1 - (inPage.left + i)));
                    }
                    flipBits(dest);
                }
                finishRow(oy, dest);
            }
            return;
        }
        // Turned: 8 x 8 bit blocks. Each run of 8 page rows (8 output pixels) is visited once; its
        // bytes at the page columns of the output rows are turned, each giving 8 output rows 8 pixels.
        for (int64_t oy = m_Rect.top; oy < m_Rect.bottom; ++oy) {
            if (span == 0 || oy < inPage.top || oy >= inPage.bottom || constant) {
                uint8_t* dest = DestRow(oy);
                std::memset(dest, 0, static_cast<size_t>(m_RowBytes));
                finishRow(oy, dest);
            }
        }
        if (span == 0 || inPage.Height() <= 0 || constant) return;
        const int64_t rows = inPage.Height();
        const int64_t chunks = (span + 7) / 8;
        uint8_t* bits = Sized(m_Scratch.bits, rows * chunks);
        int64_t* column = Sized(m_Scratch.xmap, rows);  // page column of each output row
        int64_t px, py;
        m_View.DisplayedToPage(inPage.left, inPage.top, px, py);
        for (int64_t k = 0; k < rows; ++k) column[k] = m_View.FlipsY() ? px - k : px + k;
        const int64_t rowStep = m_View.FlipsX() ? -1 : 1;  // page rows along the output row
        for (int64_t chunk = 0; chunk < chunks; ++chunk) {
            const int64_t n = std::min<int64_t>(8, span - chunk * 8);
            const uint8_t* pageRows[8];
            for (int64_t t = 0; t < n; ++t)
                pageRows[t] = m_Page.Store().Row(static_cast<int32_t>(py + (chunk * 8 + t) * rowStep));
            for (int64_t k = 0; k < rows;) {
                const int64_t byteColumn = column[k] >> 3;
                uint64_t block = 0;
                for (int64_t t = 0; t < n; ++t) block |= uint64_t{pageRows[t][byteColumn]} << (56 - 8 * t);
                const uint64_t turned = Transpose8(block);
                for (; k < rows && (column[k] >> 3) == byteColumn; ++k)
                    bits[k * chunks + chunk] = static_cast<uint8_t>(turned >> (56 - 8 * (column[k] & 7)));
            }
        }
        for (int64_t k = 0; k < rows; ++k) {
            uint8_t* dest = DestRow(inPage.top + k);
            std::memset(dest, 0, static_cast<size_t>(m_RowBytes));
            CopyBits(bits + k * chunks, chunks, 0, dest, inPage.left - m_Rect.left, span);
            flipBits(dest);
            finishRow(inPage.top + k, dest);
        }
    }

    const Page& m_Page;
    const SettingsBlock& m_Settings;
    View m_View;
    OutFormat m_Out;
    bool m_Invert;
    Rect64 m_Rect;
    uint8_t* m_Dest;
    int64_t m_RowBytes;
    int64_t m_BytesPerLine;
    Scratch& m_Scratch;
    Work m_Work;
    int m_Channels;
    Decoder m_Decoder;
    ChannelCurves m_Curves{};
    bool m_CurvesIdentity = true;
    bool m_Averages = false;
    std::array<uint8_t, 4> m_Overscan{};
    uint8_t m_OverscanGrey = 0;
    uint8_t m_OverscanIndex = 0;
    std::array<uint8_t, 256> m_IndexMap{};
    std::array<uint16_t, 17 * 32> m_Pairs{};  // the scale-to-grey pair table, for m_PairsTotal bits a block
    uint64_t m_PairsTotal = 0;
    Method m_Method = Method::Level;
    uint32_t m_Level = 128;
    double m_SauvolaK = 0.34;
};

}  // namespace

View ViewOf(const Page& page, const SettingsBlock& settings) {
    const auto sx = static_cast<uint32_t>(settings.scaleX), sy = static_cast<uint32_t>(settings.scaleY);
    if ((sx & 0xFFFF) == 0 || (sy & 0xFFFF) == 0)
        Fail(KEL_ERR_PARAM, "scale {0}/{1} by {2}/{3}: a scale of 0 shows nothing", sx & 0xFFFF, sx >> 16, sy & 0xFFFF,
             sy >> 16);
    return View(page.Width(), page.Height(), settings.orientation, Scale{sx & 0xFFFF, sx >> 16},
                Scale{sy & 0xFFFF, sy >> 16});
}

ChannelCurves CurvesOf(const SettingsBlock& settings) {
    ChannelCurves curves{};
    for (size_t c = 0; c < 3; ++c)
        curves[c] = CurveOf(settings.contrast[c], settings.brightness[c], settings.invert != 0);
    return curves;
}

int64_t OutputRowBytes(int32_t formatCode, int64_t width) {
    return PackedBytes(OutFormatOf(formatCode).bitsPerPixel, width);
}

void Extract(const Page& page, const SettingsBlock& settings, int32_t formatCode, bool invert, const Rect64& rect,
             uint8_t* dest, int64_t bytesPerLine) {
    const OutFormat out = OutFormatOf(formatCode);
    if (rect.Width() <= 0 || rect.Height() <= 0)
        Fail(KEL_ERR_PARAM, "rectangle {0}, {1}, {2}, {3} is empty", rect.left, rect.top, rect.right, rect.bottom);
    if (rect.Width() > kMaxOutputWidth)
        Fail(KEL_ERR_IMAGETOOWIDE, "an output row of {0} pixels is above the limit of {1}", rect.Width(),
             kMaxOutputWidth);
    const int64_t rowBytes = PackedBytes(out.bitsPerPixel, rect.Width());
    if (bytesPerLine != 0 && (bytesPerLine < rowBytes && bytesPerLine > -rowBytes))
        Fail(KEL_ERR_PARAM, "{0} bytes per line cannot hold an output row of {1} bytes", bytesPerLine, rowBytes);
    Extraction(page, settings, out, invert, rect, dest, bytesPerLine).Run();
}

}  // namespace kelmdln
