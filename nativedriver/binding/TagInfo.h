// TagInfo: collects the values of a many-valued tag that arrives value by value, after its number
// of values was announced. Not synchronised.
#pragma once

#include "core/KelObject.h"

#include <cstdint>
#include <vector>

namespace Kelvane::Drivers {

class TagInfo {
public:
    // A collector for `length` values of tag `tagId`, with no values yet.
    TagInfo(int32_t tagId, int32_t length) : m_TagId(tagId), m_Length(length) {}

    // Appends `value` (values arrive in index order, so `index` is not used) and returns true when
    // the number of values now equals the announced length.
    bool AddValue(int32_t index, KelObject value);

    int32_t TagId() const noexcept { return m_TagId; }
    int32_t Length() const noexcept { return m_Length; }
    const std::vector<KelObject>& Values() const noexcept { return m_Vals; }

private:
    int32_t m_TagId;
    int32_t m_Length;
    std::vector<KelObject> m_Vals;
};

}  // namespace Kelvane::Drivers
