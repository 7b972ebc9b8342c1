// The format catalogue as a caller walks it: packagings, colour formats, compressions, names in the
// environment's language, hidden save formats and required tags.
#include "KeltiffnTestSupport.h"

#include <atomic>
#include <map>
#include <thread>

using namespace Kelvane::Testing;

namespace {

// One packaging of a driver with what Walk read about it. The strings are copies, so a walk made
// before a language change can still be compared with one made after it. Colours are keyed by
// format id because the tests pick them with at(), which throws when the id is missing.
struct Entry {
    int32_t fileType;
    std::u16string name, extension;
    int32_t features;
    // colour format id -> (spp, bps, photometric, name, compressions)
    struct Color {
        int32_t spp, bps, photometric;
        std::u16string name;
        std::vector<std::pair<int32_t, std::u16string>> compressions;
    };
    std::map<int32_t, Color> colors;
};

// The conversion to a string stops at the first zero unit, so the buffer must hold a terminator,
// and a second text behind that terminator is left out.
std::u16string NameAt(const char16_t* buffer) { return buffer; }

// Walks the catalogue the way the framework does: per driver the packagings of `query`, their
// features, colour formats (restricted to one each), and each colour format's compressions.
std::vector<Entry> Walk(KelIFEnvRef env, int32_t query) {
    std::vector<Entry> entries;
    // The return codes of the catalogue calls are not looked at here. Counts start at zero, so a
    // call that leaves its output alone yields an empty list, which the tests notice by size.
    int32_t drivers = 0;
    KelIFEnvGetCount(env, &drivers);
    for (int32_t i = 0; i < drivers; ++i) {
        KelIFFormat format{};
        format.pEnv = env;
        format.iDriver = i;
        int16_t packagings = 0;
        KelIFEnvGetFormatCount(&format, query, &packagings);
        for (int16_t j = 0; j < packagings; ++j) {
            // A fresh zeroed buffer for each packaging keeps the tail of a longer earlier name
            // from being taken for a pattern.
            char16_t name[KEL_IF_NAME_BUFFER_UNITS] = {};
            int32_t fileType = 0;
            KelIFEnvGetFormatW(&format, query, j, name, &fileType);
            Entry entry{fileType, NameAt(name), {}, 0, {}};
            // The buffer can carry two texts, the name and behind its terminator a pattern. For
            // "TIFF image" end is 10, so the star is at 11, the dot at 12 and "tif" starts at 13.
            // Without a pattern the extension stays empty.
            const size_t end = entry.name.size();
            if (end + 2 < KEL_IF_NAME_BUFFER_UNITS && name[end + 1] == u'*' && name[end + 2] == u'.')
                entry.extension = NameAt(name + end + 3);
            // The packaging goes into a struct of its own, because `format` still has to enumerate
            // the driver's other packagings on the next turn of the loop.
            KelIFFormat packaging{};
            packaging.pEnv = env;
            packaging.iDriver = i;
            packaging.lPackaging = fileType;
            KelIFEnvGetFormatW(&packaging, KEL_IF_FEATURES, 0, nullptr, &entry.features);
            int16_t colors = 0;
            KelIFEnvGetFormatCount(&packaging, KEL_IF_COLORFORMAT, &colors);
            for (int16_t c = 0; c < colors; ++c) {
                char16_t colorName[KEL_IF_NAME_BUFFER_UNITS] = {};
                int32_t id = 0;
                KelIFEnvGetFormatW(&packaging, KEL_IF_COLORFORMAT, c, colorName, &id);
                // The restriction is set on a copy. Set on `packaging` itself, it would still be
                // there when the next index c is asked for, and that index would count within one
                // colour format.
                KelIFFormat color = packaging;
                color.lColorFormat = id;
                color.dwFlags |= KEL_IF_RESTRICTPARTS_CF;
                Entry::Color value{0, 0, 0, NameAt(colorName), {}};
                KelIFEnvGetFormatW(&color, KEL_IF_SPP, 0, nullptr, &value.spp);
                KelIFEnvGetFormatW(&color, KEL_IF_BPS, 0, nullptr, &value.bps);
                KelIFEnvGetFormatW(&color, KEL_IF_PHOTO, 0, nullptr, &value.photometric);
                int16_t compressions = 0;
                KelIFEnvGetFormatCount(&color, KEL_IF_COMPRESSION, &compressions);
                // The compressions stay in the order they are reported, since the language test
                // takes the first one with front().
                for (int16_t k = 0; k < compressions; ++k) {
                    char16_t compressionName[KEL_IF_NAME_BUFFER_UNITS] = {};
                    int32_t compression = 0;
                    KelIFEnvGetFormatW(&color, KEL_IF_COMPRESSION, k, compressionName, &compression);
                    value.compressions.emplace_back(compression, NameAt(compressionName));
                }
                // A second colour format with the same id would be dropped by emplace, so
                // duplicates show up as a map smaller than the expected five.
                entry.colors.emplace(id, value);
            }
            entries.push_back(entry);
        }
    }
    return entries;
}

// The result points into `entries`. A call such as Find(Walk(...)) may be used within the same
// statement, but a reference kept from it would outlive the vector. A missing type throws, which
// GoogleTest reports as a failed test.
const Entry& Find(const std::vector<Entry>& entries, int32_t fileType) {
    for (const Entry& e : entries)
        if (e.fileType == fileType) return e;
    throw std::runtime_error("file type missing");
}

bool HasCompression(const Entry::Color& color, int32_t compression) {
    for (const auto& [id, name] : color.compressions)
        if (id == compression) return true;
    return false;
}

}  // namespace

