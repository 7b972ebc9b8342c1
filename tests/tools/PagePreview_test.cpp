// The main job's page preview through the real virtual scanner and image-page runtime: the same sheet
// scanned perfect and as a real scanner sees it (same seed), the realistic page thresholded
// adaptively and at a fixed level, each compared pixel by pixel with the perfect page's bilevel form.
#include "PagePreview.h"

#include "support/TempFolder.h"

#include <virtualscanner/virtualscanner_tags.h>
#include "core/Rectangle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace Kelvane::Tools {
namespace {

bool IsBlack(const Bitmap& bilevel, int32_t x, int32_t y) {
    // The bilevel pages are white-is-zero: a set bit is black.
    const uint8_t byte = bilevel.Scan0()[y * bilevel.Stride() + x / 8];
    return ((byte >> (7 - x % 8)) & 1) != 0;
}

// Whether the pixel shows black through the bitmap's palette, whichever bit stands for black.
bool ShowsBlack(const Bitmap& bilevel, int32_t x, int32_t y) {
    const uint8_t byte = bilevel.Scan0()[y * bilevel.Stride() + x / 8];
    return bilevel.Palette().Entries.at((byte >> (7 - x % 8)) & 1).R() == 0;
}

struct Difference {
    int64_t pixels = 0;  // compared
    int64_t wrong = 0;   // black where the perfect page is white, or white where it is black
    double Share() const { return pixels == 0 ? 0.0 : static_cast<double>(wrong) / static_cast<double>(pixels); }
};

class PagePreview : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        setenv("KELVANE_DRIVER_DIR", KELVANE_TEST_DRIVER_DIR, 1);
        config = std::make_unique<Testing::TempFolder>();
        setenv("KELVANE_CONFIG", (config->Path() / "keldflt.ini").c_str(), 1);
        unsetenv(VS_DEVICES_ENVIRONMENT);  // the scanner's one built-in device

        PreviewOptions perfectScan;
        perfectScan.realism = PageRealism{.noiseSeed = kScannedLook.noiseSeed};
        perfect = ScanPreviewSheet(perfectScan);
        scanned = ScanPreviewSheet(PreviewOptions{});
    }
    static void TearDownTestSuite() {
        perfect.reset();
        scanned.reset();
        config.reset();
    }

    void SetUp() override {
        KelmPageWrapper perfectPage = ImportPage(*perfect);
        reference = RenderBilevel(perfectPage, ThresholdMethod::Fixed);
        KelmPageWrapper page = ImportPage(*scanned);
        adaptive = RenderBilevel(page, ThresholdMethod::Adaptive);
        fixed = RenderBilevel(page, ThresholdMethod::Fixed);
        const int32_t dpi = perfect->YResolution().Numerator();
        // The front's grey ramp and colour bars lie 2.5 to 1.5 inch above the bottom edge: grey
        // areas, not text, which no bilevel page shows as the perfect page's fixed level does.
        picturesTop = reference->Height() - dpi * 5 / 2;
        picturesBottom = reference->Height() - dpi * 3 / 2;
    }

    // How `bilevel` differs from the perfect page inside `area`, the pictures left out.
    Difference Compare(const Bitmap& bilevel, const Rectangle& area) const {
        Difference difference;
        for (int32_t y = area.Top(); y < area.Bottom(); ++y) {
            if (y >= picturesTop && y < picturesBottom) continue;
            for (int32_t x = area.Left(); x < area.Right(); ++x) {
                ++difference.pixels;
                if (IsBlack(bilevel, x, y) != IsBlack(*reference, x, y)) ++difference.wrong;
            }
        }
        return difference;
    }

    // Tile (column, row) of an 8 x 8 grid over the page.
    Rectangle Tile(int32_t column, int32_t row) const {
        const int32_t w = reference->Width();
        const int32_t h = reference->Height();
        const int32_t left = column * w / 8;
        const int32_t top = row * h / 8;
        return Rectangle(left, top, (column + 1) * w / 8 - left, (row + 1) * h / 8 - top);
    }

    // The body text where the light is weakest: the right quarter of the page's lower half, above
    // the pictures.
    Rectangle DarkCornerText() const {
        const int32_t left = reference->Width() * 3 / 4;
        const int32_t top = reference->Height() / 2;
        return Rectangle(left, top, reference->Width() - left, picturesTop - top);
    }

    static inline std::unique_ptr<Testing::TempFolder> config;
    static inline std::shared_ptr<PageImage> perfect;
    static inline std::shared_ptr<PageImage> scanned;
    std::unique_ptr<Bitmap> reference;
    std::unique_ptr<Bitmap> adaptive;
    std::unique_ptr<Bitmap> fixed;
    int32_t picturesTop = 0;
    int32_t picturesBottom = 0;
};

// At most one pixel in a thousand of any tile of the adaptive page differs from the perfect page.
constexpr double kAdaptiveBound = 0.001;

TEST_F(PagePreview, TheAdaptivePageDiffersFromThePerfectOneInFewPixelsEverywhere) {
    ASSERT_EQ(adaptive->Width(), perfect->Width());
    ASSERT_EQ(adaptive->Height(), perfect->Height());
    for (int32_t row = 0; row < 8; ++row) {
        for (int32_t column = 0; column < 8; ++column) {
            const Difference tile = Compare(*adaptive, Tile(column, row));
            EXPECT_LE(tile.Share(), kAdaptiveBound)
                << "tile " << column << ", " << row << ": " << tile.wrong << " of " << tile.pixels << " pixels wrong";
        }
    }
    const Difference corner = Compare(*adaptive, DarkCornerText());
    EXPECT_LE(corner.Share(), kAdaptiveBound) << corner.wrong << " of " << corner.pixels;
}

