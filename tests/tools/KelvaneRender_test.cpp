// kelvane render as a user runs it, on a document whose pixels the test knows: the PNG it writes has
// the size and mode asked for, and its pixels are those of the page region, turned, scaled or
// thresholded as the options say.
#include "TiffBatch.h"
#include "core/PageImage.h"
#include "imagepage/Bitmaps.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>

namespace Kelvane {
namespace {

using Testing::TempFolder;

constexpr int32_t kWidth = 40;
constexpr int32_t kHeight = 30;

// The grey level of the test page at (x, y): it changes along both axes, by other steps, so that a
// turn or a mirror shows (it wraps past 255, far from the pixels the tests look at).
uint8_t Level(int32_t x, int32_t y) { return static_cast<uint8_t>(x * 6 + y); }

// A one-page grey TIFF of the test page at 100 dpi, and a colour one of the same levels in red.
class Render : public ::testing::Test {
protected:
    void SetUp() override {
        std::vector<uint8_t> grey;
        std::vector<uint8_t> colour;
        for (int32_t y = 0; y < kHeight; ++y)
            for (int32_t x = 0; x < kWidth; ++x) {
                grey.push_back(Level(x, y));
                colour.insert(colour.end(), {Level(x, y), 0, 255});
            }
        Write(m_Grey, PageImage(kWidth, kHeight, ColorFormat::Gray8White1, std::move(grey)));
        Write(m_Colour, PageImage(kWidth, kHeight, ColorFormat::Rgb, std::move(colour)));
    }

    static void Write(const std::filesystem::path& file, PageImage page) {
        page.SetResolution(Rational(100, 1), Rational(100, 1));
        Tools::TiffBatchWriter writer(file);
        std::FILE* const nowhere = std::fopen("/dev/null", "w");
        ASSERT_NE(nowhere, nullptr);
        writer.Append(nowhere, page, "page 1");
        static_cast<void>(std::fclose(nowhere));
        writer.Finish();
    }

    // Runs kelvane render on `document` page 1 into out.png with `options`; answers the exit code.
    int Run(const std::filesystem::path& document, const std::string& options) {
        const std::string command = fmt::format("\"{0}\" render \"{1}\" 1 -o \"{2}\" {3} > /dev/null 2>&1",
                                                KELVANE_TOOL, document.string(), Output().string(), options);
        const int status = std::system(command.c_str());
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }

    std::filesystem::path Output() const { return m_Folder / "out.png"; }

    // The PNG header's bit depth and colour type (0 grey, 2 RGB, 3 colour map).
    std::pair<int, int> PngMode() const {
        std::ifstream in(Output(), std::ios::binary);
        const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (bytes.size() < 26) return {0, -1};
        return {static_cast<uint8_t>(bytes[24]), static_cast<uint8_t>(bytes[25])};
    }

