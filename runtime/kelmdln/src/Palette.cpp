/*
 * Reorders colours between the planar colour map, all reds then greens then blues, and one array
 * per colour, and derives the palette that a page shows. Palette objects copy ranges in and out
 * after bounds checks; PaletteOfPage unpacks the map of a palette page or builds a ramp for a grey
 * one. No lock is taken here.
 */
#include "Palette.h"

#include <algorithm>

#include "EntryGuard.h"
#include "Page.h"
#include <kelmdln/kelmdln.h>

namespace kelmdln {

namespace {

// Takes 64 bits so that SetColors can pass the sum of two int32_t values without overflow.
void CheckCount(const char* name, int64_t count) {
    if (count < 0 || count > KELM_MAX_PALETTE_COLORS)
        Fail(KEL_ERR_PARAM, "{0} {1} is outside 0..{2}", name, count, int{KELM_MAX_PALETTE_COLORS});
}

// Bits per sample of the pixels a grey or palette format code writes: 1, 4 or 8.
int32_t IndexBitsOf(int32_t formatCode) {
    const uint32_t kind = (static_cast<uint32_t>(formatCode) >> 20) & 0xFu;  // 0 grey, 2 palette
    // The field holds the bits less one: 0x07200000 gives kind 2 and 7 + 1 = 8 bits.
    const uint32_t bits = ((static_cast<uint32_t>(formatCode) >> 24) & 0x7u) + 1;
    if ((kind != 0 && kind != 2) || (bits != 1 && bits != 4 && bits != 8))
        Fail(KEL_ERR_COLOR, "format {0:#x} is not a grey or palette format: it has no palette", formatCode);
    return static_cast<int32_t>(bits);
}

}  // namespace

// Rounds to nearest: 128 gives 0 and 129 gives 1. A value made by To16Bits, v * 257, comes back as
// exactly v.
uint8_t To8Bits(uint16_t value) noexcept { return static_cast<uint8_t>((uint32_t{value} * 255 + 32767) / 65535); }

void Palette::Resize(int32_t count) {
    CheckCount("colour count", count);
    m_Colors.resize(static_cast<size_t>(count), Color16{0, 0, 0});
}

void Palette::GetColors(int32_t start, int32_t count, uint16_t* entries) const {
    if (start < 0 || count < 0 || start > Count() || count > Count() - start)
        Fail(KEL_ERR_PARAM, "colours {0} to {1} are not among the {2} colours", start, int64_t{start} + count - 1,
             Count());
    if (count == 0) return;
    Required(entries, "entries");
    for (int32_t i = 0; i < count; ++i) {
        const Color16& color = m_Colors[static_cast<size_t>(start + i)];
        // With count 4, colour 1 of the range has its red in entry 1, its green in 5 and its blue
        // in 9.
        for (int channel = 0; channel < 3; ++channel) entries[channel * count + i] = color[channel];
    }
}

void Palette::SetColors(int32_t start, int32_t count, const uint16_t* entries) {
    if (start < 0 || count < 0) Fail(KEL_ERR_PARAM, "start {0}, count {1}: neither may be negative", start, count);
    CheckCount("end of the colours written", int64_t{start} + count);
    if (count == 0) return;
    Required(entries, "entries");
    // Writing past the end grows the palette; colours between the old end and `start` become
    // black.
    if (start + count > Count()) Resize(start + count);
    for (int32_t i = 0; i < count; ++i) {
        Color16& color = m_Colors[static_cast<size_t>(start + i)];
        for (int channel = 0; channel < 3; ++channel) color[channel] = entries[channel * count + i];
    }
}

std::vector<Color16> ColorsOfColorMap(const std::vector<uint16_t>& colorMap) {
    const size_t n = colorMap.size() / 3;
    std::vector<Color16> colors(n);
    for (size_t i = 0; i < n; ++i) colors[i] = {colorMap[i], colorMap[n + i], colorMap[2 * n + i]};
    return colors;
}

std::vector<Color16> PaletteOfPage(const Page& page, int32_t formatCode) {
    const int32_t bits = IndexBitsOf(formatCode);
    const size_t entries = size_t{1} << bits;
    const PixelFormat format = page.Format();
    if (format.IsPalette()) {
        if (page.ColorMap().empty()) Fail(KEL_ERR_NOTFOUND, "the palette page has no colour map (tag 320)");
        auto colors = ColorsOfColorMap(page.ColorMap());
        // Only shortens: a map with fewer colours than the format can index keeps its length.
        colors.resize(std::min(colors.size(), entries));
        return colors;
    }
    if (!format.IsGrey())
        Fail(KEL_ERR_COLOR, "a page of {0} samples with photometric {1} has no palette", format.samplesPerPixel,
             format.photometric);
    std::vector<Color16> ramp(entries);
    const auto top = static_cast<uint32_t>(entries - 1);
    for (uint32_t i = 0; i <= top; ++i) {
        const uint32_t level = format.photometric == KELM_PHOTOMETRIC_WHITE_IS_ZERO ? top - i : i;
        // For 4 bits, index 5 gives 5 * 65535 / 15 = 21845; with white-is-zero its level is 10,
        // which gives 43690. The division is exact for 1, 4 and 8 bits.
        const auto grey = static_cast<uint16_t>(level * 65535u / top);
        ramp[i] = {grey, grey, grey};
    }
    return ramp;
}

}  // namespace kelmdln
