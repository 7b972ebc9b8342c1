// Pages to and from PNG files: exact round trips, the formats PNG holds differently, red, green
// and blue that stay themselves, and files that are not what they claim.
#include "KelmdlnTestSupport.h"

#include <png.h>
#include <support/TempFolder.h>
#include <zlib.h>

#include <csetjmp>
#include <cstdio>
#include <fstream>
#include <iterator>

namespace Kelvane::Testing {
namespace {

struct RoundTrip {
    const char* name;
    PageFormat format;
};

class PngRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(PngRoundTrip, GivesThePageBackExactly) {
    const RoundTrip& c = GetParam();
    TempFolder folder;
    const std::string path = (folder / "page.png").string();
    int64_t rowBytes = 0;
    ASSERT_KELM_OK(KelmFormatBytesPerLine(c.format.samplesPerPixel, c.format.bitsPerSample, 8, &rowBytes));
    // Eight pixels fill whole bytes at each depth used here, even at 1 bit, so the rows have no
    // padding bits and can be compared byte for byte with what comes back.
    auto rows = PatternBytes(static_cast<size_t>(rowBytes * 5));
    OwnedPage page = CompletePage(c.format, 8, rows);
    std::vector<uint16_t> map;
    if (c.format.photometric == KELM_PHOTOMETRIC_PALETTE) {
        const size_t n = size_t{1} << c.format.bitsPerSample;
        // PNG keeps 8 bits per palette channel, so an entry can return unchanged only if it is a
        // byte times 257. Entry 1 is 37 * 257 = 0x2525.
        for (size_t i = 0; i < 3 * n; ++i) map.push_back(static_cast<uint16_t>(((i * 37) & 0xFF) * 257));
        ASSERT_KELM_OK(KelmPageSetMany(page.Get(), TAG_COLORMAP, static_cast<int32_t>(map.size()), map.data()));
    }
    // The two resolutions differ so that exchanged axes would show after loading.
    ASSERT_KELM_OK(KelmPageSet(page.Get(), KELM_PAGE_X_RESOLUTION, 0x10000 | 300));
    ASSERT_KELM_OK(KelmPageSet(page.Get(), KELM_PAGE_Y_RESOLUTION, 0x10000 | 200));
    ASSERT_KELM_OK(KelmPageSavePng(page.Get(), path.c_str()));

