// Palette objects, TIFF colour maps both ways, the palette fill through the format argument, and
// palette handles that stay apart from the format bits they are ORed with.
#include "KelmdlnTestSupport.h"

#include <array>
#include <set>

namespace Kelvane::Testing {
namespace {

// Both handle tests at the end walk this table, so a new format code is checked for overlap with
// the handle bits only once it is listed here.
constexpr int32_t kFormatCodes[] = {KELM_FORMAT_BILEVEL,  KELM_FORMAT_GRAY4,  KELM_FORMAT_GRAY8, KELM_FORMAT_PALETTE4,
                                    KELM_FORMAT_PALETTE8, KELM_FORMAT_RGB12,  KELM_FORMAT_BGR12, KELM_FORMAT_RGB24,
                                    KELM_FORMAT_BGR24,    KELM_FORMAT_ARGB32, KELM_FORMAT_ABGR32};

// A function that returns a value cannot use the ASSERT macros, which return nothing, so a failed
// creation is recorded by EXPECT and the caller goes on with whatever the holder contains.
OwnedPalette NewPalette() {
    OwnedPalette palette;
    EXPECT_KELM_OK(KelmPaletteNew(0, palette.Out()));
    return palette;
}

// The colours of a palette as RGB bytes.
std::vector<uint8_t> PaletteRgb(int32_t palette) {
    int32_t n = -1;
    EXPECT_KELM_OK(KelmPaletteGet(palette, KELMPALT_NUMCOLORS, &n));
    std::vector<uint16_t> entries(3 * static_cast<size_t>(n));
    std::vector<uint8_t> rgb(3 * static_cast<size_t>(n));
    // The palette hands its colours out in the TIFF arrangement, all reds, then all greens, then
    // all blues, 16 bits each. The conversion after it turns them into bytes that lie red, green,
    // blue per colour, so the tests can compare with plain lists.
    EXPECT_KELM_OK(KelmPaletteGetColors(palette, 0, n, entries.data()));
    EXPECT_KELM_OK(KelmPaletteConvertFromTiff(n, entries.data(), rgb.data()));
    return rgb;
}

// The way back from PaletteRgb's bytes. The count is the size divided by 3, so the input has to
// hold whole colours.
std::vector<uint16_t> TiffOf(const std::vector<uint8_t>& rgb) {
    const auto n = static_cast<int32_t>(rgb.size() / 3);
    std::vector<uint16_t> entries(rgb.size());
    EXPECT_KELM_OK(KelmPaletteConvertToTiff(n, rgb.data(), entries.data()));
    return entries;
}

TEST(ColorMapConversion, EveryByteGoesTo16BitsAndBackUnchangedInTheTiffArrangement) {
    std::vector<uint8_t> rgb(3 * 256);
    // Each channel runs through all 256 values, in a different order: rising, falling and mixed by
    // an exclusive or. A channel taken for another, or one byte that does not survive, changes the
    // result.
    for (int i = 0; i < 256; ++i)
        rgb[3 * i] = static_cast<uint8_t>(i), rgb[3 * i + 1] = static_cast<uint8_t>(255 - i),
                rgb[3 * i + 2] = static_cast<uint8_t>(i ^ 0x55);
    const auto entries = TiffOf(rgb);
    // Entry 256 * c + i holds channel c of colour i. For blue of colour 1 that is entry 513, and
    // the byte is 1 ^ 0x55 = 0x54.
    EXPECT_EQ(entries[0], 0);             // red of colour 0
    EXPECT_EQ(entries[255], 0xFFFF);      // red of colour 255
    EXPECT_EQ(entries[256], 0xFFFF);      // green of colour 0
    EXPECT_EQ(entries[512 + 1], 0x5454);  // blue of colour 1: 0x54 * 257
    std::vector<uint8_t> back(rgb.size());
    ASSERT_KELM_OK(KelmPaletteConvertFromTiff(256, entries.data(), back.data()));
    EXPECT_EQ(back, rgb);
}

TEST(ColorMapConversion, SixteenBitEntriesRoundToTheNearestByte) {
    // One byte step is 257 in 16 bits, so the halfway point above 0 is 128.5: 0x0080 (128) rounds
    // down to 0 and 0x0081 (129) up to 1. 0x7FFF is 127.498 steps and gives 0x7F; 0xFF7F is
    // 254.502 steps and gives 0xFF.
    const std::array<uint16_t, 9> entries = {0x0000, 0x0080, 0x0081, 0x7FFF, 0x8080, 0xFF7F, 0xFFFF, 0x0101, 0xFEFF};
    std::array<uint8_t, 9> rgb{};
    ASSERT_KELM_OK(KelmPaletteConvertFromTiff(3, entries.data(), rgb.data()));
    // colour i is entries i, 3 + i, 6 + i
    EXPECT_EQ((std::array<uint8_t, 9>{0x00, 0x7F, 0xFF, 0x00, 0x80, 0x01, 0x01, 0xFF, 0xFE}), rgb);
}

TEST(ColorMapConversion, RefusesCountsOutsideTheLimitAndNullBuffers) {
    uint16_t entries[3] = {};
    uint8_t rgb[3] = {};
    EXPECT_EQ(KelmPaletteConvertFromTiff(-1, entries, rgb), KEL_ERR_PARAM);
    EXPECT_EQ(KelmPaletteConvertToTiff(KELM_MAX_PALETTE_COLORS + 1, rgb, entries), KEL_ERR_PARAM);
    EXPECT_EQ(KelmPaletteConvertFromTiff(1, nullptr, rgb), KEL_ERR_PARAM);
    EXPECT_EQ(KelmPaletteConvertToTiff(1, rgb, nullptr), KEL_ERR_PARAM);
    // With no colours there is nothing to read or write, so null buffers are accepted. That is why
    // the two null checks above ask for one colour.
    EXPECT_KELM_OK(KelmPaletteConvertToTiff(0, nullptr, nullptr));
}

TEST(PaletteObject, StartsEmptyGrowsAndGivesColoursBackFromAnyStart) {
    OwnedPalette palette = NewPalette();
    int32_t n = -1;
    ASSERT_KELM_OK(KelmPaletteGet(palette.Get(), KELMPALT_NUMCOLORS, &n));
    EXPECT_EQ(n, 0);
    const std::vector<uint8_t> rgb = {255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
    const auto entries = TiffOf(rgb);
    // Setting four colours from index 2 in an empty palette makes it six colours long, and the two
    // skipped ones in front come out black.
    ASSERT_KELM_OK(KelmPaletteSetColors(palette.Get(), 2, 4, entries.data()));  // colours 2..5
    EXPECT_EQ(PaletteRgb(palette.Get()),
              (std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30}));
    std::vector<uint16_t> two(6);
    ASSERT_KELM_OK(KelmPaletteGetColors(palette.Get(), 4, 2, two.data()));
    EXPECT_EQ(two, (std::vector<uint16_t>{0, 10 * 257, 0, 20 * 257, 0xFFFF, 30 * 257}));

    // Six colours exist, so two from index 5 would run one past the end. The whole request is
    // refused and not cut down to the one colour that is there.
    EXPECT_EQ(KelmPaletteGetColors(palette.Get(), 5, 2, two.data()), KEL_ERR_PARAM);
    EXPECT_EQ(KelmPaletteGetColors(palette.Get(), -1, 1, two.data()), KEL_ERR_PARAM);
    EXPECT_EQ(KelmPaletteSetColors(palette.Get(), KELM_MAX_PALETTE_COLORS, 1, two.data()), KEL_ERR_PARAM);
    EXPECT_EQ(KelmPaletteGet(palette.Get(), 1, &n), KEL_ERR_BADTAG);
    ASSERT_KELM_OK(KelmPaletteSet(palette.Get(), KELMPALT_NUMCOLORS, 2));
    ASSERT_KELM_OK(KelmPaletteGet(palette.Get(), KELMPALT_NUMCOLORS, &n));
    EXPECT_EQ(n, 2);
    EXPECT_EQ(KelmPaletteSet(palette.Get(), KELMPALT_NUMCOLORS, KELM_MAX_PALETTE_COLORS + 1), KEL_ERR_PARAM);
}

// ---- The palette fill ----------------------------------------------------------------------

class PaletteFill : public ::testing::Test {
protected:
    PaletteFill() { EXPECT_KELM_OK(KelmSettingsNew(m_Settings.Out(), 1)); }

