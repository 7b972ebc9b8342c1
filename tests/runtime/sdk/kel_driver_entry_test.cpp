// The entry guard of the SDK: what an entry answers for each kind of exception its body throws.
#include <new>
#include <stdexcept>

#include <gtest/gtest.h>

#include <kelsdk/kel_driver_entry.hpp>

namespace kelsdk {
namespace {

// Both codes are bare error numbers, so an answer taken from this set can be told from the guard's
// default answers, which are in KEL_PACKED form.
constexpr EntryFailureCodes kPlain{KEL_ERR_NOMEM, KEL_ERR_UNKNOWN};

TEST(GuardedEntryTest, AnswersWhatTheBodyReturns) {
    EXPECT_EQ(GuardedEntry([] { return 7; }), 7);
    EXPECT_EQ(GuardedEntry([] { return Checked(KEL_SUCCESS_DONE); }), KEL_SUCCESS_DONE);
}

TEST(GuardedEntryTest, AnswersTheCodeThatAnExceptionCarries) {
    const int32_t jam = KEL_PACK_ERROR(KEL_ERR_JAM, 3);
    // The body only throws, so its return type must be stated: it would otherwise be deduced as
    // void, leaving no value to compare.
    EXPECT_EQ(GuardedEntry([&]() -> int32_t { throw CodeError(jam); }), jam);
    EXPECT_EQ(GuardedEntry([] { return Checked(KEL_ERR_HANDLE); }), KEL_ERR_HANDLE);
    // KEL_ERR_BUSY is neither code in kPlain, so this shows that a carried code wins over the set
    // passed in.
    EXPECT_EQ(GuardedEntry([]() -> int32_t { throw CodeError(KEL_ERR_BUSY); }, kPlain), KEL_ERR_BUSY);
}

TEST(GuardedEntryTest, AnswersOutOfMemoryForAFailedAllocation) {
    const auto body = []() -> int32_t { throw std::bad_alloc(); };
    EXPECT_EQ(GuardedEntry(body), KEL_PACKED(KEL_ERR_NOMEM));
    EXPECT_EQ(GuardedEntry(body, kPlain), KEL_ERR_NOMEM);
}

TEST(GuardedEntryTest, AnswersTheFailureCodeForAnyOtherException) {
    const auto library = []() -> int32_t { throw std::runtime_error("broken"); };
    // An int does not derive from std::exception, so a handler for that type alone would let this
    // one out of the entry.
    const auto foreign = []() -> int32_t { throw 42; };
    EXPECT_EQ(GuardedEntry(library), KEL_PACKED(KEL_ERR_SOFTWARE));
    EXPECT_EQ(GuardedEntry(foreign), KEL_PACKED(KEL_ERR_SOFTWARE));
    EXPECT_EQ(GuardedEntry(foreign, kPlain), KEL_ERR_UNKNOWN);
}

}  // namespace
}  // namespace kelsdk
