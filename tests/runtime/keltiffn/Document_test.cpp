// Documents by file name: open attributes, detected file types, page tags, appending, the checks
// on pages to write, notifications, and what libtiff's own tools read in the files.
#include "KeltiffnTestSupport.h"
#include "support/TempFolder.h"

#include <tiffio.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <numeric>
#include <thread>

using namespace Kelvane::Testing;

namespace {

// Fixture for documents in a temporary folder. Open records the handle it returns in m_Docs and
// TearDown frees them all, so a test may leave documents open or stop at a failed ASSERT without
// cleaning up. WriteTiff uses the same path to prepare a file and closes it, so the test can open
// it again.
class Documents : public ::testing::Test {
protected:
    // Runs before the fixture's members are destroyed, so the folder and the environment still
    // exist while open documents are closed by their free.
    void TearDown() override {
        for (const KelIFDocRef doc : m_Docs) KelIFFree(doc);
    }
    // A document open on `file` of the folder; freed at the end of the test.
    KelIFDocRef Open(const std::string& file, int32_t attributes, int32_t expected = 0, int32_t fileType = 0) {
        KelIFDocRef doc = 0;
        // The expected code is part of the call, so a test of a refusal passes the error it wants.
        // On a mismatch the document's own error text is printed.
        EXPECT_EQ(OpenDocument(m_Env.Get(), Path(file), attributes, doc, nullptr, fileType), expected)
            << ErrorText(doc);
        // Recorded whatever the open answered: a refused document keeps a live handle, which tests
        // use to read its error text or to try KelIFDocOpen again.
        m_Docs.push_back(doc);
        return doc;
    }
    std::string Path(const std::string& file) const { return (m_Folder / file).string(); }
    void WriteTiff(const std::string& file, const std::vector<TestPage>& pages) {
        const KelIFDocRef doc = Open(file, KEL_IF_OPEN_CREATE);
        // An ASSERT in a helper returns from the helper alone. The calling test is marked as
        // failed but goes on, so its later checks may fail as a consequence.
        for (const TestPage& page : pages) ASSERT_EQ(WritePage(doc, page), 0) << ErrorText(doc);
        ASSERT_EQ(KelIFDocClose(doc), 0) << ErrorText(doc);
    }

    TestEnvironment m_Env;
    TempFolder m_Folder;
    // Plain handles: destroying the vector frees no document, which is why TearDown has to.
    std::vector<KelIFDocRef> m_Docs;
};

// One sample of one bit, so the default 320 pixels pack into 40 bytes a row and 200 rows into
// 8000. Tests call it again with the same seed to get the expected pixels, so equal arguments must
// give equal pages.
TestPage Bilevel(uint32_t seed, uint32_t width = 320) {
    return TestPage::Make(width, 200, 1, 1, 0, KEL_IF_COMPRESSION_CCITT_G4, seed);
}

}  // namespace

