// The packed rationals of the image-page library (scales, resolutions): the numerator in the low
// 16 bits, the denominator in the high 16 bits, both unsigned. Internal to the image-page classes.
#pragma once

#include "core/Rational.h"

#include <cstdint>

namespace Kelvane {

// The packed form of `value`. Throws ArgumentError("value") for a numerator outside 0..65535 or a
// denominator outside 1..65535: packing would cut them to other numbers (70000/1 to 4464/1).
int32_t PackRational(Rational value);

}  // namespace Kelvane
