// Conversion between a document's native bookmark tree and framework Bookmark trees, both ways.
//
// The walks go depth first, each bookmark's own fields (title, then link) before its children,
// children in order, so a tree is written in the order in which it is read. They keep their path in
// an explicit stack instead of recursing: a tree deeper than kMaxDepth levels is refused with a
// KelException (KEL_ERR_VALUE_AT_MOST), and a native tree that reaches one bookmark twice (a cycle,
// or a shared subtree) with a KelException (KEL_ERR_PARAM) instead of walking forever. A failing
// native call raises the mapped KelException; what was read or written before stays.
//
// Not synchronised: the caller holds the lock of the document the tree belongs to, and a reference
// that keeps the document (and so its tree) alive, for the whole walk.
#pragma once

#include "binding/KelvaneApi.h"
#include "core/Bookmark.h"

#include <keltiffn/keltiffn.h>

#include <cstdint>
#include <vector>

namespace Kelvane {

class KELVANE_API KelBookmark {
public:
    KelBookmark() = delete;

    // Levels below the root that a tree may have: as deep as a file keeps.
    static constexpr size_t kMaxDepth = KEL_BOOKMARK_MAX_DEPTH;

    // Appends one Bookmark, with its subtree, per child of the native bookmark `root`.
    static void GetBookmarks(KelBookmarkRef root, std::vector<Bookmark>& bookmarks);
    // Adds one native child, with its subtree, under `root` per bookmark, after its existing children.
    // The depth is checked before anything is written.
    static void SetBookmarks(const std::vector<Bookmark>& bookmarks, KelBookmarkRef root);
    // Raises the depth error when `bookmarks` is deeper than kMaxDepth levels; nothing native.
    static void CheckDepth(const std::vector<Bookmark>& bookmarks);
};

}  // namespace Kelvane
