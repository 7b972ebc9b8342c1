// The file reader as the source of a chain: a stack of the document's pages, the end of the
// pages, the end-of-zone answer, a document held while the reader is bound to it, and refused
// handles.
#include "filewriter/FileDriverFixture.h"

#include <filereader/filereader_tags.h>

namespace filedrivers {
namespace {

class FileReaderTest : public FileDriverTest {
protected:
    // A TIFF of `pages` grey pages of 40 × 30 pixels, page i filled with the value i + 1.
    KelIFDocRef MakeDocument(const std::string& name, int32_t pages) {
        // The checks here are EXPECT and not ASSERT because an ASSERT returns without a value,
        // which does not compile in a function that returns a handle. A failed step is therefore
        // reported and the building goes on.
        int32_t code = 0;
        const KelIFDocRef doc = m_Documents.Open(m_Dir.File(name), KEL_IF_OPEN_CREATE, code);
        EXPECT_EQ(code, 0);
        for (int32_t i = 0; i < pages; ++i) {
            KelIFPageRef page = 0;
            EXPECT_EQ(KelIFPageOpen(doc, &page, 0, KEL_IF_MODE_APPEND), 0);
            const KeltListRef tags = KelIFPageTags(page);
            for (const auto& [id, value] :
                 {std::pair{KEL_IF_TAG_IMAGE_WIDTH, 40}, std::pair{KEL_IF_TAG_IMAGE_LENGTH, 30},
                  std::pair{KEL_IF_TAG_BITS_PER_SAMPLE, 8}, std::pair{KEL_IF_TAG_PHOTOMETRIC, 1}}) {
                const KeltTagRef tag = KeltTagNew(id, KELT_LONG, KELT_FLAG_WRITE);
                // The tag goes into the page's list first and gets its value there; all four tags
                // are set before the rows are written, since they describe how the row bytes are
                // to be read.
                EXPECT_EQ(KeltListInsert(tags, tag), 0);
                EXPECT_EQ(KeltTagSetData(tag, 0, KELT_LONG, 1, &value), 0);
            }
            // At 8 bits a pixel takes one byte, so a page is 40 × 30 = 1200 bytes. The fill starts
            // at 1 and differs from page to page, so a repeated, swapped or blank page shows in
            // the comparison.
            const std::vector<uint8_t> rows(40 * 30, static_cast<uint8_t>(i + 1));
            EXPECT_EQ(KelIFPageWriteRows(page, 30, rows.data(), rows.size()), 0);
            EXPECT_EQ(KelIFPageClose(page), 0);
        }
        EXPECT_EQ(KelIFDocClose(doc), 0);
        // The file is opened again through a second document, so the caller gets a handle that
        // reads what was stored and not the one that wrote it. The fixture keeps both handles.
        const KelIFDocRef back = m_Documents.Open(m_Dir.File(name), KEL_IF_OPEN_READ, code);
        EXPECT_EQ(code, 0);
        return back;
    }
};

// Runs the chain twice: once through the fixture's scan, which collects the pages, and once
// message by message, to see the answers that the scan hides. The second stack starts again at the
// first page, so the reader must not carry its position over from the first.
TEST_F(FileReaderTest, StackDeliversEveryPageOnceThenReportsNoPage) {
    const KelIFDocRef doc = MakeDocument("three.tif", 3);
    keldflt::LoadedDriver reader("filereader");
    ASSERT_EQ(reader.Code(), 0);
    ASSERT_EQ(KelTagSetLong(reader.Get(), KEL_TAG_IF_DOCUMENT, 0, doc), 0);
    ASSERT_EQ(KelDrvLink(reader.Get(), m_Sink.Get()), 0);
    const Batch batch = ScanFrom(reader.Get());
    // Asserted, since the loop below indexes three pages.
    ASSERT_EQ(batch.pages.size(), 3u);
    for (size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(batch.pages[i].bytes, std::vector<uint8_t>(40 * 30, static_cast<uint8_t>(i + 1)));
        EXPECT_EQ(batch.pages[i].Long(TAG_IMAGE_WIDTH), 40);
        EXPECT_EQ(batch.pages[i].Side(), 0);
    }
    // Asked for one page more than the document has, the reader answers as an empty feeder.
    KelDrvHandle stack{}, page{};
    ASSERT_EQ(KelDrvSend(reader.Get(), KEL_DRV_START_STACK, 0, reinterpret_cast<intptr_t>(&stack)), 0);
    for (int i = 0; i < 3; ++i) {
        ASSERT_EQ(KelDrvSend(&stack, KEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&page)), 0);
        KelDrvHandle zone{};
        ASSERT_EQ(KelDrvSend(&page, KEL_DRV_START_ZONE, 0, reinterpret_cast<intptr_t>(&zone)), 0);
        // A page holds a single zone, so asking for another one answers the end of the page. The
        // request reuses the handle of the open zone, and the sends below still go through it, so
        // a refused start must leave it usable.
        EXPECT_EQ(KelErrorNumber(KelDrvSend(&page, KEL_DRV_START_ZONE, 0, reinterpret_cast<intptr_t>(&zone))),
                  KEL_ERR_ENDPAGE);
        ASSERT_EQ(KelDrvSend(&zone, KEL_DRV_START_DATA, 0, 0), 0);
        ASSERT_EQ(KelDrvSend(&zone, KEL_DRV_END_ZONE, 0, 0), 0);
        ASSERT_EQ(KelDrvSend(&page, KEL_DRV_END_PAGE, 0, 0), 0);
    }
    // The whole packed value is compared, detail included, and the stack must still end normally
    // after the refusal.
    const int32_t answer = KelDrvSend(&stack, KEL_DRV_START_PAGE, 0, reinterpret_cast<intptr_t>(&page));
    EXPECT_EQ(answer, KEL_PACK_ERROR(KEL_ERR_NOPAGE, FILEREADER_DETAIL_NO_PAGE));
    EXPECT_EQ(KelDrvSend(&stack, KEL_DRV_END_STACK, 0, 0), 0);
}

// Each page has 150 × 1000 = 150000 bytes, which the reader sends as 65000 + 65000 + 20000. With
// the sink answering the end of the zone, one block of 65000 is recorded per page, and the second
// page must still arrive: the answer ends a zone, not the stack.
TEST_F(FileReaderTest, EndOfZoneAnswerStopsThePageAndTheNextOneFollows) {
    // Pages of 150 rows of 1000 bytes: three blocks each.
    int32_t code = 0;
    const std::string path = m_Dir.File("big.tif");
    const KelIFDocRef doc = m_Documents.Open(path, KEL_IF_OPEN_CREATE, code);
    ASSERT_EQ(code, 0);
    for (int i = 0; i < 2; ++i) {
        KelIFPageRef page = 0;
        ASSERT_EQ(KelIFPageOpen(doc, &page, 0, KEL_IF_MODE_APPEND), 0);
        for (const auto& [id, value] :
             {std::pair{KEL_IF_TAG_IMAGE_WIDTH, 1000}, std::pair{KEL_IF_TAG_IMAGE_LENGTH, 150},
              std::pair{KEL_IF_TAG_BITS_PER_SAMPLE, 8}, std::pair{KEL_IF_TAG_PHOTOMETRIC, 1}}) {
            const KeltTagRef tag = KeltTagNew(id, KELT_LONG, KELT_FLAG_WRITE);
            ASSERT_EQ(KeltListInsert(KelIFPageTags(page), tag), 0);
            ASSERT_EQ(KeltTagSetData(tag, 0, KELT_LONG, 1, &value), 0);
        }
        const std::vector<uint8_t> rows(150000, 7);
        ASSERT_EQ(KelIFPageWriteRows(page, 150, rows.data(), rows.size()), 0);
        ASSERT_EQ(KelIFPageClose(page), 0);
    }
    ASSERT_EQ(KelIFDocClose(doc), 0);
    const KelIFDocRef back = m_Documents.Open(path, KEL_IF_OPEN_READ, code);
    keldflt::LoadedDriver reader("filereader");
    ASSERT_EQ(KelTagSetLong(reader.Get(), KEL_TAG_IF_DOCUMENT, 0, back), 0);
    ASSERT_EQ(KelDrvLink(reader.Get(), m_Sink.Get()), 0);
    // The sink's answer is set before the scan starts, and it applies to both pages, as the equal
    // block sizes below show.
    m_Sink.Record().answerAtBlock = 1;
    m_Sink.Record().answer = KEL_PACK_ERROR(KEL_ERR_ENDZONE, 0);
    const Batch batch = ScanFrom(reader.Get());
    ASSERT_EQ(batch.pages.size(), 2u);
    EXPECT_EQ(batch.pages[0].blockSizes, (std::vector<size_t>{65000}));
    EXPECT_EQ(batch.pages[1].blockSizes, (std::vector<size_t>{65000}));
}

TEST_F(FileReaderTest, BoundDocumentOutlivesItsCreatorsRelease) {
    int32_t code = 0;
    KelIFDocRef doc = 0;
    ASSERT_EQ(KelIFNew(&doc, m_Documents.Env()), 0);
    {
        // A document of the test's own, not kept by the fixture.
        const KelIFDocRef made = MakeDocument("held.tif", 2);
        std::swap(doc, const_cast<KelIFDocRef&>(made));
    }
    ASSERT_EQ(KelIFFree(doc), 0);  // the empty document made above
    const KelIFDocRef held = m_Documents.Open(m_Dir.File("held.tif"), KEL_IF_OPEN_READ, code);
    ASSERT_EQ(code, 0);
    {
        // The reader lives in a scope of its own so that its hold on the document ends before the
        // last check.
        keldflt::LoadedDriver reader("filereader");
        ASSERT_EQ(KelTagSetLong(reader.Get(), KEL_TAG_IF_DOCUMENT, 0, held), 0);
        ASSERT_EQ(KelIFFree(held), 0);  // the creator lets go; the reader still holds it
        // The handle still answers after the creator's release because binding it to the tag gave
        // the reader a hold of its own. The scan then proves that the pages can be read too, not
        // just counted.
        EXPECT_EQ(KelIFDocPageCount(held), 2);
        ASSERT_EQ(KelDrvLink(reader.Get(), m_Sink.Get()), 0);
        EXPECT_EQ(ScanFrom(reader.Get()).pages.size(), 2u);
    }
    // With the reader gone nobody holds the document, so the same number is now an unknown handle
    // and the count call answers an error in place of a count.
    EXPECT_EQ(KelIFDocPageCount(held), KEL_ERR_HANDLE);
}

TEST_F(FileReaderTest, RefusesUnknownHandlesAndAStackWithoutDocument) {
    keldflt::LoadedDriver reader("filereader");
    ASSERT_EQ(reader.Code(), 0);
    // The refusal comes when the tag is set, not later when a stack starts, and it must leave the
    // tag as it was.
    EXPECT_EQ(KelTagSetLong(reader.Get(), KEL_TAG_IF_DOCUMENT, 0, 0x7fff4321), KEL_ERR_HANDLE);
    // Starts at -1 so that the 0 expected below can only come from the call; `loaded` does the
    // same further down.
    intptr_t bound = -1;
    EXPECT_EQ(KelTagGetLong(reader.Get(), KEL_TAG_IF_DOCUMENT, 0, &bound), 0);
    EXPECT_EQ(bound, 0);
    KelDrvHandle stack{};
    // An unbound reader can be loaded and asked for its tags; the missing document is reported at
    // the start of the stack, before any page is asked for.
    const int32_t answer = KelDrvSend(reader.Get(), KEL_DRV_START_STACK, 0, reinterpret_cast<intptr_t>(&stack));
    EXPECT_EQ(answer, KEL_PACK_ERROR(KEL_ERR_NODOCUMENT, FILEREADER_DETAIL_NO_DOCUMENT));
    int32_t loaded = -1;
    EXPECT_EQ(KelDrvPageLoaded(reader.Get(), 0, &loaded), 0);
    EXPECT_EQ(loaded, KEL_PAGE_NOT_LOADED);
}

}  // namespace
}  // namespace filedrivers