// Writes a page through the raw page calls instead of WritePage, so that the tags are exactly
// those set here. Compression and resolution unit are left out on purpose of the later checks,
// which read back the values filled in for them.
TEST_F(Documents, PageTagsAreWrittenAndReadWithTheirTiffNumbers) {
    const KelIFDocRef doc = Open("tags.tif", KEL_IF_OPEN_CREATE);
    KelIFPageRef page = 0;
    ASSERT_EQ(KelIFPageOpen(doc, &page, 0, KEL_IF_MODE_CREATE), 0);
    const KeltListRef tags = KelIFPageTags(page);
    const TestPage pixels = Bilevel(1);
    SetLong(tags, KEL_IF_TAG_IMAGE_WIDTH, 320);
    SetLong(tags, KEL_IF_TAG_IMAGE_LENGTH, 200);
    SetLong(tags, KEL_IF_TAG_PHOTOMETRIC, 0, KELT_SHORT);
    SetRational(tags, KEL_IF_TAG_X_RESOLUTION, 600, 1);
    SetRational(tags, KEL_IF_TAG_Y_RESOLUTION, 300, 1);
    // Fill order 2 means least significant bit first within the file's bytes. The rows handed over
    // below are still in the usual order, and the same bytes must come back.
    SetLong(tags, KEL_IF_TAG_FILL_ORDER, 2, KELT_SHORT);
    SetLong(tags, KEL_IF_TAG_ORIENTATION, 1, KELT_SHORT);
    SetText(tags, KEL_IF_TAG_SOFTWARE, "Kelvane tests");
    SetText(tags, KEL_IF_TAG_DATE_TIME, "2026:12:24 10:00:00");
    // The umlaut is outside ASCII, so this name takes the Unicode path checked below, unlike the
    // other text tags here.
    SetText(tags, KEL_IF_TAG_DOCUMENT_NAME, "Akte Müller");
    SetText(tags, KEL_IF_TAG_PAGE_NAME, "Seite 1");
    ASSERT_EQ(KelIFPageWriteRows(page, 200, pixels.pixels.data(), pixels.pixels.size()), 0) << ErrorText(doc);
    ASSERT_EQ(KelIFPageClose(page), 0) << ErrorText(doc);
    ASSERT_EQ(KelIFDocClose(doc), 0);

    const KelIFDocRef back = Open("tags.tif", KEL_IF_OPEN_READ);
    ASSERT_EQ(KelIFPageOpen(back, &page, 0, KEL_IF_MODE_READ), 0);
    const KeltListRef read = KelIFPageTags(page);
    EXPECT_EQ(GetLong(read, KEL_IF_TAG_COMPRESSION), KEL_IF_COMPRESSION_CCITT_G4) << "the default for bilevel";
    EXPECT_EQ(GetLong(read, KEL_IF_TAG_FILL_ORDER), 2);
    // No unit was set above; 2 is TIFF's number for inch.
    EXPECT_EQ(GetLong(read, KEL_IF_TAG_RESOLUTION_UNIT), 2);
    // One rational fills two integers, numerator then denominator, so a count of 1 needs room for
    // two: 600/1 arrives as {600, 1}.
    int32_t resolution[2] = {};
    EXPECT_EQ(KeltTagGetData(KeltListFind(read, KEL_IF_TAG_X_RESOLUTION), 0, KELT_RATIONAL, 1, resolution), 1);
    EXPECT_EQ(resolution[0], 600);
    EXPECT_EQ(resolution[1], 1);
    EXPECT_EQ(GetText(read, KEL_IF_TAG_SOFTWARE), "Kelvane tests");
    EXPECT_EQ(GetText(read, KEL_IF_TAG_DATE_TIME), "2026:12:24 10:00:00");
    EXPECT_EQ(GetText(read, KEL_IF_TAG_PAGE_NAME), "Seite 1");
    const KeltTagRef name = KeltListFind(read, KEL_IF_TAG_DOCUMENT_NAME);
    int32_t flags = 0, units = 0;
    KeltTagGetFlags(name, &flags);
    // Masked to the two flags of interest, both of which must be set; other flags may be present
    // without failing the test.
    EXPECT_EQ(flags & (KELT_FLAG_UNICODE | KELT_FLAG_ORIGINAL), KELT_FLAG_UNICODE | KELT_FLAG_ORIGINAL);
    KeltTagUnicodeGetCount(name, &units);
    // Sized from the reported count, so the comparison below also checks that count: it must be
    // the 11 UTF-16 units of the name, with no terminator included.
    std::u16string text(static_cast<size_t>(units), u'\0');
    KeltTagGetData(name, 0, KELT_UNICODE, units, text.data());
    EXPECT_EQ(text, u"Akte Müller");
    std::vector<uint8_t> rows(pixels.pixels.size());
    ASSERT_EQ(KelIFPageReadRows(page, 0, 200, rows.data(), rows.size()), 0);
    EXPECT_TRUE(rows == pixels.pixels) << "data comes most significant bit first whatever the fill order";
    EXPECT_EQ(KelIFPageClose(page), 0);
}

TEST_F(Documents, RowsReadInAnyOrderAndPagesInAnyOrder) {
    std::vector<TestPage> pages;
    // Width and seed both change with the page number, from 64 to 103 pixels, so a page mistaken
    // for another differs in row size as well as in content.
    for (uint32_t i = 0; i < 40; ++i) pages.push_back(TestPage::Make(64 + i, 300, 1, 8, 1, KEL_IF_COMPRESSION_LZW, i));
    WriteTiff("many.tif", pages);
    const KelIFDocRef doc = Open("many.tif", KEL_IF_OPEN_READ);
    ASSERT_EQ(KelIFDocPageCount(doc), 40);
    std::vector<int32_t> order(40);
    std::iota(order.begin(), order.end(), 0);
    std::reverse(order.begin(), order.end());
    // The reversed list 39..0 is turned by 17 places, giving 22 down to 0 and then 39 down to 23:
    // backward steps plus one long jump forward.
    std::rotate(order.begin(), order.begin() + 17, order.end());
    for (const int32_t number : order) {
        const TestPage& page = pages[static_cast<size_t>(number)];
        KelIFPageRef handle = 0;
        ASSERT_EQ(KelIFPageOpen(doc, &handle, number, KEL_IF_MODE_READ), 0);
        std::vector<uint8_t> row(page.RowBytes());
        // Starts at the last row, jumps back to the first, reads two neighbours and goes back
        // again. Reading backward in LZW data cannot simply continue the decoding, so earlier rows
        // have to be reached anew.
        for (const int32_t y : {299, 0, 150, 151, 7}) {
            ASSERT_EQ(KelIFPageReadRows(handle, y, 1, row.data(), row.size()), 0) << ErrorText(doc);
            ASSERT_EQ(0, std::memcmp(row.data(), page.pixels.data() + size_t(y) * page.RowBytes(), row.size()))
                << "page " << number << " row " << y;
        }
        // Row 299 plus 2 rows ends at 301, past the 300 of the page. The size passed would be
        // enough for two rows, so the range is what gets refused; the refusal must come before any
        // copying, as the vector holds a single row.
        EXPECT_EQ(KelIFPageReadRows(handle, 299, 2, row.data(), row.size() * 2), KEL_ERR_PARAM);
        // The opposite case: rows 0 and 1 exist, but the buffer has room for one.
        EXPECT_EQ(KelIFPageReadRows(handle, 0, 2, row.data(), row.size()), KEL_ERR_TOOSMALL);
        EXPECT_EQ(KelIFPageClose(handle), 0);
        EXPECT_EQ(KelIFPageClose(handle), KEL_ERR_HANDLE) << "a closed page is stale";
    }
}

