/*
 * Checks the order in which Event calls its handlers and what happens when the list changes during
 * a Raise. Add returns a token, which is the means of removing a handler later.
 */
#include "core/Event.h"

#include <gtest/gtest.h>

#include <vector>

namespace Kelvane {
namespace {

TEST(Event, RaiseCallsTheHandlersInTheOrderTheyWereAdded) {
    Event<int, int> event;
    std::vector<int> calls;
    event.Add([&](int first, int last) { calls.push_back(first * 10 + last); });
    const auto second = event.Add([&](int, int) { calls.push_back(-1); });
    event.Raise(1, 2);
    event.Remove(second);
    event.Raise(3, 4);
    EXPECT_EQ(calls, (std::vector<int>{12, -1, 34}));
}

TEST(Event, AHandlerMayRemoveItselfAndAddedHandlersWaitForTheNextRaise) {
    Event<> event;
    int selfRemoving = 0;
    int added = 0;
    Event<>::Token token = 0;
    // The token is declared first and captured by reference, because its value is known only after
    // Add has returned and the handler reads it later, during Raise.
    token = event.Add([&] {
        ++selfRemoving;
        event.Remove(token);
        event.Add([&] { ++added; });
    });
    event.Raise();
    EXPECT_EQ(selfRemoving, 1);
    EXPECT_EQ(added, 0);
    event.Raise();
    EXPECT_EQ(selfRemoving, 1);
    EXPECT_EQ(added, 1);
}

TEST(Event, EmptyHandlersAndUnknownTokensAreIgnored) {
    Event<int> event;
    // An empty handler is not stored, and 0 is returned in place of a token.
    EXPECT_EQ(event.Add(nullptr), 0u);
    EXPECT_FALSE(event.HasHandlers());
    event.Remove(12345);
    event.Add([](int) {});
    EXPECT_TRUE(event.HasHandlers());
    event.Raise(1);
}

}  // namespace
}  // namespace Kelvane
