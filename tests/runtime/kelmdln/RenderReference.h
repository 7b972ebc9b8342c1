// A plain, slow reference of extraction, written from the rules in docs/image-page-runtime.md:
// every output pixel worked out on its own, by the formulas, without the library's kernels or
// tables; and the pages, settings and banded extractions of the library that the renderer's tests
// hold against it.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "KelmdlnTestSupport.h"

namespace Kelvane::Testing {

// ---- The reference ------------------------------------------------------------------------------

struct RefPage {
    PageFormat format;
    int32_t width = 0;
    int32_t height = 0;
    std::vector<uint8_t> rows;       // packed
    // With n entries this holds n reds, then n greens, then n blues, so entry v is at v, n + v and
    // 2 * n + v.
    std::vector<uint16_t> colorMap;  // TIFF arrangement
    int64_t rowBytes = 0;
};

// The defaults are neutral: scale 1, and a contrast and brightness of 127, with which Curve
// returns its input unchanged.
struct RefSettings {
    int32_t orientation = 1;
    int64_t xNum = 1, xDen = 1, yNum = 1, yDen = 1;
    int32_t scaling = 0;
    // Red is in the lowest byte, then green, then blue.
    uint32_t overscan = 0;
    int32_t invertTag = 0;
    int32_t dither = 0;
    std::array<int32_t, 3> contrast{127, 127, 127};
    std::array<int32_t, 3> brightness{127, 127, 127};
    // 0 compares with level 128 or dithers, 1 takes the level from thresholdMode, 2 computes it in
    // Otsu, and 3 decides pixel by pixel in SauvolaBlack.
    int32_t thresholdType = 0;
    // Used by types 1 and 3, and only from 2 up: type 1 takes mode - 1 as its level, type 3 takes
    // (mode - 1) / 100 as its factor k.
    int32_t thresholdMode = 0;
};

struct Rgba {
    int r, g, b, a;
};

// Rounds towards minus infinity, where integer division would round towards zero: -43 / 256 must
// give -1, which is how Work notices a position before the first pixel. Operands have to stay
// below 2^53 to be exact as doubles.
inline int64_t FloorDiv(int64_t a, int64_t b) {
    return static_cast<int64_t>(std::floor(static_cast<double>(a) / static_cast<double>(b)));
}
inline int64_t CeilDiv(int64_t a, int64_t b) {
    return static_cast<int64_t>(std::ceil(static_cast<double>(a) / static_cast<double>(b)));
}
// The weights add up to 256, so a grey pixel keeps its value exactly: (256 * g + 128) >> 8 is g.
inline int Luma(int r, int g, int b) { return (77 * r + 150 * g + 29 * b + 128) >> 8; }
// Rounds to the nearest value. A 16-bit value of the form b * 257 gives back exactly b, which
// RandomPage relies on for its colour maps.
inline int To8(int v16) { return (v16 * 255 + 32767) / 65535; }

// Reads one stored sample without any interpretation. Samples smaller than a byte are packed from
// the most significant bit down.
inline unsigned Sample(const RefPage& page, int64_t x, int64_t y, int index) {
    const uint8_t* row = page.rows.data() + y * page.rowBytes;
    const int bits = page.format.bitsPerSample;
    const int64_t bitPosition = (x * page.format.samplesPerPixel + index) * bits;
    if (page.format.samplesPerPixel == 3 && bits == 4) {
        const int64_t nibble = x * 4 + index;  // two bytes a pixel: nibbles 0, 1, 2 (3 is zero)
        return (row[nibble / 2] >> (nibble % 2 == 0 ? 4 : 0)) & 15u;
    }
    // 16-bit samples are stored low byte first.
    if (bits == 16) return static_cast<unsigned>(row[bitPosition / 8] | row[bitPosition / 8 + 1] << 8);
    const unsigned byte = row[bitPosition / 8];
    // Moves the sample down to bit 0 and masks off its neighbours. For a 1-bit page and x = 10 the
    // byte is 1 and the shift is 8 - 1 - 2 = 5.
    return (byte >> (8 - bits - bitPosition % 8)) & ((1u << bits) - 1);
}

// A page pixel as colour and, for palette pages, its index.
inline Rgba PixelOf(const RefPage& page, int64_t x, int64_t y, int& index) {
    const auto [spp, bits, photometric] = page.format;
    // Stretches a sample to 0..255; for 4 bits, 15 * 17 = 255. The capture is written with an
    // initializer because a C++17 lambda cannot capture a structured binding by its plain name.
    auto to8 = [bits = bits](unsigned v) {
        return bits == 1   ? static_cast<int>(v) * 255
               : bits == 4 ? static_cast<int>(v) * 17
               : bits == 8 ? static_cast<int>(v)
                           : To8(static_cast<int>(v));
    };
    index = 0;
    if (spp == 1) {
        const unsigned v = Sample(page, x, y, 0);
        if (photometric == 3) {
            index = static_cast<int>(v);
            const size_t n = page.colorMap.size() / 3;
            // An index past the end of the colour map shows as opaque black.
            if (v >= n) return {0, 0, 0, 255};
            return {To8(page.colorMap[v]), To8(page.colorMap[n + v]), To8(page.colorMap[2 * n + v]), 255};
        }
        int grey = to8(v);
        // Photometric 0 stores white as zero, so the grey is turned round here. Everything after
        // this works with 0 as black; Pack turns it back for palette outputs.
        if (photometric == 0) grey = 255 - grey;
        return {grey, grey, grey, 255};
    }
    int s[4];
    for (int c = 0; c < spp; ++c) s[c] = to8(Sample(page, x, y, c));
    // Photometric 120 stores blue first; the result is in red, green, blue order either way.
    if (spp == 3) return photometric == 120 ? Rgba{s[2], s[1], s[0], 255} : Rgba{s[0], s[1], s[2], 255};
    // Photometric 65 stores blue, green, red, alpha; any other four-sample page is read as alpha,
    // red, green, blue.
    return photometric == 65 ? Rgba{s[2], s[1], s[0], s[3]} : Rgba{s[1], s[2], s[3], s[0]};
}

// The order matters: IsColourOut takes everything from Rgb12 on as colour.
enum class Out { Bilevel, Grey4, Grey8, Palette4, Palette8, Rgb12, Bgr12, Rgb24, Bgr24, Argb32, Abgr32 };
struct OutCase {
    Out kind;
    int32_t code;
    int bits;
    const char* name;
};
// Tests pick entries by position, such as kOutputs[1] for Grey4, so new ones belong at the end.
// The 12-bit formats take 16 bits a pixel, the last four of them zero.
inline constexpr OutCase kOutputs[] = {
    {Out::Bilevel, KELM_FORMAT_BILEVEL, 1, "Bilevel"},    {Out::Grey4, KELM_FORMAT_GRAY4, 4, "Grey4"},
    {Out::Grey8, KELM_FORMAT_GRAY8, 8, "Grey8"},          {Out::Palette4, KELM_FORMAT_PALETTE4, 4, "Palette4"},
    {Out::Palette8, KELM_FORMAT_PALETTE8, 8, "Palette8"}, {Out::Rgb12, KELM_FORMAT_RGB12, 16, "Rgb12"},
    {Out::Bgr12, KELM_FORMAT_BGR12, 16, "Bgr12"},         {Out::Rgb24, KELM_FORMAT_RGB24, 24, "Rgb24"},
    {Out::Bgr24, KELM_FORMAT_BGR24, 24, "Bgr24"},         {Out::Argb32, KELM_FORMAT_ARGB32, 32, "Argb32"},
    {Out::Abgr32, KELM_FORMAT_ABGR32, 32, "Abgr32"}};

inline bool IsColourOut(Out kind) { return kind >= Out::Rgb12; }
inline bool IsPaletteOut(Out kind) { return kind == Out::Palette4 || kind == Out::Palette8; }

// Render calls Pack for each output pixel. Pack gets a working value from Work, which collects
// stored pixels through Displayed, and then turns it into output bits. No result is kept between
// pixels, so a pixel depends on its output coordinates and not on the rectangle asked for.
class Reference {
public:
    Reference(const RefPage& page, const RefSettings& s, const OutCase& out) : m_Page(page), m_S(s), m_Out(out) {
        // Orientations 5 to 8 exchange the axes, so the scales apply to the page as shown, not as
        // stored.
        const bool exchanged = s.orientation >= 5;
        m_DispW = exchanged ? page.height : page.width;
        m_DispH = exchanged ? page.width : page.height;
        // A partial last pixel is dropped: 283 * 3 / 2 = 424.5 gives 424. This also keeps the
        // pixels that Work reads inside the page.
        m_OutW = FloorDiv(m_DispW * s.xNum, s.xDen);
        m_OutH = FloorDiv(m_DispH * s.yNum, s.yDen);
        // Shown smaller than a pixel, an axis is one pixel that covers all of it.
        if (m_OutW == 0) m_S.xNum = 1, m_S.xDen = m_DispW, m_OutW = 1;
        // For example, 71 rows at 1/100 would give 0 rows. The scale becomes 1/71, so the single
        // output row spans displayed rows 0 to 70.
        if (m_OutH == 0) m_S.yNum = 1, m_S.yDen = m_DispH, m_OutH = 1;
        // A palette page going to a palette output is handled as indexes, not colours. Averaging
        // or adjusting index numbers would mean nothing, so both are left out for it.
        m_IndexWork = IsPaletteOut(out.kind) && page.format.photometric == 3;
        m_ColourWork = IsColourOut(out.kind);
        const int bits = page.format.bitsPerSample;
        const int flags = s.scaling;
        // The kind of page decides which bit of the scaling setting turns averaging on; for 1-bit
        // pages the output kind decides too.
        int flag;
        if (bits == 1)
            flag = out.kind == Out::Bilevel ? 0x1 : 0x4;
        else if (page.format.photometric == 3)
            flag = bits == 4 ? 0x80 : 0x100;
        else if (page.format.samplesPerPixel == 1)
            flag = bits == 4 ? 0x20 : 0x40;
        else
            flag = 0x10;
        m_Averages = !m_IndexWork && (flags & flag) != 0;
        // 16-bit pages count as 256 levels, like 8-bit ones. Pack dithers only when the page has
        // more levels than the output can show.
        m_PageLevels = bits == 1 ? 2 : bits == 4 ? 16 : 256;
        m_Level = 128;
        if (out.kind == Out::Bilevel) {
            // The level is the mode less one, at most 255: mode 129 gives 128. Smaller modes than
            // 2 leave the default.
            if (s.thresholdType == 1 && s.thresholdMode >= 2) m_Level = std::min(s.thresholdMode - 1, 255);
            // Otsu runs pixels through Curve, so m_S and m_ColourWork must be set before this.
            if (s.thresholdType == 2) m_Level = Otsu();
        }
    }