TEST_F(Documents, OpenDetectsTheFileTypeAndStoresIt) {
    // The extension says nothing about the format, so the type is passed explicitly. Without it a
    // create under such a name is refused, as the next test shows.
    const KelIFDocRef png = Open("picture.dat", KEL_IF_OPEN_CREATE, 0, KEL_IF_FILETYPE_PNG);
    ASSERT_EQ(WritePage(png, TestPage::Make(31, 17, 3, 8, 2, 0, 4)), 0) << ErrorText(png);
    EXPECT_EQ(WritePage(png, TestPage::Make(31, 17, 3, 8, 2, 0, 4)), KEL_ERR_NOTMULTIPAGE);
    ASSERT_EQ(KelIFDocClose(png), 0);
    // The caller claims TIFF while the content is PNG: the content wins, and the document's file
    // type tag is overwritten with what was found.
    const KelIFDocRef back = Open("picture.dat", KEL_IF_OPEN_READ, 0, KEL_IF_FILETYPE_TIFF);
    EXPECT_EQ(GetLong(KelIFDocTags(back), KEL_IF_TAG_FILE_TYPE), KEL_IF_FILETYPE_PNG);
    EXPECT_EQ(KelIFDocPageCount(back), 1);
    int32_t code = 0;
    // Page numbers start at 0, so 1 asks for a second page in a file that has one.
    ReadPage(back, 1, code);
    EXPECT_EQ(code, KEL_ERR_NOTFOUND);
    EXPECT_NE(ErrorText(back).find("has 1 pages"), std::string::npos) << ErrorText(back);
}