TEST(Catalogue, ListsTiffPngJpegAndPdfWithNamesPatternsAndColourFormats) {
    TestEnvironment env;
    const auto write = Walk(env.Get(), KEL_IF_PACKAGE);
    ASSERT_EQ(write.size(), 4u);
    // PDF is taken by position, which also pins the order in which the drivers are listed. The
    // size assertion above has to come first.
    const Entry& pdf = write.at(3);
    EXPECT_EQ(pdf.fileType, KEL_IF_FILETYPE_PDF);
    EXPECT_EQ(pdf.name, u"PDF document");
    EXPECT_EQ(pdf.extension, u"pdf");
    EXPECT_NE(pdf.features & KEL_IF_FEATURE_MULTIPAGE, 0);
    EXPECT_NE(pdf.features & KEL_IF_FEATURE_APPEND, 0);  // by an incremental update
    ASSERT_EQ(pdf.colors.size(), 5u);
    EXPECT_TRUE(HasCompression(pdf.colors.at(KEL_IF_CF_BILEVEL_BLACK0), KEL_IF_COMPRESSION_CCITT_G4));
    EXPECT_TRUE(HasCompression(pdf.colors.at(KEL_IF_CF_RGB), KEL_IF_COMPRESSION_DEFLATE));
    const Entry& tiff = Find(write, KEL_IF_FILETYPE_TIFF);
    EXPECT_EQ(tiff.name, u"TIFF image");
    EXPECT_EQ(tiff.extension, u"tif");
    EXPECT_NE(tiff.features & KEL_IF_FEATURE_MULTIPAGE, 0);
    ASSERT_EQ(tiff.colors.size(), 5u);
    // White is zero here, so the photometric value is 0 beside one sample of one bit. The
    // black-is-zero twin is the one the required-tags test looks for.
    const auto& bilevel = tiff.colors.at(KEL_IF_CF_BILEVEL_WHITE0);
    EXPECT_EQ(bilevel.spp, 1);
    EXPECT_EQ(bilevel.bps, 1);
    EXPECT_EQ(bilevel.photometric, 0);
    EXPECT_TRUE(HasCompression(bilevel, KEL_IF_COMPRESSION_CCITT_G4));
    EXPECT_FALSE(HasCompression(tiff.colors.at(KEL_IF_CF_GRAY8), KEL_IF_COMPRESSION_CCITT_G4))
        << "fax compressions are offered for bilevel pages only";
    EXPECT_EQ(Find(write, KEL_IF_FILETYPE_PNG).extension, u"png");
    EXPECT_EQ(Find(write, KEL_IF_FILETYPE_JPEG).features & KEL_IF_FEATURE_MULTIPAGE, 0);
    EXPECT_EQ(Walk(env.Get(), KEL_IF_PACKAGE_READ_ALL).size(), 4u);
}