    int64_t OutW() const { return m_OutW; }
    int64_t OutH() const { return m_OutH; }

    // The output rectangle, packed, as the library must write it.
    std::vector<uint8_t> Render(int64_t left, int64_t top, int64_t right, int64_t bottom, bool invert) const {
        const int64_t width = right - left;
        // Rows end on whole bytes: 5 pixels of 4 bits are 20 bits, so 3 bytes.
        const int64_t rowBytes = (width * m_Out.bits + 7) / 8;
        // Pack only sets bits and never clears them, so the buffer must start as zeros. Unused
        // bits at the end of a row stay zero, even when inverting.
        std::vector<uint8_t> result(static_cast<size_t>(rowBytes * (bottom - top)), 0);
        for (int64_t oy = top; oy < bottom; ++oy) {
            uint8_t* row = result.data() + (oy - top) * rowBytes;
            // The place in the buffer counts from the rectangle's left edge, while the pixel
            // itself is worked out from page-wide coordinates. Dithering therefore continues
            // unbroken from one band to the next.
            for (int64_t ox = left; ox < right; ++ox) Pack(row, ox - left, ox, oy, invert);
        }
        return result;
    }

private:
    // Working value: channels 0..2 (grey work: channel 0), channel 3 alpha.
    std::array<int, 4> Work(int64_t ox, int64_t oy) const {
        const bool outside = ox < 0 || oy < 0 || ox >= m_OutW || oy >= m_OutH;
        // Outside the output page the overscan colour is returned at once, so contrast, brightness
        // and the invert tag do not touch it.
        if (outside) {
            const int r = static_cast<int>(m_S.overscan & 0xFF), g = static_cast<int>((m_S.overscan >> 8) & 0xFF),
                      b = static_cast<int>((m_S.overscan >> 16) & 0xFF);
            if (m_IndexWork) return {NearestIndex(r, g, b), 0, 0, 255};
            if (!m_ColourWork) return {Luma(r, g, b), 0, 0, 255};
            return {r, g, b, 255};
        }
        // Lists the displayed pixels, with weights, that output pixel o draws on along one axis.
        // The list is never empty, so the total weight below cannot be zero.
        auto taps = [&](int64_t o, int64_t num, int64_t den, int64_t size) {
            std::vector<std::pair<int64_t, int64_t>> list;  // displayed pixel, weight
            if (!m_Averages || num == den) {
                // Takes the last displayed pixel that begins before output pixel o ends. At 3/2
                // outputs 0, 1, 2 read pixels 0, 1, 1; at 1/3 output 0 reads pixel 2.
                list.emplace_back(CeilDiv((o + 1) * den, num) - 1, 1);
            } else if (num < den) {
                // Each displayed pixel goes to the one output pixel in which it begins, with equal
                // weights. At 2/5 output 0 averages pixels 0 to 2 and output 1 averages pixels 3
                // and 4.
                for (int64_t d = CeilDiv(o * den, num); d < CeilDiv((o + 1) * den, num); ++d) list.emplace_back(d, 1);
            } else {
                // The centre of output pixel o, measured from the centre of displayed pixel 0 in
                // 256ths of a pixel. At 3/2, o = 0 gives -43, o = 1 gives 128 and o = 2 gives 298.
                const int64_t position = FloorDiv(((2 * o + 1) * den - num) * 128, num);
                const int64_t at = FloorDiv(position, 256);
                const int64_t f = position - at * 256;
                // Before the first centre or from the last one on, the edge pixel takes the full
                // weight, so no pixel off the page is read. In between, 298 means pixel 1 with
                // weight 214 and pixel 2 with 42.
                if (at < 0)
                    list.emplace_back(0, 256);
                else if (at >= size - 1)
                    list.emplace_back(size - 1, 256);
                else
                    list.emplace_back(at, 256 - f), list.emplace_back(at + 1, f);
            }
            return list;
        };
        const auto xs = taps(ox, m_S.xNum, m_S.xDen, m_DispW);
        const auto ys = taps(oy, m_S.yNum, m_S.yDen, m_DispH);
        std::array<int64_t, 4> sum{};
        int64_t total = 0;
        for (const auto& [dy, wy] : ys)
            for (const auto& [dx, wx] : xs) {
                const auto v = Displayed(dx, dy);
                for (int c = 0; c < 4; ++c) sum[static_cast<size_t>(c)] += v[static_cast<size_t>(c)] * wx * wy;
                total += wx * wy;
            }
        std::array<int, 4> value{};
        // Divides once, after both axes are summed, and rounds to nearest; rounding each axis
        // separately could give other values.
        for (size_t c = 0; c < 4; ++c) value[c] = static_cast<int>((sum[c] + total / 2) / total);
        if (!m_IndexWork) {
            const int channels = m_ColourWork ? 3 : 1;
            // The curve applies to the averaged value, not to the pixels before averaging; because
            // it clamps, the order changes results. Alpha, in channel 3, is left alone.
            for (int c = 0; c < channels; ++c) value[static_cast<size_t>(c)] = Curve(c, value[static_cast<size_t>(c)]);
        }
        return value;
    }

