// Export of pages to the two bitmap families and import back, through memory and PNG files, and
// the resolutions, palettes and pixel formats on the way.
#include "ImagePageTestSupport.h"

#include "imagepage/KelmProcessors.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>

namespace Kelvane {
namespace {

using Testing::ExpectError;
using Testing::PackedRows;
using Testing::PatternPage;
using Testing::Region;
using Testing::StoredPage;
using Testing::TempFolder;

// Checks that pages keep their pixels, colours and palette when they are exported as a Bitmap or a
// BitmapSource and imported again, and which resolutions and formats are adjusted or refused. The
// tests build a page from generated rows or a bitmap from bytes set by hand, pass it through
// KelmPageWrapper and compare the result. Page formats can change on the way, so pixels are mostly
// compared through Region, which extracts them in a format the test names, while PackedRows gives
// the rows as the page stores them. The tests share no state.
constexpr const char* kNoColorFormat = "Cannot convert PixelFormat to corresponding ColorFormat.";

// A page without a palette gives an empty list, so a palette lost on the way shows up as a plain
// difference in the comparison and not as a null access.
std::vector<Color> ColorsOf(const KelmPageWrapper& page) {
    const std::unique_ptr<KelmPalette> palette = page.Palette();
    return palette ? palette->Colors() : std::vector<Color>{};
}

// Gdi and Source stay in memory and the others pass through a PNG file. The last one writes the
// file from a Bitmap but loads it with KelmPageLoadPng, so the file is also judged by a reader
// other than the bitmap class that wrote it.
enum class Route { Gdi, Source, GdiPng, SourcePng, GdiPngReadByTheLibrary };

std::unique_ptr<KelmPageWrapper> ThereAndBack(KelmPageWrapper& page, Route route, const TempFolder& folder) {
    const std::filesystem::path file = folder.Path() / "page.png";
    switch (route) {
        case Route::Gdi: {
            const auto bitmap = page.GetBitmap(Point(), nullptr);
            return KelmPageWrapper::Import(bitmap.get());
        }
        case Route::Source: {
            const auto bitmap = page.GetBitmapSource(Point(), nullptr);
            return KelmPageWrapper::ImportBitmapSource(bitmap.get());
        }
        case Route::GdiPng: {
            // The exported bitmap is a temporary that lives until the end of this statement; what
            // is imported afterwards comes from the file alone.
            page.GetBitmap(Point(), nullptr)->SavePng(file);
            Bitmap loaded = Bitmap::LoadPng(file);
            return KelmPageWrapper::Import(&loaded);
        }
        case Route::SourcePng: {
            page.GetBitmapSource(Point(), nullptr)->SavePng(file);
            const BitmapSource loaded = BitmapSource::LoadPng(file);
            return KelmPageWrapper::ImportBitmapSource(&loaded);
        }
        case Route::GdiPngReadByTheLibrary: {
            page.GetBitmap(Point(), nullptr)->SavePng(file);
            int32_t handle = 0;
            EXPECT_GE(KelmPageLoadPng(file.c_str(), &handle), 0);
            return std::make_unique<KelmPageWrapper>(handle);
        }
    }
    // Each route returns from its own case, so this is reached only by a value outside the enum;
    // the caller's ASSERT turns the null into a failure.
    return nullptr;
}

class BitmapRoundTrip : public ::testing::TestWithParam<std::tuple<ColorFormat, Route>> {};

TEST_P(BitmapRoundTrip, KeepsEveryPixelItsColourAndThePalette) {
    const auto [format, route] = GetParam();
    const TempFolder folder;
    // An odd width leaves rows that do not end on a convenient boundary: 37 pixels take 5 bytes at
    // 1 bit with 3 bits unused, 19 bytes at 4 bits with half a byte unused, and 111 bytes at 24
    // bits, which is no multiple of four. Errors in padding or stride shift the later rows and
    // show up.
    auto page = PatternPage(format, 37, 11);
    const auto back = ThereAndBack(*page, route, folder);
    ASSERT_NE(back, nullptr);
    EXPECT_EQ(back->Width(), 37);
    EXPECT_EQ(back->Height(), 11);
    // The library reads 1-bit palette files as 8-bit palette pages.
    const bool widened = route == Route::GdiPngReadByTheLibrary && format.BitDepth() == 1;
    EXPECT_EQ(back->PageColorFormat().BitDepth(), widened ? 8 : format.BitDepth());
    // Both pages are extracted as RGB because the imported page may store its samples in another
    // order than the original. The comparison therefore covers colour and leaves alpha out.
    EXPECT_EQ(Region(*back, nullptr, ColorFormat::Rgb), Region(*page, nullptr, ColorFormat::Rgb));
    if (format.Photometric() == KelPhotometric::Palette) {
        EXPECT_EQ(ColorsOf(*back), ColorsOf(*page));
    }
}

// Combine runs each format with each route: 12 formats times 5 routes give 60 cases.
INSTANTIATE_TEST_SUITE_P(
    EveryPageFormat, BitmapRoundTrip,
    ::testing::Combine(::testing::Values(ColorFormat::BlackWhite0, ColorFormat::BlackWhite1, ColorFormat::Gray4White0,
                                         ColorFormat::Gray4White1, ColorFormat::Gray8White0, ColorFormat::Gray8White1,
                                         ColorFormat::Palette4, ColorFormat::Palette8, ColorFormat::Rgb,
                                         ColorFormat::Bgr, ColorFormat::ARgb, ColorFormat::ABgr),
                       ::testing::Values(Route::Gdi, Route::Source, Route::GdiPng, Route::SourcePng,
                                         Route::GdiPngReadByTheLibrary)));

// ---- Bitmaps made by hand ----------------------------------------------------------------------

// Two pixels, red then blue, in a bitmap source of `format` (Rgb24, Bgr24 or Rgba64).
BitmapSource RedThenBlue(PixelFormats format) {
    BitmapSource bitmap(2, 1, format);
    std::vector<uint8_t> pixel;
    switch (format) {
        case PixelFormats::Rgb24: pixel = {255, 0, 0, 0, 0, 255}; break;
        case PixelFormats::Bgr24: pixel = {0, 0, 255, 255, 0, 0}; break;
        // Each sample is stored low byte first, so 0, 255 is 0xFF00. The first pixel has that
        // value in red and alpha, the second in blue and alpha.
        default: pixel = {0, 255, 0, 0, 0, 0, 0, 255, 0, 0, 0, 0, 0, 255, 0, 255}; break;  // 16-bit little-endian
    }
    // With a single row the bytes can be copied in one go, without regard to the stride.
    std::copy(pixel.begin(), pixel.end(), bitmap.BackBuffer());
    return bitmap;
}

TEST(ImportBitmapSource, KeepsRedAndBlueOfEveryColourFormat) {
    for (const PixelFormats format : {PixelFormats::Rgb24, PixelFormats::Bgr24, PixelFormats::Rgba64}) {
        const BitmapSource bitmap = RedThenBlue(format);
        const auto page = KelmPageWrapper::ImportBitmapSource(&bitmap);
        // The 64-bit source ends up as a 24-bit page as well: its alpha is dropped and each 16-bit
        // sample shrinks to one byte, 0xFF00 to 0xFF.
        EXPECT_EQ(page->PageColorFormat().BitDepth(), 24);
        EXPECT_EQ(Region(*page, nullptr, ColorFormat::Rgb), (std::vector<uint8_t>{255, 0, 0, 0, 0, 255}))
            << static_cast<int>(format);
    }
}

// The fourth byte of 32-bit RGB pixels is unused (0 here), no alpha: the page is 24-bit colour and
// exports opaque, in both families.
TEST(Import, ThirtyTwoBitRgbWithoutAlphaBecomesAnOpaqueColourPage) {
    // If the fourth byte were taken for alpha, its 0 would make both pixels fully transparent.
    const std::vector<uint8_t> redThenBlue{0, 0, 255, 0, 255, 0, 0, 0};  // blue, green, red, unused
    Bitmap bitmap(2, 1, PixelFormat::Format32bppRgb);
    std::copy(redThenBlue.begin(), redThenBlue.end(), bitmap.Scan0());
    BitmapSource source(2, 1, PixelFormats::Bgr32);
    std::copy(redThenBlue.begin(), redThenBlue.end(), source.BackBuffer());
    const auto fromBitmap = KelmPageWrapper::Import(&bitmap);
    const auto fromSource = KelmPageWrapper::ImportBitmapSource(&source);
    for (KelmPageWrapper* page : {fromBitmap.get(), fromSource.get()}) {
        EXPECT_EQ(page->PageColorFormat(), ColorFormat::Bgr);
        EXPECT_EQ(Region(*page, nullptr, ColorFormat::Rgb), (std::vector<uint8_t>{255, 0, 0, 0, 0, 255}));
    }
    EXPECT_EQ(fromBitmap->GetBitmap(Point(), nullptr)->GetPixelFormat(), PixelFormat::Format24bppRgb);
    EXPECT_EQ(fromSource->GetBitmapSource(Point(), nullptr)->Format(), PixelFormats::Bgr24);
}

TEST(ImportBitmapSource, SixteenBitGreyBecomesEightBitGrey) {
    BitmapSource bitmap(2, 1, PixelFormats::Gray16);
    // The samples are 0x1234 and 0xABFF, low byte first. The page keeps the high byte and does not
    // round: 0xABFF gives 0xAB although it is only one step below 0xAC00.
    const std::vector<uint8_t> samples{0x34, 0x12, 0xFF, 0xAB};
    std::copy(samples.begin(), samples.end(), bitmap.BackBuffer());
    const auto page = KelmPageWrapper::ImportBitmapSource(&bitmap);
    EXPECT_EQ(page->PageColorFormat(), ColorFormat::Gray8White1);
    EXPECT_EQ(PackedRows(*page), (std::vector<uint8_t>{0x12, 0xAB}));
}

// Indices into a predefined grey palette are grey levels: the page is grey and shows them.
TEST(ImportBitmapSource, IndicesIntoAPredefinedGreyPaletteBecomeAGreyPage) {
    BitmapSource eight(3, 1, PixelFormats::Indexed8, BitmapPalette::Gray256());
    const std::vector<uint8_t> levels{0x00, 0x80, 0xFF};
    std::copy(levels.begin(), levels.end(), eight.BackBuffer());
    const auto page8 = KelmPageWrapper::ImportBitmapSource(&eight);
    EXPECT_EQ(page8->PageColorFormat(), ColorFormat::Gray8White1);
    EXPECT_EQ(Region(*page8, nullptr, ColorFormat::Rgb),
              (std::vector<uint8_t>{0, 0, 0, 0x80, 0x80, 0x80, 0xFF, 0xFF, 0xFF}));

    BitmapSource four(2, 1, PixelFormats::Indexed4, BitmapPalette::Gray16());
    four.BackBuffer()[0] = 0x3F;  // levels 3 and 15
    const auto page4 = KelmPageWrapper::ImportBitmapSource(&four);
    EXPECT_EQ(page4->PageColorFormat(), ColorFormat::Gray4White1);
    // A 4-bit level is widened by repeating its digit, which is a multiplication by 17: level 3
    // becomes 51, or 0x33, and level 15 becomes 255.
    EXPECT_EQ(Region(*page4, nullptr, ColorFormat::Rgb), (std::vector<uint8_t>{0x33, 0x33, 0x33, 0xFF, 0xFF, 0xFF}));
}

TEST(Import, ABilevelBitmapWithoutColoursIsRefusedBeforeAPageIsMade) {
    Bitmap bitmap(8, 2, PixelFormat::Format1bppIndexed);
    // The two families lack colours in different ways: this bitmap gets a palette without entries,
    // while the source below is made with no palette at all. Both must end in the same error.
    bitmap.SetPalette(ColorPalette{});
    ExpectError<KelException>([&] { (void)KelmPageWrapper::Import(&bitmap); }, kNoColorFormat);
    const BitmapSource source(8, 2, PixelFormats::Indexed1);
    ExpectError<KelException>([&] { (void)KelmPageWrapper::ImportBitmapSource(&source); }, kNoColorFormat);
}

TEST(Import, NeedsABitmap) {
    ExpectError<ArgumentNullError>([] { (void)KelmPageWrapper::Import(nullptr); }, "bitmap");
    ExpectError<ArgumentNullError>([] { (void)KelmPageWrapper::ImportBitmapSource(nullptr); }, "bitmap");
    // ImportPalette is overloaded for both bitmap families, so a bare nullptr would be ambiguous;
    // the cast picks the overload to test. The expected text is the name of the argument.
    ExpectError<ArgumentNullError>([] { (void)KelmPageWrapper::ImportPalette(static_cast<const Bitmap*>(nullptr)); },
                                   "bitmap");
    ExpectError<ArgumentNullError>(
        [] { (void)KelmPageWrapper::ImportPalette(static_cast<const BitmapSource*>(nullptr)); }, "bitmap");
}

TEST(Import, TheNewPageCarriesSizeResolutionAndTheImportCompression) {
    Bitmap bitmap(5, 3, PixelFormat::Format24bppRgb);
    // The two axes get different values, as do width and height, so an import that swapped them
    // would fail.
    bitmap.SetResolution(200.0F, 150.0F);
    const auto page = KelmPageWrapper::Import(&bitmap);
    // Tag 259 is Compression in the TIFF numbering. The import sets it itself, since the bitmap
    // carries no such value.
    EXPECT_EQ(page->GetTag(TagId(259))->TypedValue(), 50001);
    EXPECT_EQ(page->Width(), 5);
    EXPECT_EQ(page->Height(), 3);
    EXPECT_EQ(page->XResolution(), Rational(200, 1));
    EXPECT_EQ(page->YResolution(), Rational(150, 1));
}

TEST(Import, BottomUpRowsComeOutTopRowFirst) {
    Bitmap topDown(3, 4, PixelFormat::Format8bppIndexed);
    Bitmap bottomUp(3, 4, PixelFormat::Format8bppIndexed, RowOrder::BottomUp);
    // With a negative stride Scan0 points at the top row and the following rows lie at lower
    // addresses. The formula y * Stride + x therefore reaches the same pixel in both bitmaps, and
    // the loop needs no special case.
    ASSERT_LT(bottomUp.Stride(), 0);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 3; ++x) {
            topDown.Scan0()[y * topDown.Stride() + x] = static_cast<uint8_t>(10 * y + x);
            bottomUp.Scan0()[y * bottomUp.Stride() + x] = static_cast<uint8_t>(10 * y + x);
        }
    }
    // Both bitmaps were given the same pixel values, for example 21 at x 1 of row 2, so the packed
    // rows must match whatever the order in memory was.
    EXPECT_EQ(PackedRows(*KelmPageWrapper::Import(&bottomUp)), PackedRows(*KelmPageWrapper::Import(&topDown)));
}

