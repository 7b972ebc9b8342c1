/*
 * Checks Transformation's rectangle arithmetic against figures worked out by hand: moving a
 * rectangle from the stored page to the displayed page, and scaling it by rational factors. One
 * table of RotateCase values drives both rotation tests, first with a small rectangle and then
 * with the whole page. The scaling tests pin down that edges are rounded, not sizes, and the last
 * test covers refused input.
 */
#include "core/Transformation.h"

#include "core/Exceptions.h"

#include <gtest/gtest.h>

#include <climits>
#include <string>

namespace Kelvane {
namespace {

// `expected` is in displayed-page coordinates, so the four orientations that swap the axes have 10
// x 20 here instead of 20 x 10.
struct RotateCase {
    KelOrientation orientation;
    Rectangle expected;
};

class RotateRectangle : public ::testing::TestWithParam<RotateCase> {};

// A rectangle of 20 x 10 at (10, 5) on a stored page of 100 x 50.
TEST_P(RotateRectangle, MapsTheRectangleOntoTheDisplayedPage) {
    EXPECT_EQ(Transformation::RotateRectangle(Rectangle(10, 5, 20, 10), GetParam().orientation, Size(100, 50)),
              GetParam().expected);
}

TEST_P(RotateRectangle, MapsTheWholePageOntoTheWholeDisplayedPage) {
    const Rectangle page =
        Transformation::RotateRectangle(Rectangle(0, 0, 100, 50), GetParam().orientation, Size(100, 50));
    // The table holds no page size, so the swap is read off the expected width. This works only
    // while the sample rectangle is not square.
    const bool turned = GetParam().expected.Width() == 10;
    EXPECT_EQ(page, turned ? Rectangle(0, 0, 50, 100) : Rectangle(0, 0, 100, 50));
}

// A mirrored x is 100 - 10 - 20 = 70 and a mirrored y is 50 - 5 - 10 = 35. The value 0 must act
// like TopLeft. ToString supplies the test names, so each value needs its own text of letters,
// digits or underscores.
INSTANTIATE_TEST_SUITE_P(Orientations, RotateRectangle,
                         ::testing::Values(RotateCase{KelOrientation::TopLeft, Rectangle(10, 5, 20, 10)},
                                           RotateCase{KelOrientation::TopRight, Rectangle(70, 5, 20, 10)},
                                           RotateCase{KelOrientation::BottomRight, Rectangle(70, 35, 20, 10)},
                                           RotateCase{KelOrientation::BottomLeft, Rectangle(10, 35, 20, 10)},
                                           RotateCase{KelOrientation::LeftTop, Rectangle(5, 10, 10, 20)},
                                           RotateCase{KelOrientation::RightTop, Rectangle(35, 10, 10, 20)},
                                           RotateCase{KelOrientation::RightBottom, Rectangle(35, 70, 10, 20)},
                                           RotateCase{KelOrientation::LeftBottom, Rectangle(5, 70, 10, 20)},
                                           RotateCase{static_cast<KelOrientation>(0), Rectangle(10, 5, 20, 10)}),
                         [](const auto& testCase) { return ToString(testCase.param.orientation); });

TEST(Transformation, QuarterTurnsAddUpLikeTurns) {
    // Turning the displayed page clockwise again: RightTop twice is BottomRight.
    const Size page(100, 50);
    const Rectangle once = Transformation::RotateRectangle(Rectangle(10, 5, 20, 10), KelOrientation::RightTop, page);
    // The first turn gives (35, 10, 10, 20) on a page now 50 x 100, so the second needs the
    // swapped size: x = 100 - 10 - 20 = 70, y = 35.
    const Rectangle twice = Transformation::RotateRectangle(once, KelOrientation::RightTop, Size(50, 100));
    EXPECT_EQ(twice, Transformation::RotateRectangle(Rectangle(10, 5, 20, 10), KelOrientation::BottomRight, page));
}

TEST(Transformation, ScaleRoundsTheEdgesDown) {
    // Top 5/2 becomes 2 and bottom 15/2 becomes 7, which leaves a height of 5.
    EXPECT_EQ(Transformation::ScaleRectangle(Rectangle(10, 5, 20, 10), Rational(1, 2), Rational(1, 2)),
              Rectangle(5, 2, 10, 5));
    EXPECT_EQ(Transformation::ScaleRectangle(Rectangle(10, 5, 20, 10), Rational(3, 2), Rational(3, 2)),
              Rectangle(15, 7, 30, 15));
    EXPECT_EQ(Transformation::ScaleRectangle(Rectangle(0, 0, 101, 3), Rational(1, 3), Rational(1, 1)),
              Rectangle(0, 0, 33, 3));
    // Down means towards minus infinity: the edges -3/2 and -1/2 become -2 and -1, where
    // truncation would give -1 and 0. The bottom edge 1/2 becomes 0, so the height vanishes.
    EXPECT_EQ(Transformation::ScaleRectangle(Rectangle(-3, 0, 2, 1), Rational(1, 2), Rational(1, 2)),
              Rectangle(-2, 0, 1, 0));
}

TEST(Transformation, RectanglesThatMeetStillMeetAfterScaling) {
    // Both rectangles round the shared edge 3/2 to 1, giving widths 1 and 2. Rounding each width
    // by itself would give 1 + 1 and lose a column.
    const Rectangle left = Transformation::ScaleRectangle(Rectangle(0, 0, 3, 1), Rational(1, 2), Rational(1, 1));
    const Rectangle right = Transformation::ScaleRectangle(Rectangle(3, 0, 3, 1), Rational(1, 2), Rational(1, 1));
    EXPECT_EQ(left.Right(), right.Left());
    EXPECT_EQ(left.Width() + right.Width(), 3);
}

TEST(Transformation, RefusesAZeroDenominatorAndResultsBeyondThirtyTwoBits) {
    EXPECT_THROW(Transformation::ScaleRectangle(Rectangle(0, 0, 1, 1), Rational(1, 0), Rational(1, 1)), ArgumentError);
    EXPECT_THROW(Transformation::ScaleRectangle(Rectangle(0, 0, 1, 1), Rational(1, 1), Rational(0, 0)), ArgumentError);
    EXPECT_THROW(Transformation::ScaleRectangle(Rectangle(INT_MAX - 1, 0, 1, 1), Rational(2, 1), Rational(1, 1)),
                 ArgumentError);
    // The mirrored x would be INT_MAX - INT_MIN - 1 = 2^32 - 2, which does not fit.
    EXPECT_THROW(
        Transformation::RotateRectangle(Rectangle(INT_MIN, 0, 1, 1), KelOrientation::TopRight, Size(INT_MAX, 1)),
        ArgumentError);
}

}  // namespace
}  // namespace Kelvane
