// Deleting and moving pages: the pages that stay, the notifications, the bytes of deleted pages,
// refused edits that leave the file as it was, bookmarks kept in the file, and a child process
// killed at random moments of its edits, whose file is always the old document or the new one.
#include "BookmarkTrees.h"
#include "KeltiffnTestSupport.h"
#include "support/TempFolder.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <tiffio.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <set>

using namespace Kelvane::Testing;

namespace {

// Sixteen bytes that only the marked page holds, over and over in its uncompressed rows.
constexpr uint8_t kMarker[16] = {0xDE, 0xAD, 0xBE, 0xEF, 0x4B, 0x45, 0x4C, 0x21,
                                 0x13, 0x57, 0x9B, 0xDF, 0x02, 0x46, 0x8A, 0xCE};

// The page is stored uncompressed so that the marker reaches the file byte for byte. Under a
// compressing scheme a byte search could miss it even while the page is still there.
TestPage MarkedPage() {
    TestPage page = TestPage::Make(64, 32, 3, 8, 2, KEL_IF_COMPRESSION_NONE, 0);
    for (size_t i = 0; i < page.pixels.size(); ++i) page.pixels[i] = kMarker[i % sizeof kMarker];
    return page;
}

// The seed picks both the shape and the pixel content. Seeds 0 and 4 share the 120 by 90 bilevel
// G4 shape (4 % 4 = 0) but are made with different seeds, and neighbouring numbers use different
// compressions, so an edit has to carry pages of mixed size, depth and codec.
TestPage NumberedPage(uint32_t seed) {
    static const TestPage shapes[] = {TestPage::Make(120, 90, 1, 1, 0, KEL_IF_COMPRESSION_CCITT_G4, 0),
                                      TestPage::Make(70, 50, 1, 8, 1, KEL_IF_COMPRESSION_LZW, 0),
                                      TestPage::Make(60, 40, 3, 8, 2, KEL_IF_COMPRESSION_DEFLATE, 0),
                                      TestPage::Make(50, 30, 1, 4, 1, KEL_IF_COMPRESSION_PACKBITS, 0)};
    const TestPage& shape = shapes[seed % std::size(shapes)];
    return TestPage::Make(shape.width, shape.length, shape.samples, shape.bits, shape.photometric, shape.compression,
                          seed);
}

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// vector, in which no marker is found, so a check for absence needs an earlier check that the
// marker was there.
std::vector<uint8_t> FileBytes(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Matches the pattern at any offset, since the place where a page's data starts in the file is not
// known to the caller.
bool Contains(const std::vector<uint8_t>& bytes, const uint8_t* pattern, size_t size) {
    return std::search(bytes.begin(), bytes.end(), pattern, pattern + size) != bytes.end();
}

// The three numbers depend on the kind: a move holds first, last and destination; a delete holds
// first, last and the page count read inside the callback; an insert holds the position and two
// zeros. The defaulted comparison lets a test compare whole vectors of events, and so their order
// too.
struct Event {
    char kind;  // 'm' move, 'd' delete, 'i' insert
    int32_t a, b, c;
    bool operator==(const Event&) const = default;
};

// Collects the notifications of one document in the order they arrive. The callbacks are lambdas
// without captures, as plain function pointers require, so they find their Recorder through the
// table's user pointer. That pointer is this object's address: the Recorder must not be copied or
// moved away while the callbacks may still run.
struct Recorder {
    std::vector<Event> events;
    KelIFNotifyStruct Table() {
        KelIFNotifyStruct table{};
        table.moveNotify = [](void* user, KelIFDocRef, int32_t first, int32_t last, int32_t pos) {
            static_cast<Recorder*>(user)->events.push_back({'m', first, last, pos});
        };
        table.deleteNotify = [](void* user, KelIFDocRef doc, int32_t first, int32_t last) {
            // The document is already the new one when the callback runs.
            static_cast<Recorder*>(user)->events.push_back({'d', first, last, KelIFDocPageCount(doc)});
        };
        table.insertNotify = [](void* user, KelIFDocRef, int32_t pos) {
            static_cast<Recorder*>(user)->events.push_back({'i', pos, 0, 0});
        };
        table.user = this;
        return table;
    }
};

// Shared ground for the edit tests: an environment, a temporary folder and the list of documents
// to free. GoogleTest builds a new fixture for each test, so file names can repeat between tests
// without meeting each other.
class PageEdits : public ::testing::Test {
protected:
    // Frees the documents here rather than in the test bodies, so they are released even when a
    // fatal assertion leaves a test early. TearDown runs before the members are destroyed, so the
    // environment and the folder still exist at this point.
    void TearDown() override {
        for (const KelIFDocRef doc : m_Docs) KelIFFree(doc);
    }
    // The handle is recorded even when the open fails, because it still carries the error text and
    // still has to be freed. The failure is not fatal, so a caller that cannot go on without the
    // document must check for itself.
    KelIFDocRef Open(const std::string& file, int32_t attributes) {
        KelIFDocRef doc = 0;
        EXPECT_EQ(OpenDocument(m_Env.Get(), Path(file), attributes, doc), 0) << ErrorText(doc);
        m_Docs.push_back(doc);
        return doc;
    }
    std::filesystem::path Path(const std::string& file) const { return m_Folder.Path() / file; }
    // A failed assertion returns from this helper alone; the calling test continues. The document
    // is closed here, which finishes the file, but its handle stays in the list until TearDown.
    void Write(const std::string& file, const std::vector<TestPage>& pages) {
        const KelIFDocRef doc = Open(file, KEL_IF_OPEN_CREATE);
        for (const TestPage& page : pages) ASSERT_EQ(WritePage(doc, page), 0) << ErrorText(doc);
        ASSERT_EQ(KelIFDocClose(doc), 0) << ErrorText(doc);
    }
    // The pixels of every page of the document.
    static std::vector<std::vector<uint8_t>> Pixels(KelIFDocRef doc) {
        // Pages are numbered from 0. A page that fails to read is reported and still adds an
        // entry, so the later pages keep their positions in the comparison.
        std::vector<std::vector<uint8_t>> pages;
        for (int32_t i = 0; i < KelIFDocPageCount(doc); ++i) {
            int32_t code = 0;
            pages.push_back(ReadPage(doc, i, code).pixels);
            EXPECT_EQ(code, 0) << ErrorText(doc);
        }
        return pages;
    }
    // Builds the expected result of an edit: order[i] is the original number of the page that
    // should now stand at position i. With {2, 0, 1} the third page written comes first.
    static std::vector<std::vector<uint8_t>> PixelsOf(const std::vector<TestPage>& pages,
                                                      const std::vector<size_t>& order) {
        std::vector<std::vector<uint8_t>> result;
        for (const size_t i : order) result.push_back(pages[i].pixels);
        return result;
    }

    TestEnvironment m_Env;
    TempFolder m_Folder;
    std::vector<KelIFDocRef> m_Docs;
};

TEST_F(PageEdits, DeletedPageLeavesNoByteInTheFile) {
    const std::vector<TestPage> pages = {NumberedPage(0), NumberedPage(1), MarkedPage(), NumberedPage(3)};
    Write("marked.tif", pages);
    // Shows that the search can find the marker before the delete; without this the later check
    // for its absence would prove nothing.
    ASSERT_TRUE(Contains(FileBytes(Path("marked.tif")), kMarker, sizeof kMarker));

    // The document is opened for reading, and the edit is still expected to work on it and to
    // rewrite the file.
    const KelIFDocRef doc = Open("marked.tif", KEL_IF_OPEN_READ);
    Recorder recorder;
    const KelIFNotifyStruct table = recorder.Table();
    ASSERT_EQ(KelIFSetNotifyFns(doc, &table), 0);
    ASSERT_EQ(KelIFDocPageDelete(doc, 2, 2), 0) << ErrorText(doc);

    // One event for the range 2 to 2, with a count of 3: four pages less the deleted one, already
    // visible inside the callback.
    EXPECT_EQ(recorder.events, (std::vector<Event>{{'d', 2, 2, 3}}));
    EXPECT_EQ(Pixels(doc), PixelsOf(pages, {0, 1, 3}));
    EXPECT_FALSE(Contains(FileBytes(Path("marked.tif")), kMarker, sizeof kMarker));
    // No temporary file is left beside the document.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(m_Folder.Path()), {}), 1);
}

// The destination is the number the first moved page has afterwards, counted once the block is
// taken out. Moving 1 to 2 with destination 3 in five pages leaves 0 3 4, and putting the block at
// position 3 gives 0 3 4 1 2.
struct MoveCase {
    int32_t first, last, dest;
    std::vector<size_t> order;
};

class PageMoves : public PageEdits, public ::testing::WithParamInterface<MoveCase> {};

// Checks three views of one move: the single notification with the arguments as passed, the pages
// through the document that made the edit, and the pages through a second document opened on the
// file while the first is still open.
TEST_P(PageMoves, PutThePagesAtTheirNewNumbersAndReportTheMove) {
    const MoveCase& move = GetParam();
    std::vector<TestPage> pages;
    for (uint32_t i = 0; i < 5; ++i) pages.push_back(NumberedPage(i));
    Write("moved.tif", pages);
    const KelIFDocRef doc = Open("moved.tif", KEL_IF_OPEN_READ);
    Recorder recorder;
    const KelIFNotifyStruct table = recorder.Table();
    ASSERT_EQ(KelIFSetNotifyFns(doc, &table), 0);
    ASSERT_EQ(KelIFDocPageMove(doc, move.first, move.last, move.dest), 0) << ErrorText(doc);
    EXPECT_EQ(recorder.events, (std::vector<Event>{{'m', move.first, move.last, move.dest}}));
    EXPECT_EQ(Pixels(doc), PixelsOf(pages, move.order));
    // Another document reads the new file as well.
    const KelIFDocRef again = Open("moved.tif", KEL_IF_OPEN_READ);
    EXPECT_EQ(Pixels(again), PixelsOf(pages, move.order));
}

// In order: last page to the front, first page to the end, a block to the end, a block to the
// front, and a move onto its own place. The last one changes no order but is still expected to
// succeed and to report one move.
INSTANTIATE_TEST_SUITE_P(Table, PageMoves,
                         ::testing::Values(MoveCase{4, 4, 0, {4, 0, 1, 2, 3}}, MoveCase{0, 0, 4, {1, 2, 3, 4, 0}},
                                           MoveCase{1, 2, 3, {0, 3, 4, 1, 2}}, MoveCase{2, 4, 0, {2, 3, 4, 0, 1}},
                                           MoveCase{1, 1, 1, {0, 1, 2, 3, 4}}));

// Runs through edits that must be turned down and checks afterwards that none of them sent a
// notification, changed a byte of the file or altered the page count. The recorder is attached
// first so that a stray callback would show.
TEST_F(PageEdits, RefusedEditsLeaveTheFileAsItWas) {
    Write("kept.tif", {NumberedPage(0), NumberedPage(1), NumberedPage(2)});
    const std::vector<uint8_t> before = FileBytes(Path("kept.tif"));
    const KelIFDocRef doc = Open("kept.tif", KEL_IF_OPEN_READ);
    Recorder recorder;
    const KelIFNotifyStruct table = recorder.Table();
    ASSERT_EQ(KelIFSetNotifyFns(doc, &table), 0);
    // With three pages the last valid number is 2, so a range ending at 3 is refused as a whole
    // instead of being cut to fit. The next call has its ends the wrong way round.
    EXPECT_EQ(KelIFDocPageDelete(doc, 1, 3), KEL_ERR_PARAM);
    EXPECT_EQ(KelIFDocPageDelete(doc, 2, 1), KEL_ERR_PARAM);
    // The range itself is valid, but it covers all three pages; a document must keep at least one,
    // hence a different error code.
    EXPECT_EQ(KelIFDocPageDelete(doc, 0, 2), KEL_ERR_PAGES);
    // Taking out pages 0 and 1 leaves one page, so the highest destination is 1 and 2 is out of
    // range.
    EXPECT_EQ(KelIFDocPageMove(doc, 0, 1, 2), KEL_ERR_PARAM);
    EXPECT_EQ(KelIFDocPageMove(doc, -1, 0, 0), KEL_ERR_PARAM);
    KelIFPageRef page = 0;
    // An open page blocks the edit even though the delete names valid pages. The page is closed
    // again afterwards so that the later checks do not meet the same refusal.
    ASSERT_EQ(KelIFPageOpen(doc, &page, 0, KEL_IF_MODE_READ), 0);
    EXPECT_EQ(KelIFDocPageDelete(doc, 0, 0), KEL_ERR_STILLOPEN);
    ASSERT_EQ(KelIFPageClose(page), 0);
    EXPECT_EQ(KelIFDocPageDelete(0x7fff0000, 0, 0), KEL_ERR_HANDLE);
    EXPECT_TRUE(recorder.events.empty());
    EXPECT_EQ(FileBytes(Path("kept.tif")), before);
    EXPECT_EQ(KelIFDocPageCount(doc), 3);

    // The PNG has a single page, so this delete would also leave no page; the expected code shows
    // that the format is what gets reported, not the page count.
    const KelIFDocRef png = Open("one.png", KEL_IF_OPEN_CREATE);
    ASSERT_EQ(WritePage(png, TestPage::Make(20, 10, 1, 8, 1, KEL_IF_COMPRESSION_DEFLATE, 0)), 0);
    EXPECT_EQ(KelIFDocPageDelete(png, 0, 0), KEL_ERR_NOTMULTIPAGE);
}

// Edits made between two page writes. Pages 0 1 2 are written; deleting number 1 leaves 0 2;
// moving number 1 to the front gives 2 0; the next written page is appended as 2 0 3. Its insert
// event therefore carries position 2, the count after the edits, and not 3, the number of pages
// written so far.
TEST_F(PageEdits, DocumentBeingWrittenGoesOnAppendingAfterAnEdit) {
    const KelIFDocRef doc = Open("writing.tif", KEL_IF_OPEN_CREATE);
    Recorder recorder;
    const KelIFNotifyStruct table = recorder.Table();
    ASSERT_EQ(KelIFSetNotifyFns(doc, &table), 0);
    std::vector<TestPage> pages;
    for (uint32_t i = 0; i < 4; ++i) pages.push_back(NumberedPage(i));
    for (size_t i = 0; i < 3; ++i) ASSERT_EQ(WritePage(doc, pages[i]), 0) << ErrorText(doc);
    ASSERT_EQ(KelIFDocPageDelete(doc, 1, 1), 0) << ErrorText(doc);
    ASSERT_EQ(KelIFDocPageMove(doc, 1, 1, 0), 0) << ErrorText(doc);
    ASSERT_EQ(WritePage(doc, pages[3]), 0) << ErrorText(doc);
    ASSERT_EQ(KelIFDocClose(doc), 0) << ErrorText(doc);
    EXPECT_EQ(recorder.events,
              (std::vector<Event>{
                  {'i', 0, 0, 0}, {'i', 1, 0, 0}, {'i', 2, 0, 0}, {'d', 1, 1, 2}, {'m', 1, 1, 0}, {'i', 2, 0, 0}}));
    const KelIFDocRef back = Open("writing.tif", KEL_IF_OPEN_READ);
    EXPECT_EQ(Pixels(back), PixelsOf(pages, {2, 0, 3}));
}

// Starting from pages 0 1, inserting page 2 at position 0 gives 2 0 1, and inserting page 3 at
// position 3, which equals the count, appends it: 2 0 1 3. The insert events carry the positions
// asked for.
TEST_F(PageEdits, InsertedPageTakesItsNumber) {
    const KelIFDocRef doc = Open("inserted.tif", KEL_IF_OPEN_CREATE);
    Recorder recorder;
    const KelIFNotifyStruct table = recorder.Table();
    ASSERT_EQ(KelIFSetNotifyFns(doc, &table), 0);
    std::vector<TestPage> pages;
    for (uint32_t i = 0; i < 4; ++i) pages.push_back(NumberedPage(i));
    ASSERT_EQ(WritePage(doc, pages[0]), 0);
    ASSERT_EQ(WritePage(doc, pages[1]), 0);
    // Opens a page in insert mode, describes it through its tags and writes its rows in one call;
    // the code returned is that of the open or of the close. The row write is checked with EXPECT
    // because a fatal ASSERT can only be used in a function returning void, and this lambda
    // returns a code.
    const auto insert = [&](const TestPage& page, int32_t at) {
        KelIFPageRef handle = 0;
        if (const int32_t code = KelIFPageOpen(doc, &handle, at, KEL_IF_MODE_INSERT); code != 0) return code;
        const KeltListRef tags = KelIFPageTags(handle);
        SetLong(tags, KEL_IF_TAG_IMAGE_WIDTH, static_cast<int32_t>(page.width));
        SetLong(tags, KEL_IF_TAG_IMAGE_LENGTH, static_cast<int32_t>(page.length));
        SetLong(tags, KEL_IF_TAG_BITS_PER_SAMPLE, page.bits, KELT_SHORT);
        SetLong(tags, KEL_IF_TAG_SAMPLES_PER_PIXEL, page.samples, KELT_SHORT);
        SetLong(tags, KEL_IF_TAG_PHOTOMETRIC, page.photometric, KELT_SHORT);
        SetLong(tags, KEL_IF_TAG_COMPRESSION, page.compression);
        EXPECT_EQ(KelIFPageWriteRows(handle, static_cast<int32_t>(page.length), page.pixels.data(), page.pixels.size()),
                  0);
        return KelIFPageClose(handle);
    };
    ASSERT_EQ(insert(pages[2], 0), 0) << ErrorText(doc);
    ASSERT_EQ(insert(pages[3], 3), 0) << ErrorText(doc);
    // With four pages, position 4 would be the append position, so 5 is past the end. The refused
    // open must not add an event, which the list below confirms.
    KelIFPageRef refused = 0;
    EXPECT_EQ(KelIFPageOpen(doc, &refused, 5, KEL_IF_MODE_INSERT), KEL_ERR_PARAM);
    ASSERT_EQ(KelIFDocClose(doc), 0) << ErrorText(doc);
    EXPECT_EQ(recorder.events, (std::vector<Event>{{'i', 0, 0, 0}, {'i', 1, 0, 0}, {'i', 0, 0, 0}, {'i', 3, 0, 0}}));
    const KelIFDocRef back = Open("inserted.tif", KEL_IF_OPEN_READ);
    EXPECT_EQ(Pixels(back), PixelsOf(pages, {2, 0, 1, 3}));
}

// Since an edit renames a new file over the old one, it has to follow the link first. Renaming
// over link.tif itself would turn the link into an ordinary file and leave target.tif with both
// its pages.
TEST_F(PageEdits, SymbolicLinkKeepsPointingAtTheEditedDocument) {
    Write("target.tif", {NumberedPage(0), NumberedPage(1)});
    std::filesystem::create_symlink(Path("target.tif"), Path("link.tif"));
    const KelIFDocRef doc = Open("link.tif", KEL_IF_OPEN_READ);
    ASSERT_EQ(KelIFDocPageDelete(doc, 0, 0), 0) << ErrorText(doc);
    EXPECT_TRUE(std::filesystem::is_symlink(Path("link.tif")));
    const KelIFDocRef target = Open("target.tif", KEL_IF_OPEN_READ);
    EXPECT_EQ(KelIFDocPageCount(target), 1);
}

// Saving onto the document itself through another name: the edit renames a new file over the
// name it was given, so a second hard link keeps the original pages; a writer on a hard link of a
// document being read is refused as it is on the document's own name, before it could truncate it.
TEST_F(PageEdits, HardLinkKeepsTheOriginalDocumentWhenTheOtherNameIsEdited) {
    const std::vector<TestPage> pages = {NumberedPage(0), NumberedPage(1), NumberedPage(2)};
    Write("document.tif", pages);
    std::filesystem::create_hard_link(Path("document.tif"), Path("hardlink.tif"));
    const KelIFDocRef doc = Open("document.tif", KEL_IF_OPEN_READ);
    ASSERT_EQ(KelIFDocPageMove(doc, 2, 2, 0), 0) << ErrorText(doc);
    EXPECT_EQ(Pixels(doc), PixelsOf(pages, {2, 0, 1}));
    // The second name still leads to the original file, so it shows the order from before the
    // move.
    EXPECT_EQ(Pixels(Open("hardlink.tif", KEL_IF_OPEN_READ)), PixelsOf(pages, {0, 1, 2}));
    // The edited name now belongs to a new file with one link; the former file lives on under the
    // other name alone.
    EXPECT_EQ(std::filesystem::hard_link_count(Path("document.tif")), 1u);
}

TEST_F(PageEdits, WriterOnAHardLinkOfADocumentBeingReadIsRefused) {
    const std::vector<TestPage> pages = {NumberedPage(0), NumberedPage(1)};
    Write("document.tif", pages);
    std::filesystem::create_hard_link(Path("document.tif"), Path("hardlink.tif"));
    // Taken before the attempt, because a create that truncated first and checked afterwards would
    // leave a smaller file behind even though it reported the refusal.
    const auto size = std::filesystem::file_size(Path("document.tif"));
    const KelIFDocRef reader = Open("document.tif", KEL_IF_OPEN_READ);
    KelIFDocRef writer = 0;
    EXPECT_EQ(OpenDocument(m_Env.Get(), Path("hardlink.tif"), KEL_IF_OPEN_CREATE, writer), KEL_ERR_SHARE)
        << ErrorText(writer);
    // This open bypasses the fixture's Open, which would count the expected refusal as a failure,
    // so the handle is added by hand to be freed in TearDown.
    m_Docs.push_back(writer);
    EXPECT_EQ(std::filesystem::file_size(Path("document.tif")), size);
    EXPECT_EQ(Pixels(reader), PixelsOf(pages, {0, 1}));
}

// A temporary file beside the document is removed by the next edit or writable open only once no
// edit holds its lock: a live edit of another process keeps its file.
TEST_F(PageEdits, TemporaryFileOfALiveEditStaysAndAStaleOneIsRemoved) {
    Write("document.tif", {NumberedPage(0), NumberedPage(1)});
    // The name has the form the edits use: a dot, the document's name, ".kel-" and six characters.
    const std::filesystem::path temporary = Path(".document.tif.kel-Ab12Cd");
    std::ofstream(temporary) << "half a document";
    // A flock lock belongs to the open file description, so a lock taken through this descriptor
    // conflicts with one tried through another open of the same file, even within one process.
    // That lets the test stand in for another process's edit.
    const int live = ::open(temporary.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(live, 0);
    ASSERT_EQ(::flock(live, LOCK_EX), 0);  // as the edit that made it holds it
    const KelIFDocRef doc = Open("document.tif", KEL_IF_OPEN_READ);
    // This edit comes across the foreign temporary file while its lock is held, and has to leave
    // it in place.
    ASSERT_EQ(KelIFDocPageDelete(doc, 1, 1), 0) << ErrorText(doc);
    EXPECT_TRUE(std::filesystem::exists(temporary)) << "the live edit's file is kept";
    ::close(live);  // the edit dies
    // The reader is closed before the writable open below, as a writer is refused while the
    // document is open for reading.
    ASSERT_EQ(KelIFDocClose(doc), 0);
    // The prefix matches but eleven characters follow it instead of six, so the cleanup must not
    // take it for an edit's file.
    const std::filesystem::path unrelated = Path(".document.tif.kel-toolongname");
    std::ofstream(unrelated) << "not one of ours";
    const KelIFDocRef writer = Open("document.tif", KEL_IF_OPEN_WRITE | KEL_IF_OPEN_APPEND);
    EXPECT_FALSE(std::filesystem::exists(temporary)) << "the next writable open removes it";
    EXPECT_TRUE(std::filesystem::exists(unrelated)) << "only the edits' own names are touched";
    EXPECT_EQ(KelIFDocPageCount(writer), 1);
}

// ---- Bookmarks in the file ----------------------------------------------------------------------

TEST_F(PageEdits, BookmarkTreeOfHundredsOfItemsIsKeptInTheTiffAndSurvivesEdits) {
    // Four trees: the one written, the one filled when the file is opened and then changed by the
    // delete, the one filled by a fresh open after the delete, and the one both of those must
    // equal.
    Root written, read, edited, expected;
    // Links to the two pages; once the first is deleted, all of them lead to the one page left.
    BuildTree(written.handle, 400, 2);
    BuildTree(expected.handle, 400, 1);
    const std::string tree = Describe(written.handle);
    // Guards the fixture data: the tree must really be large and nested, or the comparisons below
    // would show little.
    ASSERT_GT(std::count(tree.begin(), tree.end(), ';'), 399);
    ASSERT_NE(tree.find(";5:"), std::string::npos);  // several levels deep

    int32_t code = 0;
    const KelIFDocRef doc =
        NewDocumentWithRoot(m_Env.Get(), Path("marks.tif").string(), KEL_IF_OPEN_CREATE, written.handle, code);
    m_Docs.push_back(doc);
    ASSERT_EQ(code, 0);
    ASSERT_EQ(WritePage(doc, NumberedPage(0)), 0);
    ASSERT_EQ(WritePage(doc, NumberedPage(1)), 0);
    ASSERT_EQ(KelIFDocClose(doc), 0) << ErrorText(doc);

    const KelIFDocRef back =
        NewDocumentWithRoot(m_Env.Get(), Path("marks.tif").string(), KEL_IF_OPEN_READ, read.handle, code);
    m_Docs.push_back(back);
    ASSERT_EQ(code, 0) << ErrorText(back);
    // Compared inside ASSERT_TRUE, so a failure does not print two descriptions of hundreds of
    // items.
    ASSERT_TRUE(Describe(read.handle) == tree);
    ASSERT_EQ(KelIFDocPageDelete(back, 0, 0), 0) << ErrorText(back);
    // The delete must update the tree held in memory at once; the reopened document below shows
    // that the file was updated as well.
    EXPECT_TRUE(Describe(read.handle) == Describe(expected.handle));

    const KelIFDocRef after =
        NewDocumentWithRoot(m_Env.Get(), Path("marks.tif").string(), KEL_IF_OPEN_READ, edited.handle, code);
    m_Docs.push_back(after);
    ASSERT_EQ(code, 0) << ErrorText(after);
    EXPECT_TRUE(Describe(edited.handle) == Describe(expected.handle));
    EXPECT_EQ(KelIFDocPageCount(after), 1);
}

// The destination pages of the items below `root`, depth first.
std::vector<int32_t> LinkedPages(KelBookmarkRef root) {
    std::vector<int32_t> pages;
    std::vector<std::pair<KelBookmarkRef, int32_t>> path{{root, 0}};
    while (!path.empty()) {
        // These are references into the last stack entry. The emplace_back at the end of the loop
        // may move the entries, so the index has to be advanced before it and neither name may be
        // used after it.
        auto& [parent, next] = path.back();
        int32_t count = 0;
        EXPECT_EQ(KelBookmarkGetCount(parent, &count), 0);
        if (next == count) {
            path.pop_back();
            continue;
        }
        KelBookmarkRef item = 0;
        EXPECT_EQ(KelBookmarkGetItem(parent, next++, &item), 0);
        KelLinkDestPage link{};
        EXPECT_EQ(KelBookmarkGetLinkDestPage(item, &link), 0);
        pages.push_back(link.nPage);
        path.emplace_back(item, 0);
    }
    return pages;
}

class BookmarksFollowPageEdits : public PageEdits, public ::testing::WithParamInterface<const char*> {};

// Five pages with a bookmark each, the last with a child leading to its page. Each edit leaves every bookmark leading
// to the page it led to; a bookmark of a deleted page leads to the page that takes its place, or to the last page.
TEST_P(BookmarksFollowPageEdits, InTheDocumentsTreeAndInTheFile) {
    // The parameter serves as the file extension, so the same steps run on a TIFF and on a PDF.
    const std::string name = std::string("follow.") + GetParam();
    Root written;
    for (const int32_t page : {0, 1, 2, 3, 4}) {
        int32_t index = 0;
        ASSERT_EQ(KelBookmarkAddItem(written.handle, &index), 0);
        KelBookmarkRef item = 0;
        ASSERT_EQ(KelBookmarkGetItem(written.handle, index, &item), 0);
        const KelLinkDestPage link{page, 1, 0, {}};
        ASSERT_EQ(KelBookmarkSetLinkDestPage(item, &link), 0);
        // The last item alone gets a child, so a nested link is checked together with one at the
        // top level.
        if (page != 4) continue;
        ASSERT_EQ(KelBookmarkAddItem(item, &index), 0);
        KelBookmarkRef child = 0;
        ASSERT_EQ(KelBookmarkGetItem(item, index, &child), 0);
        ASSERT_EQ(KelBookmarkSetLinkDestPage(child, &link), 0);
    }
    int32_t code = 0;
    const KelIFDocRef doc =
        NewDocumentWithRoot(m_Env.Get(), Path(name).string(), KEL_IF_OPEN_CREATE, written.handle, code);
    m_Docs.push_back(doc);
    ASSERT_EQ(code, 0) << ErrorText(doc);
    for (uint32_t seed = 0; seed < 5; ++seed)
        ASSERT_EQ(WritePage(doc, TestPage::Make(40, 30, 1, 8, 1, KEL_IF_COMPRESSION_DEFLATE, seed)), 0)
            << ErrorText(doc);
    ASSERT_EQ(KelIFDocClose(doc), 0) << ErrorText(doc);

    Root edited;
    const KelIFDocRef back =
        NewDocumentWithRoot(m_Env.Get(), Path(name).string(), KEL_IF_OPEN_READ, edited.handle, code);
    m_Docs.push_back(back);
    ASSERT_EQ(code, 0) << ErrorText(back);
    ASSERT_EQ(LinkedPages(edited.handle), (std::vector<int32_t>{0, 1, 2, 3, 4, 4}));
    // The moved page goes from 4 to 0 and the four it passes go up by one, so the links 0 1 2 3 4
    // 4 become 1 2 3 4 0 0.
    ASSERT_EQ(KelIFDocPageMove(back, 4, 4, 0), 0) << ErrorText(back);  // pages now: 4 0 1 2 3
    EXPECT_EQ(LinkedPages(edited.handle), (std::vector<int32_t>{1, 2, 3, 4, 0, 0}));
    // Links to the deleted 1 and 2 both become 1, the number the next remaining page takes. Links
    // behind the range drop by its two pages: 3 becomes 1 and 4 becomes 2.
    ASSERT_EQ(KelIFDocPageDelete(back, 1, 2), 0) << ErrorText(back);  // 4 2 3: 0 and 1 give way to 2
    EXPECT_EQ(LinkedPages(edited.handle), (std::vector<int32_t>{1, 1, 1, 2, 0, 0}));
    // The link to 2 has no page left at that number, so it falls back to the last page, 1. The
    // links to 1 and 0 stand before the deleted page and do not change.
    ASSERT_EQ(KelIFDocPageDelete(back, 2, 2), 0) << ErrorText(back);  // 4 2: no page after 3 stays
    EXPECT_EQ(LinkedPages(edited.handle), (std::vector<int32_t>{1, 1, 1, 1, 0, 0}));

    Root reread;
    const KelIFDocRef after =
        NewDocumentWithRoot(m_Env.Get(), Path(name).string(), KEL_IF_OPEN_READ, reread.handle, code);
    m_Docs.push_back(after);
    ASSERT_EQ(code, 0) << ErrorText(after);
    EXPECT_EQ(KelIFDocPageCount(after), 2);
    EXPECT_EQ(LinkedPages(reread.handle), (std::vector<int32_t>{1, 1, 1, 1, 0, 0}));
}

INSTANTIATE_TEST_SUITE_P(Formats, BookmarksFollowPageEdits, ::testing::Values("tif", "pdf"));

// The close reports the tree it cannot keep and finishes the file without it: every page stays.
class TreesDeeperThanTheFileKeeps : public PageEdits, public ::testing::WithParamInterface<const char*> {};
// The parameter is the file extension. The tree is a single chain, which makes its depth easy to
// set exactly; the pages are written as usual, since the refusal is expected at the close and not
// at the open.
TEST_P(TreesDeeperThanTheFileKeeps, AreRefusedWhenTheFileIsClosedAndThePagesStay) {
    Root root;
    KelBookmarkRef parent = root.handle;
    // The bound is inclusive, so the chain has KEL_BOOKMARK_MAX_DEPTH + 1 items, one level more
    // than the limit.
    for (int level = 0; level <= KEL_BOOKMARK_MAX_DEPTH; ++level) {
        int32_t index = 0;
        ASSERT_EQ(KelBookmarkAddItem(parent, &index), 0);
        // The handle is passed by value and then overwritten with the new item, so the next round
        // adds below it.
        ASSERT_EQ(KelBookmarkGetItem(parent, index, &parent), 0);
    }
    const std::string name = std::string("deep.") + GetParam();
    int32_t code = 0;
    const KelIFDocRef doc =
        NewDocumentWithRoot(m_Env.Get(), Path(name).string(), KEL_IF_OPEN_CREATE, root.handle, code);
    m_Docs.push_back(doc);
    ASSERT_EQ(code, 0) << ErrorText(doc);
    ASSERT_EQ(WritePage(doc, NumberedPage(0)), 0);
    ASSERT_EQ(WritePage(doc, NumberedPage(2)), 0);
    // The error comes from a close that has still completed the file, which is why the document
    // can be opened again below and its second page read.
    EXPECT_EQ(KelIFDocClose(doc), KEL_ERR_VALUE_AT_MOST);
    EXPECT_NE(ErrorText(doc).find("bookmark depth"), std::string::npos) << ErrorText(doc);
    const KelIFDocRef back = Open(name, KEL_IF_OPEN_READ);
    ASSERT_NE(back, 0);
    EXPECT_EQ(KelIFDocPageCount(back), 2) << ErrorText(back);
    int32_t read = 0;
    (void)ReadPage(back, 1, read);
    EXPECT_EQ(read, 0) << ErrorText(back);
}
INSTANTIATE_TEST_SUITE_P(Formats, TreesDeeperThanTheFileKeeps, ::testing::Values("tif", "pdf"));

// A TIFF of one page whose first directory holds `blob` as the bookmark tag, written by libtiff.
void WriteTiffWithBookmarkBytes(const std::string& name, const std::vector<uint8_t>& blob) {
    TIFF* tif = TIFFOpen(name.c_str(), "w");
    ASSERT_NE(tif, nullptr);
    // libtiff rejects a tag it does not know, so the field is described and merged before it is
    // set. The variable count with the count passed by the caller lets a blob of any length be
    // stored as raw bytes.
    static const TIFFFieldInfo info{65390,
                                    TIFF_VARIABLE2,
                                    TIFF_VARIABLE2,
                                    TIFF_UNDEFINED,
                                    FIELD_CUSTOM,
                                    1,
                                    1,
                                    const_cast<char*>("KelvaneBookmarks")};
    ASSERT_EQ(TIFFMergeFieldInfo(tif, &info, 1), 0);
    TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, 8);
    TIFFSetField(tif, TIFFTAG_IMAGELENGTH, 1);
    TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 8);
    TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISBLACK);
    // With this kind of field libtiff reads a 32-bit count from the variable arguments, so the
    // size has to be cast; no conversion happens there by itself.
    TIFFSetField(tif, 65390, static_cast<uint32_t>(blob.size()), blob.data());
    uint8_t row[8] = {};
    ASSERT_EQ(TIFFWriteScanline(tif, row, 0, 0), 1);
    TIFFClose(tif);
}

