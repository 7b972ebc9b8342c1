/*
 * Puts a gmock object between callers and the real library: the table leads to the fake, whose
 * defaults lead on to the saved entries.
 */
#include "support/FakeKelmdln.h"

// Every entry answers as the real library by default.
#define KEL_NATIVE_FAKE_FORWARD(result, name, parameters, arguments) \
    ON_CALL(*this, name).WillByDefault(::testing::Invoke(m_Scope.Original().name));

namespace Kelvane::Testing {

FakeKelmdln*& FakeKelmdln::Current() {
    static FakeKelmdln* current = nullptr;
    return current;
}

FakeKelmdln::FakeKelmdln() : m_Scope(Native::kelmdln()) {
    Current() = this;

#define KEL_NATIVE_ENTRY KEL_NATIVE_FAKE_ROUTE
#include "native/KelmdlnEntries.def"
#undef KEL_NATIVE_ENTRY

// Forwarding uses Original(), since the live table now leads back to this fake and would recurse.
#define KEL_NATIVE_ENTRY KEL_NATIVE_FAKE_FORWARD
#include "native/KelmdlnEntries.def"
#undef KEL_NATIVE_ENTRY
}

FakeKelmdln::~FakeKelmdln() { Current() = nullptr; }

}  // namespace Kelvane::Testing
