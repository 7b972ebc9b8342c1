// Extraction, painting and the point transforms of libkelmdln as a whole, checked against the
// reference of RenderReference.h; the tests of each stage stand beside it (Resample_test.cpp,
// Threshold_test.cpp, Turn_test.cpp, OutputRows_test.cpp).
#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "Geometry.h"
#include "RenderReference.h"

namespace Kelvane::Testing {
namespace {

// ---- Extraction against the reference ---------------------------------------------------------------

constexpr PageFormat kPageFormats[] = {{1, 1, 0},   {1, 1, 1},  {1, 4, 1}, {1, 8, 0},  {1, 8, 1},
                                       {1, 16, 1},  {1, 4, 3},  {1, 8, 3}, {3, 4, 2},  {3, 8, 2},
                                       {3, 8, 120}, {3, 16, 2}, {4, 8, 2}, {4, 8, 65}, {4, 16, 65}};

// Factors from page to output as fractions, one for each axis, so that 2/5 across can meet 1/3
// down in one case.
struct ScaleCase {
    int64_t xNum, xDen, yNum, yDen;
};
// Reductions, enlargements and mixes of the two, such as 2/1 across with 1/3 down. The last entry
// is 1/4 left unreduced as 2/8, which must extract correctly in that form too.
constexpr ScaleCase kScales[] = {{1, 1, 1, 1}, {1, 2, 1, 2}, {1, 4, 1, 4}, {1, 8, 1, 8}, {2, 5, 1, 3},
                                 {3, 2, 3, 2}, {2, 1, 1, 3}, {5, 3, 2, 7}, {2, 8, 2, 8}};

// Takes one page format per test, so a failure names the format and the other formats still run.
class ExtractionAgrees : public ::testing::TestWithParam<PageFormat> {};

TEST_P(ExtractionAgrees, WithTheReferenceForEveryFormatOrientationAndScale) {
    const PageFormat format = GetParam();
    // Counts the combinations across all three loops and is never reset, so a combination's
    // settings follow from its place in the tables. Adding or moving an output or a scale changes
    // the mix of every combination after it.
    uint32_t variant = 0;
    for (const OutCase& out : kOutputs) {
        // 37 pixels do not fill whole bytes at 1 or 4 bits per sample, so the rows of those pages
        // end in a partly used byte. The seed depends on the output, and a rerun therefore sees
        // the same pages.
        const RefPage ref = RandomPage(format, 37, 29, static_cast<uint32_t>(out.code) + 3);
        OwnedPage page = LibraryPage(ref);
        for (int32_t orientation = 1; orientation <= 8; ++orientation) {
            for (const ScaleCase& scale : kScales) {
                ++variant;
                RefSettings s;
                s.orientation = orientation;
                s.xNum = scale.xNum, s.xDen = scale.xDen, s.yNum = scale.yNum, s.yDen = scale.yDen;
                // Each combination gets its own mix of the other settings.
                s.scaling = variant % 3 == 0 ? 0 : TAG_SCALING_SMOOTHING | (variant % 2 == 0 ? TAG_SCALING_BINARY : 0);
                // This inversion belongs to the settings, while invert below is an argument of the
                // call. The divisors 5 and 3 let them occur apart and together: variant 6 sets
                // only this one, variant 4 only the argument, variant 1 both.
                s.invertTag = variant % 5 == 1 ? 1 : 0;
                s.dither = variant % 4 == 2 ? 1 : 0;
                s.overscan = variant % 2 == 0 ? 0x00FF8020u : 0x00FFFFFFu;
                // A variant of the form 6k + 3 is divisible by 3, so contrast and brightness
                // always meet scaling 0 and an invert argument of false.
                if (variant % 6 == 3) s.contrast = {200, 90, 160}, s.brightness = {100, 140, 180};
                // Remainders 4, 5 and 6 give threshold types 1, 2 and 3; the other four leave the
                // defaults of RefSettings. Variant 5 gets type 2 with mode 90, variant 6 type 3
                // with mode 0.
                if (out.kind == Out::Bilevel && variant % 7 >= 4) {
                    s.thresholdType = static_cast<int32_t>(variant % 7) - 3;  // 1, 2, 3
                    s.thresholdMode = variant % 2 == 0 ? 0 : 90;
                }
                const bool invert = variant % 3 == 1;
                // Built before the rectangle, because the output size after turning and scaling is
                // taken from the reference and not from the library.
                const Reference reference(ref, s, out);
                OwnedSettings settings = LibrarySettings(s);
                // Past the page on every side, so the overscan shows.
                const RECT rect{-3, -2, static_cast<int32_t>(reference.OutW()) + 4,
                                static_cast<int32_t>(reference.OutH()) + 3};
                int32_t code = 0;
                const auto got = Extract(page.Get(), settings.Get(), out, invert, rect, 0, code);
                // A page with several samples per pixel has no palette to hand on, so a palette
                // output must be refused. One-sample pages go on to the comparison for these
                // outputs as well.
                const bool colourPagePalette = IsPaletteOut(out.kind) && format.samplesPerPixel > 1;
                if (colourPagePalette) {
                    EXPECT_EQ(code, KEL_ERR_COLOR) << Describe(ref, s, out, invert);
                    continue;
                }
                ASSERT_KELM_OK(code);
                const auto want = reference.Render(rect.left, rect.top, rect.right, rect.bottom, invert);
                if (got != want) {
                    // Rows are packed, each rounded up to whole bytes. At 1:1 and orientation 1
                    // the rectangle is 37 + 7 = 44 pixels wide: 6 bytes at 1 bit per pixel, 132 at
                    // 24 bits.
                    const int64_t rowBytes = ((rect.right - rect.left) * int64_t{out.bits} + 7) / 8;
                    size_t at = 0;
                    while (got[at] == want[at]) ++at;
                    // FAIL leaves the test body, so a format reports its first differing
                    // combination and stops. The byte offset is split by the row length: offset
                    // 140 in rows of 132 bytes is row 1, byte 8.
                    FAIL() << Describe(ref, s, out, invert) << ": first difference at row "
                           << static_cast<int64_t>(at) / rowBytes << ", byte " << static_cast<int64_t>(at) % rowBytes
                           << ": got " << int{got[at]} << ", want " << int{want[at]};
                }
            }
        }
    }
}

INSTANTIATE_TEST_SUITE_P(EveryPageFormat, ExtractionAgrees, ::testing::ValuesIn(kPageFormats),
                         [](const ::testing::TestParamInfo<PageFormat>& param) {
                             // GoogleTest needs unique names made of letters, digits and
                             // underscores. The three fields together tell all the formats apart,
                             // for example 3x8_photometric120.
                             return std::to_string(param.param.samplesPerPixel) + "x" +
                                    std::to_string(param.param.bitsPerSample) + "_photometric" +
                                    std::to_string(param.param.photometric);
                         });

TEST(ExtractionBands, RectanglesOffThePageAreAllOverscan) {
    for (const PageFormat format : {PageFormat{1, 1, 0}, PageFormat{1, 8, 1}, PageFormat{3, 8, 2}}) {
        const RefPage ref = RandomPage(format, 16, 12, 3);
        OwnedPage page = LibraryPage(ref);
        RefSettings s;
        s.overscan = 0x00FFFFFFu;
        s.thresholdType = 3;  // the adaptive path too, for the bilevel output
        OwnedSettings settings = LibrarySettings(s);
        for (const OutCase& out : {kOutputs[0], kOutputs[2], kOutputs[7]}) {
            const Reference reference(ref, s, out);
            // Left, right, above and below the 16 x 12 page, then off it on both axes. Each
            // rectangle stays at least one pixel clear of the page, so no page pixel may show in
            // it.
            for (const RECT rect : {RECT{-10, 0, -5, 4}, RECT{20, 0, 25, 4}, RECT{0, -9, 5, -2}, RECT{0, 13, 5, 20},
                                    RECT{-40, -30, -20, -10}}) {
                int32_t code = 0;
                const auto got = Extract(page.Get(), settings.Get(), out, false, rect, 0, code);
                ASSERT_KELM_OK(code);
                EXPECT_EQ(got, reference.Render(rect.left, rect.top, rect.right, rect.bottom, false))
                    << Describe(ref, s, out, false) << ", rect " << rect.left << ", " << rect.top;
            }
        }
    }
}

// A page reduced below one pixel on an axis shows in one pixel there, which covers the whole axis:
// never the overscan, whatever the scaling, orientation or output.
TEST(ExtractionBands, APageShownSmallerThanAPixelShowsInOne) {
    // A page size with a scale that takes at least one axis below one output pixel.
    struct Small {
        int32_t width, height;
        ScaleCase scale;
    };
    // Upright, the first page would be 2/3 of a pixel on both axes, the second 7/8 by 1/2. The
    // third falls short in width alone, at 2/4, while its 9 rows still give several output rows.
    for (const Small small : {Small{2, 2, {1, 3, 1, 3}}, Small{7, 2, {1, 8, 1, 4}}, Small{2, 9, {1, 4, 1, 2}}}) {
        for (const PageFormat format : {PageFormat{1, 1, 0}, PageFormat{1, 8, 1}, PageFormat{3, 8, 2}}) {
            const RefPage ref = RandomPage(format, small.width, small.height, 11);
            OwnedPage page = LibraryPage(ref);
            // Orientation 6 swaps the axes, so the short axis is tried both across and down.
            for (const int32_t orientation : {1, 6}) {
                for (const int32_t scaling : {0, TAG_SCALING_SMOOTHING | TAG_SCALING_BINARY}) {
                    RefSettings s;
                    s.orientation = orientation;
                    s.scaling = scaling;
                    s.xNum = small.scale.xNum, s.xDen = small.scale.xDen;
                    s.yNum = small.scale.yNum, s.yDen = small.scale.yDen;
                    s.overscan = 0x00FF8020u;
                    OwnedSettings settings = LibrarySettings(s);
                    for (const OutCase& out : {kOutputs[0], kOutputs[2], kOutputs[7]}) {
                        const Reference reference(ref, s, out);
                        // Checks the reference itself first: if it also rounded the page down to
                        // nothing, both sides could agree on plain overscan and the comparison
                        // would prove nothing.
                        ASSERT_GE(reference.OutW(), 1);
                        ASSERT_GE(reference.OutH(), 1);
                        // Adds one pixel of overscan on each side. An output of 1 x 1 gives a 3 x
                        // 3 rectangle with the page in its middle.
                        const RECT rect{-1, -1, static_cast<int32_t>(reference.OutW()) + 1,
                                        static_cast<int32_t>(reference.OutH()) + 1};
                        int32_t code = 0;
                        const auto got = Extract(page.Get(), settings.Get(), out, false, rect, 0, code);
                        ASSERT_KELM_OK(code);
                        EXPECT_EQ(got, reference.Render(rect.left, rect.top, rect.right, rect.bottom, false))
                            << Describe(ref, s, out, false);
                    }
                }
            }
        }
    }
}

// A white page at a third: its one pixel is white, with a black overscan around it.
TEST(ExtractionBands, AWhitePageAtAThirdIsOneWhitePixel) {
    // Four bytes at a width of 2 make a 2 x 2 page, and 0xFF is white under photometric 1.
    OwnedPage page = CompletePage({1, 8, 1}, 2, std::vector<uint8_t>(4, 0xFF));
    RefSettings s;
    s.xNum = s.yNum = 1, s.xDen = s.yDen = 3;
    s.overscan = 0;
    OwnedSettings settings = LibrarySettings(s);
    const RECT one{0, 0, 1, 1};
    int32_t code = 0;
    // Black overscan would reveal any mixing at the page's edge: averaging the four white pixels
    // over a full 3 x 3 block would give about 113 instead of 255.
    EXPECT_EQ(Extract(page.Get(), settings.Get(), kOutputs[2], false, one, 0, code), std::vector<uint8_t>{0xFF});
    ASSERT_KELM_OK(code);
    const RECT beside{1, 0, 2, 1};
    EXPECT_EQ(Extract(page.Get(), settings.Get(), kOutputs[2], false, beside, 0, code), std::vector<uint8_t>{0});
}

// Each refused call differs from a usable one in a chosen argument, setting or page state, so that
// the code returned can be tied to that cause.
TEST(ExtractionErrors, AreRefusedWithTheirCodes) {
    const RefPage ref = RandomPage({1, 8, 1}, 8, 4, 2);
    OwnedPage page = LibraryPage(ref);
    OwnedSettings settings = LibrarySettings({});
    std::vector<uint8_t> buffer(64 * 64);
    const RECT rect{0, 0, 8, 4};
    // Left equals right, so the rectangle has no width although it is 5 rows high.
    const RECT empty{3, 3, 3, 8};
    EXPECT_EQ(KelmRectGetEx(page.Get(), settings.Get(), 0, nullptr, buffer.data(), 0, 0, KELM_FORMAT_GRAY8),
              KEL_ERR_PARAM);
    EXPECT_EQ(KelmRectGetEx(page.Get(), settings.Get(), 0, &empty, buffer.data(), 0, 0, KELM_FORMAT_GRAY8),
              KEL_ERR_PARAM);
    EXPECT_EQ(KelmRectGetEx(page.Get(), settings.Get(), 0, &rect, buffer.data(), 4, 0, KELM_FORMAT_GRAY8),
              KEL_ERR_PARAM)
        << "4 bytes per line cannot hold 8 pixels";
    EXPECT_EQ(KelmRectGetEx(page.Get(), settings.Get(), 0, &rect, buffer.data(), 0, 0, 0x01000000), KEL_ERR_COLOR);
    // The numerator is in the low word and the denominator in the high word. Storing a zero scale
    // succeeds; the extraction that uses it is refused. These settings keep the zero scale for the
    // rest of the test.
    EXPECT_KELM_OK(KelmSettingsSet(settings.Get(), TAG_SCALE_X, 0, 0, 0x00010000));  // 0/1
    EXPECT_EQ(KelmRectGetEx(page.Get(), settings.Get(), 0, &rect, buffer.data(), 0, 0, KELM_FORMAT_GRAY8),
              KEL_ERR_PARAM);
    // Fresh settings, as the zero scale in the first ones would give the same code and hide the
    // effect of the threshold type. The unknown type is likewise stored without complaint and
    // refused on use.
    OwnedSettings thresholds = LibrarySettings({});
    EXPECT_KELM_OK(KelmSettingsSet(thresholds.Get(), TAG_KELM_THRESHOLDTYPE, 0, 0, 9));
    EXPECT_EQ(KelmRectGetEx(page.Get(), thresholds.Get(), 0, &rect, buffer.data(), 0, 0, KELM_FORMAT_BILEVEL),
              KEL_ERR_PARAM);
    // Gets one row and is never completed. The settings passed with it still hold the zero scale,
    // so this also fixes that an unfinished page is reported ahead of a bad scale.
    OwnedPage open = NewPage({1, 8, 1}, 8);
    EXPECT_KELM_OK(KelmPageStore(open.Get(), ref.rows.data(), 8));
    EXPECT_EQ(KelmRectGetEx(open.Get(), settings.Get(), 0, &rect, buffer.data(), 0, 0, KELM_FORMAT_GRAY8),
              KEL_ERR_NOTDONE);
    // 4194305 pixels against a buffer of 4096 bytes, so the refusal must come before anything is
    // written. The width, too, is reported ahead of the zero scale.
    const RECT wide{0, 0, (1 << 22) + 1, 1};
    EXPECT_EQ(KelmRectGetEx(page.Get(), settings.Get(), 0, &wide, buffer.data(), 0, 0, KELM_FORMAT_GRAY8),
              KEL_ERR_IMAGETOOWIDE);
}

TEST(PaletteFillOfRenderer, CarriesTheSettingsOfAPalettePage) {
    const RefPage ref = RandomPage({1, 8, 3}, 4, 2, 9);
    OwnedPage page = LibraryPage(ref);
    RefSettings s;
    s.invertTag = 1;
    OwnedSettings settings = LibrarySettings(s);
    OwnedPalette palette;
    ASSERT_KELM_OK(KelmPaletteNew(0, palette.Out()));
    // Fills the palette and extracts no pixels, which is why a null rectangle and a null buffer
    // are accepted here. The palette handle travels in the same integer as the format and the fill
    // flag.
    ASSERT_KELM_OK(KelmRectGetEx(page.Get(), settings.Get(), 0, nullptr, nullptr, 0, 0,
                                 palette.Get() | KELM_FORMAT_PALETTE8 | KELM_COLOR_FILLPALETTE));
    std::vector<uint16_t> colors(3 * 200);
    ASSERT_KELM_OK(KelmPaletteGetColors(palette.Get(), 0, 200, colors.data()));
    // The index runs over single components, three to a colour. Each is cut to 8 bits, inverted,
    // and widened by 257 so that 255 becomes 65535: an 8-bit value of 100 gives 155 * 257 = 39835.
    for (size_t i = 0; i < colors.size(); ++i) EXPECT_EQ(colors[i], (255 - To8(ref.colorMap[i])) * 257) << i;
}

// ---- Geometry: the core's rectangle maths, worked out by hand -----------------------------------

TEST(Geometry, OutputRectanglesMatchTheFrameworkTable) {
    // A 10 x 6 page, the rectangle x 1, y 2, width 3, height 1, as each orientation shows it:
    // the framework's RotateRectangle gives these (x, y, width, height).
    const std::array<std::array<int64_t, 4>, 8> rotated = {{{1, 2, 3, 1},
                                                            {6, 2, 3, 1},
                                                            {6, 3, 3, 1},
                                                            {1, 3, 3, 1},
                                                            {2, 1, 1, 3},
                                                            {3, 1, 1, 3},
                                                            {3, 6, 1, 3},
                                                            {2, 6, 1, 3}}};
    for (int32_t orientation = 1; orientation <= 8; ++orientation) {
        const kelmdln::View view(10, 6, orientation, {}, {});
        // The argument holds edges, not sizes: x 1 with width 3 ends at 4, y 2 with height 1 ends
        // at 3. Under orientation 6 the new left edge is 6 - 3 = 3 and the new top is 1.
        const kelmdln::Rect64 r = view.OutputRect({1, 2, 4, 3});
        const auto& want = rotated[static_cast<size_t>(orientation - 1)];
        EXPECT_EQ((std::array<int64_t, 4>{r.left, r.top, r.Width(), r.Height()}), want)
            << "orientation " << orientation;
    }
    // ScaleRectangle: edges floor(e * n / d), negative edges too.
    const kelmdln::View scaled(100, 100, 1, {2, 3}, {3, 2});
    // Each edge is scaled by itself and the size follows: across, 3 becomes 2 and 7 becomes 4
    // (14/3 rounded down); down, 1 becomes 1 and 6 becomes 9.
    const kelmdln::Rect64 s = scaled.OutputRect({3, 1, 7, 6});
    EXPECT_EQ((std::array<int64_t, 4>{s.left, s.top, s.right, s.bottom}), (std::array<int64_t, 4>{2, 1, 4, 9}));
    const kelmdln::View half(100, 100, 1, {1, 2}, {1, 2});
    // Rounding goes towards minus infinity, where C++ integer division would go towards zero: -1/2
    // gives -1 and -3/2 gives -2.
    const kelmdln::Rect64 h = half.OutputRect({-1, -3, 1, 0});
    EXPECT_EQ((std::array<int64_t, 4>{h.left, h.top, h.right, h.bottom}), (std::array<int64_t, 4>{-1, -2, 0, 0}));
    EXPECT_EQ(half.OutputWidth(), 50);
}

// ---- Painting and the point transforms ----------------------------------------------------------

class PaintAgrees : public ::testing::TestWithParam<int32_t> {};

// Checks the painted surface twice: against the bytes extraction gives for the same area, then
// against the page pixels that the point transforms name.
TEST_P(PaintAgrees, WithExtractionAndThePointTransforms) {
    const int32_t orientation = GetParam();
    const RefPage ref = RandomPage({3, 8, 2}, 23, 17, 21);
    OwnedPage page = LibraryPage(ref);
    for (const ScaleCase& scale : {ScaleCase{1, 1, 1, 1}, ScaleCase{1, 3, 1, 2}, ScaleCase{5, 2, 3, 1}}) {
        RefSettings s;
        s.orientation = orientation;
        s.xNum = scale.xNum, s.xDen = scale.xDen, s.yNum = scale.yNum, s.yDen = scale.yDen;
        s.overscan = 0x00336699;
        OwnedSettings settings = LibrarySettings(s);
        // The offsets choose the output pixel shown at the top left of dest: surface (5, 3) shows
        // output (4, -2). The negative row brings overscan into the tested area.
        ASSERT_KELM_OK(KelmSettingsSet(settings.Get(), TAG_OFFSET_X, 0, 0, 4));
        ASSERT_KELM_OK(KelmSettingsSet(settings.Get(), TAG_OFFSET_Y, 0, 0, -2));
        constexpr int32_t kWidth = 70, kHeight = 60;
        // The fill value makes a write outside the painted area visible.
        std::vector<uint8_t> pixels(static_cast<size_t>(kWidth * kHeight * 4), 0x11);
        KelmPaintSurface surface{pixels.data(), kWidth, kHeight, kWidth * 4};
        const RECT dest{5, 3, 66, 58};
        // Cuts dest on the top and right and reaches below the surface itself. What remains to
        // paint is x 5 to 59 and y 6 to 57, 55 by 52 pixels.
        const RECT clip{0, 6, 60, 80};
        std::vector<uint8_t> scratch(100);  // small: rows go in pieces
        ASSERT_KELM_OK(KelmRectPaint(0, reinterpret_cast<intptr_t>(&surface), page.Get(), settings.Get(), 0, &dest,
                                     &clip, scratch.data(), static_cast<int32_t>(scratch.size()), 0, 0, 0));
        // What extraction gives for the output pixels the painted area shows.
        const RECT shown{5 - dest.left + 4, 6 - dest.top - 2, 60 - dest.left + 4, 58 - dest.top - 2};
        int32_t code = 0;
        const auto argb = Extract(page.Get(), settings.Get(), kOutputs[9], false, shown, 0, code);
        ASSERT_KELM_OK(code);
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                const uint8_t* p = pixels.data() + (y * kWidth + x) * 4;
                const bool painted = x >= 5 && x < 60 && y >= 6 && y < 58;
                if (!painted) {
                    ASSERT_EQ(p[0] | p[1] << 8 | p[2] << 16 | p[3] << 24, 0x11111111)
                        << x << ", " << y << " is outside";
                    continue;
                }
                // The extracted rows are packed at 55 pixels and begin at surface (5, 6), so
                // surface (7, 8) is found at byte (2 * 55 + 2) * 4 = 448.
                const uint8_t* q = argb.data() + ((y - 6) * (60 - 5) + (x - 5)) * 4;
                // The surface holds red, green, blue and then 255, while the extracted pixel has
                // its colours in bytes 1 to 3. Its byte 0 is not compared.
                ASSERT_EQ((std::array<int, 4>{p[0], p[1], p[2], p[3]}), (std::array<int, 4>{q[1], q[2], q[3], 255}))
                    << "surface " << x << ", " << y << ", orientation " << orientation;
            }
        // Every painted pixel shows the page pixel that Client2Page names (no averaging here), and
        // Page2Client gives back a surface pixel that shows the same page pixel.
        for (int32_t y = dest.top; y < 58; ++y)
            for (int32_t x = dest.left; x < 60; ++x) {
                POINT point{x, y};
                ASSERT_KELM_OK(KelmTransClient2Page(0, 0, page.Get(), settings.Get(), 0, &dest, 0, &point, 1));
                // Such a point lies in the overscan and has no page pixel to compare. The test
                // also keeps PixelOf within the reference page.
                if (point.x < 0 || point.y < 0 || point.x >= ref.width || point.y >= ref.height) continue;
                if (y < 6) continue;  // clipped away
                int index;
                const Rgba colour = PixelOf(ref, point.x, point.y, index);
                const uint8_t* p = pixels.data() + (y * kWidth + x) * 4;
                ASSERT_EQ((std::array<int, 3>{p[0], p[1], p[2]}), (std::array<int, 3>{colour.r, colour.g, colour.b}))
                    << "surface " << x << ", " << y;
                // When enlarged, several surface pixels show one page pixel, so the way back need
                // not return to x, y. The test therefore transforms once more and compares page
                // pixels, not surface positions.
                POINT back = point;
                ASSERT_KELM_OK(KelmTransPage2Client(0, 0, page.Get(), settings.Get(), 0, &dest, 0, &back, 1));
                POINT again = back;
                ASSERT_KELM_OK(KelmTransClient2Page(0, 0, page.Get(), settings.Get(), 0, &dest, 0, &again, 1));
                ASSERT_EQ((std::array<int32_t, 2>{again.x, again.y}), (std::array<int32_t, 2>{point.x, point.y}));
            }
    }
}

// The end of Range is exclusive, so this runs orientations 1 to 8.
INSTANTIATE_TEST_SUITE_P(EveryOrientation, PaintAgrees, ::testing::Range(1, 9));

TEST(Paint, RefusesWhatItCannotDrawInto) {
    const RefPage ref = RandomPage({1, 8, 1}, 8, 4, 2);
    OwnedPage page = LibraryPage(ref);
    OwnedSettings settings = LibrarySettings({});
    std::vector<uint8_t> pixels(16 * 16 * 4);
    KelmPaintSurface surface{pixels.data(), 16, 16, 64};
    // 32 bytes per row cannot hold 16 pixels of 4 bytes, which need 64.
    KelmPaintSurface narrow{pixels.data(), 16, 16, 32};
    const RECT dest{0, 0, 8, 4};
    uint8_t scratch[64];
    const auto dc = reinterpret_cast<intptr_t>(&surface);
    EXPECT_EQ(KelmRectPaint(0, 0, page.Get(), settings.Get(), 0, &dest, nullptr, scratch, 64, 0, 0, 0), KEL_ERR_PARAM);
    EXPECT_EQ(KelmRectPaint(0, reinterpret_cast<intptr_t>(&narrow), page.Get(), settings.Get(), 0, &dest, nullptr,
                            scratch, 64, 0, 0, 0),
              KEL_ERR_PARAM);
    // A scratch buffer of 3 bytes is smaller than one 4-byte pixel, so not even a piece of a row
    // would fit.
    EXPECT_EQ(KelmRectPaint(0, dc, page.Get(), settings.Get(), 0, &dest, nullptr, scratch, 3, 0, 0, 0), KEL_ERR_PARAM);
    EXPECT_EQ(KelmRectPaint(0, dc, page.Get(), settings.Get(), 0, nullptr, nullptr, scratch, 64, 0, 0, 0),
              KEL_ERR_PARAM);
    EXPECT_EQ(KelmRectPaint(0, dc, 0, settings.Get(), 0, &dest, nullptr, scratch, 64, 0, 0, 0), KEL_ERR_HANDLE);
    EXPECT_EQ(KelmRectPaint(0, dc, page.Get(), settings.Get(), 0, &dest, nullptr, scratch, 64, 0, 1, 0), KEL_ERR_PARAM);
    POINT point{0, 0};
    // A missing settings handle gives the handle error; with both handles valid, a null point
    // array gives the parameter error.
    EXPECT_EQ(KelmTransPage2Client(0, 0, page.Get(), 0, 0, nullptr, 0, &point, 1), KEL_ERR_HANDLE);
    EXPECT_EQ(KelmTransPage2Client(0, 0, page.Get(), settings.Get(), 0, nullptr, 0, nullptr, 1), KEL_ERR_PARAM);
}

}  // namespace
}  // namespace Kelvane::Testing