    // Finds the stored pixel behind a displayed one and reduces it to the kind of value being
    // worked with. With orientation 8 on a page 283 wide, displayed (0, 0) is stored pixel (282,
    // 0).
    std::array<int, 4> Displayed(int64_t dx, int64_t dy) const {
        // The orientation table, written out.
        const int64_t W = m_Page.width, H = m_Page.height;
        int64_t px = 0, py = 0;
        switch (m_S.orientation) {
            case 1: px = dx, py = dy; break;
            case 2: px = W - 1 - dx, py = dy; break;
            case 3: px = W - 1 - dx, py = H - 1 - dy; break;
            case 4: px = dx, py = H - 1 - dy; break;
            case 5: px = dy, py = dx; break;
            case 6: px = dy, py = H - 1 - dx; break;
            case 7: px = W - 1 - dy, py = H - 1 - dx; break;
            default: px = W - 1 - dy, py = dx; break;
        }
        int index;
        const Rgba c = PixelOf(m_Page, px, py, index);
        if (m_IndexWork) return {index, 0, 0, 255};
        // Colour becomes grey here, pixel by pixel, before any averaging.
        if (!m_ColourWork) return {Luma(c.r, c.g, c.b), 0, 0, 255};
        return {c.r, c.g, c.b, m_Page.format.samplesPerPixel == 4 ? c.a : 255};
    }

