// An integer point (x, y).
#pragma once

#include "core/CoreApi.h"

#include <cstdint>
#include <string>

namespace Kelvane {

// Mutable value type, usable in constant expressions. The default point is (0, 0), and coordinates
// are stored unchecked, so negative ones are as valid as any other.
class KELCORE_API Point {
public:
    constexpr Point() noexcept = default;
    constexpr Point(int32_t x, int32_t y) noexcept : m_X(x), m_Y(y) {}

    constexpr int32_t X() const noexcept { return m_X; }
    constexpr int32_t Y() const noexcept { return m_Y; }
    constexpr void SetX(int32_t x) noexcept { m_X = x; }
    constexpr void SetY(int32_t y) noexcept { m_Y = y; }

    // "{X=1,Y=2}".
    std::string ToString() const;

    // Equal only when both coordinates match.
    friend constexpr bool operator==(const Point&, const Point&) noexcept = default;

private:
    int32_t m_X = 0;
    int32_t m_Y = 0;
};

}  // namespace Kelvane