TEST(Catalogue, JpegInTiffIsHiddenUntilShownAndHiddenAgain) {
    TestEnvironment env;
    // Walks the catalogue anew at every call, so it sees the current state of the environment. It
    // returns a copy of the colour format because the walked vector is gone when the lambda ends.
    const auto rgbOfTiff = [&] {
        return Find(Walk(env.Get(), KEL_IF_PACKAGE), KEL_IF_FILETYPE_TIFF).colors.at(KEL_IF_CF_RGB);
    };
    // This call answers a yes or no: nonzero means hidden, and 0 is not a success code here.
    EXPECT_NE(KelIFEnvIsHiddenSaveFormat(env.Get(), KEL_IF_FILETYPE_TIFF, KEL_IF_CF_ANY, KEL_IF_COMPRESSION_JPEG), 0);
    EXPECT_FALSE(HasCompression(rgbOfTiff(), KEL_IF_COMPRESSION_JPEG));

    // One call with the any-colour value covers several colour formats at once, which is why both
    // RGB and 8-bit grey are checked for JPEG afterwards.
    EXPECT_EQ(KelIFEnvShowSaveFormat(env.Get(), KEL_IF_FILETYPE_TIFF, KEL_IF_CF_ANY, KEL_IF_COMPRESSION_JPEG), 0);
    EXPECT_EQ(KelIFEnvIsHiddenSaveFormat(env.Get(), KEL_IF_FILETYPE_TIFF, KEL_IF_CF_ANY, KEL_IF_COMPRESSION_JPEG), 0);
    EXPECT_TRUE(HasCompression(rgbOfTiff(), KEL_IF_COMPRESSION_JPEG));
    EXPECT_TRUE(HasCompression(Find(Walk(env.Get(), KEL_IF_PACKAGE), KEL_IF_FILETYPE_TIFF).colors.at(KEL_IF_CF_GRAY8),
                               KEL_IF_COMPRESSION_JPEG));

    EXPECT_EQ(KelIFEnvHideSaveFormat(env.Get(), KEL_IF_FILETYPE_TIFF, KEL_IF_CF_ANY, KEL_IF_COMPRESSION_JPEG), 0);
    EXPECT_FALSE(HasCompression(rgbOfTiff(), KEL_IF_COMPRESSION_JPEG));
    // A triple that names no save format is refused; the environment's last error says why.
    EXPECT_EQ(KelIFEnvShowSaveFormat(env.Get(), KEL_IF_FILETYPE_TIFF, KEL_IF_CF_GRAY4, KEL_IF_COMPRESSION_JPEG),
              KEL_ERR_NOTFOUND);
    EXPECT_EQ(KelIFError(env.Get()), KEL_ERR_NOTFOUND);
    EXPECT_NE(ErrorText(env.Get()).find("compression 7"), std::string::npos) << ErrorText(env.Get());
}

