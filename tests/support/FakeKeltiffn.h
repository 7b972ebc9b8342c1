// A recording fake of the image-file library's native seam.
//
// While a FakeKeltiffn lives, every entry of the seam is routed to it. By default every entry
// answers 0 (or null) and writes nothing, except KelIFNew and KelIFEnvNew, which hand out made-up
// handles (kDocument, kEnvironment), and KelBookmarkNew, which hands out kBookmarks. Tests set
// expectations with gmock (as ::testing::NiceMock<FakeKeltiffn> where only some calls matter).
#pragma once

#include "native/KeltiffnNative.h"
#include "native/ScopedNative.h"
#include "support/NativeFake.h"

#include <gmock/gmock.h>

namespace Kelvane::Testing {

class FakeKeltiffn {
public:
    static constexpr KelIFEnvRef kEnvironment = 0x7e57e000;
    static constexpr KelIFDocRef kDocument = 0x7e57d000;
    static constexpr KelBookmarkRef kBookmarks = 77;

    FakeKeltiffn();
    ~FakeKeltiffn();

#define KEL_NATIVE_ENTRY KEL_NATIVE_FAKE_METHOD
#include "native/KeltiffnEntries.def"
#undef KEL_NATIVE_ENTRY

private:
    static FakeKeltiffn*& Current();

    Native::ScopedNative<Native::KeltiffnNative> m_Scope;
};

}  // namespace Kelvane::Testing
