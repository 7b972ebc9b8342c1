// Tags, tag lists, bookmarks and the handle tables behind them.
#include "Handles.h"
#include "KeltiffnTestSupport.h"

#include <limits>

using namespace Kelvane::Testing;

namespace {

// A list that is freed with its document.
class ListFixture : public ::testing::Test {
protected:
    // A fatal failure here makes GoogleTest skip the test body, so the tests can rely on a valid
    // document.
    void SetUp() override { ASSERT_EQ(KelIFNew(&m_Doc, m_Env.Get()), 0); }
    // The document goes before the environment it was created in, which is a member and is
    // destroyed later. A test that frees the document itself must put a new one in its place.
    void TearDown() override { KelIFFree(m_Doc); }
    KeltListRef List() const { return KelIFDocTags(m_Doc); }

    TestEnvironment m_Env;
    KelIFDocRef m_Doc = 0;
};

}  // namespace

using TagLists = ListFixture;

TEST_F(TagLists, IntegersConvertBetweenByteShortAndLong) {
    const KeltTagRef tag = KeltTagNew(700, KELT_SHORT, KELT_FLAG_WRITE);
    ASSERT_NE(tag, 0);
    // From here the list owns the tag, so the test never frees it.
    ASSERT_EQ(KeltListInsert(List(), tag), 0);
    const int16_t values[3] = {7, -8, 9};
    ASSERT_EQ(KeltTagSetData(tag, 0, KELT_SHORT, 3, values), 0);
    int32_t count = 0, type = 0, longs[4] = {};
    EXPECT_EQ(KeltTagGetCount(tag, &count), 0);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(KeltTagGetType(tag, &type), 0);
    EXPECT_EQ(type, KELT_SHORT);
    // The return value is the number of values copied: four are asked for, three exist. Starting
    // at offset 2 leaves one, which lands at the front of the buffer.
    EXPECT_EQ(KeltTagGetData(tag, 0, KELT_LONG, 4, longs), 3) << "copies what the tag has";
    EXPECT_EQ(longs[1], -8);
    EXPECT_EQ(KeltTagGetData(tag, 2, KELT_LONG, 4, longs), 1);
    EXPECT_EQ(longs[0], 9);
    const int32_t more = 10;
    ASSERT_EQ(KeltTagSetData(tag, 3, KELT_SHORT, 1, &values[0]), 0) << "appending at the end";
    // The append has brought the count to 4, so offset 4 would be the next one allowed and 5 would
    // leave a hole.
    EXPECT_EQ(KeltTagSetData(tag, 5, KELT_SHORT, 1, &values[0]), KEL_ERR_PARAM) << "no gap";
    // The value 10 would fit into a short; it is the type that is refused, so reading converts to
    // long but writing does not convert back.
    EXPECT_EQ(KeltTagSetData(tag, 1, KELT_LONG, 1, &more), KEL_ERR_BADTYPE);
    int32_t rational[2];
    EXPECT_EQ(KeltTagGetData(tag, 0, KELT_RATIONAL, 1, rational), KEL_ERR_BADTYPE);
    EXPECT_EQ(KeltTagSetCount(tag, 1), 0);
    EXPECT_EQ(KeltTagGetCount(tag, &count), 0);
    EXPECT_EQ(count, 1);
    // A negative count and a null pointer are reported as bad parameters although the long type
    // would be refused too, so the arguments are judged before the type.
    EXPECT_EQ(KeltTagSetData(tag, 0, KELT_LONG, -1, longs), KEL_ERR_PARAM);
    EXPECT_EQ(KeltTagSetData(tag, 0, KELT_LONG, 2, nullptr), KEL_ERR_PARAM);
}