TEST(Catalogue, LanguageChangesEveryDisplayName) {
    TestEnvironment env;
    // Taken before the switch and kept, so the grey format's name can be compared across the two
    // languages below.
    const auto english = Walk(env.Get(), KEL_IF_PACKAGE);
    // The language is given with a region, and plain German names are expected for it. The file
    // pattern must stay "tif", as it is no display text.
    ASSERT_EQ(KelIFEnvSetLanguage(env.Get(), "de-AT"), 0);
    const auto german = Walk(env.Get(), KEL_IF_PACKAGE);
    const Entry& tiff = Find(german, KEL_IF_FILETYPE_TIFF);
    EXPECT_EQ(tiff.name, u"TIFF-Bild");
    EXPECT_EQ(tiff.extension, u"tif");
    EXPECT_EQ(tiff.colors.at(KEL_IF_CF_BILEVEL_WHITE0).name, u"Schwarzweiß (0 ist weiß)");
    EXPECT_NE(Find(english, KEL_IF_FILETYPE_TIFF).colors.at(KEL_IF_CF_GRAY8).name,
              tiff.colors.at(KEL_IF_CF_GRAY8).name);
    EXPECT_EQ(tiff.colors.at(KEL_IF_CF_GRAY8).compressions.front().second, u"Keine Komprimierung");
    // Switching back shows that names follow the current language on every walk and are not fixed
    // by the first choice.
    ASSERT_EQ(KelIFEnvSetLanguage(env.Get(), "en-US"), 0);
    EXPECT_EQ(Find(Walk(env.Get(), KEL_IF_PACKAGE), KEL_IF_FILETYPE_TIFF).name, u"TIFF image");
}

TEST(Catalogue, RequiredTagsOfAColourFormatFoundByRestriction) {
    TestEnvironment env;
    KelIFFormat format{};
    format.pEnv = env.Get();
    format.iDriver = 0;  // TIFF
    format.lPackaging = KEL_IF_FILETYPE_TIFF;
    // Samples, bits and the photometric value in the flags' low bits together describe the format:
    // 1, 1 and 1. Index 0 of the list restricted this way must then be the bilevel format with
    // black as zero.
    format.ucSamplesPerPixel = 1;
    format.ucBitsPerSample = 1;
    format.dwFlags = 1u | KEL_IF_RESTRICTCF_ALL;  // black is zero
    int32_t id = 0;
    ASSERT_EQ(KelIFEnvGetFormatW(&format, KEL_IF_COLORFORMAT, 0, nullptr, &id), 0);
    EXPECT_EQ(id, KEL_IF_CF_BILEVEL_BLACK0);
    format.lColorFormat = id;
    KelIFRequiredTags required;
    // Every byte gets a known pattern, so a four-byte field that nobody wrote reads 0x7F7F7F7F.
    // The count is reset afterwards, because the pattern would otherwise be its starting value.
    std::memset(&required, 0x7F, sizeof required);
    required.count = 0;
    // The pointer passed is that of the count, yet the pairs are filled through it as well. It
    // must therefore be the member of a whole KelIFRequiredTags, never a lone integer.
    ASSERT_EQ(KelIFEnvGetFormatW(&format, KEL_IF_REQUIRED, 0, nullptr, &required.count), 0);
    ASSERT_EQ(required.count, 3);
    EXPECT_EQ(required.pairs[0].tag, KEL_IF_TAG_BITS_PER_SAMPLE);
    EXPECT_EQ(required.pairs[0].value, 1);
    EXPECT_EQ(required.pairs[2].tag, KEL_IF_TAG_PHOTOMETRIC);
    EXPECT_EQ(required.pairs[2].value, 1);
    EXPECT_EQ(required.pairs[3].tag, 0x7F7F7F7F) << "nothing is written past the pairs it reports";
}

TEST(Catalogue, NameBufferIsNeverWrittenPastItsEnd) {
    TestEnvironment env;
    // Sixteen units beyond the documented size hold a marker character. They belong to the vector,
    // so an overrun changes a marker that the last loop can check.
    std::vector<char16_t> buffer(KEL_IF_NAME_BUFFER_UNITS + 16, u'#');
    KelIFFormat format{};
    format.pEnv = env.Get();
    int32_t value = 0;
    // Indices 0 to 7 are asked without looking at a count first, and each of these 24 calls still
    // has to answer 0.
    for (const int32_t query : {KEL_IF_PACKAGE, KEL_IF_COLORFORMAT, KEL_IF_COMPRESSION})
        for (int16_t i = 0; i < 8; ++i) ASSERT_EQ(KelIFEnvGetFormatW(&format, query, i, buffer.data(), &value), 0);
    for (size_t i = KEL_IF_NAME_BUFFER_UNITS; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], u'#');
}

