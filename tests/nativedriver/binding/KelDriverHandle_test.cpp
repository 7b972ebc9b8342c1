#include "binding/KelDriverHandle.h"
#include "core/Exceptions.h"

#include "binding/KelDflt.h"
#include "support/FakeKelDflt.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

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

int32_t FakeEntry(intptr_t, int32_t, intptr_t, intptr_t) { return 0; }

class KelDriverHandleTest : public ::testing::Test {
protected:
    NiceMock<FakeKelDflt> native;
    alignas(KelDrvHandle) unsigned char block[KELDRV_HADLE_SIZE]{};

    // The next handle gets `block`, which lives in the fixture and is never really freed.
    void AllocateInto() {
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
            std::memcpy(b, &record, sizeof record);
            return 0;
        });
    auto driver = KelDriverHandle::Create("sampledrv");
    EXPECT_FALSE(driver->IsSubDriver());
    EXPECT_EQ(driver->GetNativeHandle().hData, FakeKelDflt::LoadedRecord().hData);
    EXPECT_CALL(native, KelDrvUnload(Eq(static_cast<void*>(block))));
    EXPECT_CALL(native, KelMemFreePtr(Eq(static_cast<void*>(block))));
}

TEST_F(KelDriverHandleTest, LoadsByEntryPointWithParamOne) {
    AllocateInto();
    EXPECT_CALL(native, KelDrvLoad(0, Eq(reinterpret_cast<const void*>(&FakeEntry)), _, 1));
    EXPECT_NE(KelDriverHandle::Create(&FakeEntry), nullptr);
    ::testing::Mock::VerifyAndClearExpectations(&native);
}

TEST_F(KelDriverHandleTest, FailedLoadRaisesAndLeavesNoBlock) {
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
    std::unique_ptr<KelDriverHandle> root = KelDriverHandle::Create("root");
    std::unique_ptr<KelDriverHandle> parent = KelDriverHandle::Create("parent");
};

TEST_F(SubdriverTest, StartMessageGoesToTheParentWithTheBlock) {
    AllocateInto();
    EXPECT_CALL(native, KelDrvSend(Eq(static_cast<const KelDrvHandle*>(parent->Use())), 0x512, 0,
                                   reinterpret_cast<intptr_t>(block)))
        .WillOnce(Return(0));
    auto page = KelDriverHandle::CreateSubdriver(*root, *parent, KEL_DRV_START_PAGE);
    EXPECT_TRUE(page->IsSubDriver());

    EXPECT_CALL(native, KelDrvUnload(Eq(static_cast<void*>(block)))).Times(0);
    EXPECT_CALL(native, KelMemFreePtr(Eq(static_cast<void*>(block))));
    page.reset();
    ::testing::Mock::VerifyAndClearExpectations(&native);
}

TEST_F(SubdriverTest, FailedStartFreesTheBlockAndExplainsWithTheRootsTexts) {
    const int32_t code = KEL_PACK_ERROR(-4426, 9);
    AllocateInto();
    EXPECT_CALL(native, KelMemFreePtr(_)).Times(::testing::AnyNumber());  // the root and the parent
    InSequence order;
    EXPECT_CALL(native, KelDrvSend(_, KEL_DRV_START_STACK, 0, _)).WillOnce(Return(code));
    EXPECT_CALL(native, KelMemFreePtr(Eq(static_cast<void*>(block))));
    EXPECT_CALL(native, KelDrvGetErrorUnicode(_, Eq(static_cast<const KelDrvHandle*>(root->Use())), code, _, _));
    EXPECT_CALL(native, KelDrvGetError(_, Eq(static_cast<const KelDrvHandle*>(root->Use())), _, _, _));
    EXPECT_THROW(KelDriverHandle::CreateSubdriver(*root, *parent, KEL_DRV_START_STACK), KelPaperJamException);
}

TEST_F(KelDriverHandleTest, ReleaseDuringANativeCallWaitsForTheCallToReturn) {
    AllocateInto();
    auto driver = KelDriverHandle::Create("sampledrv");
    bool freedDuringCall = false;
    bool freed = false;
    ON_CALL(native, KelMemFreePtr(_)).WillByDefault([&](void*) { freed = true; });
    EXPECT_CALL(native, KelDrvSend(_, _, _, _)).WillOnce([&](const KelDrvHandle* record, int32_t, intptr_t, intptr_t) {
        driver->Release();  // e.g. another owner closing the driver from a callback
        freedDuringCall = freed;
        EXPECT_NE(record, nullptr);
        return 0;
    });
    Native::keldflt().KelDrvSend(driver->Use(), KEL_DRV_START_DATA, 0, 0);
    EXPECT_FALSE(freedDuringCall);
    EXPECT_TRUE(freed);
    EXPECT_FALSE(driver->IsValid());
}

// ---- The document slot ----------------------------------------------------------------------

// A document as the slot sees it; its destructor runs `onRelease` (when set).
class TestDocument final : public KelDocumentBinding {
public:
    explicit TestDocument(intptr_t value) : m_Value(value) {}
    ~TestDocument() override {
        if (onRelease) onRelease();
    }
    intptr_t NativeDocument() const noexcept override { return m_Value; }
    std::function<void()> onRelease;

private:
    intptr_t m_Value;
};