TEST_F(TagLists, TextIsUtf8AndReadsAsUtf16WhenItIsNotPlainAscii) {
    const KeltTagRef tag = KeltTagNew(4104, KELT_ASCII, KELT_FLAG_WRITE);
    ASSERT_EQ(KeltListInsert(List(), tag), 0);
    const char16_t name[] = u"Straße €";
    // A count of 0 takes the text up to its terminating zero. The tag was created as plain text
    // and becomes a Unicode one through this call, as the flag below shows.
    ASSERT_EQ(KeltTagSetData(tag, 0, KELT_UNICODE, 0, name), 0);
    int32_t flags = 0, type = 0, bytes = 0, units = 0;
    KeltTagGetFlags(tag, &flags);
    KeltTagGetType(tag, &type);
    EXPECT_EQ(type, KELT_ASCII);
    EXPECT_NE(flags & KELT_FLAG_UNICODE, 0);
    KeltTagGetCount(tag, &bytes);
    KeltTagUnicodeGetCount(tag, &units);
    EXPECT_EQ(units, 8);
    EXPECT_EQ(bytes, 8) << "a Unicode text tag counts UTF-16 units";
    for (const int32_t asked : {KELT_UNICODE, KELT_ASCII}) {
        // Eight units are copied into nine, so the zero from the initialiser ends the string.
        char16_t back[9] = {};
        EXPECT_EQ(KeltTagGetData(tag, 0, asked, units, back), 8);
        EXPECT_EQ(std::u16string(back), u"Straße €") << "as UTF-16 whichever text type is asked for";
    }
    ASSERT_EQ(KeltTagSetData(tag, 0, KELT_ASCII, 0, u"Grüße"), 0) << "and stored as UTF-16 with either type";
    char16_t back[6] = {};
    EXPECT_EQ(KeltTagGetData(tag, 0, KELT_UNICODE, 5, back), 5);
    EXPECT_EQ(std::u16string(back, 5), u"Grüße");

    // A plain text tag holds UTF-8, and gives UTF-16 when asked for it.
    const KeltTagRef plain = KeltTagNew(4105, KELT_ASCII, KELT_FLAG_WRITE);
    ASSERT_EQ(KeltListInsert(List(), plain), 0);
    ASSERT_EQ(KeltTagSetData(plain, 0, KELT_ASCII, 0, "Akte Müller"), 0);
    // The text has 11 characters, and the ü takes two bytes in UTF-8, which makes 12 bytes here
    // but 11 units when it is read as UTF-16.
    KeltTagGetCount(plain, &bytes);
    EXPECT_EQ(bytes, 12) << "UTF-8 bytes";
    EXPECT_EQ(GetText(List(), 4105), "Akte Müller");
    KeltTagUnicodeGetCount(plain, &units);
    std::u16string text(size_t(units), u'\0');
    EXPECT_EQ(KeltTagGetData(plain, 0, KELT_UNICODE, units, text.data()), 11);
    EXPECT_EQ(text, u"Akte Müller");
    ASSERT_EQ(KeltTagSetData(plain, 0, KELT_ASCII, 3, "abcdef"), 0) << "a count cuts the text";
    EXPECT_EQ(GetText(List(), 4105), "abc");
}

TEST_F(TagLists, ListOwnsAnInsertedTagEvenWhenItRefusesIt) {
    const KeltTagRef first = KeltTagNew(900, KELT_LONG, KELT_FLAG_WRITE);
    const KeltTagRef twin = KeltTagNew(900, KELT_LONG, KELT_FLAG_WRITE);
    ASSERT_EQ(KeltListInsert(List(), first), 0);
    // After a refused insert the caller must not use or free the tag any more, just as after a
    // successful one.
    EXPECT_EQ(KeltListInsert(List(), twin), KEL_ERR_EXISTS);
    int32_t id = 0;
    EXPECT_EQ(KeltTagGetTag(twin, &id), KEL_ERR_HANDLE) << "the refused tag was freed, not orphaned";
    EXPECT_EQ(KeltListFind(List(), 900), first);
    EXPECT_EQ(KeltTagFree(first), KEL_ERR_ACCESS) << "a tag of a list is freed by its list";
    // Removing also frees the tag: its handle is dead right after, and a second removal finds
    // nothing under that number.
    EXPECT_EQ(KeltListRemove(List(), 900), 0);
    EXPECT_EQ(KeltTagGetTag(first, &id), KEL_ERR_HANDLE);
    EXPECT_EQ(KeltListRemove(List(), 900), KEL_ERR_NOTFOUND);
    // A tag that was never put into a list stays with its creator, who frees it exactly once.
    const KeltTagRef free = KeltTagNew(901, KELT_BYTE, 0);
    EXPECT_EQ(KeltTagFree(free), 0);
    EXPECT_EQ(KeltTagFree(free), KEL_ERR_HANDLE);
    EXPECT_EQ(KeltTagNew(902, 42, 0), 0) << "unknown type";
}

