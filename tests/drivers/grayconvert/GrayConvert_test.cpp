// The grey conversion driver in a pipeline: colour to grey by luma, grey (and colour) to bilevel by
// its threshold, rows split across data blocks, input that already matches passing through in the
// sender's own blocks, the end-of-zone answer of the driver behind it, and refused input; and the
// chain that the automatic pipe proposes for a bilevel page of the virtual scanner.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/ProcessingChain.h"
#include <kelsdk/kel_driver_sdk.h>
#include <grayconvert/grayconvert_tags.h>
#include <virtualscanner/virtualscanner_tags.h>

namespace {

using kelprocessing::ProcessingChain;
using kelprocessing::SourceZone;

constexpr int32_t kEndZone = KEL_PACKED(KEL_ERR_ENDZONE);

// Interleaved colour whose three channels follow different formulas, so swapped channels or
// shifted rows change the result. The casts wrap modulo 256: the first channel at x = 7, y = 0 is
// 259, stored as 3.
SourceZone RgbZone(int32_t width, int32_t height) {
    SourceZone zone{width, height, 8, 3, 2};
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) {
            zone.data.push_back(static_cast<uint8_t>(x * 37 + y * 11));
            zone.data.push_back(static_cast<uint8_t>(255 - x * 5));
            zone.data.push_back(static_cast<uint8_t>(y * 29 + x));
        }
    }
    return zone;
}

// Values wrap modulo 256 too, so both sides of a threshold occur in longer rows. Photometric 1
// means that 0 is black, photometric 0 that 0 is white.
SourceZone GreyZone(int32_t width, int32_t height, int32_t photometric = 1) {
    SourceZone zone{width, height, 8, 1, photometric};
    for (int32_t y = 0; y < height; ++y) {
        for (int32_t x = 0; x < width; ++x) zone.data.push_back(static_cast<uint8_t>(x * 23 + y * 41));
    }
    return zone;
}

// The weights add up to 256, so equal channels keep their value, and the 128 rounds to nearest.
// White gives (65280 + 128) / 256 = 255 and pure red (19635 + 128) / 256 = 77. The sums are
// computed as int and cannot overflow.
uint8_t Luma(uint8_t r, uint8_t g, uint8_t b) { return static_cast<uint8_t>((77 * r + 150 * g + 29 * b + 128) / 256); }

// Needs whole pixels: the loop reads three bytes at a time without checking for a partial last
// one.
std::vector<uint8_t> ExpectedGrey(const SourceZone& rgb) {
    std::vector<uint8_t> grey;
    for (size_t i = 0; i < rgb.data.size(); i += 3) grey.push_back(Luma(rgb.data[i], rgb.data[i + 1], rgb.data[i + 2]));
    return grey;
}