// Puts the four-byte mark in front and stores each word with its lowest byte first, whatever the
// byte order of the machine: 5 becomes 05 00 00 00.
std::vector<uint8_t> Blob(std::initializer_list<uint32_t> words) {
    std::vector<uint8_t> bytes = {'K', 'B', 'M', '1'};
    for (const uint32_t word : words)
        for (int i = 0; i < 4; ++i) bytes.push_back(static_cast<uint8_t>(word >> (8 * i)));
    return bytes;
}

TEST_F(PageEdits, DamagedBookmarksOfAFileAreRefusedWithTheirReason) {
    // A count of five items and none after it; then one item of depth 3 first (its header bytes:
    // depth 3, page 0, mode 0, five doubles 0, a title of 0 units).
    std::vector<uint8_t> deep = Blob({1});
    // Fifty-four bytes for one item. Only the first is set, so the two-byte depth, lowest byte
    // first, reads 3 and the rest is zero. The item is complete, so what is wrong is its depth:
    // nothing stands above it.
    const uint8_t item[2 + 4 + 4 + 40 + 4] = {3};
    deep.insert(deep.end(), std::begin(item), std::end(item));
    // Pairs a damaged blob with a part of the error text it must produce. The count of 2^30 also
    // has no items after it, yet the expected reason names the number of bookmarks, so the count
    // has to be judged before any item is read.
    for (const auto& [blob, text] : {std::pair{Blob({5}), "end early"}, std::pair{deep, "depth 3"},
                                     std::pair{Blob({1u << 30}), "number of bookmarks"}}) {
        WriteTiffWithBookmarkBytes(Path("damaged.tif").string(), blob);
        Root root;
        int32_t code = 0;
        const KelIFDocRef doc =
            NewDocumentWithRoot(m_Env.Get(), Path("damaged.tif").string(), KEL_IF_OPEN_READ, root.handle, code);
        m_Docs.push_back(doc);
        EXPECT_LT(code, 0);
        EXPECT_NE(ErrorText(doc).find(text), std::string::npos) << ErrorText(doc);
        // Without a bookmark root the pages are read all the same.
        const KelIFDocRef pagesOnly = Open("damaged.tif", KEL_IF_OPEN_READ);
        EXPECT_EQ(KelIFDocPageCount(pagesOnly), 1);
    }
}

