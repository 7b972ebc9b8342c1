// The number of a tag.
//
// A strong type over a 32-bit number, so that a tag id in a command payload (KelObject) is told
// apart from a plain number. Hashable, ordered and printable (fmt and streams).
#pragma once

#include "core/CoreApi.h"

#include <fmt/format.h>

#include <compare>
#include <cstdint>
#include <functional>
#include <ostream>

namespace Kelvane {

class KELCORE_API TagId {
public:
    constexpr TagId() noexcept = default;
    constexpr explicit TagId(int32_t value) noexcept : m_Value(value) {}

    constexpr int32_t Value() const noexcept { return m_Value; }

    friend constexpr bool operator==(TagId, TagId) noexcept = default;
    friend constexpr auto operator<=>(TagId, TagId) noexcept = default;

private:
    int32_t m_Value = 0;
};

inline std::ostream& operator<<(std::ostream& out, TagId id) { return out << id.Value(); }

}  // namespace Kelvane

template <>
struct std::hash<Kelvane::TagId> {
    size_t operator()(Kelvane::TagId id) const noexcept { return std::hash<int32_t>{}(id.Value()); }
};

// Formats as the plain number, with the integer format options ("{0:x}").
template <>
struct fmt::formatter<Kelvane::TagId> : fmt::formatter<int32_t> {
    template <class FormatContext>
    auto format(Kelvane::TagId id, FormatContext& context) const {
        return fmt::formatter<int32_t>::format(id.Value(), context);
    }
};
