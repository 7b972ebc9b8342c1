// The environment and its catalogues against the real image-file runtime.
#include "imagefile/KelIFEnvironment.h"

#include "core/Exceptions.h"
#include "core/KelLocalizer.h"
#include "core/KelvaneTracer.h"
#include "core/Tag.h"
#include "nativedriver/imagefile/ImageFileTestSupport.h"
#include "support/FakeKelDflt.h"
#include "support/FakeKeltiffn.h"
#include "support/TempFolder.h"

#include <gmock/gmock.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <string>
#include <thread>

namespace Kelvane::Drivers {
namespace {

using Testing::PatternPage;
using Testing::ReadDocument;
using Testing::TestPage;
using Testing::WriteDocument;

// Keeps the framework language for one test and restores it.
class LanguageScope {
public:
    // The initializer list reads the current language before the body replaces it, so m_Saved
    // holds what was in force when the scope opened.
    explicit LanguageScope(std::string language) : m_Saved(KelLocalizer::Language()) {
        KelLocalizer::SetLanguage(std::move(language));
    }
    // Restoring in the destructor also covers a test that a failed ASSERT leaves early, so the
    // process-wide language doesn't leak into the next test.
    ~LanguageScope() { KelLocalizer::SetLanguage(m_Saved); }

private:
    std::string m_Saved;
};

TEST(KelIFEnvironmentTest, TheWriteCatalogueListsTiffPngJpegAndPdfWithTheirFormats) {
    LanguageScope english("en-US");
    // The handle is kept in a local because tiff, bilevel and grey below are references into the
    // catalogue it points to.
    const auto drivers = KelIFEnvironment::Instance().WriteDrivers();
    ASSERT_EQ(drivers->size(), 4u);
    const KelIFDriverInfo& tiff = drivers->At(KelFileType::Tiff);
    EXPECT_EQ(tiff.DriverId(), 0);
    EXPECT_EQ(tiff.FileExtension(), "tif");
    EXPECT_EQ(tiff.ToString(), "TIFF image");
    // Features() is a bit mask, so the test looks at one bit and leaves the others free.
    EXPECT_NE(tiff.Features() & KEL_IF_FEATURE_MULTIPAGE, 0);
    ASSERT_TRUE(tiff.ColorFormats().contains(ColorFormat::BlackWhite1));
    const KelIFCompressionList& bilevel = tiff.ColorFormats().At(ColorFormat::BlackWhite1).CompressionList();
    EXPECT_TRUE(bilevel.contains(KelCompression::CcittGroup4));
    EXPECT_TRUE(bilevel.contains(KelCompression::CcittGroup3));
    const KelIFCompressionList& grey = tiff.ColorFormats().At(ColorFormat::Gray8White1).CompressionList();
    EXPECT_TRUE(grey.contains(KelCompression::Lzw));
    EXPECT_TRUE(grey.contains(KelCompression::AdobeDeflate));
    EXPECT_FALSE(grey.contains(KelCompression::Jpeg)) << "JPEG in TIFF is hidden in a new environment";
    EXPECT_EQ(drivers->At(KelFileType::Png).FileExtension(), "png");
    EXPECT_EQ(drivers->At(KelFileType::Jpeg).FileExtension(), "jpg");
    EXPECT_EQ(drivers->At(KelFileType::Pdf).FileExtension(), "pdf");
    EXPECT_EQ(KelIFEnvironment::Instance().ReadDrivers()->size(), 4u);
}

TEST(KelIFEnvironmentTest, ALanguageChangeRebuildsBothCataloguesOnceWithTheNewNames) {
    LanguageScope english("en-US");
    auto& environment = KelIFEnvironment::Instance();
    // Keeping this handle lets the test compare later answers by identity: an equal handle means
    // the same catalogue object, a different one means a rebuild.
    const auto englishWrite = environment.WriteDrivers();
    EXPECT_EQ(environment.WriteDrivers(), englishWrite) << "no change, no rebuild";
    KelLocalizer::SetLanguage("de-DE");
    // The capture starts after SetLanguage and still has to see the rebuild messages, so the test
    // relies on the rebuild happening when a catalogue is fetched, not when the language is
    // switched.
    ScopedTraceCapture trace("Kelvane.KelScan");
    const auto germanWrite = environment.WriteDrivers();
    const auto germanRead = environment.ReadDrivers();
    EXPECT_NE(germanWrite, englishWrite);
    // Only a difference from the English name is checked, so the German wording can change without
    // breaking the test.
    EXPECT_NE(germanWrite->At(KelFileType::Tiff).ToString(), englishWrite->At(KelFileType::Tiff).ToString());
    EXPECT_NE(germanRead->At(KelFileType::Tiff).ToString(), englishWrite->At(KelFileType::Tiff).ToString());
    // The catalogue handed out before is unchanged.
    EXPECT_EQ(englishWrite->At(KelFileType::Tiff).ToString(), "TIFF image");
    const auto entries = trace.Entries();
    // Two fetches follow the language change, one for each catalogue. A count of exactly one per
    // message shows that the second fetch doesn't rebuild again what the first one already did.
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const TraceEntry& e) { return e.text == "Supported 4 formats for write"; }),
              1);
    EXPECT_EQ(std::count_if(entries.begin(), entries.end(),
                            [](const TraceEntry& e) { return e.text == "Supported 4 formats for read"; }),
              1);
    // rfind with position 0 can match only at the start, so this is a prefix test. The same entry
    // must also name the compression further on.
    EXPECT_TRUE(std::any_of(entries.begin(), entries.end(), [](const TraceEntry& e) {
        return e.text.rfind("Type: Tiff (", 0) == 0 && e.text.find("Compression: CcittGroup4") != std::string::npos;
    }));
}

