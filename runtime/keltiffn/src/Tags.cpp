#include "Tags.h"

#include "Errors.h"
#include "Handles.h"
#include "Text.h"

#include <algorithm>
#include <cstring>

namespace keltiff {

// Bytes per element as stored. It answers 0 for KELT_UNICODE, which is no storage type: such text
// is kept as KELT_ASCII. Callers that divide by the result must have ruled out 0 first.
int32_t ElementSize(int32_t type) noexcept {
    switch (type) {
        case KELT_BYTE:
        case KELT_ASCII: return 1;
        case KELT_SHORT: return 2;
        case KELT_LONG: return 4;
        case KELT_RATIONAL: return 8;
        default: return 0;
    }
}

namespace {

bool IsInteger(int32_t type) noexcept { return type == KELT_BYTE || type == KELT_SHORT || type == KELT_LONG; }

// Widens one element to 32 bits. A byte is unsigned and a short is signed, so byte 0xFF gives 255
// while short 0xFFFF gives -1. The memcpy is needed because `at` points into a byte buffer, where
// a typed pointer could be misaligned. Any type other than byte and short is read as four bytes,
// so callers check IsInteger first.
int32_t LoadInteger(int32_t type, const uint8_t* at) noexcept {
    switch (type) {
        case KELT_BYTE: return *at;
        case KELT_SHORT: {
            int16_t v;
            std::memcpy(&v, at, sizeof v);
            return v;
        }
        default: {
            int32_t v;
            std::memcpy(&v, at, sizeof v);
            return v;
        }
    }
}

// Narrows by dropping the high bits, without a range check: 300 stored as a byte becomes 44, and
// 70000 stored as a short becomes 4464. The target must already have room for the element.
void StoreInteger(int32_t type, int32_t value, uint8_t* at) noexcept {
    switch (type) {
        case KELT_BYTE: *at = static_cast<uint8_t>(value); break;
        case KELT_SHORT: {
            const auto v = static_cast<int16_t>(value);
            std::memcpy(at, &v, sizeof v);
            break;
        }
        default: std::memcpy(at, &value, sizeof value); break;
    }
}

// The test is a range, so a type placed between these two constants is accepted here and needs a
// nonzero size in ElementSize as well; otherwise GetCount and GetData would divide by zero.
bool KnownType(int32_t type) noexcept { return type >= KELT_BYTE && type <= KELT_RATIONAL; }

}  // namespace

TagStore& TagStore::Instance() {
    // Never destroyed: documents and environments still open at exit free their lists into it.
    static auto* store = new TagStore;
    return *store;
}

// Takes no lock. The pointer is good only while the caller holds m_Mutex and the tag is not
// erased.
TagStore::Tag* TagStore::FindTag(KeltTagRef tag) {
    const auto it = m_Tags.find(tag);
    return it == m_Tags.end() ? nullptr : &it->second;
}

const TagStore::Tag* TagStore::FindTag(KeltTagRef tag) const {
    const auto it = m_Tags.find(tag);
    return it == m_Tags.end() ? nullptr : &it->second;
}

const TagStore::List* TagStore::FindList(KeltListRef list) const {
    const auto it = m_Lists.find(list);
    return it == m_Lists.end() ? nullptr : &it->second;
}

KeltListRef TagStore::NewList() {
    std::lock_guard lock(m_Mutex);
    const KeltListRef handle = IssueHandle();
    m_Lists.emplace(handle, List{});
    return handle;
}

// Frees the list's tags with it, so their handles stop resolving too. An unknown list is ignored.
void TagStore::FreeList(KeltListRef list) noexcept {
    std::lock_guard lock(m_Mutex);
    const auto it = m_Lists.find(list);
    if (it == m_Lists.end()) return;
    for (const KeltTagRef tag : it->second.tags) m_Tags.erase(tag);
    m_Lists.erase(it);
}

// Linear search by id; Insert refuses a second tag with the same id, so the first match is the
// only one. The at() call relies on the rule that a handle in a list has its entry in m_Tags,
// which is why FreeTag refuses listed tags.
KeltTagRef TagStore::Find(KeltListRef list, int32_t tagId) const {
    std::lock_guard lock(m_Mutex);
    const List* found = FindList(list);
    if (found == nullptr) return 0;
    for (const KeltTagRef tag : found->tags)
        if (m_Tags.at(tag).id == tagId) return tag;
    return 0;
}

int32_t TagStore::Size(KeltListRef list) const {
    std::lock_guard lock(m_Mutex);
    const List* found = FindList(list);
    return found == nullptr ? 0 : static_cast<int32_t>(found->tags.size());
}

KeltTagRef TagStore::At(KeltListRef list, int32_t index) const {
    std::lock_guard lock(m_Mutex);
    const List* found = FindList(list);
    if (found == nullptr || index < 0 || static_cast<size_t>(index) >= found->tags.size()) return 0;
    return found->tags[static_cast<size_t>(index)];
}

// Moves a loose tag into a list. On success the list owns it and the caller must no longer free
// it.
int32_t TagStore::Insert(KeltListRef list, KeltTagRef tag) {
    std::lock_guard lock(m_Mutex);
    Tag* item = FindTag(tag);
    if (item == nullptr) return KEL_ERR_HANDLE;
    // A tag that already has a list is refused but not freed, since its present list still refers
    // to it. This differs from the refusals below, after which the handle is dead.
    if (item->list != 0) return item->list == list ? KEL_ERR_EXISTS : KEL_ERR_ACCESS;
    const auto it = m_Lists.find(list);
    // The list owns the tag from now on, also when it refuses it: a refused tag is freed.
    if (it == m_Lists.end() || Find(list, item->id) != 0) {
        const bool unknownList = it == m_Lists.end();
        m_Tags.erase(tag);
        return unknownList ? KEL_ERR_HANDLE : KEL_ERR_EXISTS;
    }
    item->list = list;
    it->second.tags.push_back(tag);
    return KEL_SUCCESS;
}

int32_t TagStore::Remove(KeltListRef list, int32_t tagId) {
    std::lock_guard lock(m_Mutex);
    const auto it = m_Lists.find(list);
    if (it == m_Lists.end()) return KEL_ERR_HANDLE;
    auto& tags = it->second.tags;
    const auto at = std::find_if(tags.begin(), tags.end(), [&](KeltTagRef t) { return m_Tags.at(t).id == tagId; });
    if (at == tags.end()) return KEL_ERR_NOTFOUND;
    // The tag goes first because `at` is read here and is invalid once the vector has erased it.
    m_Tags.erase(*at);
    tags.erase(at);
    return KEL_SUCCESS;
}

// Makes a loose tag, to be passed to Insert or FreeTag. Answers 0 for a type that cannot be
// stored.
KeltTagRef TagStore::NewTag(int32_t tagId, int32_t type, int32_t flags) {
    if (!KnownType(type) && type != KELT_UNICODE) return 0;
    std::lock_guard lock(m_Mutex);
    const KeltTagRef handle = IssueHandle();
    Tag tag;
    tag.id = tagId;
    tag.type = type == KELT_UNICODE ? KELT_ASCII : type;
    // The disk flag is stripped because a fresh tag has no disk count yet; WriteDiskTag sets both.
    // KELT_UNICODE survives only as a flag beside the ASCII storage type.
    tag.flags = (flags & ~KELT_FLAG_DISK) | (type == KELT_UNICODE ? KELT_FLAG_UNICODE : 0);
    m_Tags.emplace(handle, std::move(tag));
    return handle;
}

// Only loose tags can be freed here; one that belongs to a list goes through Remove or FreeList,
// which also drop the list's reference to it.
int32_t TagStore::FreeTag(KeltTagRef tag) {
    std::lock_guard lock(m_Mutex);
    const Tag* item = FindTag(tag);
    if (item == nullptr) return KEL_ERR_HANDLE;
    if (item->list != 0) return KEL_ERR_ACCESS;
    m_Tags.erase(tag);
    return KEL_SUCCESS;
}

int32_t TagStore::GetId(KeltTagRef tag, int32_t& tagId) const {
    return ReadTag(tag, [&](const Tag& item) -> int32_t {
        tagId = item.id;
        return KEL_SUCCESS;
    });
}

int32_t TagStore::GetType(KeltTagRef tag, int32_t& type) const {
    return ReadTag(tag, [&](const Tag& item) -> int32_t {
        type = item.type;
        return KEL_SUCCESS;
    });
}

int32_t TagStore::GetFlags(KeltTagRef tag, int32_t& flags) const {
    return ReadTag(tag, [&](const Tag& item) -> int32_t {
        flags = item.flags;
        return KEL_SUCCESS;
    });
}

// The unit depends on the tag: the recorded count for a disk tag, UTF-16 units for Unicode text,
// otherwise stored elements. A Unicode tag holding "é" has two UTF-8 bytes but counts 1, which
// matches the units GetData hands out.
int32_t TagStore::GetCount(KeltTagRef tag, int32_t& count) const {
    return ReadTag(tag, [&](const Tag& item) -> int32_t {
        if ((item.flags & KELT_FLAG_DISK) != 0)
            count = item.diskCount;
        else if (item.type == KELT_ASCII && (item.flags & KELT_FLAG_UNICODE) != 0)
            count = static_cast<int32_t>(
                Utf8ToUtf16({reinterpret_cast<const char*>(item.bytes.data()), item.bytes.size()}).size());
        else
            count = static_cast<int32_t>(item.bytes.size()) / ElementSize(item.type);
        return KEL_SUCCESS;
    });
}

// Counts UTF-16 units for text with or without the Unicode flag, so a caller can size a buffer
// before asking GetData for KELT_UNICODE.
int32_t TagStore::GetUnicodeCount(KeltTagRef tag, int32_t& count) const {
    return ReadTag(tag, [&](const Tag& item) -> int32_t {
        if (item.type != KELT_ASCII) return KEL_ERR_BADTYPE;
        const std::string_view text(reinterpret_cast<const char*>(item.bytes.data()), item.bytes.size());
        count = static_cast<int32_t>(Utf8ToUtf16(text).size());
        return KEL_SUCCESS;
    });
}

int32_t TagStore::SetCount(KeltTagRef tag, int32_t count) {
    if (count < 0 || count > KELT_MAX_COUNT) return KEL_ERR_PARAM;
    std::lock_guard lock(m_Mutex);
    Tag* item = FindTag(tag);
    if (item == nullptr) return KEL_ERR_HANDLE;
    // Keeps the leading elements and fills new ones with zero: a short tag grown from 3 to 5
    // elements goes from 6 to 10 bytes, the last 4 zero.
    item->bytes.resize(static_cast<size_t>(count) * static_cast<size_t>(ElementSize(item->type)));
    item->flags &= ~KELT_FLAG_DISK;
    if ((item->flags & KELT_FLAG_ORIGINAL) != 0) item->flags |= KELT_FLAG_MODIFIED;
    return KEL_SUCCESS;
}

// Copies up to `count` elements from `index` and answers how many were copied, or an error code.
// Text gets no terminator. The buffer must hold `count` elements of the type delivered, which for
// a Unicode tag is two bytes each even when KELT_ASCII was asked for.
int32_t TagStore::GetData(KeltTagRef tag, int32_t index, int32_t type, int32_t count, void* data) const {
    return ReadTag(tag, [&](const Tag& item) -> int32_t {
        if (index < 0 || count < 0 || (data == nullptr && count > 0)) return KEL_ERR_PARAM;
        if ((item.flags & KELT_FLAG_DISK) != 0) return KEL_ERR_NOT_AVAILABLE;
        auto* out = static_cast<uint8_t*>(data);
        if (item.type == KELT_ASCII) {
            // A Unicode text tag exchanges its text as UTF-16 whichever text type is asked for.
            if (type == KELT_ASCII && (item.flags & KELT_FLAG_UNICODE) == 0) {
                const size_t n =
                    std::min(item.bytes.size() - std::min(item.bytes.size(), size_t(index)), size_t(count));
                if (n > 0) std::memcpy(out, item.bytes.data() + index, n);
                return static_cast<int32_t>(n);
            }
            if (type != KELT_UNICODE && type != KELT_ASCII) return KEL_ERR_BADTYPE;
            const std::u16string text =
                Utf8ToUtf16({reinterpret_cast<const char*>(item.bytes.data()), item.bytes.size()});
            // The inner min keeps the unsigned subtraction from wrapping when `index` lies past
            // the end; the result is then 0. Here `index` and `count` are UTF-16 units, not bytes.
            const size_t n = std::min(text.size() - std::min(text.size(), size_t(index)), size_t(count));
            if (n > 0) std::memcpy(out, text.data() + index, n * sizeof(char16_t));
            return static_cast<int32_t>(n);
        }
        const size_t size = static_cast<size_t>(ElementSize(item.type));
        const size_t have = item.bytes.size() / size;
        // With 3 elements, index 2 and count 5 give min(3 - 2, 5) = 1, and index 7 gives 3 - 3 =
        // 0.
        const size_t n = std::min(have - std::min(have, size_t(index)), size_t(count));
        // Rationals are pairs and are never converted, so both sides must be rational. Integer
        // types convert freely among themselves below.
        if (item.type == KELT_RATIONAL || type == KELT_RATIONAL) {
            if (item.type != type) return KEL_ERR_BADTYPE;
            if (n > 0) std::memcpy(out, item.bytes.data() + size_t(index) * size, n * size);
            return static_cast<int32_t>(n);
        }
        if (!IsInteger(type)) return KEL_ERR_BADTYPE;
        const size_t outSize = static_cast<size_t>(ElementSize(type));
        for (size_t i = 0; i < n; ++i)
            StoreInteger(type, LoadInteger(item.type, item.bytes.data() + (size_t(index) + i) * size),
                         out + i * outSize);
        return static_cast<int32_t>(n);
    });
}

// Replaces the value from `index` to the end, and may change the tag's type when `index` is 0. The
// new bytes are built aside, so a refused call leaves the tag as it was.
int32_t TagStore::SetData(KeltTagRef tag, int32_t index, int32_t type, int32_t count, const void* data) {
    if (index < 0 || count < 0 || count > KELT_MAX_COUNT || (data == nullptr && count > 0)) return KEL_ERR_PARAM;
    if (!KnownType(type) && type != KELT_UNICODE) return KEL_ERR_BADTYPE;
    std::lock_guard lock(m_Mutex);
    Tag* item = FindTag(tag);
    if (item == nullptr) return KEL_ERR_HANDLE;
    // A Unicode text tag takes its text as UTF-16 whichever text type is passed.
    if (type == KELT_ASCII && item->type == KELT_ASCII && (item->flags & KELT_FLAG_UNICODE) != 0) type = KELT_UNICODE;
    std::vector<uint8_t> bytes;
    int32_t flags = item->flags & ~KELT_FLAG_DISK;
    if (type == KELT_ASCII || type == KELT_UNICODE) {
        if (index != 0) return KEL_ERR_PARAM;
        std::string text;
        if (type == KELT_ASCII) {
            const auto* chars = static_cast<const char*>(data);
            // For text, a count of 0 means up to the terminator, and a positive count is an upper
            // limit that still stops at a terminator: "ab", a zero and "cd" with count 5 store
            // just "ab".
            const size_t n = chars == nullptr ? 0 : count == 0 ? std::strlen(chars) : ::strnlen(chars, size_t(count));
            text.assign(chars == nullptr ? "" : chars, n);
        } else {
            const auto* units = static_cast<const char16_t*>(data);
            size_t n = 0;
            if (units != nullptr)
                while ((count == 0 || n < size_t(count)) && units[n] != 0) ++n;
            text = Utf16ToUtf8({units == nullptr ? u"" : units, n});
            flags |= KELT_FLAG_UNICODE;
        }
        // Checked after conversion because UTF-8 can need more bytes than there were units: "€" is
        // one UTF-16 unit but three bytes.
        if (text.size() > size_t(KELT_MAX_COUNT)) return KEL_ERR_VALUE_AT_MOST;
        bytes.assign(text.begin(), text.end());
        item->type = KELT_ASCII;
    } else {
        const size_t size = static_cast<size_t>(ElementSize(type));
        if (index > 0) {
            if (item->type != type) return KEL_ERR_BADTYPE;
            // `index` may equal the present element count, which appends, but may not exceed it,
            // since that would leave a gap.
            if (size_t(index) > item->bytes.size() / size) return KEL_ERR_PARAM;
            if (size_t(index) + size_t(count) > size_t(KELT_MAX_COUNT)) return KEL_ERR_VALUE_AT_MOST;
            // Only the elements before `index` are kept. Writing 1 element at index 2 of a tag
            // with 4 leaves 3, not 4.
            bytes.assign(item->bytes.begin(), item->bytes.begin() + static_cast<ptrdiff_t>(size_t(index) * size));
        }
        const auto* in = static_cast<const uint8_t*>(data);
        bytes.insert(bytes.end(), in, in + size_t(count) * size);
        item->type = type;
    }
    item->bytes = std::move(bytes);
    // Marks a change only on tags flagged as original.
    if ((flags & KELT_FLAG_ORIGINAL) != 0) flags |= KELT_FLAG_MODIFIED;
    item->flags = flags;
    return KEL_SUCCESS;
}

// Gives the first element only, sign-extended as in LoadInteger. A missing list or tag makes Find
// answer 0, which FindTag turns into null, so it ends up as nullopt too.
std::optional<int32_t> TagStore::ReadLong(KeltListRef list, int32_t tagId) const {
    std::lock_guard lock(m_Mutex);
    const KeltTagRef tag = Find(list, tagId);
    const Tag* item = FindTag(tag);
    if (item == nullptr || !IsInteger(item->type) || item->bytes.empty() || (item->flags & KELT_FLAG_DISK) != 0)
        return std::nullopt;
    return LoadInteger(item->type, item->bytes.data());
}

std::optional<std::string> TagStore::ReadText(KeltListRef list, int32_t tagId) const {
    std::lock_guard lock(m_Mutex);
    const Tag* item = FindTag(Find(list, tagId));
    if (item == nullptr || item->type != KELT_ASCII) return std::nullopt;
    return std::string(item->bytes.begin(), item->bytes.end());
}

// An integer tag is answered as a fraction over 1, so 300 becomes 300/1. The stored pair is
// returned unchecked, so a denominator of 0 reaches the caller.
std::optional<std::pair<int32_t, int32_t>> TagStore::ReadRational(KeltListRef list, int32_t tagId) const {
    std::lock_guard lock(m_Mutex);
    const Tag* item = FindTag(Find(list, tagId));
    if (item == nullptr || item->bytes.empty()) return std::nullopt;
    if (IsInteger(item->type)) return std::pair{LoadInteger(item->type, item->bytes.data()), 1};
    if (item->type != KELT_RATIONAL) return std::nullopt;
    int32_t pair[2];
    std::memcpy(pair, item->bytes.data(), sizeof pair);
    return std::pair{pair[0], pair[1]};
}

// Finds the tag or creates and inserts it. `type` and `flags` are used only on creation, so
// callers set the type themselves afterwards. The caller must hold m_Mutex for as long as it uses
// the reference.
TagStore::Tag& TagStore::TagOfList(KeltListRef list, int32_t tagId, int32_t type, int32_t flags) {
    KeltTagRef tag = Find(list, tagId);
    if (tag == 0) {
        tag = NewTag(tagId, type, flags);
        // An unsupported type makes NewTag answer 0, which Insert reports as a bad handle, so this
        // one check covers that case as well as an unknown list.
        if (const int32_t code = Insert(list, tag); code < 0) Fail(code, "The tag {0} cannot be stored.", tagId);
    }
    return m_Tags.at(tag);
}

// Leaves exactly one element, whatever the tag held before. `type` must be byte, short or long,
// because the buffer is sized from it and StoreInteger writes four bytes for anything else.
void TagStore::WriteInteger(KeltListRef list, int32_t tagId, int32_t type, int32_t value, int32_t flags) {
    std::lock_guard lock(m_Mutex);
    Tag& tag = TagOfList(list, tagId, type, flags);
    tag.type = type;
    tag.bytes.assign(static_cast<size_t>(ElementSize(type)), 0);
    StoreInteger(type, value, tag.bytes.data());
}

void TagStore::WriteText(KeltListRef list, int32_t tagId, const std::string& text, int32_t flags) {
    std::lock_guard lock(m_Mutex);
    Tag& tag = TagOfList(list, tagId, KELT_ASCII, flags);
    tag.type = KELT_ASCII;
    tag.bytes.assign(text.begin(), text.end());
    // Text that is not plain ASCII is Unicode (the files hold it as UTF-8): read it as UTF-16.
    tag.flags = IsPlainAscii(text) ? (tag.flags & ~KELT_FLAG_UNICODE) : (tag.flags | KELT_FLAG_UNICODE);
}

void TagStore::WriteRational(KeltListRef list, int32_t tagId, int32_t numerator, int32_t denominator, int32_t flags) {
    std::lock_guard lock(m_Mutex);
    Tag& tag = TagOfList(list, tagId, KELT_RATIONAL, flags);
    const int32_t pair[2] = {numerator, denominator};
    tag.type = KELT_RATIONAL;
    tag.bytes.assign(reinterpret_cast<const uint8_t*>(pair), reinterpret_cast<const uint8_t*>(pair) + sizeof pair);
}

// Records a value's type and count without its data. The flag is set here because NewTag strips
// it; until SetData or SetCount clears it, GetData answers KEL_ERR_NOT_AVAILABLE.
void TagStore::WriteDiskTag(KeltListRef list, int32_t tagId, int32_t type, int32_t count, int32_t flags) {
    std::lock_guard lock(m_Mutex);
    Tag& tag = TagOfList(list, tagId, type, flags);
    tag.type = type;
    tag.bytes.clear();
    tag.diskCount = count;
    tag.flags |= KELT_FLAG_DISK;
}

// Answers true only for a tag of this very list whose data is still on disk; otherwise the output
// arguments are left untouched.
bool TagStore::DiskTag(KeltListRef list, KeltTagRef tag, int32_t& tagId, int32_t& type, int32_t& count) const {
    std::lock_guard lock(m_Mutex);
    const Tag* item = FindTag(tag);
    if (item == nullptr || item->list != list || (item->flags & KELT_FLAG_DISK) == 0) return false;
    tagId = item->id;
    type = item->type;
    count = item->diskCount;
    return true;
}

}  // namespace keltiff
