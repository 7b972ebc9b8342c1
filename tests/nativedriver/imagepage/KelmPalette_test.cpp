// KelmPalette and the page's Palette property: the palette fill call (against the recording
// fake), the release of the native palette on every exit, and palettes round-tripping through
// pages and TIFF colour maps (against the real library).
#include "imagepage/KelmPalette.h"

#include "imagepage/KelmPageWrapper.h"
#include "support/FakeKelmdln.h"
#include "ImagePageTestSupport.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <kelmdln/kelmdln.h>

#include <vector>

namespace Kelvane {
namespace {

using ::testing::_;
using ::testing::AnyNumber;
using Testing::EmptyPage;
using Testing::ExpectError;
using Testing::ExpectNativeError;
using Testing::FakeKelmdln;
using ::testing::NiceMock;
using ::testing::Return;
using Testing::StoredPage;

// Red counts up, green counts down and blue goes up by 7 modulo 256, so entry 37 is (37, 218, 3)
// because 259 wraps to 3. The first 256 entries all differ, and a palette that is cut, shifted or
// has its channels swapped does not compare equal to the ramp. From entry 256 on the colours
// repeat.
std::vector<Color> Ramp(size_t count) {
    std::vector<Color> colors;
    for (size_t i = 0; i < count; ++i) {
        colors.push_back(
            Color::FromArgb(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i), static_cast<uint8_t>(i * 7)));
    }
    return colors;
}

// A complete 8-bit (or 4-bit) palette page with the colour map `colors`.
std::unique_ptr<KelmPageWrapper> PalettePage(const ColorFormat& format, const std::vector<Color>& colors) {
    auto page = StoredPage(format, 2, std::vector<uint8_t>(2));
    // This palette is gone when the function returns. What later tests read back is the colour map
    // that SetPalette stored in the page.
    const KelmPalette palette(colors);
    page->SetPalette(&palette);
    return page;
}

// `entries` counts 16-bit values and not colours: a map of 256 colours has 768. The native call
// answers the number of values it gave, so a map of another length fails here.
std::vector<uint16_t> ColorMap(const KelmPageWrapper& page, int32_t entries) {
    std::vector<uint16_t> map(static_cast<size_t>(entries));
    EXPECT_EQ(KelmPageGetMany(page.KelmPageHandle(), TAG_COLORMAP, entries, map.data()), entries);
    return map;
}

TEST(KelmPalette, AGreyPageHasNoPaletteUnlessAPaletteFormatIsAsked) {
    NiceMock<FakeKelmdln> fake;
    const auto page = StoredPage(ColorFormat::Gray8White1, 4, std::vector<uint8_t>(4));
    const KelmSettings settings;
    // For a page without a palette the null answer has to come before a native palette is made.
    // The expectation is cleared after the three reads, since the Palette8 request further down
    // does make one and would break the count of zero.
    EXPECT_CALL(fake, KelmPaletteNew(_, _)).Times(0);
    EXPECT_EQ(KelmPalette::PaletteFromKelmPage(page.get(), ColorFormat::Empty, settings), nullptr);
    EXPECT_EQ(KelmPalette::PaletteFromKelmPage(page.get(), ColorFormat::Gray8White1, settings), nullptr);
    EXPECT_EQ(page->Palette(), nullptr);
    ::testing::Mock::VerifyAndClearExpectations(&fake);

    // The null buffer and the empty rectangle show that the fill asks for no pixels. The call
    // still goes through to the library, which is where the 256 greys checked below come from.
    EXPECT_CALL(fake, KelmRectGetEx(page->KelmPageHandle(), settings.SettingsHandle(), 0,
                                    ::testing::Pointee(::testing::FieldsAre(0, 0, 0, 0)), nullptr, 0, 0, _));
    const auto palette = KelmPalette::PaletteFromKelmPage(page.get(), ColorFormat::Palette8, settings);
    ASSERT_NE(palette, nullptr);
    ASSERT_EQ(palette->ColorCount(), 256);  // the grey ramp of the page, black first
    EXPECT_EQ(palette->Colors().front(), Color::FromArgb(0, 0, 0));
    EXPECT_EQ(palette->Colors().back(), Color::FromArgb(255, 255, 255));
}

TEST(KelmPalette, TheFillFormatCarriesTheHandleTheCodeAndTheFillFlagApart) {
    NiceMock<FakeKelmdln> fake;
    const auto page = PalettePage(ColorFormat::Palette4, Ramp(16));
    const KelmSettings settings;
    int32_t handle = 0;
    // The wrapper gets its palette from the real library, while the handle is noted on the way so
    // that it can be compared with the one packed into the format.
    EXPECT_CALL(fake, KelmPaletteNew(0, _)).WillOnce([&](intptr_t window, int32_t* palette) {
        const int32_t code = fake.Real().KelmPaletteNew(window, palette);
        handle = *palette;
        return code;
    });
    int32_t format = 0;
    // The call has to be passed on after the format is noted. If it only returned 0, the native
    // palette would stay unfilled and the comparison with the ramp at the end would fail.
    EXPECT_CALL(fake, KelmRectGetEx(_, _, _, _, _, _, _, _))
        .WillOnce([&](int32_t p, int32_t s, int32_t i, const RECT* r, void* d, int32_t b, int32_t v, int32_t f) {
            format = f;
            return fake.Real().KelmRectGetEx(p, s, i, r, d, b, v, f);
        });
    // Empty means that no format is asked for, so the page's own Palette4 decides and a palette is
    // returned, unlike for the grey page above.
    const auto palette = KelmPalette::PaletteFromKelmPage(page.get(), ColorFormat::Empty, settings);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->PaletteHandle(), handle);
    // The bit 0x80 is already set in 0x3200080, so the format part has the single value 0x3200080.
    // The handle shares no bit with it, which is why the two can be split again by the next two
    // checks.
    EXPECT_EQ(format, handle | 0x3200080 | 0x80);
    EXPECT_EQ(KelmPaletteOf(format), handle);
    EXPECT_EQ(KelmFormatOf(format), 0x3200080);
    EXPECT_EQ(palette->Colors(), Ramp(16));
}

