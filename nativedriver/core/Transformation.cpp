/*
 * Turns and scales page rectangles. Edges are computed in 64 bits and narrowed by Checked as the
 * result is built, so an overflow ends in ArgumentError instead of a wrapped coordinate. Turning
 * moves the position and may swap the sides, while scaling works on the four edges and derives the
 * size from them.
 */
#include "core/Transformation.h"

#include "core/Exceptions.h"

#include <limits>

namespace Kelvane {

namespace {

// An edge or length computed in 64 bits, back in 32 bits.
int32_t Checked(int64_t value) {
    if (value < std::numeric_limits<int32_t>::min() || value > std::numeric_limits<int32_t>::max())
        throw ArgumentError("rectangle: the transformed rectangle does not fit 32-bit coordinates");
    return static_cast<int32_t>(value);
}

int64_t FloorDivide(int64_t dividend, int64_t divisor) {
    // Division in C++ truncates toward zero, so a negative quotient with a remainder is lowered by
    // one: -7 / 2 truncates to -3 and gives -4, while -8 / 2 stays -4.
    const int64_t quotient = dividend / divisor;
    return (dividend % divisor != 0 && (dividend < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

int64_t ScaleEdge(int64_t edge, Rational scale) {
    int64_t product = 0;
    if (__builtin_mul_overflow(edge, int64_t{scale.Numerator()}, &product))
        throw ArgumentError("rectangle: the scaled rectangle does not fit 32-bit coordinates");
    return FloorDivide(product, scale.Denominator());
}

}  // namespace

Rectangle Transformation::RotateRectangle(const Rectangle& rect, KelOrientation orientation, const Size& pageSize) {
    const int64_t x = rect.X(), y = rect.Y(), w = rect.Width(), h = rect.Height();
    const int64_t pageWidth = pageSize.Width(), pageHeight = pageSize.Height();
    // Displayed x and y of the rectangle's corner nearest the display origin; the size follows
    // from whether the orientation exchanges rows and columns.
    int64_t left = x, top = y;
    bool exchanged = false;
    switch (orientation) {
        case KelOrientation::TopLeft: break;
        // On a page 100 wide, x = 10 and w = 30 end at 40, so the mirrored rectangle starts at 60.
        case KelOrientation::TopRight: left = pageWidth - (x + w); break;
        case KelOrientation::BottomRight:
            left = pageWidth - (x + w);
            top = pageHeight - (y + h);
            break;
        case KelOrientation::BottomLeft: top = pageHeight - (y + h); break;
        // The first row becomes a column from here on.
        case KelOrientation::LeftTop:
            left = y;
            top = x;
            exchanged = true;
            break;
        // On a 100 x 200 page, the rectangle at (10, 20) sized 30 x 40 lands at (140, 10) sized 40
        // x 30.
        case KelOrientation::RightTop:
            left = pageHeight - (y + h);
            top = x;
            exchanged = true;
            break;
        case KelOrientation::RightBottom:
            left = pageHeight - (y + h);
            top = pageWidth - (x + w);
            exchanged = true;
            break;
        case KelOrientation::LeftBottom:
            left = y;
            top = pageWidth - (x + w);
            exchanged = true;
            break;
    }
    return exchanged ? Rectangle(Checked(left), Checked(top), rect.Height(), rect.Width())
                     : Rectangle(Checked(left), Checked(top), rect.Width(), rect.Height());
}

Rectangle Transformation::ScaleRectangle(const Rectangle& rect, Rational xScale, Rational yScale) {
    if (xScale.Denominator() == 0) throw ArgumentError("xScale: the denominator is 0");
    if (yScale.Denominator() == 0) throw ArgumentError("yScale: the denominator is 0");
    // With scale 1/2, edges 3 and 6 become 1 and 3, giving width 2. Scaling the width 3 by itself
    // would give 1 and leave a gap before a neighbour starting at 6.
    const int64_t left = ScaleEdge(rect.Left(), xScale);
    const int64_t top = ScaleEdge(rect.Top(), yScale);
    // Widened before the addition, because x plus width can exceed 32 bits.
    const int64_t right = ScaleEdge(int64_t{rect.X()} + rect.Width(), xScale);
    const int64_t bottom = ScaleEdge(int64_t{rect.Y()} + rect.Height(), yScale);
    // The size needs its own check: edges at -2000000000 and 2000000000 both fit, but their
    // distance does not.
    return Rectangle(Checked(left), Checked(top), Checked(right - left), Checked(bottom - top));
}

}  // namespace Kelvane
