// Pages shown 1:1 whose bytes are the output's: bilevel bits copied or turned in 8 x 8 blocks,
// and quarter turns of grey and RGB rows in tiles.
#pragma once

#include <cstdint>

#include "RenderContext.h"

namespace kelmdln {

// The output bit that a page bit of 1 and of 0 becomes, and the overscan's, with the curve, the
// level and the inversion of the output applied.
struct BilevelBits {
    bool ofOne;
    bool ofZero;
    bool overscan;
};

// Writes every row of `target` from a bilevel page shown 1:1 as bilevel; `inPage` is the part of
// the target's rectangle that lies on the output page.
void CopyBilevelRows(const Source& source, const Target& target, const Rect64& inPage, BilevelBits bits,
                     Scratch& scratch) noexcept;

// Writes the pixels of `inPage` (not empty) from a page whose bytes are the working samples (1 or
// 3 bytes a pixel) and whose view exchanges rows and columns at scale 1; `first` is where the
// output pixel at (inPage.left, inPage.top) goes, rows `bytesPerLine` apart.
void TurnPlainRows(const Source& source, const Rect64& inPage, uint8_t* first, int64_t bytesPerLine) noexcept;

}  // namespace kelmdln
