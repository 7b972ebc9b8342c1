// A recording fake of the driver-chain library's native seam.
//
// While a FakeKelDflt lives, the entries it mocks are routed to it; all others stay the real
// library's. By default memory entries allocate and free for real, loads succeed with a made-up
// record, and text queries write nothing; every other entry answers 0 (or null) and writes nothing.
// Tests set expectations with gmock (the fake is used as ::testing::NiceMock<FakeKelDflt> where only
// some calls matter).
#pragma once

#include "native/KelDfltNative.h"
#include "native/ScopedNative.h"

#include <gmock/gmock.h>

#include <string>

namespace Kelvane::Testing {

class FakeKelDflt {
public:
    FakeKelDflt();
    ~FakeKelDflt();

    MOCK_METHOD(int32_t, KeldfltInit, ());
    MOCK_METHOD(void*, KelMemAllocPtr, (uint32_t count, uint32_t flags));
    MOCK_METHOD(void, KelMemFreePtr, (void* block));
    MOCK_METHOD(int32_t, KelDrvLoad, (intptr_t root, const void* nameOrEntry, void* block, int32_t param));
    MOCK_METHOD(int32_t, KelDrvInitialize, (const KelDrvHandle* drv, const char* name, int32_t param));
    MOCK_METHOD(void, KelDrvUnload, (void* block));
    MOCK_METHOD(int32_t, KelDrvLink, (const KelDrvHandle* drv, const KelDrvHandle* next));
    MOCK_METHOD(int32_t, KelDrvSend, (const KelDrvHandle* drv, int32_t msg, intptr_t p1, intptr_t p2));
    MOCK_METHOD(int32_t, KelDrvConfigure, (const KelDrvHandle* drv, intptr_t parentWindow));
    MOCK_METHOD(int32_t, KelDrvGetLevel, (const KelDrvHandle* drv, int32_t* level));
    MOCK_METHOD(int32_t, KelDrvPageLoaded, (const KelDrvHandle* drv, int32_t flags, int32_t* result));
    MOCK_METHOD(int32_t, KelDrvGetString, (const KelDrvHandle* drv, int32_t stringId, char* text));
    MOCK_METHOD(int32_t, KelDrvGetInfo,
                (const char* path, int32_t date, int32_t time, char* description, int32_t descriptionSize,
                 int32_t index, int32_t* versionMS, int32_t* versionLS, char* libraryVersion, char* driverVersion,
                 int32_t flags));
    MOCK_METHOD(int32_t, KelDrvGetError,
                (const char* root, const KelDrvHandle* drv, int32_t code, char* text, int32_t size));
    MOCK_METHOD(int32_t, KelDrvGetErrorUnicode,
                (const char* root, const KelDrvHandle* drv, int32_t code, char16_t* text, int32_t size));
    MOCK_METHOD(int32_t, KelTagGetType, (const KelDrvHandle* drv, int32_t tag, int32_t* type));
    MOCK_METHOD(int32_t, KelTagGetLength, (const KelDrvHandle* drv, int32_t tag, int32_t* length));
    MOCK_METHOD(int32_t, KelTagGetLengthDefault, (const KelDrvHandle* drv, int32_t tag, int32_t* length));
    MOCK_METHOD(int32_t, KelTagGetLong, (const KelDrvHandle* drv, int32_t tag, int32_t index, intptr_t* value));
    MOCK_METHOD(int32_t, KelTagGetLongDefault, (const KelDrvHandle* drv, int32_t tag, int32_t index, intptr_t* value));
    MOCK_METHOD(int32_t, KelTagGetRational, (const KelDrvHandle* drv, int32_t tag, int32_t index, RAT* value));
    MOCK_METHOD(int32_t, KelTagGetRationalDefault, (const KelDrvHandle* drv, int32_t tag, int32_t index, RAT* value));
    MOCK_METHOD(int32_t, KelTagGetAscii, (const KelDrvHandle* drv, int32_t tag, int32_t size, char* text));
    MOCK_METHOD(int32_t, KelTagGetAsciiDefault, (const KelDrvHandle* drv, int32_t tag, int32_t size, char* text));
    MOCK_METHOD(int32_t, KelTagSetLength, (const KelDrvHandle* drv, int32_t tag, int32_t length));
    MOCK_METHOD(int32_t, KelTagSetLong, (const KelDrvHandle* drv, int32_t tag, int32_t index, intptr_t value));
    MOCK_METHOD(int32_t, KelTagSetRational, (const KelDrvHandle* drv, int32_t tag, int32_t index, const RAT* value));
    MOCK_METHOD(int32_t, KelTagSetAscii, (const KelDrvHandle* drv, int32_t tag, const char* text));
    MOCK_METHOD(int32_t, KelTagSaveValue, (const KelDrvHandle* drv, int32_t tag));
    MOCK_METHOD(int32_t, KelTagRestoreValue, (const KelDrvHandle* drv, int32_t tag));
    MOCK_METHOD(int32_t, KelTagFlushValue, (const KelDrvHandle* drv, int32_t tag));
    MOCK_METHOD(int32_t, KelChoiceGetCount, (const KelDrvHandle* drv, int32_t tag, int32_t* count));
    MOCK_METHOD(int32_t, KelChoiceGetFlags, (const KelDrvHandle* drv, int32_t tag, int32_t* flags));
    MOCK_METHOD(int32_t, KelChoiceGetLong, (const KelDrvHandle* drv, int32_t tag, int32_t index, intptr_t* value));
    MOCK_METHOD(int32_t, KelChoiceGetAsciiLen, (const KelDrvHandle* drv, int32_t tag, int32_t index, int32_t* length));
    MOCK_METHOD(int32_t, KelChoiceGetAscii,
                (const KelDrvHandle* drv, int32_t tag, int32_t index, char* text, int32_t size));
    MOCK_METHOD(int32_t, KelChoiceGetRational, (const KelDrvHandle* drv, int32_t tag, int32_t index, RAT* value));
    MOCK_METHOD(int16_t, KelEnvPut, (intptr_t reserved, const char* section, const char* entry, const char* value));
    MOCK_METHOD(int16_t, KelEnvGet,
                (intptr_t reserved, const char* section, const char* entry, char* value, uint16_t size));
    MOCK_METHOD(int32_t, KelAreaDialogSetCallback,
                (const KelDrvHandle* drv, KelAreaDialogCallback callback, intptr_t param));
    MOCK_METHOD(int16_t*, KelDrvDnChoiceSize, (void* hData));
    MOCK_METHOD(const KelChoiceNode* const* const*, KelDrvDhChoiceList, (void* hData));
    MOCK_METHOD(int32_t, KelTagSaveFileEx, (const KelDrvHandle* drv, KelTagSaveCallback save, intptr_t params));
    MOCK_METHOD(int32_t, KelTagRestoreFileEx, (const KelDrvHandle* drv, KelTagLoadCallback load, intptr_t params));

    // The record that the default load writes into a block.
    static KelDrvHandle LoadedRecord();

private:
    Native::ScopedNative<Native::KelDfltNative> m_Scope;
};

// Writes `text` (ASCII) into the UTF-16 buffer of a KelDrvGetErrorUnicode call.
ACTION_P(WriteMessage, text) {
    const std::string message(text);
    for (size_t i = 0; i < message.size() && static_cast<int32_t>(i) + 1 < arg4; ++i) arg3[i] = message[i];
    return 0;
}

}  // namespace Kelvane::Testing
