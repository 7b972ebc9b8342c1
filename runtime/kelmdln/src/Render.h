// The renderer: pixels of a page as a settings block shows them, for any output rectangle, in any
// native format code; and the painter and point transforms built on it.
#pragma once

#include <array>
#include <cstdint>

#include "Geometry.h"
#include "Page.h"
#include "Settings.h"

namespace kelmdln {

// The view of `page` under `settings`; refuses a scale numerator of 0. An axis that the settings'
// scale shows in less than one pixel gets the scale that shows it in exactly one.
View ViewOf(const Page& page, const SettingsBlock& settings);

// The 8-bit transfer curve of each channel (red, green, blue) for the block's brightness,
// contrast and inversion; identity for the neutral values.
using ChannelCurves = std::array<std::array<uint8_t, 256>, 3>;
ChannelCurves CurvesOf(const SettingsBlock& settings);

// Writes the output rectangle `rect` (output coordinates) of `page` under `settings` in the format
// of `formatCode` to `dest`, rows `bytesPerLine` apart (0: packed). `invert` inverts what is
// written. The caller holds the page's lock; the page is complete.
void Extract(const Page& page, const SettingsBlock& settings, int32_t formatCode, bool invert, const Rect64& rect,
             uint8_t* dest, int64_t bytesPerLine);

// Packed bytes of one output row of `width` pixels in the format of `formatCode`; refuses a code
// that is not one of the KELM_FORMAT_ codes.
int64_t OutputRowBytes(int32_t formatCode, int64_t width);

}  // namespace kelmdln