    int Curve(int channel, int v) const {
        int contrast = m_S.contrast[static_cast<size_t>(channel)],
            brightness = m_S.brightness[static_cast<size_t>(channel)];
        // Grey work has one channel, so it uses the mean of the three settings rounded to nearest:
        // 127, 128, 128 gives 128.
        if (!m_ColourWork) {
            contrast = (m_S.contrast[0] + m_S.contrast[1] + m_S.contrast[2] + 1) / 3;
            brightness = (m_S.brightness[0] + m_S.brightness[1] + m_S.brightness[2] + 1) / 3;
        }
        // Contrast scales the distance from 128, and each brightness step adds 2. With contrast
        // 254 and brightness 127, a value of 100 becomes -28 * 2 + 128 = 72.
        const double shown = std::floor((v - 128) * (contrast / 127.0) + 128.0 + (brightness - 127) * 2.0 + 0.5);
        const int value = static_cast<int>(std::clamp(shown, 0.0, 255.0));
        // The invert tag acts on the working value, before thresholding or dithering. It is
        // separate from Render's invert argument, which complements the finished output codes.
        return m_S.invertTag != 0 ? 255 - value : value;
    }

    // Compares squared distances over the entries the output can address, 16 or 256. On a tie the
    // lowest index wins, and an empty map gives 0.
    int NearestIndex(int r, int g, int b) const {
        const size_t n = m_Page.colorMap.size() / 3;
        const size_t shown = std::min<size_t>(n, m_Out.kind == Out::Palette4 ? 16 : 256);
        int best = 0, bestDistance = INT32_MAX;
        for (size_t j = 0; j < shown; ++j) {
            const int dr = To8(m_Page.colorMap[j]) - r, dg = To8(m_Page.colorMap[n + j]) - g,
                      db = To8(m_Page.colorMap[2 * n + j]) - b;
            if (dr * dr + dg * dg + db * db < bestDistance)
                best = static_cast<int>(j), bestDistance = dr * dr + dg * dg + db * db;
        }
        return best;
    }
    int MappedIndex(int index) const {
        const size_t n = m_Page.colorMap.size() / 3;
        const size_t shown = m_Out.kind == Out::Palette4 ? 16 : 256;
        // Indexes the output can hold pass unchanged, and so do those past the map, which have no
        // colour to match. With 200 entries and a 4-bit output, index 20 is matched by colour,
        // while 210 stays and Pack keeps its low four bits, 2.
        if (static_cast<size_t>(index) < shown || static_cast<size_t>(index) >= n) return index;
        return NearestIndex(To8(m_Page.colorMap[static_cast<size_t>(index)]),
                            To8(m_Page.colorMap[n + static_cast<size_t>(index)]),
                            To8(m_Page.colorMap[2 * n + static_cast<size_t>(index)]));
    }

