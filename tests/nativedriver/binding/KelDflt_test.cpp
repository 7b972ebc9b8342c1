/*
 * Checks the one-time initialisation of the native library and the process-wide lock around its
 * calls, with a fake standing in for the library. The initialisation scenarios run in child
 * processes and report through their exit code, while the lock scenarios run in the test process
 * and probe the lock from a second thread.
 */
#include "binding/KelDflt.h"

#include "binding/KelDriverHandle.h"
#include "core/Exceptions.h"
#include "support/FakeKelDflt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

namespace Kelvane::Drivers {
namespace {

using ::testing::_;
using Testing::FakeKelDflt;
using ::testing::NiceMock;
using ::testing::Return;

// The probe has to run on another thread: the lock is reentrant, so the thread that holds it could
// always take it again.
bool LockIsFreeForAnotherThread() {
    return std::async(std::launch::async,
                      [] {
                          // Only tries, since waiting would deadlock when the caller holds the
                          // lock and waits in get() for this answer. A lock that was obtained is
                          // given back when the lambda returns.
                          std::unique_lock lock(KelDflt::Lock(), std::try_to_lock);
                          return lock.owns_lock();
                      })
        .get();
}

// Init's once-state belongs to the process, so each scenario runs in a child process of its own.
TEST(KelDfltInitDeathTest, TwoThreadsAtOnceInitialiseOnce) {
    EXPECT_EXIT(
        {
            NiceMock<FakeKelDflt> native;
            std::atomic<int> calls{0};
            ON_CALL(native, KeldfltInit()).WillByDefault([&] {
                ++calls;
                // Keeps the first call busy long enough for the second thread to arrive while
                // initialisation is still in progress.
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
                return 0;
            });
            std::thread first([] { KelDflt::Init(); });
            std::thread second([] { KelDflt::Init(); });
            first.join();
            second.join();
            KelDflt::Init();
            std::_Exit(calls == 1 ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(KelDfltInitDeathTest, AFailedInitRaisesAndIsTriedAgain) {
    // The first Init fails and raises, the second reaches the library again and succeeds, and the
    // third must not call it: a third native call would exceed the two expected ones and turn the
    // exit code to 1.
    EXPECT_EXIT(
        {
            NiceMock<FakeKelDflt> native;
            EXPECT_CALL(native, KeldfltInit()).WillOnce(Return(KEL_ERR_NOKELDFLT)).WillOnce(Return(0));
            bool raised = false;
            try {
                KelDflt::Init();
            } catch (const KelException& e) {
                raised = e.ErrCode() == KelDflt::KEL_ERR_NOKELDFLT;
            }
            KelDflt::Init();
            KelDflt::Init();
            std::_Exit(raised && ::testing::Mock::VerifyAndClearExpectations(&native) ? 0 : 1);
        },
        ::testing::ExitedWithCode(0), "");
}

TEST(KelDfltLock, LockedEntriesHoldTheLockDuringTheCallAndFreeItAfterAFailure) {
    NiceMock<FakeKelDflt> native;
    bool heldDuringLoad = false;
    EXPECT_CALL(native, KelDrvLoad(_, _, _, _)).WillOnce([&](intptr_t, const void*, void*, int32_t) {
        // Sampled inside the fake's load, the one moment at which the lock should be held.
        heldDuringLoad = !LockIsFreeForAnotherThread();
        return KEL_ERR_CANT_LOAD_DRIVER;
    });
    // The failed load raises on the way out, so the lock has to be released by unwinding.
    EXPECT_THROW(KelDriverHandle::Create("anything"), KelException);
    EXPECT_TRUE(heldDuringLoad);
    EXPECT_TRUE(LockIsFreeForAnotherThread());
}

TEST(KelDfltLock, IsReentrant) {
    NiceMock<FakeKelDflt> native;
    // Both calls below take the lock again on this thread; with a plain mutex they would never
    // return.
    std::lock_guard outer(KelDflt::Lock());  // as a scan of the driver directory holds it
    auto driver = KelDriverHandle::Create("anything");
    EXPECT_EQ(KelDflt::KelDrvInitialize(*driver, "anything", 0), 0);
}

}  // namespace
}  // namespace Kelvane::Drivers
