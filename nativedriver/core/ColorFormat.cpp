/*
 * Names a colour format by looking it up among the predefined values.
 */
#include "core/ColorFormat.h"

#include <fmt/format.h>

#include <array>
#include <utility>

namespace Kelvane {

std::string ColorFormat::ToString() const {
    static constexpr std::array<std::pair<const ColorFormat*, const char*>, 13> kNamed{{
        {&Empty, "Empty"},
        {&BlackWhite0, "BlackWhite0"},
        {&BlackWhite1, "BlackWhite1"},
        {&Gray4White0, "Gray4White0"},
        {&Gray4White1, "Gray4White1"},
        {&Gray8White0, "Gray8White0"},
        {&Gray8White1, "Gray8White1"},
        {&Palette4, "Palette4"},
        {&Palette8, "Palette8"},
        {&Rgb, "Rgb"},
        {&Bgr, "Bgr"},
        {&ARgb, "ARgb"},
        {&ABgr, "ABgr"},
    }};
    // Compares values, not addresses, so a separately built {4, 8, Rgb} prints "ARgb" and a
    // default-constructed format "Empty".
    for (const auto& [format, name] : kNamed)
        if (*format == *this) return name;
    // The qualification is needed: inside the class, the member ToString hides the free function
    // for KelPhotometric.
    return fmt::format("ColorFormat(SamplesPerPixel={0}; BitsPerSample={1}; Photometric={2})", m_SamplesPerPixel,
                       m_BitsPerSample, Kelvane::ToString(m_Photometric));
}

}  // namespace Kelvane
