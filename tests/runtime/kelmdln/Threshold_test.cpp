// Thresholds of bilevel outputs: fixed, automatic, dithered and adaptive, across bands and on a page
// lit unevenly.
#include <algorithm>
#include <cstdint>
#include <vector>

#include "RenderReference.h"

namespace Kelvane::Testing {
namespace {

// ---- Bands ---------------------------------------------------------------------------------------

constexpr BandCase kThresholdBands[] = {
    {{1, 8, 1}, kOutputs[0], 1, 1, 1, 0, 0, 3},  // adaptive threshold: the window reaches across bands
    {{3, 8, 2}, kOutputs[0], 6, 2, 3, TAG_SCALING_SMOOTHING, 0, 3},
    {{1, 8, 1}, kOutputs[0], 1, 1, 1, 0, 1, 0},  // dithering follows output coordinates
    {{1, 8, 1}, kOutputs[0], 1, 1, 1, 0, 0, 1},  // a fixed level over rows wider than the vector registers
    {{1, 8, 0}, kOutputs[0], 2, 1, 1, 0, 0, 2},
};

class ThresholdBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(ThresholdBands, BandByBandEqualsOneCall) { ExpectBandsAgree(GetParam()); }

INSTANTIATE_TEST_SUITE_P(EveryMethod, ThresholdBands, ::testing::ValuesIn(kThresholdBands), BandCaseName);

// ---- Thresholds on a page lit unevenly ---------------------------------------------------------

TEST(Thresholds, TheAdaptiveOneKeepsTextInADarkCornerWhereAFixedLevelLosesIt) {
    // Strokes on paper whose light falls off to a third in the bottom right corner, with noise; the
    // perfect page is the strokes alone.
    constexpr int32_t kW = 400, kH = 300;
    std::vector<uint8_t> grey(static_cast<size_t>(kW * kH));
    std::vector<bool> ink(grey.size());
    uint32_t noise = 5;
    for (int32_t y = 0; y < kH; ++y)
        for (int32_t x = 0; x < kW; ++x) {
            const size_t i = static_cast<size_t>(y * kW + x);
            ink[i] = (y % 20) >= 6 && (y % 20) < 10 && ((x / 3) % 4) != 0;
            const double d = (static_cast<double>(x) / kW + static_cast<double>(y) / kH) / 2;
            const double light = 1.0 - 0.65 * d * d;
            noise = noise * 1664525u + 1013904223u;
            grey[i] = static_cast<uint8_t>(
                std::clamp((ink[i] ? 40.0 : 240.0) * light + static_cast<int>(noise >> 29) - 4, 0.0, 255.0));
        }
    OwnedPage page = CompletePage({1, 8, 1}, kW, grey);
    auto errorsInCorner = [&](int32_t type, int32_t mode) {
        RefSettings s;
        s.thresholdType = type;
        s.thresholdMode = mode;
        OwnedSettings settings = LibrarySettings(s);
        const RECT rect{0, 0, kW, kH};
        int32_t code = 0;
        const auto bits = Extract(page.Get(), settings.Get(), kOutputs[0], false, rect, 7, code);
        EXPECT_KELM_OK(code);
        int errors = 0;
        for (int32_t y = kH * 3 / 4; y < kH; ++y)
            for (int32_t x = kW * 3 / 4; x < kW; ++x) {
                const bool black = (bits[static_cast<size_t>(y * ((kW + 7) / 8) + x / 8)] >> (7 - x % 8)) & 1;
                errors += black != ink[static_cast<size_t>(y * kW + x)] ? 1 : 0;
            }
        return errors;
    };
    const int corner = (kW / 4) * (kH / 4);
    EXPECT_GT(errorsInCorner(1, 0), corner / 3) << "level 128: the dark paper turns black";
    EXPECT_LT(errorsInCorner(3, 0), corner / 50) << "Sauvola follows the light";
    EXPECT_GT(errorsInCorner(2, 0), errorsInCorner(3, 0)) << "one automatic level cannot fit the whole page";
}

}  // namespace
}  // namespace Kelvane::Testing