    OwnedPage loaded;
    ASSERT_KELM_OK(KelmPageLoadPng(path.c_str(), loaded.Out()));
    EXPECT_EQ(PageValue(loaded.Get(), KELM_PAGE_WIDTH), 8);
    EXPECT_EQ(PageValue(loaded.Get(), KELM_PAGE_HEIGHT), 5);
    EXPECT_EQ(PageValue(loaded.Get(), KELM_PAGE_SAMPLES_PER_PIXEL), c.format.samplesPerPixel);
    EXPECT_EQ(PageValue(loaded.Get(), KELM_PAGE_BITS_PER_SAMPLE), c.format.bitsPerSample);
    EXPECT_EQ(PageValue(loaded.Get(), KELM_PAGE_PHOTOMETRIC), c.format.photometric);
    EXPECT_EQ(PageValue(loaded.Get(), KELM_PAGE_X_RESOLUTION), 0x10000 | 300);
    EXPECT_EQ(PageValue(loaded.Get(), KELM_PAGE_Y_RESOLUTION), 0x10000 | 200);
    EXPECT_EQ(PageRows(loaded.Get()), rows);
    // Three entries more than were stored: the returned count then comes from the page and not
    // from the end of the buffer, and a page without a map has to answer 0.
    std::vector<uint16_t> loadedMap(map.size() + 3);
    EXPECT_EQ(KelmPageGetMany(loaded.Get(), TAG_COLORMAP, static_cast<int32_t>(loadedMap.size()), loadedMap.data()),
              static_cast<int32_t>(map.size()));
    loadedMap.resize(map.size());
    EXPECT_EQ(loadedMap, map);
}

// Formats whose samples, bits and photometric value all come back as they were. White-is-zero
// grey, blue-first colour and 12-bit colour are changed by the trip and have their own tests
// below.
INSTANTIATE_TEST_SUITE_P(FormatsPngHolds, PngRoundTrip,
                         ::testing::Values(RoundTrip{"Bilevel", {1, 1, 1}}, RoundTrip{"Gray4", {1, 4, 1}},
                                           RoundTrip{"Gray8", {1, 8, 1}}, RoundTrip{"Gray16", {1, 16, 1}},
                                           RoundTrip{"Palette4", {1, 4, 3}}, RoundTrip{"Palette8", {1, 8, 3}},
                                           RoundTrip{"Rgb24", {3, 8, 2}}, RoundTrip{"Rgb48", {3, 16, 2}},
                                           RoundTrip{"ARgb32", {4, 8, 2}}, RoundTrip{"ARgb64", {4, 16, 2}}),
                         [](const auto& testCase) { return std::string(testCase.param.name); });

// Red, green and blue pixels (and an opaque alpha) in the layout of each colour format.
struct ColourCase {
    const char* name;
    PageFormat format;
    std::vector<uint8_t> rgbPixels;  // red, green, blue pixel as the page holds them
};

// GoogleTest finds this by argument lookup and prints the name; without it a failed case would be
// shown as the raw bytes of the structure.
void PrintTo(const ColourCase& c, std::ostream* out) { *out << c.name; }

// The cases pass only 0 and 65535, whose two bytes are equal, so looking at one byte of a sample
// is enough in the check below.
std::vector<uint8_t> Samples16(std::initializer_list<uint16_t> samples) {
    std::vector<uint8_t> bytes;
    for (const uint16_t sample : samples) {
        bytes.push_back(static_cast<uint8_t>(sample));  // the machine's order: little-endian
        bytes.push_back(static_cast<uint8_t>(sample >> 8));
    }
    return bytes;
}

class ChannelOrder : public ::testing::TestWithParam<ColourCase> {};

TEST_P(ChannelOrder, RedGreenAndBlueStayThemselvesInAPngFile) {
    const ColourCase& c = GetParam();
    TempFolder folder;
    const std::string path = (folder / "rgb.png").string();
    // One row of three pixels: pixel 0 is pure red, 1 pure green, 2 pure blue, whatever order the
    // page format stores them in.
    OwnedPage page = CompletePage(c.format, 3, c.rgbPixels);
    ASSERT_KELM_OK(KelmPageSavePng(page.Get(), path.c_str()));
    OwnedPage loaded;
    ASSERT_KELM_OK(KelmPageLoadPng(path.c_str(), loaded.Out()));
    // Loaded pages are red-first: R, G, B or A, R, G, B.
    EXPECT_EQ(PageValue(loaded.Get(), KELM_PAGE_PHOTOMETRIC), KELM_PHOTOMETRIC_RGB);
    const auto pixels = PageRows(loaded.Get());
    const int32_t spp = c.format.samplesPerPixel;
    // PNG has no 4-bit RGB, so a 12-bit page comes back with one byte per sample, the same as an
    // 8-bit one.
    const size_t sampleBytes = c.format.bitsPerSample == 16 ? 2 : 1;
    ASSERT_EQ(pixels.size(), 3 * static_cast<size_t>(spp) * sampleBytes);
    const int first = spp == 4 ? 1 : 0;  // after the alpha
    for (int pixel = 0; pixel < 3; ++pixel) {
        for (int channel = 0; channel < 3; ++channel) {
            const uint8_t expected = channel == pixel ? 0xFF : 0x00;
            // For 16-bit alpha-first pages, pixel 1, channel 2 is sample 1 * 4 + 1 + 2 = 7 and
            // begins at byte 14.
            const size_t at = (static_cast<size_t>(pixel * spp + first + channel)) * sampleBytes;
            EXPECT_EQ(pixels[at], expected) << "pixel " << pixel << " channel " << channel;
        }
        if (spp == 4) {
            EXPECT_EQ(pixels[static_cast<size_t>(pixel * spp) * sampleBytes], 0xFF) << "alpha of " << pixel;
        }
    }
}

// Photometric 120 stores blue, green, red; 65 stores blue, green, red, alpha; with 2 and four
// samples alpha comes first. The 12-bit formats use two bytes per pixel with the last nibble zero,
// so pure red is F0 00 red-first and 00 F0 blue-first.
INSTANTIATE_TEST_SUITE_P(
    ColourFormats, ChannelOrder,
    ::testing::Values(
        ColourCase{"Rgb12", {3, 4, 2}, {0xF0, 0x00, 0x0F, 0x00, 0x00, 0xF0}},
        ColourCase{"Bgr12", {3, 4, 120}, {0x00, 0xF0, 0x0F, 0x00, 0xF0, 0x00}},
        ColourCase{"Rgb24", {3, 8, 2}, {255, 0, 0, 0, 255, 0, 0, 0, 255}},
        ColourCase{"Bgr24", {3, 8, 120}, {0, 0, 255, 0, 255, 0, 255, 0, 0}},
        ColourCase{"Rgb48", {3, 16, 2}, Samples16({65535, 0, 0, 0, 65535, 0, 0, 0, 65535})},
        ColourCase{"Bgr48", {3, 16, 120}, Samples16({0, 0, 65535, 0, 65535, 0, 65535, 0, 0})},
        ColourCase{"ARgb32", {4, 8, 2}, {255, 255, 0, 0, 255, 0, 255, 0, 255, 0, 0, 255}},
        ColourCase{"ABgr32", {4, 8, 65}, {0, 0, 255, 255, 0, 255, 0, 255, 255, 0, 0, 255}},
        ColourCase{"ARgb64", {4, 16, 2}, Samples16({65535, 65535, 0, 0, 65535, 0, 65535, 0, 65535, 0, 0, 65535})},
        ColourCase{"ABgr64", {4, 16, 65}, Samples16({0, 0, 65535, 65535, 0, 65535, 0, 65535, 65535, 0, 0, 65535})}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

TEST(PngFiles, WhiteIsZeroGreyIsWrittenAsPngGreyAndComesBackBlackIsZero) {
    TempFolder folder;
    const std::string path = (folder / "grey.png").string();
    // With photometric 0 the value 0 is white. The file holds black-is-zero grey, so each sample
    // is turned to 255 minus itself: 10 becomes 245 and 200 becomes 55.
    OwnedPage page = CompletePage({1, 8, 0}, 4, {0, 10, 200, 255});
    ASSERT_KELM_OK(KelmPageSavePng(page.Get(), path.c_str()));
    OwnedPage loaded;
    ASSERT_KELM_OK(KelmPageLoadPng(path.c_str(), loaded.Out()));
    EXPECT_EQ(PageValue(loaded.Get(), KELM_PAGE_PHOTOMETRIC), KELM_PHOTOMETRIC_BLACK_IS_ZERO);
    EXPECT_EQ(PageRows(loaded.Get()), (std::vector<uint8_t>{255, 245, 55, 0}));
}

// ---- Files written here with libpng, in forms pages hold differently -----------------------

struct PngFileShape {
    int width;
    int height;
    int depth;
    int colorType;
    std::vector<uint8_t> rows;  // PNG rows, packed
    std::vector<png_color> palette;
    bool interlaced = false;
};

// Returns void because ASSERT and FAIL leave the function with a plain return.
void WritePng(const std::string& path, const PngFileShape& shape) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    ASSERT_NE(file, nullptr);
    // The null handlers select libpng's own, which report an error by a long jump to png_jmpbuf.
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
    png_infop info = png_create_info_struct(png);
    // A libpng error in any call below lands here with a non-zero result. Both pointers were set
    // before this line and do not change until they are destroyed, so their values still hold
    // after the jump; a local changed in between would have to be volatile.
    if (setjmp(png_jmpbuf(png))) {
        png_destroy_write_struct(&png, &info);
        std::fclose(file);
        FAIL() << "libpng could not write " << path;
    }
    png_init_io(png, file);
    png_set_IHDR(png, info, static_cast<png_uint_32>(shape.width), static_cast<png_uint_32>(shape.height), shape.depth,
                 shape.colorType, shape.interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // The palette has to be attached before png_write_info, which writes the chunks that stand in
    // front of the pixel data.
    if (!shape.palette.empty()) png_set_PLTE(png, info, shape.palette.data(), static_cast<int>(shape.palette.size()));
    png_write_info(png, info);
    const size_t rowBytes = shape.rows.size() / static_cast<size_t>(shape.height);
    // libpng answers 7 passes for Adam7 and 1 otherwise. In each pass it wants every full row and
    // picks out the pixels of that pass itself.
    const int passes = png_set_interlace_handling(png);
    for (int pass = 0; pass < passes; ++pass)
        for (int y = 0; y < shape.height; ++y)
            png_write_row(png, shape.rows.data() + rowBytes * static_cast<size_t>(y));
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    std::fclose(file);
}

struct LoadCase {
    const char* name;
    PngFileShape file;
    PageFormat format;
    std::vector<uint8_t> rows;
};

void PrintTo(const LoadCase& c, std::ostream* out) { *out << c.name; }

class PngLoading : public ::testing::TestWithParam<LoadCase> {};

TEST_P(PngLoading, TurnsTheFileIntoTheNearestPageFormat) {
    const LoadCase& c = GetParam();
    TempFolder folder;
    const std::string path = (folder / "in.png").string();
    WritePng(path, c.file);
    OwnedPage page;
    ASSERT_KELM_OK(KelmPageLoadPng(path.c_str(), page.Out()));
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_SAMPLES_PER_PIXEL), c.format.samplesPerPixel);
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_BITS_PER_SAMPLE), c.format.bitsPerSample);
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_PHOTOMETRIC), c.format.photometric);
    EXPECT_EQ(PageValue(page.Get(), KELM_PAGE_X_RESOLUTION), 0);  // the file has none
    EXPECT_EQ(PageRows(page.Get()), c.rows);
}

