/*
 * Checks page images as holders of packed pixel rows and as PNG files. Images made from a known
 * sample pattern or from literal bytes are saved into a temporary folder and read back in two
 * ways: a small chunk reader looks at size, format and resolution, and libpng decodes the pixels.
 * Several tests then list the folder, since a save must leave no temporary file behind, whether it
 * succeeds or fails.
 */
#include "core/PageImage.h"

#include "core/Exceptions.h"
#include "support/TempFolder.h"
#include "TestScanner.h"

#include <gtest/gtest.h>
#include <png.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace Kelvane {
namespace {

using Testing::PatternRows;
using Testing::PatternSample;
using Testing::TempFolder;
using Testing::TestScannerSetup;

// What a PNG file says in its chunks, read byte by byte, apart from libpng.
struct PngChunks {
    uint32_t width = 0;
    uint32_t height = 0;
    int bitDepth = 0;
    int colorType = 0;
    // Stays empty when the file has no pHYs chunk, which is how a test recognises an unknown
    // resolution.
    std::optional<std::pair<uint32_t, uint32_t>> pixelsPerMetre;
};

uint32_t BigEndian32(const std::vector<uint8_t>& bytes, size_t at) {
    // A byte would be promoted to a signed int, and shifting 0x80 or more by 24 would reach its
    // sign bit, so the bytes are widened to uint32_t first.
    return uint32_t{bytes.at(at)} << 24 | uint32_t{bytes.at(at + 1)} << 16 | uint32_t{bytes.at(at + 2)} << 8 |
           uint32_t{bytes.at(at + 3)};
}

PngChunks ReadChunks(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    const std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    EXPECT_GE(bytes.size(), 8u);
    EXPECT_EQ(std::memcmp(bytes.data(), kSignature, 8), 0);
    PngChunks chunks;
    // Chunks follow the 8-byte signature: 4 bytes of length, 4 of type, the data and 4 of CRC. The
    // IHDR chunk starts at 8 with 13 bytes of data from 16 on, so the next one starts at 16 + 13 +
    // 4 = 33.
    for (size_t at = 8; at + 8 <= bytes.size();) {
        const uint32_t length = BigEndian32(bytes, at);
        const std::string type(bytes.begin() + static_cast<std::ptrdiff_t>(at + 4),
                               bytes.begin() + static_cast<std::ptrdiff_t>(at + 8));
        const size_t data = at + 8;
        if (type == "IHDR") {
            chunks.width = BigEndian32(bytes, data);
            chunks.height = BigEndian32(bytes, data + 4);
            chunks.bitDepth = bytes.at(data + 8);
            chunks.colorType = bytes.at(data + 9);
        } else if (type == "pHYs") {
            EXPECT_EQ(bytes.at(data + 8), 1) << "unit: metre";
            chunks.pixelsPerMetre = std::make_pair(BigEndian32(bytes, data), BigEndian32(bytes, data + 4));
        }
        at = data + length + 4;  // data and CRC
    }
    return chunks;
}

// The pixels as libpng decodes them: 8-bit grey (low bit depths scaled up) or 8-bit RGB.
std::vector<uint8_t> DecodePixels(const std::filesystem::path& path, bool color) {
    png_image image{};
    // libpng checks the version before it reads, so it must be set first. The output format is
    // chosen after the header was read and before the buffer is sized, because PNG_IMAGE_SIZE
    // depends on both.
    image.version = PNG_IMAGE_VERSION;
    EXPECT_NE(png_image_begin_read_from_file(&image, path.c_str()), 0) << image.message;
    image.format = color ? PNG_FORMAT_RGB : PNG_FORMAT_GRAY;
    std::vector<uint8_t> pixels(PNG_IMAGE_SIZE(image));
    // A row stride of 0 asks for rows without gaps, which the index calculation in the pixel test
    // relies on.
    EXPECT_NE(png_image_finish_read(&image, nullptr, pixels.data(), 0, nullptr), 0) << image.message;
    return pixels;
}

class PageImagePng : public ::testing::TestWithParam<ColorFormat> {};

TEST_P(PageImagePng, ReadsBackWithTheSameSamplesSizeAndResolution) {
    const ColorFormat format = GetParam();
    // At 13 pixels a row ends inside a byte for one and four bits a sample, so the unused bits
    // must not show up as pixels.
    const TestScannerSetup setup{.format = format, .width = 13, .height = 5};
    PageImage page(setup.width, setup.height, format, PatternRows(setup, 2, SheetSide::Back));
    page.SetResolution(Rational(300, 1), Rational(300, 2));
    TempFolder folder;
    const auto path = folder / "page.png";

    page.SavePng(path);

    const PngChunks chunks = ReadChunks(path);
    const bool color = format.SamplesPerPixel() == 3;
    EXPECT_EQ(chunks.width, 13u);
    EXPECT_EQ(chunks.height, 5u);
    EXPECT_EQ(chunks.bitDepth, format.BitsPerSample());
    EXPECT_EQ(chunks.colorType, color ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY);
    // PNG counts pixels per metre: 300 / 0.0254 is about 11811.02 and 150 / 0.0254 about 5905.51,
    // each rounded to the nearest whole number.
    EXPECT_EQ(chunks.pixelsPerMetre, std::make_pair(11811u, 5906u));  // 300 and 150 dpi

    const std::vector<uint8_t> pixels = DecodePixels(path, color);
    const int channels = format.SamplesPerPixel();
    const int maximum = (1 << format.BitsPerSample()) - 1;
    for (int32_t y = 0; y < setup.height; ++y)
        for (int32_t x = 0; x < setup.width; ++x)
            for (int c = 0; c < channels; ++c) {
                int sample = PatternSample(2, SheetSide::Back, x, y, c, format.BitsPerSample());
                if (format.Photometric() == KelPhotometric::WhiteIsZero) sample = maximum - sample;  // PNG: 0 is black
                const int decoded = pixels[static_cast<size_t>((y * setup.width + x) * channels + c)];
                // The decoder stretches samples to 0 to 255. The maximum is 1, 15 or 255, which
                // divides 255 evenly, so the result is exact: the 4-bit sample 10 becomes 10 * 255
                // / 15 = 170.
                ASSERT_EQ(decoded, sample * 255 / maximum) << "pixel (" << x << ", " << y << ") channel " << c;
            }
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"page.png"});
}

