/*
 * Checks the values that TagStore saves for a tag, the defaults given by Declare, and the copies
 * it hands out. Saved values form a stack: SaveValue adds the current value, RestoreValue takes
 * the last one back, and FlushValue drops it while the current value stays.
 */
#include "core/TagStore.h"

#include "core/Exceptions.h"
#include "core/Tag.h"

#include <gtest/gtest.h>

namespace Kelvane {
namespace {

// Equals also compares the id and the value type, so the right number in another kind of tag does
// not count.
bool Holds(const TagStore& store, int32_t value) { return store.Get(TagId(1))->Equals(TagInt(TagId(1), value)); }

TEST(TagStore, RestoreReturnsToTheValueSavedLast) {
    TagStore store;
    store.Set(TagInt(TagId(1), 10));
    store.SaveValue(TagId(1));
    store.Set(TagInt(TagId(1), 20));
    store.SaveValue(TagId(1));
    store.Set(TagInt(TagId(1), 30));

    // 10 and 20 are saved, with 20 on top, so the current 30 becomes 20 and then 10.
    store.RestoreValue(TagId(1));
    EXPECT_TRUE(Holds(store, 20));
    store.RestoreValue(TagId(1));
    EXPECT_TRUE(Holds(store, 10));
}

TEST(TagStore, FlushDropsTheValueSavedLastWithoutRestoringIt) {
    TagStore store;
    store.Set(TagInt(TagId(1), 10));
    store.SaveValue(TagId(1));
    store.Set(TagInt(TagId(1), 20));
    store.SaveValue(TagId(1));
    // Drops the saved 20, which leaves 10 for the restore below.
    store.FlushValue(TagId(1));
    store.Set(TagInt(TagId(1), 30));

    store.RestoreValue(TagId(1));
    EXPECT_TRUE(Holds(store, 10));
}

TEST(TagStore, RestoreAndFlushWithNothingSavedFailAndChangeNothing) {
    TagStore store;
    store.Set(TagInt(TagId(1), 10));
    for (auto operation : {&TagStore::RestoreValue, &TagStore::FlushValue}) {
        try {
            (store.*operation)(TagId(1));
            FAIL() << "no failure";
        } catch (const KelException& failure) {
            EXPECT_EQ(failure.ErrCode(), -4503);
        }
        EXPECT_TRUE(Holds(store, 10));
    }
    // Tag 2 was never set, which is a different failure from tag 1, which exists but has nothing
    // saved.
    EXPECT_THROW(store.SaveValue(TagId(2)), KelNotSupportedTagException);
    EXPECT_THROW(store.RestoreValue(TagId(2)), KelNotSupportedTagException);
}

TEST(TagStore, DeclaringAgainReplacesTheDefaultAndDropsSavedValues) {
    TagStore store;
    store.Declare(TagInt(TagId(1), 1));
    store.SaveValue(TagId(1));
    // If the saved 1 outlived this second declaration, the restore at the end would succeed
    // instead of throwing.
    store.Declare(TagInt(TagId(1), 2));
    EXPECT_TRUE(Holds(store, 2));
    EXPECT_TRUE(store.GetDefault(TagId(1))->Equals(TagInt(TagId(1), 2)));
    EXPECT_THROW(store.RestoreValue(TagId(1)), KelException);
}

TEST(TagStore, HandsOutCopiesThatDoNotChangeTheStore) {
    TagStore store;
    store.Declare(TagInt(TagId(1), 1));
    // If the store gave out its own object, it would now hold 1 and 2 and the comparisons below
    // would fail.
    dynamic_cast<TagInt&>(*store.Get(TagId(1))).AddValue(2);
    dynamic_cast<TagInt&>(*store.GetDefault(TagId(1))).AddValue(2);
    EXPECT_TRUE(Holds(store, 1));
    EXPECT_TRUE(store.GetDefault(TagId(1))->Equals(TagInt(TagId(1), 1)));
    EXPECT_EQ(store.FindDefault(TagId(9)), nullptr);
}

}  // namespace
}  // namespace Kelvane
