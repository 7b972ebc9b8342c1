// Damaged TIFF files made byte by byte, the same in every run: each must give a typed error (one
// that names the field, the value and the limit where a limit was passed) or be read with its
// damage set aside, in a child process that stays within 64 MB above its start. The time and
// memory of each file are reported as figures, not checked against a clock.
#include "ReliabilitySupport.h"
#include "TiffBuilder.h"
#include "runtime/keltiffn/KeltiffnTestSupport.h"
#include "support/TempFolder.h"

#include <fstream>
#include <functional>
#include <set>

using namespace Kelvane::Reliability;
using namespace Kelvane::Testing;

namespace {

// One damaged file and the verdict it must get. The file is built only when its test calls make,
// so the table stays small even with a case of 2000 pages.
struct Kind {
    const char* name;
    std::function<Bytes()> make;
    // Several codes are listed where more than one refusal is acceptable; 0 beside an error code
    // means the damage may be either set aside or refused.
    std::set<int32_t> codes;         // the outcomes allowed; 0 is a file read whole
    // Each word must occur somewhere in the text, in whatever order. The cases that list words do
    // not allow 0, so there is an error text to search.
    std::vector<std::string> words;  // what the error text must name
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of Kind.
// Without it a failing case would be printed as raw bytes.
void PrintTo(const Kind& kind, std::ostream* out) { *out << kind.name; }

Bytes One(TiffPage page) { return WriteTiff({std::move(page)}); }

// Takes the page by value and hands the changed copy back, so calls can be nested to damage
// several fields. A field already present under the tag is replaced, and nothing checks that the
// new value agrees with the rest of the page.
TiffPage With(TiffPage page, uint16_t tag, Field field) {
    page.fields[tag] = std::move(field);
    return page;
}

TiffPage Without(TiffPage page, uint16_t tag) {
    page.fields.erase(tag);
    return page;
}

// A page of `compression` whose strip is noise.
TiffPage Corrupt(uint16_t compression, bool bilevel = false) {
    // Only the strip data is meant to be wrong: the fields describe an ordinary page, so the
    // failure has to come from the decoder. The fax schemes 3 and 4 code black and white only,
    // hence one bit per sample and photometric 0 for them.
    TiffPage page = GreyPage();
    page.fields[259] = {kShort, {compression}};
    if (bilevel) {
        page.fields[258] = {kShort, {1}};
        page.fields[262] = {kShort, {0}};
    }
    page.strips = {Noise(200, compression)};
    return page;
}

Bytes Cut(Bytes b, size_t size) {
    // A size beyond the end would lengthen the file with zero bytes instead of cutting it, so
    // callers must pass less than the file holds.
    b.resize(size);
    return b;
}

Bytes Pages(int count) {
    std::vector<TiffPage> pages;
    // Small pages keep a file of thousands short. The third argument wraps at 256, so page 256
    // gets the same value as page 0.
    for (int i = 0; i < count; ++i) pages.push_back(GreyPage(8, 8, static_cast<uint8_t>(i)));
    return WriteTiff(pages);
}

// Classic TIFF with the next-directory pointer of directory `from` set to `to`.
Bytes Chained(int count, size_t from, uint64_t to, bool big = false) {
    std::vector<TiffPage> pages(size_t(count), GreyPage());
    TiffLayout layout;
    Bytes b = WriteTiff(pages, big, &layout);
    // Two values of `to` are special: 0 ends the chain and 1 stands for the first directory,
    // wherever the writer put it; other values are written as they are. Chained(3, 2, 1) thus
    // leads from the third directory back to the first. The pointer is 8 bytes wide in BigTIFF and
    // 4 in classic TIFF, and an index `from` without a directory throws.
    PutAt(b, layout.nextPointers.at(from), to == 0 ? 0 : to == 1 ? layout.directories.at(0) : to, big ? 8 : 4);
    return b;
}

Bytes WithFirstDirectoryAt(uint64_t offset) {
    Bytes b = One(GreyPage());
    // The classic header is two bytes of byte order, two of version and then, at byte 4, the
    // four-byte offset of the first directory.
    PutAt(b, 4, offset, 4);
    return b;
}

Bytes WithEntryCount(uint16_t count) {
    TiffLayout layout;
    Bytes b = WriteTiff({GreyPage()}, false, &layout);
    // A directory opens with its two-byte entry count. The entries behind it stay as they were, so
    // a larger count makes the reader take the bytes after them for entries.
    PutAt(b, layout.directories[0], count, 2);
    return b;
}

TiffPage Tiled(uint32_t tileWidth, uint32_t tileLength) {
    // The strip fields (278 rows per strip, 273 offsets, 279 byte counts) have to go, or the page
    // would describe itself as both stripped and tiled. The 256 bytes of data would fill one sound
    // 16 by 16 tile of 8-bit grey, whatever size is claimed.
    TiffPage page = Without(Without(GreyPage(), 278), 273);
    page.fields.erase(279);
    page.tiled = true;
    page.fields[322] = {kLong, {tileWidth}};
    page.fields[323] = {kLong, {tileLength}};
    page.strips = {Bytes(256, 0x40)};
    return page;
}

// Builds the table on the first call and keeps it for the rest of the run, so the reference stays
// valid. The sets named first are shared by cases whose damage may surface at more than one point
// of the reading.
const std::vector<Kind>& Kinds() {
    const std::set<int32_t> unreadable = {KEL_ERR_FBADFMT, KEL_ERR_FEOF, KEL_ERR_FRDERR};
    const std::set<int32_t> noImage = {KEL_ERR_FUNSUPP};
    const std::set<int32_t> badFormat = {KEL_ERR_FBADFMT, KEL_ERR_COLOR, KEL_ERR_BITCOLOR};
    static const std::vector<Kind> kinds = {
        // The header and the chain of directories.
        {"Empty", [] { return Bytes{}; }, noImage, {}},
        {"CutInTheHeader", [] { return Cut(One(GreyPage()), 5); }, unreadable, {}},
        {"CutBeforeTheDirectory", [] { return Cut(One(GreyPage()), 100); }, unreadable, {}},
        {"CutInTheEntryCount", [] { return Cut(One(GreyPage()), 16 * 16 + 8 + 1); }, unreadable, {}},
        {"CutInTheEntries", [] { return Cut(One(GreyPage()), 16 * 16 + 8 + 40); }, unreadable, {}},
        {"CutInTheLastOfThreeDirectories",
         [] {
             // The two pages before the cut are whole, yet the file must still be refused: 0 is
             // not among the codes.
             Bytes b = Pages(3);
             return Cut(b, b.size() - 30);
         },
         unreadable,
         {}},
        // libtiff takes a pointer to the next directory that it cannot read for the end of the chain.
        {"CutInANextDirectoryPointer",
         [] {
             TiffLayout layout;
             Bytes b = WriteTiff({GreyPage(), GreyPage(), GreyPage()}, false, &layout);
             // Keeps two of the four bytes of the second directory's pointer. Both directories
             // before the cut are complete, so taking this for a normal end would silently lose
             // the third page.
             return Cut(b, layout.nextPointers[1] + 2);
         },
         {KEL_ERR_FEOF},
         {"pointer to the next directory"}},
        {"BadMagic",
         [] {
             Bytes b = One(GreyPage());
             // Spoils the second letter of the byte order mark, so the file no longer opens as a
             // TIFF.
             b[1] = 'X';
             return b;
         },
         noImage,
         {}},
        {"BadVersion",
         [] {
             Bytes b = One(GreyPage());
             // The version is 42 in classic TIFF and 43 in BigTIFF, low byte first here, so 41 is
             // neither.
             b[2] = 41;
             return b;
         },
         noImage,
         {}},
        {"DirectoryPastTheEnd", [] { return WithFirstDirectoryAt(0x7FFFFFF0); }, unreadable, {}},
        {"DirectoryAtOffsetZero", [] { return WithFirstDirectoryAt(0); }, unreadable, {}},
        {"DirectoryLoopsToItself", [] { return Chained(1, 0, 1); }, unreadable, {}},
        {"DirectoryLoopsBackFromTheThird", [] { return Chained(3, 2, 1); }, unreadable, {}},
        {"FFFFEntries", [] { return WithEntryCount(0xFFFF); }, unreadable, {}},
        {"NoEntries", [] { return WithEntryCount(0); }, unreadable, {}},
        // The size of the page.
        {"WidthZero",
         [] {
             return One(With(GreyPage(), 256, {kLong, {0}}));
         },
         unreadable,
         {}},
        {"LengthZero",
         [] {
             return One(With(GreyPage(), 257, {kLong, {0}}));
         },
         unreadable,
         {}},
        {"WidthHuge",
         [] {
             return One(With(GreyPage(), 256, {kLong, {300000}}));
         },
         {KEL_ERR_IMAGETOOWIDE},
         {"width", "300000", "262144"}},
        {"LengthHuge",
         [] {
             // Rows per strip is raised along with the length, so the page still needs just one
             // strip and the length alone is out of range.
             return One(With(With(GreyPage(), 257, {kLong, {300000}}), 278, {kLong, {300000}}));
         },
         {KEL_ERR_IMAGETOOLONG},
         {"length", "300000", "262144"}},
        {"LengthBeyondTheStrips",
         [] {
             // Here rows per strip is left alone, so the one strip falls far short of the rows
             // claimed. The length also exceeds the largest signed 32-bit value, 2147483647.
             return One(With(GreyPage(), 257, {kLong, {4000000000u}}));
         },
         unreadable,
         {}},
        {"PageBytesHuge",
         [] {
             // Each side is below the limit of 262144, so only the product can be refused: 200000
             // x 200000 x 3 samples of one byte are 120000000000 bytes against 536870912. The
             // product does not fit in 32 bits, and the text must show it unwrapped.
             return One(
                 With(With(With(GreyPage(), 256, {kLong, {200000}}), 257, {kLong, {200000}}), 277, {kShort, {3}}));
         },
         {KEL_ERR_VALUE_AT_MOST},
         {"120000000000", "536870912"}},
        // Strips.
        {"StripOffsetPastTheEnd",
         [] {
             return One(With(GreyPage(), 273, {kLong, {0x7FFFFF00}}));
         },
         unreadable,
         {}},
        // The bytes the page needs are there: libtiff reads no more than those.
        {"StripByteCountPastTheEnd",
         [] {
             return One(With(GreyPage(), 279, {kLong, {0x7FFFFF00}}));
         },
         {0},
         {}},
        // libtiff estimates the count of a single uncompressed strip from the page size.
        {"StripByteCountZero",
         [] {
             return One(With(GreyPage(), 279, {kLong, {0}}));
         },
         {0},
         {}},
        {"NoStripOffsets",
         [] {
             TiffPage page = GreyPage();
             page.omitOffsets = true;
             return One(page);
         },
         unreadable,
         {}},
        // One uncompressed strip for four: libtiff takes the strip whole when it holds every row.
        {"FewerStripsThanRows",
         [] {
             // The 16 rows at 4 to a strip call for four strips, and the file lists one.
             return One(With(GreyPage(), 278, {kLong, {4}}));
         },
         {0, KEL_ERR_NOSTRIPOFFSET, KEL_ERR_FBADFMT},
         {}},
        {"FewerStripsThanRowsCompressed",
         [] {
             // A compressed strip's length does not show how many rows it holds, and this one is
             // noise as well, so reading the page whole is not an allowed outcome.
             TiffPage page = With(Corrupt(8), 278, {kLong, {4}});
             return One(page);
         },
         {KEL_ERR_NOSTRIPOFFSET, KEL_ERR_FBADFMT, KEL_ERR_FRDERR},
         {}},
        {"RowsPerStripZero",
         [] {
             return One(With(GreyPage(), 278, {kLong, {0}}));
         },
         {0, KEL_ERR_FBADFMT},
         {}},
        {"RowsPerStripBeyondTheLength",
         [] {
             // This is the default TIFF gives the field, 2^32 - 1, and means that one strip holds
             // the whole page, so the file must be read. Rounding up by adding it to the length
             // would overflow 32 bits.
             return One(With(GreyPage(), 278, {kLong, {0xFFFFFFFFu}}));
         },
         {0},
         {}},
        // Samples, bits and photometric.
        {"BitsZero",
         [] {
             return One(With(GreyPage(), 258, {kShort, {0}}));
         },
         badFormat,
         {}},
        {"Bits64",
         [] {
             return One(With(GreyPage(), 258, {kShort, {64}}));
         },
         {KEL_ERR_BITCOLOR},
         {"64", "16"}},
        {"Bits65535",
         [] {
             return One(With(GreyPage(), 258, {kShort, {65535}}));
         },
         {KEL_ERR_BITCOLOR, KEL_ERR_FBADFMT},
         {}},
        {"SamplesZero",
         [] {
             return One(With(GreyPage(), 277, {kShort, {0}}));
         },
         badFormat,
         {}},
        {"SamplesThousand",
         [] {
             return One(With(GreyPage(), 277, {kShort, {1000}}));
         },
         badFormat,
         {}},
        // libtiff reads such a page as grey (with a warning).
        {"PaletteWithoutColourMap",
         [] {
             return One(With(GreyPage(), 262, {kShort, {3}}));
         },
         {0, KEL_ERR_FBADFMT, KEL_ERR_COLOR},
         {}},
        {"UnknownPhotometric",
         [] {
             return One(With(GreyPage(), 262, {kShort, {99}}));
         },
         badFormat,
         {}},
        {"YCbCrSubsamplingZero",
         [] {
             // Three samples, three bit depths and 16 x 16 x 3 = 768 bytes of data agree with each
             // other, which leaves the zero subsampling factors in tag 530 as the damage. A reader
             // that divides by them would crash the child.
             TiffPage page = With(With(GreyPage(), 262, {kShort, {6}}), 277, {kShort, {3}});
             page.fields[258] = {kShort, {8, 8, 8}};
             page.fields[530] = {kShort, {0, 0}};
             page.strips = {Bytes(16 * 16 * 3, 0x80)};
             return One(page);
         },
         badFormat,
         {}},
        // Compression and encoded data.
        {"UnknownCompression",
         [] {
             return One(With(GreyPage(), 259, {kShort, {50001}}));
         },
         {KEL_ERR_BADCOMP},
         {}},
        {"CorruptLzwData", [] { return One(Corrupt(5)); }, {KEL_ERR_FRDERR}, {}},
        {"CorruptDeflateData", [] { return One(Corrupt(8)); }, {KEL_ERR_FRDERR}, {}},
        {"CorruptG4Data", [] { return One(Corrupt(4, true)); }, {KEL_ERR_FRDERR}, {}},
        {"CorruptG3Data", [] { return One(Corrupt(3, true)); }, {KEL_ERR_FRDERR}, {}},
        {"CorruptJpegData", [] { return One(Corrupt(7)); }, {KEL_ERR_FRDERR, KEL_ERR_FBADFMT}, {}},
        // Tiles.
        {"TileWidthZero", [] { return One(Tiled(0, 16)); }, unreadable, {}},
        {"TileHuge",
         [] { return One(Tiled(0x40000000, 0x40000000)); },
         {KEL_ERR_IMAGETOOWIDE},
         {"tile width", "1073741824", "262144"}},
        // Fields a reader may set aside.
        {"UnknownFieldType",
         [] {
             // Field type 99 is not defined in TIFF, and the tag is not one needed to show the
             // page, so the page must still be read.
             return One(With(GreyPage(), 40000, {99, {1}}));
         },
         {0},
         {}},
        {"TextCountPastTheEnd",
         [] {
             TiffLayout layout;
             // The text takes seven bytes with its closing zero, more than the four an entry can
             // hold itself, so the entry stores an offset to it.
             Bytes b = WriteTiff({With(GreyPage(), 269, {kAscii, {'a', 'b', 'c', 'd', 'e', 'f', 0}})}, false, &layout);
             // The document name (tag 269 is the first entry past the fixed ones) claims 2^31 bytes.
             const size_t dir = layout.directories[0];
             // Walks the 12-byte entries after the two-byte entry count; the low byte of the count
             // is enough for so few. An entry is tag (2), type (2), count (4) and value (4), so
             // the count lies 4 bytes in. Tag 269 is stored low byte first, as 13 and 1.
             for (size_t i = 0; i < b[dir]; ++i)
                 if (b[dir + 2 + 12 * i] == (269 & 0xFF) && b[dir + 3 + 12 * i] == (269 >> 8))
                     PutAt(b, dir + 2 + 12 * i + 4, 0x80000000u, 4);
             return b;
         },
         {0, KEL_ERR_FBADFMT},
         {}},
        // BigTIFF.
        {"BigTiffSound", [] { return WriteTiff({GreyPage()}, true); }, {0}, {}},
        {"BigTiffBadOffsetSize",
         [] {
             Bytes b = WriteTiff({GreyPage()}, true);
             // Byte 4 of a BigTIFF header gives the size of its offsets, which must be 8.
             b[4] = 16;
             return b;
         },
         {KEL_ERR_FBADFMT, KEL_ERR_FUNSUPP},
         {}},
        {"BigTiffDirectoryPastTheEnd",
         [] {
             Bytes b = WriteTiff({GreyPage()}, true);
             // BigTIFF keeps the first directory's offset in 8 bytes at byte 8. The low 32 bits of
             // 2^40 are zero, so a reader that shortened the offset would look at the start of the
             // file instead.
             PutAt(b, 8, 1ull << 40, 8);
             return b;
         },
         unreadable,
         {}},
        {"BigTiffDirectoryLoop", [] { return Chained(2, 1, 1, true); }, unreadable, {}},
        // Many pages.
        {"TwoThousandPages", [] { return Pages(2000); }, {0}, {}},
    };
    return kinds;
}

// Opens the file and reads every row of every page; answers the first failure (0 when all was
// read), its text, and the page count.
struct Outcome {
    int32_t code = 0;
    // Stays 0 when the file does not open, and holds the negative code when counting the pages
    // fails.
    int32_t pages = 0;
    std::string text;
};

Outcome ReadEverything(const std::string& path) {
    // Declared before the document is opened, so it is destroyed only after KelIFFree has run.
    TestEnvironment env;
    Outcome outcome;
    KelIFDocRef doc = 0;
    outcome.code = OpenDocument(env.Get(), path, KEL_IF_OPEN_READ, doc);
    if (outcome.code == 0) outcome.pages = KelIFDocPageCount(doc);
    // A negative count is an error code. Moving it to code makes the next line fetch its text and
    // keeps the page loop from running.
    if (outcome.pages < 0) outcome.code = outcome.pages;
    if (outcome.code != 0) outcome.text = ErrorText(doc);
    // ReadPage changes outcome.code, and the loop condition tests it, so reading stops at the
    // first page that fails and that page's code and text are kept.
    for (int32_t p = 0; p < outcome.pages && outcome.code == 0; ++p) ReadPage(doc, p, outcome.code, &outcome.text);
    if (outcome.code == 0) outcome.text = ErrorText(doc);
    // Reached on every path, and only after the text has been copied into the outcome.
    KelIFFree(doc);
    return outcome;
}

class MalformedTiff : public ::testing::TestWithParam<Kind> {};

}  // namespace

TEST_P(MalformedTiff, GivesATypedErrorOrIsReadWithinBounds) {
    const Kind& kind = GetParam();
    TempFolder folder;
    const std::string path = (folder / "damaged.tif").string();
    // Made in the parent, so that building the file does not count towards the child's time and
    // memory.
    const Bytes bytes = kind.make();
    // The stream is a temporary that closes at the end of this statement, so the whole file is
    // written before the child opens it.
    std::ofstream(path, std::ios::binary)
        .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // In a child, so that its peak memory is its own; the report is "code pages text".
    const ChildResult child = RunInChild([&](int fd) {
        const Outcome outcome = ReadEverything(path);
        // The text goes last because it may contain spaces itself; the two numbers before it can
        // then be split off without quoting.
        WriteReport(fd, std::to_string(outcome.code) + " " + std::to_string(outcome.pages) + " " + outcome.text);
        return 0;
    });
    // The child exits with 0 even when the file is refused, so anything else means that it crashed
    // or was stopped. Its report could not be relied on then, hence an assertion that ends the
    // test.
    ASSERT_TRUE(child.exited && child.exitCode == 0) << "signal " << child.signal << ": " << child.report;
    char* rest = nullptr;
    const auto code = static_cast<int32_t>(std::strtol(child.report.c_str(), &rest, 10));
    // The first call left rest at the space after the code, and strtol skips that space. From "0 3
    // some text" it reads 3 and leaves " some text", from which the next line drops one space.
    const long pages = std::strtol(rest, &rest, 10);
    const std::string text = *rest == ' ' ? rest + 1 : rest;
    EXPECT_EQ(kind.codes.count(code), 1u) << "code " << code << ": " << text;
    if (code != 0) {
        EXPECT_FALSE(text.empty()) << "an error says what went wrong";
    }
    for (const std::string& word : kind.words) EXPECT_NE(text.find(word), std::string::npos) << text;
    // Sanitizers add memory of their own, so the bound of 65536 KiB is checked only in builds
    // without them.
    if (!kSanitized) {
        EXPECT_LT(child.peakKiB, 64 * 1024) << "KiB above the child's start";
    }
    // The expectations above do not end the test, so a file that fails one of them still gets its
    // figure.
    Figure("malformed | %s | %zu bytes | %d | %ld pages | %.1f ms | %ld KiB | %s", kind.name, bytes.size(), code, pages,
           child.milliseconds, child.peakKiB, text.c_str());
}

// The name of a Kind becomes the last part of the test's name. GoogleTest accepts only letters,
// digits and underscores there and wants no name twice, which a new case has to respect.
INSTANTIATE_TEST_SUITE_P(Kinds, MalformedTiff, ::testing::ValuesIn(Kinds()),
                         [](const ::testing::TestParamInfo<Kind>& param) { return std::string(param.param.name); });
