/*
 * Checks how a driver handle owns its native block: allocation, loading by name or entry point,
 * starting as a subdriver, and release. The fake library records the calls, and the fixture lends
 * the handle a block of its own so that expectations can name its address. A root is unloaded and
 * then freed, a subdriver is only freed, and a release during a native call is put off until that
 * call returns.
 */
#include "binding/KelDriverHandle.h"
#include "core/Exceptions.h"

#include "binding/KelDflt.h"
#include "support/FakeKelDflt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>

namespace Kelvane::Drivers {
namespace {

using ::testing::_;
using ::testing::Eq;
using ::testing::Expectation;
using Testing::FakeKelDflt;
using ::testing::InSequence;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::StrEq;
using ::testing::StrictMock;

// Only its address matters here, as the value expected to reach the load call.
int32_t FakeEntry(intptr_t, int32_t, intptr_t, intptr_t) { return 0; }

class KelDriverHandleTest : public ::testing::Test {
protected:
    NiceMock<FakeKelDflt> native;
    // The handle treats these bytes as a KelDrvHandle, hence the alignment.
    alignas(KelDrvHandle) unsigned char block[KELDRV_HADLE_SIZE]{};

    // The next handle gets `block`, which lives in the fixture and is never really freed.
    void AllocateInto() {
        // Holds for a single allocation, so a test calls this directly before creating the handle
        // it wants to observe.
        EXPECT_CALL(native, KelMemAllocPtr(KELDRV_HADLE_SIZE, 1)).WillOnce(Return(block));
        ON_CALL(native, KelMemFreePtr(Eq(static_cast<void*>(block)))).WillByDefault(Return());
    }
};

TEST_F(KelDriverHandleTest, LoadsByNameWithParamZero) {
    AllocateInto();
    EXPECT_CALL(native, KelDrvLoad(0, _, Eq(static_cast<void*>(block)), 0))
        .WillOnce([](intptr_t, const void* name, void* b, int32_t) {
            EXPECT_STREQ(static_cast<const char*>(name), "sampledrv");
            const KelDrvHandle record = FakeKelDflt::LoadedRecord();
            // Plays the part of the library, which fills the caller's block on loading; the handle
            // must then show this record's data.
            std::memcpy(b, &record, sizeof record);
            return 0;
        });
    auto driver = KelDriverHandle::Create("sampledrv");
    EXPECT_FALSE(driver->IsSubDriver());
    EXPECT_EQ(driver->GetNativeHandle().hData, FakeKelDflt::LoadedRecord().hData);
    // Set after the load because these calls come from the destructor when the test body ends,
    // which is before the mock is checked.
    EXPECT_CALL(native, KelDrvUnload(Eq(static_cast<void*>(block))));
    EXPECT_CALL(native, KelMemFreePtr(Eq(static_cast<void*>(block))));
}

TEST_F(KelDriverHandleTest, LoadsByEntryPointWithParamOne) {
    AllocateInto();
    EXPECT_CALL(native, KelDrvLoad(0, Eq(reinterpret_cast<const void*>(&FakeEntry)), _, 1));
    // The returned handle is a temporary and is released at the end of this statement, before the
    // expectations are verified.
    EXPECT_NE(KelDriverHandle::Create(&FakeEntry), nullptr);
    ::testing::Mock::VerifyAndClearExpectations(&native);
}

TEST_F(KelDriverHandleTest, FailedLoadRaisesAndLeavesNoBlock) {
    // The sequence fixes the order: allocate, fail to load, fetch the error text, free. A driver
    // that never loaded must not be unloaded.
    InSequence order;
    AllocateInto();
    EXPECT_CALL(native, KelDrvLoad(_, _, _, _)).WillOnce(Return(KEL_ERR_NOTFOUND));
    EXPECT_CALL(native, KelDrvGetErrorUnicode(_, _, KEL_ERR_NOTFOUND, _, _));
    EXPECT_CALL(native, KelMemFreePtr(Eq(static_cast<void*>(block))));
    EXPECT_CALL(native, KelDrvUnload(_)).Times(0);
    try {
        KelDriverHandle::Create("missing");
        FAIL() << "nothing raised";
    } catch (const KelException& e) {
        EXPECT_EQ(e.ErrCode(), KelDflt::KEL_ERR_NOTFOUND);
    }
}

TEST_F(KelDriverHandleTest, ReleasingARootUnloadsThenFreesOnce) {
    AllocateInto();
    auto driver = KelDriverHandle::Create("sampledrv");
    {
        // Unloading still needs the block, so freeing has to come second. Each expectation allows
        // one call, so the second Release and the later destruction fail the test if they release
        // again.
        InSequence order;
        EXPECT_CALL(native, KelDrvUnload(Eq(static_cast<void*>(block))));
        EXPECT_CALL(native, KelMemFreePtr(Eq(static_cast<void*>(block))));
    }
    driver->Release();
    driver->Release();
    EXPECT_FALSE(driver->IsValid());
    EXPECT_EQ(static_cast<const KelDrvHandle*>(driver->Use()), nullptr);
    driver.reset();  // destruction after release releases nothing more
}

class SubdriverTest : public KelDriverHandleTest {
protected:
    // Both get their blocks from the fake's defaults, which leaves the fixture's block for the
    // subdriver. As members of the derived class they are destroyed before the mock they call.
    std::unique_ptr<KelDriverHandle> root = KelDriverHandle::Create("root");
    std::unique_ptr<KelDriverHandle> parent = KelDriverHandle::Create("parent");
};

TEST_F(SubdriverTest, StartMessageGoesToTheParentWithTheBlock) {
    AllocateInto();
    // The message is written as a number here and by its constant below, which pins the constant's
    // value. The record is the parent's, and the new block travels as the last parameter.
    EXPECT_CALL(native, KelDrvSend(Eq(static_cast<const KelDrvHandle*>(parent->Use())), 0x512, 0,
                                   reinterpret_cast<intptr_t>(block)))
        .WillOnce(Return(0));
    auto page = KelDriverHandle::CreateSubdriver(*root, *parent, KEL_DRV_START_PAGE);
    EXPECT_TRUE(page->IsSubDriver());

    // A subdriver was started by a message and not by a load, so its end frees the block without
    // an unload.
    EXPECT_CALL(native, KelDrvUnload(Eq(static_cast<void*>(block)))).Times(0);
    EXPECT_CALL(native, KelMemFreePtr(Eq(static_cast<void*>(block))));
    page.reset();
    ::testing::Mock::VerifyAndClearExpectations(&native);
}

TEST_F(SubdriverTest, FailedStartFreesTheBlockAndExplainsWithTheRootsTexts) {
    // The code carries a detail of 9, so the jam exception expected below shows that the error
    // number is unpacked before the exception type is chosen.
    const int32_t code = KEL_PACK_ERROR(-4426, 9);
    AllocateInto();
    // Declared before the sequence so that it stays outside the order. The newest matching
    // expectation is tried first, so the free of the block goes to the later, specific one.
    EXPECT_CALL(native, KelMemFreePtr(_)).Times(::testing::AnyNumber());  // the root and the parent
    InSequence order;
    EXPECT_CALL(native, KelDrvSend(_, KEL_DRV_START_STACK, 0, _)).WillOnce(Return(code));
    EXPECT_CALL(native, KelMemFreePtr(Eq(static_cast<void*>(block))));
    // The texts are asked from the root's record although the parent got the message.
    EXPECT_CALL(native, KelDrvGetErrorUnicode(_, Eq(static_cast<const KelDrvHandle*>(root->Use())), code, _, _));
    EXPECT_CALL(native, KelDrvGetError(_, Eq(static_cast<const KelDrvHandle*>(root->Use())), _, _, _));
    EXPECT_THROW(KelDriverHandle::CreateSubdriver(*root, *parent, KEL_DRV_START_STACK), KelPaperJamException);
}

TEST_F(KelDriverHandleTest, ReleaseDuringANativeCallWaitsForTheCallToReturn) {
    AllocateInto();
    auto driver = KelDriverHandle::Create("sampledrv");
    bool freedDuringCall = false;
    bool freed = false;
    // Replaces the default set by AllocateInto, as the newest one wins, and records when a free
    // happens.
    ON_CALL(native, KelMemFreePtr(_)).WillByDefault([&](void*) { freed = true; });
    EXPECT_CALL(native, KelDrvSend(_, _, _, _)).WillOnce([&](const KelDrvHandle* record, int32_t, intptr_t, intptr_t) {
        driver->Release();  // e.g. another owner closing the driver from a callback
        // Copies the flag while the native call is still running; read after the call, it could
        // not tell an early free from a postponed one.
        freedDuringCall = freed;
        EXPECT_NE(record, nullptr);
        return 0;
    });
    // The object returned by Use() lives until the end of this statement and keeps the block alive
    // that long, so the requested release takes place right after the call.
    Native::keldflt().KelDrvSend(driver->Use(), KEL_DRV_START_DATA, 0, 0);
    EXPECT_FALSE(freedDuringCall);
    EXPECT_TRUE(freed);
    EXPECT_FALSE(driver->IsValid());
}

}  // namespace
}  // namespace Kelvane::Drivers
