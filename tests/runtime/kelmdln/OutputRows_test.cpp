// Output rows: 4-bit dithering across bands, and rows placed where the bytes per line say.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "RenderReference.h"

namespace Kelvane::Testing {
namespace {

// The 16-bit grey page counts as 256 levels, so a 4-bit output is dithered. Orientation 8 shows
// the 283 x 71 page as 71 x 283, and 3/2 makes that 106 x 424 output pixels.
constexpr BandCase kOutputBands[] = {
    {{1, 16, 1}, kOutputs[1], 8, 3, 2, TAG_SCALING_SMOOTHING, 1, 0},  // 4-bit dithering follows output coordinates
};

class OutputRowBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(OutputRowBands, BandByBandEqualsOneCall) { ExpectBandsAgree(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Dithered, OutputRowBands, ::testing::ValuesIn(kOutputBands), BandCaseName);

TEST(OutputRows, GoWhereBytesPerLineSays) {
    // At scale 1 with neutral settings an 8-bit grey page comes out byte for byte, so the page's
    // own rows are the expected result.
    const RefPage ref = RandomPage({1, 8, 1}, 20, 10, 5);
    OwnedPage page = LibraryPage(ref);
    OwnedSettings settings = LibrarySettings({});
    const RECT rect{0, 0, 20, 10};
    // Rows of 20 pixels placed 30 bytes apart leave 10 filler bytes after each.
    std::vector<uint8_t> padded(30 * 10, 0xEE);
    ASSERT_KELM_OK(KelmRectGetEx(page.Get(), settings.Get(), 0, &rect, padded.data(), 30, 0, KELM_FORMAT_GRAY8));
    std::vector<uint8_t> upwards(20 * 10, 0);
    // With a negative step the pointer names the top row, here the last 20 bytes of the buffer.
    // Row y then lands at (9 - y) * 20.
    ASSERT_KELM_OK(
        KelmRectGetEx(page.Get(), settings.Get(), 0, &rect, upwards.data() + 9 * 20, -20, 0, KELM_FORMAT_GRAY8));
    for (size_t y = 0; y < 10; ++y) {
        EXPECT_TRUE(std::equal(ref.rows.begin() + static_cast<ptrdiff_t>(y * 20),
                               ref.rows.begin() + static_cast<ptrdiff_t>(y * 20 + 20),
                               padded.begin() + static_cast<ptrdiff_t>(y * 30)));
        EXPECT_EQ(padded[y * 30 + 25], 0xEE) << "the gap between rows stays as it was";
        EXPECT_TRUE(std::equal(ref.rows.begin() + static_cast<ptrdiff_t>(y * 20),
                               ref.rows.begin() + static_cast<ptrdiff_t>(y * 20 + 20),
                               upwards.begin() + static_cast<ptrdiff_t>((9 - y) * 20)));
    }
}

}  // namespace
}  // namespace Kelvane::Testing
