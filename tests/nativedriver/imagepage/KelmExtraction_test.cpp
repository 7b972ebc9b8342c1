// Region extraction, drawing and point transforms of KelmPageWrapper: the bands and settings
// changes seen at the native seam, and results checked against the library's own whole-region
// extraction.
#include "ImagePageTestSupport.h"

#include "imagepage/KelmProcessors.h"
#include "support/FakeKelmdln.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <thread>

namespace Kelvane {
namespace {

using ::testing::_;
using Testing::EmptyPage;
using Testing::ExpectError;
using Testing::FakeKelmdln;
using ::testing::NiceMock;
using Testing::PackedRows;
using Testing::PatternPage;
using Testing::Region;
using ::testing::Return;
using Testing::StoredPage;

// The rows of every KelmRectGetEx call, recorded while the real library answers.
std::vector<int32_t>& RecordBandRows(NiceMock<FakeKelmdln>& fake) {
    // The vector is static so that the returned reference and the recording action outlive this
    // call. All tests share it, which is why each call empties it first; a test that calls again
    // starts a fresh record in the reference it already holds.
    static std::vector<int32_t> rows;
    rows.clear();
    ON_CALL(fake, KelmRectGetEx)
        .WillByDefault([&fake](int32_t page, int32_t settings, int32_t index, const RECT* rect, void* dest, int32_t bpl,
                               int32_t invert, int32_t format) {
            rows.push_back(rect->bottom - rect->top);
            // Passing the call on keeps the extracted bytes real, so a test can check the bands
            // and the resulting pixels together.
            return fake.Real().KelmRectGetEx(page, settings, index, rect, dest, bpl, invert, format);
        });
    return rows;
}

// An empty buffer turns GetRegion into a size query, and an empty rectangle stands for the whole
// page.
TEST(GetRegion, WithoutBufferAnswersTheBytesTheRegionNeeds) {
    auto grey = PatternPage(ColorFormat::Gray8White1, 100, 50);
    auto bilevel = PatternPage(ColorFormat::BlackWhite1, 100, 50);
    std::unique_ptr<KelmPalette> palette;
    ColorFormat result;
    EXPECT_EQ(grey->GetRegion(Rectangle(), Point(), nullptr, {}, ColorFormat::Empty, palette, result), 5000);
    // Each bilevel row rounds up to whole bytes: 100 pixels need 13 bytes, times 50 rows gives
    // 650.
    EXPECT_EQ(bilevel->GetRegion(Rectangle(), Point(), nullptr, {}, ColorFormat::Empty, palette, result), 650);
    // With an empty target the page's own extraction format is chosen and reported through result,
    // even though nothing was extracted.
    EXPECT_EQ(result, ColorFormat::BlackWhite1);
}

TEST(GetRegion, SizesBeyondTwoGigabytesAreCountedInSixtyFourBits) {
    // 50000 x 50000 grey pixels: more bytes than 32 bits count, fewer than a page may hold.
    auto page = PatternPage(ColorFormat::Gray8White1, 500, 500);
    // The scale of 100 turns 500 pixels into 50000 each way, giving 2500000000 bytes, above the
    // 2147483647 that a signed 32-bit count can reach.
    KelmSettings settings;
    settings.SetXScale(Rational(100, 1));
    settings.SetYScale(Rational(100, 1));
    std::unique_ptr<KelmPalette> palette;
    ColorFormat result;
    EXPECT_EQ(page->GetRegion(Rectangle(), Point(), &settings, {}, ColorFormat::Empty, palette, result),
              int64_t{50000} * 50000);
}

TEST(GetRegion, AnOutputLargerThanAnyPageIsRefusedBeforeAnythingIsExtracted) {
    NiceMock<FakeKelmdln> fake;
    auto page = PatternPage(ColorFormat::Rgb, 100, 100);
    KelmSettings settings;
    // At this scale the output would be 6000000 pixels each way. Both forms of the call must
    // refuse it: the size query and the extraction with a buffer.
    settings.SetXScale(Rational(60000, 1));
    settings.SetYScale(Rational(60000, 1));
    // Fails the test if even one band reaches the library, so the size has to be checked before
    // the extraction loop starts.
    EXPECT_CALL(fake, KelmRectGetEx).Times(0);
    std::vector<uint8_t> buffer(16);
    std::unique_ptr<KelmPalette> palette;
    ColorFormat result;
    EXPECT_THROW((void)page->GetRegion(Rectangle(), Point(), &settings, {}, ColorFormat::Empty, palette, result),
                 ArgumentError);
    EXPECT_THROW((void)page->GetRegion(Rectangle(), Point(), &settings, buffer, ColorFormat::Empty, palette, result),
                 ArgumentError);
}

TEST(GetRegion, ABufferSmallerThanTheRegionIsRefusedBeforeTheFirstBand) {
    NiceMock<FakeKelmdln> fake;
    auto page = PatternPage(ColorFormat::Gray8White1, 100, 50);
    // One byte less than the 100 * 50 = 5000 that the region needs, to catch a check that is off
    // by one.
    std::vector<uint8_t> buffer(4999);
    EXPECT_CALL(fake, KelmRectGetEx).Times(0);
    std::unique_ptr<KelmPalette> palette;
    ColorFormat result;
    EXPECT_THROW((void)page->GetRegion(Rectangle(), Point(), nullptr, buffer, ColorFormat::Empty, palette, result),
                 ArgumentError);
    ::testing::Mock::VerifyAndClearExpectations(&fake);
    // The ban on native calls has just been cleared, so the same call may now extract, and a
    // buffer of exactly the right size must be enough.
    buffer.resize(5000);
    EXPECT_EQ(page->GetRegion(Rectangle(), Point(), nullptr, buffer, ColorFormat::Empty, palette, result), 5000);
}

TEST(GetRegion, RegionsAreCheckedAgainstThePageWithTheOffset) {
    auto page = PatternPage(ColorFormat::Gray8White1, 20, 10);
    std::vector<uint8_t> buffer(1000);
    std::unique_ptr<KelmPalette> palette;
    ColorFormat result;
    // Alone the rectangle fits the page exactly; the offset of 1 pushes its right edge to 21 on a
    // page 20 wide.
    ExpectError<ArgumentError>(
        [&] { (void)page->GetRegion(Rectangle(0, 0, 20, 10), Point(1, 0), nullptr, buffer, {}, palette, result); },
        "Rectangle can not exceed page size.");
    // A rectangle with a position but no width is an error, not another way of asking for the
    // whole page.
    ExpectError<ArgumentError>(
        [&] { (void)page->GetRegion(Rectangle(3, 3, 0, 5), Point(), nullptr, buffer, {}, palette, result); },
        "rectangle");
    // GetRect itself needs a concrete target format; the choice for an empty one is made in
    // callers such as GetRegion, which accepts it.
    ExpectError<ArgumentNullError>(
        [&] { (void)page->GetRect(Rectangle(), Point(), nullptr, nullptr, ColorFormat::Empty, result, true); },
        "colorFormat");
    // The offset only takes part in the test: the region itself is extracted.
    EXPECT_EQ(page->GetRegion(Rectangle(2, 1, 4, 3), Point(14, 6), nullptr, buffer, {}, palette, result), 12);
    // The first byte comes from column 2 of row 1, index 22 of the page, so the offset was not
    // added to the source position.
    EXPECT_EQ(buffer[0], PackedRows(*page)[1 * 20 + 2]);
}

// A page reduced below one pixel shows as one pixel of the page, not of the overscan.
TEST(GetBitmapSource, APageShownSmallerThanAPixelIsOnePixelOfIt) {
    // Four bytes at a width of 2 make a page of 2 by 2 white pixels. Scaled by a third it measures
    // two thirds of a pixel, which must become one and not zero.
    auto page = StoredPage(ColorFormat::Gray8White1, 2, std::vector<uint8_t>(4, 0xFF));
    KelmSettings settings;
    settings.SetXScale(Rational(1, 3));
    settings.SetYScale(Rational(1, 3));
    // Black against the white page: if the single pixel were taken from outside the page, it would
    // show as black and fail the test.
    settings.SetOverscan(Color::Black());
    for (const ColorFormat& format : {ColorFormat::Gray8White1, ColorFormat::BlackWhite1}) {
        const auto bitmap = page->GetBitmapSource(Point(), &settings, format, std::nullopt);
        ASSERT_EQ(bitmap->PixelWidth(), 1);
        ASSERT_EQ(bitmap->PixelHeight(), 1);
        // The first pixel is the top bit of a bilevel byte but the whole byte in 8-bit grey, so
        // only the bits that belong to it are compared.
        const auto white = format == ColorFormat::BlackWhite1 ? uint8_t{0x80} : uint8_t{0xFF};
        EXPECT_EQ(bitmap->BackBuffer()[0] & white, white) << format.ToString();
    }
}

TEST(Crop, AcceptsARegionBeyondThePageAndFillsItWithTheOverscan) {
    auto page = PatternPage(ColorFormat::Rgb, 20, 10);
    // Columns 18 and 19 exist on the page, 20 and 21 do not, so each row of the result is half
    // page and half overscan.
    const auto cropped = page->Crop(Rectangle(18, 0, 4, 2), Color::FromArgb(10, 20, 30));
    ASSERT_EQ(cropped->Width(), 4);
    ASSERT_EQ(cropped->Height(), 2);
    const std::vector<uint8_t> rows = PackedRows(*cropped);
    const std::vector<uint8_t> source = PackedRows(*page);
    EXPECT_EQ(rows[0], source[18 * 3]);
    // Bytes 6 to 8 are the third pixel, the first one beyond the page's edge.
    EXPECT_EQ(std::vector<uint8_t>(rows.begin() + 6, rows.begin() + 9), (std::vector<uint8_t>{10, 20, 30}));
}

// The overscan shows the caller's colour in every output format: blue first where the format is
// blue first, and as the grey the colour is on a white-is-zero page.
TEST(Crop, ShowsTheOverscanColourInTheOrderAndSenseOfTheFormat) {
    struct Row {
        ColorFormat format;
        Color overscan;
        std::vector<uint8_t> shown;
    };
    // Blue-first output reverses the components of the colour, and white becomes 0 where zero is
    // white but 255 where zero is black.
    for (const Row& row : {Row{ColorFormat::Bgr, Color::FromArgb(10, 20, 30), {30, 20, 10}},
                           Row{ColorFormat::Gray8White0, Color::FromArgb(255, 255, 255), {0}},
                           Row{ColorFormat::Gray8White1, Color::FromArgb(255, 255, 255), {255}}}) {
        auto page = PatternPage(row.format, 20, 10);
        // The region starts at the last column of the page, so its first pixel is page and its
        // second is overscan.
        const auto cropped = page->Crop(Rectangle(19, 0, 2, 1), row.overscan);
        const std::vector<uint8_t> rows = PackedRows(*cropped);
        // The number of bytes expected for the pixel is also the pixel size, so the slice from
        // size to twice size is the second pixel in each format.
        const size_t size = row.shown.size();
        EXPECT_EQ(
            std::vector<uint8_t>(rows.begin() + static_cast<long>(size), rows.begin() + static_cast<long>(2 * size)),
            row.shown)
            << row.format.ToString();
    }
}

// Both bilevel senses show the overscan as the same colour: its grey, thresholded like the page.
TEST(Crop, ShowsTheSameOverscanInBothBilevelSenses) {
    struct Row {
        Color overscan;
        bool white;
    };
    for (const ColorFormat& format : {ColorFormat::BlackWhite0, ColorFormat::BlackWhite1}) {
        // A grey of 200 falls on the white side of the threshold and 60 on the black side. White
        // is given both as the constant and by its components, and both forms must show the same.
        for (const Row& row :
             {Row{Color::FromArgb(200, 200, 200), true}, Row{Color::FromArgb(60, 60, 60), false},
              Row{Color::White(), true}, Row{Color::FromArgb(255, 255, 255), true}, Row{Color::Black(), false}}) {
            auto page = PatternPage(format, 16, 4);
            const auto cropped = page->Crop(Rectangle(15, 0, 2, 1), row.overscan);
            const bool bit = (PackedRows(*cropped)[0] & 0x40) != 0;  // the second pixel, beyond the page
            const bool onesAreWhite = format == ColorFormat::BlackWhite1;
            // A set bit means white in BlackWhite1 and black in BlackWhite0. Comparing the bit
            // with onesAreWhite turns it into a colour: a clear bit on a BlackWhite0 page gives
            // false == false, which is white.
            EXPECT_EQ(bit == onesAreWhite, row.white)
                << format.ToString() << ", overscan " << int{row.overscan.R()} << ", " << int{row.overscan.G()};
        }
    }
}

TEST(GetRect, PullsBandsOfAtMost32767Bytes) {
    NiceMock<FakeKelmdln> fake;
    const std::vector<int32_t>& rows = RecordBandRows(fake);
    auto page = PatternPage(ColorFormat::Gray8White1, 1000, 100);
    (void)Region(*page, nullptr);
    // A row has 1000 bytes, so 32 whole rows fit into 32767; the 100 rows split into three full
    // bands and a rest of 4.
    EXPECT_EQ(rows, (std::vector<int32_t>{32, 32, 32, 4}));

    // 64 rows are exactly two full bands, which checks that no empty band follows when nothing is
    // left over.
    std::vector<uint8_t> buffer(64000);
    std::unique_ptr<KelmPalette> palette;
    ColorFormat result;
    (void)RecordBandRows(fake);
    (void)page->GetRegion(Rectangle(0, 0, 1000, 64), Point(), nullptr, buffer, {}, palette, result);
    EXPECT_EQ(rows, (std::vector<int32_t>{32, 32}));
}

TEST(GetRect, RowsLongerThanABandGoOneAtATimeIntoABufferOfOneRow) {
    NiceMock<FakeKelmdln> fake;
    const std::vector<int32_t>& rows = RecordBandRows(fake);
    // At 40000 bytes one row exceeds the band limit of 32767. The extraction must still advance by
    // one row at a time instead of computing zero rows per band.
    auto page = PatternPage(ColorFormat::Gray8White1, 40000, 3);
    // Set after the source page exists, so only the clone's stores are counted: three, each of one
    // full row.
    EXPECT_CALL(fake, KelmPageStore(_, _, 40000u)).Times(3);
    ColorFormat result;
    const auto clone = page->Clone(Rectangle(), Point(), nullptr, ColorFormat::Empty, result);
    EXPECT_EQ(rows, (std::vector<int32_t>{1, 1, 1}));
    // Reading the clone back proves that the single rows were also stored in the right order and
    // place.
    EXPECT_EQ(PackedRows(*clone), PackedRows(*page));
}

// ---- Settings bent for the extraction and restored ---------------------------------------------

struct SettingsBend {
    const char* name;
    ColorFormat page;
    ColorFormat target;
    bool smoothing;
    Color overscan;
    // during the native call
    bool smoothingThen;
    // False in every case, including the ones whose target has the opposite sense: the caller's
    // settings are not used to invert, which is left to the flag passed with the native call.
    bool invertThen;
    uint32_t overscanThen;  // 0xRRGGBB
};

class SettingsDuringExtraction : public ::testing::TestWithParam<SettingsBend> {};

TEST_P(SettingsDuringExtraction, AreBentForTheCallAndRestoredAfterItAlsoAfterAnError) {
    const SettingsBend& row = GetParam();
    auto page = PatternPage(row.page, 16, 4);
    KelmSettings settings;
    settings.SetSmoothing(row.smoothing);
    settings.SetOverscan(row.overscan);
    // The second pass makes the native call fail, since restoring the settings and releasing the
    // lock must also work while an exception is on its way out.
    for (const bool failing : {false, true}) {
        NiceMock<FakeKelmdln> fake;
        bool called = false;
        // This action replaces the extraction without calling the real library. It runs in the
        // middle of GetRect, the only moment when the temporary values of the settings can be
        // seen.
        ON_CALL(fake, KelmRectGetEx)
            .WillByDefault([&](int32_t, int32_t, int32_t, const RECT*, void*, int32_t, int32_t, int32_t) {
                // Without this flag the test would pass silently if the native call, and with it
                // the checks in here, never happened.
                called = true;
                EXPECT_EQ(settings.Smoothing(), row.smoothingThen);
                EXPECT_EQ(settings.Invert(), row.invertThen);
                const Color overscan = settings.Overscan();
                // Packs the components into one number for the comparison: 200, 10 and 30 become
                // 0xC80A1E.
                EXPECT_EQ((uint32_t{overscan.R()} << 16) | (uint32_t{overscan.G()} << 8) | overscan.B(),
                          row.overscanThen);
                return failing ? KEL_ERR_NOMEM : 0;
            });
        std::vector<uint8_t> buffer(1024);
        // The sink has ample room: the largest case, 16 by 4 pixels of three bytes, needs 192 of
        // the 1024 bytes.
        MemoryBufferProcessor sink(buffer.data(), 1024, 0);
        ColorFormat result;
        if (failing) {
            EXPECT_THROW((void)page->GetRect(Rectangle(), Point(), &settings, &sink, row.target, result, true),
                         KelException);
        } else {
            (void)page->GetRect(Rectangle(), Point(), &settings, &sink, row.target, result, true);
        }
        EXPECT_TRUE(called);
        EXPECT_EQ(settings.Smoothing(), row.smoothing);
        EXPECT_FALSE(settings.Invert());
        // The expected colour is rebuilt from its components, so a case that set a named colour
        // such as White is compared by value.
        EXPECT_EQ(settings.Overscan(), Color::FromArgb(row.overscan.R(), row.overscan.G(), row.overscan.B()));
        // The lock is free again.
        std::thread([&] {
            // Tried from another thread because on the thread that took the lock the attempt would
            // say nothing about whether it was released.
            EXPECT_TRUE(settings.SyncRoot().try_lock());
            settings.SyncRoot().unlock();
        }).join();
    }
}

// Three different components, so a swap of red and blue would show as 0x1E0AC8.
const Color kRed = Color::FromArgb(200, 10, 30);

// Only the first case changes anything: a bilevel page going to 8-bit grey runs with smoothing
// off, while a 4-bit target keeps it on. The other cases pin down that the overscan reaches the
// library as the caller set it, whatever the order or sense of the target.
INSTANTIATE_TEST_SUITE_P(
    Cases, SettingsDuringExtraction,
    ::testing::Values(SettingsBend{"BilevelIntoGreyRunsWithoutSmoothing", ColorFormat::BlackWhite0,
                                   ColorFormat::Gray8White1, true, kRed, false, false, 0xC80A1E},
                      SettingsBend{"BilevelIntoGray4White1KeepsSmoothingAndInvert", ColorFormat::BlackWhite0,
                                   ColorFormat::Gray4White1, true, kRed, true, false, 0xC80A1E},
                      SettingsBend{"BlueFirstKeepsTheOverscanAsItIs", ColorFormat::Rgb, ColorFormat::Bgr, false, kRed,
                                   false, false, 0xC80A1E},
                      SettingsBend{"BlackWhite1KeepsTheOverscanAsItIs", ColorFormat::Gray8White1,
                                   ColorFormat::BlackWhite1, false, kRed, false, false, 0xC80A1E},
                      SettingsBend{"BlackWhite1KeepsAWhiteOverscan", ColorFormat::Gray8White1, ColorFormat::BlackWhite1,
                                   false, Color::White(), false, false, 0xFFFFFF},
                      SettingsBend{"InvertedFormatsKeepTheOverscanAsItIs", ColorFormat::Gray8White1,
                                   ColorFormat::Gray8White0, false, kRed, false, false, 0xC80A1E}),
    [](const auto& param) { return std::string(param.param.name); });

// ---- Agreement with the library's own extraction -----------------------------------------------

struct View {
    // Gives names to the first three members of the parameter tuple; the fourth, whether the tones
    // are adjusted, is read directly.
    ColorFormat format;
    KelOrientation orientation;
    Rational scale;
};

class ExtractionInBands : public ::testing::TestWithParam<std::tuple<ColorFormat, KelOrientation, Rational, bool>> {};

TEST_P(ExtractionInBands, AgreesWithOneWholeRegionCallForRegionAndClone) {
    const View view{std::get<0>(GetParam()), std::get<1>(GetParam()), std::get<2>(GetParam())};
    // The odd size leaves partly filled bytes at the end of bilevel and 4-bit rows. An Rgb row of
    // 609 bytes allows 53 rows per band, so at scale 1 without a turn the wrapper needs three
    // bands where the reference uses one call.
    auto page = PatternPage(view.format, 203, 151);
    KelmSettings settings;
    settings.SetOrientation(view.orientation);
    settings.SetXScale(view.scale);
    settings.SetYScale(view.scale);
    // Inversion, brightness and contrast are applied in half of the cases, to show that cutting
    // into bands does not alter how tones are mapped.
    if (std::get<3>(GetParam())) {
        settings.SetInvert(true);
        settings.SetBrightness(150, 127, 100);
        settings.SetContrast(100, 127, 160);
    }

    Rectangle out(0, 0, page->Width(), page->Height());
    // Turns the page's rectangle into the size of the output, after orientation and scale, so the
    // reference call covers exactly the region that the wrapper extracts.
    KelmPageWrapper::TransformRectangle(out, Point(), out.GetSize(), settings);
    const RECT whole{0, 0, out.Width(), out.Height()};
    bool invert = false;
    // The reference call needs the same code and invert flag that the wrapper derives from the
    // format, or the two results would differ in sense.
    const int32_t format = KelmPageWrapper::ColorFormatOfPage(view.format, invert);
    std::vector<uint8_t> expected(
        static_cast<size_t>(KelmPageWrapper::GetBytesPerLine(view.format.BitDepth(), out.Width())) *
        static_cast<size_t>(out.Height()));
    // Calls the library directly for the whole region, bypassing the bands. The result then serves
    // as the reference for both GetRegion and Clone.
    ASSERT_GE(KelmRectGetEx(page->KelmPageHandle(), settings.SettingsHandle(), 0, &whole, expected.data(), 0,
                            invert ? 1 : 0, format),
              0);

    EXPECT_EQ(Region(*page, &settings), expected);
    ColorFormat result;
    const auto clone = page->Clone(Rectangle(), Point(), &settings, ColorFormat::Empty, result);
    EXPECT_EQ(clone->Width(), out.Width());
    EXPECT_EQ(clone->PageColorFormat(), view.format);
    // The clone travels further than the region, through the storing of a new page, so its rows
    // are read back from that page before they are compared.
    EXPECT_EQ(PackedRows(*clone), expected);
}

// Six formats, four orientations, three scales and two tone settings give 144 cases. RightTop and
// LeftBottom are quarter turns, which exchange width and height.
INSTANTIATE_TEST_SUITE_P(FormatsTurnsAndScales, ExtractionInBands,
                         ::testing::Combine(::testing::Values(ColorFormat::BlackWhite0, ColorFormat::Gray4White1,
                                                              ColorFormat::Gray8White1, ColorFormat::Palette8,
                                                              ColorFormat::Rgb, ColorFormat::ARgb),
                                            ::testing::Values(KelOrientation::TopLeft, KelOrientation::RightTop,
                                                              KelOrientation::BottomRight, KelOrientation::LeftBottom),
                                            ::testing::Values(Rational(1, 1), Rational(1, 3), Rational(5, 2)),
                                            ::testing::Bool()));

// A smoothed bilevel page shows its paper as white in both 4-bit grey formats: 15 black-is-zero,
// 0 white-is-zero, whichever sense the page itself has.
class SmoothedBilevel : public ::testing::TestWithParam<std::tuple<ColorFormat, ColorFormat, uint8_t>> {};

TEST_P(SmoothedBilevel, ShowsWhitePaperInTheTargetsSense) {
    const auto [pageFormat, target, paper] = GetParam();
    // White paper is all zero bits in BlackWhite0 and all one bits in BlackWhite1.
    const uint8_t paperBits = pageFormat == ColorFormat::BlackWhite0 ? 0x00 : 0xFF;
    auto page = StoredPage(pageFormat, 16, std::vector<uint8_t>(2 * 8, paperBits));
    KelmSettings settings;
    settings.SetSmoothing(true);
    settings.SetXScale(Rational(1, 2));
    settings.SetYScale(Rational(1, 2));
    // The 16 by 8 page shrinks to 8 by 4 pixels of 4 bits, 4 bytes in each of 4 rows. One byte
    // holds two pixels, so 0xFF is two of the value 15.
    EXPECT_EQ(Region(*page, &settings, target), std::vector<uint8_t>(4 * 4, paper));
    // Matching the senses of page and target must not leave an inversion behind in the caller's
    // settings.
    EXPECT_FALSE(settings.Invert());
}

// All four pairings of page and target sense are listed, and the expected byte depends on the
// target alone.
INSTANTIATE_TEST_SUITE_P(
    PageAndTargetSenses, SmoothedBilevel,
    ::testing::Values(std::tuple{ColorFormat::BlackWhite0, ColorFormat::Gray4White1, uint8_t{0xFF}},
                      std::tuple{ColorFormat::BlackWhite0, ColorFormat::Gray4White0, uint8_t{0x00}},
                      std::tuple{ColorFormat::BlackWhite1, ColorFormat::Gray4White1, uint8_t{0xFF}},
                      std::tuple{ColorFormat::BlackWhite1, ColorFormat::Gray4White0, uint8_t{0x00}}));

TEST(GetRegion, HandsThePaletteOfAPaletteResultToTheCaller) {
    auto page = PatternPage(ColorFormat::Palette8, 8, 2);
    // Eight 8-bit pixels in two rows fill these 16 bytes exactly.
    std::vector<uint8_t> buffer(16);
    std::unique_ptr<KelmPalette> palette;
    ColorFormat result;
    EXPECT_EQ(page->GetRegion(Rectangle(), Point(), nullptr, buffer, ColorFormat::Empty, palette, result), 16);
    EXPECT_EQ(result, ColorFormat::Palette8);
    ASSERT_NE(palette, nullptr);
    // Indexed pixels mean nothing without their colours, so the palette handed over must match the
    // page's own; the unique_ptr makes the caller its owner.
    EXPECT_EQ(palette->Colors(), page->Palette()->Colors());
}

// ---- Drawing -----------------------------------------------------------------------------------

// An in-memory drawing surface of the painter, filled with one colour.
struct Surface {
    // The default fill of 7 marks pixels that were not painted, which the clipping test relies on.
    Surface(int32_t width, int32_t height, uint8_t fill = 7)
        : pixels(static_cast<size_t>(width) * static_cast<size_t>(height) * 4, fill),
          surface{pixels.data(), width, height, width * 4} {}
    // The painter takes its surface as an integer handle, here the address of the member. It is
    // valid only while this object lives and stays where it is.
    intptr_t Dc() { return reinterpret_cast<intptr_t>(&surface); }
    // Rows follow each other without padding at four bytes per pixel: on a surface 40 wide, pixel
    // (2, 1) starts at (40 + 2) * 4 = 168.
    const uint8_t* At(int32_t x, int32_t y) const { return &pixels[static_cast<size_t>((y * surface.width + x) * 4)]; }

