// Bookmark trees for the tests: a tree of many items several levels deep, its description as
// text for comparing two trees, and documents that carry a bookmark root.
#pragma once

#include "KeltiffnTestSupport.h"

#include <string>
#include <vector>

namespace Kelvane::Testing {

// A tree of `count` items: every fifth item goes one level deeper (up to 6), every seventh back up.
inline void BuildTree(KelBookmarkRef root, int count, int32_t pages = 9) {
    // The stack runs from the root to the item that receives new children. The fatal assertions
    // below need a function that returns void.
    std::vector<KelBookmarkRef> parents{root};
    for (int i = 0; i < count; ++i) {
        // At i = 4 the parent holds items 0 to 3, so item 3 becomes the new parent. Each parent on
        // the stack has received a child before the next descent, so last - 1 is a valid index.
        if (i % 5 == 4 && parents.size() < 6) {
            int32_t last = 0;
            ASSERT_EQ(KelBookmarkGetCount(parents.back(), &last), 0);
            KelBookmarkRef deeper = 0;
            ASSERT_EQ(KelBookmarkGetItem(parents.back(), last - 1, &deeper), 0);
            parents.push_back(deeper);
        } else if (i % 7 == 6 && parents.size() > 1) {
            parents.pop_back();
        }
        int32_t index = 0;
        ASSERT_EQ(KelBookmarkAddItem(parents.back(), &index), 0);
        KelBookmarkRef item = 0;
        ASSERT_EQ(KelBookmarkGetItem(parents.back(), index, &item), 0);
        // Titles vary in letter and length and contain a non-ASCII character, so lost characters
        // or a wrong order show up.
        const std::u16string title = u"Bookmark \u00e9 " + std::u16string(1, char16_t(u'A' + i % 26)) +
                                     std::u16string(static_cast<size_t>(i % 4), u'x');
        ASSERT_EQ(KelBookmarkSetTitle(item, title.c_str()), 0);
        const KelLinkDestPage link{i % pages, 0, 1.5 * (i % 4), {double(i % 100), 700.0 - i, 0.0, 0.0}};
        ASSERT_EQ(KelBookmarkSetLinkDestPage(item, &link), 0);
    }
}

// The tree as text, depth first, for comparing two trees.
inline std::string Describe(KelBookmarkRef root) {
    std::string text;
    // Each entry pairs a parent with the index of its next child, which replaces recursion.
    std::vector<std::pair<KelBookmarkRef, int32_t>> path{{root, 0}};
    while (!path.empty()) {
        auto& [parent, next] = path.back();
        int32_t count = 0;
        KelBookmarkGetCount(parent, &count);
        if (next == count) {
            path.pop_back();
            continue;
        }
        KelBookmarkRef item = 0;
        KelBookmarkGetItem(parent, next++, &item);
        const char16_t* title = nullptr;
        KelBookmarkGetTitle(item, &title);
        KelLinkDestPage link{};
        KelBookmarkGetLinkDestPage(item, &link);
        // The stack size is the depth, 1 for children of the root. Of the title only the length
        // and last character are recorded, so it must not be empty.
        text += std::to_string(path.size()) + ":" + std::to_string(std::u16string(title).size()) + ":" +
                std::to_string(title[std::u16string(title).size() - 1]) + ":" + std::to_string(link.nPage) + "," +
                std::to_string(link.eDisplayMode) + "," + std::to_string(link.dZoom) + "," +
                std::to_string(link.Rect.dLeft) + "," + std::to_string(link.Rect.dBottom) + ";";
        // This can invalidate the references parent and next, so they must not be used after it.
        path.emplace_back(item, 0);
    }
    return text;
}

// Owns a bookmark root for one scope; the handle must not be used after that.
struct Root {
    KelBookmarkRef handle = 0;
    Root() { EXPECT_EQ(KelBookmarkNew(&handle), 0); }
    ~Root() { KelBookmarkFree(handle); }
};

// The tags are set before the open, which reads them. The open's result goes to code, and the
// document is returned even on failure, so the caller has to release it either way.
inline KelIFDocRef NewDocumentWithRoot(KelIFEnvRef env, const std::string& name, int32_t attributes,
                                       KelBookmarkRef root, int32_t& code) {
    KelIFDocRef doc = 0;
    EXPECT_EQ(KelIFNew(&doc, env), 0);
    SetLong(KelIFDocTags(doc), KEL_IF_TAG_BOOKMARKS, root);
    SetLong(KelIFDocTags(doc), KEL_IF_TAG_OPEN_ATTRIBS, attributes);
    SetText(KelIFDocTags(doc), KEL_IF_TAG_FILE_NAME, name);
    code = KelIFDocOpen(doc);
    return doc;
}

}  // namespace Kelvane::Testing
