// An integer size (width, height).
#pragma once

#include "core/CoreApi.h"

#include <cstdint>
#include <string>

namespace Kelvane {

// Plain pair of extents without validation: zero and negative values are stored as given, so code
// that needs a positive size must check for it.
class KELCORE_API Size {
public:
    constexpr Size() noexcept = default;
    constexpr Size(int32_t width, int32_t height) noexcept : m_Width(width), m_Height(height) {}

    constexpr int32_t Width() const noexcept { return m_Width; }
    constexpr int32_t Height() const noexcept { return m_Height; }
    constexpr void SetWidth(int32_t width) noexcept { m_Width = width; }
    constexpr void SetHeight(int32_t height) noexcept { m_Height = height; }

    // "{Width=3, Height=4}".
    std::string ToString() const;

    // Width and height are compared separately, so 3 by 4 differs from 4 by 3.
    friend constexpr bool operator==(const Size&, const Size&) noexcept = default;

private:
    int32_t m_Width = 0;
    int32_t m_Height = 0;
};

}  // namespace Kelvane
