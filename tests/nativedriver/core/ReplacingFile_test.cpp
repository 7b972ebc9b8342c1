/*
 * Checks that content written through a ReplacingFile reaches its target only on Commit. Each test
 * works in its own temporary folder and reads the target back from disk, so it sees what another
 * reader would see. The folder listing shows that no helper file stays behind.
 */
#include "core/ReplacingFile.h"

#include "core/Exceptions.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace Kelvane {
namespace {

using Testing::TempFolder;

// Reads in binary so that the bytes are compared as they are. A file that cannot be opened gives
// an empty string.
std::string Content(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(ReplacingFile, CommitReplacesTheTargetWithTheWholeContent) {
    TempFolder folder;
    const auto target = folder / "out.txt";
    std::ofstream(target) << "old";
    {
        ReplacingFile file(target);
        ASSERT_GE(std::fputs("new content", file.Stream()), 0);
        EXPECT_EQ(Content(target), "old");  // nothing visible before the commit
        file.Commit();
        EXPECT_THROW(file.Commit(), InvalidOperationError);
    }
    EXPECT_EQ(Content(target), "new content");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"out.txt"});

    // A new file gets the permissions of any new file.
    const mode_t mask = ::umask(0);
    ::umask(mask);
    struct stat status {};
    ASSERT_EQ(::stat(target.c_str(), &status), 0);
    // The mask was read by setting it to 0 and putting it back at once, as umask returns only the
    // previous value. With a mask of 022 the expected mode is 0644.
    EXPECT_EQ(status.st_mode & 0777, 0666 & ~mask);
}

TEST(ReplacingFile, WithoutCommitTheTargetStaysAndNothingIsLeft) {
    TempFolder folder;
    const auto target = folder / "out.txt";
    std::ofstream(target) << "old";
    {
        ReplacingFile file(target);
        std::fputs("half", file.Stream());
    }
    EXPECT_EQ(Content(target), "old");
    EXPECT_EQ(folder.Entries(), std::vector<std::string>{"out.txt"});
}

TEST(ReplacingFile, AMissingFolderIsAnErrorThatNamesTheTarget) {
    TempFolder folder;
    const auto target = folder / "no" / "out.txt";
    try {
        ReplacingFile file(target);
        // Reached only if the constructor succeeds: the error has to come on creation, before
        // anything is written.
        ADD_FAILURE() << "created a file in a folder that does not exist";
    } catch (const OperatingSystemError& e) {
        EXPECT_EQ(e.code().value(), ENOENT);
        EXPECT_NE(std::string(e.what()).find(target.string()), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace Kelvane
