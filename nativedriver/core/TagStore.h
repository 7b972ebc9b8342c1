// The tags of a framework driver: current values, defaults and saved values, by tag id.
//
// A tag is either declared (with a default value, which fixes its value type) or simply set
// (no default; any value type). The store keeps its own copies: tags passed in are cloned, tags
// handed out are clones, so nobody changes the store behind its back. Tags are listed in the order
// in which they first appeared. Not synchronised: one thread at a time, like the driver.
#pragma once

#include "core/CoreApi.h"

#include "core/ITag.h"

#include <memory>
#include <unordered_map>
#include <vector>

namespace Kelvane {

class KELCORE_API TagStore {
public:
    // Declares a tag with `defaultValue` as its default and current value. Declaring it again
    // replaces both and drops its saved values.
    void Declare(const ITag& defaultValue);

    // Stores `tag` as the tag's current value, adding an undeclared tag. Throws
    // KelInvalidTypeException when a declared tag receives values of another type.
    void Set(const ITag& tag);
    // The current value. Throws KelNotSupportedTagException for a tag the store does not have.
    std::shared_ptr<ITag> Get(TagId id) const;
    // The default value. Throws KelNotSupportedTagException for a tag without one.
    std::shared_ptr<ITag> GetDefault(TagId id) const;
    // The default value, or null for a tag without one (also an unknown tag).
    std::shared_ptr<ITag> FindDefault(TagId id) const;
    bool Exists(TagId id) const;
    // The current values of all tags.
    std::vector<std::shared_ptr<ITag>> List() const;

    // Saving keeps the current value on a stack of its own per tag; restoring makes the value saved
    // last current again and removes it from the stack; flushing removes it without restoring it.
    // Restore and flush with nothing saved throw KelException with ErrCode -4503 (the value cannot
    // be changed) and change nothing. All three throw KelNotSupportedTagException for an unknown tag.
    void SaveValue(TagId id);
    void RestoreValue(TagId id);
    void FlushValue(TagId id);

private:
    struct Entry {
        std::shared_ptr<const ITag> current;
        std::shared_ptr<const ITag> defaultValue;  // null for a tag that was set, not declared
        std::vector<std::shared_ptr<const ITag>> saved;
    };

    Entry& Find(TagId id);
    const Entry& Find(TagId id) const;
    Entry& Add(TagId id);

    std::vector<Entry> m_Entries;
    std::unordered_map<TagId, size_t> m_Index;
};

}  // namespace Kelvane