struct SlotCase {
    const char* name;
    std::vector<std::string> steps;  // "A", "B" bind; "reset"; a trailing "!" makes the tag call fail
    std::vector<intptr_t> written;   // the values the driver got in tag 4884, in order
    char bound;                      // 'A', 'B' or '-'
};

constexpr intptr_t kDocA = 0xA000;
constexpr intptr_t kDocB = 0xB000;

class DocumentSlotTest : public KelDriverHandleTest, public ::testing::WithParamInterface<SlotCase> {
protected:
    std::shared_ptr<TestDocument> a = std::make_shared<TestDocument>(kDocA);
    std::shared_ptr<TestDocument> b = std::make_shared<TestDocument>(kDocB);

    std::unique_ptr<KelDriverHandle> Load() {
        AllocateInto();
        return KelDriverHandle::Create("filedrv");
    }
};

TEST_P(DocumentSlotTest, FollowsTheReferenceRules) {
    auto driver = Load();
    std::vector<intptr_t> written;
    bool failNext = false;
    ON_CALL(native, KelTagSetLong(_, KelDriverHandle::kDocumentTag, 0, _))
        .WillByDefault([&](const KelDrvHandle*, int32_t, int32_t, intptr_t value) {
            written.push_back(value);
            return failNext ? KelDflt::KEL_ERR_NOTFOUND : 0;
        });
    for (std::string step : GetParam().steps) {
        failNext = step.back() == '!';
        if (failNext) step.pop_back();
        const auto run = [&] {
            if (step == "reset")
                driver->ResetDocHandle();
            else
                driver->AssignReadHandle(step == "A" ? a : b);
        };
        if (failNext)
            EXPECT_THROW(run(), KelException) << step;
        else
            run();
    }
    EXPECT_EQ(written, GetParam().written);
    const char bound = GetParam().bound;
    EXPECT_EQ(driver->DocHandle(), bound == 'A' ? a : bound == 'B' ? b : nullptr);
    // One reference of the slot at most, on the bound document only.
    EXPECT_EQ(a.use_count(), bound == 'A' ? 2 : 1);
    EXPECT_EQ(b.use_count(), bound == 'B' ? 2 : 1);
}

INSTANTIATE_TEST_SUITE_P(
    Steps, DocumentSlotTest,
    ::testing::Values(SlotCase{"BindThenReset", {"A", "reset"}, {kDocA, 0}, '-'},
                      SlotCase{"SameDocumentTwiceTakesOneReference", {"A", "A"}, {kDocA}, 'A'},
                      SlotCase{"AnotherDocumentReplacesTheFirst", {"A", "B"}, {kDocA, kDocB}, 'B'},
                      SlotCase{"AFailedBindingKeepsThePrevious", {"A", "B!"}, {kDocA, kDocB}, 'A'},
                      SlotCase{"AFailedUnbindingKeepsTheReference", {"A", "reset!"}, {kDocA, 0}, 'A'},
                      SlotCase{"ResetWithNothingBoundTellsNobody", {"reset"}, {}, '-'},
                      SlotCase{"WriteBindingUsesTheSameTag", {"B", "reset", "A"}, {kDocB, 0, kDocA}, 'A'}),
    [](const ::testing::TestParamInfo<SlotCase>& slotCase) { return std::string(slotCase.param.name); });

TEST_F(DocumentSlotTest, TheNewReferenceIsHeldBeforeTheOldGoesAndTheOldGoesOutsideTheLock) {
    auto driver = Load();
    driver->AssignReadHandle(a);
    std::shared_ptr<KelDocumentBinding> boundWhenAWent;
    a->onRelease = [&] { boundWhenAWent = driver->DocHandle(); };  // would deadlock under the slot's lock
    a.reset();
    driver->AssignWriteHandle(b);
    EXPECT_EQ(boundWhenAWent, b);
}

TEST_F(DocumentSlotTest, TheDriverLetsGoOfTheHandleBeforeTheReferenceIsDropped) {
    auto driver = Load();
    driver->AssignReadHandle(a);
    std::weak_ptr<TestDocument> watched = a;
    a.reset();
    EXPECT_CALL(native, KelTagSetLong(_, KelDriverHandle::kDocumentTag, 0, 0))
        .WillOnce([&](const KelDrvHandle*, int32_t, int32_t, intptr_t) {
            EXPECT_FALSE(watched.expired()) << "the document went while the driver still held its handle";
            return 0;
        });
    driver->ResetDocHandle();
    EXPECT_TRUE(watched.expired());
}

TEST_F(DocumentSlotTest, ReleaseDropsTheDocumentAfterTheBlockIsFreed) {
    auto driver = Load();
    driver->AssignReadHandle(a);
    bool blockFreed = false;
    EXPECT_CALL(native, KelMemFreePtr(Eq(static_cast<void*>(block)))).WillOnce([&](void*) { blockFreed = true; });
    bool freedFirst = false;
    a->onRelease = [&] { freedFirst = blockFreed; };
    a.reset();
    driver->Release();
    EXPECT_TRUE(freedFirst);
    EXPECT_EQ(driver->DocHandle(), nullptr);
}

TEST_F(DocumentSlotTest, ANullDocumentIsRefused) {
    auto driver = Load();
    EXPECT_THROW(driver->AssignReadHandle(nullptr), ArgumentNullError);
}

}  // namespace
}  // namespace Kelvane::Drivers
