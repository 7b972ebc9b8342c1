/*
 * Checks how Color compares, stores and names itself. A named colour is equal only to itself, even
 * when a built colour has the same four bytes, so code that cares about the bytes has to compare
 * ToArgb.
 */
#include "core/Color.h"

#include <gtest/gtest.h>

namespace Kelvane {
namespace {

TEST(Color, NamedColoursDifferFromTheSameNumbersBuiltByHand) {
    const Color builtWhite = Color::FromArgb(255, 255, 255, 255);
    EXPECT_NE(Color::White(), builtWhite);
    EXPECT_NE(Color::Black(), Color::FromArgb(255, 0, 0, 0));
    EXPECT_EQ(Color::White().ToArgb(), builtWhite.ToArgb());
    EXPECT_TRUE(Color::White().IsNamed());
    EXPECT_FALSE(builtWhite.IsNamed());
}

TEST(Color, NamedColoursEqualOnlyThemselvesAndBuiltOnesCompareByBytes) {
    EXPECT_EQ(Color::White(), Color::White());
    EXPECT_NE(Color::White(), Color::Black());
    // The form with three arguments sets alpha to 255. In the packed form alpha is the top byte,
    // so 0xFF123456 gives the same colour.
    EXPECT_EQ(Color::FromArgb(0x12, 0x34, 0x56), Color::FromArgb(255, 0x12, 0x34, 0x56));
    EXPECT_EQ(Color::FromArgb(0xFF123456u), Color::FromArgb(0x12, 0x34, 0x56));
    EXPECT_NE(Color::FromArgb(254, 0x12, 0x34, 0x56), Color::FromArgb(0x12, 0x34, 0x56));
}

TEST(Color, KeepsItsBytesAndNamesItself) {
    // Four different bytes, so that two swapped channels would show up.
    const Color color = Color::FromArgb(1, 2, 3, 4);
    EXPECT_EQ(color.A(), 1);
    EXPECT_EQ(color.R(), 2);
    EXPECT_EQ(color.G(), 3);
    EXPECT_EQ(color.B(), 4);
    EXPECT_EQ(color.ToArgb(), 0x01020304u);
    EXPECT_EQ(color.Name(), "01020304");
    EXPECT_EQ(Color::Black().Name(), "Black");
    EXPECT_EQ(Color::White().ToString(), "Color [White]");
    EXPECT_EQ(color.ToString(), "Color [A=1, R=2, G=3, B=4]");
    EXPECT_EQ(Color().ToArgb(), 0u);
}

}  // namespace
}  // namespace Kelvane