TEST_F(TagLists, StaleForgedAndForeignHandlesAreRefused) {
    const KeltListRef list = List();
    const KeltTagRef bookmarks = KeltListFind(list, KEL_IF_TAG_BOOKMARKS);
    ASSERT_NE(bookmarks, 0) << "a new document has its bookmark tag";
    int32_t value = 0;
    // A list handle is no tag, a tag handle no list; numbers never issued are nothing.
    EXPECT_EQ(KeltTagGetData(list, 0, KELT_LONG, 1, &value), KEL_ERR_HANDLE);
    // Size and find have no error code to return, so a handle of the wrong kind gives 0, as an
    // empty list or a missing tag would.
    EXPECT_EQ(KeltListSize(bookmarks), 0);
    EXPECT_EQ(KeltListFind(bookmarks, KEL_IF_TAG_BOOKMARKS), 0);
    for (const int32_t forged : {-1, 0, std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()}) {
        EXPECT_EQ(KeltTagGetType(forged, &value), KEL_ERR_HANDLE);
        EXPECT_EQ(KeltListInsert(forged, KeltTagNew(1, KELT_LONG, 0)), KEL_ERR_HANDLE);
        EXPECT_EQ(KelIFPageClose(forged), KEL_ERR_HANDLE);
        EXPECT_EQ(KelIFPageTags(forged), 0);
        EXPECT_EQ(KelBookmarkGetCount(forged, &value), KEL_ERR_HANDLE);
    }
    EXPECT_EQ(KelIFDocOpen(m_Doc + 16), KEL_ERR_HANDLE);
    EXPECT_EQ(KelIFError(12345), KEL_ERR_HANDLE);
    // The list and bookmark handles were fetched before this call, so the checks below can show
    // that they die with the document.
    EXPECT_EQ(KelIFFree(m_Doc), 0);
    EXPECT_EQ(KeltListSize(list), 0) << "the document's list went with it";
    EXPECT_EQ(KeltTagGetType(bookmarks, &value), KEL_ERR_HANDLE);
    EXPECT_EQ(KelIFDocOpen(m_Doc), KEL_ERR_HANDLE);
    EXPECT_EQ(KelIFFree(m_Doc), KEL_ERR_HANDLE);
    // The teardown frees whatever the member holds, so it gets a live document again.
    ASSERT_EQ(KelIFNew(&m_Doc, m_Env.Get()), 0);
}

// C linkage lets a function compiled as C provide this, so it reports the layout that the C
// compiler sees.
extern "C" size_t KeltiffnTestCLayout(int which);

TEST(Records, HaveTheSameLayoutInCAndCpp) {
    EXPECT_EQ(KeltiffnTestCLayout(0), sizeof(KelIFFormat));
    EXPECT_EQ(KeltiffnTestCLayout(1), sizeof(KelIOStruct));
    // The offset shows fields that have shifted inside a record whose total size still agrees.
    EXPECT_EQ(KeltiffnTestCLayout(2), offsetof(KelIOStruct, user));
    EXPECT_EQ(KeltiffnTestCLayout(3), sizeof(KelIFNotifyStruct));
    EXPECT_EQ(KeltiffnTestCLayout(4), sizeof(KelIFRequiredTags));
    EXPECT_EQ(KeltiffnTestCLayout(5), sizeof(KelLinkDestPage));
    EXPECT_EQ(KeltiffnTestCLayout(6), offsetof(KelIFFormat, lCompression));
    // Fixed sizes are needed as well: if a record grew in both languages alike, the comparisons
    // above would still pass.
    EXPECT_EQ(sizeof(KelIFFormat), 40u);
    EXPECT_EQ(sizeof(KelIOStruct), 128u);
    EXPECT_EQ(sizeof(KelIFNotifyStruct), 32u);
}

