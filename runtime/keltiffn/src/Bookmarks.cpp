/*
 * Keeps bookmark trees in one process-wide table from handle to node, and turns them into flat
 * depth lists and bytes and back. Tree operations take one mutex and find their node by handle;
 * most failures come back as codes, while Flatten and Fill throw. On the way to a file a tree goes
 * through Flatten and EncodeOutline, and on the way back through DecodeOutline and Fill, whose
 * depth check completes the decoder's length checks. FollowPageEdit works on the flat list in
 * between, so page edits need no walk over a tree.
 */
#include "Bookmarks.h"

#include "Errors.h"
#include "Handles.h"

#include <cstring>
#include <utility>

namespace keltiff {

BookmarkStore& BookmarkStore::Instance() {
    // Never destroyed: documents still open at exit store their trees when they are closed then.
    static auto* store = new BookmarkStore;
    return *store;
}

int32_t BookmarkStore::NewRoot(KelBookmarkRef& root) {
    std::lock_guard lock(m_Mutex);
    const KelBookmarkRef handle = IssueHandle();
    Bookmark bookmark;
    bookmark.root = true;
    m_Bookmarks.emplace(handle, std::move(bookmark));
    root = handle;
    return KEL_SUCCESS;
}

// The caller holds m_Mutex: this method does not lock, and one thread cannot take a std::mutex
// twice. It leaves the parent's list of children alone, so callers first take the node out of that
// list. A handle that is not in the table is skipped.
void BookmarkStore::FreeTree(KelBookmarkRef bookmark) noexcept {
    // With a list of handles still to free, however deep the tree is.
    std::vector<KelBookmarkRef> pending{bookmark};
    while (!pending.empty()) {
        const KelBookmarkRef next = pending.back();
        pending.pop_back();
        const auto it = m_Bookmarks.find(next);
        if (it == m_Bookmarks.end()) continue;
        try {
            pending.insert(pending.end(), it->second.children.begin(), it->second.children.end());
        } catch (...) {
            // Without memory for the list the children stay unreachable but allocated.
        }
        m_Bookmarks.erase(it);
    }
}

int32_t BookmarkStore::FreeRoot(KelBookmarkRef root) {
    std::lock_guard lock(m_Mutex);
    const auto it = m_Bookmarks.find(root);
    if (it == m_Bookmarks.end()) return KEL_ERR_HANDLE;
    // An item cannot be freed alone: its handle would stay in its parent's list of children, and
    // Flatten looks those up with at(), which throws for a handle that is gone.
    if (!it->second.root) return KEL_ERR_ACCESS;
    FreeTree(root);
    return KEL_SUCCESS;
}

int32_t BookmarkStore::RemoveItems(KelBookmarkRef bookmark) {
    std::lock_guard lock(m_Mutex);
    const auto it = m_Bookmarks.find(bookmark);
    if (it == m_Bookmarks.end()) return KEL_ERR_HANDLE;
    const std::vector<KelBookmarkRef> children = std::move(it->second.children);
    it->second.children.clear();
    for (const KelBookmarkRef child : children) FreeTree(child);
    return KEL_SUCCESS;
}

int32_t BookmarkStore::Count(KelBookmarkRef bookmark, int32_t& count) const {
    std::lock_guard lock(m_Mutex);
    const auto it = m_Bookmarks.find(bookmark);
    if (it == m_Bookmarks.end()) return KEL_ERR_HANDLE;
    count = static_cast<int32_t>(it->second.children.size());
    return KEL_SUCCESS;
}

int32_t BookmarkStore::Item(KelBookmarkRef bookmark, int32_t index, KelBookmarkRef& item) const {
    std::lock_guard lock(m_Mutex);
    const auto it = m_Bookmarks.find(bookmark);
    if (it == m_Bookmarks.end()) return KEL_ERR_HANDLE;
    if (index < 0 || static_cast<size_t>(index) >= it->second.children.size()) return KEL_ERR_PARAM;
    item = it->second.children[static_cast<size_t>(index)];
    return KEL_SUCCESS;
}

int32_t BookmarkStore::AddItem(KelBookmarkRef bookmark, int32_t& index) {
    std::lock_guard lock(m_Mutex);
    const auto it = m_Bookmarks.find(bookmark);
    if (it == m_Bookmarks.end()) return KEL_ERR_HANDLE;
    const KelBookmarkRef handle = IssueHandle();
    it->second.children.push_back(handle);
    m_Bookmarks.emplace(handle, Bookmark{});
    index = static_cast<int32_t>(it->second.children.size()) - 1;
    return KEL_SUCCESS;
}

// The pointer leads into the stored string and is used after the lock is gone: it holds until
// SetTitle changes the title or the bookmark is freed, be it by FreeRoot, RemoveItems or Fill.
int32_t BookmarkStore::Title(KelBookmarkRef bookmark, const char16_t*& title) const {
    std::lock_guard lock(m_Mutex);
    const auto it = m_Bookmarks.find(bookmark);
    if (it == m_Bookmarks.end()) return KEL_ERR_HANDLE;
    title = it->second.title.c_str();
    return KEL_SUCCESS;
}

int32_t BookmarkStore::SetTitle(KelBookmarkRef bookmark, const char16_t* title) {
    std::lock_guard lock(m_Mutex);
    const auto it = m_Bookmarks.find(bookmark);
    if (it == m_Bookmarks.end()) return KEL_ERR_HANDLE;
    it->second.title = title == nullptr ? std::u16string() : std::u16string(title);
    return KEL_SUCCESS;
}

int32_t BookmarkStore::Link(KelBookmarkRef bookmark, KelLinkDestPage& link) const {
    std::lock_guard lock(m_Mutex);
    const auto it = m_Bookmarks.find(bookmark);
    if (it == m_Bookmarks.end()) return KEL_ERR_HANDLE;
    link = it->second.link;
    return KEL_SUCCESS;
}

int32_t BookmarkStore::SetLink(KelBookmarkRef bookmark, const KelLinkDestPage& link) {
    std::lock_guard lock(m_Mutex);
    const auto it = m_Bookmarks.find(bookmark);
    if (it == m_Bookmarks.end()) return KEL_ERR_HANDLE;
    it->second.link = link;
    return KEL_SUCCESS;
}

// The lock is held for the whole walk, so the node pointers in `path` stay valid. For a root with
// children A and C, where A has a child B, the list is A at depth 1, B at depth 2 and C at depth
// 1.
std::vector<OutlineItem> BookmarkStore::Flatten(KelBookmarkRef root) const {
    std::lock_guard lock(m_Mutex);
    const auto top = m_Bookmarks.find(root);
    if (top == m_Bookmarks.end()) Fail(KEL_ERR_HANDLE, "The bookmark handle {0} is unknown.", root);
    std::vector<OutlineItem> items;
    // Each level of the walk is a parent and the index of its next child.
    std::vector<std::pair<const Bookmark*, size_t>> path{{&top->second, 0}};
    while (!path.empty()) {
        auto& [parent, next] = path.back();
        if (next == parent->children.size()) {
            path.pop_back();
            continue;
        }
        // The index moves on before `path` grows: emplace_back may move the pairs, after which
        // `parent` and `next` would refer to freed memory.
        const Bookmark& item = m_Bookmarks.at(parent->children[next++]);
        const auto depth = static_cast<int32_t>(path.size());
        CheckLimit(static_cast<uint64_t>(depth), kMaxOutlineDepth, KEL_ERR_VALUE_AT_MOST, "bookmark depth");
        CheckLimit(items.size() + 1, kMaxOutlineItems, KEL_ERR_VALUE_AT_MOST, "number of bookmarks");
        // Longer titles are cut here, because DecodeOutline refuses a title with more units than
        // this bound.
        items.push_back({depth, item.title.substr(0, kMaxOutlineTitleUnits), item.link});
        path.emplace_back(&item, 0);
    }
    return items;
}

void BookmarkStore::Fill(KelBookmarkRef root, const std::vector<OutlineItem>& items) {
    std::lock_guard lock(m_Mutex);
    const auto top = m_Bookmarks.find(root);
    if (top == m_Bookmarks.end()) Fail(KEL_ERR_HANDLE, "The bookmark handle {0} is unknown.", root);
    int32_t previous = 0;
    // All depths are checked before the old tree is touched, so a refused list leaves it whole. As
    // `previous` starts at 0, the first item must have depth 1. The depths 1, 2, 2, 1 pass, while
    // 1, 3 is refused because the item at depth 3 would have no parent.
    for (const OutlineItem& item : items)
        if (item.depth < 1 || item.depth > previous + 1 || item.depth > kMaxOutlineDepth)
            Fail(KEL_ERR_FBADFMT, "A bookmark of depth {0} follows one of depth {1}.", item.depth, previous);
        else
            previous = item.depth;
    const std::vector<KelBookmarkRef> old = std::exchange(top->second.children, {});
    for (const KelBookmarkRef child : old) FreeTree(child);
    std::vector<KelBookmarkRef> parents{root};
    for (const OutlineItem& item : items) {
        // parents[d] is the latest item at depth d, with the root at 0, so cutting the list to the
        // item's depth leaves its parent at the end. For the depths 1, 2, 1 it is cut to {root},
        // {root, A} and {root} again, which makes the third item a sibling of A.
        parents.resize(static_cast<size_t>(item.depth));
        const KelBookmarkRef handle = IssueHandle();
        Bookmark bookmark;
        bookmark.title = item.title;
        bookmark.link = item.link;
        m_Bookmarks.emplace(handle, std::move(bookmark));
        // The parent is looked up by handle after the emplace, which may rehash the table and
        // invalidate iterators into it.
        m_Bookmarks.at(parents.back()).children.push_back(handle);
        parents.push_back(handle);
    }
}

namespace {

constexpr char kOutlineMagic[4] = {'K', 'B', 'M', '1'};

void PutBytes(std::vector<uint8_t>& out, const void* data, size_t size) {
    const auto* bytes = static_cast<const uint8_t*>(data);
    out.insert(out.end(), bytes, bytes + size);
}

// Copies the bytes of the value as they lie in memory, so T must be trivially copyable and its
// width is the width in the file. A field needs the same type here and in OutlineReader::Get.
template <class T>
void Put(std::vector<uint8_t>& out, T value) {
    PutBytes(out, &value, sizeof value);
}

class OutlineReader {
public:
    OutlineReader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    template <class T>
    T Get() {
        T value{};
        Take(&value, sizeof value);
        return value;
    }
    void Take(void* into, size_t size) {
        // Written as a subtraction because m_At never passes m_Size, whereas m_At + size could
        // overflow.
        if (m_Size - m_At < size) Fail(KEL_ERR_FBADFMT, "The bookmarks of the file end early.");
        std::memcpy(into, m_Data + m_At, size);
        m_At += size;
    }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_At = 0;
};

}  // namespace

// After a head of 8 bytes an item takes 54 bytes plus two for each title unit: a list with one
// item titled "AB" makes 8 + 54 + 4 = 66 bytes. The order of the fields must match DecodeOutline.
std::vector<uint8_t> EncodeOutline(const std::vector<OutlineItem>& items) {
    std::vector<uint8_t> out;
    PutBytes(out, kOutlineMagic, sizeof kOutlineMagic);
    Put(out, static_cast<uint32_t>(items.size()));
    for (const OutlineItem& item : items) {
        Put(out, static_cast<uint16_t>(item.depth));
        Put(out, item.link.nPage);
        Put(out, item.link.eDisplayMode);
        for (const double value : {item.link.dZoom, item.link.Rect.dLeft, item.link.Rect.dTop, item.link.Rect.dRight,
                                   item.link.Rect.dBottom})
            Put(out, value);
        Put(out, static_cast<uint32_t>(item.title.size()));
        for (const char16_t unit : item.title) Put(out, static_cast<uint16_t>(unit));
    }
    return out;
}

std::vector<OutlineItem> DecodeOutline(const uint8_t* data, size_t size) {
    OutlineReader reader(data, size);
    char magic[4] = {};
    reader.Take(magic, sizeof magic);
    if (std::memcmp(magic, kOutlineMagic, sizeof magic) != 0)
        Fail(KEL_ERR_FBADFMT, "The bookmarks of the file are of an unknown kind.");
    const auto count = reader.Get<uint32_t>();
    CheckLimit(count, kMaxOutlineItems, KEL_ERR_VALUE_AT_MOST, "number of bookmarks");
    std::vector<OutlineItem> items(count);
    for (OutlineItem& item : items) {
        item.depth = reader.Get<uint16_t>();
        item.link.nPage = reader.Get<int32_t>();
        item.link.eDisplayMode = reader.Get<int32_t>();
        for (double* value : {&item.link.dZoom, &item.link.Rect.dLeft, &item.link.Rect.dTop, &item.link.Rect.dRight,
                              &item.link.Rect.dBottom})
            *value = reader.Get<double>();
        const auto units = reader.Get<uint32_t>();
        CheckLimit(units, kMaxOutlineTitleUnits, KEL_ERR_VALUE_AT_MOST, "length of a bookmark title");
        item.title.resize(units);
        for (char16_t& unit : item.title) unit = reader.Get<uint16_t>();
    }
    return items;
}

void FollowPageEdit(std::vector<OutlineItem>& items, const std::vector<int32_t>& order, int32_t oldCount) {
    if (oldCount <= 0 || order.empty()) return;
    // The new number of every old page that stays.
    constexpr int32_t kDeleted = -1;
    // With 5 old pages and the order {0, 1, 4}, the table is first {0, 1, -1, -1, 2}. The walk
    // from the end gives pages 3 and 2 the number of old page 4, so it becomes {0, 1, 2, 2, 2}.
    std::vector<int32_t> newNumber(static_cast<size_t>(oldCount), kDeleted);
    for (size_t position = 0; position < order.size(); ++position) {
        const int32_t old = order[position];
        if (old >= 0 && old < oldCount) newNumber[static_cast<size_t>(old)] = static_cast<int32_t>(position);
    }
    // A deleted page: walking back from the end, the number of the first page after it that stays.
    int32_t nextStaying = static_cast<int32_t>(order.size()) - 1;
    // Deleted pages at the end have no staying page after them and take the starting value, the
    // new last page: for the order {0, 1, 2} of 5 pages, links to 3 and 4 lead to 2.
    for (int32_t old = oldCount - 1; old >= 0; --old) {
        int32_t& number = newNumber[static_cast<size_t>(old)];
        if (number == kDeleted)
            number = nextStaying;
        else
            nextStaying = number;
    }
    for (OutlineItem& item : items)
        if (item.link.nPage >= 0 && item.link.nPage < oldCount)
            item.link.nPage = newNumber[static_cast<size_t>(item.link.nPage)];
}

}  // namespace keltiff