TEST(KelmPalette, ABilevelPageIsFilledWithAOneRowRectangle) {
    NiceMock<FakeKelmdln> fake;
    const auto page = StoredPage(ColorFormat::BlackWhite1, 8, std::vector<uint8_t>(1));
    const KelmSettings settings;
    // The bilevel fill differs from the grey one in its rectangle, whose bottom is 1 instead of 0.
    // The handle inside the format is not known before the call, so the matcher strips it and
    // compares the format bits alone.
    EXPECT_CALL(fake, KelmRectGetEx(_, _, 0, ::testing::Pointee(::testing::FieldsAre(0, 0, 0, 1)), nullptr, 0, 0,
                                    ::testing::Truly([](int32_t f) { return KelmFormatOf(f) == 0x80; })));
    // Asking for a palette format is what makes a page without a colour map give a palette. It
    // holds the two bilevel colours, black first.
    const ColorFormat bilevelPalette(1, 1, KelPhotometric::Palette);
    const auto palette = KelmPalette::PaletteFromKelmPage(page.get(), bilevelPalette, settings);
    ASSERT_NE(palette, nullptr);
    EXPECT_EQ(palette->Colors(), (std::vector<Color>{Color::FromArgb(0, 0, 0), Color::FromArgb(255, 255, 255)}));
}

TEST(KelmPalette, ColoursReadFromTheLibraryAreOpaque) {
    NiceMock<FakeKelmdln> fake;
    const auto page = PalettePage(ColorFormat::Palette8, Ramp(3));
    // Three colours take nine 16-bit entries, and the largest value, 0x1234 * 9 = 0xA3D4, still
    // fits. The values themselves do not matter: whatever the library delivers, the alpha has to
    // come out as 255.
    ON_CALL(fake, KelmPaletteGetColors(_, 0, 3, _)).WillByDefault([](int32_t, int32_t, int32_t, uint16_t* entries) {
        for (int i = 0; i < 9; ++i) entries[i] = static_cast<uint16_t>(0x1234 * (i + 1));
        return 0;
    });
    const auto palette = page->Palette();
    ASSERT_NE(palette, nullptr);
    ASSERT_EQ(palette->ColorCount(), 3);
    for (const Color color : palette->Colors()) EXPECT_EQ(color.A(), 255);
}