// One bit per pixel of `grey` (rows of `width`), most significant bit first, set for white.
std::vector<uint8_t> ExpectedBilevel(const std::vector<uint8_t>& grey, int32_t width, int threshold) {
    // Each row starts on a new byte: a width of 11 takes (11 + 7) / 8 = 2 bytes, and the 5 unused
    // low bits of the second stay 0.
    const size_t rowBytes = (static_cast<size_t>(width) + 7) / 8;
    std::vector<uint8_t> bits(grey.size() / static_cast<size_t>(width) * rowBytes, 0);
    for (size_t i = 0; i < grey.size(); ++i) {
        const size_t y = i / static_cast<size_t>(width);
        const size_t x = i % static_cast<size_t>(width);
        // A value equal to the threshold counts as white. Pixel x = 9 lands in byte 1 of its row
        // with mask 0x80 >> 1 = 0x40.
        if (grey[i] >= threshold) bits[y * rowBytes + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
    }
    return bits;
}

class GrayConvertTest : public ::testing::Test {
protected:
    // A failed ASSERT leaves only this helper; the calling test is marked as failed but runs on.
    void SetOutput(int32_t bits) {
        ASSERT_EQ(KelTagSetLong(m_Chain.Driver(), GRAYCONVERT_TAG_OUTPUT_FORMAT, 0, bits), 0);
    }

    // The framework builds a new fixture for each test, so each one starts with a freshly loaded
    // chain and the driver's default settings.
    ProcessingChain m_Chain{"grayconvert", true};
};

TEST_F(GrayConvertTest, DeclaresItsSettingsWithDefaultsAndChoices) {
    intptr_t value = 0;
    EXPECT_EQ(KelTagGetLong(m_Chain.Driver(), GRAYCONVERT_TAG_OUTPUT_FORMAT, 0, &value), 0);
    EXPECT_EQ(value, GRAYCONVERT_OUTPUT_GREY);
    EXPECT_EQ(KelTagGetLong(m_Chain.Driver(), GRAYCONVERT_TAG_THRESHOLD, 0, &value), 0);
    EXPECT_EQ(value, 128);
    // 4 is not one of the output choices and is refused as unavailable, while 256 breaks the
    // threshold's upper bound; 255 is still accepted, as the bilevel cases below rely on.
    EXPECT_EQ(KelTagSetLong(m_Chain.Driver(), GRAYCONVERT_TAG_OUTPUT_FORMAT, 0, 4), KEL_PACKED(KEL_ERR_NOT_AVAILABLE));
    EXPECT_EQ(KelTagSetLong(m_Chain.Driver(), GRAYCONVERT_TAG_THRESHOLD, 0, 256), KEL_PACKED(KEL_ERR_VALUE_AT_MOST));
}

TEST_F(GrayConvertTest, TurnsColourRowsIntoLumaAndDescribesTheGreyOutput) {
    const SourceZone rgb = RgbZone(13, 7);
    ASSERT_EQ(m_Chain.Run(rgb), 0);
    const auto& arrived = m_Chain.Received();
    EXPECT_EQ(arrived.data, ExpectedGrey(rgb));
    EXPECT_EQ(arrived.Long(TAG_IMAGE_WIDTH), 13);
    EXPECT_EQ(arrived.Long(TAG_IMAGE_LENGTH), 7);
    // Compares the whole list rather than index 0, because entries left over from the three-sample
    // input would go unnoticed through Long().
    EXPECT_EQ(arrived.longs.at(TAG_BITS_PER_SAMPLE), (std::vector<intptr_t>{8}));
    EXPECT_EQ(arrived.Long(TAG_SAMPLES_PER_PIXEL), 1);
    EXPECT_EQ(arrived.Long(TAG_PHOTOMETRIC), 1);
    EXPECT_EQ(arrived.rationals.at(TAG_X_RESOLUTION).numerator, 300);
    EXPECT_EQ(arrived.rationals.at(TAG_Y_RESOLUTION).denominator, 1);
    // Tags that do not describe the format travel on unchanged.
    EXPECT_EQ(arrived.Long(TAG_PAGE_SIDE), 1);
    EXPECT_EQ(arrived.Long(TAG_SHEET_NUMBER), 4);
    // The page tags come before the start of data, the start of data before the data.
    const auto& order = arrived.messages;
    const auto start = std::find(order.begin(), order.end(), KEL_DRV_START_DATA);
    ASSERT_NE(start, order.end());
    // A tag found after the start of data would fail here. In the next check `start` is the end of
    // the searched range, so getting it back means that no data came earlier.
    EXPECT_EQ(std::find(start, order.end(), KEL_TAG_SET_LONG), order.end());
    EXPECT_EQ(std::find(order.begin(), start, KEL_DRV_DATA), start);
}

TEST_F(GrayConvertTest, KeepsWhiteWhiteAndBlackBlack) {
    SourceZone rgb{3, 1, 8, 3, 2};
    rgb.data = {255, 255, 255, 0, 0, 0, 255, 0, 0};
    ASSERT_EQ(m_Chain.Run(rgb), 0);
    // Red becomes 77 because its weight is 77 of 256: 77 * 255 / 256 rounds to 77.
    EXPECT_EQ(m_Chain.Received().data, (std::vector<uint8_t>{255, 0, 77}));
}

// The widths cover full bytes (16), a partly filled second byte (11 and 9) and rows shorter than a
// byte (3 and 1). Threshold 0 turns each pixel white; 255 leaves only full white set.
struct ThresholdCase {
    int threshold;
    int32_t width;
};

class GreyToBilevel : public GrayConvertTest, public ::testing::WithParamInterface<ThresholdCase> {};

TEST_P(GreyToBilevel, SetsWhiteAtOrAboveTheThresholdPackedMostSignificantBitFirst) {
    SetOutput(GRAYCONVERT_OUTPUT_BILEVEL);
    ASSERT_EQ(KelTagSetLong(m_Chain.Driver(), GRAYCONVERT_TAG_THRESHOLD, 0, GetParam().threshold), 0);
    const SourceZone grey = GreyZone(GetParam().width, 5);
    ASSERT_EQ(m_Chain.Run(grey), 0);
    const auto& arrived = m_Chain.Received();
    EXPECT_EQ(arrived.data, ExpectedBilevel(grey.data, GetParam().width, GetParam().threshold));
    EXPECT_EQ(arrived.longs.at(TAG_BITS_PER_SAMPLE), (std::vector<intptr_t>{1}));
    EXPECT_EQ(arrived.Long(TAG_PHOTOMETRIC), 1);
    EXPECT_EQ(arrived.Long(TAG_IMAGE_WIDTH), GetParam().width);
}

INSTANTIATE_TEST_SUITE_P(Thresholds, GreyToBilevel,
                         ::testing::Values(ThresholdCase{128, 16}, ThresholdCase{128, 11}, ThresholdCase{0, 9},
                                           ThresholdCase{255, 3}, ThresholdCase{77, 1}));

TEST_F(GrayConvertTest, ReadsWhiteIsZeroGreyTheOtherWayRound) {
    SetOutput(GRAYCONVERT_OUTPUT_BILEVEL);
    SourceZone grey{4, 1, 8, 1, 0};
    grey.data = {0, 100, 200, 255};  // white, light, dark, black
    ASSERT_EQ(m_Chain.Run(grey), 0);
    // With 0 as white the values are read as 255, 155, 55 and 0. At the default threshold of 128
    // the first two are white, giving the bits 1100 0000.
    EXPECT_EQ(m_Chain.Received().data, (std::vector<uint8_t>{0xC0}));
}

TEST_F(GrayConvertTest, TurnsColourIntoBilevelInOneStep) {
    SetOutput(GRAYCONVERT_OUTPUT_BILEVEL);
    const SourceZone rgb = RgbZone(10, 4);
    ASSERT_EQ(m_Chain.Run(rgb), 0);
    // The expected bits come from the rounded grey values, so the driver must threshold the same
    // luma that it would have sent as grey.
    EXPECT_EQ(m_Chain.Received().data, ExpectedBilevel(ExpectedGrey(rgb), 10, 128));
    EXPECT_EQ(m_Chain.Received().Long(TAG_SAMPLES_PER_PIXEL), 1);
}

TEST_F(GrayConvertTest, ConvertsRowsThatBlocksSplitAnywhere) {
    SourceZone rgb = RgbZone(9, 6);
    // The 162 bytes go out as 23 blocks of 7 and one of 1. The fourth block completes the first
    // row at byte 27 and already holds one byte of the second, which the driver has to keep.
    rgb.blockBytes = 7;  // rows are 27 bytes: blocks end inside rows, and rows inside blocks
    ASSERT_EQ(m_Chain.Run(rgb), 0);
    EXPECT_EQ(m_Chain.Received().data, ExpectedGrey(rgb));
    // No output block is passed on before a whole row is there.
    for (const size_t block : m_Chain.Received().blocks) EXPECT_EQ(block % 9, 0u);
}

TEST_F(GrayConvertTest, PassesMatchingInputOnUntouchedInTheSendersBlocks) {
    SourceZone grey = GreyZone(20, 10, 0);
    grey.blockBytes = 30;
    ASSERT_EQ(m_Chain.Run(grey), 0);
    const auto& arrived = m_Chain.Received();
    EXPECT_EQ(arrived.data, grey.data);
    // Comparing addresses, not just contents, shows that the driver handed on the sender's memory
    // without copying it. White-is-zero input counts as matching too, so its photometric value
    // stays 0.
    EXPECT_EQ(arrived.addresses, m_Chain.SourceAddresses());
    EXPECT_EQ(arrived.Long(TAG_PHOTOMETRIC), 0);
}

TEST_F(GrayConvertTest, NeverWritesIntoTheBlocksItIsGiven) {
    SetOutput(GRAYCONVERT_OUTPUT_BILEVEL);
    SourceZone grey = GreyZone(64, 40);
    grey.blockBytes = 1000;
    const std::vector<uint8_t> before = grey.data;
    ASSERT_EQ(m_Chain.Run(grey), 0);
    EXPECT_EQ(grey.data, before);
    for (const uint8_t* address : m_Chain.Received().addresses) {
        // Output must lie outside the source buffer. The input is 2560 bytes in blocks of 1000,
        // 1000 and 560, so the first block ends inside a 64-byte row.
        EXPECT_TRUE(address < grey.data.data() || address >= grey.data.data() + grey.data.size());
    }
}

class EndOfZoneFromBehind : public GrayConvertTest, public ::testing::WithParamInterface<int32_t> {};

TEST_P(EndOfZoneFromBehind, ComesBackToTheSourceWhichStops) {
    SetOutput(GetParam());
    SourceZone grey = GreyZone(100, 50);
    grey.blockBytes = 500;
    m_Chain.AnswerDataFrom(1, kEndZone);
    ASSERT_EQ(m_Chain.Run(grey), 0);
    // The zone would fill ten blocks of 500 bytes, five rows each. The stub ends the zone at its
    // second block, that answer returns through the driver unchanged, and the source sends no
    // third block, yet the run answers 0.
    EXPECT_EQ(m_Chain.SourceAnswers(), (std::vector<int32_t>{0, kEndZone}));
    EXPECT_EQ(m_Chain.Received().blocks.size(), 2u);
}

// Converted (bilevel) and passed on untouched (grey).
INSTANTIATE_TEST_SUITE_P(Outputs, EndOfZoneFromBehind,
                         ::testing::Values(GRAYCONVERT_OUTPUT_BILEVEL, GRAYCONVERT_OUTPUT_GREY));

TEST_F(GrayConvertTest, AFailureBehindItStopsTheZoneAndIsTheAnswer) {
    SourceZone rgb = RgbZone(50, 20);
    rgb.blockBytes = 300;
    constexpr int32_t kDiskFull = KEL_PACK_ERROR(KEL_ERR_DISKFULL, 3);
    m_Chain.AnswerDataFrom(0, kDiskFull);
    // The complete packed code is compared, so the detail 3 must survive the way back along with
    // the error number. Each block holds two whole rows, so the first one already produces output
    // for the stub to refuse.
    EXPECT_EQ(m_Chain.Run(rgb), kDiskFull);
    EXPECT_EQ(m_Chain.Received().blocks.size(), 1u);
}

TEST_F(GrayConvertTest, RefusesAnInputItCannotConvertWithADescription) {
    SourceZone grey4{8, 2, 4, 1, 1};
    grey4.data.assign(8, 0x5A);
    const int32_t answer = m_Chain.Run(grey4);
    // Only the number is compared, since the detail is the driver's own key, used below to ask it
    // for the text of this refusal.
    EXPECT_EQ(KelErrorNumber(answer), KEL_ERR_COLOR);
    char text[256] = {};
    ASSERT_EQ(KelDrvGetError(nullptr, m_Chain.Driver(), KEL_DETAIL_QUERY(KelErrorDetail(answer)), text, sizeof text),
              0);
    EXPECT_NE(std::string(text).find("4 bit(s)"), std::string::npos) << text;
    EXPECT_TRUE(m_Chain.Received().data.empty());
}

TEST(GrayConvertPushedTest, ConvertsDataPushedIntoItsZone) {
    ProcessingChain chain("grayconvert", false);
    ASSERT_EQ(KelTagSetLong(chain.Driver(), GRAYCONVERT_TAG_OUTPUT_FORMAT, 0, GRAYCONVERT_OUTPUT_BILEVEL), 0);
    ASSERT_EQ(chain.OpenZone(), 0);
    const KelDrvHandle* zone = chain.Zone();
    ASSERT_EQ(KelTagSetLong(zone, TAG_IMAGE_WIDTH, 0, 8), 0);
    ASSERT_EQ(KelTagSetLong(zone, TAG_IMAGE_LENGTH, 0, 2), 0);
    ASSERT_EQ(KelTagSetLong(zone, TAG_BITS_PER_SAMPLE, 0, 8), 0);
    ASSERT_EQ(KelTagSetLong(zone, TAG_SAMPLES_PER_PIXEL, 0, 1), 0);
    const uint8_t rows[] = {0, 255, 0, 255, 127, 128, 200, 10, 255, 255, 255, 255, 0, 0, 0, 0};
    // The first block starts the conversion without a start of data.
    EXPECT_EQ(KelDrvSend(zone, KEL_DRV_DATA, 5, reinterpret_cast<intptr_t>(rows)), 0);
    EXPECT_EQ(KelDrvSend(zone, KEL_DRV_DATA, 11, reinterpret_cast<intptr_t>(rows + 5)), 0);
    // The split after 5 bytes falls inside the first row. At threshold 128 that row gives 0101
    // 0110, with 127 black and 128 white, and the second gives 1111 0000.
    EXPECT_EQ(chain.Received().data, (std::vector<uint8_t>{0x56, 0xF0}));
    EXPECT_EQ(chain.Received().Long(TAG_BITS_PER_SAMPLE), 1);
    // A block with a length but a null address is refused.
    EXPECT_EQ(KelDrvSend(zone, KEL_DRV_DATA, 1, 0), KEL_PACKED(KEL_ERR_PARAM));
}

// The virtual scanner as the source, with its configuration store and device file in a folder of
// this test.
class ScannedPageTest : public ::testing::Test {
protected:
    // The members are initialised before this body runs, so the folder exists. The temporary
    // stream closes at the end of the statement, which puts the line on disk before a chain loads
    // the scanner.
    ScannedPageTest() { std::ofstream(m_Folder / "devices.txt") << "Kelvane;VS Test;SN-0001\n"; }
    ~ScannedPageTest() override {
        std::error_code ignored;  // a folder left in /tmp harms no later test
        std::filesystem::remove_all(m_Folder, ignored);
    }

    // A colour page at 100 dpi.
    static void SetUpScanner(const KelDrvHandle* scanner) {
        ASSERT_EQ(KelTagSetLong(scanner, VS_TAG_COLOR_MODE, 0, VS_COLOR_RGB24), 0);
        ASSERT_EQ(KelTagSetLong(scanner, VS_TAG_X_RESOLUTION, 0, 100), 0);
        ASSERT_EQ(KelTagSetLong(scanner, VS_TAG_Y_RESOLUTION, 0, 100), 0);
    }

    static std::filesystem::path MakeFolder() {
        // mkdtemp replaces the six X characters in place, so the name has to be a writable string,
        // and it holds the real folder name afterwards.
        std::string name = (std::filesystem::temp_directory_path() / "kel_grayconvert_XXXXXX").string();
        if (mkdtemp(name.data()) == nullptr) throw std::runtime_error("no temporary folder");
        return name;
    }

    // Must stay declared before the two environment members, whose initialisers build their paths
    // from it.
    const std::filesystem::path m_Folder = MakeFolder();
    keldflt::ScopedEnv m_Config{"KELVANE_CONFIG", (m_Folder / "keldflt.ini").c_str()};
    keldflt::ScopedEnv m_Devices{VS_DEVICES_ENVIRONMENT, (m_Folder / "devices.txt").c_str()};
};

TEST_F(ScannedPageTest, TheProposedChainTurnsAColourPageIntoBilevel) {
    std::vector<uint8_t> colour;
    int32_t width = 0;
    {
        // This chain lives in its own block because both chains use the same global state: it has
        // to be gone before the next is built. The pixels and the width are copied out, as
        // Received() refers into that state.
        ProcessingChain direct(nullptr, "virtualscanner");
        SetUpScanner(direct.Source());
        ASSERT_EQ(direct.Run(), 0);
        colour = direct.Received().data;
        width = static_cast<int32_t>(direct.Received().Long(TAG_IMAGE_WIDTH));
        ASSERT_EQ(direct.Received().Long(TAG_SAMPLES_PER_PIXEL), 3);
    }

    ProcessingChain chain("grayconvert", "virtualscanner");
    SetUpScanner(chain.Source());
    ASSERT_EQ(KelAutoPipeInitEx(0), 0);
    TAGLIST request{};
    // The request is a single wish, one bit per sample, and the scanner's colour settings made
    // above are what the proposal has to bridge.
    request.count = 1;
    request.pairs[0] = {TAG_BITS_PER_SAMPLE, 1};
    char pipe[KEL_AUTOPIPE_TEXT_SIZE] = {};
    EXPECT_EQ(KelAutoPipeVarn(chain.Source(), &request, pipe), 0);
    KelAutoPipeDone();
    EXPECT_STREQ(pipe, "grayconvert(0x7501=1)");

    // The proposal is only text, so the output format is set by hand on a chain that already
    // contains the converter.
    ASSERT_EQ(KelTagSetLong(chain.Driver(), GRAYCONVERT_TAG_OUTPUT_FORMAT, 0, 1), 0);
    ASSERT_EQ(chain.Run(), 0);
    const auto& arrived = chain.Received();
    EXPECT_EQ(arrived.Long(TAG_BITS_PER_SAMPLE), 1);
    EXPECT_EQ(arrived.Long(TAG_SAMPLES_PER_PIXEL), 1);
    EXPECT_EQ(arrived.Long(TAG_IMAGE_WIDTH), width);
    EXPECT_EQ(arrived.rationals.at(TAG_X_RESOLUTION).numerator, 100);
    std::vector<uint8_t> grey;
    // Reads the colour data as tightly packed pixels, and the bound i + 2 skips an incomplete last
    // one. The expectation holds only if the scanner delivers the same page in both runs.
    for (size_t i = 0; i + 2 < colour.size(); i += 3) grey.push_back(Luma(colour[i], colour[i + 1], colour[i + 2]));
    EXPECT_EQ(arrived.data, ExpectedBilevel(grey, width, 128));
}

}  // namespace
