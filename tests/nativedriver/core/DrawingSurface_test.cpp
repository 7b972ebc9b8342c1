/*
 * Checks pixel storage, clipping and size checks of DrawingSurface, both when it owns its pixels
 * and when it is a view over the caller's memory. Pixels are four bytes in the order red, green,
 * blue, alpha, with rows a stride apart. Drawing outside the surface is ignored, while a size that
 * does not fit is refused at construction.
 */
#include "core/DrawingSurface.h"

#include "core/Exceptions.h"

#include <gtest/gtest.h>

#include <climits>
#include <vector>

namespace Kelvane {
namespace {

const Color kRed = Color::FromArgb(255, 0, 0);
const Color kBlue = Color::FromArgb(0, 0, 255);

TEST(DrawingSurface, StartsWithTheBackgroundAndStoresPixelsAsRgba) {
    DrawingSurface surface(3, 2, Color::White());
    EXPECT_EQ(surface.Pixels().size(), 24u);
    EXPECT_EQ(surface.GetPixel(2, 1), Color::FromArgb(255, 255, 255, 255));  // read back as a built colour
    // FromArgb takes alpha first but the surface stores it last: pixel (1, 0) starts at byte 4 and
    // holds 1, 2, 3, 4.
    surface.SetPixel(1, 0, Color::FromArgb(4, 1, 2, 3));
    EXPECT_EQ(surface.Pixels()[4], 1);
    EXPECT_EQ(surface.Pixels()[5], 2);
    EXPECT_EQ(surface.Pixels()[6], 3);
    EXPECT_EQ(surface.Pixels()[7], 4);
}

TEST(DrawingSurface, FillAndOutlineAreClippedToTheSurface) {
    DrawingSurface surface(4, 4);
    // Starting at -2 with a size of 4, the rectangle covers -2 to 1, so (1, 1) is filled and (2,
    // 2) is not.
    surface.FillRectangle(kRed, Rectangle(-2, -2, 4, 4));
    EXPECT_EQ(surface.GetPixel(1, 1), kRed);
    EXPECT_EQ(surface.GetPixel(2, 2), Color());
    // The outline stays within the rectangle: from 1 with a width of 3, the last column is 3.
    surface.DrawRectangle(kBlue, Rectangle(1, 1, 3, 3));
    EXPECT_EQ(surface.GetPixel(1, 1), kBlue);
    EXPECT_EQ(surface.GetPixel(3, 3), kBlue);
    EXPECT_EQ(surface.GetPixel(2, 2), Color());  // inside the outline
    surface.SetPixel(4, 0, kRed);
    surface.SetPixel(-1, 0, kRed);
    EXPECT_EQ(surface.GetPixel(4, 0), Color());
}

TEST(DrawingSurface, RectanglesAtTheEdgesOfTheNumberRangeDrawNothingAndDoNotWrap) {
    DrawingSurface surface(4, 4);
    surface.FillRectangle(kRed, Rectangle(INT_MAX, INT_MAX, INT_MAX, INT_MAX));
    // The right edge, INT_MIN + INT_MAX, is -1, left of the surface. In the fill above, INT_MAX +
    // INT_MAX would wrap to -2 in 32 bits.
    surface.DrawRectangle(kRed, Rectangle(INT_MIN, INT_MIN, INT_MAX, INT_MAX));
    surface.FillRectangle(kRed, Rectangle(2, 2, -5, -5));
    for (int32_t y = 0; y < 4; ++y)
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(surface.GetPixel(x, y), Color()) << x << "," << y;
}

TEST(DrawingSurface, AViewDrawsIntoTheCallersMemoryAndLeavesRowPaddingAlone) {
    std::vector<uint8_t> memory(2 * 12 - 4, 0xAA);  // two rows of stride 12, the last without padding
    DrawingSurface view(memory, 2, 2, 12);
    view.Clear(kBlue);
    EXPECT_EQ(memory[0], 0);
    EXPECT_EQ(memory[2], 255);
    EXPECT_EQ(memory[8], 0xAA);  // padding of the first row
    // The second row starts at byte 12, and its byte 7 is the alpha of the second pixel.
    EXPECT_EQ(memory[12 + 7], 255);
}

TEST(DrawingSurface, RefusesSizesThatDoNotFit) {
    std::vector<uint8_t> memory(16);
    EXPECT_THROW(DrawingSurface(-1, 2), ArgumentError);
    EXPECT_THROW(DrawingSurface(memory, 2, 2, 7), ArgumentError);  // stride shorter than a row
    EXPECT_THROW(DrawingSurface(memory, 2, 3, 8), ArgumentError);  // three rows do not fit
    // Two rows of 8 bytes use exactly the 16 available.
    EXPECT_NO_THROW(DrawingSurface(memory, 2, 2, 8));
    EXPECT_NO_THROW(DrawingSurface(memory, 0, 0, 0));
}

}  // namespace
}  // namespace Kelvane
