// A small 5 x 7 bitmap font for the marks that the virtual scanner prints on its test pages.
#pragma once

#include <array>
#include <cstdint>

namespace virtualscanner {

inline constexpr int kGlyphColumns = 5;
inline constexpr int kGlyphRows = 7;
// Columns of one character cell: the glyph and one column of space.
inline constexpr int kCellColumns = kGlyphColumns + 1;

// One glyph: seven rows of five bits, the most significant of the five is the leftmost column.
using GlyphRows = std::array<uint8_t, kGlyphRows>;

// The glyph of `character`; digits, capital letters (small letters are printed as capitals),
// space and a few punctuation marks. Any other character gives a blank glyph.
const GlyphRows& GlyphOf(char character) noexcept;

}  // namespace virtualscanner