TEST_F(Documents, RefusesWhatCannotBeOpenedOrWritten) {
    Open("missing.tif", KEL_IF_OPEN_READ, KEL_ERR_NOTFOUND);
    Open("nameless.dat", KEL_IF_OPEN_CREATE, KEL_ERR_FILETYPE_UNAVAILABLE);
    { std::ofstream(Path("text.tif")) << "no image at all"; }
    // The stream above ends with its statement, which puts the text on disk before the open looks
    // at it.
    Open("text.tif", KEL_IF_OPEN_READ, KEL_ERR_FUNSUPP);
    // A new document without any tags has no file name to open, and calls that need an open file
    // answer that it is not open.
    KelIFDocRef unnamed = 0;
    ASSERT_EQ(KelIFNew(&unnamed, m_Env.Get()), 0);
    m_Docs.push_back(unnamed);
    EXPECT_EQ(KelIFDocOpen(unnamed), KEL_ERR_PARAM);
    EXPECT_EQ(KelIFDocPageCount(unnamed), KEL_ERR_NOTOPEN);

    // The refusals that follow all hit one document, which must stay usable: none of them may add
    // a page, as the count of 0 further down confirms.
    const KelIFDocRef doc = Open("checks.tif", KEL_IF_OPEN_CREATE);
    KelIFPageRef page = 0;
    EXPECT_EQ(KelIFPageOpen(doc, &page, 0, KEL_IF_MODE_READ), KEL_ERR_ACCESS);
    EXPECT_EQ(KelIFPageOpen(doc, &page, 0, KEL_IF_MODE_OVERWRITE), KEL_ERR_NOFUNC);
    EXPECT_EQ(WritePage(doc, TestPage::Make(40, 40, 1, 8, 1, KEL_IF_COMPRESSION_JPEG, 0)), KEL_ERR_FMTNOTALLOWED)
        << "JPEG in TIFF is hidden";
    EXPECT_EQ(WritePage(doc, TestPage::Make(40, 40, 1, 8, 1, KEL_IF_COMPRESSION_CCITT_G4, 0)), KEL_ERR_BADCOMP);
    std::string text;
    EXPECT_EQ(WritePage(doc, TestPage::Make(40, 40, 1, 16, 1, 0, 0), &text), KEL_ERR_COLOR);
    EXPECT_NE(text.find("bits 16"), std::string::npos) << text;
    // One row of 300000 single bits is about 37 KB, so the width limit is reached without a large
    // buffer.
    EXPECT_EQ(WritePage(doc, TestPage::Make(300000, 1, 1, 1, 0, 0, 0), &text), KEL_ERR_IMAGETOOWIDE);
    EXPECT_NE(text.find("300000 exceeds the limit 262144"), std::string::npos) << text;

    // A page closed before all its rows arrived is not added, and the file stays whole.
    ASSERT_EQ(KelIFPageOpen(doc, &page, 0, KEL_IF_MODE_APPEND), 0);
    const KeltListRef tags = KelIFPageTags(page);
    // 16 pixels of one bit make 2 bytes a row, so the 8 bytes of `rows` cover all 4 rows. Both
    // writes below therefore pass enough data, and the row count alone decides.
    SetLong(tags, KEL_IF_TAG_IMAGE_WIDTH, 16);
    SetLong(tags, KEL_IF_TAG_IMAGE_LENGTH, 4);
    SetLong(tags, KEL_IF_TAG_PHOTOMETRIC, 0);
    const uint8_t rows[8] = {};
    ASSERT_EQ(KelIFPageWriteRows(page, 3, rows, sizeof rows), 0);
    // Three rows are already in, and 3 + 2 exceeds the length of 4. The refused call must not
    // count as progress: the close still finds the page incomplete.
    EXPECT_EQ(KelIFPageWriteRows(page, 2, rows, sizeof rows), KEL_ERR_PARAM) << "more rows than the page has";
    EXPECT_EQ(KelIFPageClose(page), KEL_ERR_NOTDONE);
    EXPECT_EQ(KelIFDocPageCount(doc), 0);
    ASSERT_EQ(WritePage(doc, Bilevel(2)), 0);
    EXPECT_EQ(KelIFDocPageCount(doc), 1);
    ASSERT_EQ(KelIFDocClose(doc), 0);
    // Opened afresh, so the count comes from the file and not from the state of the writing
    // document.
    EXPECT_EQ(KelIFDocPageCount(Open("checks.tif", KEL_IF_OPEN_READ)), 1);
}

TEST_F(Documents, AppendKeepsThePagesAndAddsNewOnes) {
    WriteTiff("append.tif", {Bilevel(0), Bilevel(1)});
    const KelIFDocRef doc = Open("append.tif", KEL_IF_OPEN_WRITE | KEL_IF_OPEN_APPEND);
    EXPECT_EQ(KelIFDocPageCount(doc), 2);
    ASSERT_EQ(WritePage(doc, TestPage::Make(100, 50, 3, 8, 2, KEL_IF_COMPRESSION_DEFLATE, 3)), 0) << ErrorText(doc);
    ASSERT_EQ(KelIFDocClose(doc), 0);
    const KelIFDocRef back = Open("append.tif", KEL_IF_OPEN_READ);
    ASSERT_EQ(KelIFDocPageCount(back), 3);
    int32_t code = 0;
    // The old page is compared with a newly made one of the same seed, which shows that appending
    // left its pixels alone and did not merely keep the count.
    EXPECT_TRUE(ReadPage(back, 1, code).pixels == Bilevel(1).pixels);
    EXPECT_EQ(ReadPage(back, 2, code).samples, 3);
    EXPECT_EQ(code, 0);
}

