// The image data of a PDF page as its stream holds it: CCITT Group 4 for bilevel pages, Flate for
// grey and colour ones.
#pragma once

#include "Formats.h"

#include <cstdint>
#include <vector>

namespace keltiff::pdf {

// CCITT Group 4 data of a bilevel page whose set bits are black: libtiff's fax encoder writes a
// one-strip TIFF in memory, whose raw strip is the data.
std::vector<uint8_t> EncodeG4(const PageLayout& layout, const std::vector<uint8_t>& blackIsOne);

// The bytes as a zlib (Flate) stream.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data);

}  // namespace keltiff::pdf