TEST(KelmPalette, TheColourCountFromTheLibraryIsClampedToWhatAPaletteHolds) {
    NiceMock<FakeKelmdln> fake;
    const auto page = PalettePage(ColorFormat::Palette8, Ramp(4));
    // The library reports its count through a pointer, and the wrapper must not take it as it is:
    // 70000 becomes 65536 and, further down, -5 becomes 0.
    EXPECT_CALL(fake, KelmPaletteGet(_, KELMPALT_NUMCOLORS, _)).WillOnce([](int32_t, int32_t, int32_t* count) {
        *count = 70000;
        return 0;
    });
    // Both later steps have to get the clamped count, as a call with 70000 would match neither
    // expectation. They are stubbed because the real palette behind the handle has just four
    // colours.
    EXPECT_CALL(fake, KelmPaletteGetColors(_, 0, 65536, _)).WillOnce(Return(0));
    EXPECT_CALL(fake, KelmPaletteConvertFromTiff(65536, _, _)).WillOnce(Return(0));
    EXPECT_EQ(page->Palette()->ColorCount(), 65536);

    // The mock tries the newest expectation first, so this one answers the second read. The one
    // above is used up and would fail if it were called again.
    EXPECT_CALL(fake, KelmPaletteGet(_, KELMPALT_NUMCOLORS, _)).WillOnce([](int32_t, int32_t, int32_t* count) {
        *count = -5;
        return 0;
    });
    // With a count of zero the colours are not asked for at all, and the result is an empty
    // palette rather than an error.
    EXPECT_CALL(fake, KelmPaletteGetColors(_, _, _, _)).Times(0);
    EXPECT_EQ(page->Palette()->ColorCount(), 0);
}

// Each native step of reading a palette fails once; the palette object is released every time.
class FailingPaletteStep : public ::testing::TestWithParam<int> {};

TEST_P(FailingPaletteStep, ReleasesTheNativePalette) {
    NiceMock<FakeKelmdln> fake;
    const auto page = PalettePage(ColorFormat::Palette8, Ramp(4));
    const KelmSettings settings;
    int32_t handle = 0;
    // The real handle is noted so that the release can be checked against the palette made here
    // and not merely counted.
    EXPECT_CALL(fake, KelmPaletteNew(_, _)).WillOnce([&](intptr_t window, int32_t* palette) {
        const int32_t code = fake.Real().KelmPaletteNew(window, palette);
        handle = *palette;
        return code;
    });
    // The failure is set up after the page and the settings exist, so it hits the read alone. The
    // steps not named by the parameter still run in the library, which means that case 3 fails
    // after the fill, the count and the colours have succeeded.
    switch (GetParam()) {
        case 0: ON_CALL(fake, KelmRectGetEx(_, _, _, _, _, _, _, _)).WillByDefault(Return(KEL_ERR_COLOR)); break;
        case 1: ON_CALL(fake, KelmPaletteGet(_, _, _)).WillByDefault(Return(KEL_ERR_COLOR)); break;
        case 2: ON_CALL(fake, KelmPaletteGetColors(_, _, _, _)).WillByDefault(Return(KEL_ERR_COLOR)); break;
        default: ON_CALL(fake, KelmPaletteConvertFromTiff(_, _, _)).WillByDefault(Return(KEL_ERR_COLOR)); break;
    }
    // Exactly one release is accepted: none would be a leak, and a second one, say from a
    // destructor after an explicit release, would fail too. The call is passed on so that the
    // native palette really goes away.
    EXPECT_CALL(fake, KelmPaletteRelease(_)).WillOnce([&](int32_t released) {
        EXPECT_EQ(released, handle);
        return fake.Real().KelmPaletteRelease(released);
    });
    ExpectNativeError([&] { (void)KelmPalette::PaletteFromKelmPage(page.get(), ColorFormat::Empty, settings); },
                      KEL_ERR_COLOR);
}

// The index is the test parameter, so the order has to follow the cases of the switch above. The
// names become part of the test names and have to be unique.
const char* const kStepNames[] = {"Fill", "Count", "Colours", "Conversion"};

INSTANTIATE_TEST_SUITE_P(Steps, FailingPaletteStep, ::testing::Values(0, 1, 2, 3),
                         [](const auto& param) { return std::string(kStepNames[param.param]); });

TEST(PagePalette, TheGetterReleasesItsTemporarySettingsAndPaletteWhenTheFillFails) {
    NiceMock<FakeKelmdln> fake;
    const auto page = PalettePage(ColorFormat::Palette8, Ramp(4));
    int32_t settings = 0;
    // The getter makes its own settings block, whose handle the test can learn only from the
    // second argument of the fill. It is kept to check that the same block is freed.
    EXPECT_CALL(fake, KelmRectGetEx(_, _, _, _, _, _, _, _))
        .WillOnce([&](int32_t, int32_t s, int32_t, const RECT*, void*, int32_t, int32_t, int32_t) {
            settings = s;
            return KEL_ERR_NOMEM;
        });
    EXPECT_CALL(fake, KelmPaletteRelease(_));
    EXPECT_CALL(fake, KelmSettingsFree(_)).WillOnce([&](int32_t freed) {
        EXPECT_EQ(freed, settings);
        return fake.Real().KelmSettingsFree(freed);
    });
    ExpectNativeError([&] { (void)page->Palette(); }, KEL_ERR_NOMEM);
}