TEST(MemoryBufferProcessor, WritesBottomUpRowsThroughANegativeStride) {
    auto page = PatternPage(ColorFormat::Rgb, 300, 200);  // several bands
    BitmapSource bitmap(300, 200, PixelFormats::Rgb24, nullptr, 96, 96, RowOrder::BottomUp);
    // The sink gets the address of the top row, the size of the whole buffer and the negative
    // stride. It has to accept writes below the start address, since the later rows lie there.
    MemoryBufferProcessor sink(bitmap.BackBuffer(), static_cast<int64_t>(bitmap.Pixels().size()), bitmap.Stride());
    ColorFormat result;
    (void)page->GetRect(Rectangle(), Point(), nullptr, &sink, ColorFormat::Rgb, result, true);
    const std::vector<uint8_t> rows = PackedRows(*page);
    // Rows 0, 37, 74, 111, 148 and 185 are sampled, which spreads the check over the height of the
    // page. A packed row has 900 bytes, 300 pixels of 3 bytes.
    for (int32_t y = 0; y < 200; y += 37) {
        EXPECT_TRUE(std::equal(rows.begin() + y * 900, rows.begin() + y * 900 + 900,
                               bitmap.BackBuffer() + int64_t{y} * bitmap.Stride()))
            << y;
    }
}