TEST(Handles, StopAtInt32MaxInsteadOfWrapping) {
    // This leaves two handles to issue, the last being INT32_MAX itself.
    keltiff::SetNextHandleForTesting(std::numeric_limits<int32_t>::max() - 1);
    EXPECT_EQ(keltiff::IssueHandle(), std::numeric_limits<int32_t>::max() - 1);
    EXPECT_EQ(keltiff::IssueHandle(), std::numeric_limits<int32_t>::max());
    // Repeating the call shows that a failed attempt does not move the counter on, past the limit
    // and round to negative numbers.
    for (int i = 0; i < 3; ++i) {
        try {
            keltiff::IssueHandle();
            ADD_FAILURE() << "a handle past INT32_MAX";
        } catch (const keltiff::KelError& error) {
            EXPECT_EQ(error.Code(), KEL_ERR_TOOMANY);
        }
    }
}

TEST(Bookmarks, TreeOfItemsWithTitlesAndLinksIsFreedWithItsRoot) {
    KelBookmarkRef root = 0;
    ASSERT_EQ(KelBookmarkNew(&root), 0);
    // Starting at -1 proves that the call really stores the index 0.
    int32_t index = -1, count = 0;
    ASSERT_EQ(KelBookmarkAddItem(root, &index), 0);
    EXPECT_EQ(index, 0);
    KelBookmarkRef chapter = 0, section = 0;
    ASSERT_EQ(KelBookmarkGetItem(root, 0, &chapter), 0);
    ASSERT_EQ(KelBookmarkSetTitle(chapter, u"Kapitel 1"), 0);
    // The rectangle's fourth value is its bottom edge, so reading back 4.0 shows that the nested
    // record is copied to its end.
    const KelLinkDestPage link{3, 2, 1.5, {1, 2, 3, 4}};
    ASSERT_EQ(KelBookmarkSetLinkDestPage(chapter, &link), 0);
    ASSERT_EQ(KelBookmarkAddItem(chapter, &index), 0);
    ASSERT_EQ(KelBookmarkGetItem(chapter, 0, &section), 0);
    const char16_t* title = nullptr;
    // The call hands out a pointer, not a buffer to free. The text is compared while the chapter
    // still exists.
    ASSERT_EQ(KelBookmarkGetTitle(chapter, &title), 0);
    EXPECT_EQ(std::u16string(title), u"Kapitel 1");
    KelLinkDestPage back{};
    ASSERT_EQ(KelBookmarkGetLinkDestPage(chapter, &back), 0);
    EXPECT_EQ(back.nPage, 3);
    EXPECT_EQ(back.Rect.dBottom, 4.0);
    EXPECT_EQ(KelBookmarkGetItem(root, 1, &section), KEL_ERR_PARAM);
    EXPECT_EQ(KelBookmarkFree(chapter), KEL_ERR_ACCESS) << "only a root is freed";
    // This frees the chapter and the section below it but leaves the root usable, now with a count
    // of 0.
    ASSERT_EQ(KelBookmarkRemoveItems(root), 0);
    EXPECT_EQ(KelBookmarkGetCount(root, &count), 0);
    EXPECT_EQ(count, 0);
    EXPECT_EQ(KelBookmarkGetTitle(section, &title), KEL_ERR_HANDLE) << "items below go with their parent";
    EXPECT_EQ(KelBookmarkFree(root), 0);
    EXPECT_EQ(KelBookmarkFree(root), KEL_ERR_HANDLE);
}
