/*
 * Checks Version's text form, the texts it refuses to parse, and its ordering.
 */
#include "core/Version.h"

#include "core/Exceptions.h"

#include <gtest/gtest.h>

#include <string>

namespace Kelvane {
namespace {

TEST(Version, TextFormHasFourParts) {
    EXPECT_EQ(Version(1, 2, 3, 4).ToString(), "1.2.3.4");
    EXPECT_EQ(Version(5, 0).ToString(), "5.0.0.0");
}

TEST(Version, ParseReadsTwoToFourParts) {
    EXPECT_EQ(Version::Parse("1.2.3.4"), Version(1, 2, 3, 4));
    // Parts left out at the end count as 0.
    EXPECT_EQ(Version::Parse("1.2.3"), Version(1, 2, 3, 0));
    EXPECT_EQ(Version::Parse("10.20"), Version(10, 20));
}

class VersionParseErrors : public ::testing::TestWithParam<std::string> {};

TEST_P(VersionParseErrors, RaiseConversionError) { EXPECT_THROW(Version::Parse(GetParam()), ConversionError); }

// Covers too few and too many parts, empty parts, signs, letters and a leading space. The last
// text is well formed, but 99999999999 does not fit in 32 bits.
INSTANTIATE_TEST_SUITE_P(BadTexts, VersionParseErrors,
                         ::testing::Values("", "1", "1.", "1.2.", "1.2.3.4.5", "1.-2", "-1.2", "1.2a", "a.b", " 1.2",
                                           "1..2", "99999999999.1"));

TEST(Version, OrdersPartByPart) {
    EXPECT_LT(Version(1, 2, 3, 4), Version(1, 2, 3, 5));
    // A later part counts only when those before it are equal, so 9.9 at the end cannot outweigh 2
    // against 3.
    EXPECT_LT(Version(1, 2, 9, 9), Version(1, 3, 0, 0));
    EXPECT_GT(Version(2, 0), Version(1, 99, 99, 99));
    EXPECT_EQ(Version(1, 2), Version(1, 2, 0, 0));
}

}  // namespace
}  // namespace Kelvane