    static int Bayer(int64_t x, int64_t y) {
        // The 8 x 8 ordered-dither matrix, built by its recursion.
        int value = 0;
        for (int bit = 0; bit < 3; ++bit) {
            const int xb = static_cast<int>((x >> bit) & 1), yb = static_cast<int>((y >> bit) & 1);
            // The lowest coordinate bits supply the highest bits of the value, so neighbouring
            // pixels get thresholds far apart: (0, 0) gives 2, (1, 0) gives 130 and (0, 1) gives
            // 194.
            value = value | (((xb ^ yb) << 1 | yb) << (4 - 2 * bit));
        }
        // Spreads the 64 steps over 2 to 254, so a value of 0 is below every threshold and 255 is
        // below none.
        return value * 4 + 2;
    }

    // Picks the level that best separates dark from light. The histogram covers the whole stored
    // page, unscaled, so the level is the same for every rectangle and band.
    int Otsu() const {
        std::array<double, 256> histogram{};
        for (int64_t y = 0; y < m_Page.height; ++y)
            for (int64_t x = 0; x < m_Page.width; ++x) {
                int index;
                const Rgba c = PixelOf(m_Page, x, y, index);
                histogram[static_cast<size_t>(Curve(0, Luma(c.r, c.g, c.b)))] += 1;
            }
        double total = 0, weighted = 0;
        for (int v = 0; v < 256; ++v)
            total += histogram[static_cast<size_t>(v)], weighted += v * histogram[static_cast<size_t>(v)];
        double below = 0, belowWeighted = 0, best = -1;
        int level = 128;
        for (int t = 0; t < 255; ++t) {
            below += histogram[static_cast<size_t>(t)];
            belowWeighted += t * histogram[static_cast<size_t>(t)];
            const double above = total - below;
            // A split with nothing on one side has no mean to divide for. A page of a single value
            // never gets past this and keeps level 128.
            if (below == 0 || above == 0) continue;
            const double d = belowWeighted / below - (weighted - belowWeighted) / above;
            // The level is t + 1 because Pack tests v < level and t itself belongs to the dark
            // side. Equal scores keep the first: a page of only 10s and 200s gives 11.
            if (below * above * d * d > best) best = below * above * d * d, level = t + 1;
        }
        return level;
    }

    // Compares a pixel with the mean and spread of the 31 x 31 window around it. The window is cut
    // off at the output page, not at the rectangle, so bands see the same neighbours; a corner of
    // a large page has 16 x 16 pixels.
    bool SauvolaBlack(int64_t ox, int64_t oy) const {
        const int64_t r = 15;
        double sum = 0, squares = 0, n = 0;
        for (int64_t y = std::max<int64_t>(0, oy - r); y <= std::min(m_OutH - 1, oy + r); ++y)
            for (int64_t x = std::max<int64_t>(0, ox - r); x <= std::min(m_OutW - 1, ox + r); ++x) {
                const int v = Work(x, y)[0];
                sum += v, squares += v * v, n += 1;
            }
        // Mode 35 gives 0.34, the same as the default; the factor is limited to 1.
        const double k = m_S.thresholdMode >= 2 ? std::min(m_S.thresholdMode - 1, 100) / 100.0 : 0.34;
        const double mean = sum / n;
        // Rounding can bring the difference slightly below zero when the window is even.
        const double variance = std::max(0.0, squares / n - mean * mean);
        // The rule is v < mean * (1 + k * (deviation / 128 - 1)). Moving the fixed part to the
        // left leaves a comparison with a multiple of the deviation, which can be squared and
        // needs no square root. A negative left side is settled first, since squaring would lose
        // its sign.
        const double lhs = Work(ox, oy)[0] - mean * (1 - k);
        if (lhs < 0) return true;
        return lhs * lhs < (mean * k / 128.0) * (mean * k / 128.0) * variance;
    }

