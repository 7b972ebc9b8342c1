/*
 * Formats a size as text, with a space after the comma.
 */
#include "core/Size.h"

#include <fmt/format.h>

namespace Kelvane {

std::string Size::ToString() const { return fmt::format("{{Width={0}, Height={1}}}", m_Width, m_Height); }

}  // namespace Kelvane
