/*
 * Routes the table to the current fake, where gmock's own defaults answer except for three
 * creating entries.
 */
#include "support/FakeKeltiffn.h"

namespace Kelvane::Testing {

FakeKeltiffn*& FakeKeltiffn::Current() {
    static FakeKeltiffn* current = nullptr;
    return current;
}

FakeKeltiffn::FakeKeltiffn() : m_Scope(Native::keltiffn()) {
    using ::testing::_;
    using ::testing::DoAll;
    using ::testing::Return;
    using ::testing::SetArgPointee;
    Current() = this;

#define KEL_NATIVE_ENTRY KEL_NATIVE_FAKE_ROUTE
#include "native/KeltiffnEntries.def"
#undef KEL_NATIVE_ENTRY

    // Callers receive the handle through the first argument, so returning 0 alone would report
    // success with the handle never written.
    ON_CALL(*this, KelIFEnvNew(_)).WillByDefault(DoAll(SetArgPointee<0>(kEnvironment), Return(0)));
    ON_CALL(*this, KelIFNew(_, _)).WillByDefault(DoAll(SetArgPointee<0>(kDocument), Return(0)));
    ON_CALL(*this, KelBookmarkNew(_)).WillByDefault(DoAll(SetArgPointee<0>(kBookmarks), Return(0)));
}

FakeKeltiffn::~FakeKeltiffn() { Current() = nullptr; }

}  // namespace Kelvane::Testing