INSTANTIATE_TEST_SUITE_P(Formats, PageImagePng,
                         ::testing::Values(ColorFormat::BlackWhite0, ColorFormat::BlackWhite1, ColorFormat::Gray4White0,
                                           ColorFormat::Gray4White1, ColorFormat::Gray8White0, ColorFormat::Gray8White1,
                                           ColorFormat::Rgb),
                         [](const auto& test) { return test.param.ToString(); });

TEST(PageImage, RowsArePackedWithoutPadding) {
    const std::pair<ColorFormat, size_t> cases[] = {{ColorFormat::BlackWhite1, 2},
                                                    {ColorFormat::Gray4White0, 7},
                                                    {ColorFormat::Gray8White1, 13},
                                                    {ColorFormat::Rgb, 39}};
    // Thirteen pixels take 13 bits, rounded up to 2 bytes, or 52 bits, rounded up to 7. At 8 bits
    // they take 13 bytes, and with three samples 39.
    for (const auto& [format, bytesPerRow] : cases) EXPECT_EQ(PageImage::BytesPerRow(13, format), bytesPerRow);
    // Sixteen bits fill two bytes exactly, so rounding up must not add a third.
    EXPECT_EQ(PageImage::BytesPerRow(16, ColorFormat::BlackWhite0), 2u);

    PageImage page(3, 2, ColorFormat::Gray8White1, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(page.Row(1)[0], 4);
    EXPECT_EQ(page.Row(1).size(), 3u);
    EXPECT_THROW(page.Row(2), ArgumentError);
    EXPECT_THROW(page.Row(-1), ArgumentError);
}

TEST(PageImage, RefusesWhatItCannotHold) {
    for (const ColorFormat format : {ColorFormat::Palette8, ColorFormat::Bgr, ColorFormat::ARgb, ColorFormat::Empty})
        EXPECT_THROW(PageImage::BytesPerRow(1, format), ArgumentError) << format.ToString();
    EXPECT_THROW(PageImage::ByteSize(0, 1, ColorFormat::Rgb), ArgumentError);
    EXPECT_THROW(PageImage::ByteSize(PageImage::MaxDimension + 1, 1, ColorFormat::Rgb), ArgumentError);
    EXPECT_THROW(PageImage::ByteSize(1, -1, ColorFormat::Rgb), ArgumentError);
    // Both sides are at their own limit and pass that check; it is the product that goes too far,
    // so the size has to be computed without overflow before it is compared.
    try {
        PageImage::ByteSize(PageImage::MaxDimension, PageImage::MaxDimension, ColorFormat::Rgb);
        ADD_FAILURE() << "a page of 3 TiB was accepted";
    } catch (const ArgumentError& e) {
        EXPECT_NE(std::string(e.what()).find("2147483648"), std::string::npos) << e.what();  // names the bound
    }
    // The size calls for 3 * 2 = 6 bytes, and a buffer of 5 is refused.
    EXPECT_THROW(PageImage(3, 2, ColorFormat::Gray8White1, std::vector<uint8_t>(5)), ArgumentError);
}

TEST(PageImage, ChecksumIsTheCrc32OfThePixels) {
    const std::string digits = "123456789";
    // Nine pixels of 8 bits in one row make the pixel bytes equal to the digits, with nothing
    // added.
    PageImage page(9, 1, ColorFormat::Gray8White1, std::vector<uint8_t>(digits.begin(), digits.end()));
    EXPECT_EQ(page.Checksum(), 0xCBF43926u);  // the standard check value of CRC-32
}

TEST(PageImage, WritesNoResolutionItDoesNotKnow) {
    TempFolder folder;
    // SetResolution is not called, so there is no value to write.
    PageImage(2, 2, ColorFormat::Gray8White1, {0, 1, 2, 3}).SavePng(folder / "page.png");
    EXPECT_FALSE(ReadChunks(folder / "page.png").pixelsPerMetre);
}

TEST(PageImage, AFailedWriteNamesTheFileAndLeavesNothingBehind) {
    TempFolder folder;
    const PageImage page(2, 2, ColorFormat::Gray8White1, {0, 1, 2, 3});

    const auto missing = folder / "missing" / "page.png";
    try {
        page.SavePng(missing);
        ADD_FAILURE() << "wrote into a folder that does not exist";
    } catch (const OperatingSystemError& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_NE(std::string(e.what()).find(missing.string()), std::string::npos) << e.what();
    }

    // The rename fails after the whole file was written: its temporary file must go.
    std::filesystem::create_directory(folder / "taken.png");
    // A directory with content cannot be replaced by renaming a file onto it, which makes the save
    // fail at its last step.
    std::filesystem::create_directory(folder / "taken.png" / "inside");
    EXPECT_THROW(page.SavePng(folder / "taken.png"), OperatingSystemError);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"taken.png"});

    // Joining an empty name gives a path that ends in a separator and has no file name.
    EXPECT_THROW(page.SavePng(folder.Path() / ""), ArgumentError);
    // Construction and saving both stand inside the check: an image without rows must not become a
    // file.
    EXPECT_THROW(PageImage(2, 0, ColorFormat::Gray8White1, {}).SavePng(folder / "empty.png"), ArgumentError);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"taken.png"});
}

TEST(PageImage, ReplacesAnEarlierFile) {
    TempFolder folder;
    const auto path = folder / "page.png";
    std::ofstream(path) << "not a png";
    // The image needs 4 * 3 * 3 = 36 bytes. ReadChunks also checks the signature, so the old text
    // must be gone from the start of the file.
    PageImage(4, 3, ColorFormat::Rgb, std::vector<uint8_t>(36, 7)).SavePng(path);
    EXPECT_EQ(ReadChunks(path).width, 4u);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"page.png"});
}

}  // namespace
}  // namespace Kelvane