TEST(KelIFEnvironmentTest, JpegInTiffIsShownAndHiddenWithAWriteCatalogueRebuild) {
    auto& environment = KelIFEnvironment::Instance();
    // The environment is one instance shared by all tests here, and the steps below only make
    // sense from the hidden state. The test therefore stops at once if the setting is already on.
    ASSERT_FALSE(environment.EnableJpegInTiffCompression());
    const auto before = environment.WriteDrivers();
    environment.SetEnableJpegInTiffCompression(false);
    EXPECT_EQ(environment.WriteDrivers(), before) << "unchanged setting, no rebuild";
    // Fetched before the switch so that the identity check further down can show that only the
    // write catalogue was replaced.
    const auto read = environment.ReadDrivers();
    environment.SetEnableJpegInTiffCompression(true);
    EXPECT_TRUE(environment.EnableJpegInTiffCompression());
    const auto shown = environment.WriteDrivers();
    EXPECT_TRUE(shown->At(KelFileType::Tiff)
                    .ColorFormats()
                    .At(ColorFormat::Rgb)
                    .CompressionList()
                    .contains(KelCompression::Jpeg));
    EXPECT_EQ(environment.ReadDrivers(), read) << "the read catalogue is untouched";
    environment.SetEnableJpegInTiffCompression(false);
    // Switching back has to take the entry out again, which also leaves the shared environment as
    // the first assertion of this test needs it.
    EXPECT_FALSE(environment.WriteDrivers()
                     ->At(KelFileType::Tiff)
                     .ColorFormats()
                     .At(ColorFormat::Rgb)
                     .CompressionList()
                     .contains(KelCompression::Jpeg));
}

