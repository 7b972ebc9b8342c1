/*
 * Copies bookmark trees between native handles and Bookmark objects. Each walk loops over a vector
 * of frames, one per open level: the top frame yields its next sibling, a node with children
 * pushes a frame, and a finished frame is popped. Small helpers wrap the native calls and pass
 * their status codes to RetVal, so a failure leaves the walk as an exception.
 */
#include "imagefile/KelBookmark.h"

#include "binding/RetVal.h"
#include "core/Exceptions.h"
#include "native/KeltiffnNative.h"

#include <kelplatform/TextConversion.h>

#include <fmt/format.h>

#include <string>
#include <unordered_set>

namespace Kelvane {

using Drivers::RetVal;
using Native::keltiffn;

namespace {

[[noreturn]] void Refuse(int32_t code, std::string message) {
    KelException error(std::move(message));
    error.SetErrCode(code);
    throw error;
}

void CheckLevel(size_t depth) {
    // Top-level bookmarks are level 1, so a depth of 256 passes and 257 is refused.
    if (depth > KelBookmark::kMaxDepth)
        Refuse(KEL_ERR_VALUE_AT_MOST,
               fmt::format("The bookmark tree is deeper than {0} levels.", KelBookmark::kMaxDepth));
}

KelBookmarkRef ChildOf(KelBookmarkRef parent, int32_t index) {
    KelBookmarkRef child = 0;
    RetVal{keltiffn().KelBookmarkGetItem(parent, index, &child)};
    return child;
}

int32_t ChildCount(KelBookmarkRef parent) {
    int32_t count = 0;
    RetVal{keltiffn().KelBookmarkGetCount(parent, &count)};
    return count;
}

Bookmark ReadItem(KelBookmarkRef item) {
    Bookmark bookmark;
    const char16_t* title = nullptr;
    RetVal{keltiffn().KelBookmarkGetTitle(item, &title)};
    // A null title leaves the bookmark's title as constructed, while an empty native title is
    // stored as an empty string.
    if (title != nullptr) bookmark.SetTitle(kelplatform::ToUtf8(std::u16string_view(title)));
    KelLinkDestPage link{};
    RetVal{keltiffn().KelBookmarkGetLinkDestPage(item, &link)};
    bookmark.SetLink(DestPageLink(link.nPage, static_cast<DestDisplayMode>(link.eDisplayMode), link.dZoom,
                                  DestPageRect(link.Rect.dLeft, link.Rect.dTop, link.Rect.dRight, link.Rect.dBottom)));
    return bookmark;
}

void WriteItem(const Bookmark& bookmark, KelBookmarkRef item) {
    std::u16string title;
    if (bookmark.Title()) title = kelplatform::ToUtf16(*bookmark.Title());
    // An unset title is sent as null, which keeps it distinct from an empty one.
    RetVal{keltiffn().KelBookmarkSetTitle(item, bookmark.Title() ? title.c_str() : nullptr)};
    KelLinkDestPage link{};
    const DestPageLink& source = bookmark.Link();
    link.nPage = source.PageNumber();
    // The mode crosses as a plain number here and in ReadItem, so the DestDisplayMode values must
    // match the native ones.
    link.eDisplayMode = static_cast<int32_t>(source.Mode());
    link.dZoom = source.Zoom();
    link.Rect = KelRect{source.Rect().Left(), source.Rect().Top(), source.Rect().Right(), source.Rect().Bottom()};
    RetVal{keltiffn().KelBookmarkSetLinkDestPage(item, &link)};
}

}  // namespace

void KelBookmark::GetBookmarks(KelBookmarkRef root, std::vector<Bookmark>& bookmarks) {
    // One frame per level on the path: the native parent, its count, the next child and the list
    // its bookmarks go to. A list is appended to only while its frame is on top, so the pointers
    // of the frames below stay valid.
    struct Frame {
        KelBookmarkRef parent;
        int32_t count;
        int32_t next;
        std::vector<Bookmark>* items;
    };
    // Seeding with the root also catches a descendant that links back to it.
    std::unordered_set<KelBookmarkRef> seen{root};
    std::vector<Frame> path{{root, ChildCount(root), 0, &bookmarks}};
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next >= frame.count) {
            path.pop_back();
            continue;
        }
        // The index advances before any push, because growing the path may move its frames and
        // leave this reference dangling.
        const KelBookmarkRef item = ChildOf(frame.parent, frame.next++);
        if (!seen.insert(item).second)
            Refuse(KEL_ERR_PARAM, fmt::format("The bookmark tree reaches bookmark {0} twice: it is cyclic.", item));
        std::vector<Bookmark>* items = frame.items;
        // Stored before its children are read, so that the child frame can point at the list
        // inside the stored element.
        items->push_back(ReadItem(item));
        if (const int32_t count = ChildCount(item); count > 0) {
            // Only a node with children opens a level: with 256 frames open a leaf is accepted,
            // but a child list would be level 257.
            CheckLevel(path.size() + 1);
            path.push_back({item, count, 0, &items->back().ChildItems()});
        }
    }
}

void KelBookmark::CheckDepth(const std::vector<Bookmark>& bookmarks) {
    struct Frame {
        const std::vector<Bookmark>* items;
        size_t next;
    };
    std::vector<Frame> path{{&bookmarks, 0}};
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next >= frame.items->size()) {
            path.pop_back();
            continue;
        }
        // This refers to the caller's tree, not to the path, so it stays valid when a push moves
        // the frames.
        const Bookmark& bookmark = (*frame.items)[frame.next++];
        if (!bookmark.ChildItems().empty()) {
            CheckLevel(path.size() + 1);
            path.push_back({&bookmark.ChildItems(), 0});
        }
    }
}

void KelBookmark::SetBookmarks(const std::vector<Bookmark>& bookmarks, KelBookmarkRef root) {
    // The loop below relies on this check and pushes frames without testing the depth itself.
    CheckDepth(bookmarks);
    struct Frame {
        const std::vector<Bookmark>* items;
        size_t next;
        KelBookmarkRef parent;
    };
    std::vector<Frame> path{{&bookmarks, 0, root}};
    while (!path.empty()) {
        Frame& frame = path.back();
        if (frame.next >= frame.items->size()) {
            path.pop_back();
            continue;
        }
        const Bookmark& bookmark = (*frame.items)[frame.next++];
        int32_t index = 0;
        RetVal{keltiffn().KelBookmarkAddItem(frame.parent, &index)};
        // Adding yields only an index, so the handle needed for the fields and children is looked
        // up under the same parent.
        const KelBookmarkRef item = ChildOf(frame.parent, index);
        WriteItem(bookmark, item);
        // The pushed frame runs before the next sibling: for A with child A1, followed by B, items
        // are added as A, A1, B.
        if (!bookmark.ChildItems().empty()) path.push_back({&bookmark.ChildItems(), 0, item});
    }
}

}  // namespace Kelvane
