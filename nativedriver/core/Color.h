// A colour of alpha, red, green and blue bytes.
//
// The named colours White() and Black() are told apart from the same numbers built by hand:
// FromArgb(255, 255, 255, 255) has White's bytes but is not the named White. Equality compares the
// bytes and the name, so a named colour equals only itself, and two built colours are equal when
// their bytes are. Code that cares about the bytes alone compares ToArgb().
#pragma once

#include "core/CoreApi.h"

#include <cstdint>
#include <string>

namespace Kelvane {

class KELCORE_API Color {
public:
    // Transparent black (all bytes 0), not named.
    constexpr Color() noexcept = default;

    static constexpr Color FromArgb(uint8_t alpha, uint8_t red, uint8_t green, uint8_t blue) noexcept {
        return Color(alpha, red, green, blue, Known::None);
    }
    // An opaque colour (alpha 255).
    static constexpr Color FromArgb(uint8_t red, uint8_t green, uint8_t blue) noexcept {
        return FromArgb(255, red, green, blue);
    }
    // From 0xAARRGGBB.
    static constexpr Color FromArgb(uint32_t argb) noexcept {
        return FromArgb(static_cast<uint8_t>(argb >> 24), static_cast<uint8_t>(argb >> 16),
                        static_cast<uint8_t>(argb >> 8), static_cast<uint8_t>(argb));
    }

    static constexpr Color White() noexcept { return Color(255, 255, 255, 255, Known::White); }
    static constexpr Color Black() noexcept { return Color(255, 0, 0, 0, Known::Black); }

    constexpr uint8_t A() const noexcept { return m_A; }
    constexpr uint8_t R() const noexcept { return m_R; }
    constexpr uint8_t G() const noexcept { return m_G; }
    constexpr uint8_t B() const noexcept { return m_B; }
    // 0xAARRGGBB.
    constexpr uint32_t ToArgb() const noexcept {
        return (uint32_t{m_A} << 24) | (uint32_t{m_R} << 16) | (uint32_t{m_G} << 8) | uint32_t{m_B};
    }

    constexpr bool IsNamed() const noexcept { return m_Known != Known::None; }
    // "White" or "Black" for a named colour, else the eight hex digits of ToArgb ("ff123456").
    std::string Name() const;
    // "Color [White]" or "Color [A=255, R=18, G=52, B=86]".
    std::string ToString() const;

    friend constexpr bool operator==(const Color&, const Color&) noexcept = default;

private:
    enum class Known : uint8_t { None, White, Black };

    constexpr Color(uint8_t a, uint8_t r, uint8_t g, uint8_t b, Known known) noexcept
        : m_A(a), m_R(r), m_G(g), m_B(b), m_Known(known) {}

    uint8_t m_A = 0;
    uint8_t m_R = 0;
    uint8_t m_G = 0;
    uint8_t m_B = 0;
    Known m_Known = Known::None;
};

}  // namespace Kelvane