// The numbers by hand: 0x1B holds the 2-bit greys 0, 1, 2, 3, and times 5 they are the nibbles 0,
// 5, A, F. 0xA0 begins with the 1-bit indexes 1, 0, 1; the rest is padding. Grey 20 with alpha 0
// stays 20, so alpha is dropped and not blended. PNG stores 16-bit samples high byte first, hence
// the exchange.
INSTANTIATE_TEST_SUITE_P(
    Files, PngLoading,
    ::testing::Values(
        LoadCase{"Grey2BitsBecomeGrey4", {4, 1, 2, PNG_COLOR_TYPE_GRAY, {0x1B}, {}}, {1, 4, 1}, {0x05, 0xAF}},
        LoadCase{"Palette1BitBecomesPalette8",
                 {3, 1, 1, PNG_COLOR_TYPE_PALETTE, {0xA0}, {{0, 0, 0}, {255, 0, 0}}},
                 {1, 8, 3},
                 {1, 0, 1}},
        LoadCase{
            "GreyAlphaLosesItsAlpha", {2, 1, 8, PNG_COLOR_TYPE_GRAY_ALPHA, {10, 255, 20, 0}, {}}, {1, 8, 1}, {10, 20}},
        LoadCase{
            "RgbaBecomesAlphaFirst", {1, 1, 8, PNG_COLOR_TYPE_RGB_ALPHA, {1, 2, 3, 4}, {}}, {4, 8, 2}, {4, 1, 2, 3}},
        LoadCase{
            "Grey16BecomesMachineOrder", {1, 1, 16, PNG_COLOR_TYPE_GRAY, {0x12, 0x34}, {}}, {1, 16, 1}, {0x34, 0x12}},
        LoadCase{"InterlacedRowsAreWhole",
                 {3, 3, 8, PNG_COLOR_TYPE_GRAY, {1, 2, 3, 4, 5, 6, 7, 8, 9}, {}, true},
                 {1, 8, 1},
                 {1, 2, 3, 4, 5, 6, 7, 8, 9}}),
    [](const auto& testCase) { return std::string(testCase.param.name); });