// Write access keeps an existing file's pages; only the create attribute replaces the file.
struct WriteOpenCase {
    // Becomes the last part of the test's name, so it must be unique in the list and made of
    // letters and digits.
    const char* name;
    int32_t attributes;
    // Pages of the three-page file still there after the open. It also tells the test which page
    // must then come first.
    int32_t pagesKept;
};
class WriteOpens : public Documents, public ::testing::WithParamInterface<WriteOpenCase> {};
TEST_P(WriteOpens, KeepTheFilesPagesUnlessTheyCreate) {
    WriteTiff("kept.tif", {Bilevel(0), Bilevel(1), Bilevel(2)});
    const KelIFDocRef doc = Open("kept.tif", GetParam().attributes);
    EXPECT_EQ(KelIFDocPageCount(doc), GetParam().pagesKept);
    ASSERT_EQ(WritePage(doc, Bilevel(3)), 0) << ErrorText(doc);
    ASSERT_EQ(KelIFDocClose(doc), 0) << ErrorText(doc);
    const KelIFDocRef back = Open("kept.tif", KEL_IF_OPEN_READ);
    ASSERT_EQ(KelIFDocPageCount(back), GetParam().pagesKept + 1);
    int32_t code = 0;
    // With 3 pages kept, page 0 is still the old one of seed 0. With none kept, the page just
    // written, seed 3, has become page 0.
    EXPECT_TRUE(ReadPage(back, 0, code).pixels == Bilevel(GetParam().pagesKept == 0 ? 3 : 0).pixels);
    EXPECT_EQ(code, 0) << ErrorText(back);
}
INSTANTIATE_TEST_SUITE_P(
    Attributes, WriteOpens,
    ::testing::Values(WriteOpenCase{"ReadWrite", KEL_IF_OPEN_READWRITE, 3},
                      WriteOpenCase{"Write", KEL_IF_OPEN_WRITE, 3},
                      WriteOpenCase{"ReadWriteAppend", KEL_IF_OPEN_READWRITE | KEL_IF_OPEN_APPEND, 3},
                      WriteOpenCase{"Create", KEL_IF_OPEN_CREATE, 0},
                      WriteOpenCase{"ReadWriteCreate", KEL_IF_OPEN_READWRITE | KEL_IF_OPEN_CREATE, 0}),
    [](const ::testing::TestParamInfo<WriteOpenCase>& row) { return std::string(row.param.name); });

TEST_F(Documents, InsertNotificationReportsEachAddedPage) {
    struct Seen {
        std::vector<int32_t> positions;
        KelIFDocRef doc = 0;
    } seen;
    const KelIFDocRef doc = Open("notified.tif", KEL_IF_OPEN_CREATE);
    // Zeroed first, so that callbacks not set here are null.
    KelIFNotifyStruct notify{};
    // A lambda without captures converts to the plain function pointer the table needs, so its
    // state has to arrive through `user`.
    notify.insertNotify = [](void* user, KelIFDocRef from, int32_t pos) {
        auto* s = static_cast<Seen*>(user);
        s->doc = from;
        s->positions.push_back(pos);
        KelIFDocPageCount(from);  // calling back into the document from the callback is allowed
    };
    notify.user = &seen;
    ASSERT_EQ(KelIFSetNotifyFns(doc, &notify), 0);
    ASSERT_EQ(WritePage(doc, Bilevel(0)), 0);
    ASSERT_EQ(WritePage(doc, Bilevel(1)), 0);
    EXPECT_EQ(seen.positions, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(seen.doc, doc);
}

TEST_F(Documents, IccProfileStaysInTheFileUntilAsked) {
    const std::array<uint8_t, 300> profile = [] {
        std::array<uint8_t, 300> bytes{};
        // The factor 7 shares no divisor with 256, so values repeat only after 256 bytes, and data
        // read from a slightly wrong offset does not match. Byte 37, for example, is 259 mod 256 =
        // 3.
        for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i * 7);
        return bytes;
    }();
    {
        // Written with libtiff directly, so the file does not depend on the library being tested.
        TIFF* tif = TIFFOpen(Path("icc.tif").c_str(), "w");
        ASSERT_NE(tif, nullptr);
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8u);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 2u);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
        // TIFFSetField takes variable arguments, which nothing converts to the expected type: the
        // count must be passed as exactly 32 bits, not as size_t.
        TIFFSetField(tif, TIFFTAG_ICCPROFILE, uint32_t{profile.size()}, profile.data());
        uint8_t rows[16] = {};
        TIFFWriteEncodedStrip(tif, 0, rows, sizeof rows);
        TIFFClose(tif);
    }
    const KelIFDocRef doc = Open("icc.tif", KEL_IF_OPEN_READ);
    KelIFPageRef page = 0;
    ASSERT_EQ(KelIFPageOpen(doc, &page, 0, KEL_IF_MODE_READ), 0) << ErrorText(doc);
    const KeltTagRef icc = KeltListFind(KelIFPageTags(page), KEL_IF_TAG_ICC_PROFILE);
    int32_t flags = 0, count = 0;
    KeltTagGetFlags(icc, &flags);
    KeltTagGetCount(icc, &count);
    // The profile's tag is marked as still on disk: its count is known, but its bytes have not
    // been loaded.
    EXPECT_NE(flags & KELT_FLAG_DISK, 0);
    EXPECT_EQ(count, 300);
    uint8_t bytes[400] = {};
    // The tag by itself cannot reach the file, so this call fails. KelIFPageGetData gets the page
    // as well and can fetch the bytes.
    EXPECT_EQ(KeltTagGetData(icc, 0, KELT_BYTE, 300, bytes), KEL_ERR_NOT_AVAILABLE);
    EXPECT_EQ(KelIFPageGetData(page, icc, 0, KELT_BYTE, 400, bytes), 300);
    EXPECT_EQ(0, std::memcmp(bytes, profile.data(), profile.size()));
    // Requests are cut at the end of the data: from 290 there are 300 - 290 = 10 bytes left,
    // whatever larger count is asked for.
    EXPECT_EQ(KelIFPageGetData(page, icc, 290, KELT_BYTE, 400, bytes), 10);
    EXPECT_EQ(KelIFPageGetData(page, KeltListFind(KelIFPageTags(page), KEL_IF_TAG_IMAGE_WIDTH), 0, KELT_BYTE, 1, bytes),
              KEL_ERR_PARAM);
    EXPECT_EQ(KelIFPageGetData(0, icc, 0, KELT_BYTE, 1, bytes), KEL_ERR_HANDLE);
}