TEST(KelIFEnvironmentTest, CataloguesReadOnOtherThreadsDuringRebuildsStayWhole) {
    LanguageScope english("en-US");
    auto& environment = KelIFEnvironment::Instance();
    // Captured by reference, so the reader must be joined before this flag goes out of scope. It
    // is atomic because one thread polls it while the other sets it.
    std::atomic<bool> stop{false};
    std::thread reader([&] {
        while (!stop) {
            // Each pass takes its own handle and keeps it through both inner loops, so a rebuild
            // in the meantime must not change the catalogue being walked. The ASSERT inside the
            // lambda returns from the reader only; the main thread still runs on to the join.
            const auto drivers = environment.WriteDrivers();
            for (const auto& [type, info] : *drivers)
                for (const auto& [format, color] : info.ColorFormats()) ASSERT_FALSE(color.ToString().empty());
        }
    });
    // Language and JPEG setting flip together: even passes set "de" and shown, odd ones "en" and
    // hidden. Every pass thus gives both reasons for a rebuild while the reader is iterating. The
    // last pass, i = 19, ends on "en" and hidden.
    for (int i = 0; i < 20; ++i) {
        KelLocalizer::SetLanguage(i % 2 == 0 ? "de" : "en");
        (void)environment.ReadDrivers();
        environment.SetEnableJpegInTiffCompression(i % 2 == 0);
    }
    environment.SetEnableJpegInTiffCompression(false);
    stop = true;
    // The join has to be reached on every path, since destroying a joinable std::thread terminates
    // the process. That is why the main thread makes no fatal assertion after starting it.
    reader.join();
}

TEST(KelIFEnvironmentTest, PdfRenderingSettingsAreStoredInTheEnvironmentTags) {
    auto& environment = KelIFEnvironment::Instance();
    // The settings live in the shared environment, so they are read first and written back at the
    // end.
    const PDFRenderingSettings saved = environment.PDFRendering();
    environment.SetPDFRendering(PDFRenderingSettings(KelPDFRendering::Gray, 150, true));
    EXPECT_EQ(environment.PDFRendering(), PDFRenderingSettings(KelPDFRendering::Gray, 150, true));
    // GetTag returns the tag through its base type. The cast gives null for a missing tag as well
    // as for one of another type, and the ASSERT below catches both before the value is read.
    const auto detect = std::dynamic_pointer_cast<TagInt>(environment.GetTag(TagId(KEL_IF_ENVTAG_PDF_DETECT_DPI)));
    ASSERT_TRUE(detect);
    EXPECT_EQ(detect->TypedValue(), 1);
    // The flag is written as 1 but is not compared with 1 when read: 7 has to count as true too.
    environment.SetTag(TagInt(TagId(KEL_IF_ENVTAG_PDF_DETECT_DPI), 7));
    EXPECT_TRUE(environment.PDFRendering().DetectPageResolution());
    // A mistyped setting is a named error, not a crash.
    environment.SetTag(TagString(TagId(KEL_IF_ENVTAG_PDF_RESOLUTION), "high"));
    try {
        (void)environment.PDFRendering();
        ADD_FAILURE() << "a text resolution was read";
    } catch (const KelNotSupportedTagException& e) {
        EXPECT_NE(e.Message().find("5842"), std::string::npos) << e.Message();
    }
    // Puts an integer back in place of the text, so the tag is readable again before the saved
    // settings return.
    environment.SetTag(TagInt(TagId(KEL_IF_ENVTAG_PDF_RESOLUTION), 0));
    environment.SetPDFRendering(saved);
    // An id with no tag gives null instead of throwing, unlike the mistyped tag above.
    EXPECT_EQ(environment.GetTag(TagId(4711)), nullptr);
}

// A colour PDF read after SetPDFRendering comes back in the raster the framework's name asks for.
struct RenderingCase {
    KelPDFRendering rendering;
    // The pixel format expected from the reader, not the one the page is written in; that one is
    // always Rgb.
    ColorFormat read;
};
class PdfRenderingNames : public ::testing::TestWithParam<RenderingCase> {};
TEST_P(PdfRenderingNames, AColourPdfReadsInTheNamedRaster) {
    const Testing::TempFolder folder;
    auto& environment = KelIFEnvironment::Instance();
    const PDFRenderingSettings saved = environment.PDFRendering();
    const std::string name = (folder.Path() / "colour.pdf").string();
    WriteDocument(name, KelFileType::Pdf, {PatternPage(ColorFormat::Rgb, 30, 20, KelCompression::Default, 1)});
    environment.SetPDFRendering(PDFRenderingSettings(GetParam().rendering, 300, false));
    const auto read = ReadDocument(name);
    // Both the page and the stored settings are fetched before the saved ones return, and the
    // restore comes before the first ASSERT. A failed assertion therefore can't leave this case's
    // rendering behind for other tests.
    const PDFRenderingSettings stored = environment.PDFRendering();
    environment.SetPDFRendering(saved);
    ASSERT_EQ(read.size(), 1u);
    EXPECT_EQ(read[0].page.format, GetParam().read);
    // The page was written 30 pixels wide and is rendered at 300 with detection off, so the width
    // must come back unscaled.
    EXPECT_EQ(read[0].page.width, 30);
    const KelPDFRendering expected =
        GetParam().rendering == KelPDFRendering::Default ? KelPDFRendering::Color : GetParam().rendering;
    EXPECT_EQ(stored.Rendering(), expected) << "Default is the runtime's colour";
}
INSTANTIATE_TEST_SUITE_P(Names, PdfRenderingNames,
                         ::testing::Values(RenderingCase{KelPDFRendering::Default, ColorFormat::Rgb},
                                           RenderingCase{KelPDFRendering::Color, ColorFormat::Rgb},
                                           RenderingCase{KelPDFRendering::Gray, ColorFormat::Gray8White1},
                                           RenderingCase{KelPDFRendering::BlackWhite, ColorFormat::BlackWhite1}));

