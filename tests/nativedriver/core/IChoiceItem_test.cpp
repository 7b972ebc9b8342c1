/*
 * Checks when a choice item applies: each condition looks for a current tag with its id and
 * compares the two, by equality or by a comparer of its own. An item without conditions applies
 * even when no tags are given.
 */
#include "core/IChoiceItem.h"

#include "core/ChoiceItem.h"
#include "core/Exceptions.h"
#include "core/Tag.h"

#include <gtest/gtest.h>

#include <memory>

namespace Kelvane {
namespace {

TEST(IChoiceItem, AnItemWithoutConditionsAlwaysApplies) {
    const ChoiceItem<int32_t> item(std::vector<int32_t>{1});
    EXPECT_TRUE(item.ConditionsMetBy({}));
}

TEST(IChoiceItem, AConditionIsMetByAnEqualTagOfItsId) {
    ChoiceItem<int32_t> item;
    item.Conditions().emplace_back(std::make_shared<TagInt>(TagId(20), 1));
    EXPECT_TRUE(item.ConditionsMetBy({std::make_shared<TagInt>(TagId(20), 1)}));
    EXPECT_FALSE(item.ConditionsMetBy({std::make_shared<TagInt>(TagId(20), 2)}));
    // The value type is part of equality, so a 16-bit 1 does not meet a condition on a 32-bit 1.
    EXPECT_FALSE(item.ConditionsMetBy({std::make_shared<Tag<int16_t>>(TagId(20), int16_t{1})}));
    // A null entry in the current tags is passed over, and tag 21 does not stand in for tag 20.
    EXPECT_FALSE(item.ConditionsMetBy({nullptr, std::make_shared<TagInt>(TagId(21), 1)}));
}

TEST(IChoiceItem, AComparerDecidesInsteadOfEquality) {
    ChoiceItem<int32_t> item;
    // The comparer receives the required tag first and the current one second. With 100 required,
    // 150 meets the condition and 99 does not.
    item.Conditions().emplace_back(
        std::make_shared<TagInt>(TagId(20), 100), [](const ITag& required, const ITag& current) {
            return current.ValueAsInt32(0).value_or(0) >= required.ValueAsInt32(0).value_or(0);
        });
    EXPECT_TRUE(item.ConditionsMetBy({std::make_shared<TagInt>(TagId(20), 150)}));
    EXPECT_FALSE(item.ConditionsMetBy({std::make_shared<TagInt>(TagId(20), 99)}));
    EXPECT_EQ(item.ToString(), "List: (none) when Tag 20: 100 (custom comparer)");
}

TEST(IChoiceItem, AConditionNeedsATag) { EXPECT_THROW(ChoiceCondition(nullptr), ArgumentNullError); }

}  // namespace
}  // namespace Kelvane
