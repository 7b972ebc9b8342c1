// A decompression bomb: a G4 page of 20000 x 20000 pixels in one strip, a few KB on disk (white
// but for nine lines across it), decodes to 50 MB at one bit a pixel. Loaded into an image page
// in bands, it is extracted as 8-bit grey at 1/8 of its size and at full size over a strip of
// rows, in bands, in a forked child; what the extraction adds above the loaded page must stay
// below 64 MB. A page whose decoded size passes the library's limit (70000 x 70000, 9 KB on disk)
// is refused with a text that names its size and the limit.
#include "ReliabilitySupport.h"
#include "runtime/keltiffn/KeltiffnTestSupport.h"
#include "support/TempFolder.h"

#include <kelmdln/kelmdln.h>
#include <tiffio.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

using namespace Kelvane::Reliability;
using namespace Kelvane::Testing;

namespace {

constexpr int32_t kSide = 20000;
constexpr int32_t kLineEvery = 2000;  // black lines of kLineRows rows at 2000, 4000, ... 18000
constexpr int32_t kLineRows = 8;

bool OnALine(int64_t row) { return row >= kLineEvery && row % kLineEvery < kLineRows; }

// A white-is-zero G4 page, all of it in one strip, written with libtiff.
void WriteBomb(const std::string& path, int32_t side, bool withLines) {
    TIFF* tiff = TIFFOpen(path.c_str(), "w");
    ASSERT_NE(tiff, nullptr);
    TIFFSetField(tiff, TIFFTAG_IMAGEWIDTH, uint32_t(side));
    TIFFSetField(tiff, TIFFTAG_IMAGELENGTH, uint32_t(side));
    TIFFSetField(tiff, TIFFTAG_BITSPERSAMPLE, 1);
    TIFFSetField(tiff, TIFFTAG_SAMPLESPERPIXEL, 1);
    TIFFSetField(tiff, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
    TIFFSetField(tiff, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
    TIFFSetField(tiff, TIFFTAG_ROWSPERSTRIP, uint32_t(side));
    TIFFSetField(tiff, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    const size_t rowBytes = (size_t(side) + 7) / 8;
    std::vector<uint8_t> white(rowBytes, 0), black(rowBytes, 0xFF);
    for (int32_t row = 0; row < side; ++row)
        ASSERT_EQ(TIFFWriteScanline(tiff, (withLines && OnALine(row) ? black : white).data(), uint32_t(row), 0), 1);
    TIFFClose(tiff);
}

// The document's one page read in bands into a complete image page; 0 on failure, with `text`.
int32_t LoadPage(KelIFDocRef doc, int32_t& kelmPage, std::string& text) {
    KelIFPageRef page = 0;
    int32_t code = KelIFPageOpen(doc, &page, 0, KEL_IF_MODE_READ);
    if (code != 0) {
        text = ErrorText(doc);
        return code;
    }
    const KeltListRef tags = KelIFPageTags(page);
    const int32_t width = GetLong(tags, KEL_IF_TAG_IMAGE_WIDTH), length = GetLong(tags, KEL_IF_TAG_IMAGE_LENGTH);
    int32_t rowBytes = 0;
    code = KelIFPageGetRowBytes(page, &rowBytes);
    if (code == 0) code = KelmPageNew(&kelmPage);
    for (const auto& [tag, value] : {std::pair{KELM_PAGE_WIDTH, width},
                                     {KELM_PAGE_HEIGHT, length},
                                     {KELM_PAGE_BITS_PER_SAMPLE, GetLong(tags, KEL_IF_TAG_BITS_PER_SAMPLE)},
                                     {KELM_PAGE_SAMPLES_PER_PIXEL, GetLong(tags, KEL_IF_TAG_SAMPLES_PER_PIXEL)},
                                     {KELM_PAGE_PHOTOMETRIC, GetLong(tags, KEL_IF_TAG_PHOTOMETRIC)}})
        if (code == 0) code = std::min(0, KelmPageSet(kelmPage, tag, value));
    constexpr int32_t kBand = 512;
    std::vector<uint8_t> band(size_t(rowBytes) * kBand);
    for (int32_t row = 0; code == 0 && row < length; row += kBand) {
        const int32_t rows = std::min(kBand, length - row);
        code = KelIFPageReadRows(page, row, rows, band.data(), band.size());
        if (code != 0) text = ErrorText(doc);
        if (code == 0)
            code = std::min(0, KelmPageStore(kelmPage, band.data(), uint32_t(size_t(rows) * size_t(rowBytes))));
    }
    if (code == 0) code = std::min(0, KelmPageEnd(kelmPage));
    (void)KelIFPageClose(page);
    return code;
}

struct Extraction {
    int32_t code = 0;
    long peakAboveThePageKiB = 0;
    bool linesSeen = true;  // every output row on a line is black, every other row white
};

// Extracts output rows top .. bottom (all columns) as 8-bit grey at scale 1/denominator, in bands
// of `bandRows`, checking each row against the lines of the page.
Extraction ExtractInBands(int32_t page, int32_t denominator, int32_t top, int32_t bottom, int32_t bandRows) {
    Extraction result;
    int32_t settings = 0, scale = 0;
    EXPECT_EQ(KelmSettingsNew(&settings, 1), 0);
    EXPECT_EQ(KelmPackRational(1, denominator, &scale), 0);
    EXPECT_EQ(KelmSettingsSet(settings, TAG_SCALE_X, 0, 1, scale), 0);
    EXPECT_EQ(KelmSettingsSet(settings, TAG_SCALE_Y, 0, 1, scale), 0);
    const long before = ResetPeak();
    const int32_t width = kSide / denominator;
    std::vector<uint8_t> band(size_t(width) * size_t(bandRows));
    for (int32_t row = top; row < bottom && result.code >= 0; row += bandRows) {
        const RECT rect{0, row, width, std::min(bottom, row + bandRows)};
        result.code = KelmRectGetEx(page, settings, 0, &rect, band.data(), 0, 0, KELM_FORMAT_GRAY8);
        for (int32_t r = rect.top; r < rect.bottom && result.code >= 0; ++r) {
            const uint8_t* line = band.data() + size_t(r - rect.top) * size_t(width);
            const auto [darkest, lightest] = std::minmax_element(line, line + width);
            const bool onALine = OnALine(int64_t{r} * denominator);
            result.linesSeen = result.linesSeen && (onALine ? *lightest == 0 : *darkest == 255);
        }
    }
    result.peakAboveThePageKiB = StatusKiB("VmHWM:") - before;
    EXPECT_EQ(KelmSettingsFree(settings), 0);
    return result;
}

class DecompressionBomb : public ::testing::Test {
protected:
    TempFolder m_Folder;
};

}  // namespace

TEST_F(DecompressionBomb, BandedExtractionStaysWithinBoundsAboveThePage) {
    const std::string path = (m_Folder.Path() / "bomb.tif").string();
    WriteBomb(path, kSide, true);
    const auto fileBytes = std::filesystem::file_size(path);
    EXPECT_LT(fileBytes, 16u * 1024) << "a few KB on disk";

    // Report: "code loadKiB pageKiB | code peak lines | code peak lines".
    const ChildResult child = RunInChild([&](int fd) {
        const long start = StatusKiB("VmRSS:");
        if (KelmInitialize() != 0) return 1;
        TestEnvironment env;
        KelIFDocRef doc = 0;
        std::string text;
        int32_t page = 0, storedKiB = 0;
        int32_t code = OpenDocument(env.Get(), path, KEL_IF_OPEN_READ, doc);
        if (code == 0) code = LoadPage(doc, page, text);
        KelIFFree(doc);
        const long loadKiB = StatusKiB("VmHWM:") - start;
        if (code == 0) (void)KelmPageGet(page, TAG_KELM_STORAGE_KIB, &storedKiB);
        std::string report = std::to_string(code) + " " + std::to_string(loadKiB) + " " + std::to_string(storedKiB);
        if (code == 0) {
            // The whole page at 1/8 (2500 x 2500), and a strip of 512 full-size rows around a line.
            for (const Extraction& e :
                 {ExtractInBands(page, 8, 0, kSide / 8, 64), ExtractInBands(page, 1, 9744, 10256, 64)})
                report += " | " + std::to_string(e.code) + " " + std::to_string(e.peakAboveThePageKiB) + " " +
                          std::to_string(e.linesSeen ? 1 : 0);
        }
        WriteReport(fd, report + " " + text);
        if (page != 0) (void)KelmPageFree(page);
        return 0;
    });
    ASSERT_TRUE(child.exited && child.exitCode == 0) << "signal " << child.signal << ": " << child.report;
    int32_t code = -1, eighthCode = -1, stripCode = -1, eighthLines = 0, stripLines = 0;
    long loadKiB = 0, storedKiB = 0, eighthKiB = 0, stripKiB = 0;
    ASSERT_EQ(std::sscanf(child.report.c_str(), "%d %ld %ld | %d %ld %d | %d %ld %d", &code, &loadKiB, &storedKiB,
                          &eighthCode, &eighthKiB, &eighthLines, &stripCode, &stripKiB, &stripLines),
              9)
        << child.report;
    EXPECT_EQ(code, 0);
    EXPECT_EQ(eighthCode, 0);
    EXPECT_EQ(stripCode, 0);
    EXPECT_EQ(eighthLines, 1) << "at 1/8 the lines are black rows and the rest is white";
    EXPECT_EQ(stripLines, 1) << "at 1/1 the line is black and the rest of the strip white";
    if (!kSanitized) {
        EXPECT_LT(eighthKiB, 64 * 1024);
        EXPECT_LT(stripKiB, 64 * 1024);
    }
    Figure(
        "bomb | %d x %d G4 | %ju bytes | load peak %ld KiB above the child's start | page holds %ld KiB | "
        "1/8 whole page in 64-row bands: %ld KiB above the page | 1/1 strip of 512 rows in 64-row bands: %ld KiB "
        "above the page | %.0f ms",
        kSide, kSide, uintmax_t(fileBytes), loadKiB, storedKiB, eighthKiB, stripKiB, child.milliseconds);
}

TEST_F(DecompressionBomb, PageBeyondTheDecodedSizeLimitIsRefusedNamingTheLimit) {
    constexpr int32_t kHuge = 70000;  // 8750 bytes a row: 612,500,000 decoded bytes
    const std::string path = (m_Folder.Path() / "huge.tif").string();
    WriteBomb(path, kHuge, false);
    const auto fileBytes = std::filesystem::file_size(path);
    const ChildResult child = RunInChild([&](int fd) {
        TestEnvironment env;
        KelIFDocRef doc = 0;
        std::string text;
        int32_t page = 0;
        int32_t code = OpenDocument(env.Get(), path, KEL_IF_OPEN_READ, doc);
        if (code == 0) code = LoadPage(doc, page, text);
        if (text.empty()) text = ErrorText(doc);
        KelIFFree(doc);
        if (page != 0) (void)KelmPageFree(page);
        WriteReport(fd, std::to_string(code) + " " + text);
        return 0;
    });
    ASSERT_TRUE(child.exited && child.exitCode == 0) << "signal " << child.signal << ": " << child.report;
    EXPECT_EQ(std::atoi(child.report.c_str()), KEL_ERR_VALUE_AT_MOST) << child.report;
    EXPECT_NE(child.report.find("612500000"), std::string::npos) << child.report;
    EXPECT_NE(child.report.find(std::to_string(KEL_IF_MAX_PAGE_BYTES)), std::string::npos) << child.report;
    if (!kSanitized) {
        EXPECT_LT(child.peakKiB, 64 * 1024) << "refused before the page is decoded";
    }
    Figure("bomb-refused | %d x %d G4 | %ju bytes | %ld KiB peak | %s", kHuge, kHuge, uintmax_t(fileBytes),
           child.peakKiB, child.report.c_str());
}