TEST(KelIFEnvironmentTest, PdfRenderingReadsTheRuntimesOtherModesAsTheNearestNameAndRefusesUnknownOnes) {
    auto& environment = KelIFEnvironment::Instance();
    const PDFRenderingSettings saved = environment.PDFRendering();
    // Writes the raw mode straight into the tag, past SetPDFRendering, because the framework's
    // enum has no names for the modes tried here. Reading back then goes through the normal
    // translation.
    const auto readAs = [&](int32_t mode) {
        environment.SetTag(TagInt(TagId(KEL_IF_ENVTAG_PDF_RENDERING), mode));
        return environment.PDFRendering().Rendering();
    };
    EXPECT_EQ(readAs(KEL_IF_PDF_RENDER_GRAY4), KelPDFRendering::Gray);
    EXPECT_EQ(readAs(KEL_IF_PDF_RENDER_BILEVEL_WHITE0), KelPDFRendering::BlackWhite);
    EXPECT_THROW(readAs(17), KelNotSupportedTagException);
    // The cast makes a value outside the enum's names, which must be refused on the way in, just
    // as an unknown raw mode is refused on the way out.
    EXPECT_THROW(environment.SetPDFRendering(PDFRenderingSettings(static_cast<KelPDFRendering>(9), 300, false)),
                 ArgumentError);
    // Needed even though the last call threw: the raw modes written by readAs went into the shared
    // tag, and an unknown one there makes the settings unreadable.
    environment.SetPDFRendering(saved);
}

TEST(KelIFEnvironmentTest, AutopipeTagsNameWhatTheWriteFormatRequires) {
    auto& environment = KelIFEnvironment::Instance();
    const auto tags = environment.GetAutopipeTags(KelFileType::Tiff, ColorFormat::Gray8White1, KelCompression::Lzw);
    ASSERT_EQ(tags.size(), 3u);
    EXPECT_EQ(Testing::IntTag(tags, KEL_IF_TAG_BITS_PER_SAMPLE), 8);
    EXPECT_EQ(Testing::IntTag(tags, KEL_IF_TAG_SAMPLES_PER_PIXEL), 1);
    EXPECT_EQ(Testing::IntTag(tags, KEL_IF_TAG_PHOTOMETRIC), 1);
    EXPECT_EQ(environment.GetAutopipeTags(KelFileType::Pdf, ColorFormat::Rgb, KelCompression::Default).size(), 3u);
}