// ---- Refusals ----------------------------------------------------------------------------------

TEST(PngFiles, FilesThatAreMissingNotPngOrCutShortGiveTypedErrorsAndNoPage) {
    TempFolder folder;
    // A value that no failed load may leave behind: the first check for 0 shows that the call
    // cleared it.
    int32_t page = 77;
    EXPECT_EQ(KelmPageLoadPng((folder / "missing.png").string().c_str(), &page), KEL_ERR_FIFOPEN);
    EXPECT_EQ(page, 0);

    const std::string text = (folder / "text.png").string();
    // The unnamed stream is destroyed at the end of the statement, which writes and closes the
    // file before it is loaded.
    std::ofstream(text) << "this is not an image at all";
    EXPECT_EQ(KelmPageLoadPng(text.c_str(), &page), KEL_ERR_BADMAGIC);
    EXPECT_EQ(page, 0);

    const std::string whole = (folder / "whole.png").string();
    OwnedPage source = CompletePage({3, 8, 2}, 64, PatternBytes(64 * 3 * 64));
    ASSERT_KELM_OK(KelmPageSavePng(source.Get(), whole.c_str()));
    std::ifstream in(whole, std::ios::binary);
    const std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    const std::string cut = (folder / "cut.png").string();
    // Half of the file keeps the PNG signature, so it is recognised and fails later, while it is
    // read: a read error and not a bad magic number. The message has to name the file.
    std::ofstream(cut, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    EXPECT_EQ(KelmPageLoadPng(cut.c_str(), &page), KEL_ERR_FRDERR);
    EXPECT_EQ(page, 0);
    EXPECT_NE(TextOf(KEL_ERR_FRDERR).find("cut.png"), std::string::npos) << TextOf(KEL_ERR_FRDERR);
    EXPECT_EQ(KelmPageLoadPng(nullptr, &page), KEL_ERR_PARAM);
}

// A file that declares a huge image and carries almost no data: refused by its size before any
// memory for its rows is taken.
void WriteHugeHeader(const std::string& path, uint32_t width, uint32_t height, uint8_t depth, uint8_t colorType,
                     bool interlaced) {
    std::vector<uint8_t> file = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
    // A chunk is the length of its data, the four type letters, the data and a CRC. The CRC covers
    // type and data but not the length, which is why both go through body first. Numbers are
    // big-endian: a length of 13 is 00 00 00 0D.
    const auto chunk = [&file](const char* type, const std::vector<uint8_t>& data) {
        const auto size = static_cast<uint32_t>(data.size());
        for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<uint8_t>(size >> shift));
        std::vector<uint8_t> body(type, type + 4);
        body.insert(body.end(), data.begin(), data.end());
        file.insert(file.end(), body.begin(), body.end());
        const auto crc = static_cast<uint32_t>(crc32(0, body.data(), static_cast<uInt>(body.size())));
        for (int shift = 24; shift >= 0; shift -= 8) file.push_back(static_cast<uint8_t>(crc >> shift));
    };
    std::vector<uint8_t> header;
    for (const uint32_t value : {width, height})
        for (int shift = 24; shift >= 0; shift -= 8) header.push_back(static_cast<uint8_t>(value >> shift));
    // After width and height come depth, colour type, compression 0, filter 0 and the interlace
    // flag: 13 bytes in all.
    header.insert(header.end(), {depth, colorType, 0, 0, static_cast<uint8_t>(interlaced ? 1 : 0)});
    chunk("IHDR", header);
    std::vector<uint8_t> zeros(72, 0), packed(128);  // the rows of an 8 x 8 grey image, filter bytes included
    // compress takes the room in the buffer through this variable and puts the length it used back
    // into it.
    uLongf packedSize = packed.size();
    ASSERT_EQ(compress(packed.data(), &packedSize, zeros.data(), zeros.size()), Z_OK);
    packed.resize(packedSize);
    chunk("IDAT", packed);
    chunk("IEND", {});
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
}

