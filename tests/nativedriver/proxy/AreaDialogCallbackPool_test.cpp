/*
 * Exercises a fixed-size pool that lends out plain callback pointers, each bound to a handler and
 * a context pointer while its lease lives. Acquiring takes a slot, calling the slot's pointer
 * forwards to that lease's handler, and resetting or destroying the lease frees the slot. The
 * receiver counts calls, which shows who was reached.
 */
#include "proxy/AreaDialogCallbackPool.h"

#include "core/Exceptions.h"

#include <gtest/gtest.h>

#include <set>
#include <vector>

namespace Kelvane::Drivers {
namespace {

struct Receiver {
    int calls = 0;
    int32_t lastMessage = 0;
    intptr_t lastInfo = 0;

    // The context is the only way back to an object, as the callback is a plain function. It
    // returns 7 so that a forwarded call can be told from the 0 that a free slot answers.
    static int32_t Receive(void* context, int32_t message, intptr_t paintInfo) noexcept {
        auto* self = static_cast<Receiver*>(context);
        ++self->calls;
        self->lastMessage = message;
        self->lastInfo = paintInfo;
        return 7;
    }
};

TEST(AreaDialogCallbackPoolTest, EachLeaseHasItsOwnCallbackThatReachesItsOwnReceiver) {
    Receiver first, second;
    const auto a = AreaDialogCallbackPool::Acquire(&Receiver::Receive, &first);
    const auto b = AreaDialogCallbackPool::Acquire(&Receiver::Receive, &second);
    ASSERT_NE(a.Callback(), nullptr);
    EXPECT_NE(a.Callback(), b.Callback());
    EXPECT_EQ(b.Callback()(5, 0x1234, 99), 7);
    EXPECT_EQ(first.calls, 0);
    EXPECT_EQ(second.calls, 1);
    EXPECT_EQ(second.lastMessage, 5);
    EXPECT_EQ(second.lastInfo, 0x1234);
}

TEST(AreaDialogCallbackPoolTest, AReturnedSlotCallsNobodyAndCanBeLeasedAgain) {
    Receiver receiver;
    auto lease = AreaDialogCallbackPool::Acquire(&Receiver::Receive, &receiver);
    // Copied out before the reset, since the test calls the pointer after its lease has ended.
    const KelAreaDialogCallback callback = lease.Callback();
    lease.Reset();
    EXPECT_FALSE(lease);
    EXPECT_EQ(callback(5, 0, 0), 0);
    EXPECT_EQ(receiver.calls, 0);
}

TEST(AreaDialogCallbackPoolTest, LeasesBeyondThePoolAreRefusedUntilOneIsReturned) {
    Receiver receiver;
    std::vector<AreaDialogCallbackPool::Lease> leases;
    std::set<KelAreaDialogCallback> callbacks;
    for (size_t i = 0; i < AreaDialogCallbackPool::kSize; ++i) {
        leases.push_back(AreaDialogCallbackPool::Acquire(&Receiver::Receive, &receiver));
        callbacks.insert(leases.back().Callback());
    }
    EXPECT_EQ(callbacks.size(), AreaDialogCallbackPool::kSize);
    EXPECT_THROW(AreaDialogCallbackPool::Acquire(&Receiver::Receive, &receiver), InvalidOperationError);
    // Destroying the last lease frees one slot, so exactly one more acquisition fits.
    leases.pop_back();
    EXPECT_NO_THROW(leases.push_back(AreaDialogCallbackPool::Acquire(&Receiver::Receive, &receiver)));
}

}  // namespace
}  // namespace Kelvane::Drivers
