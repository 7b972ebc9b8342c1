// A recording fake of the driver-chain library's native seam.
//
// While a FakeKelDflt lives, the entries it mocks are routed to it; all others stay the real
// library's. By default memory entries allocate and free for real, loads succeed with a made-up
// record, and text queries write nothing. Tests set expectations with gmock (the fake is used as
// ::testing::NiceMock<FakeKelDflt> where only some calls matter).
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
    MOCK_METHOD(int32_t, KelDrvSend, (const KelDrvHandle* drv, int32_t msg, intptr_t p1, intptr_t p2));
    MOCK_METHOD(int32_t, KelDrvGetError,
                (const char* root, const KelDrvHandle* drv, int32_t code, char* text, int32_t size));
    MOCK_METHOD(int32_t, KelDrvGetErrorUnicode,
                (const char* root, const KelDrvHandle* drv, int32_t code, char16_t* text, int32_t size));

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
