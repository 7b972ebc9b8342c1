/*
 * Pins the edges of a rectangle given by location and size, its strict rule for emptiness, and the
 * exact text of rectangles, points and sizes.
 */
#include "core/Rectangle.h"

#include <gtest/gtest.h>

namespace Kelvane {
namespace {

TEST(Rectangle, EdgesFollowFromLocationAndSize) {
    const Rectangle rect(1, 2, 3, 4);
    EXPECT_EQ(rect.Left(), 1);
    EXPECT_EQ(rect.Top(), 2);
    // Right and Bottom are location plus size: 1 + 3 = 4 and 2 + 4 = 6.
    EXPECT_EQ(rect.Right(), 4);
    EXPECT_EQ(rect.Bottom(), 6);
    EXPECT_EQ(Rectangle::FromLTRB(1, 2, 4, 6), rect);
    EXPECT_EQ(Rectangle(Point(1, 2), Size(3, 4)), rect);
}

TEST(Rectangle, OnlyAllZeroIsEmpty) {
    EXPECT_TRUE(Rectangle().IsEmpty());
    EXPECT_FALSE(Rectangle(3, 3, 0, 5).IsEmpty());
    EXPECT_FALSE(Rectangle(0, 0, 0, 1).IsEmpty());
}

TEST(Rectangle, TextFormsAreTheStandardOnes) {
    EXPECT_EQ(Rectangle(1, 2, 3, 4).ToString(), "{X=1,Y=2,Width=3,Height=4}");
    EXPECT_EQ(Point(-1, 2).ToString(), "{X=-1,Y=2}");
    // Unlike the other two forms, this one has a blank after the comma.
    EXPECT_EQ(Size(3, 4).ToString(), "{Width=3, Height=4}");
}

}  // namespace
}  // namespace Kelvane
