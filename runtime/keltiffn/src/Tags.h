// Tags and tag lists: every document, page and environment keeps its properties here. One store
// holds all of them under one lock, so a tag can move into a list and be read from any thread.
#pragma once

#include <keltiffn/keltiffn.h>

#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace keltiff {

class TagStore {
public:
    static TagStore& Instance();

    // Lists ------------------------------------------------------------------------------------
    KeltListRef NewList();
    // Frees the list and every tag in it.
    void FreeList(KeltListRef list) noexcept;
    KeltTagRef Find(KeltListRef list, int32_t tagId) const;
    int32_t Size(KeltListRef list) const;
    KeltTagRef At(KeltListRef list, int32_t index) const;
    int32_t Insert(KeltListRef list, KeltTagRef tag);
    int32_t Remove(KeltListRef list, int32_t tagId);

    // Tags -------------------------------------------------------------------------------------
    KeltTagRef NewTag(int32_t tagId, int32_t type, int32_t flags);
    int32_t FreeTag(KeltTagRef tag);
    int32_t GetId(KeltTagRef tag, int32_t& tagId) const;
    int32_t GetType(KeltTagRef tag, int32_t& type) const;
    int32_t GetFlags(KeltTagRef tag, int32_t& flags) const;
    int32_t GetCount(KeltTagRef tag, int32_t& count) const;
    int32_t GetUnicodeCount(KeltTagRef tag, int32_t& count) const;
    int32_t SetCount(KeltTagRef tag, int32_t count);
    int32_t GetData(KeltTagRef tag, int32_t index, int32_t type, int32_t count, void* data) const;
    int32_t SetData(KeltTagRef tag, int32_t index, int32_t type, int32_t count, const void* data);

    // What the library itself reads and writes in its lists -----------------------------------
    std::optional<int32_t> ReadLong(KeltListRef list, int32_t tagId) const;  // any integer type
    std::optional<std::string> ReadText(KeltListRef list, int32_t tagId) const;
    std::optional<std::pair<int32_t, int32_t>> ReadRational(KeltListRef list, int32_t tagId) const;
    // Stores a value, creating the tag (flags `flags`) when the list has none with the id.
    void WriteInteger(KeltListRef list, int32_t tagId, int32_t type, int32_t value, int32_t flags);
    void WriteText(KeltListRef list, int32_t tagId, const std::string& text, int32_t flags);
    void WriteRational(KeltListRef list, int32_t tagId, int32_t numerator, int32_t denominator, int32_t flags);
    // A tag whose `count` elements of `type` stay in the file (KELT_FLAG_DISK).
    void WriteDiskTag(KeltListRef list, int32_t tagId, int32_t type, int32_t count, int32_t flags);
    // The tag's id, type and count when it is a disk tag of `list`.
    bool DiskTag(KeltListRef list, KeltTagRef tag, int32_t& tagId, int32_t& type, int32_t& count) const;

private:
    struct Tag {
        int32_t id = 0;
        int32_t type = KELT_LONG;
        int32_t flags = 0;
        int32_t diskCount = 0;       // elements in the file, for a disk tag
        std::vector<uint8_t> bytes;  // elements; text as UTF-8 without terminator
        KeltListRef list = 0;        // owning list, 0 for a free tag
    };
    struct List {
        std::vector<KeltTagRef> tags;
    };

    Tag* FindTag(KeltTagRef tag);
    const Tag* FindTag(KeltTagRef tag) const;
    // Runs `read` on the tag under the lock and answers what it answers; KEL_ERR_HANDLE for a tag
    // that does not exist.
    template <class Read>
    int32_t ReadTag(KeltTagRef tag, Read&& read) const {
        std::lock_guard lock(m_Mutex);
        const Tag* item = FindTag(tag);
        return item != nullptr ? read(*item) : KEL_ERR_HANDLE;
    }
    const List* FindList(KeltListRef list) const;
    Tag& TagOfList(KeltListRef list, int32_t tagId, int32_t type, int32_t flags);

    mutable std::recursive_mutex m_Mutex;
    std::unordered_map<KeltTagRef, Tag> m_Tags;
    std::unordered_map<KeltListRef, List> m_Lists;
};

// Bytes of one element of a tag type; 0 for types that have no elements.
int32_t ElementSize(int32_t type) noexcept;

}  // namespace keltiff
