// Bookmark trees (document outlines): a root and items, every one a handle of its own.
#pragma once

#include <keltiffn/keltiffn.h>

#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

namespace keltiff {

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