TEST_F(PagePreview, AFixedLevelLosesTheTextInTheDarkCornerOnly) {
    const Difference corner = Compare(*fixed, DarkCornerText());
    // The paper there falls below the level: the text drowns in black.
    EXPECT_GE(corner.Share(), 0.10) << corner.wrong << " of " << corner.pixels;
    const Difference adaptiveCorner = Compare(*adaptive, DarkCornerText());
    EXPECT_GE(corner.wrong, 100 * (adaptiveCorner.wrong + 1));
    // Where the light is full, the same level is as good as the adaptive threshold.
    const Difference bright = Compare(*fixed, Tile(0, 0));
    EXPECT_LE(bright.Share(), kAdaptiveBound) << bright.wrong << " of " << bright.pixels;
}

TEST_F(PagePreview, TheSameSeedScansTheSamePixelsAndRealismChangesThem) {
    EXPECT_TRUE(std::ranges::equal(ScanPreviewSheet(PreviewOptions{})->Pixels(), scanned->Pixels()));
    EXPECT_FALSE(std::ranges::equal(perfect->Pixels(), scanned->Pixels()));
    PreviewOptions otherSeed;
    otherSeed.realism.noiseSeed = kScannedLook.noiseSeed + 1;
    EXPECT_FALSE(std::ranges::equal(ScanPreviewSheet(otherSeed)->Pixels(), scanned->Pixels()));
}

TEST_F(PagePreview, TheNativePageHoldsTheScannedPixels) {
    KelmPageWrapper page = ImportPage(*scanned);
    EXPECT_EQ(page.PageColorFormat(), ColorFormat::Gray8White1);
    EXPECT_EQ(page.XResolution(), scanned->XResolution());
    const std::unique_ptr<Bitmap> back = page.GetBitmap(Point(0, 0), nullptr, ColorFormat::Gray8White1);
    ASSERT_EQ(back->Height(), scanned->Height());
    for (int32_t y = 0; y < scanned->Height(); ++y) {
        const std::span<const uint8_t> row = scanned->Row(y);
        ASSERT_TRUE(std::equal(row.begin(), row.end(), back->Scan0() + y * back->Stride())) << "row " << y;
    }
}

TEST_F(PagePreview, EachPreviewPixelIsTheMeanOfTheFourByFourPixelsItCovers) {
    KelmPageWrapper page = ImportPage(*scanned);
    const std::unique_ptr<BitmapSource> preview = RenderGreyPreview(page, 4);
    ASSERT_EQ(preview->PixelWidth(), scanned->Width() / 4);
    ASSERT_EQ(preview->PixelHeight(), scanned->Height() / 4);
    EXPECT_EQ(preview->Format(), PixelFormats::Gray8);
    const double dpi = scanned->XResolution().Numerator();
    EXPECT_DOUBLE_EQ(preview->DpiX(), dpi / 4);
    int64_t wrong = 0;
    for (int32_t y = 0; y < preview->PixelHeight(); ++y) {
        for (int32_t x = 0; x < preview->PixelWidth(); ++x) {
            int32_t sum = 0;
            for (int32_t j = 0; j < 4; ++j)
                for (int32_t i = 0; i < 4; ++i) sum += scanned->Row(4 * y + j)[static_cast<size_t>(4 * x + i)];
            if (preview->BackBuffer()[y * preview->Stride() + x] != (sum + 8) / 16) ++wrong;
        }
    }
    EXPECT_EQ(wrong, 0);
}

TEST_F(PagePreview, TheJobsStepWritesBothPngFilesAndSaysWhere) {
    const Testing::TempFolder output;
    char* text = nullptr;
    size_t length = 0;
    std::FILE* out = open_memstream(&text, &length);
    ASSERT_NE(out, nullptr);
    const PreviewFiles files = WritePagePreview(out, PreviewOptions{}, output.Path() / "batch");
    std::fclose(out);
    const std::string printed(text, length);
    std::free(text);

    EXPECT_EQ(files.preview, output.Path() / "batch" / "preview-1.png");
    EXPECT_EQ(files.bilevel, output.Path() / "batch" / "bilevel-1.png");
    EXPECT_NE(printed.find(files.preview.string()), std::string::npos) << printed;
    EXPECT_NE(printed.find(files.bilevel.string()), std::string::npos) << printed;
    const BitmapSource preview = BitmapSource::LoadPng(files.preview);
    EXPECT_EQ(preview.Format(), PixelFormats::Gray8);
    EXPECT_EQ(preview.PixelWidth(), scanned->Width() / 4);
    EXPECT_EQ(preview.PixelHeight(), scanned->Height() / 4);
    const Bitmap bilevel = Bitmap::LoadPng(files.bilevel);
    EXPECT_EQ(bilevel.GetPixelFormat(), PixelFormat::Format1bppIndexed);
    ASSERT_EQ(bilevel.Width(), adaptive->Width());
    ASSERT_EQ(bilevel.Height(), adaptive->Height());
    // A 1-bit grey file, as kelvane writes bilevel pages, whose pixels show as the adaptive page's.
    EXPECT_EQ(bilevel.Palette().Flags, static_cast<int32_t>(PaletteFlags::GrayScale));
    int64_t differing = 0;
    for (int32_t y = 0; y < bilevel.Height(); ++y)
        for (int32_t x = 0; x < bilevel.Width(); ++x)
            differing += ShowsBlack(bilevel, x, y) != ShowsBlack(*adaptive, x, y);
    EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace Kelvane::Tools