    // What a page shows as palette in `formatCode`, the way a page's palette is asked for.
    int32_t Fill(int32_t page, int32_t palette, int32_t formatCode, RECT rect = {0, 0, 0, 0}) {
        // Handle, format code and fill flag travel in one integer, which works because their bits
        // do not overlap; the PaletteHandles tests below hold that rule. A null destination is
        // fine here since the colours go to the palette object.
        return KelmRectGetEx(page, m_Settings.Get(), 0, &rect, nullptr, 0, 0,
                             palette | formatCode | KELM_COLOR_FILLPALETTE);
    }

    OwnedSettings m_Settings;
};

TEST_F(PaletteFill, APalettePageGivesItsColourMapAsEightBitColours) {
    std::vector<uint8_t> rgb(3 * 256);
    for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i * 7);
    OwnedPage page = CompletePage({1, 8, 3}, 4, PatternBytes(8));
    ASSERT_KELM_OK(KelmPageSetMany(page.Get(), TAG_COLORMAP, 768, TiffOf(rgb).data()));

    OwnedPalette palette = NewPalette();
    ASSERT_KELM_OK(Fill(page.Get(), palette.Get(), KELM_FORMAT_PALETTE8));
    EXPECT_EQ(PaletteRgb(palette.Get()), rgb);
    // A 4-bit format indexes the first 16 colours only.
    ASSERT_KELM_OK(Fill(page.Get(), palette.Get(), KELM_FORMAT_PALETTE4));
    // The palette held 256 colours from the fill before, so this one also has to shrink it: 16
    // colours are 48 bytes.
    EXPECT_EQ(PaletteRgb(palette.Get()), std::vector<uint8_t>(rgb.begin(), rgb.begin() + 48));
}

TEST_F(PaletteFill, GreyPagesGiveAGreyRampInTheirOwnPhotometricOrder) {
    struct Case {
        PageFormat format;
        int32_t code;
        RECT rect;
        std::vector<uint8_t> first, last;  // first and last colour
        int32_t count;
    };
    // Photometric 0 means that sample 0 is white, so its ramp runs from white to black;
    // photometric 1 runs the other way. The length follows the format asked for and not the page's
    // depth: the 16-bit page still gives 256 colours.
    const Case cases[] = {
        {{1, 8, 1}, KELM_FORMAT_PALETTE8, {0, 0, 0, 0}, {0, 0, 0}, {255, 255, 255}, 256},
        {{1, 8, 0}, KELM_FORMAT_PALETTE8, {0, 0, 0, 0}, {255, 255, 255}, {0, 0, 0}, 256},
        {{1, 4, 1}, KELM_FORMAT_PALETTE4, {0, 0, 0, 0}, {0, 0, 0}, {255, 255, 255}, 16},
        {{1, 16, 0}, KELM_FORMAT_PALETTE8, {0, 0, 0, 0}, {255, 255, 255}, {0, 0, 0}, 256},
        {{1, 1, 0}, KELM_FORMAT_BILEVEL, {0, 0, 0, 1}, {255, 255, 255}, {0, 0, 0}, 2},
        {{1, 1, 1}, KELM_FORMAT_BILEVEL, {0, 0, 0, 1}, {0, 0, 0}, {255, 255, 255}, 2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.format.bitsPerSample << " bits, photometric " << c.format.photometric);
        OwnedPage page = CompletePage(c.format, 8, PatternBytes(static_cast<size_t>(c.format.bitsPerSample)));
        OwnedPalette palette = NewPalette();
        ASSERT_KELM_OK(Fill(page.Get(), palette.Get(), c.code, c.rect));
        const auto rgb = PaletteRgb(palette.Get());
        ASSERT_EQ(rgb.size(), 3u * static_cast<size_t>(c.count));
        EXPECT_EQ(std::vector<uint8_t>(rgb.begin(), rgb.begin() + 3), c.first);
        EXPECT_EQ(std::vector<uint8_t>(rgb.end() - 3, rgb.end()), c.last);
        // Sixteen greys step by 255 / 15 = 17, so colour 5 is 85. The first and last colour alone
        // would not show a ramp bent in the middle.
        if (c.count == 16) {
            EXPECT_EQ(rgb[3 * 5], 5 * 17);  // evenly spaced
        }
    }
}

TEST_F(PaletteFill, PagesWithoutColoursAndFormatsWithoutIndexesHaveNoPalette) {
    OwnedPalette palette = NewPalette();
    OwnedPage colour = CompletePage({3, 8, 2}, 2, PatternBytes(6));
    EXPECT_EQ(Fill(colour.Get(), palette.Get(), KELM_FORMAT_PALETTE8), KEL_ERR_COLOR);
    OwnedPage grey = CompletePage({1, 8, 1}, 2, PatternBytes(2));
    // An RGB format stores no indexes, so there is nothing for a palette to explain, even on a
    // grey page that has a ramp for the index formats.
    EXPECT_EQ(Fill(grey.Get(), palette.Get(), KELM_FORMAT_RGB24), KEL_ERR_COLOR);
    OwnedPage withoutMap = CompletePage({1, 8, 3}, 2, PatternBytes(2));
    EXPECT_EQ(Fill(withoutMap.Get(), palette.Get(), KELM_FORMAT_PALETTE8), KEL_ERR_NOTFOUND);
    int32_t n = -1;
    ASSERT_KELM_OK(KelmPaletteGet(palette.Get(), KELMPALT_NUMCOLORS, &n));
    EXPECT_EQ(n, 0);  // the refused fills left the palette alone
}

TEST_F(PaletteFill, ChecksPageSettingsAndPaletteHandles) {
    OwnedPage page = CompletePage({1, 8, 1}, 2, PatternBytes(2));
    OwnedPalette palette = NewPalette();
    RECT rect{0, 0, 0, 0};
    const int32_t format = palette.Get() | KELM_FORMAT_PALETTE8 | KELM_COLOR_FILLPALETTE;
    EXPECT_EQ(KelmRectGetEx(0, m_Settings.Get(), 0, &rect, nullptr, 0, 0, format), KEL_ERR_HANDLE);
    EXPECT_EQ(KelmRectGetEx(page.Get(), 0, 0, &rect, nullptr, 0, 0, format), KEL_ERR_HANDLE);
    EXPECT_EQ(KelmRectGetEx(page.Get(), m_Settings.Get(), 1, &rect, nullptr, 0, 0, format), KEL_ERR_PARAM);
    EXPECT_EQ(KelmRectGetEx(page.Get(), m_Settings.Get(), 0, &rect, nullptr, 0, 2, format), KEL_ERR_PARAM);
    EXPECT_EQ(KelmRectGetEx(page.Get(), m_Settings.Get(), 0, &rect, nullptr, 0, 0,
                            (palette.Get() + 1) | KELM_FORMAT_PALETTE8 | KELM_COLOR_FILLPALETTE),
              KEL_ERR_HANDLE);
    // Without a palette handle it asks for pixels, which need a destination.
    EXPECT_EQ(KelmRectGetEx(page.Get(), m_Settings.Get(), 0, &rect, nullptr, 0, 0, KELM_FORMAT_GRAY8), KEL_ERR_PARAM);
}

// ---- Handles and format bits ----------------------------------------------------------------

TEST(PaletteHandles, NeverTouchTheFormatBitsAndAreToldApartFromEveryFormatCode) {
    // All palettes stay open until the end, so the set below compares handles that are live at the
    // same time.
    std::vector<OwnedPalette> palettes;
    std::set<int32_t> seen;
    for (int i = 0; i < 2000; ++i) {
        palettes.push_back(NewPalette());
        const int32_t handle = palettes.back().Get();
        ASSERT_GT(handle, 0);
        ASSERT_EQ(handle & KELM_FORMAT_BITS, 0) << std::hex << handle;
        ASSERT_EQ(handle & ~KELM_PALETTE_HANDLE_BITS, 0) << std::hex << handle;
        ASSERT_TRUE(seen.insert(handle).second);
        for (const int32_t code : kFormatCodes) {
            const int32_t argument = handle | code | KELM_COLOR_FILLPALETTE;
            ASSERT_EQ(KelmPaletteOf(argument), handle) << std::hex << code;
            ASSERT_EQ(KelmFormatOf(argument), code | KELM_COLOR_FILLPALETTE) << std::hex << code;
            ASSERT_EQ(KelmPaletteOf(code), 0) << std::hex << code;  // a code alone carries no handle
        }
    }
}

TEST(PaletteHandles, TheFormatCodesUseOnlyTheFormatBits) {
    EXPECT_EQ(KELM_FORMAT_BITS & KELM_PALETTE_HANDLE_BITS, 0);
    // The masks share no bit and together fill all 31 bits below the sign, so each of those bits
    // belongs to exactly one of them and handles stay positive.
    EXPECT_EQ(KELM_FORMAT_BITS | KELM_PALETTE_HANDLE_BITS, INT32_MAX);  // only the sign bit is unused
    for (const int32_t code : kFormatCodes) EXPECT_EQ(code & ~KELM_FORMAT_BITS, 0) << std::hex << code;
}

}  // namespace
}  // namespace Kelvane::Testing
