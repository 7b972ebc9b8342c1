/*
 * Turns a colour into text, by name when it has one and by its bytes otherwise.
 */
#include "core/Color.h"

#include <fmt/format.h>

namespace Kelvane {

std::string Color::Name() const {
    switch (m_Known) {
        case Known::White: return "White";
        case Known::Black: return "Black";
        case Known::None: break;
    }
    // Zero padding keeps leading zero bytes: 0, 18, 52, 86 gives "00123456".
    return fmt::format("{0:08x}", ToArgb());
}

std::string Color::ToString() const {
    if (IsNamed()) return fmt::format("Color [{0}]", Name());
    return fmt::format("Color [A={0}, R={1}, G={2}, B={3}]", m_A, m_R, m_G, m_B);
}

}  // namespace Kelvane