// What the library answers for the required tags is clamped to the record's 14 pairs.
class AutopipeCount : public ::testing::TestWithParam<std::pair<int32_t, size_t>> {};
TEST_P(AutopipeCount, IsClampedToTheRecord) {
    using ::testing::_;
    auto& environment = KelIFEnvironment::Instance();
    (void)environment.WriteDrivers();  // built from the real library before the fake takes over
    ::testing::NiceMock<Testing::FakeKelDflt> dflt;
    ::testing::NiceMock<Testing::FakeKeltiffn> tiffn;
    // The first of two queries: samples, bits and flags go in, and the library answers with its
    // colour format. WillOnce also makes a second query of this kind fail the test.
    EXPECT_CALL(tiffn, KelIFEnvGetFormatW(_, KEL_IF_COLORFORMAT, 0, nullptr, _))
        .WillOnce([](KelIFFormat* format, int32_t, int16_t, char16_t*, int32_t* value) {
            EXPECT_EQ(format->ucSamplesPerPixel, 3);
            EXPECT_EQ(format->ucBitsPerSample, 8);
            EXPECT_EQ(format->dwFlags, 2u | KEL_IF_RESTRICTCF_ALL);
            *value = KEL_IF_CF_RGB;
            return 0;
        });
    // The second query must carry the colour format answered by the first, which ties the two
    // together without an explicit sequence.
    EXPECT_CALL(tiffn, KelIFEnvGetFormatW(_, KEL_IF_REQUIRED, 0, nullptr, _))
        .WillOnce([](KelIFFormat* format, int32_t, int16_t, char16_t*, int32_t* value) {
            EXPECT_EQ(format->lColorFormat, KEL_IF_CF_RGB);
            // The int32_t pointer is in fact the start of a whole record here, so the caller has
            // to pass storage large enough for the count and all pairs.
            auto* record = reinterpret_cast<KelIFRequiredTags*>(value);
            // The count is set as the case demands, while the loop below fills every pair the
            // record has room for. With a count of 20 only the clamp keeps the caller from reading
            // past the last pair.
            record->count = GetParam().first;
            for (int32_t i = 0; i < KEL_IF_REQUIRED_MAX_PAIRS; ++i) record->pairs[i] = {300 + i, i};
            return 0;
        });
    const auto tags = environment.GetAutopipeTags(KelFileType::Tiff, ColorFormat::Rgb, KelCompression::Lzw);
    ASSERT_EQ(tags.size(), GetParam().second);
    if (!tags.empty()) {
        const auto last = static_cast<int32_t>(tags.size()) - 1;
        // Pair i has id 300 + i and value i, so the last tag shows where reading stopped. A count
        // of 20 gives 14 tags, ending with id 313 and value 13; a count of 3 ends with id 302 and
        // value 2.
        EXPECT_TRUE(tags.back()->Equals(TagInt(TagId(300 + last), last)));
    }
}
// Covers an empty record, an ordinary count, one above the limit and a negative one, which must
// give no tags instead of turning into a huge size.
INSTANTIATE_TEST_SUITE_P(Counts, AutopipeCount,
                         ::testing::Values(std::pair<int32_t, size_t>{0, 0}, std::pair<int32_t, size_t>{3, 3},
                                           std::pair<int32_t, size_t>{20, 14}, std::pair<int32_t, size_t>{-4, 0}));

struct ExtensionCase {
    std::u16string buffer;
    // Index of the first character after "*.", or nullopt. In "TIFF\0*.tif\0" the name takes 0 to
    // 3, the null 4, "*." 5 and 6, so the extension starts at 7.
    std::optional<size_t> position;
};
class ExtensionFromFormatName : public ::testing::TestWithParam<ExtensionCase> {};
TEST_P(ExtensionFromFormatName, FindsThePatternAfterTheDisplayName) {
    const std::u16string& buffer = GetParam().buffer;
    EXPECT_EQ(GetExtensionFromFormatName(buffer.data(), buffer.size()), GetParam().position);
}
// The explicit lengths are needed because a string built from a literal alone would end at its
// first null. In the third buffer the search starts after the null at 4 and skips the x, finding
// "*." at 6 and 7, hence 8. The last buffer ends right after the star, so the search must not look
// for the dot beyond its size.
INSTANTIATE_TEST_SUITE_P(Buffers, ExtensionFromFormatName,
                         ::testing::Values(ExtensionCase{std::u16string(u"TIFF\0*.tif\0", 11), 7},
                                           ExtensionCase{std::u16string(u"TIFF\0\0\0", 7), std::nullopt},
                                           ExtensionCase{std::u16string(u"A*.b\0x*.c\0", 10),
                                                         8},  // a '*.' in the name is not it
                                           ExtensionCase{std::u16string(u"no terminator *.x"), std::nullopt},
                                           ExtensionCase{std::u16string(u"N\0*", 3), std::nullopt}));

