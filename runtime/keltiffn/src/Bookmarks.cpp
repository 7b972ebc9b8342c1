#include "Bookmarks.h"

#include "Handles.h"

namespace keltiff {

BookmarkStore& BookmarkStore::Instance()
{
    static BookmarkStore store;
    return store;
}

int32_t BookmarkStore::NewRoot(KelBookmarkRef& root)
{
    std::lock_guard lock(m_Mutex);
    const KelBookmarkRef handle = IssueHandle();
    Bookmark bookmark;
    bookmark.root = true;
    m_Bookmarks.emplace(handle, std::move(bookmark));
    root = handle;
    return KEL_SUCCESS;
}

void BookmarkStore::FreeTree(KelBookmarkRef bookmark) noexcept
{
    const auto it = m_Bookmarks.find(bookmark);
    if (it == m_Bookmarks.end()) return;
    const std::vector<KelBookmarkRef> children = std::move(it->second.children);
    m_Bookmarks.erase(it);
    for (const KelBookmarkRef child : children) FreeTree(child);
}

int32_t BookmarkStore::FreeRoot(KelBookmarkRef root)
{
    std::lock_guard lock(m_Mutex);
    const auto it = m_Bookmarks.find(root);
    if (it == m_Bookmarks.end()) return KEL_ERR_HANDLE;
    if (!it->second.root) return KEL_ERR_ACCESS;
    FreeTree(root);
    return KEL_SUCCESS;
}

int32_t BookmarkStore::RemoveItems(KelBookmarkRef bookmark)
{
    std::lock_guard lock(m_Mutex);
    const auto it = m_Bookmarks.find(bookmark);
    if (it == m_Bookmarks.end()) return KEL_ERR_HANDLE;
    const std::vector<KelBookmarkRef> children = std::move(it->second.children);
    it->second.children.clear();
    for (const KelBookmarkRef child : children) FreeTree(child);
    return KEL_SUCCESS;
}

int32_t BookmarkStore::Count(KelBookmarkRef bookmark, int32_t& count) const
{
    std::lock_guard lock(m_Mutex);
    const auto it = m_Bookmarks.find(bookmark);
    if (it == m_Bookmarks.end()) return KEL_ERR_HANDLE;
    count = static_cast<int32_t>(it->second.children.size());
    return KEL_SUCCESS;
}

int32_t BookmarkStore::Item(KelBookmarkRef bookmark, int32_t index, KelBookmarkRef& item) const
{
    std::lock_guard lock(m_Mutex);
    const auto it = m_Bookmarks.find(bookmark);
    if (it == m_Bookmarks.end()) return KEL_ERR_HANDLE;
    if (index < 0 || static_cast<size_t>(index) >= it->second.children.size()) return KEL_ERR_PARAM;
    item = it->second.children[static_cast<size_t>(index)];
    return KEL_SUCCESS;
}

int32_t BookmarkStore::AddItem(KelBookmarkRef bookmark, int32_t& index)
{
    std::lock_guard lock(m_Mutex);
    const auto it = m_Bookmarks.find(bookmark);
    if (it == m_Bookmarks.end()) return KEL_ERR_HANDLE;
    const KelBookmarkRef handle = IssueHandle();
    it->second.children.push_back(handle);
    m_Bookmarks.emplace(handle, Bookmark{});
    index = static_cast<int32_t>(it->second.children.size()) - 1;
    return KEL_SUCCESS;
}

int32_t BookmarkStore::Title(KelBookmarkRef bookmark, const char16_t*& title) const
{
    std::lock_guard lock(m_Mutex);
    const auto it = m_Bookmarks.find(bookmark);
    if (it == m_Bookmarks.end()) return KEL_ERR_HANDLE;
    title = it->second.title.c_str();
    return KEL_SUCCESS;
}

int32_t BookmarkStore::SetTitle(KelBookmarkRef bookmark, const char16_t* title)
{
    std::lock_guard lock(m_Mutex);
    const auto it = m_Bookmarks.find(bookmark);
    if (it == m_Bookmarks.end()) return KEL_ERR_HANDLE;
    it->second.title = title == nullptr ? std::u16string() : std::u16string(title);
    return KEL_SUCCESS;
}

int32_t BookmarkStore::Link(KelBookmarkRef bookmark, KelLinkDestPage& link) const
{
    std::lock_guard lock(m_Mutex);
    const auto it = m_Bookmarks.find(bookmark);
    if (it == m_Bookmarks.end()) return KEL_ERR_HANDLE;
    link = it->second.link;
    return KEL_SUCCESS;
}

int32_t BookmarkStore::SetLink(KelBookmarkRef bookmark, const KelLinkDestPage& link)
{
    std::lock_guard lock(m_Mutex);
    const auto it = m_Bookmarks.find(bookmark);
    if (it == m_Bookmarks.end()) return KEL_ERR_HANDLE;
    it->second.link = link;
    return KEL_SUCCESS;
}

}  // namespace keltiff
