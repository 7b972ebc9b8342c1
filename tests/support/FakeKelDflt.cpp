/*
 * Points each entry of the live table at the one current fake, then sets defaults for the few
 * entries whose callers need memory, a record or an end to error texts.
 */
#include "support/FakeKelDflt.h"

#include <cstdlib>
#include <cstring>

namespace Kelvane::Testing {

// The routed entries are lambdas without captures, so they find the fake through this shared
// pointer.
FakeKelDflt*& FakeKelDflt::Current() {
    static FakeKelDflt* current = nullptr;
    return current;
}

KelDrvHandle FakeKelDflt::LoadedRecord() {
    KelDrvHandle record{};
    record.hData = reinterpret_cast<void*>(intptr_t{0x5eed});
    return record;
}

FakeKelDflt::FakeKelDflt() : m_Scope(Native::keldflt()) {
    using ::testing::_;
    using ::testing::Invoke;
    using ::testing::Return;
    Current() = this;

#define KEL_NATIVE_ENTRY KEL_NATIVE_FAKE_ROUTE
#include "native/KelDfltEntries.def"
#undef KEL_NATIVE_ENTRY

    // Blocks come zeroed and the flags are ignored; calloc pairs with the free below.
    ON_CALL(*this, KelMemAllocPtr(_, _)).WillByDefault(Invoke([](uint32_t count, uint32_t) {
        return std::calloc(1, count);
    }));
    ON_CALL(*this, KelMemFreePtr(_)).WillByDefault(Invoke([](void* block) { std::free(block); }));
    // The block must have room for a whole KelDrvHandle.
    ON_CALL(*this, KelDrvLoad(_, _, _, _)).WillByDefault(Invoke([](intptr_t, const void*, void* block, int32_t) {
        const KelDrvHandle record = LoadedRecord();
        std::memcpy(block, &record, sizeof record);
        return 0;
    }));
    ON_CALL(*this, KelDrvGetError(_, _, _, _, _)).WillByDefault(Return(KEL_ERR_NOTFOUND));
}

FakeKelDflt::~FakeKelDflt() { Current() = nullptr; }

}  // namespace Kelvane::Testing
