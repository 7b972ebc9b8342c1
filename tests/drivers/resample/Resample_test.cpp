// The resolution change driver in a pipeline: halving the resolution halves width and height and
// averages each box of grey or colour pixels, bilevel takes the pixel under each output pixel's
// centre, enlarging repeats pixels, the page tags are rewritten, and an input that needs no change
// passes through in the sender's own blocks.
#include <gtest/gtest.h>

#include <vector>

#include "common/ProcessingChain.h"
#include <resample/resample_tags.h>
#include <kelsdk/kel_driver_sdk.h>

namespace {

using kelprocessing::ProcessingChain;
using kelprocessing::SourceZone;

// Fills the zone with a fixed sequence cut to eight bits. Without the i / 7 term it would repeat
// every 256 samples; with it sample 256 is 36 where sample 0 is 0, so a misplaced row or block
// shows up in the comparison.
SourceZone Pattern(int32_t width, int32_t height, int32_t samples, RAT resolution = {300, 1}) {
    SourceZone zone{width, height, 8, samples, samples == 3 ? 2 : 1, resolution};
    for (int32_t i = 0; i < width * height * samples; ++i) zone.data.push_back(static_cast<uint8_t>(i * 53 + i / 7));
    return zone;
}

// Each output sample is the rounded mean of the 2 x 2 input samples it covers.
std::vector<uint8_t> HalvedByMeans(const SourceZone& in) {
    // Samples are interleaved and rows have no padding: in an 8 pixel wide colour zone, pixel 1 of
    // row 2 starts at (2 * 8 + 1) * 3 = 51.
    const auto at = [&](int32_t x, int32_t y, int32_t s) {
        return in.data[static_cast<size_t>((y * in.width + x) * in.samplesPerPixel + s)];
    };
    std::vector<uint8_t> out;
    // Only complete boxes are averaged: an odd last row or column would be left out, so the caller
    // must pass even sizes.
    for (int32_t y = 0; y + 1 < in.height; y += 2) {
        for (int32_t x = 0; x + 1 < in.width; x += 2) {
            for (int32_t s = 0; s < in.samplesPerPixel; ++s) {
                const int sum = at(x, y, s) + at(x + 1, y, s) + at(x, y + 1, s) + at(x + 1, y + 1, s);
                // Adding 2 before the division rounds to the nearest value, halves upwards: a sum
                // of 10 gives 3, not 2.
                out.push_back(static_cast<uint8_t>((sum + 2) / 4));
            }
        }
    }
    return out;
}

class ResampleTest : public ::testing::Test {
protected:
    // An ASSERT that fails in here ends only this helper; the calling test is marked failed but
    // still runs on.
    void SetTarget(intptr_t x, intptr_t y) {
        ASSERT_EQ(KelTagSetLong(m_Chain.Driver(), RESAMPLE_TAG_X_RESOLUTION, 0, x), 0);
        ASSERT_EQ(KelTagSetLong(m_Chain.Driver(), RESAMPLE_TAG_Y_RESOLUTION, 0, y), 0);
    }