TEST(PngFiles, HugeDeclaredImagesAreRefusedByTheirSizeBeforeTheirRowsAreRead) {
    TempFolder folder;
    int32_t page = 77;
    const std::string overPage = (folder / "over-page.png").string();  // 512 GiB of 64-bit pixels
    WriteHugeHeader(overPage, KELM_MAX_DIMENSION, KELM_MAX_DIMENSION, 16, PNG_COLOR_TYPE_RGB_ALPHA, false);
    EXPECT_EQ(KelmPageLoadPng(overPage.c_str(), &page), KEL_ERR_NOMEM);
    EXPECT_NE(TextOf(KEL_ERR_NOMEM).find("page limit"), std::string::npos) << TextOf(KEL_ERR_NOMEM);

    const std::string interlaced = (folder / "interlaced.png").string();  // 1.6 GB read whole
    // Interlaced rows are complete only after the last pass, so such an image has to be held
    // whole: 40000 * 40000 bytes. The text of the error tells this refusal from the page limit
    // above.
    WriteHugeHeader(interlaced, 40000, 40000, 8, PNG_COLOR_TYPE_GRAY, true);
    EXPECT_EQ(KelmPageLoadPng(interlaced.c_str(), &page), KEL_ERR_NOMEM);
    EXPECT_NE(TextOf(KEL_ERR_NOMEM).find("interlaced"), std::string::npos) << TextOf(KEL_ERR_NOMEM);

    const std::string tooWide = (folder / "too-wide.png").string();
    // A single row one pixel over the limit is small in bytes, so the width alone is the reason
    // for the refusal.
    WriteHugeHeader(tooWide, KELM_MAX_DIMENSION + 1, 1, 8, PNG_COLOR_TYPE_GRAY, false);
    EXPECT_EQ(KelmPageLoadPng(tooWide.c_str(), &page), KEL_ERR_FRDERR);  // libpng refuses it by our limit
    EXPECT_EQ(page, 0);

    // The same kind of file with a small size loads: the refusals above were about size alone.
    const std::string small = (folder / "small.png").string();
    WriteHugeHeader(small, 8, 8, 8, PNG_COLOR_TYPE_GRAY, false);
    OwnedPage loaded;
    ASSERT_KELM_OK(KelmPageLoadPng(small.c_str(), loaded.Out()));
    EXPECT_EQ(PageRows(loaded.Get()), std::vector<uint8_t>(64, 0));
}

