// The test-page renderer on its own: deterministic rows, the packing of each colour mode, marks at
// the places the layout puts them, windows that crop the page, brightness and contrast, refused
// arguments, and PNG files of a few pages for a person to look at.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "PageRenderer.h"
#include "virtualscanner/ScannerFixture.h"

namespace {

using virtualscanner::ColorMode;
using virtualscanner::PageOptions;
using virtualscanner::PageRenderer;
using virtualscanner::PageSide;
using virtualscanner::PixelWindow;

// A4 at 100 dpi.
constexpr int32_t kWidth = 827, kHeight = 1169;

// Rows lie back to back, so row y starts at y * RowBytes(), the same stride Sample() expects.
// Height() is asked of the renderer, so one made with a window gives an image of the window's
// size.
std::vector<uint8_t> RenderAll(PageRenderer& renderer) {
    std::vector<uint8_t> image(renderer.RowBytes() * static_cast<size_t>(renderer.Height()));
    for (int32_t y = 0; y < renderer.Height(); ++y)
        renderer.RenderRow(y, {image.data() + static_cast<size_t>(y) * renderer.RowBytes(), renderer.RowBytes()});
    return image;
}

// Both axes use 100 dpi so that the page matches kWidth and kHeight, and a mark at a known number
// of inches sits at 100 times that many pixels.
PageRenderer A4(ColorMode mode, int32_t sheet = 1, PageSide side = PageSide::Front, const PageOptions& options = {}) {
    return PageRenderer(kWidth, kHeight, mode, {100, 100}, sheet, side, options);
}

// Sample `channel` of pixel (x, y) of a packed image, widened to 8 bits (0 black, 255 white).
int Sample(ColorMode mode, const std::vector<uint8_t>& image, size_t rowBytes, int32_t x, int32_t y, int channel = 0) {
    const uint8_t* row = image.data() + static_cast<size_t>(y) * rowBytes;
    const auto ux = static_cast<size_t>(x);
    switch (mode) {
        // The leftmost pixel is the top bit and a set bit is white. Pixel 13 is in byte 1, shifted
        // right by 7 - 5 = 2, and the single bit left is widened to 0 or 255.
        case ColorMode::Bilevel: return (row[ux / 8] >> (7 - ux % 8) & 1) * 255;
        // Two pixels share a byte, the even one in the high half. Multiplying by 17 spreads 0 to
        // 15 evenly over 0 to 255, as 15 * 17 = 255.
        case ColorMode::Gray4: return (row[ux / 2] >> (ux % 2 == 0 ? 4 : 0) & 0xF) * 17;
        case ColorMode::Gray8: return row[ux];
        // RGB takes three bytes a pixel, so channel 2 of pixel 10 is byte 32. The other modes
        // ignore `channel`.
        default: return row[ux * 3 + static_cast<size_t>(channel)];
    }
}

// A width of 2481 is one more than a multiple of 8 and of 2, so both packed modes end in a partly
// used byte. Bilevel needs 311 bytes with one bit used in the last, hence mask 0x7F; Gray4 needs
// 1241 with the high half used, hence 0x0F. The 8-bit modes have no padding and a mask of 0.
struct ModeCase {
    ColorMode mode;
    const char* name;
    size_t rowBytesAt2481;
    uint8_t lastByteMask;  // the bits of the last byte that a 2481-pixel row must leave zero
};

class RendererModeTest : public ::testing::TestWithParam<ModeCase> {};

TEST_P(RendererModeTest, WritesExactlyOnePackedRowWithZeroPadding) {
    PageRenderer renderer(2481, 50, GetParam().mode, {300, 300}, 1, PageSide::Front);
    ASSERT_EQ(renderer.RowBytes(), GetParam().rowBytesAt2481);
    // The 8 extra bytes stand guard behind the row. The 0xAB fill also has bits set under both
    // padding masks, so padding that is merely left alone shows up on row 0 instead of passing as
    // zero.
    std::vector<uint8_t> row(renderer.RowBytes() + 8, 0xAB);
    for (int32_t y = 0; y < renderer.Height(); ++y) {
        renderer.RenderRow(y, row);
        EXPECT_EQ(row[renderer.RowBytes() - 1] & GetParam().lastByteMask, 0) << "row " << y;
        for (size_t guard = renderer.RowBytes(); guard < row.size(); ++guard) ASSERT_EQ(row[guard], 0xAB);
    }
}

TEST_P(RendererModeTest, TheSameInputsGiveTheSameBytes) {
    // Two separate renderers are compared, not one drawn twice, so anything that differs from
    // object to object would show as well.
    PageRenderer first = A4(GetParam().mode, 4, PageSide::Back);
    PageRenderer second = A4(GetParam().mode, 4, PageSide::Back);
    EXPECT_EQ(RenderAll(first), RenderAll(second));
}

TEST_P(RendererModeTest, AWindowShowsThatPartOfThePage) {
    const ColorMode mode = GetParam().mode;
    PageRenderer page = A4(mode);
    const std::vector<uint8_t> whole = RenderAll(page);
    // Page pixel 13 is bit 2 of byte 1 in bilevel and a low half-byte in Gray4, but in the window
    // it becomes pixel 0, at the top of byte 0. The renderer therefore has to repack, not copy
    // bytes, and the comparison below goes by sample for the same reason.
    const PixelWindow window{13, 95, 301, 210};  // an odd left edge: bilevel bits do not line up
    PageRenderer part = A4(mode, 1, PageSide::Front, PageOptions{window, 0, 0, {}});
    ASSERT_EQ(part.Width(), window.width);
    ASSERT_EQ(part.Height(), window.height);
    const std::vector<uint8_t> cropped = RenderAll(part);
    const int channels = mode == ColorMode::Rgb24 ? 3 : 1;
    for (int32_t y = 0; y < window.height; ++y) {
        for (int32_t x = 0; x < window.width; ++x) {
            for (int c = 0; c < channels; ++c)
                ASSERT_EQ(Sample(mode, cropped, part.RowBytes(), x, y, c),
                          Sample(mode, whole, page.RowBytes(), window.left + x, window.top + y, c))
                    << "at " << x << ", " << y;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Modes, RendererModeTest,
                         ::testing::Values(ModeCase{ColorMode::Bilevel, "Bilevel", 311, 0x7F},
                                           ModeCase{ColorMode::Gray4, "Gray4", 1241, 0x0F},
                                           ModeCase{ColorMode::Gray8, "Gray8", 2481, 0},
                                           ModeCase{ColorMode::Rgb24, "Rgb24", 7443, 0}),
                         [](const ::testing::TestParamInfo<ModeCase>& tested) {
                             // The name becomes the last part of the test's name, so googletest
                             // needs it to be unique and made of letters, digits and underscores.
                             return std::string(tested.param.name);
                         });

TEST(PageRenderer, SheetsAndSidesGiveDifferentPages) {
    PageRenderer sheet1 = A4(ColorMode::Gray8, 1);
    PageRenderer sheet2 = A4(ColorMode::Gray8, 2);
    PageRenderer back1 = A4(ColorMode::Gray8, 1, PageSide::Back);
    // All three pairs are compared below, because a renderer that ignored only the sheet or only
    // the side would still pass one or two of them.
    const auto a = RenderAll(sheet1), b = RenderAll(sheet2), c = RenderAll(back1);
    EXPECT_NE(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(b, c);
}

TEST(PageRenderer, PutsFrameRampAndColourBarsWhereTheLayoutSays) {
    PageRenderer colour = A4(ColorMode::Rgb24);
    const auto rgb = RenderAll(colour);
    const size_t stride = colour.RowBytes();
    const auto pixel = [&](int32_t x, int32_t y) {
        return std::vector<int>{Sample(ColorMode::Rgb24, rgb, stride, x, y, 0),
                                Sample(ColorMode::Rgb24, rgb, stride, x, y, 1),
                                Sample(ColorMode::Rgb24, rgb, stride, x, y, 2)};
    };
    // Coordinates are pixels at 100 dpi, and the ramp and colour bars are measured up from the
    // bottom edge: kHeight - 240 is row 929 and kHeight - 180 is row 989.
    EXPECT_EQ(pixel(5, 5), (std::vector<int>{255, 255, 255}));            // paper outside the frame
    EXPECT_EQ(pixel(30, 600), (std::vector<int>{0, 0, 0}));               // the frame, 0.3 inch in
    EXPECT_EQ(pixel(85, kHeight - 240), (std::vector<int>{0, 0, 0}));     // the ramp's first step
    EXPECT_EQ(pixel(100, kHeight - 180), (std::vector<int>{255, 0, 0}));  // the first colour bar

    PageRenderer grey = A4(ColorMode::Gray8);
    const auto gray = RenderAll(grey);
    // This is the place of the pure red bar above. With the usual weight of 0.299 for red, 255 *
    // 0.299 = 76.2, which becomes 76.
    EXPECT_EQ(Sample(ColorMode::Gray8, gray, grey.RowBytes(), 100, kHeight - 180), 76);  // red's luminance

    PageRenderer back = A4(ColorMode::Gray8, 1, PageSide::Back);
    const auto reverse = RenderAll(back);
    // The same spot is black on the front, so white here shows that the side decides whether the
    // ramp is drawn.
    EXPECT_EQ(Sample(ColorMode::Gray8, reverse, back.RowBytes(), 85, kHeight - 240), 255);  // no ramp on a back
}

TEST(PageRenderer, BrightnessAndContrastChangeEverySample) {
    // Full brightness must lift even the black marks to white, so the whole page is checked and
    // not just the paper.
    PageRenderer bright = A4(ColorMode::Gray8, 1, PageSide::Front, PageOptions{std::nullopt, 100, 0, {}});
    for (uint8_t sample : RenderAll(bright)) ASSERT_EQ(sample, 255);
    // The lowest contrast brings black and white together at the middle value, 128, and leaves no
    // mark visible.
    PageRenderer flat = A4(ColorMode::Gray8, 1, PageSide::Front, PageOptions{std::nullopt, 0, -100, {}});
    for (uint8_t sample : RenderAll(flat)) ASSERT_EQ(sample, 128);
}

TEST(PageRenderer, RefusesWhatItCannotDraw) {
    // Each construction is wrapped in a function so that it throws inside EXPECT_THROW and not
    // while the list is being built. Each case spoils one argument and keeps the others valid, so
    // the exception can be put down to that argument.
    const std::function<void()> refused[] = {
        [] {
            PageRenderer(0, 10, ColorMode::Gray8, {100, 100}, 1, PageSide::Front);
        },
        [] {
            PageRenderer(10, 70000, ColorMode::Gray8, {100, 100}, 1, PageSide::Front);
        },
        [] {
            PageRenderer(10, 10, ColorMode::Gray8, {0, 100}, 1, PageSide::Front);
        },
        [] {
            // The cast gets a number past the compiler that the constructor has to turn down at
            // run time.
            PageRenderer(10, 10, static_cast<ColorMode>(9), {100, 100}, 1, PageSide::Front);
        },
        [] {
            PageRenderer(10, 10, ColorMode::Gray8, {100, 100}, 0, PageSide::Front);
        },
        [] {
            // The left edge lies inside the page, but 5 + 6 = 11 goes one pixel past its width of
            // 10, so the check has to look at the sum.
            PageRenderer(10, 10, ColorMode::Gray8, {100, 100}, 1, PageSide::Front,
                         PageOptions{PixelWindow{5, 0, 6, 10}, 0, 0, {}});
        },
        [] {
            // One more than the brightness of 100 that the test above draws with.
            PageRenderer(10, 10, ColorMode::Gray8, {100, 100}, 1, PageSide::Front,
                         PageOptions{std::nullopt, 101, 0, {}});
        },
    };
    for (const auto& make : refused) EXPECT_THROW(make(), std::invalid_argument);

    // A valid renderer, so the exceptions below come from RenderRow() alone. Its rows are 0 to 9
    // and each needs 10 bytes; a longer buffer is accepted, as the guard bytes in the packing test
    // show, but one of 9 is not.
    PageRenderer renderer(10, 10, ColorMode::Gray8, {100, 100}, 1, PageSide::Front);
    std::vector<uint8_t> row(10);
    EXPECT_THROW(renderer.RenderRow(10, row), std::invalid_argument);
    EXPECT_THROW(renderer.RenderRow(-1, row), std::invalid_argument);
    EXPECT_THROW(renderer.RenderRow(0, std::span<uint8_t>(row).first(9)), std::invalid_argument);
}

// Writes `renderer`'s page as an 8-bit grey or RGB PNG file.
void WritePage(PageRenderer& renderer, const std::string& path) {
    const ColorMode mode = renderer.Mode();
    const auto packed = RenderAll(renderer);
    const int channels = mode == ColorMode::Rgb24 ? 3 : 1;
    std::vector<uint8_t> pixels;
    // One byte per sample, whatever the mode packs. WritePng() asserts exactly this size, so the
    // loops below must push one value for every channel of every pixel.
    pixels.reserve(static_cast<size_t>(renderer.Width()) * static_cast<size_t>(renderer.Height()) * channels);
    for (int32_t y = 0; y < renderer.Height(); ++y)
        for (int32_t x = 0; x < renderer.Width(); ++x)
            for (int c = 0; c < channels; ++c)
                pixels.push_back(static_cast<uint8_t>(Sample(mode, packed, renderer.RowBytes(), x, y, c)));
    virtualscanner::WritePng(path, renderer.Width(), renderer.Height(), channels, pixels);
}

TEST(PageRenderer, WritesPagesToLookAtWhenAskedTo) {
    const std::string folder = virtualscanner::DumpFolder();
    // The skip leaves the test at once, so no page is rendered in an ordinary run.
    if (folder.empty()) GTEST_SKIP() << "set KELVANE_PAGE_DUMP_DIR to write the pages";
    const struct {
        ColorMode mode;
        int32_t dpi;
        int32_t sheet;
        PageSide side;
        const char* name;
    } pages[] = {{ColorMode::Rgb24, 150, 1, PageSide::Front, "vs-sheet1-front-rgb24-150dpi.png"},
                 {ColorMode::Gray8, 150, 1, PageSide::Back, "vs-sheet1-back-gray8-150dpi.png"},
                 {ColorMode::Gray4, 100, 2, PageSide::Front, "vs-sheet2-front-gray4-100dpi.png"},
                 {ColorMode::Bilevel, 300, 12, PageSide::Front, "vs-sheet12-front-bilevel-300dpi.png"}};
    for (const auto& page : pages) {
        // A4 in thousandths of an inch, with 500 added to round to the nearest pixel. At 150 dpi,
        // 8268 * 150 + 500 = 1240700 gives 1240; at 100 dpi the result is the 827 x 1169 of kWidth
        // and kHeight.
        PageRenderer renderer((8268 * page.dpi + 500) / 1000, (11693 * page.dpi + 500) / 1000, page.mode,
                              {page.dpi, page.dpi}, page.sheet, page.side);
        // The folder has to exist already, as nothing here creates it. A failed assertion in
        // WritePng() returns only from that function, so the remaining pages are still tried.
        WritePage(renderer, folder + "/" + page.name);
    }
}

// ---- Realism ---------------------------------------------------------------------------------

virtualscanner::Realism Scanned(uint32_t seed) {
    virtualscanner::Realism realism;
    realism.paperTint = 60;
    realism.unevenLight = 80;
    realism.sensorNoise = 40;
    // In tenths of a degree, so this turns the sheet by 1.5 degrees.
    realism.skew = 15;
    realism.seed = seed;
    return realism;
}

TEST(PageRealism, IsDeterministicFromItsSeedAndAWindowShowsThePagesPixels) {
    PageRenderer first = A4(ColorMode::Rgb24, 1, PageSide::Front, PageOptions{std::nullopt, 0, 0, Scanned(7)});
    PageRenderer again = A4(ColorMode::Rgb24, 1, PageSide::Front, PageOptions{std::nullopt, 0, 0, Scanned(7)});
    PageRenderer other = A4(ColorMode::Rgb24, 1, PageSide::Front, PageOptions{std::nullopt, 0, 0, Scanned(8)});
    PageRenderer perfect = A4(ColorMode::Rgb24);
    const auto image = RenderAll(first);
    EXPECT_EQ(RenderAll(again), image);
    EXPECT_NE(RenderAll(other), image) << "another seed gives other noise";
    EXPECT_NE(RenderAll(perfect), image);
    const PixelWindow window{300, 500, 200, 150};
    // The same seed with a window must give the same pixels, so noise, light and skew have to
    // follow the position on the page and not the position in the window or the number of rows
    // drawn so far.
    PageRenderer part = A4(ColorMode::Rgb24, 1, PageSide::Front, PageOptions{window, 0, 0, Scanned(7)});
    const auto cropped = RenderAll(part);
    // RGB pixels start on whole bytes, so rows can be compared directly. Window row 0 is 600 bytes
    // long and matches page row 500 from byte 300 * 3 = 900.
    for (int32_t y = 0; y < window.height; ++y)
        ASSERT_TRUE(std::equal(cropped.begin() + y * part.RowBytes(), cropped.begin() + (y + 1) * part.RowBytes(),
                               image.begin() + (window.top + y) * first.RowBytes() + window.left * 3))
            << "row " << y;
}

TEST(PageRealism, TintsThePaperDarkensTheFarCornerAndTurnsTheSheet) {
    virtualscanner::Realism light;
    light.paperTint = 100;
    light.unevenLight = 100;
    PageRenderer lit = A4(ColorMode::Rgb24, 1, PageSide::Front, PageOptions{std::nullopt, 0, 0, light});
    const auto image = RenderAll(lit);
    const size_t rowBytes = lit.RowBytes();
    // The margin near the top left corner is cream; the bottom right one is dark.
    EXPECT_EQ(Sample(ColorMode::Rgb24, image, rowBytes, 3, 3, 0), 255);
    EXPECT_LT(Sample(ColorMode::Rgb24, image, rowBytes, 3, 3, 2), 190);
    // Red is the channel to read here: the tint leaves it at 255 in the lit corner, so the drop
    // comes from the light and not from the paper's colour.
    EXPECT_LT(Sample(ColorMode::Rgb24, image, rowBytes, kWidth - 3, kHeight - 3, 0), 100);
    // A turned sheet: the first dark row of the frame lies lower on the right than on the left.
    virtualscanner::Realism turned;
    turned.skew = 30;
    PageRenderer skewed = A4(ColorMode::Gray8, 1, PageSide::Front, PageOptions{std::nullopt, 0, 0, turned});
    PageRenderer straight = A4(ColorMode::Gray8);
    // Searches one column from the top for the first sample darker than mid-grey, or gives -1 if
    // there is none. The margin is white, so on a plain page this is the frame's top edge. Each
    // call renders the whole page again.
    auto firstDarkRow = [](PageRenderer& renderer, int32_t x) {
        const auto pixels = RenderAll(renderer);
        for (int32_t y = 0; y < kHeight; ++y)
            if (Sample(ColorMode::Gray8, pixels, renderer.RowBytes(), x, y) < 128) return y;
        return -1;
    };
    // The columns are 206 and 620, 414 pixels apart, and 414 * sin 3 degrees = 21.7. The straight
    // page is the control: both columns must meet the frame on the same row there.
    const int32_t left = firstDarkRow(skewed, kWidth / 4), right = firstDarkRow(skewed, 3 * kWidth / 4);
    EXPECT_EQ(firstDarkRow(straight, kWidth / 4), firstDarkRow(straight, 3 * kWidth / 4));
    // sin 3 degrees x half the width: about 22 rows.
    EXPECT_NEAR(right - left, 22, 2);
}

TEST(PageRealism, RefusesValuesOutsideItsRanges) {
    // Each change goes just past a limit: 101 and -1 for the strengths, -31 for the skew, where
    // the test above draws with a turn of 30.
    for (const auto& change : std::vector<std::function<void(virtualscanner::Realism&)>>{
             [](virtualscanner::Realism& r) { r.paperTint = 101; },
             [](virtualscanner::Realism& r) { r.unevenLight = -1; },
             [](virtualscanner::Realism& r) { r.sensorNoise = 101; },
             [](virtualscanner::Realism& r) { r.skew = -31; }}) {
        // A fresh object each round, as a bad value kept from the round before would cause the
        // exception by itself.
        virtualscanner::Realism realism;
        change(realism);
        EXPECT_THROW(A4(ColorMode::Gray8, 1, PageSide::Front, PageOptions{std::nullopt, 0, 0, realism}),
                     std::invalid_argument);
    }
}

}  // namespace
