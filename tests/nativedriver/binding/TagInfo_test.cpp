/*
 * Checks how TagInfo gathers the values of one tag: with an announced length of 3, AddValue
 * answers false twice and true on the third call, and the values stay in call order.
 */
#include "binding/TagInfo.h"

#include <gtest/gtest.h>

namespace Kelvane::Drivers {
namespace {

TEST(TagInfoTest, CollectsValuesInArrivalOrderAndReportsWhenTheAnnouncedLengthIsReached) {
    TagInfo info(0x106, 3);
    EXPECT_FALSE(info.AddValue(2, KelObject{int32_t{10}}));  // the index is not used
    EXPECT_FALSE(info.AddValue(0, KelObject{int32_t{20}}));
    EXPECT_TRUE(info.AddValue(1, KelObject{int32_t{30}}));
    ASSERT_EQ(info.Values().size(), 3u);
    EXPECT_EQ(std::any_cast<int32_t>(info.Values()[0]), 10);
    EXPECT_EQ(std::any_cast<int32_t>(info.Values()[2]), 30);
    EXPECT_EQ(info.TagId(), 0x106);
    EXPECT_EQ(info.Length(), 3);
}

}  // namespace
}  // namespace Kelvane::Drivers