// ---- Killed in the middle ------------------------------------------------------------------------

// KEL_PAGE_EDIT_KILL_RUNS sets the number of runs of each edit (the longer form: 500).
int KillRuns() {
    // Unset gives 30 runs. Text that is not a number is read by atoi as 0 and raised to 1, so the
    // loop makes at least one run.
    const char* runs = std::getenv("KEL_PAGE_EDIT_KILL_RUNS");
    return runs != nullptr ? std::max(1, std::atoi(runs)) : 30;
}

// The temporary files that edits left beside `file` in `folder`.
size_t TemporariesBeside(const std::filesystem::path& folder, const std::string& file) {
    // Counts by prefix alone, so any leftover shows whatever its last characters are.
    size_t count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(folder))
        if (entry.path().filename().string().starts_with("." + file + ".kel-")) ++count;
    return count;
}

enum class KilledEdit { Move, Delete };

// A child edits a forty-page document again and again until SIGKILL ends it after a random 1 to
// 40 ms (fixed seed): a move rotates it by moving its last page to the front, a delete takes its
// first page away until one is left. The file left must open with whole pages that are a state of
// that sequence: the document as written ("old"), or one or more edits further ("new"); anything
// else is torn. The next writable open removes the temporary files the killed edits left.
class PageEditsKilled : public PageEdits, public ::testing::WithParamInterface<KilledEdit> {};