TEST(KelmPalette, APaletteThatTheLibraryDoesNotMakeIsRefused) {
    NiceMock<FakeKelmdln> fake;
    EXPECT_CALL(fake, KelmPaletteNew(_, _)).WillOnce(Return(KEL_ERR_NOMEM));
    EXPECT_CALL(fake, KelmRectGetEx(_, _, _, _, _, _, _, _)).Times(0);
    // Building the page does not use up the failing KelmPaletteNew, because a palette made from
    // colours has no native object. The failure is therefore left for the getter below.
    const auto page = PalettePage(ColorFormat::Palette8, Ramp(4));
    ExpectNativeError([&] { (void)page->Palette(); }, KEL_ERR_NOMEM);
}

TEST(KelmPalette, ReleaseRunsOnceAndAColourPaletteHasNothingToRelease) {
    NiceMock<FakeKelmdln> fake;
    KelmPalette native;
    EXPECT_NE(native.PaletteHandle(), 0);
    // The handle is read while it is still set, since Release turns it into 0. One call is allowed
    // for both releases and the destructor together.
    EXPECT_CALL(fake, KelmPaletteRelease(native.PaletteHandle()));
    native.Release();
    native.Release();
    EXPECT_EQ(native.PaletteHandle(), 0);
    EXPECT_EQ(native.ColorCount(), 0);

    // A palette made from colours has handle 0 and no native object behind it. Its Release just
    // drops the colours, and a native release with another handle would fail the expectation
    // above.
    KelmPalette colours(Ramp(3));
    EXPECT_EQ(colours.PaletteHandle(), 0);
    EXPECT_EQ(colours.ColorCount(), 3);
    colours.Release();
    EXPECT_TRUE(colours.Colors().empty());
}

TEST(KelmPalette, MissingArgumentsAreNamed) {
    const KelmSettings settings;
    ExpectError<ArgumentNullError>(
        [&] { (void)KelmPalette::PaletteFromKelmPage(nullptr, ColorFormat::Empty, settings); }, "kelmPage");
    KelmPageWrapper page;
    ExpectError<ArgumentNullError>([&] { page.SetPalette(nullptr); }, "value");
}

TEST(PagePalette, RoundTripsThroughTheTiffColourMap) {
    const std::vector<Color> colors = Ramp(256);
    const auto page = PalettePage(ColorFormat::Palette8, colors);
    const std::vector<uint16_t> map = ColorMap(*page, 768);
    for (size_t i = 0; i < 256; ++i) {  // all reds, then all greens, then all blues; 8 bits x 257
        // Multiplying by 257 repeats the byte in both halves, so 255 becomes 65535. Colour 1 is
        // (1, 254, 7) and is stored as 257, 65278 and 1799 at the indices 1, 257 and 513.
        EXPECT_EQ(map[i], colors[i].R() * 257);
        EXPECT_EQ(map[256 + i], colors[i].G() * 257);
        EXPECT_EQ(map[512 + i], colors[i].B() * 257);
    }
    const auto read = page->Palette();
    ASSERT_NE(read, nullptr);
    EXPECT_EQ(read->Colors(), colors);
}

TEST(PagePalette, AColourMapWrittenByOthersReadsAsItsNearestColours) {
    const auto page = StoredPage(ColorFormat::Palette4, 2, std::vector<uint8_t>(1));
    std::vector<uint16_t> map(48, 0);
    map[0] = 0xFFFF;       // colour 0: red
    map[16 + 1] = 0x8000;  // colour 1: green 128.0019 -> 128
    map[32 + 2] = 0x0081;  // colour 2: blue 0.502 -> 1, the nearest 8-bit value
    // The map goes straight to the library, because SetPalette would write multiples of 257 alone
    // and leave nothing to round. Dropping the low byte would turn 0x0081 into 0 instead of 1.
    ASSERT_EQ(KelmPageSetMany(page->KelmPageHandle(), TAG_COLORMAP, 48, map.data()), 0);
    const auto palette = page->Palette();
    ASSERT_EQ(palette->ColorCount(), 16);
    EXPECT_EQ(palette->Colors()[0], Color::FromArgb(255, 0, 0));
    EXPECT_EQ(palette->Colors()[1], Color::FromArgb(0, 128, 0));
    EXPECT_EQ(palette->Colors()[2], Color::FromArgb(0, 0, 1));
}

