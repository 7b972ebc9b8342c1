#include "kelplatform/LockedTemporary.h"

#include "support/TempFolder.h"

#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <fstream>

namespace {

using kelplatform::CreateLockedTemporary;
using kelplatform::RemoveStaleTemporaries;

bool IsOurs(std::string_view name) { return name.starts_with(".doc.tmp-"); }

// A temporary stays while its creator holds it; once that descriptor is closed (its process died)
// the next clean-up removes it, and names the clean-up does not claim are never touched.
TEST(LockedTemporary, StaysWhileHeldAndGoesAtTheCleanUpAfterItsHolderIsGone) {
    Kelvane::Testing::TempFolder folder;
    const int dir = ::open(folder.Path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dir, 0);
    std::ofstream(folder / ".other.tmp-abcdef") << "not ours";

    std::string live, dead;
    const int held = CreateLockedTemporary(dir, ".doc.tmp-", live);
    const int dropped = CreateLockedTemporary(dir, ".doc.tmp-", dead);
    ASSERT_GE(held, 0);
    ASSERT_GE(dropped, 0);
    EXPECT_EQ(live.size(), std::string(".doc.tmp-").size() + kelplatform::kTemporaryRandomChars);
    EXPECT_NE(live, dead);
    ::close(dropped);

    RemoveStaleTemporaries(dir, IsOurs);
    EXPECT_EQ(folder.Entries(), (std::vector<std::string>{live, ".other.tmp-abcdef"}));  // sorted

    ::close(held);
    RemoveStaleTemporaries(dir, IsOurs);
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{".other.tmp-abcdef"});
    ::close(dir);
}

TEST(LockedTemporary, NoFolderGivesNoDescriptorAndTheReason) {
    std::string name;
    EXPECT_EQ(CreateLockedTemporary(-1, ".doc.tmp-", name), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
