// Display-settings blocks: the values of a new block, the encodings the page classes rely on, the
// coherence of the two overscan tags, and refused values that change nothing.
#include "KelmdlnTestSupport.h"

namespace Kelvane::Testing {
namespace {

// Each test starts with its own handle holding a single block, so no write carries over from one
// test to the next. The constructor uses the non-fatal check because gtest's fatal assertions
// return from the enclosing function with a value and don't compile in a constructor; the test
// body therefore still runs after a failed creation.
class SettingsBlock : public ::testing::Test {
protected:
    SettingsBlock() { EXPECT_KELM_OK(KelmSettingsNew(m_Settings.Out(), 1)); }

    // Reads one tag of one block. The start value -12345 is one that no expectation names, so a
    // read that reports success without writing its output fails the comparison with a constant.
    int32_t Value(int32_t tag, int32_t index = 0) {
        int32_t value = -12345;
        EXPECT_KELM_OK(KelmSettingsGet(m_Settings.Get(), tag, index, &value));
        return value;
    }

    OwnedSettings m_Settings;
};

TEST_F(SettingsBlock, StartsUprightUnscaledUnthresholdedWithMiddleBrightnessAndBlackOverscan) {
    EXPECT_EQ(Value(TAG_ORIENTATION), 1);
    // Scales are packed with the denominator in the high 16 bits and the numerator in the low 16
    // bits, so 0x00010001 is 1/1.
    EXPECT_EQ(Value(TAG_SCALE_X), 0x00010001);
    EXPECT_EQ(Value(TAG_SCALE_Y), 0x00010001);
    EXPECT_EQ(Value(TAG_SCALING_EX), 0);
    EXPECT_EQ(Value(TAG_OVERSCAN), TAG_OVERSCAN_BLACK);
    EXPECT_EQ(Value(TAG_OVERSCAN_COLOR), 0);
    EXPECT_EQ(Value(TAG_INVERT), 0);
    EXPECT_EQ(Value(TAG_DITHER), 0);
    // The loop relies on the per-channel tags having consecutive numbers, and the streamed tag
    // tells which one failed.
    for (int32_t tag = TAG_REDCONTRAST; tag <= TAG_BLUEBRIGHTNESS; ++tag) EXPECT_EQ(Value(tag), 127) << tag;
    EXPECT_EQ(Value(TAG_CONTRAST), 127);
    // The overall value agrees with the rounded mean of the three channels: (127 + 127 + 127 + 1)
    // / 3 is 127.
    EXPECT_EQ(Value(TAG_BRIGHTNESS), 127);
    EXPECT_EQ(Value(TAG_KELM_THRESHOLDTYPE), 0);
    EXPECT_EQ(Value(TAG_KELM_THRESHOLDMODE), 0);
    EXPECT_EQ(Value(TAG_OFFSET_X), 0);
    EXPECT_EQ(Value(TAG_OFFSET_Y), 0);
}

// The written and the read value are kept apart because some tags normalise what they store: 7
// written to the invert tag reads back as 1.
struct StoredValue {
    int32_t tag;
    int32_t written;
    int32_t read;
};

// The fixture base already derives from ::testing::Test, so the parameter comes in through
// WithParamInterface; TestWithParam would add a second Test base.
class SettingsValues : public SettingsBlock, public ::testing::WithParamInterface<StoredValue> {};

TEST_P(SettingsValues, ReadBackAsTheEncodingSays) {
    const StoredValue& c = GetParam();
    // The two zeros are the first block and the block count. A count of 0 must still reach block
    // 0, or values that differ from the defaults would not read back.
    ASSERT_KELM_OK(KelmSettingsSet(m_Settings.Get(), c.tag, 0, 0, c.written));
    EXPECT_EQ(Value(c.tag), c.read);
}

// The edge cases matter most here. A numerator of 0 is accepted, while a denominator of 0 is in
// the refused list further down. With 65535/65535 all 32 bits are set, so the signed value is -1
// and must not be taken for a negative number. 500 is 0x1F4, so 0x1F5 adds only bit 0. The
// overscan colour keeps its low 24 bits: 0xAB563412 reads back as 0x563412.
INSTANTIATE_TEST_SUITE_P(
    EveryTag, SettingsValues,
    ::testing::Values(StoredValue{TAG_ORIENTATION, 6, 6}, StoredValue{TAG_OFFSET_X, -40, -40},
                      StoredValue{TAG_OFFSET_Y, 1 << 30, 1 << 30}, StoredValue{TAG_DITHER, 1, 1},
                      StoredValue{TAG_INVERT, 7, 1},                     // any non-zero value is "on"
                      StoredValue{TAG_SCALE_X, 0x00020003, 0x00020003},  // 3/2
                      StoredValue{TAG_SCALE_Y, static_cast<int32_t>(0xFFFF0000u | 65535u),  // 65535/65535
                                  static_cast<int32_t>(0xFFFFFFFFu)},
                      StoredValue{TAG_SCALE_Y, 0x00040000, 0x00040000},  // 0/4
                      StoredValue{TAG_SCALING_EX, TAG_SCALING_SMOOTHING, 500},
                      StoredValue{TAG_SCALING_EX, 0x1F5, 0x1F5},  // smoothing and binary scaling
                      StoredValue{TAG_OVERSCAN_COLOR, static_cast<int32_t>(0xAB563412u), 0x563412},
                      StoredValue{TAG_REDCONTRAST, 0, 0}, StoredValue{TAG_BLUEBRIGHTNESS, 255, 255},
                      StoredValue{TAG_KELM_THRESHOLDTYPE, 2, 2}, StoredValue{TAG_KELM_THRESHOLDMODE, 4, 4}));

TEST_F(SettingsBlock, NamedOverscanWritesItsColourAndTheColourDecidesTheMode) {
    // Only the colour needs to be held to satisfy both tags: the mode reads as white when the
    // colour is 0xFFFFFF, and the other colours tried here read as black.
    ASSERT_KELM_OK(KelmSettingsSet(m_Settings.Get(), TAG_OVERSCAN, 0, 1, TAG_OVERSCAN_WHITE));
    EXPECT_EQ(Value(TAG_OVERSCAN_COLOR), 0xFFFFFF);
    EXPECT_EQ(Value(TAG_OVERSCAN), TAG_OVERSCAN_WHITE);

    ASSERT_KELM_OK(KelmSettingsSet(m_Settings.Get(), TAG_OVERSCAN_COLOR, 0, 1, 0x0000FF));
    EXPECT_EQ(Value(TAG_OVERSCAN), TAG_OVERSCAN_BLACK);  // red is not white
    EXPECT_EQ(Value(TAG_OVERSCAN_COLOR), 0x0000FF);

    ASSERT_KELM_OK(KelmSettingsSet(m_Settings.Get(), TAG_OVERSCAN, 0, 1, TAG_OVERSCAN_BLACK));
    EXPECT_EQ(Value(TAG_OVERSCAN_COLOR), 0);

    // Saving the colour and writing it back, as a temporary change of the overscan does, restores it.
    ASSERT_KELM_OK(KelmSettingsSet(m_Settings.Get(), TAG_OVERSCAN, 0, 1, TAG_OVERSCAN_WHITE));
    // The colour is what has to be saved, not the mode. A colour such as 0x0000FF reads as black
    // mode, so restoring from the mode would turn it into 0.
    const int32_t saved = Value(TAG_OVERSCAN_COLOR);
    ASSERT_KELM_OK(KelmSettingsSet(m_Settings.Get(), TAG_OVERSCAN_COLOR, 0, 1, 0x123456));
    ASSERT_KELM_OK(KelmSettingsSet(m_Settings.Get(), TAG_OVERSCAN_COLOR, 0, 1, saved));
    EXPECT_EQ(Value(TAG_OVERSCAN), TAG_OVERSCAN_WHITE);
}

TEST_F(SettingsBlock, OverallContrastAndBrightnessSetAllThreeChannels) {
    ASSERT_KELM_OK(KelmSettingsSet(m_Settings.Get(), TAG_CONTRAST, 0, 0, 200));
    EXPECT_EQ(Value(TAG_REDCONTRAST), 200);
    EXPECT_EQ(Value(TAG_GREENCONTRAST), 200);
    EXPECT_EQ(Value(TAG_BLUECONTRAST), 200);
    ASSERT_KELM_OK(KelmSettingsSet(m_Settings.Get(), TAG_GREENBRIGHTNESS, 0, 0, 10));
    // Writing the contrast left brightness alone, so red and blue still hold 127 and only green is
    // 10. The sum of 264 gives a mean of 88; the added 1 rounds to nearest and makes no difference
    // for this sum.
    EXPECT_EQ(Value(TAG_BRIGHTNESS), (127 + 10 + 127 + 1) / 3);
}

struct RefusedValue {
    int32_t tag;
    int32_t value;
    int32_t code;
};

class RefusedSettings : public SettingsBlock, public ::testing::WithParamInterface<RefusedValue> {};

TEST_P(RefusedSettings, AreRefusedWithTheirCodeAndChangeNothing) {
    const RefusedValue& c = GetParam();
    // An unknown tag can't be read either, and Value would record that as a failure, so the 0 is a
    // filler that is not compared later.
    const int32_t before = c.code == KEL_ERR_BADTAG ? 0 : Value(c.tag);
    EXPECT_EQ(KelmSettingsSet(m_Settings.Get(), c.tag, 0, 0, c.value), c.code);
    int32_t value = 0;
    // A known tag must still hold its earlier value after the refusal. For an unknown tag there is
    // nothing to compare, so the read has to fail with the same code as the write.
    if (c.code != KEL_ERR_BADTAG) {
        EXPECT_EQ(Value(c.tag), before);
    } else {
        EXPECT_EQ(KelmSettingsGet(m_Settings.Get(), c.tag, 0, &value), KEL_ERR_BADTAG);
    }
}

// Several values sit directly beside an accepted one: orientation 0 next to 1, 256 next to the
// channel value 255. The unknown tags include 0, a negative number and one just past a valid scale
// tag, so a lookup by rough range would not pass.
INSTANTIATE_TEST_SUITE_P(
    OutOfRange, RefusedSettings,
    ::testing::Values(RefusedValue{TAG_SCALE_X, 0x00000003, KEL_ERR_PARAM},  // 3/0
                      RefusedValue{TAG_SCALE_Y, 0, KEL_ERR_PARAM},           // 0/0
                      RefusedValue{TAG_ORIENTATION, 0, KEL_ERR_PARAM}, RefusedValue{TAG_ORIENTATION, 9, KEL_ERR_PARAM},
                      RefusedValue{TAG_REDCONTRAST, 256, KEL_ERR_PARAM},
                      RefusedValue{TAG_GREENBRIGHTNESS, -1, KEL_ERR_PARAM},
                      RefusedValue{TAG_CONTRAST, 300, KEL_ERR_PARAM}, RefusedValue{TAG_OVERSCAN, 2, KEL_ERR_PARAM},
                      RefusedValue{TAG_SCALING_EX, 0x2, KEL_ERR_PARAM},  // not a scaling flag
                      RefusedValue{TAG_KELM_THRESHOLDTYPE, -1, KEL_ERR_PARAM},
                      RefusedValue{TAG_KELM_THRESHOLDMODE, -5, KEL_ERR_PARAM}, RefusedValue{0, 1, KEL_ERR_BADTAG},
                      RefusedValue{256, 1, KEL_ERR_BADTAG},  // a page tag
                      RefusedValue{-1, 1, KEL_ERR_BADTAG}, RefusedValue{TAG_SCALE_X + 2, 1, KEL_ERR_BADTAG}));

TEST(PackedRational, PacksNumeratorLowAndDenominatorHighAndRefusesWhatDoesNotFit) {
    int32_t packed = 0;
    ASSERT_EQ(KelmPackRational(3, 2, &packed), KEL_SUCCESS);
    // 3/2 becomes (2 << 16) | 3, which is 0x00020003.
    EXPECT_EQ(packed, 0x00020003);
    ASSERT_EQ(KelmPackRational(65535, 65535, &packed), KEL_SUCCESS);
    EXPECT_EQ(static_cast<uint32_t>(packed), 0xFFFFFFFFu);
    ASSERT_EQ(KelmPackRational(0, 1, &packed), KEL_SUCCESS);
    EXPECT_EQ(packed, 0x00010000);

    // 77 marks the output so that the loop can tell a refused call from one that wrote something
    // before it failed.
    packed = 77;
    // Both parts must fit 16 bits as given. 65536/65535 is refused although its quotient is close
    // to 1, so nothing is reduced or approximated to make it fit. The first pair is spelled out
    // with its type so that the list's element type can be deduced.
    for (const auto& [numerator, denominator] :
         {std::pair<int64_t, int64_t>{70000, 1}, {-1, 2}, {1, 0}, {1, 65536}, {1, -1}, {65536, 65535}}) {
        EXPECT_EQ(KelmPackRational(numerator, denominator, &packed), KEL_ERR_PARAM) << numerator << "/" << denominator;
        EXPECT_EQ(packed, 77);
    }
    EXPECT_EQ(KelmPackRational(1, 1, nullptr), KEL_ERR_PARAM);
}

TEST(SettingsBlocks, AHandleHoldsItsBlocksAndAWriteReachesTheCountedOnes) {
    OwnedSettings settings;
    ASSERT_KELM_OK(KelmSettingsNew(settings.Out(), 4));
    ASSERT_KELM_OK(KelmSettingsSet(settings.Get(), TAG_ORIENTATION, 1, 2, 3));
    // The write starts at block 1 and covers two blocks, so blocks 0 and 3 keep the initial
    // orientation 1.
    const int32_t expected[4] = {1, 3, 3, 1};
    for (int32_t index = 0; index < 4; ++index) {
        int32_t value = 0;
        ASSERT_KELM_OK(KelmSettingsGet(settings.Get(), TAG_ORIENTATION, index, &value));
        EXPECT_EQ(value, expected[index]) << index;
    }
    int32_t value = 0;
    EXPECT_EQ(KelmSettingsGet(settings.Get(), TAG_ORIENTATION, 4, &value), KEL_ERR_PARAM);
    EXPECT_EQ(KelmSettingsGet(settings.Get(), TAG_ORIENTATION, -1, &value), KEL_ERR_PARAM);
    // Block 3 exists and block 4 does not. The whole range has to be checked before the first
    // write, otherwise block 3 would already hold 5 when the call fails.
    EXPECT_EQ(KelmSettingsSet(settings.Get(), TAG_ORIENTATION, 3, 2, 5), KEL_ERR_PARAM);  // reaches block 4
    EXPECT_EQ(KelmSettingsSet(settings.Get(), TAG_ORIENTATION, 0, -1, 5), KEL_ERR_PARAM);
    ASSERT_KELM_OK(KelmSettingsGet(settings.Get(), TAG_ORIENTATION, 3, &value));
    EXPECT_EQ(value, 1);  // the refused writes changed nothing
    EXPECT_EQ(KelmSettingsGet(settings.Get(), TAG_ORIENTATION, 0, nullptr), KEL_ERR_PARAM);
}

TEST(SettingsBlocks, ACountOutsideTheLimitCreatesNoHandle) {
    // Starting from 99 shows that a failed creation sets the output to 0, so a caller is not left
    // with a stale number that looks like a handle.
    int32_t settings = 99;
    EXPECT_EQ(KelmSettingsNew(&settings, 0), KEL_ERR_PARAM);
    EXPECT_EQ(settings, 0);
    EXPECT_EQ(KelmSettingsNew(&settings, KELM_MAX_SETTINGS_BLOCKS + 1), KEL_ERR_PARAM);
    EXPECT_EQ(settings, 0);
    // The error text has to name the limit, so a caller can learn the permitted count from the
    // message.
    EXPECT_NE(TextOf(KEL_ERR_PARAM).find("256"), std::string::npos) << TextOf(KEL_ERR_PARAM);
    EXPECT_EQ(KelmSettingsNew(nullptr, 1), KEL_ERR_PARAM);
}

}  // namespace
}  // namespace Kelvane::Testing