TEST_P(PageEditsKilled, LeaveTheOldOrTheNewDocumentAndTheirTemporaryFilesAreRemovedLater) {
    const bool move = GetParam() == KilledEdit::Move;
    constexpr size_t kPages = 40;
    std::vector<TestPage> pages;
    // The pages have different seeds, so a page found in the file can be told from the others,
    // which the search for the first page below depends on.
    for (uint32_t i = 0; i < kPages; ++i) pages.push_back(NumberedPage(i));
    // The fixed seed repeats the waiting times, but how far the child gets in that time still
    // depends on the machine.
    std::mt19937 random(20261224);
    int oldCount = 0, newCount = 0, finished = 0;
    size_t temporariesLeft = 0;
    const auto started = std::chrono::steady_clock::now();
    for (int run = 0; run < KillRuns(); ++run) {
        // Starts each run from the full document, whatever the last killed child left.
        Write("edited.tif", pages);
        const pid_t child = ::fork();
        ASSERT_GE(child, 0);
        // The child makes its own environment and document and uses no assertions. It leaves
        // through _exit, which runs no destructors, so it cannot tear down the fixture or remove
        // the temporary folder its parent is still using. The exit codes tell the failed step: 2
        // for setup, 3 for opening, 4 for an edit.
        if (child == 0) {
            KelIFEnvRef env = 0;
            KelIFDocRef doc = 0;
            if (KelIFEnvNew(&env) != 0 || KelIFEnvAdd(env, "tiff") != 0 || KelIFNew(&doc, env) != 0) ::_exit(2);
            const KeltListRef tags = KelIFDocTags(doc);
            const KeltTagRef name = KeltTagNew(KEL_IF_TAG_FILE_NAME, KELT_ASCII, KELT_FLAG_WRITE);
            const std::string path = Path("edited.tif").string();
            if (KeltListInsert(tags, name) != 0 || KeltTagSetData(name, 0, KELT_ASCII, 0, path.c_str()) != 0 ||
                KelIFDocOpen(doc) != 0)
                ::_exit(3);
            if (move) {
                // Ends by the signal or by a failed edit. After k moves the original first page
                // stands at position k % 40.
                for (;;)
                    if (KelIFDocPageMove(doc, int32_t(kPages) - 1, int32_t(kPages) - 1, 0) != 0) ::_exit(4);
            }
            while (KelIFDocPageCount(doc) > 1)
                if (KelIFDocPageDelete(doc, 0, 0) != 0) ::_exit(4);
            ::_exit(0);  // every delete done before the kill
        }
        ::usleep(std::uniform_int_distribution<useconds_t>(1000, 40000)(random));
        // Succeeds even when the child has already ended, because its process entry remains until
        // waitpid collects it.
        ASSERT_EQ(::kill(child, SIGKILL), 0);
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        const bool killed = WIFSIGNALED(status);
        // Ending without the signal is accepted for the delete sequence alone, which can run out
        // of pages and exit with 0. The move sequence has no end, so an exit there means a
        // failure.
        ASSERT_TRUE(killed || (!move && WEXITSTATUS(status) == 0))
            << "the child ended on its own with " << WEXITSTATUS(status);
        finished += killed ? 0 : 1;

        // Every page is whole, and the pages are a state of the sequence of edits.
        const KelIFDocRef doc = Open("edited.tif", KEL_IF_OPEN_READ);
        const auto found = Pixels(doc);
        // Freed at once, so that no reader stands in the way when the next run creates the file
        // again. Open has just put this handle last in the list, and removing it there keeps
        // TearDown from freeing it twice.
        KelIFFree(doc);
        m_Docs.pop_back();
        size_t edits = 0;
        if (move) {
            ASSERT_EQ(found.size(), kPages) << "run " << run;
            // The position of the original first page gives the number of moves, modulo 40. After
            // three moves the file holds 37 38 39 0 1 and so on, so page 0 is at 3 and found[(3 +
            // i) % 40] must be page i. Forty moves restore the first order and count as old.
            const auto first = std::find(found.begin(), found.end(), pages[0].pixels);
            ASSERT_NE(first, found.end()) << "run " << run;
            edits = static_cast<size_t>(first - found.begin());
            for (size_t i = 0; i < kPages; ++i)
                ASSERT_EQ(found[(edits + i) % kPages], pages[i].pixels) << "run " << run;
        } else {
            ASSERT_GE(found.size(), 1u) << "run " << run;
            ASSERT_LE(found.size(), kPages) << "run " << run;
            // Deletes take pages from the front, so the number missing is the number of edits:
            // with 37 pages left, three were made and found[0] must be page 3.
            edits = kPages - found.size();
            for (size_t i = 0; i < found.size(); ++i) ASSERT_EQ(found[i], pages[edits + i].pixels) << "run " << run;
        }
        (edits == 0 ? oldCount : newCount) += 1;
        // Added up after each run, because the edits and writable opens of later runs may remove
        // what this one left.
        temporariesLeft += TemporariesBeside(m_Folder.Path(), "edited.tif");
    }
    // A writable open removes what the killed edits left, and the document is as it was.
    const size_t leftBefore = TemporariesBeside(m_Folder.Path(), "edited.tif");
    // Opened for writing, unlike the reads in the loop, as this is the open expected to clear the
    // temporary files; the counts on either side of it show the effect.
    const KelIFDocRef doc = Open("edited.tif", KEL_IF_OPEN_WRITE | KEL_IF_OPEN_APPEND);
    const size_t leftAfter = TemporariesBeside(m_Folder.Path(), "edited.tif");
    EXPECT_EQ(leftAfter, 0u);
    EXPECT_GE(KelIFDocPageCount(doc), 1);
    // Without one file in an edited state the runs would say nothing about interrupted edits, as
    // each kill might have come before the first one finished.
    EXPECT_GT(newCount, 0) << "the child did edit";
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    // The zero for torn files is a fixed part of the text: a file that matches no state fails a
    // fatal assertion above, and this line is then not reached.
    std::printf(
        "FIGURE page-edit-kill | %s | %d runs | %d old | %d new | 0 torn | %d finished before the kill | "
        "%zu temporary files seen after kills | %zu before the writable open, %zu after | %.1f s\n",
        move ? "move" : "delete", KillRuns(), oldCount, newCount, finished, temporariesLeft, leftBefore, leftAfter,
        seconds);
}

INSTANTIATE_TEST_SUITE_P(Edits, PageEditsKilled, ::testing::Values(KilledEdit::Move, KilledEdit::Delete),
                         [](const ::testing::TestParamInfo<KilledEdit>& param) {
                             // Gives the two instances readable names in place of the index
                             // GoogleTest would append.
                             return std::string(param.param == KilledEdit::Move ? "Move" : "Delete");
                         });

}  // namespace
