// Files from outside are hostile: a table of damaged files, each made here from a good one, must
// give a typed error (in bounded time and memory) and never a crash or a page of garbage.
#include "KeltiffnTestSupport.h"
#include "support/TempFolder.h"

#include <tiffio.h>

#include <fstream>
#include <functional>
#include <iterator>
#include <set>

using namespace Kelvane::Testing;

namespace {

using Bytes = std::vector<uint8_t>;

// Reads little-endian whatever the host's byte order. at() throws on an offset outside the file,
// so a wrong patch ends the test instead of touching foreign memory. Each byte is widened before
// the shift because a top byte of 0x80 or more would not fit a signed int.
uint32_t Load32(const Bytes& b, size_t at) {
    return uint32_t(b.at(at)) | uint32_t(b.at(at + 1)) << 8 | uint32_t(b.at(at + 2)) << 16 |
           uint32_t(b.at(at + 3)) << 24;
}
uint16_t Load16(const Bytes& b, size_t at) { return static_cast<uint16_t>(b.at(at) | b.at(at + 1) << 8); }
// Lowest byte first: 0x12345678 becomes 78 56 34 12. The bytes are overwritten in place, so the
// file keeps its size and all other offsets stay valid.
void Store32(Bytes& b, size_t at, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.at(at + size_t(i)) = static_cast<uint8_t>(v >> (8 * i));
}
void Store16(Bytes& b, size_t at, uint16_t v) {
    b.at(at) = static_cast<uint8_t>(v);
    b.at(at + 1) = static_cast<uint8_t>(v >> 8);
}

// Offsets of the directories of a little-endian classic TIFF.
std::vector<size_t> Directories(const Bytes& b) {
    std::vector<size_t> offsets;
    // Bytes 4 to 7 of the header hold the first directory's offset. A directory is a 2-byte entry
    // count, 12 bytes per entry and the 4-byte offset of the next one, with 0 ending the chain.
    // With 10 entries at offset 4000 the link is at 4000 + 2 + 120 = 4122. The cap of 16 ends the
    // walk when a chain loops.
    for (size_t at = Load32(b, 4); at != 0 && offsets.size() < 16; at = Load32(b, at + 2 + 12 * size_t(Load16(b, at))))
        offsets.push_back(at);
    return offsets;
}

// Sets the single value of `tag` in directory `ifd` (SHORT or LONG, kept in the entry itself).
void Patch(Bytes& b, size_t ifd, uint16_t tag, uint32_t value) {
    const size_t dir = Directories(b).at(ifd);
    for (size_t i = 0, n = Load16(b, dir); i < n; ++i) {
        // An entry holds the tag at byte 0, the type at 2, the count at 4 and the value, or the
        // offset of the values, at 8.
        const size_t entry = dir + 2 + 12 * i;
        if (Load16(b, entry) != tag) continue;
        if (Load16(b, entry + 2) == TIFF_SHORT && value <= 0xFFFF) {
            Store16(b, entry + 8, static_cast<uint16_t>(value));
        } else {
            // The entry becomes a LONG so that large values fit: a width of 300000 exceeds 65535
            // and could not be stored in a SHORT entry. The count is left alone, so this suits
            // single values only.
            Store16(b, entry + 2, TIFF_LONG);
            Store32(b, entry + 8, value);
        }
        return;
    }
    // Throwing keeps a case from quietly testing an undamaged file when libtiff did not write the
    // tag.
    throw std::runtime_error("tag not in the directory");
}

// Sets element `index` of the SHORT or LONG array of `tag` in directory `ifd` (kept outside the entry).
void PatchArray(Bytes& b, size_t ifd, uint16_t tag, size_t index, uint32_t value) {
    const size_t dir = Directories(b).at(ifd);
    for (size_t i = 0, n = Load16(b, dir); i < n; ++i) {
        const size_t entry = dir + 2 + 12 * i;
        if (Load16(b, entry) != tag) continue;
        const uint16_t type = Load16(b, entry + 2);
        // The writer may store the array as either type, so the element size is taken from the
        // entry itself.
        const size_t size = type == TIFF_SHORT ? 2 : 4;
        // Values that take 4 bytes or less sit in the entry, where bytes 8 to 11 are no offset.
        // Two SHORTs are refused here, while four SHORTs take 8 bytes and are accepted. The index
        // must also lie inside the array.
        if ((type != TIFF_SHORT && type != TIFF_LONG) || Load32(b, entry + 4) <= index ||
            size * Load32(b, entry + 4) <= 4)
            throw std::runtime_error("no array of SHORT or LONG outside the entry");
        if (size == 2)
            Store16(b, Load32(b, entry + 8) + 2 * index, static_cast<uint16_t>(value));
        else
            Store32(b, Load32(b, entry + 8) + 4 * index, value);
        return;
    }
    throw std::runtime_error("tag not in the directory");
}

// The directory is found by walking the chain as it is now, so read every offset you need before
// linking it into a loop.
void SetNextDirectory(Bytes& b, size_t ifd, uint32_t offset) {
    const size_t dir = Directories(b).at(ifd);
    Store32(b, dir + 2 + 12 * size_t(Load16(b, dir)), offset);
}

// A good TIFF written by libtiff itself: `pages` pages of 64 × 64, 8-bit grey (or bilevel for the
// fax compressions), one strip each.
Bytes GoodTiff(const std::string& path, uint16_t compression, int pages = 1, uint32_t rowsPerStrip = 64) {
    // The "l" asks libtiff for little-endian order on any host; the loaders and patchers above
    // read nothing else.
    TIFF* tif = TIFFOpen(path.c_str(), "wl");
    const bool fax = compression == COMPRESSION_CCITTFAX3 || compression == COMPRESSION_CCITTFAX4;
    for (int p = 0; p < pages; ++p) {
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 64u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 64u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, fax ? 1 : 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, fax ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, compression);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, rowsPerStrip);
        // A bilevel row of 64 pixels is 8 bytes, a grey one 64, so a page is 512 or 4096 bytes.
        Bytes pixels(fax ? 8 * 64 : 64 * 64);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<uint8_t>(i * 37 / 5);
        // `rowsPerStrip` must divide 64. With 16 there are 4 strips, of 1024 bytes each for grey;
        // with the default 64 there is a single strip of the whole page.
        const size_t stripBytes = pixels.size() / (64 / rowsPerStrip);
        for (uint32_t strip = 0; strip < 64 / rowsPerStrip; ++strip)
            TIFFWriteEncodedStrip(tif, strip, pixels.data() + strip * stripBytes, static_cast<tmsize_t>(stripBytes));
        // Ends the page and starts an empty directory, which is why every field is set again for
        // each page.
        TIFFWriteDirectory(tif);
    }
    // Closing comes before reading back, since libtiff completes the file on close.
    TIFFClose(tif);
    std::ifstream in(path, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), {});
}