    const TempFolder m_Folder;
    const std::filesystem::path m_Grey = m_Folder / "grey.tif";
    const std::filesystem::path m_Colour = m_Folder / "colour.tif";
};

// The first sample of pixel (x, y) of an 8-bit grey or 24-bit bitmap.
uint8_t Sample(const Bitmap& bitmap, int32_t x, int32_t y) {
    const int32_t bytes = bitmap.GetPixelFormat() == PixelFormat::Format24bppRgb ? 3 : 1;
    return bitmap.Scan0()[static_cast<ptrdiff_t>(y) * bitmap.Stride() + x * bytes];
}

TEST_F(Render, ARegionTurnedAQuarterClockwiseHoldsThePagePixels) {
    ASSERT_EQ(Run(m_Grey, "--region 4,6,10,8 --rotate 90"), 0);
    EXPECT_EQ(PngMode(), (std::pair{8, 0}));
    const Bitmap png = Bitmap::LoadPng(Output());
    ASSERT_EQ(png.Width(), 8);
    ASSERT_EQ(png.Height(), 10);
    // Turned clockwise: the region's bottom-left pixel comes to the top left.
    for (int32_t y = 0; y < png.Height(); ++y)
        for (int32_t x = 0; x < png.Width(); ++x)
            ASSERT_EQ(Sample(png, x, y), Level(4 + y, 6 + 7 - x)) << "at " << x << "," << y;
}

TEST_F(Render, AMirroredPageIsReversedLeftToRight) {
    ASSERT_EQ(Run(m_Grey, "--mirror"), 0);
    const Bitmap png = Bitmap::LoadPng(Output());
    ASSERT_EQ(png.Width(), kWidth);
    EXPECT_EQ(Sample(png, 0, 5), Level(kWidth - 1, 5));
    EXPECT_EQ(Sample(png, kWidth - 1, 5), Level(0, 5));
}

TEST_F(Render, AColourPageInGreyIsAGreyPngOfTheRightSize) {
    ASSERT_EQ(Run(m_Colour, "--mode grey --scale 1/2"), 0);
    EXPECT_EQ(PngMode(), (std::pair{8, 0}));
    const Bitmap png = Bitmap::LoadPng(Output());
    EXPECT_EQ(png.Width(), kWidth / 2);
    EXPECT_EQ(png.Height(), kHeight / 2);
    EXPECT_FLOAT_EQ(png.HorizontalResolution(), 50.0F);
}

TEST_F(Render, AColourPageStaysColour) {
    ASSERT_EQ(Run(m_Colour, "--region 2,3,5,5"), 0);
    EXPECT_EQ(PngMode(), (std::pair{8, 2}));
    const Bitmap png = Bitmap::LoadPng(Output());
    ASSERT_EQ(png.GetPixelFormat(), PixelFormat::Format24bppRgb);
    // Blue first in the bitmap's rows: the page's red level is the third byte.
    EXPECT_EQ(png.Scan0()[2], Level(2, 3));
    EXPECT_EQ(png.Scan0()[0], 255);
}

TEST_F(Render, BrightnessAbove127LightensAndTheNeutralValuesChangeNothing) {
    ASSERT_EQ(Run(m_Grey, "--brightness 127 --contrast 127"), 0);
    EXPECT_EQ(Sample(Bitmap::LoadPng(Output()), 2, 2), Level(2, 2));
    ASSERT_EQ(Run(m_Grey, "--brightness 200 --overwrite"), 0);
    EXPECT_GT(Sample(Bitmap::LoadPng(Output()), 2, 2), Level(2, 2) + 30);
}

// A fixed level splits the page: darker pixels black, the others white.
TEST_F(Render, AFixedThresholdMakesABilevelPageSplitAtItsLevel) {
    ASSERT_EQ(Run(m_Grey, "--threshold fixed:120"), 0);
    EXPECT_EQ(PngMode(), (std::pair{1, 0}));  // a grey PNG of 1 bit
    const Bitmap png = Bitmap::LoadPng(Output());
    ASSERT_EQ(png.Width(), kWidth);
    const auto white = [&](int32_t x, int32_t y) {
        const uint8_t bit = (png.Scan0()[static_cast<ptrdiff_t>(y) * png.Stride() + x / 8] >> (7 - x % 8)) & 1U;
        return png.Palette().Entries.at(bit).R() == 255;
    };
    EXPECT_FALSE(white(2, 2));   // level 14
    EXPECT_FALSE(white(18, 0));  // level 108
    EXPECT_TRUE(white(22, 0));   // level 132
    EXPECT_TRUE(white(30, 5));   // level 185
}

// Left half black, right half white, 1 bit a pixel with 1 white.
TEST_F(Render, ABilevelPageSmoothedIsAFourBitGreyPng) {
    const std::filesystem::path bilevel = m_Folder / "bilevel.tif";
    std::vector<uint8_t> rows;
    for (int32_t y = 0; y < kHeight; ++y) rows.insert(rows.end(), {0x00, 0x00, 0x0F, 0xFF, 0xFF});  // 40 pixels
    Write(bilevel, PageImage(kWidth, kHeight, ColorFormat::BlackWhite1, std::move(rows)));
    ASSERT_EQ(Run(bilevel, "--scale 1/4 --smooth"), 0);
    EXPECT_EQ(PngMode(), (std::pair{4, 0}));
    const Bitmap png = Bitmap::LoadPng(Output());
    ASSERT_EQ(png.Width(), kWidth / 4);
    ASSERT_EQ(png.GetPixelFormat(), PixelFormat::Format4bppIndexed);
    const auto grey = [&](int32_t x) {
        const uint8_t pair = png.Scan0()[2 * png.Stride() + x / 2];
        return png.Palette().Entries.at(x % 2 == 0 ? pair >> 4 : pair & 0x0F).R();
    };
    EXPECT_EQ(grey(0), 0);
    EXPECT_EQ(grey(png.Width() - 1), 255);
    EXPECT_EQ(m_Folder.Entries().size(), 4U);  // the documents and out.png: no temporary file
}

TEST_F(Render, RefusalsLeaveNoFile) {
    EXPECT_EQ(Run(m_Grey, "--region 35,0,10,10"), 2);
    EXPECT_EQ(Run(m_Grey, "--threshold otsu --mode grey"), 2);
    EXPECT_EQ(Run(m_Grey, "--rotate 45"), 2);
    EXPECT_FALSE(std::filesystem::exists(Output()));
    EXPECT_EQ(m_Folder.Entries(), (std::vector<std::string>{"colour.tif", "grey.tif"}));
}

}  // namespace
}  // namespace Kelvane
