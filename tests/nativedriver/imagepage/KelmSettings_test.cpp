// KelmSettings: the calls that make and write a settings block (against the recording fake) and
// the encodings read back from the real library.
#include "imagepage/KelmSettings.h"

#include "support/FakeKelmdln.h"
#include "ImagePageTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <array>
#include <functional>

namespace Kelvane {
namespace {

using ::testing::_;
using ::testing::AnyNumber;
using Testing::ExpectError;
using Testing::FakeKelmdln;
using ::testing::InSequence;
using ::testing::NiceMock;
using ::testing::Return;
using Tag = KelmSettings::KelmDln::TagId;

// Reads the raw native value past the getters, so that a test can tell a stored encoding from what
// the wrapper makes of it. The library answers success with any code from 0 up, hence the
// comparison with GE.
int32_t Native(const KelmSettings& settings, Tag tag) {
    int32_t value = 0;
    EXPECT_GE(KelmSettingsGet(settings.SettingsHandle(), static_cast<int32_t>(tag), 0, &value), 0);
    return value;
}

// Stores a raw value that the setters might refuse or never produce. A failing ASSERT leaves just
// this helper, and the calling test goes on.
void SetNative(const KelmSettings& settings, Tag tag, int32_t value) {
    ASSERT_GE(KelmSettingsSet(settings.SettingsHandle(), static_cast<int32_t>(tag), 0, 0, value), 0);
}

// Expects one write of `tag` with `value` and `count`.
#define EXPECT_WRITE(fake, tag, count, value) \
    EXPECT_CALL(fake, KelmSettingsSet(_, static_cast<int32_t>(tag), 0, count, value))

TEST(KelmSettings, ConstructionWritesTheDefaultsInOrder) {
    NiceMock<FakeKelmdln> fake;
    // The mock tries the newest expectation first, so the writes listed below are matched before
    // this one. A write that is not in the list ends up here and fails.
    EXPECT_CALL(fake, KelmSettingsSet(_, _, _, _, _)).Times(0);  // nothing but these
    {
        // The order binds the expectations made inside this block. It still holds after the block
        // ends, when the constructor runs.
        InSequence order;
        EXPECT_CALL(fake, KelmSettingsNew(_, 1));
        // A scale is packed with the denominator in the high 16 bits and the numerator in the low
        // ones, so 0x00010001 is 1/1.
        EXPECT_WRITE(fake, Tag::TAG_SCALE_X, 0, 0x00010001);
        EXPECT_WRITE(fake, Tag::TAG_SCALE_Y, 0, 0x00010001);
        EXPECT_WRITE(fake, Tag::TAG_SCALING_EX, 0, 0);
        EXPECT_WRITE(fake, Tag::TAG_ORIENTATION, 0, 1);
        EXPECT_WRITE(fake, Tag::TAG_INVERT, 0, 0);
        EXPECT_WRITE(fake, Tag::TAG_DITHER, 0, 1);
        EXPECT_WRITE(fake, Tag::TAG_REDBRIGHTNESS, 0, 127);
        EXPECT_WRITE(fake, Tag::TAG_GREENBRIGHTNESS, 0, 127);
        EXPECT_WRITE(fake, Tag::TAG_BLUEBRIGHTNESS, 0, 127);
        EXPECT_WRITE(fake, Tag::TAG_REDCONTRAST, 0, 127);
        EXPECT_WRITE(fake, Tag::TAG_GREENCONTRAST, 0, 127);
        EXPECT_WRITE(fake, Tag::TAG_BLUECONTRAST, 0, 127);
        // The overscan is the one default written with a count of 1.
        EXPECT_WRITE(fake, Tag::TAG_OVERSCAN, 1, 0);
    }
    const KelmSettings settings;
}

TEST(KelmSettings, AFailingWriteDuringConstructionFreesTheBlock) {
    NiceMock<FakeKelmdln> fake;
    int32_t made = 0;
    EXPECT_CALL(fake, KelmSettingsNew(_, 1)).WillOnce([&](int32_t* handle, int32_t count) {
        const int32_t code = fake.Real().KelmSettingsNew(handle, count);
        made = *handle;
        return code;
    });
    EXPECT_CALL(fake, KelmSettingsSet(_, _, _, _, _)).Times(AnyNumber());
    // Being newer, this expectation takes the dither write away from the general one above. The
    // defaults before it are really written, so the constructor fails with a half-filled block.
    EXPECT_CALL(fake, KelmSettingsSet(_, static_cast<int32_t>(Tag::TAG_DITHER), _, _, _))
        .WillOnce(Return(KEL_ERR_NOMEM));
    EXPECT_CALL(fake, KelmSettingsFree(_)).Times(0);
    // `made` is still 0 when this line runs. The reference makes the matcher compare with the
    // value at the time of the call; a plain `made` would wait for a free of handle 0.
    EXPECT_CALL(fake, KelmSettingsFree(::testing::Eq(std::ref(made)))).WillOnce([&](int32_t handle) {
        return fake.Real().KelmSettingsFree(handle);
    });
    // No destructor runs for an object whose constructor throws, so the constructor itself has to
    // free the block.
    EXPECT_THROW(KelmSettings(), KelException);
}

TEST(KelmSettings, AFreshBlockReadsTheDefaults) {
    const KelmSettings settings;
    EXPECT_EQ(settings.XScale(), Rational(1, 1));
    EXPECT_EQ(settings.YScale(), Rational(1, 1));
    EXPECT_FALSE(settings.Smoothing());
    EXPECT_EQ(settings.Orientation(), KelOrientation::TopLeft);
    EXPECT_FALSE(settings.Invert());
    EXPECT_TRUE(settings.Dither());
    uint8_t r = 0, g = 0, b = 0;
    settings.GetBrightness(r, g, b);
    EXPECT_EQ((std::array<uint8_t, 3>{r, g, b}), (std::array<uint8_t, 3>{127, 127, 127}));
    settings.GetContrast(r, g, b);
    EXPECT_EQ((std::array<uint8_t, 3>{r, g, b}), (std::array<uint8_t, 3>{127, 127, 127}));
    // The native default is overscan mode 0, which reads back as opaque black.
    EXPECT_EQ(settings.Overscan(), Color::FromArgb(255, 0, 0, 0));
    EXPECT_EQ(settings.ToString(),
              "KelmSettings(Orientation=TopLeft; ThresholdMode=0; ThresholdType=0; Scaling=(1/1;1/1;Smoothing=False))");
}

TEST(KelmSettings, ChannelsAreWrittenRedGreenBlueAndAllZeroIsRefused) {
    NiceMock<FakeKelmdln> fake;
    KelmSettings settings;
    // The refusal has to come before the first of the three channel writes, or a block would be
    // left with part of the new values.
    EXPECT_CALL(fake, KelmSettingsSet(_, _, _, _, _)).Times(0);
    ExpectError<ArgumentError>([&] { settings.SetContrast(0, 0, 0); }, "r, g, b");
    ExpectError<ArgumentError>([&] { settings.SetBrightness(0, 0, 0); }, "r, g, b");
    ::testing::Mock::VerifyAndClearExpectations(&fake);

    // Clearing the expectations keeps the default actions, so the writes still reach the library
    // and can be read back below.
    EXPECT_CALL(fake, KelmSettingsSet(_, _, _, _, _)).Times(AnyNumber());
    {
        InSequence order;
        // A zero is allowed in a single channel, and even in two; it is the combination of three
        // zeros that is refused.
        EXPECT_WRITE(fake, Tag::TAG_REDCONTRAST, 0, 0);
        EXPECT_WRITE(fake, Tag::TAG_GREENCONTRAST, 0, 0);
        EXPECT_WRITE(fake, Tag::TAG_BLUECONTRAST, 0, 1);
    }
    settings.SetContrast(0, 0, 1);
    // The 9s would show up in the comparison if the getter left a channel unset.
    uint8_t r = 9, g = 9, b = 9;
    settings.GetContrast(r, g, b);
    EXPECT_EQ((std::array<uint8_t, 3>{r, g, b}), (std::array<uint8_t, 3>{0, 0, 1}));
    settings.SetBrightness(10, 20, 30);
    settings.GetBrightness(r, g, b);
    EXPECT_EQ((std::array<uint8_t, 3>{r, g, b}), (std::array<uint8_t, 3>{10, 20, 30}));
}

TEST(KelmSettings, FlagsUseTheirNativeEncodings) {
    KelmSettings settings;
    settings.SetSmoothing(true);
    EXPECT_EQ(Native(settings, Tag::TAG_SCALING_EX), 500);
    EXPECT_TRUE(settings.Smoothing());
    // 0x1F5 is 501, one above the 500 that SetSmoothing(true) stores. Smoothing is on for exactly
    // 500 and not for any value other than 0.
    SetNative(settings, Tag::TAG_SCALING_EX, 0x1F5);
    EXPECT_FALSE(settings.Smoothing());

    settings.SetInvert(true);
    EXPECT_EQ(Native(settings, Tag::TAG_INVERT), 1);
    settings.SetDither(false);
    EXPECT_EQ(Native(settings, Tag::TAG_DITHER), 0);
    EXPECT_FALSE(settings.Dither());

    settings.SetOrientation(KelOrientation::RightTop);
    EXPECT_EQ(Native(settings, Tag::TAG_ORIENTATION), 6);
    // The negative offset checks that the sign survives the way through the native block.
    settings.SetXOffset(-12);
    settings.SetYOffset(34);
    settings.SetThresholdType(2);
    EXPECT_EQ((std::array{settings.XOffset(), settings.YOffset(), settings.ThresholdType()}), (std::array{-12, 34, 2}));
}

TEST(KelmSettings, ThresholdModeIsStoredPlusOne) {
    KelmSettings settings;
    // Native 0 means that no mode was set, while mode 0 is stored as 1. The getter answers 0 for
    // both, so the difference can be seen only in the raw value.
    EXPECT_EQ(Native(settings, Tag::TAG_KELM_THRESHOLDMODE), 0);
    EXPECT_EQ(settings.ThresholdMode(), 0);
    settings.SetThresholdMode(0);
    EXPECT_EQ(Native(settings, Tag::TAG_KELM_THRESHOLDMODE), 1);
    EXPECT_EQ(settings.ThresholdMode(), 0);
    settings.SetThresholdMode(3);
    EXPECT_EQ(Native(settings, Tag::TAG_KELM_THRESHOLDMODE), 4);
    EXPECT_EQ(settings.ThresholdMode(), 3);
    // INT32_MAX plus one does not fit in the native value, so the setter has to refuse it before
    // adding.
    EXPECT_THROW(settings.SetThresholdMode(INT32_MAX), ArgumentError);
}

TEST(KelmSettings, NamedOverscanColoursGoThroughTheModeTagAndOthersThroughTheColourTag) {
    NiceMock<FakeKelmdln> fake;
    KelmSettings settings;
    EXPECT_CALL(fake, KelmSettingsSet(_, _, _, _, _)).Times(AnyNumber());
    EXPECT_WRITE(fake, Tag::TAG_OVERSCAN, 1, 1);
    settings.SetOverscan(Color::White());
    // The same white as above, but built from its channels: being named decides the tag, not the
    // ARGB value.
    EXPECT_WRITE(fake, Tag::TAG_OVERSCAN_COLOR, 1, 0xFFFFFF);
    settings.SetOverscan(Color::FromArgb(255, 255, 255));
    // Red is in the lowest byte and blue in the third, so (0x12, 0x34, 0x56) is written as
    // 0x563412.
    EXPECT_WRITE(fake, Tag::TAG_OVERSCAN_COLOR, 1, 0x563412);
    settings.SetOverscan(Color::FromArgb(7, 0x12, 0x34, 0x56));  // alpha is dropped
    ::testing::Mock::VerifyAndClearExpectations(&fake);

    const Color read = settings.Overscan();
    EXPECT_EQ(read, Color::FromArgb(255, 0x12, 0x34, 0x56));
    EXPECT_FALSE(read.IsNamed());
    settings.SetOverscan(Color::White());
    EXPECT_NE(settings.Overscan(), Color::White());  // a built colour, never the named one
    EXPECT_EQ(settings.Overscan().ToArgb(), 0xFFFFFFFFu);
}

TEST(KelmSettings, ScalesArePackedRationals) {
    KelmSettings settings;
    settings.SetXScale(Rational(3, 2));
    EXPECT_EQ(Native(settings, Tag::TAG_SCALE_X), 0x00020003);
    SetNative(settings, Tag::TAG_SCALE_Y, 0x00040001);
    EXPECT_EQ(settings.YScale(), Rational(1, 4));
    // The largest scale fills all 32 bits, which is -1 as a signed value. Both halves therefore
    // have to be unpacked as unsigned.
    settings.SetYScale(Rational(65535, 65535));
    EXPECT_EQ(settings.YScale(), Rational(65535, 65535));
    // A zero numerator is accepted, while a zero denominator is among the refused values below.
    settings.SetXScale(Rational(0, 1));
    EXPECT_EQ(settings.XScale(), Rational(0, 1));
}

class KelmSettingsScaleOutOfRange : public ::testing::TestWithParam<Rational> {};

TEST_P(KelmSettingsScaleOutOfRange, IsRefusedAndWritesNothing) {
    NiceMock<FakeKelmdln> fake;
    KelmSettings settings;
    // 5/4 differs from the default 1/1, so the last check can tell a kept value from a reset one.
    settings.SetXScale(Rational(5, 4));
    EXPECT_CALL(fake, KelmSettingsSet(_, _, _, _, _)).Times(0);
    ExpectError<ArgumentError>([&] { settings.SetXScale(GetParam()); }, "value");
    ExpectError<ArgumentError>([&] { settings.SetYScale(GetParam()); }, "value");
    EXPECT_EQ(settings.XScale(), Rational(5, 4));
}

// Numerator and denominator each have to fit in 16 bits, and the denominator must not be 0. 65536
// is the first value too large: its low 16 bits are 0, so packing it unchecked would store 0.
INSTANTIATE_TEST_SUITE_P(Values, KelmSettingsScaleOutOfRange,
                         ::testing::Values(Rational(1, 0), Rational(70000, 1), Rational(65536, 1), Rational(-1, 2),
                                           Rational(1, 65536), Rational(1, -1), Rational(INT32_MIN, 1)));

TEST(KelmSettings, CopyTakesEveryPropertyAndTheOverscanAsABuiltColour) {
    KelmSettings source;
    source.SetBrightness(1, 2, 3);
    source.SetContrast(4, 5, 6);
    source.SetDither(false);
    source.SetInvert(true);
    source.SetOrientation(KelOrientation::BottomLeft);
    source.SetXScale(Rational(2, 3));
    source.SetYScale(Rational(4, 5));
    source.SetSmoothing(true);
    source.SetThresholdType(7);
    source.SetOverscan(Color::White());
    source.SetXOffset(11);
    source.SetYOffset(-22);

    NiceMock<FakeKelmdln> fake;
    KelmSettings copy;
    EXPECT_CALL(fake, KelmSettingsSet(_, _, _, _, _)).Times(AnyNumber());
    // Set after the constructor of `copy`, which writes this tag itself. Copy reads the source's
    // white as a built colour, so it has to go through the colour tag even though the source was
    // given the named one.
    EXPECT_CALL(fake, KelmSettingsSet(copy.SettingsHandle(), static_cast<int32_t>(Tag::TAG_OVERSCAN), _, _, _))
        .Times(0);
    copy.Copy(source);
    // The strings agree although the native threshold modes differ, because 0 and 1 both read as
    // mode 0.
    EXPECT_EQ(copy.ToString(), source.ToString());
    uint8_t r = 0, g = 0, b = 0;
    copy.GetBrightness(r, g, b);
    EXPECT_EQ((std::array<uint8_t, 3>{r, g, b}), (std::array<uint8_t, 3>{1, 2, 3}));
    copy.GetContrast(r, g, b);
    EXPECT_EQ((std::array<uint8_t, 3>{r, g, b}), (std::array<uint8_t, 3>{4, 5, 6}));
    EXPECT_FALSE(copy.Dither());
    EXPECT_TRUE(copy.Invert());
    EXPECT_EQ(copy.Overscan(), source.Overscan());
    EXPECT_EQ((std::array{copy.XOffset(), copy.YOffset()}), (std::array{11, -22}));
    // Native threshold mode 0 reads as 0 and is copied as 0, i.e. native 1.
    EXPECT_EQ(Native(source, Tag::TAG_KELM_THRESHOLDMODE), 0);
    EXPECT_EQ(Native(copy, Tag::TAG_KELM_THRESHOLDMODE), 1);
    EXPECT_EQ(
        copy.ToString(),
        "KelmSettings(Orientation=BottomLeft; ThresholdMode=0; ThresholdType=7; Scaling=(2/3;4/5;Smoothing=True))");
}

TEST(KelmSettings, ANativeRefusalRaisesTheMappedErrorAndKeepsTheValue) {
    KelmSettings settings;
    // 9 is one past the eight TIFF orientations. The wrapper passes it on, and it is the library
    // that refuses it and keeps the old value.
    Testing::ExpectNativeError([&] { settings.SetOrientation(static_cast<KelOrientation>(9)); }, KEL_ERR_PARAM);
    EXPECT_EQ(settings.Orientation(), KelOrientation::TopLeft);
}

TEST(KelmSettings, ReleaseFreesTheBlockOnceAndLaterCallsAnswerABadHandle) {
    NiceMock<FakeKelmdln> fake;
    KelmSettings settings;
    const int32_t handle = settings.SettingsHandle();
    // The count covers both releases and the destructor, since the fake is declared first and
    // outlives the settings.
    EXPECT_CALL(fake, KelmSettingsFree(handle)).Times(1);
    settings.Release();
    settings.Release();
    EXPECT_EQ(settings.SettingsHandle(), 0);
    // After the release the getter still calls the library, now with handle 0, and the library's
    // answer becomes the exception.
    Testing::ExpectNativeError([&] { (void)settings.Dither(); }, KEL_ERR_HANDLE);
}

}  // namespace
}  // namespace Kelvane