// Overwrites the first strip's encoded bytes with noise.
void Scramble(Bytes& b) {
    const size_t dir = Directories(b).at(0);
    for (size_t i = 0, n = Load16(b, dir); i < n; ++i) {
        const size_t entry = dir + 2 + 12 * i;
        if (Load16(b, entry) != TIFFTAG_STRIPOFFSETS) continue;
        // Taken as the strip's own offset, which holds only for a page with one strip; with
        // several, the entry would point to an array of offsets.
        const size_t strip = Load32(b, entry + 8);
        // Stops at the directory so that only image data is damaged. The tags stay intact, and the
        // failure has to come from the decoder.
        for (size_t k = 0; k < 40 && strip + k < dir; ++k) b[strip + k] = static_cast<uint8_t>(0xA5 ^ (k * 29));
    }
}

// One row of the table. `make` receives a path where it may write its good file and returns the
// damaged bytes; the test then writes those over the same path. `codes` lists every acceptable
// result, as some damage can be noticed at more than one stage.
struct Damage {
    const char* name;
    std::function<Bytes(const std::string&)> make;
    std::set<int32_t> codes;
};

// GoogleTest finds this by argument-dependent lookup and prints the name in place of a dump of the
// struct's bytes.
void PrintTo(const Damage& damage, std::ostream* out) { *out << damage.name; }