    void Pack(uint8_t* row, int64_t i, int64_t ox, int64_t oy, bool invert) const {
        const auto v = Work(ox, oy);
        const bool inside = ox >= 0 && oy >= 0 && ox < m_OutW && oy < m_OutH;
        // Writes a value with its most significant bit first, by setting ones only.
        auto put = [&](int64_t bitOffset, int bits, int value) {
            for (int b = 0; b < bits; ++b)
                if ((value >> (bits - 1 - b)) & 1)
                    row[(bitOffset + b) / 8] |= static_cast<uint8_t>(0x80 >> ((bitOffset + b) % 8));
        };
        // Complements within the width of the field: a 4-bit 3 becomes 12.
        auto inv = [&](int value, int bits) { return invert ? ((1 << bits) - 1) - value : value; };
        const bool whiteIsZeroPage = m_Page.format.photometric == 0;
        switch (m_Out.kind) {
            case Out::Bilevel: {
                bool black;
                // Only pixels inside the output page have a window to compare with; overscan is
                // tested against 128 instead.
                if (m_S.thresholdType == 3 && inside)
                    black = SauvolaBlack(ox, oy);
                else if (m_S.thresholdType == 3)
                    black = v[0] < 128;
                else if (m_S.thresholdType == 0 && m_S.dither != 0 && m_PageLevels > 2)
                    black = v[0] < Bayer(ox, oy);
                else
                    black = v[0] < m_Level;
                // Black is written as a 1 bit unless the output is inverted.
                put(i, 1, inv(black ? 1 : 0, 1));
                return;
            }
            case Out::Grey8: put(i * 8, 8, inv(v[0], 8)); return;
            case Out::Palette8:
                // A grey page with white as zero gets its values back in that sense, as PixelOf
                // had turned them round.
                put(i * 8, 8, inv(m_IndexWork ? MappedIndex(v[0]) : whiteIsZeroPage ? 255 - v[0] : v[0], 8));
                return;
            case Out::Grey4:
            case Out::Palette4: {
                int nibble;
                if (m_IndexWork) {
                    nibble = MappedIndex(v[0]) & 15;
                } else {
                    const int grey = m_Out.kind == Out::Palette4 && whiteIsZeroPage ? 255 - v[0] : v[0];
                    // Adding 127 rounds to the nearest of 16 levels; a dither threshold varies the
                    // rounding by position. Grey 100 is 1500 / 255, about 5.9: plain rounding
                    // gives 6, a threshold of 2 gives 5. A 4-bit page needs no dithering, since n
                    // * 17 returns exactly to n.
                    const int level = m_S.dither != 0 && m_PageLevels > 16 ? Bayer(ox, oy) : 127;
                    nibble = (grey * 15 + level) / 255;
                }
                put(i * 4, 4, inv(nibble, 4));
                return;
            }
            case Out::Rgb12:
            case Out::Bgr12: {
                const int level = m_S.dither != 0 && m_PageLevels > 16 ? Bayer(ox, oy) : 127;
                const bool bgr = m_Out.kind == Out::Bgr12;
                const int first = (v[bgr ? 2 : 0] * 15 + level) / 255, second = (v[1] * 15 + level) / 255,
                          third = (v[bgr ? 0 : 2] * 15 + level) / 255;
                // Three nibbles fill the first 12 bits. The last four are never written, so they
                // stay zero even when inverting.
                put(i * 16, 4, inv(first, 4));
                put(i * 16 + 4, 4, inv(second, 4));
                put(i * 16 + 8, 4, inv(third, 4));
                return;
            }
            case Out::Rgb24:
            case Out::Bgr24: {
                const bool bgr = m_Out.kind == Out::Bgr24;
                put(i * 24, 8, inv(v[bgr ? 2 : 0], 8));
                put(i * 24 + 8, 8, inv(v[1], 8));
                put(i * 24 + 16, 8, inv(v[bgr ? 0 : 2], 8));
                return;
            }
            default: {
                // Argb32 is written as the bytes alpha, red, green, blue, and Abgr32 as blue,
                // green, red, alpha. Inverting leaves alpha as it is.
                const bool bgr = m_Out.kind == Out::Abgr32;
                const int order[4] = {bgr ? 2 : 3, bgr ? 1 : 0, bgr ? 0 : 1, bgr ? 3 : 2};  // channel of each byte
                for (int b = 0; b < 4; ++b) {
                    const int channel = order[b];
                    put(i * 32 + 8 * b, 8, channel == 3 ? v[3] : inv(v[static_cast<size_t>(channel)], 8));
                }
            }
        }
    }