// ---- Resolutions -------------------------------------------------------------------------------

struct Resolution {
    const char* name;
    double dpi;
    // The result for a Bitmap goes to the nearest whole number: 300.6 gives 301 and 299.9 gives
    // 300, while the tie 72.5 gives 72.
    int32_t gdi;     // 0: refused
    // The result for a BitmapSource drops the fraction: 300.6 gives 300 and 299.9 gives 299.
    // Values between 0 and 1 are the exception and give 1, so that no page ends up with a
    // resolution of 0.
    int32_t source;  // 0: refused
};

class ImportedResolution : public ::testing::TestWithParam<Resolution> {};

TEST_P(ImportedResolution, IsRoundedOrTheDefaultOrRefused) {
    const Resolution& row = GetParam();
    Bitmap bitmap(2, 2, PixelFormat::Format24bppRgb);
    // A Bitmap holds its resolution as a float and a BitmapSource as a double, hence the cast only
    // here.
    bitmap.SetResolution(static_cast<float>(row.dpi), static_cast<float>(row.dpi));
    const BitmapSource source(2, 2, PixelFormats::Bgr24, nullptr, row.dpi, row.dpi);
    // The rows of the table that refuse a value do so for both families, so one column is enough
    // to choose this branch.
    if (row.gdi == 0) {
        EXPECT_THROW((void)KelmPageWrapper::Import(&bitmap), ArgumentError);
        EXPECT_THROW((void)KelmPageWrapper::ImportBitmapSource(&source), ArgumentError);
        return;
    }
    // One family is checked on the horizontal axis and the other on the vertical; both axes were
    // given the same value.
    EXPECT_EQ(KelmPageWrapper::Import(&bitmap)->XResolution(), Rational(row.gdi, 1));
    EXPECT_EQ(KelmPageWrapper::ImportBitmapSource(&source)->YResolution(), Rational(row.source, 1));
}