    // GoogleTest builds a new fixture for each test, so resolutions set in one test do not reach
    // the next.
    ProcessingChain m_Chain{"resample", true};
};

class HalvingBoxes : public ResampleTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(HalvingBoxes, HalveWidthAndHeightAndAverageEachBox) {
    SetTarget(150, 150);
    SourceZone in = Pattern(8, 6, GetParam());
    // Five bytes divide neither the 8 byte grey row nor the 24 byte colour row, so blocks end
    // inside rows and, in colour, inside pixels.
    in.blockBytes = 5;
    ASSERT_EQ(m_Chain.Run(in), 0);
    const auto& arrived = m_Chain.Received();
    EXPECT_EQ(arrived.data, HalvedByMeans(in));
    EXPECT_EQ(arrived.Long(TAG_IMAGE_WIDTH), 4);
    EXPECT_EQ(arrived.Long(TAG_IMAGE_LENGTH), 3);
    EXPECT_EQ(arrived.rationals.at(TAG_X_RESOLUTION).numerator, 150);
    EXPECT_EQ(arrived.rationals.at(TAG_Y_RESOLUTION).numerator, 150);
    EXPECT_EQ(arrived.rationals.at(TAG_Y_RESOLUTION).denominator, 1);
    EXPECT_EQ(arrived.Long(TAG_SAMPLES_PER_PIXEL), GetParam());
    // The tag holds one value per sample: {8} for grey, {8, 8, 8} for colour.
    EXPECT_EQ(arrived.longs.at(TAG_BITS_PER_SAMPLE), std::vector<intptr_t>(static_cast<size_t>(GetParam()), 8));
    EXPECT_EQ(arrived.Long(TAG_PAGE_SIDE), 1);
}

INSTANTIATE_TEST_SUITE_P(GreyAndColour, HalvingBoxes, ::testing::Values(1, 3));

TEST_F(ResampleTest, TakesTheBilevelPixelUnderEachOutputPixelsCentre) {
    SetTarget(100, 100);
    // 9 x 6 pixels, 2 bytes per row; a third of the resolution keeps pixels 1, 4, 7 of rows 1 and 4.
    SourceZone in{9, 6, 1, 1, 1};
    // Nine pixels take two bytes, the ninth being the top bit of the second. Taking row 0 or 3 by
    // mistake would give 11100000, and row 2 or 5 would give 0, so a wrong centre row cannot pass.
    in.data = {0xFF, 0x80, 0b01001000, 0x00, 0x00, 0x00, 0xFF, 0x00, 0b10111110, 0x80, 0x00, 0x00};
    ASSERT_EQ(m_Chain.Run(in), 0);
    // Row 1: bits 1, 4, 7 of 01001000 0 -> 1, 1, 0. Row 4: bits 1, 4, 7 of 10111110 1 -> 0, 1, 0.
    EXPECT_EQ(m_Chain.Received().data, (std::vector<uint8_t>{0b11000000, 0b01000000}));
    EXPECT_EQ(m_Chain.Received().Long(TAG_IMAGE_WIDTH), 3);
    EXPECT_EQ(m_Chain.Received().Long(TAG_IMAGE_LENGTH), 2);
}

TEST_F(ResampleTest, EnlargesByRepeatingPixels) {
    SetTarget(300, 300);
    // From 150 to 300 dpi both axes double: 3 x 2 pixels become 6 x 4, each pixel twice in its row
    // and each row twice.
    SourceZone in{3, 2, 8, 1, 1, {150, 1}};
    in.data = {10, 20, 30, 40, 50, 60};
    ASSERT_EQ(m_Chain.Run(in), 0);
    EXPECT_EQ(m_Chain.Received().data, (std::vector<uint8_t>{10, 10, 20, 20, 30, 30, 10, 10, 20, 20, 30, 30,
                                                             40, 40, 50, 50, 60, 60, 40, 40, 50, 50, 60, 60}));
}

TEST_F(ResampleTest, ChangesOnlyTheAxisThatIsSet) {
    // A target of 0 keeps the axis as it is, so each box is one pixel wide and three rows high.
    SetTarget(0, 100);
    SourceZone in = Pattern(5, 9, 1);
    ASSERT_EQ(m_Chain.Run(in), 0);
    const auto& arrived = m_Chain.Received();
    EXPECT_EQ(arrived.Long(TAG_IMAGE_WIDTH), 5);
    EXPECT_EQ(arrived.Long(TAG_IMAGE_LENGTH), 3);
    EXPECT_EQ(arrived.rationals.at(TAG_X_RESOLUTION).numerator, 300);
    EXPECT_EQ(arrived.rationals.at(TAG_Y_RESOLUTION).numerator, 100);
    ASSERT_EQ(arrived.data.size(), 15u);
    // Column 2, output row 1: the mean of input rows 3, 4 and 5.
    const int sum = in.data[3 * 5 + 2] + in.data[4 * 5 + 2] + in.data[5 * 5 + 2];
    // Adding 1 before dividing by 3 rounds to nearest: a sum of 4 gives 1, a sum of 5 gives 2.
    EXPECT_EQ(arrived.data[5 + 2], (sum + 1) / 3);
}

TEST_F(ResampleTest, RoundsTheNewSizeToTheNearestPixel) {
    SetTarget(150, 150);
    // 5 * 150 / 300 is 2.5 and 7 * 150 / 300 is 3.5; both halves go up, to 3 and 4, which makes 12
    // grey bytes.
    ASSERT_EQ(m_Chain.Run(Pattern(5, 7, 1)), 0);
    EXPECT_EQ(m_Chain.Received().Long(TAG_IMAGE_WIDTH), 3);
    EXPECT_EQ(m_Chain.Received().Long(TAG_IMAGE_LENGTH), 4);
    EXPECT_EQ(m_Chain.Received().data.size(), 12u);
}

class Unchanged : public ResampleTest, public ::testing::WithParamInterface<intptr_t> {};

TEST_P(Unchanged, InputPassesOnInTheSendersBlocks) {
    SetTarget(GetParam(), GetParam());
    SourceZone in = Pattern(10, 10, 3);
    in.blockBytes = 40;
    ASSERT_EQ(m_Chain.Run(in), 0);
    EXPECT_EQ(m_Chain.Received().data, in.data);
    // Equal bytes could also come from a copy. Equal addresses show that the sender's own buffers
    // arrived.
    EXPECT_EQ(m_Chain.Received().addresses, m_Chain.SourceAddresses());
    EXPECT_EQ(m_Chain.Received().Long(TAG_IMAGE_WIDTH), 10);
}

// The input's own resolution, and 0: keep it.
INSTANTIATE_TEST_SUITE_P(Targets, Unchanged, ::testing::Values(300, 0));

TEST_F(ResampleTest, PassesLargePagesOnInBoundedBlocksOfWholeRows) {
    SetTarget(150, 150);
    // The result is 200 rows of 1000 bytes. At most 65 whole rows fit into 64 KiB, so at least
    // four blocks must arrive.
    const SourceZone in = Pattern(2000, 400, 1);
    ASSERT_EQ(m_Chain.Run(in), 0);
    const auto& arrived = m_Chain.Received();
    EXPECT_EQ(arrived.data.size(), 1000u * 200u);
    EXPECT_GT(arrived.blocks.size(), 1u);
    for (const size_t block : arrived.blocks) {
        EXPECT_LE(block, 64u * 1024u);
        EXPECT_EQ(block % 1000, 0u);
    }
}

TEST_F(ResampleTest, NeedsTheInputResolutionToChangeIt) {
    SetTarget(150, 150);
    // With 0/0 as the input resolution there is no ratio to compute a new size from, so the run
    // fails before any data is passed on.
    const int32_t answer = m_Chain.Run(Pattern(4, 4, 1, {0, 0}));
    EXPECT_EQ(KelErrorNumber(answer), KEL_ERR_PARAMERR);
    EXPECT_TRUE(m_Chain.Received().data.empty());
}

TEST_F(ResampleTest, TakesItsResolutionsAsWholeRationalsToo) {
    const RAT dpi{200, 1};
    // The tag is one value with two views: set as 200/1, it reads back as the integer 200 and as
    // the rational 200/1.
    EXPECT_EQ(KelTagSetRational(m_Chain.Driver(), RESAMPLE_TAG_X_RESOLUTION, 0, &dpi), 0);
    intptr_t value = 0;
    EXPECT_EQ(KelTagGetLong(m_Chain.Driver(), RESAMPLE_TAG_X_RESOLUTION, 0, &value), 0);
    EXPECT_EQ(value, 200);
    RAT read{};
    EXPECT_EQ(KelTagGetRational(m_Chain.Driver(), RESAMPLE_TAG_X_RESOLUTION, 0, &read), 0);
    EXPECT_EQ(read.numerator, 200);
    EXPECT_EQ(read.denominator, 1);
    // 301/2 is 150.5 dpi, which the integer view could not hold, so it is refused rather than
    // rounded.
    const RAT fraction{301, 2};
    EXPECT_EQ(KelTagSetRational(m_Chain.Driver(), RESAMPLE_TAG_X_RESOLUTION, 0, &fraction),
              KEL_PACKED(KEL_ERR_NOT_AVAILABLE));
    EXPECT_EQ(KelTagSetLong(m_Chain.Driver(), RESAMPLE_TAG_Y_RESOLUTION, 0, RESAMPLE_MAX_RESOLUTION + 1),
              KEL_PACKED(KEL_ERR_VALUE_AT_MOST));
}

}  // namespace
