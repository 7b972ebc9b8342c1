// A rational tag value: a numerator and a denominator, both signed 32-bit.
//
// A Rational is a pair as the native libraries exchange it, not a reduced number: 1/2 and 2/4 are
// different values, and a denominator of 0 is a value like any other (the receiver decides what it
// means). Plain value type; thread-safe as any value.
#pragma once

#include "core/CoreApi.h"

#include <compare>
#include <cstdint>
#include <string>
#include <string_view>

namespace Kelvane {

class KELCORE_API Rational {
public:
    // 0/1.
    constexpr Rational() noexcept = default;
    constexpr Rational(int32_t numerator, int32_t denominator) noexcept
        : m_Numerator(numerator), m_Denominator(denominator) {}

    constexpr int32_t Numerator() const noexcept { return m_Numerator; }
    constexpr int32_t Denominator() const noexcept { return m_Denominator; }

    // Numerator divided by denominator (infinite or NaN for a denominator of 0).
    double ToDouble() const noexcept;

    // "n/d", for example "3/2" or "-1/4".
    std::string ToString() const;
    // Reads the text form "n/d": two decimal 32-bit integers, each with an optional '-', around one
    // '/', with nothing else around them. Throws ConversionError for any other text.
    static Rational Parse(std::string_view text);

    // The packed 32-bit form that the image-page library exchanges: the numerator in the low 16
    // bits, the denominator in the high 16 bits. Each half keeps only the low 16 bits of its number:
    // a value outside 0..65535 (a negative one included) is cut, so 65537/2 packs as 1/2 and -1/1
    // as 65535/1.
    static int32_t RationalToPackInt(Rational value) noexcept;
    // The inverse: both halves are read as unsigned 16-bit numbers (0..65535).
    static Rational PackIntToRational(int32_t packed) noexcept;

    friend constexpr bool operator==(const Rational&, const Rational&) noexcept = default;

private:
    int32_t m_Numerator = 0;
    int32_t m_Denominator = 1;
};

}  // namespace Kelvane
