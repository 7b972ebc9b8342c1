// A recording fake of the image-page library's native seam.
//
// While a FakeKelmdln lives, every entry of the seam is routed to it. By default each entry
// forwards to the real libkelmdln, so pages, settings and palettes are real objects and a test
// states only the calls it is about: it checks their order and arguments with EXPECT_CALL, or
// answers one of them differently. Use it as ::testing::NiceMock<FakeKelmdln> where only some
// calls matter. Not thread-safe: one fake at a time, alive only while no other thread calls.
#pragma once

#include "native/KelmdlnNative.h"
#include "native/ScopedNative.h"
#include "support/NativeFake.h"

#include <gmock/gmock.h>

namespace Kelvane::Testing {

class FakeKelmdln {
public:
    FakeKelmdln();
    ~FakeKelmdln();
    FakeKelmdln(const FakeKelmdln&) = delete;
    FakeKelmdln& operator=(const FakeKelmdln&) = delete;

#define KEL_NATIVE_ENTRY KEL_NATIVE_FAKE_METHOD
#include "native/KelmdlnEntries.def"
#undef KEL_NATIVE_ENTRY

    // The real entries, for actions that answer differently and then forward.
    const Native::KelmdlnNative& Real() const { return m_Scope.Original(); }

private:
    static FakeKelmdln*& Current();

    Native::ScopedNative<Native::KelmdlnNative> m_Scope;
};

}  // namespace Kelvane::Testing