    // Must stay declared before surface: members are initialised in the order of declaration, and
    // surface takes its data pointer from this vector.
    std::vector<uint8_t> pixels;
    KelmPaintSurface surface;
};

// Gives the rectangle that the whole page covers once turned and scaled by the settings, which the
// tests use to size surfaces and to index extracted rows.
Rectangle OutputOf(const KelmPageWrapper& page, const KelmSettings& settings) {
    Rectangle out(0, 0, page.Width(), page.Height());
    KelmPageWrapper::TransformRectangle(out, Point(), out.GetSize(), settings);
    return out;
}

TEST(Draw, PaintsWhatExtractionGivesAndLeavesTheOffsetInTheSettings) {
    auto page = PatternPage(ColorFormat::Rgb, 40, 30);
    KelmSettings settings;
    settings.SetOrientation(KelOrientation::RightTop);
    settings.SetXScale(Rational(2, 3));
    settings.SetYScale(Rational(3, 4));
    const Rectangle out = OutputOf(*page, settings);
    // Taken before Draw, because Draw leaves its offset in the same settings object.
    const std::vector<uint8_t> expected = Region(*page, &settings, ColorFormat::Rgb);

    Surface surface(out.Width(), out.Height());
    const Point offset(3, 2);
    // The clip rectangle has a height but no width and so counts as no clip: the loop below
    // expects painting over the full area.
    page->Draw(surface.Dc(), offset, Rectangle(0, 0, out.Width(), out.Height()), Rectangle(0, 0, 0, 9), &settings);
    EXPECT_EQ(settings.XOffset(), 3);
    EXPECT_EQ(settings.YOffset(), 2);
    // The offset moves the output up and to the left: surface pixel (0, 0) shows output pixel (3,
    // 2). The loops stop where the shifted position would leave the output.
    for (int32_t y = 0; y + offset.Y() < out.Height(); ++y) {
        for (int32_t x = 0; x + offset.X() < out.Width(); ++x) {
            const size_t at = static_cast<size_t>(((y + offset.Y()) * out.Width() + x + offset.X()) * 3);
            const uint8_t* pixel = surface.At(x, y);
            // The surface holds red, green, blue and an opaque fourth byte, so each three-byte
            // pixel of the extraction is completed with 255.
            ASSERT_EQ(std::vector<uint8_t>(pixel, pixel + 4),
                      (std::vector<uint8_t>{expected[at], expected[at + 1], expected[at + 2], 255}))
                << x << ", " << y;
        }
    }
}

TEST(Draw, PaintsOnlyInsideAClipRectangle) {
    auto page = PatternPage(ColorFormat::Gray8White1, 20, 20);
    Surface surface(20, 20);
    page->Draw(surface.Dc(), Point(), Rectangle(0, 0, 20, 20), Rectangle(5, 5, 3, 2), nullptr);
    const std::vector<uint8_t> rows = PackedRows(*page);
    for (int32_t y = 0; y < 20; ++y) {
        for (int32_t x = 0; x < 20; ++x) {
            // The clip of 3 by 2 at (5, 5) covers columns 5 to 7 and rows 5 and 6; its right and
            // bottom edges are exclusive.
            const bool inside = x >= 5 && x < 8 && y >= 5 && y < 7;
            EXPECT_EQ(surface.At(x, y)[0], inside ? rows[static_cast<size_t>(y * 20 + x)] : 7) << x << ", " << y;
        }
    }
}

TEST(Draw, NeedsASurface) {
    auto page = PatternPage(ColorFormat::Gray8White1, 4, 4);
    // A zero handle must be refused with the argument's name before any painting starts.
    ExpectError<ArgumentError>([&] { page->Draw(0, Point(), Rectangle(0, 0, 4, 4), Rectangle(), nullptr); }, "dc");
}

TEST(Draw, WithAThresholdPaintsTheBilevelCopyThatExtractionGives) {
    auto page = PatternPage(ColorFormat::Gray8White1, 24, 10);
    KelmSettings settings;
    settings.SetThresholdType(2);
    // The reference is extracted as BlackWhite0, the format that thresholding gives, in which a
    // set bit is black.
    const std::vector<uint8_t> bits = Region(*page, &settings, ColorFormat::BlackWhite0);
    Surface surface(24, 10);
    page->Draw(surface.Dc(), Point(), Rectangle(0, 0, 24, 10), Rectangle(), &settings);
    EXPECT_EQ(settings.ThresholdType(), 2);
    for (int32_t y = 0; y < 10; ++y) {
        for (int32_t x = 0; x < 24; ++x) {
            // A row of 24 pixels takes 3 bytes with the leftmost pixel in the highest bit: pixel
            // 10 is in byte 1, shifted down by 5.
            const bool black = (bits[static_cast<size_t>(y * 3 + x / 8)] >> (7 - x % 8) & 1) != 0;
            EXPECT_EQ(surface.At(x, y)[0], black ? 0 : 255) << x << ", " << y;
        }
    }
}

TEST(Draw, TheThresholdedCopyIsMadeOncePerModeAndType) {
    auto page = PatternPage(ColorFormat::Gray8White1, 24, 10);
    Surface surface(24, 10);
    KelmSettings settings;
    NiceMock<FakeKelmdln> fake;
    // Counts the pages created and freed during a single draw. The expectations are verified and
    // cleared after each one, so the counts do not add up across calls.
    const auto draw = [&](int32_t type, int newPages, int freedPages) {
        settings.SetThresholdType(type);
        EXPECT_CALL(fake, KelmPageNew(_)).Times(newPages);
        EXPECT_CALL(fake, KelmPageFree(_)).Times(freedPages);
        page->Draw(surface.Dc(), Point(), Rectangle(0, 0, 24, 10), Rectangle(), &settings);
        ::testing::Mock::VerifyAndClearExpectations(&fake);
    };
    // The first draw makes the copy and the second reuses it. A new type makes another and frees
    // the old one. Type 0 paints the page itself and leaves the cached copy alone.
    draw(2, 1, 0);
    draw(2, 0, 0);
    draw(3, 1, 1);
    draw(0, 0, 0);
}

TEST(Draw, AFailedDrawingOfTheCopyRestoresTheThresholdAndReleasesTheLock) {
    auto page = PatternPage(ColorFormat::Gray8White1, 24, 10);
    Surface surface(24, 10);
    KelmSettings settings;
    // Mode and type both get values of their own, so the checks below notice if either is lost
    // when the drawing fails.
    settings.SetThresholdMode(4);
    settings.SetThresholdType(3);
    NiceMock<FakeKelmdln> fake;
    // Only the painting fails; the extraction still works, so the error strikes after the
    // thresholded copy has been made.
    ON_CALL(fake, KelmRectPaint).WillByDefault(Return(KEL_ERR_NOMEM));
    EXPECT_THROW(page->Draw(surface.Dc(), Point(), Rectangle(0, 0, 24, 10), Rectangle(), &settings), KelException);
    EXPECT_EQ(settings.ThresholdMode(), 4);
    EXPECT_EQ(settings.ThresholdType(), 3);
    std::thread([&] {
        EXPECT_TRUE(settings.SyncRoot().try_lock());
        settings.SyncRoot().unlock();
    }).join();
}

TEST(Draw, AFailedThresholdedCopyLeavesNoCacheAndNoPage) {
    auto page = PatternPage(ColorFormat::Gray8White1, 24, 10);
    Surface surface(24, 10);
    KelmSettings settings;
    settings.SetThresholdType(2);
    {
        // The fake lives only in this block, so the real library answers again when the copy is
        // requested afterwards.
        NiceMock<FakeKelmdln> fake;
        EXPECT_CALL(fake, KelmRectGetEx).WillOnce(Return(KEL_ERR_NOMEM));
        EXPECT_CALL(fake, KelmPageFree(_)).Times(1);      // the unfinished copy
        EXPECT_CALL(fake, KelmSettingsFree(_)).Times(1);  // the settings it was made with
        EXPECT_THROW(page->Draw(surface.Dc(), Point(), Rectangle(0, 0, 24, 10), Rectangle(), &settings), KelException);
    }
    // A half-made copy must not have been kept from the failed attempt, so this request has to
    // build one successfully.
    EXPECT_NE(page->CheckThreshold(settings), nullptr);  // made anew
}

TEST(Crop, AFailedExtractionFreesTheNewPageAndTheTemporarySettings) {
    auto page = PatternPage(ColorFormat::Gray8White1, 24, 10);
    // Created after the source page and destroyed before it, so the release of that page does not
    // count towards the single KelmPageFree expected here.
    NiceMock<FakeKelmdln> fake;
    EXPECT_CALL(fake, KelmRectGetEx).WillOnce(Return(KEL_ERR_NOMEM));
    EXPECT_CALL(fake, KelmPageFree(_)).Times(1);
    // Crop works with settings of its own to carry the overscan; they must be freed on the error
    // path as well.
    EXPECT_CALL(fake, KelmSettingsFree(_)).Times(1);
    EXPECT_THROW((void)page->Crop(Rectangle(0, 0, 4, 4), Color::White()), KelException);
    ::testing::Mock::VerifyAndClearExpectations(&fake);
}

// ---- Point transforms --------------------------------------------------------------------------

TEST(PointTransforms, NeedSettings) {
    auto page = PatternPage(ColorFormat::Gray8White1, 4, 4);
    ExpectError<ArgumentNullError>([&] { (void)page->KelmTransPage2Client(Point(), nullptr); }, "settings");
    ExpectError<ArgumentNullError>([&] { (void)page->KelmTransClient2Page(Point(), nullptr); }, "settings");
}

// Compares the point mapping with real pixels: the value at a page point must be the value shown
// at the client point it maps to.
TEST(PointTransforms, AgreeWithExtraction) {
    auto page = PatternPage(ColorFormat::Gray8White1, 30, 20);
    const std::vector<uint8_t> rows = PackedRows(*page);
    for (const KelOrientation orientation :
         {KelOrientation::TopLeft, KelOrientation::RightTop, KelOrientation::BottomRight, KelOrientation::LeftBottom}) {
        KelmSettings settings;
        settings.SetOrientation(orientation);
        // Different factors for the two axes reveal a mix-up of width and height. Both enlarge, so
        // each page pixel covers several output pixels and the way back can be exact.
        settings.SetXScale(Rational(2, 1));
        settings.SetYScale(Rational(3, 1));
        const Rectangle out = OutputOf(*page, settings);
        const std::vector<uint8_t> shown = Region(*page, &settings);
        for (const Point p : {Point(0, 0), Point(29, 0), Point(7, 13), Point(29, 19)}) {
            const Point c = page->KelmTransPage2Client(p, &settings);
            // The bounds are asserted first because the point is used as an index into the
            // extracted rows just below.
            ASSERT_GE(c.X(), 0);
            ASSERT_LT(c.X(), out.Width());
            ASSERT_GE(c.Y(), 0);
            ASSERT_LT(c.Y(), out.Height());
            EXPECT_EQ(shown[static_cast<size_t>(c.Y() * out.Width() + c.X())],
                      rows[static_cast<size_t>(p.Y() * 30 + p.X())]);
            // The way back must land on the same page pixel for the corners as well as for the
            // point in the middle.
            EXPECT_EQ(page->KelmTransClient2Page(c, &settings), p);
        }
    }
}

// ---- The page sink ---------------------------------------------------------------------------

TEST(KelmPageProcessor, WritesTheColourTagsFirstThenSizeAndResolution) {
    auto target = std::make_unique<KelmPageWrapper>();
    // Built before the fake is installed, so the fake sees only what Configure does.
    KelmPageProcessor processor(*target);
    NiceMock<FakeKelmdln> fake;
    // Makes the expectations below hold in the order they are written; without it the mock would
    // accept the tags in any order.
    const ::testing::InSequence order;
    // The first three are the TIFF tags for bits per sample, samples per pixel and photometric,
    // which for Rgb are 8, 3 and 2. They describe the pixel layout before any size is given.
    EXPECT_CALL(fake, KelmPageSet(_, 258, 8));
    EXPECT_CALL(fake, KelmPageSet(_, 277, 3));
    EXPECT_CALL(fake, KelmPageSet(_, 262, 2));
    // Width and height are differences, not edges: 9 - 2 = 7 and 8 - 3 = 5 for the rectangle
    // passed to Configure.
    EXPECT_CALL(fake, KelmPageSet(_, 256, 7));
    EXPECT_CALL(fake, KelmPageSet(_, 257, 5));
    EXPECT_CALL(fake, KelmPageSet(_, 282, Rational::RationalToPackInt(Rational(300, 1))));
    EXPECT_CALL(fake, KelmPageSet(_, 283, 0));  // none stays none
    processor.Configure(ColorFormat::Rgb, RECT{2, 3, 9, 8}, Rational(300, 1), Rational(0, 0));
}

TEST(KelmPageProcessor, RefusesABandLargerThanItsBuffer) {
    auto target = EmptyPage(ColorFormat::Gray8White1, 10);
    KelmPageProcessor processor(*target);
    // Room for two rows of ten grey pixels. Saving 21 bytes is one more than that and must be
    // refused, so the limit tested is the allocated size.
    processor.SetAllocatedBufferSize(20);
    ExpectError<KelException>([&] { processor.Save(21); }, "The image has dimension greater than 32K pixels.");
}

}  // namespace
}  // namespace Kelvane
