/*
 * Formats a rectangle by its position and extent, not its edges.
 */
#include "core/Rectangle.h"

#include <fmt/format.h>

namespace Kelvane {

std::string Rectangle::ToString() const {
    return fmt::format("{{X={0},Y={1},Width={2},Height={3}}}", m_X, m_Y, m_Width, m_Height);
}

}  // namespace Kelvane