// Zero, negative, infinite and NaN values count as no resolution and become 96. Finite values
// above 65535 are refused instead, so 1e30 throws while infinity does not.
INSTANTIATE_TEST_SUITE_P(Cases, ImportedResolution,
                         ::testing::Values(Resolution{"Half", 72.5, 72, 72}, Resolution{"AboveHalf", 300.6, 301, 300},
                                           Resolution{"JustBelow", 299.9, 300, 299},
                                           Resolution{"Largest", 65535, 65535, 65535}, Resolution{"Zero", 0, 96, 96},
                                           Resolution{"BelowOne", 0.6, 1, 1}, Resolution{"Tiny", 1e-6, 1, 1},
                                           Resolution{"Negative", -300, 96, 96},
                                           Resolution{"NotANumber", std::numeric_limits<double>::quiet_NaN(), 96, 96},
                                           Resolution{"Infinite", std::numeric_limits<double>::infinity(), 96, 96},
                                           Resolution{"AboveTheLargest", 65536, 0, 0}, Resolution{"Huge", 1e30, 0, 0}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(GetBitmap, APageWithoutResolutionGives96DotsPerInch) {
    // The helper sets no resolution, so the vertical one stays as a new page has it, while the
    // horizontal one gets a value without a usable denominator below. Both must export as 96.
    auto page = PatternPage(ColorFormat::Rgb, 4, 4);
    // 300 over 0: the packed form the library may hold.
    ASSERT_GE(KelmPageSet(page->KelmPageHandle(), KELM_PAGE_X_RESOLUTION, 300), 0);
    const auto bitmap = page->GetBitmap(Point(), nullptr);
    EXPECT_EQ(bitmap->HorizontalResolution(), 96.0F);
    EXPECT_EQ(bitmap->VerticalResolution(), 96.0F);
    const auto source = page->GetBitmapSource(Point(), nullptr);
    EXPECT_EQ(source->DpiX(), 96.0);
    // A dpi pair passed by the caller takes the place of the page's own resolution and of the
    // default.
    EXPECT_EQ(page->GetBitmapSource(Point(), nullptr, std::pair{150.0, 75.0})->DpiY(), 75.0);
}

// A dpi argument of an export must be a resolution a page could hold; the export is refused, not
// made with the value stored as it came.
class ExportedResolution : public ::testing::TestWithParam<double> {};

TEST_P(ExportedResolution, OutsideAboveZeroToTheLargestIsRefused) {
    auto page = PatternPage(ColorFormat::Rgb, 2, 2);
    // The other axis gets a valid 300, so each call can fail only because of the value under test,
    // and each axis is shown to be checked by itself.
    EXPECT_THROW((void)page->GetBitmapSource(Point(), nullptr, std::pair{GetParam(), 300.0}), ArgumentError);
    EXPECT_THROW((void)page->GetBitmapSource(Point(), nullptr, std::pair{300.0, GetParam()}), ArgumentError);
}

// Unlike on import, 0, NaN and infinity get no default here. NaN compares false with any number,
// so a check that only asks whether a value is too small or too large would let it through.
// 65535.5 shows that the limit applies before any fraction is dropped.
INSTANTIATE_TEST_SUITE_P(Cases, ExportedResolution,
                         ::testing::Values(-5.0, 0.0, std::numeric_limits<double>::quiet_NaN(),
                                           std::numeric_limits<double>::infinity(), 65535.5, 1e300));

TEST(GetBitmapSource, AResolutionBelowOneDotPerInchIsKeptAndReimportsAsOne) {
    auto page = PatternPage(ColorFormat::Rgb, 2, 2);
    // 65535 is the largest value that is accepted, and 0.5 is passed on exactly. Only the import
    // below has to turn it into a whole number, and it gives 1 rather than 0.
    const auto source = page->GetBitmapSource(Point(), nullptr, std::pair{0.5, 65535.0});
    EXPECT_EQ(source->DpiX(), 0.5);
    EXPECT_EQ(source->DpiY(), 65535.0);
    EXPECT_EQ(KelmPageWrapper::ImportBitmapSource(source.get())->XResolution(), Rational(1, 1));
}

// ---- Export ------------------------------------------------------------------------------------

TEST(GetBitmap, AnOffsetOtherThanNoneIsRefused) {
    auto page = PatternPage(ColorFormat::Rgb, 4, 4);
    // The export covers the whole page, so an offset of 1 on a side of 4 pixels would reach to 5.
    // Bitmap is tested with a horizontal offset and BitmapSource with a vertical one.
    ExpectError<ArgumentError>([&] { (void)page->GetBitmap(Point(1, 0), nullptr); },
                               "Rectangle can not exceed page size.");
    ExpectError<ArgumentError>([&] { (void)page->GetBitmapSource(Point(0, 1), nullptr); },
                               "Rectangle can not exceed page size.");
}

// A 20000 x 20000 bilevel page (a G4 page of a few kilobytes on disk) is read in regions; as one
// bitmap of either family it is refused by the pixel limit before any bitmap is made.
TEST(GetBitmap, AWholePageBeyondThePixelLimitIsRefusedNamingTheLimit) {
    constexpr int32_t kSide = 20000;
    // At 1 bit per pixel a row takes 2500 bytes and the whole page 50 million, which the page
    // itself can hold. The size_t makes the product be computed in that type.
    auto page = StoredPage(ColorFormat::BlackWhite0, kSide, std::vector<uint8_t>(size_t{kSide / 8} * kSide));
    // The limit is taken from the constant, so the text follows a changed limit as long as the
    // limit stays below 400 million pixels.
    const std::string refusal = "a bitmap of 20000 x 20000 pixels (400000000 pixels) exceeds the limit of " +
                                std::to_string(kMaxBitmapPixels) + " pixels";
    ExpectError<ArgumentError>([&] { (void)page->GetBitmap(Point(), nullptr); }, refusal);
    ExpectError<ArgumentError>([&] { (void)page->GetBitmapSource(Point(), nullptr); }, refusal);
    // The limit applies to the bitmap that would be made, not to the page: at one eighth the
    // result is 2500 x 2500, or 6.25 million pixels, and the export goes through.
    KelmSettings eighth;
    eighth.SetXScale(Rational(1, 8));
    eighth.SetYScale(Rational(1, 8));
    EXPECT_EQ(page->GetBitmap(Point(), &eighth)->Width(), kSide / 8);
}

TEST(GetBitmap, BilevelPalettesFollowThePhotometric) {
    // Entry 0 is the colour of a 0 bit and entry 1 that of a 1 bit. In BlackWhite0 a 0 bit is
    // white, in BlackWhite1 it is black, so the two palettes are each other's reverse.
    const std::vector<Color> whiteFirst{Color::White(), Color::Black()};
    const std::vector<Color> blackFirst{Color::Black(), Color::White()};
    auto white0 = PatternPage(ColorFormat::BlackWhite0, 8, 2);
    auto white1 = PatternPage(ColorFormat::BlackWhite1, 8, 2);
    EXPECT_EQ(white0->GetBitmap(Point(), nullptr)->Palette().Entries, whiteFirst);
    EXPECT_EQ(white1->GetBitmap(Point(), nullptr)->Palette().Entries, blackFirst);
    EXPECT_EQ(white0->GetBitmapSource(Point(), nullptr)->Palette()->Colors(), whiteFirst);
    EXPECT_EQ(white1->GetBitmapSource(Point(), nullptr)->Palette()->Colors(), blackFirst);
}

TEST(GetBitmap, ColourPagesGoToTheBlueFirstFormats) {
    auto rgb = PatternPage(ColorFormat::Rgb, 4, 2);
    auto argb = PatternPage(ColorFormat::ARgb, 4, 2);
    EXPECT_EQ(rgb->GetBitmap(Point(), nullptr)->GetPixelFormat(), PixelFormat::Format24bppRgb);
    EXPECT_EQ(argb->GetBitmap(Point(), nullptr)->GetPixelFormat(), PixelFormat::Format32bppArgb);
    const auto bitmap = rgb->GetBitmap(Point(), nullptr);
    // These rows are in the page's own order, red first. The first pixel of the pattern is 5, 42,
    // 79, so its red and blue differ and an export that failed to swap them would be noticed.
    const std::vector<uint8_t> rows = PackedRows(*rgb);
    EXPECT_EQ(bitmap->Scan0()[0], rows[2]);  // blue first
    EXPECT_EQ(bitmap->Scan0()[2], rows[0]);
    EXPECT_EQ(rgb->GetBitmapSource(Point(), nullptr)->Format(), PixelFormats::Bgr24);
}

// ---- Palettes ----------------------------------------------------------------------------------

// A bilevel page shown smoothed (scaled down, with smoothing) exports as the 4-bit greys that an
// extraction into 4-bit grey gives, in both bitmap families; the settings keep their smoothing.
TEST(BitmapExport, KeepsTheSmoothingOfABilevelPage) {
    // Rows 0 and 1 alternate by column (their 2 x 2 blocks are half black), rows 2 and 3 by pairs.
    auto page = StoredPage(ColorFormat::BlackWhite1, 8, {0xAA, 0xAA, 0xCC, 0xCC});
    // Half scale on both axes turns the 8 x 4 page into 4 x 2 pixels, each made from a block of 2
    // x 2.
    KelmSettings settings;
    settings.SetXScale(Rational(1, 2));
    settings.SetYScale(Rational(1, 2));
    settings.SetSmoothing(true);
    const std::vector<uint8_t> grey = Region(*page, &settings, ColorFormat::Gray4White1);  // 4 x 2 pixels
    std::vector<uint8_t> expected;  // the grey levels of row 0
    // Two pixels share a byte, the even one in the upper four bits and the odd one in the lower.
    // Multiplying by 17 spreads the levels 0 to 15 over 0 to 255, so level 8 becomes 136.
    for (int32_t x = 0; x < 4; ++x)
        expected.push_back(static_cast<uint8_t>(((grey[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15) * 17));
    // At least one of the four pixels must be neither black nor white. Otherwise an export that
    // lost the smoothing could pass the comparison below.
    ASSERT_NE(std::count(expected.begin(), expected.end(), 0) + std::count(expected.begin(), expected.end(), 255), 4)
        << "the reference shows greys";
    // The grey level of the 4-bit pixel x of row 0 through its palette.
    const auto shown = [](const uint8_t* row, const std::vector<Color>& palette, int32_t x) {
        // The lookup goes through the palette because the exported index need not equal the grey
        // level. at() throws for an index beyond the palette, and red alone is enough since the
        // three components of a grey are equal.
        return palette.at((row[x / 2] >> (x % 2 == 0 ? 4 : 0)) & 15).R();
    };

    const auto bitmap = page->GetBitmap(Point(), &settings);
    // The smoothed result needs more than two levels, so the bitmap has 4 bits per pixel although
    // the page has only 1.
    ASSERT_EQ(bitmap->GetPixelFormat(), PixelFormat::Format4bppIndexed);
    const auto source = page->GetBitmapSource(Point(), &settings);
    ASSERT_EQ(source->Format(), PixelFormats::Indexed4);
    ASSERT_NE(source->Palette(), nullptr);
    for (int32_t x = 0; x < 4; ++x) {
        EXPECT_EQ(shown(bitmap->Scan0(), bitmap->Palette().Entries, x), expected[x]) << "GDI pixel " << x;
        EXPECT_EQ(shown(source->BackBuffer(), source->Palette()->Colors(), x), expected[x]) << "source pixel " << x;
    }
    // The export receives the settings through a pointer that allows changes, so the caller's
    // object is checked afterwards.
    EXPECT_TRUE(settings.Smoothing());
}

TEST(ImportPalette, TakesOwnColoursOfFourAndEightBitIndexedBitmapsOnly) {
    const std::vector<Color> colors{Color::FromArgb(1, 2, 3), Color::FromArgb(4, 5, 6)};
    Bitmap indexed(2, 2, PixelFormat::Format8bppIndexed);
    // An 8-bit bitmap may have fewer than 256 colours; the imported palette has exactly the two
    // given and is not filled up.
    indexed.SetPalette(ColorPalette{0, colors});
    ASSERT_NE(KelmPageWrapper::ImportPalette(&indexed), nullptr);
    EXPECT_EQ(KelmPageWrapper::ImportPalette(&indexed)->Colors(), colors);
    // Flags that are exactly GrayScale mark the colours as plain grey levels, and the result is
    // null even though the entries here are not grey. With a further bit set, as below, the
    // palette is imported, so the flags are compared as a whole and not tested for the one bit.
    indexed.SetPalette(ColorPalette{static_cast<int32_t>(PaletteFlags::GrayScale), colors});
    EXPECT_EQ(KelmPageWrapper::ImportPalette(&indexed), nullptr);
    indexed.SetPalette(ColorPalette{static_cast<int32_t>(PaletteFlags::GrayScale) | 1, colors});
    EXPECT_NE(KelmPageWrapper::ImportPalette(&indexed), nullptr);
    Bitmap bilevel(2, 2, PixelFormat::Format1bppIndexed);
    EXPECT_EQ(KelmPageWrapper::ImportPalette(&bilevel), nullptr);
}

TEST(ImportPalette, TellsThePredefinedGreyPalettesApartFromEqualOnesByIdentity) {
    const BitmapSource predefined(2, 2, PixelFormats::Indexed8, BitmapPalette::Gray256());
    // This copies the 256 greys into a new palette object. The contents equal the predefined
    // palette, but only that very object counts as predefined, so this copy is imported like any
    // other palette.
    const BitmapSource byHand(2, 2, PixelFormats::Indexed8,
                              std::make_shared<const BitmapPalette>(BitmapPalette::Gray256()->Colors()));
    const BitmapSource predefined16(2, 2, PixelFormats::Indexed4, BitmapPalette::Gray16());
    EXPECT_EQ(KelmPageWrapper::ImportPalette(&predefined), nullptr);
    EXPECT_EQ(KelmPageWrapper::ImportPalette(&predefined16), nullptr);
    ASSERT_NE(KelmPageWrapper::ImportPalette(&byHand), nullptr);
    EXPECT_EQ(KelmPageWrapper::ImportPalette(&byHand)->ColorCount(), 256);
}

TEST(CopyPalette, FillsTheFirstEntriesThatBothHave) {
    auto page = PatternPage(ColorFormat::Palette4, 4, 2);
    // The bitmap has 256 entries and the page 16 colours, so only entries 0 to 15 are overwritten.
    Bitmap bitmap(4, 2, PixelFormat::Format8bppIndexed);
    const KelmSettings settings;
    page->CopyPalette(ColorFormat::Palette4, bitmap, settings);
    const std::vector<Color> colors = ColorsOf(*page);
    const std::vector<Color>& entries = bitmap.Palette().Entries;
    ASSERT_EQ(entries.size(), 256u);
    EXPECT_EQ(std::vector<Color>(entries.begin(), entries.begin() + 16), colors);
    // Entry 16 is the first one past the page's colours and still has the grey that a new 8-bit
    // bitmap starts with.
    EXPECT_EQ(entries[16], Color::FromArgb(16, 16, 16));  // as it was
}

}  // namespace
}  // namespace Kelvane
