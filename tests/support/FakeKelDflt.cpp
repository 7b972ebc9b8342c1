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
    m_Scope->KelDrvLink = [](const KelDrvHandle* drv, const KelDrvHandle* next) {
        return g_Current->KelDrvLink(drv, next);
    };
    m_Scope->KelDrvSend = [](const KelDrvHandle* drv, int32_t msg, intptr_t p1, intptr_t p2) {
        return g_Current->KelDrvSend(drv, msg, p1, p2);
    };
    m_Scope->KelDrvConfigure = [](const KelDrvHandle* drv, intptr_t parentWindow) {
        return g_Current->KelDrvConfigure(drv, parentWindow);
    };
    m_Scope->KelDrvGetLevel = [](const KelDrvHandle* drv, int32_t* level) {
        return g_Current->KelDrvGetLevel(drv, level);
    };
    m_Scope->KelDrvPageLoaded = [](const KelDrvHandle* drv, int32_t flags, int32_t* result) {
        return g_Current->KelDrvPageLoaded(drv, flags, result);
    };
    m_Scope->KelDrvGetString = [](const KelDrvHandle* drv, int32_t stringId, char* text) {
        return g_Current->KelDrvGetString(drv, stringId, text);
    };
    m_Scope->KelDrvGetInfo = [](const char* path, int32_t date, int32_t time, char* description,
                                int32_t descriptionSize, int32_t index, int32_t* versionMS, int32_t* versionLS,
                                char* libraryVersion, char* driverVersion, int32_t flags) {
        return g_Current->KelDrvGetInfo(path, date, time, description, descriptionSize, index, versionMS, versionLS,
                                        libraryVersion, driverVersion, flags);
    };
    m_Scope->KelDrvGetError = [](const char* root, const KelDrvHandle* drv, int32_t code, char* text, int32_t size) {
        return g_Current->KelDrvGetError(root, drv, code, text, size);
    };
    m_Scope->KelDrvGetErrorUnicode = [](const char* root, const KelDrvHandle* drv, int32_t code, char16_t* text,
                                        int32_t size) {
        return g_Current->KelDrvGetErrorUnicode(root, drv, code, text, size);
    };
    m_Scope->KelTagGetType = [](const KelDrvHandle* drv, int32_t tag, int32_t* type) {
        return g_Current->KelTagGetType(drv, tag, type);
    };
    m_Scope->KelTagGetLength = [](const KelDrvHandle* drv, int32_t tag, int32_t* length) {
        return g_Current->KelTagGetLength(drv, tag, length);
    };
    m_Scope->KelTagGetLengthDefault = [](const KelDrvHandle* drv, int32_t tag, int32_t* length) {
        return g_Current->KelTagGetLengthDefault(drv, tag, length);
    };
    m_Scope->KelTagGetLong = [](const KelDrvHandle* drv, int32_t tag, int32_t index, intptr_t* value) {
        return g_Current->KelTagGetLong(drv, tag, index, value);
    };
    m_Scope->KelTagGetLongDefault = [](const KelDrvHandle* drv, int32_t tag, int32_t index, intptr_t* value) {
        return g_Current->KelTagGetLongDefault(drv, tag, index, value);
    };
    m_Scope->KelTagGetRational = [](const KelDrvHandle* drv, int32_t tag, int32_t index, RAT* value) {
        return g_Current->KelTagGetRational(drv, tag, index, value);
    };
    m_Scope->KelTagGetRationalDefault = [](const KelDrvHandle* drv, int32_t tag, int32_t index, RAT* value) {
        return g_Current->KelTagGetRationalDefault(drv, tag, index, value);
    };
    m_Scope->KelTagGetAscii = [](const KelDrvHandle* drv, int32_t tag, int32_t size, char* text) {
        return g_Current->KelTagGetAscii(drv, tag, size, text);
    };
    m_Scope->KelTagGetAsciiDefault = [](const KelDrvHandle* drv, int32_t tag, int32_t size, char* text) {
        return g_Current->KelTagGetAsciiDefault(drv, tag, size, text);
    };
    m_Scope->KelTagSetLength = [](const KelDrvHandle* drv, int32_t tag, int32_t length) {
        return g_Current->KelTagSetLength(drv, tag, length);
    };
    m_Scope->KelTagSetLong = [](const KelDrvHandle* drv, int32_t tag, int32_t index, intptr_t value) {
        return g_Current->KelTagSetLong(drv, tag, index, value);
    };
    m_Scope->KelTagSetRational = [](const KelDrvHandle* drv, int32_t tag, int32_t index, const RAT* value) {
        return g_Current->KelTagSetRational(drv, tag, index, value);
    };
    m_Scope->KelTagSetAscii = [](const KelDrvHandle* drv, int32_t tag, const char* text) {
        return g_Current->KelTagSetAscii(drv, tag, text);
    };
    m_Scope->KelTagSaveValue = [](const KelDrvHandle* drv, int32_t tag) {
        return g_Current->KelTagSaveValue(drv, tag);
    };
    m_Scope->KelTagRestoreValue = [](const KelDrvHandle* drv, int32_t tag) {
        return g_Current->KelTagRestoreValue(drv, tag);
    };
    m_Scope->KelTagFlushValue = [](const KelDrvHandle* drv, int32_t tag) {
        return g_Current->KelTagFlushValue(drv, tag);
    };
    m_Scope->KelChoiceGetCount = [](const KelDrvHandle* drv, int32_t tag, int32_t* count) {
        return g_Current->KelChoiceGetCount(drv, tag, count);
    };
    m_Scope->KelChoiceGetFlags = [](const KelDrvHandle* drv, int32_t tag, int32_t* flags) {
        return g_Current->KelChoiceGetFlags(drv, tag, flags);
    };
    m_Scope->KelChoiceGetLong = [](const KelDrvHandle* drv, int32_t tag, int32_t index, intptr_t* value) {
        return g_Current->KelChoiceGetLong(drv, tag, index, value);
    };
    m_Scope->KelChoiceGetAsciiLen = [](const KelDrvHandle* drv, int32_t tag, int32_t index, int32_t* length) {
        return g_Current->KelChoiceGetAsciiLen(drv, tag, index, length);
    };
    m_Scope->KelChoiceGetAscii = [](const KelDrvHandle* drv, int32_t tag, int32_t index, char* text, int32_t size) {
        return g_Current->KelChoiceGetAscii(drv, tag, index, text, size);
    };
    m_Scope->KelChoiceGetRational = [](const KelDrvHandle* drv, int32_t tag, int32_t index, RAT* value) {
        return g_Current->KelChoiceGetRational(drv, tag, index, value);
    };
    m_Scope->KelEnvPut = [](intptr_t reserved, const char* section, const char* entry, const char* value) {
        return g_Current->KelEnvPut(reserved, section, entry, value);
    };
    m_Scope->KelEnvGet = [](intptr_t reserved, const char* section, const char* entry, char* value, uint16_t size) {
        return g_Current->KelEnvGet(reserved, section, entry, value, size);
    };
    m_Scope->KelAreaDialogSetCallback = [](const KelDrvHandle* drv, KelAreaDialogCallback callback, intptr_t param) {
        return g_Current->KelAreaDialogSetCallback(drv, callback, param);
    };
    m_Scope->KelDrvDnChoiceSize = [](void* hData) { return g_Current->KelDrvDnChoiceSize(hData); };
    m_Scope->KelDrvDhChoiceList = [](void* hData) { return g_Current->KelDrvDhChoiceList(hData); };
    m_Scope->KelTagSaveFileEx = [](const KelDrvHandle* drv, KelTagSaveCallback save, intptr_t params) {
        return g_Current->KelTagSaveFileEx(drv, save, params);
    };
    m_Scope->KelTagRestoreFileEx = [](const KelDrvHandle* drv, KelTagLoadCallback load, intptr_t params) {
        return g_Current->KelTagRestoreFileEx(drv, load, params);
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
