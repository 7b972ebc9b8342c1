/*
 * Checks the two things a ChoiceCollection does with its items: listing them as text and picking
 * those that apply to a set of current tags. Conditions belong to the items, and an item is picked
 * when each of its conditions is met. Most of the checks share one small tree built by
 * BranchOnTag20.
 */
#include "core/ChoiceCollection.h"

#include "core/ChoiceItem.h"
#include "core/RangeChoiceItem.h"
#include "core/Tag.h"

#include <gtest/gtest.h>

#include <memory>

namespace Kelvane {
namespace {

// The items of a choice tree whose branch on tag 20 selects the values of tag 10.
ChoiceCollection BranchOnTag20() {
    // The first item offers -1 and 300 when tag 20 is 1, the second offers 600 when tag 20 is 2
    // and tag 30 is 4. The tests rely on this order and on the second item having two conditions.
    ChoiceCollection collection;
    auto whenOne = std::make_shared<ChoiceItem<int32_t>>(std::vector<int32_t>{-1, 300});
    whenOne->Conditions().emplace_back(std::make_shared<TagInt>(TagId(20), 1));
    auto whenTwo = std::make_shared<ChoiceItem<int32_t>>(std::vector<int32_t>{600});
    whenTwo->Conditions().emplace_back(std::make_shared<TagInt>(TagId(20), 2));
    whenTwo->Conditions().emplace_back(std::make_shared<TagInt>(TagId(30), 4));
    collection.Choices() = {whenOne, whenTwo};
    return collection;
}

TEST(ChoiceCollection, TextFormListsEachItemWithItsConditions) {
    EXPECT_EQ(BranchOnTag20().ToString(),
              "ChoiceCollection (2 items)\n"
              "  List: -1, 300 when Tag 20: 1\n"
              "  List: 600 when Tag 20: 2 and Tag 30: 4");
}

TEST(ChoiceCollection, TextFormOfOtherItemsAndOfAnEmptyCollection) {
    ChoiceCollection collection;
    EXPECT_EQ(collection.ToString(), "ChoiceCollection (0 items)");
    collection.Choices().push_back(std::make_shared<ChoiceItem<std::string>>(std::vector<std::string>{"A4", "Letter"}));
    // The constructor takes the step in the middle: 100, 50, 600 reads as 100 to 600 step 50.
    collection.Choices().push_back(std::make_shared<IntRangeChoiceItem>(100, 50, 600));
    collection.Choices().push_back(std::make_shared<ChoiceItem<int32_t>>());
    // A null entry counts as an item and prints as a bare (none), while the item without values
    // above it prints as List: (none).
    collection.Choices().push_back(nullptr);
    EXPECT_EQ(collection.ToString(),
              "ChoiceCollection (4 items)\n"
              "  List: \"A4\", \"Letter\"\n"
              "  Range: 100 to 600 step 50\n"
              "  List: (none)\n"
              "  (none)");
}

TEST(ChoiceCollection, ChoicesForPicksTheItemsWhoseConditionsTheCurrentTagsMeet) {
    const ChoiceCollection collection = BranchOnTag20();
    // The tags come in the reverse order of the conditions, which shows that they are matched by
    // id and not by position.
    const std::vector<std::shared_ptr<ITag>> current{std::make_shared<TagInt>(TagId(30), 4),
                                                     std::make_shared<TagInt>(TagId(20), 2)};
    const auto applying = collection.ChoicesFor(current);
    ASSERT_EQ(applying.size(), 1u);
    // Compares shared pointers, so the result must hold the collection's own item and not an equal
    // copy.
    EXPECT_EQ(applying[0], collection.Choices()[1]);

    EXPECT_TRUE(collection.ChoicesFor({std::make_shared<TagInt>(TagId(20), 2)}).empty());  // tag 30 unknown
    EXPECT_EQ(collection.ChoicesFor({std::make_shared<TagInt>(TagId(20), 1)}).size(), 1u);
}

}  // namespace
}  // namespace Kelvane
