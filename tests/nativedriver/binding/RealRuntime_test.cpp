// The bridge's spine against the real driver-chain library and the real sample module.
#include "binding/KelDflt.h"
#include "binding/KelDriverHandle.h"
#include "core/Exceptions.h"
#include "binding/RetVal.h"
#include "native/KelDfltNative.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

namespace Kelvane::Drivers {
namespace {

using Native::keldflt;

constexpr int32_t kXResolution = 0x101;
constexpr int32_t kColorBalance = 0x106;
constexpr int32_t kFailNextMessage = 0x7F0;

class RealRuntime : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The last argument overwrites a value inherited from the environment, so the suite uses
        // the test driver directory whatever the shell has set. Setting it before Init has it in
        // place for that call and for each load after it.
        setenv("KELVANE_DRIVER_DIR", KELVANE_TEST_DRIVER_DIR, 1);
        KelDflt::Init();
    }

    // Hands the caller a driver that is created and initialised. A failing code from
    // KelDrvInitialize throws out of here through RetVal, so no test goes on with a driver that
    // did not start.
    std::unique_ptr<KelDriverHandle> LoadSample() {
        auto driver = KelDriverHandle::Create("sampledrv");
        RetVal{*driver, KelDflt::KelDrvInitialize(*driver, "sampledrv", 0)};
        return driver;
    }

    static intptr_t Long(const KelDriverHandle& driver, int32_t tag, int32_t index = 0) {
        intptr_t value = 0;
        // The native call writes through the pointer and reports by its result code. RetVal throws
        // on a failing code before the return, so the initial 0 is not passed off as a value that
        // was read.
        RetVal{driver, keldflt().KelTagGetLong(driver.Use(), tag, index, &value)};
        return value;
    }
};

TEST_F(RealRuntime, LoadsByNameAndReadsAndWritesTags) {
    auto driver = LoadSample();
    EXPECT_NE(driver->GetNativeHandle().hModule, nullptr);

    int32_t tagCount = 0;
    RetVal{*driver, keldflt().KelTagGetLength(driver->Use(), 0, &tagCount)};
    EXPECT_EQ(tagCount, 7);
    EXPECT_EQ(Long(*driver, 0, 0), kXResolution);  // tag 0 lists the tag numbers by index

    EXPECT_EQ(Long(*driver, kXResolution), 300);
    RetVal{*driver, keldflt().KelTagSetLength(driver->Use(), kXResolution, 1)};
    RetVal{*driver, keldflt().KelTagSetLong(driver->Use(), kXResolution, 0, 600)};
    EXPECT_EQ(Long(*driver, kXResolution), 600);

    // Writes 90, 91 and 92 to indexes 0 to 2 after giving the tag a length of 3. Reading 92 back
    // at index 2 shows that the index picks the value.
    RetVal{*driver, keldflt().KelTagSetLength(driver->Use(), kColorBalance, 3)};
    for (int32_t i = 0; i < 3; ++i) {
        RetVal{*driver, keldflt().KelTagSetLong(driver->Use(), kColorBalance, i, 90 + i)};
    }
    EXPECT_EQ(Long(*driver, kColorBalance, 2), 92);
}

TEST_F(RealRuntime, ARefusedValueRaisesTheMappedExceptionAndChangesNothing) {
    auto driver = LoadSample();
    try {
        RetVal{*driver, keldflt().KelTagSetLong(driver->Use(), kXResolution, 0, 123)};
        // Reached only when RetVal lets the code through, so a missing exception fails the test.
        FAIL() << "nothing raised";
    } catch (const KelException& e) {
        EXPECT_EQ(e.ErrCode(), KelDflt::KEL_ERR_NOT_AVAILABLE);
        EXPECT_EQ(e.Message(), "The value is not available.");
    }
    EXPECT_EQ(Long(*driver, kXResolution), 300);
    // RetVal takes parentheses here, not braces: the preprocessor splits macro arguments at commas
    // inside braces but not at those inside parentheses.
    EXPECT_THROW(RetVal(*driver, keldflt().KelTagSetLong(driver->Use(), 0x7777, 0, 1)), KelNotSupportedTagException);
}

TEST_F(RealRuntime, APackedDriverFailureCarriesTheRuntimesTextAndTheDriversDescription) {
    auto driver = LoadSample();
    RetVal{*driver, keldflt().KelTagSetLong(driver->Use(), kFailNextMessage, 0, 1)};
    try {
        RetVal{*driver, keldflt().KelDrvSend(driver->Use(), KEL_DRV_START_DATA, 0, 0)};
        FAIL() << "nothing raised";
    } catch (const KelPaperJamException& e) {
        EXPECT_EQ(e.ErrCode(), KelDflt::KEL_ERR_JAM);
        EXPECT_EQ(e.Message(), "Paper jam.");
        EXPECT_EQ(e.DriverDescription(), "Paper jammed in the sample transport");
    }
    // The fault was one-shot: the next start of data succeeds.
    EXPECT_NO_THROW(RetVal(*driver, keldflt().KelDrvSend(driver->Use(), KEL_DRV_START_DATA, 0, 0)));
}

TEST_F(RealRuntime, RefusedNamesRaiseWithTheRuntimesExplanation) {
    try {
        // Create itself throws for a refused name, so there is no handle to initialise or release.
        KelDriverHandle::Create("../sampledrv");
        FAIL() << "nothing raised";
    } catch (const KelException& e) {
        EXPECT_EQ(e.ErrCode(), KelDflt::KEL_ERR_IMPROPER_PATH);
        EXPECT_NE(e.Message().find("The driver name or path is not allowed."), std::string::npos) << e.Message();
    }
    EXPECT_THROW(KelDriverHandle::Create("nosuchdriver"), KelException);
}

TEST_F(RealRuntime, AReleasedHandleIsStaleForCopiesOfItsRecord) {
    auto driver = LoadSample();
    // A copy by value, so its memory stays valid after Release and the call below is answered on
    // the stale handle in the record. The code is compared directly, without RetVal, so nothing is
    // thrown.
    const KelDrvHandle copy = driver->GetNativeHandle();
    driver->Release();
    intptr_t value = 0;
    EXPECT_EQ(keldflt().KelTagGetLong(&copy, kXResolution, 0, &value), KelDflt::KEL_ERR_HANDLE);
}

TEST_F(RealRuntime, ALoadWhileAnotherThreadHoldsTheLockWaitsButDoesNotDeadlock) {
    std::unique_lock held(KelDflt::Lock());
    std::thread other([&] { EXPECT_NE(LoadSample(), nullptr); });
    auto mine = LoadSample();  // re-entrant on this thread
    // The unlock has to come before the join. With the lock still held, this thread would wait for
    // a load that is itself waiting for the lock.
    held.unlock();
    other.join();
}

}  // namespace
}  // namespace Kelvane::Drivers
