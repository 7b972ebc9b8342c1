/*
 * Checks a process-wide tally of live objects kept by type: through registration members, through
 * direct calls and from several threads at once. The tests count separate types, because a count
 * left behind by one test would otherwise show up in another.
 */
#include "core/InstanceCounter.h"

#include <gtest/gtest.h>

#include <thread>
#include <vector>

namespace Kelvane {
namespace {

struct Counted {
    InstanceCounter::Registration registration{typeid(Counted)};
};
struct Other {};
struct Concurrent {};
struct NeverCounted {};

TEST(InstanceCounter, CountsLiveObjectsPerType) {
    const int64_t before = InstanceCounter::Count(typeid(Counted));
    {
        Counted first;
        // A copy registers as an object of its own, so the count rises by two here.
        const Counted copy = first;
        EXPECT_EQ(InstanceCounter::Count(typeid(Counted)), before + 2);
        EXPECT_EQ(InstanceCounter::Count(typeid(Other)), 0);
    }
    EXPECT_EQ(InstanceCounter::Count(typeid(Counted)), before);
    // at() throws for a missing key, so the type must still be listed after its last object is
    // gone.
    EXPECT_EQ(InstanceCounter::Counts().at(typeid(Counted)), before);
}

TEST(InstanceCounter, NeverGoesBelowZero) {
    InstanceCounter::Decrease(typeid(NeverCounted));
    EXPECT_EQ(InstanceCounter::Count(typeid(NeverCounted)), 0);
    InstanceCounter::Increase(typeid(NeverCounted));
    InstanceCounter::Decrease(typeid(NeverCounted));
    InstanceCounter::Decrease(typeid(NeverCounted));
    EXPECT_EQ(InstanceCounter::Count(typeid(NeverCounted)), 0);
}

TEST(InstanceCounter, CountsExactlyFromSeveralThreads) {
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
        threads.emplace_back([] {
            for (int i = 0; i < 1000; ++i) {
                InstanceCounter::Increase(typeid(Concurrent));
                InstanceCounter::Increase(typeid(Concurrent));
                InstanceCounter::Decrease(typeid(Concurrent));
            }
        });
    for (auto& thread : threads) thread.join();
    // A thread nets 2000 - 1000 = 1000, so eight threads make 8000; lost updates would shift that
    // total.
    EXPECT_EQ(InstanceCounter::Count(typeid(Concurrent)), 8000);
}

}  // namespace
}  // namespace Kelvane
