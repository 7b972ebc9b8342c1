// Bookmark trees (document outlines): a root and items, every one a handle of its own.
#pragma once

#include <keltiffn/keltiffn.h>

#include <cstdint>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace keltiff {

// One bookmark of a tree flattened in depth-first order: its own fields and its depth (1 for a
// child of the root). A flat list with depths is the form files keep: read back with a stack of
// parents, it makes a tree whatever it holds, and no walk over it recurses.
struct OutlineItem {
    int32_t depth = 1;
    std::u16string title;
    KelLinkDestPage link{};
};

// Bounds of a tree that is written to or read from a file: deeper or larger trees are refused.
inline constexpr int32_t kMaxOutlineDepth = KEL_BOOKMARK_MAX_DEPTH;
inline constexpr size_t kMaxOutlineItems = 65536;
inline constexpr size_t kMaxOutlineTitleUnits = 4096;

// The private encoding of a tree in a file (little-endian, as this machine): "KBM1", the number of
// items (uint32), then per item its depth (uint16), nPage, eDisplayMode (int32), dZoom, dLeft,
// dTop, dRight, dBottom (double), the title's UTF-16 units (uint32) and the units. Decoding
// checks every length against the bounds; Fill checks the depths. Both throw KelError.
std::vector<uint8_t> EncodeOutline(const std::vector<OutlineItem>& items);
std::vector<OutlineItem> DecodeOutline(const uint8_t* data, size_t size);

// Makes the links of `items` follow a rewrite of a document of `oldCount` pages into `order` (the
// old page numbers in their new order; a page missing from it was deleted): a link leads to the
// same page as before; a link to a deleted page leads to the page that now takes its place (the
// first page after it that stays) or, when no page after it stays, to the new last page. Links
// outside the old document stay as they are.
void FollowPageEdit(std::vector<OutlineItem>& items, const std::vector<int32_t>& order, int32_t oldCount);

class BookmarkStore {
public:
    static BookmarkStore& Instance();

    int32_t NewRoot(KelBookmarkRef& root);
    int32_t FreeRoot(KelBookmarkRef root);
    int32_t RemoveItems(KelBookmarkRef bookmark);
    int32_t Count(KelBookmarkRef bookmark, int32_t& count) const;
    int32_t Item(KelBookmarkRef bookmark, int32_t index, KelBookmarkRef& item) const;
    int32_t AddItem(KelBookmarkRef bookmark, int32_t& index);
    int32_t Title(KelBookmarkRef bookmark, const char16_t*& title) const;
    int32_t SetTitle(KelBookmarkRef bookmark, const char16_t* title);
    int32_t Link(KelBookmarkRef bookmark, KelLinkDestPage& link) const;
    int32_t SetLink(KelBookmarkRef bookmark, const KelLinkDestPage& link);

    // The items below `root`, depth first. Throws KelError for an unknown root or a tree beyond
    // the bounds above.
    std::vector<OutlineItem> Flatten(KelBookmarkRef root) const;
    // Replaces the items below `root` by the tree of `items` (depths checked: a depth may grow by
    // one from item to item). Throws KelError.
    void Fill(KelBookmarkRef root, const std::vector<OutlineItem>& items);

private:
    struct Bookmark {
        bool root = false;
        std::u16string title;
        KelLinkDestPage link{};
        std::vector<KelBookmarkRef> children;
    };
    void FreeTree(KelBookmarkRef bookmark) noexcept;

    mutable std::mutex m_Mutex;
    std::unordered_map<KelBookmarkRef, Bookmark> m_Bookmarks;
};

}  // namespace keltiff
