// The guard of native callbacks: the result code of each kind of failure and which failure is kept.
#include "binding/GuardedCallback.h"

#include <gtest/gtest.h>

#include <stdexcept>

namespace Kelvane::Drivers {
namespace {

// An exception_ptr can be inspected only by throwing it again. It must not be null, as rethrowing
// a null pointer is undefined, so the callers use this only where a failure should have been kept.
std::string KeptMessage(const std::exception_ptr& kept) {
    try {
        std::rethrow_exception(kept);
    } catch (const std::exception& e) {
        return e.what();
    }
}

TEST(GuardedCallback, AnswersTheBodysResultWhenNothingFails) {
    std::exception_ptr kept;
    EXPECT_EQ(GuardedCallback(kept, KeptFailure::Latest, [] { return int32_t{7}; }), 7);
    EXPECT_FALSE(kept);
}

TEST(GuardedCallback, TurnsEachKindOfFailureIntoItsCode) {
    // Can be shared by the three calls because Latest replaces what was kept before; here just the
    // returned codes matter.
    std::exception_ptr kept;
    EXPECT_EQ(GuardedCallback(kept, KeptFailure::Latest, []() -> int32_t { throw KelPaperJamException("jam"); }),
              KEL_ERR_JAM);
    EXPECT_EQ(GuardedCallback(kept, KeptFailure::Latest, []() -> int32_t { throw std::bad_alloc(); }), KEL_ERR_NOMEM);
    // An int is not derived from std::exception, so this needs the catch-all path.
    EXPECT_EQ(GuardedCallback(kept, KeptFailure::Latest, []() -> int32_t { throw 42; }), KEL_ERR_UNKNOWN);
}

TEST(GuardedCallback, AKelExceptionWithoutANegativeNumberStillReadsAsAFailure) {
    std::exception_ptr kept;
    KelException noNumber("no number");
    // Zero means success to the native caller, so passing the exception's own number on would hide
    // the failure; the general code takes its place.
    noNumber.SetErrCode(0);
    EXPECT_EQ(GuardedCallback(kept, KeptFailure::Latest, [&]() -> int32_t { throw noNumber; }), KEL_ERR_UNKNOWN);
}

TEST(GuardedCallback, KeepsTheLatestTheFirstOrTheFirstAlienFailure) {
    // Builds a body that throws a copy of the given object with its own static type, so the guard
    // can still tell a KelException from other failures.
    const auto fail = [](auto failure) { return [failure]() -> int32_t { throw failure; }; };
    std::exception_ptr latest, first, firstAlien;

    (void)GuardedCallback(latest, KeptFailure::Latest, fail(KelException("one")));
    (void)GuardedCallback(latest, KeptFailure::Latest, fail(KelException("two")));
    EXPECT_EQ(KeptMessage(latest), "two");

    (void)GuardedCallback(first, KeptFailure::First, fail(KelException("one")));
    (void)GuardedCallback(first, KeptFailure::First, fail(std::runtime_error("two")));
    // The second failure is of another type, which shows that First goes by order and not by kind.
    EXPECT_EQ(KeptMessage(first), "one");

    (void)GuardedCallback(firstAlien, KeptFailure::FirstAlien, fail(KelException("travels as its code")));
    // A KelException is already represented by its returned code, so this mode leaves the pointer
    // empty for the first failure of a foreign type.
    EXPECT_FALSE(firstAlien);
    (void)GuardedCallback(firstAlien, KeptFailure::FirstAlien, fail(std::runtime_error("alien")));
    (void)GuardedCallback(firstAlien, KeptFailure::FirstAlien, fail(std::runtime_error("later")));
    EXPECT_EQ(KeptMessage(firstAlien), "alien");
}

}  // namespace
}  // namespace Kelvane::Drivers
