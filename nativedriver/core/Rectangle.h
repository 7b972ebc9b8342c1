// An integer rectangle: x, y, width and height. Left is x, top is y, right is x + width and bottom
// is y + height (right and bottom lie just outside the rectangle). The empty rectangle has all four
// values 0; by convention it stands for "the whole area" where an operation takes a region.
#pragma once

#include "core/CoreApi.h"

#include "core/Point.h"
#include "core/Size.h"

#include <cstdint>
#include <string>

namespace Kelvane {

class KELCORE_API Rectangle {
public:
    constexpr Rectangle() noexcept = default;
    constexpr Rectangle(int32_t x, int32_t y, int32_t width, int32_t height) noexcept
        : m_X(x), m_Y(y), m_Width(width), m_Height(height) {}
    constexpr Rectangle(Point location, Size size) noexcept
        : Rectangle(location.X(), location.Y(), size.Width(), size.Height()) {}

    // The rectangle from its edges; right and bottom are exclusive.
    static constexpr Rectangle FromLTRB(int32_t left, int32_t top, int32_t right, int32_t bottom) noexcept {
        return Rectangle(left, top, static_cast<int32_t>(int64_t{right} - left),
                         static_cast<int32_t>(int64_t{bottom} - top));
    }

    constexpr int32_t X() const noexcept { return m_X; }
    constexpr int32_t Y() const noexcept { return m_Y; }
    constexpr int32_t Width() const noexcept { return m_Width; }
    constexpr int32_t Height() const noexcept { return m_Height; }
    constexpr void SetX(int32_t x) noexcept { m_X = x; }
    constexpr void SetY(int32_t y) noexcept { m_Y = y; }
    constexpr void SetWidth(int32_t width) noexcept { m_Width = width; }
    constexpr void SetHeight(int32_t height) noexcept { m_Height = height; }

    constexpr int32_t Left() const noexcept { return m_X; }
    constexpr int32_t Top() const noexcept { return m_Y; }
    // Wraps around (modulo 2^32) when x + width does not fit in 32 bits.
    constexpr int32_t Right() const noexcept { return static_cast<int32_t>(int64_t{m_X} + m_Width); }
    constexpr int32_t Bottom() const noexcept { return static_cast<int32_t>(int64_t{m_Y} + m_Height); }
    constexpr Point Location() const noexcept { return Point(m_X, m_Y); }
    constexpr Size GetSize() const noexcept { return Size(m_Width, m_Height); }

    // All four values 0.
    constexpr bool IsEmpty() const noexcept { return m_X == 0 && m_Y == 0 && m_Width == 0 && m_Height == 0; }

    // "{X=1,Y=2,Width=3,Height=4}".
    std::string ToString() const;

    friend constexpr bool operator==(const Rectangle&, const Rectangle&) noexcept = default;

private:
    int32_t m_X = 0;
    int32_t m_Y = 0;
    int32_t m_Width = 0;
    int32_t m_Height = 0;
};

}  // namespace Kelvane
