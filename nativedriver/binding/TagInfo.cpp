/*
 * Stores arriving tag values and reports reaching the announced count.
 */
#include "binding/TagInfo.h"

#include <utility>

namespace Kelvane::Drivers {

bool TagInfo::AddValue(int32_t index, KelObject value) {
    static_cast<void>(index);
    m_Vals.push_back(std::move(value));
    // Sign-safe comparison: a negative length never matches; values past the length return false.
    return std::cmp_equal(m_Vals.size(), m_Length);
}

}  // namespace Kelvane::Drivers