TEST_F(Documents, LibtiffsOwnToolReadsTheMultiPageFile) {
    WriteTiff("tool.tif", {Bilevel(0), TestPage::Make(64, 64, 1, 8, 1, KEL_IF_COMPRESSION_LZW, 1),
                           TestPage::Make(64, 64, 3, 8, 2, KEL_IF_COMPRESSION_PACKBITS, 2)});
    // Error output is merged into the pipe, so that the search for errors at the end sees it too.
    // The deleter closes the pipe if the test stops early.
    std::unique_ptr<FILE, int (*)(FILE*)> tool(::popen(("tiffinfo " + Path("tool.tif") + " 2>&1").c_str(), "r"),
                                               ::pclose);
    ASSERT_NE(tool, nullptr);
    std::string output;
    char line[512];
    while (std::fgets(line, sizeof line, tool.get()) != nullptr) output += line;
    // Closed by hand to get the exit status; release() first, or the deleter would close the same
    // pipe a second time.
    const int status = ::pclose(tool.release());
    // 127 is the shell's answer for a command it cannot find, which says nothing about the file,
    // so the test is skipped.
    if (WEXITSTATUS(status) == 127) GTEST_SKIP() << "tiffinfo is not installed (package libtiff-tools)";
    EXPECT_EQ(status, 0) << output;
    size_t directories = 0;
    for (size_t at = output.find("TIFF Directory"); at != std::string::npos; at = output.find("TIFF Directory", at + 1))
        ++directories;
    EXPECT_EQ(directories, 3u) << output;
    EXPECT_NE(output.find("CCITT Group 4"), std::string::npos) << output;
    EXPECT_NE(output.find("Compression Scheme: LZW"), std::string::npos) << output;
    EXPECT_NE(output.find("Resolution: 300, 300 pixels/inch"), std::string::npos) << output;
    // Without its first letter the word matches both "Error" and "error".
    EXPECT_EQ(output.find("rror"), std::string::npos) << output;
}

namespace {

// Writes `page` with libtiff itself: tiled when `tile` is nonzero, as BigTIFF when `big`.
void WriteWithLibtiff(const std::string& path, const TestPage& page, uint32_t tile, bool big) {
    // Mode "w8" makes libtiff write BigTIFF, with 64-bit offsets; "w" gives the classic format.
    TIFF* tif = TIFFOpen(path.c_str(), big ? "w8" : "w");
    ASSERT_NE(tif, nullptr);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, page.width);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, page.length);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, page.bits);
    TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, page.samples);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, page.photometric);
    TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
    TIFFSetField(tif, TIFFTAG_COMPRESSION, static_cast<uint16_t>(page.compression));
    const size_t rowBytes = page.RowBytes();
    if (tile == 0) {
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, page.length);
        TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(page.pixels.data()),
                              static_cast<tmsize_t>(page.pixels.size()));
    } else {
        TIFFSetField(tif, TIFFTAG_TILEWIDTH, tile);
        TIFFSetField(tif, TIFFTAG_TILELENGTH, tile);
        // Whole bytes for the sizes in use: 64 pixels of 1 bit make 8 bytes, 16 pixels of 4 bits
        // also 8, 16 colour pixels 48.
        const size_t tileRowBytes = size_t(tile) * page.samples * page.bits / 8;
        std::vector<uint8_t> buffer(tileRowBytes * tile);
        for (uint32_t y = 0; y < page.length; y += tile)
            for (uint32_t x = 0; x < page.width; x += tile) {
                // libtiff takes whole tiles even at the edges. Clearing the buffer keeps the
                // previous tile's pixels out of the part beyond the image.
                std::fill(buffer.begin(), buffer.end(), uint8_t{0});
                const size_t offset = size_t(x) * page.samples * page.bits / 8;
                // Both directions are cut at the image's edge. For a grey page of 150 by 70 with
                // tiles of 32, the last tile starts at x 128 and y 64, and receives 22 bytes from
                // each of 6 rows.
                for (uint32_t r = 0; r < tile && y + r < page.length; ++r)
                    std::memcpy(buffer.data() + r * tileRowBytes, page.pixels.data() + (y + r) * rowBytes + offset,
                                std::min(tileRowBytes, rowBytes - offset));
                TIFFWriteTile(tif, buffer.data(), x, y, 0, 0);
            }
    }
    TIFFWriteDirectory(tif);
    TIFFClose(tif);
}

