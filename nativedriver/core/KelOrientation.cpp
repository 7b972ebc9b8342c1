/*
 * Turns an orientation into its name, or into its decimal number when it has none.
 */
#include "core/KelOrientation.h"

#include <fmt/format.h>

namespace Kelvane {

std::string ToString(KelOrientation orientation) {
    switch (orientation) {
        case KelOrientation::TopLeft: return "TopLeft";
        case KelOrientation::TopRight: return "TopRight";
        case KelOrientation::BottomRight: return "BottomRight";
        case KelOrientation::BottomLeft: return "BottomLeft";
        case KelOrientation::LeftTop: return "LeftTop";
        case KelOrientation::RightTop: return "RightTop";
        case KelOrientation::RightBottom: return "RightBottom";
        case KelOrientation::LeftBottom: return "LeftBottom";
    }
    // The named values run from 1 to 8, so 0 or 9, cast from a stored number, ends up here and
    // gives "0" or "9".
    return fmt::format("{0}", static_cast<int32_t>(orientation));
}

}  // namespace Kelvane
