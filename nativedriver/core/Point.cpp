/*
 * Formats a point as text, with doubled braces producing literal ones.
 */
#include "core/Point.h"

#include <fmt/format.h>

namespace Kelvane {

std::string Point::ToString() const { return fmt::format("{{X={0},Y={1}}}", m_X, m_Y); }

}  // namespace Kelvane
