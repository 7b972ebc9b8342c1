/*
 * Packs a fraction into one 32-bit integer, after checking that both halves fit 16 bits and the
 * denominator is positive.
 */
#include "imagepage/PackedRational.h"

#include "core/Exceptions.h"

namespace Kelvane {

int32_t PackRational(Rational value) {
    constexpr int32_t kLargest = 0xFFFF;
    if (value.Numerator() < 0 || value.Numerator() > kLargest || value.Denominator() < 1 ||
        value.Denominator() > kLargest) {
        throw ArgumentError("value");
    }
    return Rational::RationalToPackInt(value);
}

}  // namespace Kelvane
