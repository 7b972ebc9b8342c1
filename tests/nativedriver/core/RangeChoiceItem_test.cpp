#include "core/RangeChoiceItem.h"

#include <gtest/gtest.h>

namespace Kelvane {
namespace {

// The driver-chain library reads a range at the indexes 0xFFFF, 0xFFFE and 0xFFFD and hands the
// values over in that order: minimum, step, maximum.
TEST(RangeChoiceItem, TakesMinimumStepAndMaximumInTheOrderTheRangeIsRead) {
    const IntRangeChoiceItem range(100, 50, 600);
    EXPECT_EQ(range.Minimum(), 100);
    EXPECT_EQ(range.Step(), 50);
    EXPECT_EQ(range.Maximum(), 600);
    const auto values = range.Values();
    ASSERT_EQ(values.size(), 3u);
    EXPECT_EQ(std::any_cast<int32_t>(values[0]), 100);
    EXPECT_EQ(std::any_cast<int32_t>(values[1]), 50);
    EXPECT_EQ(std::any_cast<int32_t>(values[2]), 600);
}

TEST(RangeChoiceItem, RationalRangesKeepTheirPairs) {
    const RationalRangeChoiceItem range(Rational(1, 4), Rational(1, 8), Rational(4, 1));
    EXPECT_EQ(range.ValueType(), std::type_index(typeid(Rational)));
    EXPECT_EQ(std::any_cast<Rational>(range.Values()[1]), Rational(1, 8));
    EXPECT_EQ(range.ToString(), "Range: 1/4 to 4/1 step 1/8");
}

}  // namespace
}  // namespace Kelvane
