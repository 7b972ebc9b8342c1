/*
 * Pins the makeup of each named ColorFormat and checks that equality, hashing, emptiness and text
 * all follow from it. A table drives the named values through one parameterised test, and two
 * further tests cover how the values relate to each other and how formats without a name print.
 * Image code depends on these numbers, so a changed row means a changed contract.
 */
#include "core/ColorFormat.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <unordered_map>

namespace Kelvane {
namespace {

// The expected makeup next to the format under test. The photometric value is held as a plain
// number, so the table also pins the numeric values of the enum and not just its names.
struct NamedFormat {
    const char* name;
    ColorFormat format;
    int32_t samplesPerPixel;
    int32_t bitsPerSample;
    int32_t photometric;
};

class ColorFormatNamedValues : public ::testing::TestWithParam<NamedFormat> {};

// The makeups that the colour-format tables of the image operations rely on.
TEST_P(ColorFormatNamedValues, HaveTheMakeupTheImageTablesRequire) {
    const NamedFormat& named = GetParam();
    EXPECT_EQ(named.format.SamplesPerPixel(), named.samplesPerPixel);
    EXPECT_EQ(named.format.BitsPerSample(), named.bitsPerSample);
    EXPECT_EQ(static_cast<int32_t>(named.format.Photometric()), named.photometric);
    // Bit depth is the product of the two: Bgr has 3 samples of 8 bits, giving 24, and ABgr has 4,
    // giving 32.
    EXPECT_EQ(named.format.BitDepth(), named.samplesPerPixel * named.bitsPerSample);
    EXPECT_EQ(named.format.ToString(), named.name);
    // A format built from the three numbers equals the named one, so a format read from image data
    // can be compared directly with the constants.
    EXPECT_EQ(named.format,
              ColorFormat(named.samplesPerPixel, named.bitsPerSample, static_cast<KelPhotometric>(named.photometric)));
}

// Rgb and ARgb share photometric 2 and differ only in their sample count. The names also become
// the test names, so they must be unique and hold nothing but letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Table, ColorFormatNamedValues,
                         ::testing::Values(NamedFormat{"BlackWhite0", ColorFormat::BlackWhite0, 1, 1, 0},
                                           NamedFormat{"BlackWhite1", ColorFormat::BlackWhite1, 1, 1, 1},
                                           NamedFormat{"Gray4White0", ColorFormat::Gray4White0, 1, 4, 0},
                                           NamedFormat{"Gray4White1", ColorFormat::Gray4White1, 1, 4, 1},
                                           NamedFormat{"Gray8White0", ColorFormat::Gray8White0, 1, 8, 0},
                                           NamedFormat{"Gray8White1", ColorFormat::Gray8White1, 1, 8, 1},
                                           NamedFormat{"Palette4", ColorFormat::Palette4, 1, 4, 3},
                                           NamedFormat{"Palette8", ColorFormat::Palette8, 1, 8, 3},
                                           NamedFormat{"Rgb", ColorFormat::Rgb, 3, 8, 2},
                                           NamedFormat{"Bgr", ColorFormat::Bgr, 3, 8, 120},
                                           NamedFormat{"ARgb", ColorFormat::ARgb, 4, 8, 2},
                                           NamedFormat{"ABgr", ColorFormat::ABgr, 4, 8, 65},
                                           NamedFormat{"Empty", ColorFormat::Empty, 0, 0, 0}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(ColorFormat, NamedValuesAreAllDistinctAndOnlyEmptyIsEmpty) {
    const ColorFormat named[] = {ColorFormat::Empty,       ColorFormat::BlackWhite0, ColorFormat::BlackWhite1,
                                 ColorFormat::Gray4White0, ColorFormat::Gray4White1, ColorFormat::Gray8White0,
                                 ColorFormat::Gray8White1, ColorFormat::Palette4,    ColorFormat::Palette8,
                                 ColorFormat::Rgb,         ColorFormat::Bgr,         ColorFormat::ARgb,
                                 ColorFormat::ABgr};
    // Tests hash and equality together: two formats that compared equal would share a key, and the
    // map would end up smaller than the array.
    std::unordered_map<ColorFormat, int> asKeys;
    for (const ColorFormat& format : named) {
        ++asKeys[format];
        // Empty shares photometric 0 with BlackWhite0, so emptiness cannot be judged by that field
        // alone.
        EXPECT_EQ(format.IsEmpty(), format == ColorFormat::Empty) << format.ToString();
    }
    EXPECT_EQ(asKeys.size(), std::size(named));
    EXPECT_TRUE(ColorFormat().IsEmpty());
}

TEST(ColorFormat, AnUnnamedFormatSpellsOutItsMakeup) {
    EXPECT_EQ(ColorFormat(3, 16, KelPhotometric::Rgb).ToString(),
              "ColorFormat(SamplesPerPixel=3; BitsPerSample=16; Photometric=Rgb)");
    // No enumerator name is printed for 77, so the text falls back to the number instead of
    // failing.
    EXPECT_EQ(ColorFormat(1, 8, static_cast<KelPhotometric>(77)).ToString(),
              "ColorFormat(SamplesPerPixel=1; BitsPerSample=8; Photometric=77)");
}

}  // namespace
}  // namespace Kelvane
