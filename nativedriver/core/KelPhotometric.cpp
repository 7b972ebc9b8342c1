/*
 * Turns a photometric interpretation into its name, or into its decimal number when it has none.
 */
#include "core/KelPhotometric.h"

#include <fmt/format.h>

namespace Kelvane {

std::string ToString(KelPhotometric photometric) {
    switch (photometric) {
        case KelPhotometric::WhiteIsZero: return "WhiteIsZero";
        case KelPhotometric::BlackIsZero: return "BlackIsZero";
        case KelPhotometric::Rgb: return "Rgb";
        case KelPhotometric::Palette: return "Palette";
        case KelPhotometric::TransparencyMask: return "TransparencyMask";
        case KelPhotometric::Separated: return "Separated";
        case KelPhotometric::YCbCr: return "YCbCr";
        case KelPhotometric::CieLab: return "CieLab";
        case KelPhotometric::ABgr: return "ABgr";
        case KelPhotometric::Bgr: return "Bgr";
    }
    // The named numbers are not contiguous: 7 lies between YCbCr and CieLab but has no name, so it
    // comes out as "7".
    return fmt::format("{0}", static_cast<int32_t>(photometric));
}

}  // namespace Kelvane