// Every entry of the write catalogue for the colour formats the virtual scanner delivers, written
// as a two-page document (one page for single-page types) and read back.
TEST(KelIFEnvironmentTest, EveryCatalogueEntryOfTheScannerFormatsIsWrittenAndReadBack) {
    const Testing::TempFolder folder;
    const ColorFormat scannerFormats[] = {ColorFormat::BlackWhite1, ColorFormat::Gray4White1, ColorFormat::Gray8White1,
                                          ColorFormat::Rgb};
    auto& environment = KelIFEnvironment::Instance();
    // Set before the catalogue is fetched, so that the loop also covers JPEG inside TIFF.
    environment.SetEnableJpegInTiffCompression(true);
    int written = 0;
    for (const auto& [type, info] : *environment.WriteDrivers()) {
        // PDF pages come back rendered at the environment's settings: the runtime's tests have them.
        if (type == KelFileType::Pdf) continue;
        for (const ColorFormat format : scannerFormats) {
            // A file type need not offer every scanner format, so membership is tested before At
            // is called.
            if (!info.ColorFormats().contains(format)) continue;
            for (const auto& [compression, entry] : info.ColorFormats().At(format).CompressionList()) {
                // Adds the type, format and compression to any failure below, as all combinations
                // share the same assertions.
                SCOPED_TRACE(info.ToString() + " / " + format.ToString() + " / " + entry.ToString());
                const bool multipage = (info.Features() & KEL_IF_FEATURE_MULTIPAGE) != 0;
                const bool lossy = compression == KelCompression::Jpeg;
                // JPEG gets a smooth page because its result is compared within a tolerance; the
                // other compressions get a pattern that must survive exactly. The odd width of 61
                // makes rows end inside a byte: at 1 bit after 7 bytes and 5 bits, at 4 bits after
                // 30 and a half bytes.
                std::vector<TestPage> pages{lossy ? Testing::GradientPage(format, 61, 23, compression)
                                                  : PatternPage(format, 61, 23, compression, 1)};
                // The second page has another size, 40 by 17, so swapped or repeated pages show up
                // in the width and height checks.
                if (multipage)
                    pages.push_back(lossy ? Testing::GradientPage(format, 40, 17, compression)
                                          : PatternPage(format, 40, 17, compression, 2));
                // The running number gives every combination its own file, and the extension comes
                // from the catalogue entry under test.
                const std::string name =
                    (folder.Path() / (std::to_string(++written) + "." + info.FileExtension())).string();
                WriteDocument(name, type, pages);
                const auto read = ReadDocument(name);
                // Fatal, because the loop below indexes both lists with the same i. The pixel
                // count check further down is fatal for the same reason.
                ASSERT_EQ(read.size(), pages.size());
                for (size_t i = 0; i < pages.size(); ++i) {
                    EXPECT_EQ(read[i].page.width, pages[i].width);
                    EXPECT_EQ(read[i].page.height, pages[i].height);
                    EXPECT_EQ(read[i].page.format, format);
                    ASSERT_EQ(read[i].page.pixels.size(), pages[i].pixels.size());
                    if (lossy) {
                        int worst = 0;
                        for (size_t b = 0; b < pages[i].pixels.size(); ++b)
                            worst = std::max(worst, std::abs(read[i].page.pixels[b] - pages[i].pixels[b]));
                        EXPECT_LE(worst, 8) << "JPEG (quality 90) keeps a smooth page within 8 levels";
                    } else {
                        EXPECT_EQ(read[i].page.pixels, pages[i].pixels);
                    }
                }
            }
        }
    }
    // Hidden again, as the other tests on the shared environment expect to find it.
    environment.SetEnableJpegInTiffCompression(false);
    // Guards against a catalogue that has become nearly empty, where the loops would skip
    // everything and the test would pass without checking anything.
    EXPECT_GE(written, 20);
}

}  // namespace
}  // namespace Kelvane::Drivers
