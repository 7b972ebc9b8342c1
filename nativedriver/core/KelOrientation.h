// How a stored page is turned for display: the numbers of the TIFF tag Orientation (274). Each
// name says where the page's first row and first column appear on the display (TopLeft: first row
// at the top, first column at the left, i.e. upright).
#pragma once

#include "core/CoreApi.h"

#include <cstdint>
#include <string>

namespace Kelvane {

enum class KelOrientation : int32_t {
    TopLeft = 1,      // upright
    TopRight = 2,     // mirrored left to right
    BottomRight = 3,  // turned by half a turn
    BottomLeft = 4,   // mirrored top to bottom
    LeftTop = 5,      // mirrored along the main diagonal
    RightTop = 6,     // turned a quarter turn clockwise
    RightBottom = 7,  // mirrored along the other diagonal
    LeftBottom = 8,   // turned a quarter turn counter-clockwise
};

// The member name ("TopLeft"), or the number of a value without a name.
KELCORE_API std::string ToString(KelOrientation orientation);

}  // namespace Kelvane
