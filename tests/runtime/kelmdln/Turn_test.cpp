// Pages shown 1:1 in the output's own bytes: bilevel bits turned in 8 x 8 blocks, grey and RGB
// rows turned in tiles.
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "RenderReference.h"

namespace Kelvane::Testing {
namespace {

constexpr BandCase kTurnBands[] = {
    {{1, 1, 0}, kOutputs[0], 6, 1, 1, 0, 0, 0},  // bilevel turned in 8 x 8 blocks
};

class TurnBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(TurnBands, BandByBandEqualsOneCall) { ExpectBandsAgree(GetParam()); }

INSTANTIATE_TEST_SUITE_P(Bilevel, TurnBands, ::testing::ValuesIn(kTurnBands), BandCaseName);

// Grey and RGB pages turned 1:1 move in tiles, 3-byte pixels as 4-byte words: tiles cut at the
// page's edges, the last column of rows without padding (a width that is a multiple of 8), bands
// of a few rows, and a gap between output rows that must stay untouched.
TEST(Turns, TurnedPagesMovedInTilesKeepEveryByteInPlace) {
    for (const PageFormat format : {PageFormat{1, 8, 1}, PageFormat{3, 8, 2}}) {
        const OutCase& out = format.samplesPerPixel == 3 ? kOutputs[7] : kOutputs[2];
        for (const auto& [width, height] : {std::pair{40, 37}, std::pair{283, 71}}) {
            const RefPage ref = RandomPage(format, width, height, 17);
            OwnedPage page = LibraryPage(ref);
            for (int32_t orientation = 5; orientation <= 8; ++orientation) {
                RefSettings s;
                s.orientation = orientation;
                s.overscan = 0x00102030u;
                OwnedSettings settings = LibrarySettings(s);
                const Reference reference(ref, s, out);
                const RECT rect{-2, -1, static_cast<int32_t>(reference.OutW()) + 3,
                                static_cast<int32_t>(reference.OutH()) + 1};
                const auto want = reference.Render(rect.left, rect.top, rect.right, rect.bottom, false);
                const std::string what = Describe(ref, s, out, false);
                int32_t code = 0;
                for (const int32_t rows : {0, 3, 16, 17}) {
                    EXPECT_EQ(Extract(page.Get(), settings.Get(), out, false, rect, rows, code), want)
                        << what << ", bands of " << rows << " rows";
                    ASSERT_KELM_OK(code);
                }
                const int64_t rowBytes = (rect.right - rect.left) * int64_t{out.bits} / 8;
                const int64_t gapped = rowBytes + 5;
                const auto outRows = static_cast<size_t>(rect.bottom - rect.top);
                std::vector<uint8_t> padded(static_cast<size_t>(gapped) * outRows, 0xEE);
                ASSERT_KELM_OK(KelmRectGetEx(page.Get(), settings.Get(), 0, &rect, padded.data(),
                                             static_cast<int32_t>(gapped), 0, out.code));
                for (size_t y = 0; y < outRows; ++y) {
                    const auto row = padded.begin() + static_cast<ptrdiff_t>(y) * gapped;
                    EXPECT_TRUE(std::equal(row, row + rowBytes, want.begin() + static_cast<ptrdiff_t>(y) * rowBytes))
                        << what << ", row " << y << " with a gap";
                    EXPECT_EQ(std::vector<uint8_t>(row + rowBytes, row + gapped), std::vector<uint8_t>(5, 0xEE))
                        << what << ": the gap after row " << y << " was written";
                }
            }
        }
    }
}

}  // namespace
}  // namespace Kelvane::Testing
