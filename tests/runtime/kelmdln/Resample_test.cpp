// The resampling kernels across bands: bilevel pages reduced to grey by bit counting, box reduction
// of RGB pages.
#include "RenderReference.h"

namespace Kelvane::Testing {
namespace {

constexpr BandCase kResampleBands[] = {
    {{1, 1, 1}, kOutputs[2], 3, 1, 4, TAG_SCALING_SMOOTHING, 0, 0},
    {{1, 1, 0}, kOutputs[2], 1, 1, 4, TAG_SCALING_SMOOTHING, 0, 0},  // scale-to-grey in 64-bit words
    {{1, 1, 1}, kOutputs[2], 4, 1, 8, TAG_SCALING_SMOOTHING, 0, 0},
    {{1, 1, 0}, kOutputs[2], 1, 2, 8, TAG_SCALING_SMOOTHING, 0, 0},
    {{3, 8, 2}, kOutputs[7], 1, 1, 4, TAG_SCALING_SMOOTHING, 0, 0},
};

class ResampleBands : public ::testing::TestWithParam<BandCase> {};

TEST_P(ResampleBands, BandByBandEqualsOneCall) { ExpectBandsAgree(GetParam()); }

INSTANTIATE_TEST_SUITE_P(EveryKernel, ResampleBands, ::testing::ValuesIn(kResampleBands), BandCaseName);

}  // namespace
}  // namespace Kelvane::Testing
