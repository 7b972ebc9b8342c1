/*
 * Holds the tag entries in a vector, in order of first appearance, and finds them through a hash
 * map from tag id to vector position. Positions stay valid because entries are only appended; the
 * sole removal is Add undoing its own append. Stored values are replaced, not altered, so saving
 * and restoring only move shared pointers, while clones are made where a tag enters or leaves the
 * store.
 */
#include "core/TagStore.h"

#include "core/Exceptions.h"

#include <fmt/format.h>

namespace Kelvane {

namespace {

std::shared_ptr<ITag> Copy(const std::shared_ptr<const ITag>& tag) { return tag->Clone(); }

[[noreturn]] void ThrowNothingSaved(TagId id) {
    KelException failure(fmt::format("Tag {0} has no saved value", id));
    failure.SetErrCode(-4503);  // the driver-chain library's "the value cannot be changed"
    throw failure;
}

}  // namespace

void TagStore::Declare(const ITag& defaultValue) {
    // Copied before the entry exists, so that a failing copy leaves no entry without a value.
    std::shared_ptr<const ITag> copy = defaultValue.Clone();
    Entry& entry = Add(defaultValue.TagId());
    entry.defaultValue = copy;
    entry.current = std::move(copy);
    // RestoreValue does not check types, so values saved under a former default must not survive a
    // new declaration.
    entry.saved.clear();
}

void TagStore::Set(const ITag& tag) {
    const auto found = m_Index.find(tag.TagId());
    if (found != m_Index.end()) {
        // Without a default there is no type to compare, so such a tag may change its type with
        // each call. The check precedes Add, so a rejected tag leaves the store unchanged.
        const Entry& entry = m_Entries[found->second];
        if (entry.defaultValue && entry.defaultValue->ValueType() != tag.ValueType())
            throw KelInvalidTypeException(fmt::format("Tag {0} holds values of another type", tag.TagId()));
    }
    std::shared_ptr<const ITag> copy = tag.Clone();
    Add(tag.TagId()).current = std::move(copy);
}

std::shared_ptr<ITag> TagStore::Get(TagId id) const { return Copy(Find(id).current); }

std::shared_ptr<ITag> TagStore::GetDefault(TagId id) const {
    const Entry& entry = Find(id);
    if (!entry.defaultValue) throw KelNotSupportedTagException(fmt::format("Tag {0} has no default value", id));
    return Copy(entry.defaultValue);
}

std::shared_ptr<ITag> TagStore::FindDefault(TagId id) const {
    const auto found = m_Index.find(id);
    if (found == m_Index.end() || !m_Entries[found->second].defaultValue) return nullptr;
    return Copy(m_Entries[found->second].defaultValue);
}

bool TagStore::Exists(TagId id) const { return m_Index.contains(id); }

std::vector<std::shared_ptr<ITag>> TagStore::List() const {
    std::vector<std::shared_ptr<ITag>> tags;
    tags.reserve(m_Entries.size());
    for (const Entry& entry : m_Entries) tags.push_back(Copy(entry.current));
    return tags;
}

void TagStore::SaveValue(TagId id) {
    Entry& entry = Find(id);
    // Sharing the pointer is enough, as Set puts a new object in its place. With 5 saved and 7 set
    // afterwards, RestoreValue brings back 5 and drops 7.
    entry.saved.push_back(entry.current);
}

void TagStore::RestoreValue(TagId id) {
    Entry& entry = Find(id);
    if (entry.saved.empty()) ThrowNothingSaved(id);
    entry.current = entry.saved.back();
    entry.saved.pop_back();
}

void TagStore::FlushValue(TagId id) {
    Entry& entry = Find(id);
    if (entry.saved.empty()) ThrowNothingSaved(id);
    entry.saved.pop_back();
}

TagStore::Entry& TagStore::Find(TagId id) { return const_cast<Entry&>(static_cast<const TagStore&>(*this).Find(id)); }

const TagStore::Entry& TagStore::Find(TagId id) const {
    const auto found = m_Index.find(id);
    if (found == m_Index.end()) throw KelNotSupportedTagException(fmt::format("Tag {0} is not supported", id));
    return m_Entries[found->second];
}

// The returned reference holds only until the next Add, which may reallocate the vector.
TagStore::Entry& TagStore::Add(TagId id) {
    const auto found = m_Index.find(id);
    if (found != m_Index.end()) return m_Entries[found->second];
    m_Entries.emplace_back();
    try {
        m_Index.emplace(id, m_Entries.size() - 1);
    } catch (...) {
        // An entry left behind here would have no current value, and List would dereference its
        // null pointer.
        m_Entries.pop_back();
        throw;
    }
    return m_Entries.back();
}

}  // namespace Kelvane