struct ForeignFile {
    const char* name;
    uint16_t samples, bits, photometric;
    int32_t compression;
    // Edge length of the square tiles, a multiple of 16 as TIFF requires; 0 writes the page as a
    // single strip.
    uint32_t tile;
    bool big;
};

// Found by GoogleTest through the type's namespace; otherwise a failure would print the raw bytes
// of the struct.
void PrintTo(const ForeignFile& file, std::ostream* out) { *out << file.name; }

class FilesOfOtherWriters : public ::testing::TestWithParam<ForeignFile> {};

}  // namespace

TEST_P(FilesOfOtherWriters, ReadPixelForPixel) {
    const ForeignFile file = GetParam();
    TestEnvironment env;
    TempFolder folder;
    const std::string path = (folder / "foreign.tif").string();
    // 150 by 70 is no multiple of any tile size in the list, so the tiled cases all have partly
    // filled tiles at the right and bottom edges.
    const TestPage page = TestPage::Make(150, 70, file.samples, file.bits, file.photometric, file.compression, 5);
    WriteWithLibtiff(path, page, file.tile, file.big);
    KelIFDocRef doc = 0;
    ASSERT_EQ(OpenDocument(env.Get(), path, KEL_IF_OPEN_READ, doc), 0) << ErrorText(doc);
    int32_t code = 0;
    const TestPage back = ReadPage(doc, 0, code);
    ASSERT_EQ(code, 0) << ErrorText(doc);
    EXPECT_TRUE(back.pixels == page.pixels);
    KelIFFree(doc);
}

INSTANTIATE_TEST_SUITE_P(Libtiff, FilesOfOtherWriters,
                         ::testing::Values(ForeignFile{"TiledGrey", 1, 8, 1, COMPRESSION_LZW, 32, false},
                                           ForeignFile{"TiledColour", 3, 8, 2, COMPRESSION_ADOBE_DEFLATE, 16, false},
                                           ForeignFile{"TiledBilevel", 1, 1, 0, COMPRESSION_PACKBITS, 64, false},
                                           ForeignFile{"BigTiffBilevelG4", 1, 1, 0, COMPRESSION_CCITTFAX4, 0, true},
                                           ForeignFile{"BigTiffTiledGrey4", 1, 4, 1, COMPRESSION_NONE, 16, true}),
                         [](const ::testing::TestParamInfo<ForeignFile>& param) {
                             return std::string(param.param.name);
                         });

// Documents on several threads at once, one of them damaged: each gets its own pages and its own
// errors.
TEST(DocumentsOnThreads, KeepTheirPagesAndErrorsApart) {
    TestEnvironment env;
    TempFolder folder;
    { std::ofstream(folder / "damaged.tif", std::ios::binary) << "II*\0garbage that is not a directory"; }
    std::vector<std::thread> threads;
    // One element per thread, sized before the threads start, so they need no lock. The initial 1
    // fails both kinds of check below, which exposes a thread that never stored a result.
    std::vector<int32_t> results(6, 1);
    // The index is captured by value because the loop changes it while threads are running;
    // everything else is shared by reference and outlives them through the join.
    for (size_t t = 0; t < results.size(); ++t)
        threads.emplace_back([&, t] {
            for (int round = 0; round < 5; ++round) {
                KelIFDocRef doc = 0;
                if (t == 0) {
                    results[t] = OpenDocument(env.Get(), (folder / "damaged.tif").string(), KEL_IF_OPEN_READ, doc);
                    KelIFFree(doc);
                    continue;
                }
                const std::string path = (folder / ("doc" + std::to_string(t) + ".tif")).string();
                const TestPage page =
                    TestPage::Make(100 + uint32_t(t), 60, 1, 8, 1, KEL_IF_COMPRESSION_LZW, uint32_t(t));
                int32_t code = OpenDocument(env.Get(), path, KEL_IF_OPEN_CREATE, doc);
                if (code == 0) code = WritePage(doc, page);
                if (code == 0) code = KelIFDocClose(doc);
                KelIFFree(doc);
                if (code == 0) code = OpenDocument(env.Get(), path, KEL_IF_OPEN_READ, doc);
                // The read comes first and sets `code`, so its own error is kept, and differing
                // pixels are reported only after a read that succeeded.
                if (code == 0 && ReadPage(doc, 0, code).pixels != page.pixels && code == 0) code = KEL_ERR_FRDERR;
                // The document's stored error must still be 0, although thread 0 keeps causing
                // errors in documents of its own.
                if (code == 0) code = KelIFError(doc);
                KelIFFree(doc);
                results[t] = code;
                if (code != 0) return;
            }
        });
    for (std::thread& thread : threads) thread.join();
    EXPECT_LT(results[0], 0);
    for (size_t t = 1; t < results.size(); ++t) EXPECT_EQ(results[t], 0) << "thread " << t;
}