// `keep` is a fraction of the whole file, directories included. The header is not adjusted: with
// 0.5 it still gives a directory offset that now lies past the end.
Bytes Truncated(const std::string& path, int pages, double keep) {
    Bytes b = GoodTiff(path, COMPRESSION_NONE, pages);
    b.resize(static_cast<size_t>(double(b.size()) * keep));
    return b;
}

const std::vector<Damage>& Damages() {
    // For damage where data is missing or out of reach: the table accepts a bad format, an early
    // end or a read error alike.
    const std::set<int32_t> unreadable = {KEL_ERR_FBADFMT, KEL_ERR_FEOF, KEL_ERR_FRDERR};
    static const std::vector<Damage> damages = {
        {"TruncatedInTheHeader",
         [](const std::string&) {
             // Five of the eight header bytes: the byte order, the number 42 and the first byte of
             // the directory offset.
             return Bytes{'I', 'I', 42, 0, 8};
         },
         unreadable},
        {"TruncatedBeforeTheFirstDirectory", [](const std::string& p) { return Truncated(p, 1, 0.5); }, unreadable},
        {"TruncatedInTheFirstDirectory", [](const std::string& p) { return Truncated(p, 1, 0.95); }, unreadable},
        {"TruncatedInTheLastDirectory", [](const std::string& p) { return Truncated(p, 3, 0.98); }, unreadable},
        {"DirectoryLoopsBack",
         [](const std::string& p) {
             Bytes b = GoodTiff(p, COMPRESSION_NONE, 3);
             // The chain becomes 0, 1, 2, 0 and so on. A reader that only follows links until it
             // meets a 0 would never finish.
             SetNextDirectory(b, 2, static_cast<uint32_t>(Directories(b)[0]));
             return b;
         },
         {KEL_ERR_FBADFMT}},
        {"DirectoryPointsAtItself",
         [](const std::string& p) {
             Bytes b = GoodTiff(p, COMPRESSION_NONE, 1);
             SetNextDirectory(b, 0, static_cast<uint32_t>(Directories(b)[0]));
             return b;
         },
         {KEL_ERR_FBADFMT}},
        {"HugeWidth",
         [](const std::string& p) {
             Bytes b = GoodTiff(p, COMPRESSION_NONE);
             // The largest positive 32-bit value. The strip is still 4096 bytes, so the width tag
             // alone has to cause the refusal.
             Patch(b, 0, TIFFTAG_IMAGEWIDTH, 0x7FFFFFFF);
             return b;
         },
         {KEL_ERR_IMAGETOOWIDE}},
        {"HugeLength",
         [](const std::string& p) {
             Bytes b = GoodTiff(p, COMPRESSION_NONE);
             Patch(b, 0, TIFFTAG_IMAGELENGTH, 300000);
             // Raised together with the length so that one strip still covers the image. With 64
             // rows per strip, 300000 rows would need 4688 strips and the file could fail for that
             // reason instead.
             Patch(b, 0, TIFFTAG_ROWSPERSTRIP, 300000);
             return b;
         },
         {KEL_ERR_IMAGETOOLONG}},
        {"TooManyDecodedBytes",
         [](const std::string& p) {
             Bytes b = GoodTiff(p, COMPRESSION_LZW);
             // A width of 200000 is below the 262144 limit quoted in the text test further down,
             // but at one byte per pixel the page decodes to 40,000,000,000 bytes. The case
             // therefore tests the limit on the total, not on a side.
             Patch(b, 0, TIFFTAG_IMAGEWIDTH, 200000);
             Patch(b, 0, TIFFTAG_IMAGELENGTH, 200000);
             Patch(b, 0, TIFFTAG_ROWSPERSTRIP, 200000);
             return b;
         },
         {KEL_ERR_VALUE_AT_MOST}},
        {"StripOffsetPastTheEnd",
         [](const std::string& p) {
             Bytes b = GoodTiff(p, COMPRESSION_NONE);
             // The offset is about 2 GB into a file of a few kilobytes, while the directory itself
             // stays readable.
             Patch(b, 0, TIFFTAG_STRIPOFFSETS, 0x7FFFFF00);
             return b;
         },
         unreadable},
        {"ZeroSizedStrip",
         [](const std::string& p) {
             // 16 rows per strip gives four strips, so the byte counts form an array outside the
             // entry. Index 2 empties the third strip and leaves its neighbours whole.
             Bytes b = GoodTiff(p, COMPRESSION_LZW, 1, 16);
             PatchArray(b, 0, TIFFTAG_STRIPBYTECOUNTS, 2, 0);
             return b;
         },
         unreadable},
        {"UnknownCompression",
         [](const std::string& p) {
             Bytes b = GoodTiff(p, COMPRESSION_NONE);
             Patch(b, 0, TIFFTAG_COMPRESSION, 50001);
             return b;
         },
         {KEL_ERR_BADCOMP}},
        {"CompressionNotInTheCatalogue",
         [](const std::string& p) {
             Bytes b = GoodTiff(p, COMPRESSION_NONE);
             Patch(b, 0, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE + 1);  // 9, JBIG
             return b;
         },
         {KEL_ERR_BADCOMP}},
        {"FaxCompressionOnGrey",
         [](const std::string& p) {
             Bytes b = GoodTiff(p, COMPRESSION_NONE);
             // Group 4 coding is defined for bilevel images, and this page still says 8 bits per
             // sample.
             Patch(b, 0, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
             return b;
         },
         {KEL_ERR_BADCOMP}},
        {"ThreeBitsPerSample",
         [](const std::string& p) {
             Bytes b = GoodTiff(p, COMPRESSION_NONE);
             Patch(b, 0, TIFFTAG_BITSPERSAMPLE, 3);
             return b;
         },
         {KEL_ERR_COLOR, KEL_ERR_FBADFMT}},
        {"ThousandSamplesPerPixel",
         [](const std::string& p) {
             Bytes b = GoodTiff(p, COMPRESSION_NONE);
             Patch(b, 0, TIFFTAG_SAMPLESPERPIXEL, 1000);
             return b;
         },
         {KEL_ERR_COLOR, KEL_ERR_FBADFMT}},
        {"CorruptLzwData",
         [](const std::string& p) {
             Bytes b = GoodTiff(p, COMPRESSION_LZW);
             Scramble(b);
             return b;
         },
         {KEL_ERR_FRDERR}},
        {"CorruptDeflateData",
         [](const std::string& p) {
             Bytes b = GoodTiff(p, COMPRESSION_ADOBE_DEFLATE);
             // Noise starts with 0xA5, whose low four bits are 5. A zlib stream needs 8 there, so
             // even the first byte is invalid.
             Scramble(b);
             return b;
         },
         {KEL_ERR_FRDERR}},
        {"CorruptFaxData",
         [](const std::string& p) {
             Bytes b = GoodTiff(p, COMPRESSION_CCITTFAX4);
             Scramble(b);
             return b;
         },
         {KEL_ERR_FRDERR}},
        {"CorruptJpegData",
         [](const std::string& p) {
             Bytes b = GoodTiff(p, COMPRESSION_JPEG);
             // The noise lands on the markers that open the JPEG stream, not just on coded pixels,
             // so a format error is accepted beside a read error.
             Scramble(b);
             return b;
         },
         {KEL_ERR_FRDERR, KEL_ERR_FBADFMT}},
        {"NoImageAtAll", [](const std::string&) { return Bytes(200, 0x42); }, {KEL_ERR_FUNSUPP}},
        {"TruncatedPng",
         [](const std::string&) {
             // The full PNG signature, then a header chunk that announces 13 bytes and ends after
             // 2 of them.
             return Bytes{0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n', 0, 0, 0, 13, 'I', 'H', 'D', 'R', 0, 0};
         },
         unreadable},
        {"TruncatedJpeg", [](const std::string&) { return Bytes{0xFF, 0xD8, 0xFF, 0xE0, 0, 16, 'J', 'F'}; },
         unreadable},
    };
    return damages;
}

// What went wrong, as the document reported it right after the failing call.
struct Outcome {
    int32_t code = 0;
    int32_t lastError = 0;
    std::string text;
};

// Opens the file and reads every row of every page; stops at the first failure.
Outcome ReadEverything(KelIFEnvRef env, const std::string& path, KelIFDocRef& doc) {
    Outcome outcome;
    // `doc` is set even when this fails, so the caller frees it whatever the outcome.
    outcome.code = OpenDocument(env, path, KEL_IF_OPEN_READ, doc);
    // A negative page count is itself an error code and becomes the outcome on the next line; the
    // loop below then has nothing to do.
    const int32_t pages = outcome.code == 0 ? KelIFDocPageCount(doc) : 0;
    if (pages < 0) outcome.code = pages;
    // Covers a failed open or page count. Failures on a page are recorded by ReadPage, before it
    // closes the page.
    if (outcome.code != 0) {
        outcome.text = ErrorText(doc);
        outcome.lastError = KelIFError(doc);
    }
    for (int32_t p = 0; p < pages && outcome.code == 0; ++p)
        ReadPage(doc, p, outcome.code, &outcome.text, &outcome.lastError);
    return outcome;
}

class DamagedFile : public ::testing::TestWithParam<Damage> {};

}  // namespace

TEST_P(DamagedFile, GivesATypedErrorThatSaysWhy) {
    TestEnvironment env;
    TempFolder folder;
    const std::string path = (folder / "damaged.tif").string();
    const Bytes bytes = GetParam().make(path);
    // The stream is a temporary, so the file is flushed and closed at the end of this statement,
    // before anything reads it.
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // A sound document open at the same time keeps its own errors.
    const std::string goodPath = (folder / "good.tif").string();
    GoodTiff(goodPath, COMPRESSION_LZW);
    KelIFDocRef good = 0;
    // Besides opening the second document, this shows that an intact file passes the same reading
    // path that the damaged one must fail.
    ASSERT_EQ(ReadEverything(env.Get(), goodPath, good).code, 0);

    KelIFDocRef doc = 0;
    const Outcome outcome = ReadEverything(env.Get(), path, doc);
    EXPECT_EQ(GetParam().codes.count(outcome.code), 1u) << "code " << outcome.code << ": " << outcome.text;
    EXPECT_FALSE(outcome.text.empty());
    // `good` has been open throughout the failure above, so an error state shared between
    // documents would show up here.
    EXPECT_EQ(KelIFError(good), 0);
    EXPECT_EQ(ErrorText(good), "");
    // Freeing has to succeed for a document that failed to open or read, too.
    EXPECT_EQ(KelIFFree(doc), 0);
    EXPECT_EQ(KelIFFree(good), 0);
}

// The row's name becomes part of the test's name, so it must be unique and made of letters, digits
// or underscores.
INSTANTIATE_TEST_SUITE_P(Table, DamagedFile, ::testing::ValuesIn(Damages()),
                         [](const ::testing::TestParamInfo<Damage>& param) { return std::string(param.param.name); });

TEST(DamagedFileText, NamesTheValueAndTheLimit) {
    TestEnvironment env;
    TempFolder folder;
    const std::string path = (folder / "wide.tif").string();
    Bytes b = GoodTiff(path, COMPRESSION_NONE);
    Patch(b, 0, TIFFTAG_IMAGEWIDTH, 300000);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    KelIFDocRef doc = 0;
    const Outcome outcome = ReadEverything(env.Get(), path, doc);
    EXPECT_EQ(outcome.code, KEL_ERR_IMAGETOOWIDE);
    // Compared whole, so changing the limit or the wording means changing this line too.
    EXPECT_EQ(outcome.text, "The image width 300000 exceeds the limit 262144.");
    KelIFFree(doc);
}

TEST(DamagedFileText, CarriesLibtiffsOwnWords) {
    TestEnvironment env;
    TempFolder folder;
    const std::string path = (folder / "lzw.tif").string();
    Bytes b = GoodTiff(path, COMPRESSION_LZW);
    Scramble(b);
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(b.data()), static_cast<std::streamsize>(b.size()));
    KelIFDocRef doc = 0;
    const Outcome outcome = ReadEverything(env.Get(), path, doc);
    EXPECT_EQ(outcome.code, KEL_ERR_FRDERR);
    EXPECT_EQ(outcome.lastError, KEL_ERR_FRDERR) << "the failing call's code is the document's last error";
    // This phrase comes from libtiff's LZW decoder. Only a part is searched for, which leaves room
    // for other words around it.
    EXPECT_NE(outcome.text.find("Using code not yet in table"), std::string::npos) << outcome.text;
    KelIFFree(doc);
}
