/*
 * Checks a pair of signed 32-bit integers in three forms: packed into one 32-bit word, compared
 * and converted as a value, and written as text. Packing and unpacking are each held against fixed
 * words, so that the same mistake made in both directions cannot cancel out, and a round trip then
 * joins them. The text form is tested the same way, with literal strings, literal values and then
 * both together.
 */
#include "core/Rational.h"

#include "core/Exceptions.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

namespace Kelvane {
namespace {

struct PackCase {
    Rational value;
    uint32_t packed;
};

class RationalPacking : public ::testing::TestWithParam<PackCase> {};

TEST_P(RationalPacking, PutsTheNumeratorLowAndTheDenominatorHighCutToSixteenBits) {
    EXPECT_EQ(static_cast<uint32_t>(Rational::RationalToPackInt(GetParam().value)), GetParam().packed);
}

// The denominator fills the upper 16 bits and the numerator the lower 16, so 3/2 gives 0x00020003.
// The smallest int32 is 0x80000000, whose low half is 0, and 300 is 0x012C, hence 0x012C0000.
INSTANTIATE_TEST_SUITE_P(EdgeValues, RationalPacking,
                         ::testing::Values(PackCase{Rational(3, 2), 0x00020003u}, PackCase{Rational(1, 1), 0x00010001u},
                                           PackCase{Rational(0, 0), 0u}, PackCase{Rational(65535, 65535), 0xFFFFFFFFu},
                                           PackCase{Rational(65536, 1), 0x00010000u},  // numerator cut to 0
                                           PackCase{Rational(65537, 2), 0x00020001u},  // numerator cut to 1
                                           PackCase{Rational(-1, 1), 0x0001FFFFu},     // -1 keeps its low 16 bits
                                           PackCase{Rational(1, -1), 0xFFFF0001u},
                                           PackCase{Rational(std::numeric_limits<int32_t>::min(), 300), 0x012C0000u}));

struct UnpackCase {
    uint32_t packed;
    Rational value;
};

class RationalUnpacking : public ::testing::TestWithParam<UnpackCase> {};

// Neither half is sign-extended, so a negative part does not come back from its packed form: -1/1
// packs to 0x0001FFFF, which reads as 65535/1.
TEST_P(RationalUnpacking, ReadsBothHalvesAsUnsignedSixteenBitNumbers) {
    EXPECT_EQ(Rational::PackIntToRational(static_cast<int32_t>(GetParam().packed)), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(EdgeValues, RationalUnpacking,
                         ::testing::Values(UnpackCase{0x00040001u, Rational(1, 4)}, UnpackCase{0u, Rational(0, 0)},
                                           UnpackCase{0xFFFFFFFFu, Rational(65535, 65535)},
                                           UnpackCase{0x80000000u, Rational(0, 32768)},
                                           UnpackCase{0x00008000u, Rational(32768, 0)}));

// Only parts from 0 to 65535 can make this trip unchanged. 32767 and 32768 lie on either side of
// the top bit of a half.
TEST(Rational, SixteenBitValuesSurviveARoundTrip) {
    for (const int32_t numerator : {0, 1, 300, 32767, 32768, 65535})
        for (const int32_t denominator : {0, 1, 72, 65535}) {
            const Rational value(numerator, denominator);
            EXPECT_EQ(Rational::PackIntToRational(Rational::RationalToPackInt(value)), value) << value.ToString();
        }
}

// Equality compares the two parts and not the quotient, so equal fractions in different terms
// count as different values.
TEST(Rational, IsAPairNotAReducedNumber) {
    EXPECT_NE(Rational(1, 2), Rational(2, 4));
    EXPECT_EQ(Rational(), Rational(0, 1));
    EXPECT_DOUBLE_EQ(Rational(3, 4).ToDouble(), 0.75);
}

TEST(Rational, TextFormIsNumeratorSlashDenominator) {
    EXPECT_EQ(Rational(3, 2).ToString(), "3/2");
    EXPECT_EQ(Rational(-1, 4).ToString(), "-1/4");
    EXPECT_EQ(Rational(5, 0).ToString(), "5/0");
}

TEST(Rational, ParseReadsTheTextForm) {
    EXPECT_EQ(Rational::Parse("3/2"), Rational(3, 2));
    EXPECT_EQ(Rational::Parse("-7/-8"), Rational(-7, -8));
    EXPECT_EQ(Rational::Parse("0/0"), Rational(0, 0));
    // The limits of int32 must parse too. -2147483648 has no positive counterpart, so reading the
    // digits as a positive int32 and negating afterwards would overflow.
    EXPECT_EQ(Rational::Parse("2147483647/-2147483648"),
              Rational(std::numeric_limits<int32_t>::max(), std::numeric_limits<int32_t>::min()));
    for (const Rational value : {Rational(300, 1), Rational(-5, 7)})
        EXPECT_EQ(Rational::Parse(value.ToString()), value);
}

class RationalParseErrors : public ::testing::TestWithParam<std::string> {};

TEST_P(RationalParseErrors, RaiseConversionError) { EXPECT_THROW(Rational::Parse(GetParam()), ConversionError); }

// The whole text must match: blanks, a plus sign, a missing part or a second slash all fail.
// 2147483648 and -2147483649 are each one step outside int32.
INSTANTIATE_TEST_SUITE_P(BadTexts, RationalParseErrors,
                         ::testing::Values("", "3", "3/", "/2", "/", "a/b", " 3/2", "3/2 ", "3//2", "3/2/1", "+3/2",
                                           "1.5/2", "2147483648/1", "1/-2147483649", "3 /2"));

}  // namespace
}  // namespace Kelvane
