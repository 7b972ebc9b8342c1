// Bookmark trees between the framework and the native tree: round trips through the real runtime
// (directly and through a document of KelIFDriver), the order of native calls, and trees that are
// too deep or cyclic.
#include "imagefile/KelBookmark.h"

#include "core/Exceptions.h"
#include "imagefile/KelIFDriver.h"
#include "imagefile/KelIFEnvironment.h"
#include "native/KeltiffnNative.h"
#include "support/FakeKelDflt.h"
#include "support/FakeKeltiffn.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>
#include <vector>

namespace Kelvane {
namespace {

using Drivers::KelIFDriver;
using Native::keltiffn;
using ::testing::_;
using ::testing::DoAll;
using Testing::FakeKeltiffn;
using ::testing::InSequence;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SetArgPointee;

// A tree of `width` children per bookmark, `depth` levels; titles and links differ everywhere.
std::vector<Bookmark> Tree(int width, int depth, const std::string& prefix = "Sheet") {
    // Each level hands its own title down as the prefix, so a title spells the path to its
    // bookmark: the second child of the first top one is "Sheet 0 1 – Größe". The suffix stays out
    // of the prefix.
    std::vector<Bookmark> level;
    if (depth == 0) return level;
    for (int i = 0; i < width; ++i) {
        const std::string title = prefix + " " + std::to_string(i);
        const auto mode = static_cast<DestDisplayMode>(i % 8);
        // The title holds characters outside ASCII, so a round trip also tests the text
        // conversion. For i = 2 the link has page 2, mode 2, 1.0 and the rectangle (2, 4, 7, -2);
        // four different numbers show up a swap of coordinates.
        level.emplace_back(title + " – Größe", DestPageLink(i, mode, 0.5 * i, DestPageRect(i, 2.0 * i, 3.5 * i, -i)),
                           Tree(width, depth - 1, title));
    }
    return level;
}

// The whole trees compared, through the core's exported operator==.
bool Same(const std::vector<Bookmark>& first, const std::vector<Bookmark>& second) { return first == second; }

size_t Count(const std::vector<Bookmark>& bookmarks) {
    size_t n = bookmarks.size();
    for (const Bookmark& b : bookmarks) n += Count(b.ChildItems());
    return n;
}

// A single chain `levels` deep.
std::vector<Bookmark> Chain(size_t levels) {
    std::vector<Bookmark> top;
    // Points to the list that takes the next bookmark. A list gets one element and the pointer
    // then moves down into it, so no later push_back can move an element whose child list is still
    // in use.
    std::vector<Bookmark>* at = &top;
    for (size_t i = 0; i < levels; ++i) {
        at->push_back(Bookmark("level " + std::to_string(i), {}));
        at = &at->back().ChildItems();
    }
    return top;
}

// Owns a native root bookmark for the length of a test and frees it on scope exit, also when an
// ASSERT returns early or an exception passes through.
class NativeRoot {
public:
    NativeRoot() { EXPECT_EQ(keltiffn().KelBookmarkNew(&m_Root), 0); }
    ~NativeRoot() { (void)keltiffn().KelBookmarkFree(m_Root); }
    KelBookmarkRef Get() const { return m_Root; }

private:
    KelBookmarkRef m_Root = 0;
};

// The core exports its comparison: a caller links against it, and it sees the whole subtree.
TEST(BookmarkEquality, ComparesTitlesLinksAndEveryChild) {
    const std::vector<Bookmark> tree = Tree(2, 3);
    std::vector<Bookmark> copy = tree;
    EXPECT_TRUE(copy == tree);
    copy[1].ChildItems()[0].ChildItems()[1].SetTitle(std::nullopt);
    EXPECT_FALSE(copy[1] == tree[1]) << "a title two levels down differs";
    copy = tree;
    copy[0].ChildItems()[1].SetLink(DestPageLink(9, DestDisplayMode::Fit, 0, {}));
    EXPECT_FALSE(copy[0] == tree[0]) << "a link one level down differs";
}

TEST(KelBookmarkTest, AFewHundredBookmarksSeveralLevelsDeepRoundTripThroughTheNativeTree) {
    const std::vector<Bookmark> tree = Tree(3, 5);  // 363 bookmarks
    // 3 + 9 + 27 + 81 + 243 = 363; the check makes sure that the tree has the intended size before
    // it is used.
    ASSERT_EQ(Count(tree), 363u);
    NativeRoot root;
    KelBookmark::SetBookmarks(tree, root.Get());
    std::vector<Bookmark> read;
    KelBookmark::GetBookmarks(root.Get(), read);
    EXPECT_TRUE(Same(read, tree));
}

TEST(KelBookmarkTest, AnEmptyRootReadsAsNothingAndReadingAppends) {
    NativeRoot root;
    // The entry put in beforehand shows that GetBookmarks neither clears nor replaces the caller's
    // vector: 1 stays after the empty root, and 1 + 2 = 3 after two bookmarks are written.
    std::vector<Bookmark> read{Bookmark("kept", {})};
    KelBookmark::GetBookmarks(root.Get(), read);
    ASSERT_EQ(read.size(), 1u);
    KelBookmark::SetBookmarks(Tree(2, 1), root.Get());
    KelBookmark::GetBookmarks(root.Get(), read);
    EXPECT_EQ(read.size(), 3u);
    EXPECT_EQ(read[0].Title(), "kept");
}

TEST(KelBookmarkTest, TheDeepestTreeAllowedRoundTripsAndOneLevelMoreIsRefusedBeforeWriting) {
    NativeRoot root;
    const std::vector<Bookmark> deepest = Chain(KelBookmark::kMaxDepth);
    KelBookmark::SetBookmarks(deepest, root.Get());
    std::vector<Bookmark> read;
    KelBookmark::GetBookmarks(root.Get(), read);
    EXPECT_TRUE(Same(read, deepest));

    // A root of its own, since the first one already holds the deepest tree and could not show a
    // count of 0.
    NativeRoot other;
    try {
        KelBookmark::SetBookmarks(Chain(KelBookmark::kMaxDepth + 1), other.Get());
        FAIL() << "nothing raised";
    } catch (const KelException& e) {
        EXPECT_EQ(e.ErrCode(), KEL_ERR_VALUE_AT_MOST);
        EXPECT_NE(std::string(e.what()).find("deeper than 64"), std::string::npos);
    }
    // Starts at a value no count can have, so a call that left it untouched would not pass for 0.
    int32_t count = -1;
    ASSERT_EQ(keltiffn().KelBookmarkGetCount(other.Get(), &count), 0);
    EXPECT_EQ(count, 0) << "nothing was written";
}

// Replaces both native libraries with mocks, so the tests can script answers that a real tree
// would not give. Calls to functions without an expectation pass silently because the mocks are
// NiceMock.
class KelBookmarkFakeTest : public ::testing::Test {
protected:
    NiceMock<Testing::FakeKelDflt> dflt;
    NiceMock<FakeKeltiffn> tiffn;
};

TEST_F(KelBookmarkFakeTest, ANativeTreeThatComesBackToABookmarkIsAnErrorNotAHang) {
    // Every bookmark has one child: bookmark 8, whose child is bookmark 8 again.
    ON_CALL(tiffn, KelBookmarkGetCount(_, _)).WillByDefault(DoAll(SetArgPointee<1>(1), Return(0)));
    // Item 0 of any bookmark is 8, so from root 7 the walk goes 7, 8, 8, 8 and would not end
    // without a limit in GetBookmarks.
    ON_CALL(tiffn, KelBookmarkGetItem(_, 0, _)).WillByDefault(DoAll(SetArgPointee<2>(8), Return(0)));
    std::vector<Bookmark> read;
    try {
        KelBookmark::GetBookmarks(7, read);
        FAIL() << "nothing raised";
    } catch (const KelException& e) {
        EXPECT_EQ(e.ErrCode(), KEL_ERR_PARAM);
        EXPECT_NE(std::string(e.what()).find("cyclic"), std::string::npos);
    }
    ASSERT_EQ(read.size(), 1u) << "what was read before stays";
}

TEST_F(KelBookmarkFakeTest, WritingGoesDepthFirstWithOwnFieldsBeforeChildren) {
    std::vector<Bookmark> tree{Bookmark("first", DestPageLink(1, DestDisplayMode::Fit, 0, {}), {Bookmark("child", {})}),
                               Bookmark(std::nullopt, {})};
    // Makes the expectations below one strict sequence; a breadth-first walk, or children written
    // before a title, fails at once.
    InSequence order;
    // AddItem answers an index, not a reference; GetItem then turns index 0 under root 7 into
    // reference 20, which the following setters use.
    EXPECT_CALL(tiffn, KelBookmarkAddItem(7, _)).WillOnce(DoAll(SetArgPointee<1>(0), Return(0)));
    EXPECT_CALL(tiffn, KelBookmarkGetItem(7, 0, _)).WillOnce(DoAll(SetArgPointee<2>(20), Return(0)));
    EXPECT_CALL(tiffn, KelBookmarkSetTitle(20, _)).WillOnce([](KelBookmarkRef, const char16_t* title) {
        EXPECT_EQ(std::u16string(title), u"first");
        return 0;
    });
    EXPECT_CALL(tiffn, KelBookmarkSetLinkDestPage(20, _)).WillOnce([](KelBookmarkRef, const KelLinkDestPage* link) {
        EXPECT_EQ(link->nPage, 1);
        EXPECT_EQ(link->eDisplayMode, 1);
        return 0;
    });
    EXPECT_CALL(tiffn, KelBookmarkAddItem(20, _)).WillOnce(DoAll(SetArgPointee<1>(0), Return(0)));
    EXPECT_CALL(tiffn, KelBookmarkGetItem(20, 0, _)).WillOnce(DoAll(SetArgPointee<2>(21), Return(0)));
    // The child has no link, and the link setter is called for it all the same.
    EXPECT_CALL(tiffn, KelBookmarkSetTitle(21, _));
    EXPECT_CALL(tiffn, KelBookmarkSetLinkDestPage(21, _));
    EXPECT_CALL(tiffn, KelBookmarkAddItem(7, _)).WillOnce(DoAll(SetArgPointee<1>(1), Return(0)));
    EXPECT_CALL(tiffn, KelBookmarkGetItem(7, 1, _)).WillOnce(DoAll(SetArgPointee<2>(22), Return(0)));
    EXPECT_CALL(tiffn, KelBookmarkSetTitle(22, nullptr));  // no title: a null text
    EXPECT_CALL(tiffn, KelBookmarkSetLinkDestPage(22, _)).WillOnce([](KelBookmarkRef, const KelLinkDestPage* link) {
        const KelLinkDestPage zero{};
        EXPECT_EQ(std::memcmp(link, &zero, sizeof zero), 0) << "an empty link is a record of zeros";
        return 0;
    });
    KelBookmark::SetBookmarks(tree, 7);
}

TEST_F(KelBookmarkFakeTest, ANativeFailureStopsTheWalkWithTheMappedError) {
    // Two bookmarks are announced and the first cannot be fetched. Item 1 has no expectation, so
    // asking for it after the failure would fail the test.
    EXPECT_CALL(tiffn, KelBookmarkGetCount(7, _)).WillOnce(DoAll(SetArgPointee<1>(2), Return(0)));
    EXPECT_CALL(tiffn, KelBookmarkGetItem(7, 0, _)).WillOnce(Return(KEL_ERR_HANDLE));
    std::vector<Bookmark> read;
    EXPECT_THROW(KelBookmark::GetBookmarks(7, read), KelException);
    EXPECT_TRUE(read.empty());
}

// Through a document: the tree lives under the root of the document's tag 5845.
TEST(KelIFDriverBookmarksTest, ADocumentsTreeIsReplacedAndReadBackWholeAndAnUnfitTreeLosesNothing) {
    KelIFDriver driver;
    // No file is opened in this test: the bookmarks live in the document that CreateDriver makes.
    driver.CreateDriver();
    EXPECT_TRUE(driver.GetBookmarks().empty());
    const std::vector<Bookmark> tree = Tree(4, 4);  // 340 bookmarks
    driver.SetBookmarks(tree);
    EXPECT_TRUE(Same(driver.GetBookmarks(), tree));
    const std::vector<Bookmark> smaller = Tree(2, 2, "Part");
    driver.SetBookmarks(smaller);
    EXPECT_TRUE(Same(driver.GetBookmarks(), smaller)) << "the old tree is replaced, not extended";
    // A file keeps 64 levels: a deeper tree is refused when it is set, not when the file is closed.
    try {
        driver.SetBookmarks(Chain(65));
        ADD_FAILURE() << "a tree of 65 levels was taken";
    } catch (const KelException& e) {
        EXPECT_EQ(e.ErrCode(), KEL_ERR_VALUE_AT_MOST);
    }
    // The refused call must check the depth before it takes out the old tree, which is why the
    // smaller one is still read back here.
    EXPECT_TRUE(Same(driver.GetBookmarks(), smaller));
    driver.SetBookmarks(Chain(64));
    EXPECT_TRUE(Same(driver.GetBookmarks(), Chain(64)));
    driver.SetBookmarks({});
    EXPECT_TRUE(driver.GetBookmarks().empty());
}

}  // namespace
}  // namespace Kelvane
