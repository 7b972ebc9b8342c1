// The colour-format tables of the page wrapper, row by row: native format codes and invert flags,
// packed row lengths, the formats extractions produce, the pixel formats of both bitmap families
// (both ways), and pages of each format built through the bridge from known bytes.
#include "imagepage/KelmPageWrapper.h"

#include "ImagePageTestSupport.h"

#include <gtest/gtest.h>
#include <kelmdln/kelmdln.h>

#include <optional>
#include <string>
#include <vector>

namespace Kelvane {
namespace {

using Testing::ExpectError;
using Testing::PackedRows;
using Testing::StoredPage;

// The text of each expected failure is fixed here once, since several tests hand the same text to
// ExpectError next to the exception type; a changed wording in the wrapper fails those tests.
constexpr const char* kUnknownColorFormat = "Unrecognized color format.";
constexpr const char* kInvalidImageDepth = "Image depth is incorrect.";
constexpr const char* kNoPixelFormat = "Cannot convert ColorFormat to corresponding PixelFormat.";
constexpr const char* kNoColorFormat = "Cannot convert PixelFormat to corresponding ColorFormat.";
constexpr const char* kInvalidTarget =
    "The specified target color format cannot be used with this KelImageTransformer.";

// Builds the formats that the tables spell out by samples, bits and photometric, such as three
// samples of 16 bits, which make 48 bits per pixel.
constexpr ColorFormat Format(int32_t samples, int32_t bits, KelPhotometric photometric) {
    return ColorFormat(samples, bits, photometric);
}

// One expected result of ConvertToPixelFormat, which answers in two parts: it returns the colour
// format the pixels must have and writes the bitmap's pixel format through its second argument.
// Gray8White0, for example, leaves as Palette8 pixels in an 8-bit indexed bitmap.
template <class Pixel>
struct Export {
    Pixel pixelFormat;
    ColorFormat colorFormat;
};

// One colour format with everything the five parameterised tests below expect of it, so a new
// format needs one row here and no new test code.
struct FormatRow {
    const char* name;
    ColorFormat format;
    std::optional<int32_t> nativeCode;  // none: "Unrecognized color format."
    // Compared only when nativeCode is present; in rows without a code the value is a placeholder
    // for a call that throws.
    bool invert;
    // Where byRule is false, this is not compared with GetBytesPerLine but still sizes the stored
    // page: Rgb48 needs 48 * 5 / 8 = 30 bytes. Gray2 can hold 0 because its page is refused before
    // the number is used.
    int32_t bytesForWidth5;  // the packed row of five pixels
    bool byRule;             // the depth is one of GetBytesPerLine's
    // Equal to format except where the samples have 12 or 16 bits to a pixel or sample: Rgb12 and
    // Rgb48 both come out as Rgb, and Gray16White0 as Gray8White0, keeping its sense.
    ColorFormat extracted;   // GetTransformedColorFormat with default settings
    // No value means the conversion must throw, as for the 12-bit colour rows and those with
    // 16-bit samples.
    std::optional<Export<PixelFormat>> gdi;
    std::optional<Export<PixelFormats>> bitmapSource;
    // False means that storing such a page must fail with KEL_ERR_BITCOLOR. That is independent of
    // nativeCode: the 16-bit rows have no native code, yet pages hold them.
    bool pageHoldsIt;
};

using P = KelPhotometric;
using G = PixelFormat;
using S = PixelFormats;

// Three samples of 4 bits make 12 bits, but the table gives each pixel two whole bytes: five
// pixels take 10 bytes, not the 8 that 60 tightly packed bits would need.
const ColorFormat kRgb12 = Format(3, 4, P::Rgb);
const ColorFormat kBgr12 = Format(3, 4, P::Bgr);

// Formats differing only in sense share a code and are told apart by the invert flag: both bilevel
// rows have code 0, with invert true for BlackWhite1 and false for BlackWhite0. The two bitmap
// families disagree on Bgr alone: the GDI bitmap takes it as Bgr, while the bitmap source asks for
// Rgb pixels under Bgr24.
const FormatRow kRows[] = {
    {"BlackWhite1", ColorFormat::BlackWhite1, 0, true, 1, true, ColorFormat::BlackWhite1,
     Export<G>{G::Format1bppIndexed, ColorFormat::BlackWhite1}, Export<S>{S::Indexed1, ColorFormat::BlackWhite1}, true},
    {"BlackWhite0", ColorFormat::BlackWhite0, 0, false, 1, true, ColorFormat::BlackWhite0,
     Export<G>{G::Format1bppIndexed, ColorFormat::BlackWhite0}, Export<S>{S::Indexed1, ColorFormat::BlackWhite0}, true},
    {"Gray2", Format(1, 2, P::BlackIsZero), std::nullopt, false, 0, false, Format(1, 2, P::BlackIsZero),
     Export<G>{G::Format4bppIndexed, ColorFormat::Palette4}, Export<S>{S::Indexed4, ColorFormat::Palette4}, false},
    {"Gray4White0", ColorFormat::Gray4White0, 0x3000000, true, 3, true, ColorFormat::Gray4White0,
     Export<G>{G::Format4bppIndexed, ColorFormat::Palette4}, Export<S>{S::Indexed4, ColorFormat::Palette4}, true},
    {"Gray4White1", ColorFormat::Gray4White1, 0x3000000, false, 3, true, ColorFormat::Gray4White1,
     Export<G>{G::Format4bppIndexed, ColorFormat::Palette4}, Export<S>{S::Indexed4, ColorFormat::Palette4}, true},
    {"Palette4", ColorFormat::Palette4, 0x3200080, false, 3, true, ColorFormat::Palette4,
     Export<G>{G::Format4bppIndexed, ColorFormat::Palette4}, Export<S>{S::Indexed4, ColorFormat::Palette4}, true},
    {"Gray8White0", ColorFormat::Gray8White0, 0x7000000, true, 5, true, ColorFormat::Gray8White0,
     Export<G>{G::Format8bppIndexed, ColorFormat::Palette8}, Export<S>{S::Indexed8, ColorFormat::Palette8}, true},
    {"Gray8White1", ColorFormat::Gray8White1, 0x7000000, false, 5, true, ColorFormat::Gray8White1,
     Export<G>{G::Format8bppIndexed, ColorFormat::Palette8}, Export<S>{S::Indexed8, ColorFormat::Palette8}, true},
    {"Palette8", ColorFormat::Palette8, 0x7200080, false, 5, true, ColorFormat::Palette8,
     Export<G>{G::Format8bppIndexed, ColorFormat::Palette8}, Export<S>{S::Indexed8, ColorFormat::Palette8}, true},
    {"Rgb12", kRgb12, 0x3300000, false, 10, true, ColorFormat::Rgb, std::nullopt, std::nullopt, true},
    {"Bgr12", kBgr12, 0x3700000, false, 10, true, ColorFormat::Bgr, std::nullopt, std::nullopt, true},
    {"Rgb", ColorFormat::Rgb, 0x7300000, false, 15, true, ColorFormat::Rgb,
     Export<G>{G::Format24bppRgb, ColorFormat::Rgb}, Export<S>{S::Bgr24, ColorFormat::Rgb}, true},
    {"Bgr", ColorFormat::Bgr, 0x7700000, false, 15, true, ColorFormat::Bgr,
     Export<G>{G::Format24bppRgb, ColorFormat::Bgr}, Export<S>{S::Bgr24, ColorFormat::Rgb}, true},
    {"ARgb", ColorFormat::ARgb, 0x7600000, false, 20, true, ColorFormat::ARgb,
     Export<G>{G::Format32bppArgb, ColorFormat::ARgb}, Export<S>{S::Bgra32, ColorFormat::ARgb}, true},
    {"ABgr", ColorFormat::ABgr, 0x7E00000, false, 20, true, ColorFormat::ABgr,
     Export<G>{G::Format32bppArgb, ColorFormat::ABgr}, Export<S>{S::Bgra32, ColorFormat::ABgr}, true},
    {"Gray16White0", Format(1, 16, P::WhiteIsZero), std::nullopt, false, 10, false, ColorFormat::Gray8White0,
     std::nullopt, std::nullopt, true},
    {"Gray16White1", Format(1, 16, P::BlackIsZero), std::nullopt, false, 10, false, ColorFormat::Gray8White1,
     std::nullopt, std::nullopt, true},
    {"Rgb48", Format(3, 16, P::Rgb), std::nullopt, false, 30, false, ColorFormat::Rgb, std::nullopt, std::nullopt,
     true},
    {"Bgr48", Format(3, 16, P::Bgr), std::nullopt, false, 30, false, ColorFormat::Bgr, std::nullopt, std::nullopt,
     true},
    {"ARgb64", Format(4, 16, P::Rgb), std::nullopt, false, 40, false, ColorFormat::ARgb, std::nullopt, std::nullopt,
     true},
    {"ABgr64", Format(4, 16, P::ABgr), std::nullopt, false, 40, false, ColorFormat::ABgr, std::nullopt, std::nullopt,
     true},
};

// Carries no state of its own; GetParam hands each test one row of kRows.
class ColorFormatRow : public ::testing::TestWithParam<FormatRow> {};

TEST_P(ColorFormatRow, HasTheNativeCodeAndInvertFlagOfTheTable) {
    const FormatRow& row = GetParam();
    // Starts as the opposite of the expected flag, so a call that forgets to write it fails. For
    // BlackWhite1 it goes in false and must come back true.
    bool invert = !row.invert;
    if (row.nativeCode) {
        EXPECT_EQ(KelmPageWrapper::ColorFormatOfPage(row.format, invert), *row.nativeCode);
        EXPECT_EQ(invert, row.invert);
        EXPECT_EQ(*row.nativeCode & ~KELM_FORMAT_BITS, 0);  // codes leave the palette-handle bits free
    } else {
        ExpectError<KelException>([&] { (void)KelmPageWrapper::ColorFormatOfPage(row.format, invert); },
                                  kUnknownColorFormat);
    }
}

TEST_P(ColorFormatRow, HasTheBytesPerLineOfTheRule) {
    const FormatRow& row = GetParam();
    const int32_t depth = KelmPageWrapper::BitDepthOfPage(row.format);
    // The depth counts all samples of a pixel: 3 * 4 = 12 for Rgb12 and 4 * 16 = 64 for ARgb64.
    EXPECT_EQ(depth, row.format.SamplesPerPixel() * row.format.BitsPerSample());
    if (row.byRule) {
        // Five pixels do not fill whole bytes at 1 or 4 bits, so the rounding is tested too: 5
        // bits give 1 byte and 20 bits give 3.
        EXPECT_EQ(KelmPageWrapper::GetBytesPerLine(depth, 5), row.bytesForWidth5);
    } else {
        // Reached for the depths 2, 16, 48 and 64, which must raise an error instead of yielding a
        // computed length.
        ExpectError<KelException>([&] { (void)KelmPageWrapper::GetBytesPerLine(depth, 5); }, kInvalidImageDepth);
    }
}

TEST_P(ColorFormatRow, ExtractsAsTheTableSays) {
    // Untouched settings keep thresholding and smoothing out of the answer; both change it, as the
    // GetTransformedColorFormat test further down shows.
    const KelmSettings defaults;
    EXPECT_EQ(KelmPageWrapper::GetTransformedColorFormat(GetParam().format, defaults), GetParam().extracted);
}

TEST_P(ColorFormatRow, ConvertsToThePixelFormatsOfTheTable) {
    const FormatRow& row = GetParam();
    // The type of this variable selects the overload: PixelFormat asks for the GDI bitmap's
    // format, PixelFormats below for the bitmap source's.
    PixelFormat gdi{};
    if (row.gdi) {
        EXPECT_EQ(KelmPageWrapper::ConvertToPixelFormat(row.format, gdi), row.gdi->colorFormat);
        EXPECT_EQ(gdi, row.gdi->pixelFormat);
    } else {
        ExpectError<KelException>([&] { (void)KelmPageWrapper::ConvertToPixelFormat(row.format, gdi); },
                                  kNoPixelFormat);
    }
    // The second family is checked in the same test but apart from the first, because a row may
    // name different colour formats for the two.
    PixelFormats source{};
    if (row.bitmapSource) {
        EXPECT_EQ(KelmPageWrapper::ConvertToPixelFormat(row.format, source), row.bitmapSource->colorFormat);
        EXPECT_EQ(source, row.bitmapSource->pixelFormat);
    } else {
        ExpectError<KelException>([&] { (void)KelmPageWrapper::ConvertToPixelFormat(row.format, source); },
                                  kNoPixelFormat);
    }
}

TEST_P(ColorFormatRow, PageBuiltFromKnownBytesReadsThemBackExactlyOrIsRefused) {
    const FormatRow& row = GetParam();
    if (!row.pageHoldsIt) {
        // A refused format has no usable row length in the table, so a fixed buffer of eight zero
        // bytes stands for the image; the refusal must concern the format.
        const std::vector<uint8_t> bytes(8);
        Testing::ExpectNativeError([&] { (void)StoredPage(row.format, 5, bytes); }, KEL_ERR_BITCOLOR);
        return;
    }
    // StoredPage gets no height, only the width and the bytes, so the Height check below proves
    // that three rows were derived from the buffer's size.
    constexpr int32_t kHeight = 3;
    std::vector<uint8_t> bytes(static_cast<size_t>(row.bytesForWidth5 * kHeight));
    // Since 37 is odd, the values repeat only after 256 steps, and the largest buffer here has 40
    // * 3 = 120 bytes. All bytes therefore differ (11, 48, 85 and so on), and a swapped, shifted
    // or lost byte or row shows up in the comparison.
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(37 * i + 11);
    const auto page = StoredPage(row.format, 5, bytes);
    EXPECT_EQ(page->Height(), kHeight);
    EXPECT_EQ(page->PageColorFormat(), row.format);
    // The page must report the packed length itself, without padding at the end of a row, or the
    // byte-for-byte comparison below would not line up.
    EXPECT_EQ(page->GetTag(TagId(TAG_KELM_BYTES_PER_LINE))->ValueAsInt32(0), row.bytesForWidth5);
    // The unused bits of a row count as well: a bilevel row of five pixels leaves three spare bits
    // in its byte, and these must come back as they were stored.
    EXPECT_EQ(PackedRows(*page), bytes);
}

// The row's name becomes part of the test name, so names must be unique within the table and made
// of letters, digits or underscores, as googletest demands.
INSTANTIATE_TEST_SUITE_P(EveryRow, ColorFormatRow, ::testing::ValuesIn(kRows),
                         [](const auto& param) { return std::string(param.param.name); });

// The depth alone does not earn a code: one sample of 4 or 8 bits also needs a grey or palette
// photometric.
TEST(ColorFormatOfPage, FourAndEightBitFormatsOfOtherPhotometricsHaveNoCode) {
    bool invert = false;
    for (const ColorFormat format : {Format(1, 4, P::Rgb), Format(1, 8, P::ABgr), Format(1, 8, P::Separated)}) {
        ExpectError<KelException>([&] { (void)KelmPageWrapper::ColorFormatOfPage(format, invert); },
                                  kUnknownColorFormat);
    }
    // For the empty format only the exception type is fixed, not its text.
    EXPECT_THROW((void)KelmPageWrapper::ColorFormatOfPage(ColorFormat::Empty, invert), KelException);
}

// Lengths round up to whole bytes: 9 pixels of 1 bit take 2 bytes, and 3 pixels of 4 bits, 12 bits
// in all, also take 2.
TEST(GetBytesPerLine, TruncatesAndRefusesRowsItCannotCount) {
    EXPECT_EQ(KelmPageWrapper::GetBytesPerLine(1, 1), 1);
    EXPECT_EQ(KelmPageWrapper::GetBytesPerLine(1, 8), 1);
    EXPECT_EQ(KelmPageWrapper::GetBytesPerLine(1, 9), 2);
    EXPECT_EQ(KelmPageWrapper::GetBytesPerLine(4, 3), 2);
    // A width of zero is a valid row of no bytes; only negative widths are refused, as the -1
    // below shows.
    EXPECT_EQ(KelmPageWrapper::GetBytesPerLine(8, 0), 0);
    // The widest 32-bit row that can be counted: 536870911 pixels give 2147483644 bytes. The same
    // row in bits would overflow 32 bits, so the length must not be computed through a 32-bit bit
    // count.
    EXPECT_EQ(KelmPageWrapper::GetBytesPerLine(32, INT32_MAX / 4), INT32_MAX / 4 * 4);
    // One pixel more makes 2147483648 bytes, one above INT32_MAX, and must throw instead of
    // wrapping to a negative length.
    EXPECT_THROW((void)KelmPageWrapper::GetBytesPerLine(32, INT32_MAX / 4 + 1), ArgumentError);
    EXPECT_THROW((void)KelmPageWrapper::GetBytesPerLine(24, INT32_MAX), ArgumentError);
    EXPECT_THROW((void)KelmPageWrapper::GetBytesPerLine(8, -1), ArgumentError);
    // An unsupported depth is a KelException, while a bad width is an ArgumentError; callers can
    // tell the two apart.
    ExpectError<KelException>([] { (void)KelmPageWrapper::GetBytesPerLine(16, 5); }, kInvalidImageDepth);
}

TEST(GetTransformedColorFormat, ThresholdingGivesBilevelAndSmoothingGivesGrey4ForBilevelPages) {
    KelmSettings settings;
    settings.SetSmoothing(true);
    EXPECT_EQ(KelmPageWrapper::GetTransformedColorFormat(ColorFormat::BlackWhite1, settings), ColorFormat::Gray4White0);
    // Smoothing changes the result for bilevel pages only; an 8-bit grey page keeps its format.
    EXPECT_EQ(KelmPageWrapper::GetTransformedColorFormat(ColorFormat::Gray8White1, settings), ColorFormat::Gray8White1);
    // Smoothing is still on here, so the loop also proves that thresholding takes precedence:
    // BlackWhite1 now gives BlackWhite0 and no longer Gray4White0.
    settings.SetThresholdType(1);
    for (const ColorFormat format :
         {ColorFormat::BlackWhite1, ColorFormat::Rgb, Format(3, 16, P::Bgr), ColorFormat::Empty}) {
        EXPECT_EQ(KelmPageWrapper::GetTransformedColorFormat(format, settings), ColorFormat::BlackWhite0);
    }
    settings.SetThresholdType(0);
    settings.SetSmoothing(false);
    // Two samples of 16 bits have no 8-bit counterpart in the table, so the format comes back
    // unchanged rather than raising an error.
    EXPECT_EQ(KelmPageWrapper::GetTransformedColorFormat(Format(2, 16, P::BlackIsZero), settings),
              Format(2, 16, P::BlackIsZero));
}

// One combination of page format, target format and settings, with the verdict expected of
// CheckColorFormatAndSettings.
struct SettingsCheck {
    const char* name;
    ColorFormat page;
    ColorFormat target;
    // Zero switches thresholding off; the cases use 1 and 2 for on.
    int32_t thresholdType;
    bool smoothing;
    bool accepted;
};

class CheckColorFormatAndSettings : public ::testing::TestWithParam<SettingsCheck> {};

TEST_P(CheckColorFormatAndSettings, AcceptsOrRefusesAsTheRulesSay) {
    const SettingsCheck& check = GetParam();
    // One blank row of eight pixels is enough, as only the page's format matters. Its size follows
    // from the depth: 1 byte for bilevel, 8 for 8-bit grey, 24 for Rgb.
    const auto page = StoredPage(
        check.page, 8,
        std::vector<uint8_t>(static_cast<size_t>(KelmPageWrapper::GetBytesPerLine(check.page.BitDepth(), 8))));
    KelmSettings settings;
    settings.SetThresholdType(check.thresholdType);
    settings.SetSmoothing(check.smoothing);
    if (check.accepted) {
        EXPECT_NO_THROW(page->CheckColorFormatAndSettings(check.target, &settings));
    } else {
        ExpectError<KelException>([&] { page->CheckColorFormatAndSettings(check.target, &settings); }, kInvalidTarget);
    }
    // Without settings there is nothing for the target to conflict with, so even the combinations
    // refused above must pass.
    EXPECT_NO_THROW(page->CheckColorFormatAndSettings(check.target, nullptr));
}

// Thresholding needs a bilevel target, and smoothing a bilevel page rules out an 8-bit one; an
// empty target passes with both switched on. Smoothing puts no limit on a grey page, and a
// smoothed bilevel page may still be thresholded to a bilevel target.
INSTANTIATE_TEST_SUITE_P(
    Rules, CheckColorFormatAndSettings,
    ::testing::Values(
        SettingsCheck{"EmptyTarget", ColorFormat::BlackWhite1, ColorFormat::Empty, 1, true, true},
        SettingsCheck{"ThresholdingToEightBits", ColorFormat::Gray8White1, ColorFormat::Gray8White1, 1, false, false},
        SettingsCheck{"ThresholdingToBilevel", ColorFormat::Rgb, ColorFormat::BlackWhite0, 1, false, true},
        SettingsCheck{"GreyPageSmoothed", ColorFormat::Gray8White1, ColorFormat::Rgb, 0, true, true},
        SettingsCheck{"BilevelPageSmoothedToFourBits", ColorFormat::BlackWhite1, ColorFormat::Gray4White0, 0, true,
                      true},
        SettingsCheck{"BilevelPageUnsmoothedToEightBits", ColorFormat::BlackWhite1, ColorFormat::Gray8White1, 0, false,
                      true},
        SettingsCheck{"BilevelPageSmoothedAndThresholded", ColorFormat::BlackWhite1, ColorFormat::BlackWhite0, 2, true,
                      true},
        SettingsCheck{"BilevelPageSmoothedToEightBits", ColorFormat::BlackWhite1, ColorFormat::Gray8White1, 0, true,
                      false}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- Import: pixel formats to colour formats --------------------------------------------------

struct GdiImport {
    const char* name;
    PixelFormat format;
    // Decides the result only for the 1-bit format, where the order of black and white sets the
    // sense.
    std::vector<Color> palette;
    std::optional<ColorFormat> expected;  // none: no colour format
};

class GdiImportRow : public ::testing::TestWithParam<GdiImport> {};

TEST_P(GdiImportRow, GivesTheColourFormatOfTheTable) {
    const GdiImport& row = GetParam();
    Bitmap bitmap(3, 2, row.format);
    // Set even when the row has no colours, so that BilevelWithoutPalette meets a bitmap whose
    // palette is empty.
    bitmap.SetPalette(ColorPalette{0, row.palette});
    if (row.expected) {
        EXPECT_EQ(KelmPageWrapper::ImportColorFormat(&bitmap), *row.expected);
    } else {
        ExpectError<KelException>([&] { (void)KelmPageWrapper::ImportColorFormat(&bitmap); }, kNoColorFormat);
    }
}

// With black as entry 0, a 0 bit is black and a 1 bit is white, which is BlackWhite1; the reversed
// palette below gives BlackWhite0.
const std::vector<Color> kBlackFirst{Color::FromArgb(0, 0, 0), Color::FromArgb(255, 255, 255)};
const std::vector<Color> kWhiteFirst{Color::FromArgb(255, 255, 255), Color::FromArgb(0, 0, 0)};

// Indexed bitmaps of 4 and 8 bits come in as black-is-zero grey whatever their palette, unlike the
// bitmap sources further down, which become palette formats. The 24- and 32-bit formats are named
// for red first but are stored blue first, hence Bgr and ABgr.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, GdiImportRow,
    ::testing::Values(GdiImport{"BilevelBlackFirst", G::Format1bppIndexed, kBlackFirst, ColorFormat::BlackWhite1},
                      GdiImport{"BilevelWhiteFirst", G::Format1bppIndexed, kWhiteFirst, ColorFormat::BlackWhite0},
                      GdiImport{"BilevelWithoutPalette", G::Format1bppIndexed, {}, std::nullopt},
                      GdiImport{"Indexed4", G::Format4bppIndexed, kBlackFirst, ColorFormat::Gray4White1},
                      GdiImport{"Indexed8", G::Format8bppIndexed, {}, ColorFormat::Gray8White1},
                      GdiImport{"Rgb24", G::Format24bppRgb, {}, ColorFormat::Bgr},
                      GdiImport{"Rgb32", G::Format32bppRgb, {}, ColorFormat::Bgr},  // no alpha
                      GdiImport{"Argb32", G::Format32bppArgb, {}, ColorFormat::ABgr},
                      GdiImport{"PArgb32", G::Format32bppPArgb, {}, ColorFormat::ABgr},
                      GdiImport{"Gray16", G::Format16bppGrayScale, {}, std::nullopt},
                      GdiImport{"Rgb48", G::Format48bppRgb, {}, std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

struct SourceImport {
    const char* name;
    PixelFormats format;
    // Keeps a missing palette apart from an empty one: no value passes a null palette to the
    // bitmap, an empty vector passes a palette object without colours. Both leave Indexed1 without
    // a colour format.
    std::optional<std::vector<Color>> palette;
    std::optional<ColorFormat> expected;
};

class BitmapSourceImportRow : public ::testing::TestWithParam<SourceImport> {};

TEST_P(BitmapSourceImportRow, GivesTheColourFormatOfTheTable) {
    const SourceImport& row = GetParam();
    const BitmapSource bitmap(3, 2, row.format,
                              row.palette ? std::make_shared<const BitmapPalette>(*row.palette) : nullptr);
    if (row.expected) {
        EXPECT_EQ(KelmPageWrapper::ImportColorFormat(&bitmap), *row.expected);
    } else {
        ExpectError<KelException>([&] { (void)KelmPageWrapper::ImportColorFormat(&bitmap); }, kNoColorFormat);
    }
}

// Here the byte order follows the name, so Rgb24 gives Rgb and Bgr24 gives Bgr. A palette does not
// rescue Indexed2, as no colour format exists for its depth in the import.
INSTANTIATE_TEST_SUITE_P(
    EveryRow, BitmapSourceImportRow,
    ::testing::Values(SourceImport{"Indexed1BlackFirst", S::Indexed1, kBlackFirst, ColorFormat::BlackWhite1},
                      SourceImport{"Indexed1WhiteFirst", S::Indexed1, kWhiteFirst, ColorFormat::BlackWhite0},
                      SourceImport{"Indexed1WithoutPalette", S::Indexed1, std::nullopt, std::nullopt},
                      SourceImport{"Indexed1WithoutColours", S::Indexed1, std::vector<Color>{}, std::nullopt},
                      SourceImport{"BlackWhite", S::BlackWhite, std::nullopt, ColorFormat::BlackWhite1},
                      SourceImport{"Gray4", S::Gray4, std::nullopt, ColorFormat::Gray4White1},
                      SourceImport{"Gray8", S::Gray8, std::nullopt, ColorFormat::Gray8White1},
                      SourceImport{"Indexed4", S::Indexed4, kBlackFirst, ColorFormat::Palette4},
                      SourceImport{"Indexed8", S::Indexed8, kBlackFirst, ColorFormat::Palette8},
                      SourceImport{"Rgb24", S::Rgb24, std::nullopt, ColorFormat::Rgb},
                      SourceImport{"Bgr24", S::Bgr24, std::nullopt, ColorFormat::Bgr},
                      SourceImport{"Bgr32", S::Bgr32, std::nullopt, ColorFormat::Bgr},  // no alpha
                      SourceImport{"Bgra32", S::Bgra32, std::nullopt, ColorFormat::ABgr},
                      SourceImport{"Pbgra32", S::Pbgra32, std::nullopt, ColorFormat::ABgr},
                      SourceImport{"Indexed2", S::Indexed2, kBlackFirst, std::nullopt},
                      SourceImport{"Gray2", S::Gray2, std::nullopt, std::nullopt},
                      SourceImport{"Gray16", S::Gray16, std::nullopt, std::nullopt},
                      SourceImport{"Rgb48", S::Rgb48, std::nullopt, std::nullopt}),
    [](const auto& param) { return std::string(param.param.name); });

// The casts pick the overload, since a bare nullptr would fit both pointer types and not compile.
// Each family must report the missing argument by the name bitmap.
TEST(ImportColorFormat, NeedsABitmap) {
    ExpectError<ArgumentNullError>(
        [] { (void)KelmPageWrapper::ImportColorFormat(static_cast<const Bitmap*>(nullptr)); }, "bitmap");
    ExpectError<ArgumentNullError>(
        [] { (void)KelmPageWrapper::ImportColorFormat(static_cast<const BitmapSource*>(nullptr)); }, "bitmap");
}

}  // namespace
}  // namespace Kelvane