TEST(PngFiles, SavingAnUnfinishedPageOrIntoAMissingFolderFailsAndLeavesTheOldFile) {
    TempFolder folder;
    const std::string path = (folder / "keep.png").string();
    OwnedPage finished = CompletePage({1, 8, 1}, 2, {1, 2});
    ASSERT_KELM_OK(KelmPageSavePng(finished.Get(), path.c_str()));

    // Has one stored row but was not ended, so it does not count as a finished page. Its 9s must
    // not reach keep.png.
    OwnedPage open = NewPage({1, 8, 1}, 2);
    const uint8_t row[2] = {9, 9};
    ASSERT_KELM_OK(KelmPageStore(open.Get(), row, 2));
    EXPECT_EQ(KelmPageSavePng(open.Get(), path.c_str()), KEL_ERR_NOTDONE);
    OwnedPage noMap = CompletePage({1, 8, 3}, 2, {1, 2});
    EXPECT_EQ(KelmPageSavePng(noMap.Get(), path.c_str()), KEL_ERR_NOTFOUND);
    EXPECT_EQ(KelmPageSavePng(finished.Get(), (folder / "no" / "such.png").string().c_str()), KEL_ERR_CREAT);

    OwnedPage loaded;
    ASSERT_KELM_OK(KelmPageLoadPng(path.c_str(), loaded.Out()));
    EXPECT_EQ(PageRows(loaded.Get()), (std::vector<uint8_t>{1, 2}));
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"keep.png"});  // no temporary file left
}

}  // namespace
}  // namespace Kelvane::Testing
