// Palette objects, the conversions between TIFF colour maps and 8-bit colours, and the palette
// that a page shows in a given format.
#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <vector>

namespace kelmdln {

class Page;

using Color16 = std::array<uint16_t, 3>;  // red, green, blue

class Palette {
public:
    std::mutex& Lock() const noexcept { return m_Lock; }

    int32_t Count() const noexcept { return static_cast<int32_t>(m_Colors.size()); }
    void Resize(int32_t count);
    // Colours start .. start + count - 1 in the TIFF arrangement (count reds, greens, blues).
    void GetColors(int32_t start, int32_t count, uint16_t* entries) const;
    void SetColors(int32_t start, int32_t count, const uint16_t* entries);
    void Assign(std::vector<Color16> colors) noexcept { m_Colors = std::move(colors); }

private:
    mutable std::mutex m_Lock;
    std::vector<Color16> m_Colors;
};

uint8_t To8Bits(uint16_t value) noexcept;
constexpr uint16_t To16Bits(uint8_t value) noexcept { return static_cast<uint16_t>(value * 257); }

// The colours of a TIFF colour map of 3 x n entries.
std::vector<Color16> ColorsOfColorMap(const std::vector<uint16_t>& colorMap);

// The colours that `page` shows in the format of `formatCode` (a KELM_FORMAT_ code): the colour map
// of a palette page, cut to the 2^bits colours the format can index; a grey ramp of 2^bits colours
// for a grey page, in the page's photometric order. KEL_ERR_COLOR for a format that is not a grey
// or palette format, or for a colour page. The caller holds the page's lock.
std::vector<Color16> PaletteOfPage(const Page& page, int32_t formatCode);

}  // namespace kelmdln
