// A recording fake of the driver-chain library's native seam.
//
// While a FakeKelDflt lives, every entry of the seam is routed to it. By default memory entries allocate and free for
// real, loads succeed with a made-up record, and text queries write nothing; every other entry answers 0 (or null) and
// writes nothing. Tests set expectations with gmock (the fake is used as ::testing::NiceMock<FakeKelDflt> where only
// some calls matter).
#pragma once

#include "native/KelDfltNative.h"
#include "native/ScopedNative.h"
#include "support/NativeFake.h"

#include <gmock/gmock.h>

#include <string>

namespace Kelvane::Testing {

class FakeKelDflt {
public:
    FakeKelDflt();
    ~FakeKelDflt();

#define KEL_NATIVE_ENTRY KEL_NATIVE_FAKE_METHOD
#include "native/KelDfltEntries.def"
#undef KEL_NATIVE_ENTRY

    // The record that the default load writes into a block.
    static KelDrvHandle LoadedRecord();

private:
    static FakeKelDflt*& Current();

    Native::ScopedNative<Native::KelDfltNative> m_Scope;
};

// Writes `text` (ASCII) into the UTF-16 buffer of a KelDrvGetErrorUnicode call.
ACTION_P(WriteMessage, text) {
    const std::string message(text);
    for (size_t i = 0; i < message.size() && static_cast<int32_t>(i) + 1 < arg4; ++i) arg3[i] = message[i];
    return 0;
}

}  // namespace Kelvane::Testing