TEST(DocumentsAndTheirEnvironment, ADocumentKeepsItsEnvironmentAfterItsHandleIsFreed) {
    KelIFEnvRef env = 0;
    ASSERT_EQ(KelIFEnvNew(&env), 0);
    ASSERT_EQ(KelIFEnvAdd(env, "tiff"), 0);
    KelIFDocRef doc = 0;
    ASSERT_EQ(KelIFNew(&doc, env), 0);
    // Freed while a document still uses it. The handle dies at once, but the open and the page
    // write below still need the TIFF support added to this environment.
    ASSERT_EQ(KelIFEnvFree(env), 0);
    EXPECT_EQ(KelIFEnvFree(env), KEL_ERR_HANDLE);
    // Passes the live document's variable on purpose or not, the failed call must leave it
    // unchanged: the lines below go on using the first document.
    EXPECT_EQ(KelIFNew(&doc, env), KEL_ERR_HANDLE) << "no new document in a freed environment";
    TempFolder folder;
    const KeltListRef tags = KelIFDocTags(doc);
    SetLong(tags, KEL_IF_TAG_OPEN_ATTRIBS, KEL_IF_OPEN_CREATE);
    SetText(tags, KEL_IF_TAG_FILE_NAME, (folder / "kept.tif").string());
    ASSERT_EQ(KelIFDocOpen(doc), 0) << ErrorText(doc);
    EXPECT_EQ(WritePage(doc, TestPage::Make(16, 16, 1, 1, 0, 0, 0)), 0) << ErrorText(doc);
    EXPECT_EQ(KelIFFree(doc), 0) << "freeing an open document closes it";
    EXPECT_EQ(KelIFError(doc), KEL_ERR_HANDLE);
}

namespace {

// One file as the source of one document and the destination of another: refused before the
// destination could truncate it, through a symbolic link as well.
TEST_F(Documents, FileReadByOneDocumentIsNotWrittenByAnother) {
    WriteTiff("source.tif", {TestPage::Make(40, 20, 1, 8, 1, KEL_IF_COMPRESSION_LZW, 0)});
    std::filesystem::create_symlink(Path("source.tif"), Path("alias.tif"));
    // Opened at its end, so that tellg gives the size before the refused create, to compare with
    // the size after it.
    std::ifstream before(Path("source.tif"), std::ios::binary | std::ios::ate);
    const auto size = before.tellg();
    const KelIFDocRef reader = Open("source.tif", KEL_IF_OPEN_READ);
    const KelIFDocRef writer = Open("alias.tif", KEL_IF_OPEN_CREATE, KEL_ERR_SHARE);
    EXPECT_NE(ErrorText(writer).find("open in another document"), std::string::npos) << ErrorText(writer);
    EXPECT_EQ(std::filesystem::file_size(Path("source.tif")), static_cast<uintmax_t>(size));
    // Two readers may share the file, even under different names.
    const KelIFDocRef secondReader = Open("alias.tif", KEL_IF_OPEN_READ);
    EXPECT_EQ(KelIFDocPageCount(secondReader), 1);
    ASSERT_EQ(KelIFDocClose(reader), 0);
    ASSERT_EQ(KelIFDocClose(secondReader), 0);
    // The same document that was refused above; its tags are still set, so it can be opened again
    // without a new handle.
    EXPECT_EQ(KelIFDocOpen(writer), 0) << "free once no document reads it";
    // The rule also works the other way: while the writer has the file open through the link, a
    // reader of the real name is refused.
    const KelIFDocRef late = Open("source.tif", KEL_IF_OPEN_READ, KEL_ERR_SHARE);
    static_cast<void>(late);
}

}  // namespace