    // Held by reference, so the page must outlive this object.
    const RefPage& m_Page;
    // A copy, because the constructor replaces the scale of an axis that would come out empty.
    RefSettings m_S;
    OutCase m_Out;
    int64_t m_DispW = 0, m_DispH = 0, m_OutW = 0, m_OutH = 0;
    bool m_IndexWork = false, m_ColourWork = false, m_Averages = false;
    int m_PageLevels = 256;
    int m_Level = 128;
};

// ---- Pages and settings in the library --------------------------------------------------------------

inline RefPage RandomPage(const PageFormat& format, int32_t width, int32_t height, uint32_t seed) {
    RefPage page;
    page.format = format;
    page.width = width;
    page.height = height;
    int64_t rowBytes = 0;
    EXPECT_KELM_OK(KelmFormatBytesPerLine(format.samplesPerPixel, format.bitsPerSample, width, &rowBytes));
    page.rowBytes = rowBytes;
    page.rows = PatternBytes(static_cast<size_t>(rowBytes * height), seed);
    // Bilevel pages get runs of black and white, as text has, so that averages take many values.
    if (format.bitsPerSample == 1)
        for (size_t i = 0; i < page.rows.size(); ++i)
            page.rows[i] = (page.rows[i] & 0xC0) != 0 ? page.rows[i] | 0x3C : page.rows[i] & 0xC3;
    // The fourth nibble of each two-byte pixel is cleared, so these pages keep to the layout that
    // Sample describes.
    if (format.samplesPerPixel == 3 && format.bitsPerSample == 4)
        for (size_t i = 1; i < page.rows.size(); i += 2) page.rows[i] &= 0xF0;
    if (format.photometric == 3) {
        const size_t n = format.bitsPerSample == 4 ? 12 : 200;  // some indexes beyond the map
        const auto entries = PatternBytes(3 * n * 2, seed + 7);
        // A byte b becomes b * 257, which To8 turns back into b without rounding. Only every
        // second pattern byte is used.
        for (size_t i = 0; i < 3 * n; ++i) page.colorMap.push_back(static_cast<uint16_t>(entries[2 * i] * 257));
    }
    return page;
}

// The colour map is set before the rows are stored, and the page is ended last. Failed calls are
// reported but do not stop the function, since gtest's fatal assertions need a void return type.
inline OwnedPage LibraryPage(const RefPage& ref) {
    OwnedPage page = NewPage(ref.format, ref.width);
    if (!ref.colorMap.empty())
        EXPECT_KELM_OK(
            KelmPageSetMany(page.Get(), TAG_COLORMAP, static_cast<int32_t>(ref.colorMap.size()), ref.colorMap.data()));
    EXPECT_KELM_OK(KelmPageStoreHuge(page.Get(), ref.rows.data(), static_cast<int32_t>(ref.rows.size())));
    EXPECT_KELM_OK(KelmPageEnd(page.Get()));
    return page;
}

inline OwnedSettings LibrarySettings(const RefSettings& s) {
    OwnedSettings settings;
    EXPECT_KELM_OK(KelmSettingsNew(settings.Out(), 1));
    int32_t packed = 0;
    auto set = [&](int32_t tag, int32_t value) { EXPECT_KELM_OK(KelmSettingsSet(settings.Get(), tag, 0, 0, value)); };
    set(TAG_ORIENTATION, s.orientation);
    EXPECT_KELM_OK(KelmPackRational(s.xNum, s.xDen, &packed));
    set(TAG_SCALE_X, packed);
    EXPECT_KELM_OK(KelmPackRational(s.yNum, s.yDen, &packed));
    set(TAG_SCALE_Y, packed);
    set(TAG_SCALING_EX, s.scaling);
    set(TAG_OVERSCAN_COLOR, static_cast<int32_t>(s.overscan));
    set(TAG_INVERT, s.invertTag);
    set(TAG_DITHER, s.dither);
    // Counts on the contrast tags, and likewise the brightness tags, being consecutive in the
    // order red, green, blue.
    for (int c = 0; c < 3; ++c) {
        set(TAG_REDCONTRAST + c, s.contrast[static_cast<size_t>(c)]);
        set(TAG_REDBRIGHTNESS + c, s.brightness[static_cast<size_t>(c)]);
    }
    set(TAG_KELM_THRESHOLDTYPE, s.thresholdType);
    set(TAG_KELM_THRESHOLDMODE, s.thresholdMode);
    return settings;
}

// Of the three-channel settings only the first contrast and the second brightness are shown.
inline std::string Describe(const RefPage& page, const RefSettings& s, const OutCase& out, bool invert) {
    return "page " + std::to_string(page.format.samplesPerPixel) + "x" + std::to_string(page.format.bitsPerSample) +
           " photometric " + std::to_string(page.format.photometric) + ", out " + out.name + ", orientation " +
           std::to_string(s.orientation) + ", scale " + std::to_string(s.xNum) + "/" + std::to_string(s.xDen) + " by " +
           std::to_string(s.yNum) + "/" + std::to_string(s.yDen) + ", scaling " + std::to_string(s.scaling) +
           ", invert " + std::to_string(invert) + ", invert tag " + std::to_string(s.invertTag) + ", dither " +
           std::to_string(s.dither) + ", threshold " + std::to_string(s.thresholdType) + "/" +
           std::to_string(s.thresholdMode) + ", contrast " + std::to_string(s.contrast[0]) + ", brightness " +
           std::to_string(s.brightness[1]);
}

// Extracts `rect` in bands of `bandRows` rows (0: one call), packed.
inline std::vector<uint8_t> Extract(int32_t page, int32_t settings, const OutCase& out, bool invert, const RECT& rect,
                                    int32_t bandRows, int32_t& code) {
    // The same row size as in Reference::Render, so the two results can be compared as whole
    // buffers. One factor is widened first to keep the product in 64 bits.
    const int64_t rowBytes = ((rect.right - rect.left) * int64_t{out.bits} + 7) / 8;
    // The filler makes bytes that the library leaves unwritten show up in the comparison.
    std::vector<uint8_t> result(static_cast<size_t>(rowBytes * (rect.bottom - rect.top)), 0xA5);
    code = 0;
    const int32_t step = bandRows == 0 ? rect.bottom - rect.top : bandRows;
    // Stops at the first negative code, which the caller then finds in `code`; the rows not
    // reached keep the filler.
    for (int32_t top = rect.top; top < rect.bottom && code >= 0; top += step) {
        const RECT band{rect.left, top, rect.right, std::min(rect.bottom, top + step)};
        code = KelmRectGetEx(page, settings, 0, &band, result.data() + (top - rect.top) * rowBytes, 0, invert ? 1 : 0,
                             out.code);
    }
    return result;
}

// ---- Bands ---------------------------------------------------------------------------------------

// An extraction of a 283 x 71 page whose bands must agree with one call, and that call with the
// reference: a square scale num/den, over a rectangle past the output page at the top and bottom.
struct BandCase {
    PageFormat format;
    OutCase out;
    int32_t orientation;
    int64_t num, den;
    int32_t scaling, dither, thresholdType;
};

inline void ExpectBandsAgree(const BandCase& c) {
    const RefPage ref = RandomPage(c.format, 283, 71, 11);
    OwnedPage page = LibraryPage(ref);
    RefSettings s;
    s.orientation = c.orientation;
    s.xNum = s.yNum = c.num, s.xDen = s.yDen = c.den;
    s.scaling = c.scaling, s.dither = c.dither, s.thresholdType = c.thresholdType;
    OwnedSettings settings = LibrarySettings(s);
    const Reference reference(ref, s, c.out);
    // Columns start at 2 and stop one short of the right edge; rows run from one above the page to
    // two below it. An output of 106 x 424 gives 103 columns and 427 rows, in 4 bits 52 bytes a
    // row.
    const RECT rect{2, -1, static_cast<int32_t>(reference.OutW()) - 1, static_cast<int32_t>(reference.OutH()) + 2};
    int32_t code = 0;
    const auto whole = Extract(page.Get(), settings.Get(), c.out, false, rect, 0, code);
    ASSERT_KELM_OK(code);
    EXPECT_EQ(whole, reference.Render(rect.left, rect.top, rect.right, rect.bottom, false))
        << Describe(ref, s, c.out, false);
    // The heights do not generally divide the rectangle, so short last bands occur too: 427 rows
    // in bands of 16 leave one of 11.
    for (const int32_t rows : {1, 3, 7, 16})
        EXPECT_EQ(Extract(page.Get(), settings.Get(), c.out, false, rect, rows, code), whole)
            << Describe(ref, s, c.out, false) << ", bands of " << rows << " rows";
}

// A band case by its page, output and scale, as a test name and in gtest's messages.
inline std::string LabelOf(const BandCase& c) {
    // Uses only letters, digits and underscores, as gtest requires of parameter names.
    return std::to_string(c.format.samplesPerPixel) + "x" + std::to_string(c.format.bitsPerSample) + "_photometric" +
           std::to_string(c.format.photometric) + "_to_" + c.out.name + "_orientation" + std::to_string(c.orientation) +
           "_scale" + std::to_string(c.num) + "_" + std::to_string(c.den);
}
// gtest finds this by argument-dependent lookup, so it must stay in the namespace of BandCase.
inline void PrintTo(const BandCase& c, std::ostream* os) { *os << LabelOf(c); }
// The index keeps names unique, as the label leaves out scaling, dither and threshold type.
inline std::string BandCaseName(const ::testing::TestParamInfo<BandCase>& info) {
    return std::to_string(info.index) + "_" + LabelOf(info.param);
}

}  // namespace Kelvane::Testing