TEST(PagePalette, AWrittenPaletteIsCutToTheColoursOfTheCurrentOne) {
    NiceMock<FakeKelmdln> fake;
    const auto palettePage = PalettePage(ColorFormat::Palette4, Ramp(16));
    const KelmPalette large(Ramp(256));
    // Other writes to the pages stay allowed. The narrower expectations for the colour map are
    // added later, so they are tried first and each has to be met exactly once.
    EXPECT_CALL(fake, KelmPageSetMany(_, _, _, _)).Times(AnyNumber());
    // The current palette has 16 colours, so 16 * 3 = 48 values are written although 256 colours
    // are offered. The first 16 entries of both ramps are the same, hence the comparison below.
    EXPECT_CALL(fake, KelmPageSetMany(palettePage->KelmPageHandle(), TAG_COLORMAP, 48, _));
    palettePage->SetPalette(&large);
    EXPECT_EQ(palettePage->Palette()->Colors(), Ramp(16));

    const auto greyPage = StoredPage(ColorFormat::Gray8White1, 2, std::vector<uint8_t>(2));
    // A grey page has no current palette to cut to, so all 256 colours go in as 768 values. Index
    // 255 is the last of the reds.
    EXPECT_CALL(fake, KelmPageSetMany(greyPage->KelmPageHandle(), TAG_COLORMAP, 768, _));
    greyPage->SetPalette(&large);
    EXPECT_EQ(ColorMap(*greyPage, 768)[255], 255 * 257);

    const KelmPalette small(Ramp(3));
    // A smaller palette is written as it is, without filling up to 16 colours: 3 * 3 = 9 values.
    EXPECT_CALL(fake, KelmPageSetMany(palettePage->KelmPageHandle(), TAG_COLORMAP, 9, _));
    palettePage->SetPalette(&small);
}

TEST(PagePalette, MoreColoursThanAColourMapHoldsAreRefused) {
    NiceMock<FakeKelmdln> fake;
    const auto page = StoredPage(ColorFormat::Gray8White1, 2, std::vector<uint8_t>(2));
    // One colour more than the limit of 65536. The page is grey, so there is no current palette
    // that would cut the number down first, and the refusal has to come before the first native
    // write.
    const KelmPalette huge(std::vector<Color>(65537));
    EXPECT_CALL(fake, KelmPageSetMany(_, _, _, _)).Times(0);
    EXPECT_THROW(page->SetPalette(&huge), ArgumentError);
}

TEST(PagePalette, AnEmptyPaletteRemovesTheColourMap) {
    const auto page = PalettePage(ColorFormat::Palette8, Ramp(4));
    const KelmPalette empty(std::vector<Color>{});
    page->SetPalette(&empty);
    // The start value of -1 tells a reported count of 0 from a call that wrote nothing.
    int32_t entries = -1;
    ASSERT_EQ(KelmPageGet(page->KelmPageHandle(), TAG_COLORMAP, &entries), 0);
    EXPECT_EQ(entries, 0);
    // The page keeps its palette format without a colour map, so the getter still tries to read
    // one and raises the library's error instead of answering null.
    ExpectNativeError([&] { (void)page->Palette(); }, KEL_ERR_NOTFOUND);
}

TEST(PaletteHandles, AreAlwaysToldApartFromTheFormatBits) {
    const int32_t codes[] = {KELM_FORMAT_BILEVEL,  KELM_FORMAT_GRAY4,  KELM_FORMAT_GRAY8, KELM_FORMAT_PALETTE4,
                             KELM_FORMAT_PALETTE8, KELM_FORMAT_RGB12,  KELM_FORMAT_BGR12, KELM_FORMAT_RGB24,
                             KELM_FORMAT_BGR24,    KELM_FORMAT_ARGB32, KELM_FORMAT_ABGR32};
    // Keeping the palettes in the vector holds 300 native objects open at once, so that the
    // library cannot hand out the same handle again.
    std::vector<KelmPalette> palettes;
    for (int i = 0; i < 300; ++i) palettes.emplace_back();  // handles spread over more than one bit group
    for (const KelmPalette& palette : palettes) {
        const int32_t handle = palette.PaletteHandle();
        // A handle has to be positive: 0 stands for no native palette, and a negative one would
        // carry the sign bit into the combined format.
        ASSERT_GT(handle, 0);
        EXPECT_EQ(handle & KELM_FORMAT_BITS, 0);
        for (const int32_t code : codes) {
            const int32_t format = handle | code | KELM_COLOR_FILLPALETTE;
            EXPECT_EQ(KelmPaletteOf(format), handle);
            EXPECT_EQ(KelmFormatOf(format), code | KELM_COLOR_FILLPALETTE);
        }
    }
}

}  // namespace
}  // namespace Kelvane