TEST(Catalogue, UnknownEnvironmentDriverAndQueryAreHarmless) {
    TestEnvironment env;
    KelIFFormat format{};
    format.pEnv = env.Get() + 1;  // forged
    // Starts at a nonzero value so that the zero expected for driver 99 must really have been
    // written.
    int16_t count = 7;
    EXPECT_EQ(KelIFEnvGetFormatCount(&format, KEL_IF_PACKAGE, &count), KEL_ERR_HANDLE);
    format.pEnv = env.Get();
    format.iDriver = 99;
    EXPECT_EQ(KelIFEnvGetFormatCount(&format, KEL_IF_PACKAGE, &count), 0);
    EXPECT_EQ(count, 0);
    format.iDriver = 0;
    EXPECT_EQ(KelIFEnvGetFormatCount(&format, 4711, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(KelIFEnvAdd(env.Get(), "bmp"), KEL_ERR_NOTFOUND);
    int32_t drivers = 0;
    EXPECT_EQ(KelIFEnvAdd(env.Get(), "tiff"), 0) << "a driver loaded twice stays once";
    KelIFEnvGetCount(env.Get(), &drivers);
    EXPECT_EQ(drivers, 4);
}

// The walks run while another thread changes the language and the hidden formats. Each walk must
// find four packagings, five TIFF colour formats and a name from one of the two languages.
TEST(Catalogue, ReadersOnOtherThreadsSeeWholeCataloguesWhileItChanges) {
    TestEnvironment env;
    std::atomic<bool> stop{false};
    std::thread changer([&] {
        for (int i = 0; i < 200; ++i) {
            // Language changes every second round and visibility every third, so the pairs repeat
            // after six rounds: German shown, English hidden, German hidden, English shown, German
            // hidden, English hidden.
            KelIFEnvSetLanguage(env.Get(), i % 2 == 0 ? "de" : "en");
            (i % 3 == 0 ? KelIFEnvShowSaveFormat : KelIFEnvHideSaveFormat)(env.Get(), KEL_IF_FILETYPE_TIFF,
                                                                           KEL_IF_CF_ANY, KEL_IF_COMPRESSION_JPEG);
        }
        stop = true;
    });
    size_t walks = 0;
    // The second condition forces at least one walk even if the changer has finished before this
    // loop begins.
    while (!stop || walks == 0) {
        const auto entries = Walk(env.Get(), KEL_IF_PACKAGE);
        ASSERT_EQ(entries.size(), 4u);
        const Entry& tiff = Find(entries, KEL_IF_FILETYPE_TIFF);
        ASSERT_TRUE(tiff.name == u"TIFF image" || tiff.name == u"TIFF-Bild");
        ASSERT_EQ(tiff.colors.size(), 5u);
        ++walks;
    }
    // The changer uses `stop` and `env` by reference, so it has to end before they go out of
    // scope.
    changer.join();
}

TEST(Catalogue, EnvironmentTagsHoldThePdfRenderingSettings) {
    TestEnvironment env;
    const KeltListRef tags = KelIFEnvGetTags(env.Get(), 0);
    ASSERT_NE(tags, 0);
    EXPECT_EQ(GetLong(tags, KEL_IF_ENVTAG_PDF_RENDERING), 0);
    EXPECT_EQ(GetLong(tags, KEL_IF_ENVTAG_PDF_RESOLUTION), 200);
    EXPECT_EQ(GetLong(tags, KEL_IF_ENVTAG_PDF_DETECT_DPI), 0);
    SetLong(tags, KEL_IF_ENVTAG_PDF_RESOLUTION, 300);
    // The list is fetched again instead of reusing `tags`, to show that the new value arrived in
    // the environment and not in a private copy.
    EXPECT_EQ(GetLong(KelIFEnvGetTags(env.Get(), 0), KEL_IF_ENVTAG_PDF_RESOLUTION), 300);
}
