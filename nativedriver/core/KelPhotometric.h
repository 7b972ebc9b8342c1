// The photometric interpretation of image samples: the numbers of the TIFF tag
// PhotometricInterpretation (262), plus two numbers of this system for blue-first sample orders.
// The image-page library receives these numbers unchanged.
#pragma once

#include "core/CoreApi.h"

#include <cstdint>
#include <string>

namespace Kelvane {

enum class KelPhotometric : int32_t {
    WhiteIsZero = 0,  // grey and bilevel data, 0 is white
    BlackIsZero = 1,  // grey and bilevel data, 0 is black
    Rgb = 2,          // red, green, blue (and alpha first, for four samples)
    Palette = 3,      // indexes into a colour map
    TransparencyMask = 4,
    Separated = 5,  // CMYK
    YCbCr = 6,
    CieLab = 8,
    ABgr = 65,  // four samples, blue first
    Bgr = 120,  // three samples, blue first
};

// The member name ("BlackIsZero"), or the number of a value without a name.
KELCORE_API std::string ToString(KelPhotometric photometric);

}  // namespace Kelvane
