// Mapping rectangles of a page into the coordinates of the page as it is displayed.
#pragma once

#include "core/CoreApi.h"

#include "core/KelOrientation.h"
#include "core/Rational.h"
#include "core/Rectangle.h"
#include "core/Size.h"

namespace Kelvane {

class KELCORE_API Transformation {
public:
    Transformation() = delete;

    // `rect`, given in the coordinates of the stored page of size `pageSize`, as it lies on that
    // page displayed in `orientation`. Quarter turns exchange width and height. An orientation
    // without a name leaves the rectangle as it is. Throws ArgumentError when the result does not
    // fit 32-bit coordinates.
    static Rectangle RotateRectangle(const Rectangle& rect, KelOrientation orientation, const Size& pageSize);

    // `rect` scaled by `xScale` horizontally and `yScale` vertically. The edges are scaled and
    // rounded down, so rectangles that meet on the page still meet after scaling and the whole page
    // scales to exactly the scaled page. Throws ArgumentError for a scale with denominator 0 or a
    // result that does not fit 32-bit coordinates.
    static Rectangle ScaleRectangle(const Rectangle& rect, Rational xScale, Rational yScale);
};

}  // namespace Kelvane
