#include "support/FakeKelDflt.h"

#include <cstdlib>
#include <cstring>

namespace Kelvane::Testing {

namespace {

FakeKelDflt* g_Current = nullptr;

}  // namespace

KelDrvHandle FakeKelDflt::LoadedRecord() {
    KelDrvHandle record{};
    record.hData = reinterpret_cast<void*>(intptr_t{0x5eed});
    return record;
}

FakeKelDflt::FakeKelDflt() : m_Scope(Native::keldflt()) {
    using ::testing::_;
    using ::testing::Invoke;
    using ::testing::Return;
    g_Current = this;

    m_Scope->KeldfltInit = [] { return g_Current->KeldfltInit(); };
    m_Scope->KelMemAllocPtr = [](uint32_t count, uint32_t flags) { return g_Current->KelMemAllocPtr(count, flags); };
    m_Scope->KelMemFreePtr = [](void* block) { g_Current->KelMemFreePtr(block); };
    m_Scope->KelDrvLoad = [](intptr_t root, const void* nameOrEntry, void* block, int32_t param) {
        return g_Current->KelDrvLoad(root, nameOrEntry, block, param);
    };
    m_Scope->KelDrvInitialize = [](const KelDrvHandle* drv, const char* name, int32_t param) {
        return g_Current->KelDrvInitialize(drv, name, param);
    };
    m_Scope->KelDrvUnload = [](void* block) { g_Current->KelDrvUnload(block); };
    m_Scope->KelDrvSend = [](const KelDrvHandle* drv, int32_t msg, intptr_t p1, intptr_t p2) {
        return g_Current->KelDrvSend(drv, msg, p1, p2);
    };
    m_Scope->KelDrvGetError = [](const char* root, const KelDrvHandle* drv, int32_t code, char* text, int32_t size) {
        return g_Current->KelDrvGetError(root, drv, code, text, size);
    };
    m_Scope->KelDrvGetErrorUnicode = [](const char* root, const KelDrvHandle* drv, int32_t code, char16_t* text,
                                        int32_t size) {
        return g_Current->KelDrvGetErrorUnicode(root, drv, code, text, size);
    };

    ON_CALL(*this, KelMemAllocPtr(_, _)).WillByDefault(Invoke([](uint32_t count, uint32_t) {
        return std::calloc(1, count);
    }));
    ON_CALL(*this, KelMemFreePtr(_)).WillByDefault(Invoke([](void* block) { std::free(block); }));
    ON_CALL(*this, KelDrvLoad(_, _, _, _)).WillByDefault(Invoke([](intptr_t, const void*, void* block, int32_t) {
        const KelDrvHandle record = LoadedRecord();
        std::memcpy(block, &record, sizeof record);
        return 0;
    }));
    ON_CALL(*this, KelDrvGetError(_, _, _, _, _)).WillByDefault(Return(KEL_ERR_NOTFOUND));
}

FakeKelDflt::~FakeKelDflt() { g_Current = nullptr; }

}  // namespace Kelvane::Testing
