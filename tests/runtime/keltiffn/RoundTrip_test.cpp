// Every save format of the catalogue, written and read back: pixel for pixel, JPEG within a mean
// difference of 3 levels and a largest of 40 on a smooth test page.
#include "KeltiffnTestSupport.h"
#include "support/TempFolder.h"

#include <cstdlib>

using namespace Kelvane::Testing;

namespace {

// Walks the write catalogue of an environment into a flat list of formats, which then serves
// twice: one test checks its length and a parameterised test runs once per entry. Each run makes
// pages in that format, saves them, opens the file again and compares type, size, format fields
// and pixels. Formats other than JPEG must match exactly, while JPEG is held to a mean and a
// maximum difference.
struct SaveFormat {
    int32_t fileType;
    uint16_t samples, bits, photometric;
    int32_t compression;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of the
// struct; otherwise a failing case would be shown as raw bytes. The switch back to decimal matters
// because the stream keeps its base.
void PrintTo(const SaveFormat& f, std::ostream* out) {
    *out << std::hex << "type 0x" << f.fileType << std::dec << ", " << f.samples << "x" << f.bits << " photometric "
         << f.photometric << ", compression " << f.compression;
}

// Every (file type, colour format, compression) that the write catalogue offers once JPEG in TIFF
// is shown, as a caller reads it from the catalogue.
std::vector<SaveFormat> AllSaveFormats() {
    std::vector<SaveFormat> formats;
    KelIFEnvRef env = 0;
    // The list is built outside any test, where an assertion has no place. A failure gives an
    // empty list, and the length check reports it.
    if (KelIFEnvNew(&env) != 0) return formats;
    KelIFEnvAdd(env, "*");
    // This has to precede the counting below, or the JPEG entries for TIFF would be missing from
    // the list.
    KelIFEnvShowSaveFormat(env, KEL_IF_FILETYPE_TIFF, KEL_IF_CF_ANY, KEL_IF_COMPRESSION_JPEG);
    int32_t drivers = 0;
    KelIFEnvGetCount(env, &drivers);
    for (int32_t d = 0; d < drivers; ++d) {
        KelIFFormat format{};
        format.pEnv = env;
        format.iDriver = d;
        // The structure is both query and result: driver and environment select the entry, and the
        // file type lands in its own packaging field.
        KelIFEnvGetFormatW(&format, KEL_IF_PACKAGE, 0, nullptr, &format.lPackaging);
        int16_t colors = 0;
        KelIFEnvGetFormatCount(&format, KEL_IF_COLORFORMAT, &colors);
        for (int16_t c = 0; c < colors; ++c) {
            // Each colour format gets a fresh copy, so the restriction set on it does not carry
            // over to the next one.
            KelIFFormat color = format;
            KelIFEnvGetFormatW(&format, KEL_IF_COLORFORMAT, c, nullptr, &color.lColorFormat);
            // From here on the queries through `color` answer for this colour format alone,
            // including the compression count.
            color.dwFlags |= KEL_IF_RESTRICTPARTS_CF;
            int32_t spp = 0, bps = 0, photometric = 0;
            KelIFEnvGetFormatW(&color, KEL_IF_SPP, 0, nullptr, &spp);
            KelIFEnvGetFormatW(&color, KEL_IF_BPS, 0, nullptr, &bps);
            KelIFEnvGetFormatW(&color, KEL_IF_PHOTO, 0, nullptr, &photometric);
            int16_t compressions = 0;
            KelIFEnvGetFormatCount(&color, KEL_IF_COMPRESSION, &compressions);
            for (int16_t k = 0; k < compressions; ++k) {
                int32_t compression = 0;
                KelIFEnvGetFormatW(&color, KEL_IF_COMPRESSION, k, nullptr, &compression);
                // PDF pages come back rendered: tests/runtime/keltiffn/Pdf_test.cpp has their round trip.
                if (format.lPackaging == KEL_IF_FILETYPE_PDF) continue;
                formats.push_back({format.lPackaging, static_cast<uint16_t>(spp), static_cast<uint16_t>(bps),
                                   static_cast<uint16_t>(photometric), compression});
            }
        }
    }
    KelIFEnvFree(env);
    return formats;
}

// Anything that is neither TIFF nor PNG gets the JPEG extension, which is enough because PDF is
// left out of the list.
const char* Extension(int32_t fileType) {
    return fileType == KEL_IF_FILETYPE_TIFF ? "tif" : fileType == KEL_IF_FILETYPE_PNG ? "png" : "jpg";
}

class EverySaveFormat : public ::testing::TestWithParam<SaveFormat> {};

}  // namespace

// The sum is 32. If the catalogue walk came back short, the parameterised test would merely run
// fewer cases; this check makes that a failure.
TEST(EverySaveFormatList, CoversTheCatalogue) {
    // 2 bilevel × 6 + grey 4 × 4 + (grey 8 + colour) × 5 for TIFF, 4 for PNG, 2 for JPEG (PDF apart).
    EXPECT_EQ(AllSaveFormats().size(), 12u + 4u + 10u + 4u + 2u);
}

TEST_P(EverySaveFormat, ReadsBackWhatWasWritten) {
    const SaveFormat format = GetParam();
    TestEnvironment env;
    // The environment is a new one, not the one the list was read from, so JPEG in TIFF has to be
    // shown again.
    ASSERT_EQ(KelIFEnvShowSaveFormat(env.Get(), KEL_IF_FILETYPE_TIFF, KEL_IF_CF_ANY, KEL_IF_COMPRESSION_JPEG), 0);
    TempFolder folder;
    const std::string name = (folder / (std::string("page.") + Extension(format.fileType))).string();
    // TIFF gets three pages, with widths 203, 219 and 235; the other types get a single page.
    const bool multipage = format.fileType == KEL_IF_FILETYPE_TIFF;
    std::vector<TestPage> pages;
    for (uint32_t seed = 0; seed < (multipage ? 3u : 1u); ++seed)
        pages.push_back(TestPage::Make(203 + seed * 16, 97 + seed, format.samples, format.bits, format.photometric,
                                       format.compression, seed));

    KelIFDocRef doc = 0;
    ASSERT_EQ(OpenDocument(env.Get(), name, KEL_IF_OPEN_WRITE | KEL_IF_OPEN_CREATE, doc), 0) << ErrorText(doc);
    for (const TestPage& page : pages) ASSERT_EQ(WritePage(doc, page), 0) << ErrorText(doc);
    ASSERT_EQ(KelIFDocClose(doc), 0) << ErrorText(doc);
    ASSERT_EQ(KelIFFree(doc), 0);

    ASSERT_EQ(OpenDocument(env.Get(), name, KEL_IF_OPEN_READ, doc), 0) << ErrorText(doc);
    EXPECT_EQ(GetLong(KelIFDocTags(doc), KEL_IF_TAG_FILE_TYPE), format.fileType);
    ASSERT_EQ(KelIFDocPageCount(doc), static_cast<int32_t>(pages.size()));
    for (size_t i = 0; i < pages.size(); ++i) {
        int32_t code = 0;
        const TestPage back = ReadPage(doc, static_cast<int32_t>(i), code);
        ASSERT_EQ(code, 0) << ErrorText(doc);
        EXPECT_EQ(back.width, pages[i].width);
        EXPECT_EQ(back.length, pages[i].length);
        EXPECT_EQ(back.samples, format.samples);
        EXPECT_EQ(back.bits, format.bits);
        EXPECT_EQ(back.photometric, format.photometric);
        EXPECT_EQ(back.compression, format.compression);
        // The difference loop indexes both buffers with one counter, so unequal lengths must end
        // the test here.
        ASSERT_EQ(back.pixels.size(), pages[i].pixels.size());
        if (format.compression != KEL_IF_COMPRESSION_JPEG) {
            EXPECT_TRUE(back.pixels == pages[i].pixels) << "page " << i << " differs";
            continue;
        }
        long total = 0;
        int largest = 0;
        for (size_t p = 0; p < back.pixels.size(); ++p) {
            const int difference = std::abs(int(back.pixels[p]) - int(pages[i].pixels[p]));
            total += difference;
            largest = std::max(largest, difference);
        }
        // The mean catches a slight shift across the page, the maximum a few badly wrong values
        // that the mean would hide. For 600 values, a summed difference of 1800 gives 3.0 and
        // still passes.
        EXPECT_LE(double(total) / double(back.pixels.size()), 3.0);
        EXPECT_LE(largest, 40);
    }
    EXPECT_EQ(KelIFFree(doc), 0);
}

INSTANTIATE_TEST_SUITE_P(Catalogue, EverySaveFormat, ::testing::ValuesIn(AllSaveFormats()));
