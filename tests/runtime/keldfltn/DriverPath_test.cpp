// A driver search path of several folders: the first folder that holds a module wins, every
// folder is checked alike, and the driver lists read every folder.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "ErrorTexts.h"
#include "RuntimeTestSupport.h"
#include <kelplatform/ModuleFileName.h>
#include <kelsdk/kel_driver_sdk.h>

namespace {

namespace fs = std::filesystem;
using keldflt::ErrorMessage;
using keldflt::LoadedDriver;
using keldflt::ScopedEnv;

std::string ModuleIn(const std::string& folder, const std::string& name) {
    return folder + "/" KEL_DRIVER_FILE_PREFIX + name + KEL_DRIVER_FILE_SUFFIX;
}

// A temporary folder for one test, removed at its end.
class TempFolder {
public:
    TempFolder() {
        char pattern[] = "/tmp/kelvane-path-XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        m_Path = made != nullptr ? made : "";
    }
    ~TempFolder() {
        std::error_code ignored;
        fs::remove_all(m_Path, ignored);
    }
    const std::string& Path() const { return m_Path; }
    void Add(const std::string& driver) const {
        fs::copy_file(ModuleIn(KELVANE_TEST_DRIVER_DIR, driver), ModuleIn(m_Path, driver));
    }

private:
    std::string m_Path;
};

struct PathCase {
    const char* label;
    // The search path: 'F' stands for the first folder, 'S' for the second, 'W' for a folder that
    // every user may write to, 'M' for a folder that does not exist.
    const char* pattern;
    bool inFirst;   // sampledrv is copied into the first folder
    bool inSecond;  // and into the second
    int32_t code;
    char loadedFrom;  // 'F' or 'S' when the load succeeds
    const char* detail;
};

std::ostream& operator<<(std::ostream& out, const PathCase& row) { return out << row.label; }

class DriverPathTest : public ::testing::TestWithParam<PathCase> {};

TEST_P(DriverPathTest, TheFirstFolderThatHoldsTheModuleWins) {
    const PathCase& row = GetParam();
    TempFolder first, second, open;
    ASSERT_EQ(chmod(open.Path().c_str(), 0777), 0);  // writable by all, not sticky
    open.Add("sampledrv");
    if (row.inFirst) first.Add("sampledrv");
    if (row.inSecond) second.Add("sampledrv");
    std::string path;
    for (const char* c = row.pattern; *c != '\0'; ++c) {
        switch (*c) {
            case 'F': path += first.Path(); break;
            case 'S': path += second.Path(); break;
            case 'W': path += open.Path(); break;
            case 'M': path += "/nonexistent/kelvane-drivers"; break;
            default: path += *c;
        }
    }
    ScopedEnv env("KELVANE_DRIVER_DIR", path.c_str());
    LoadedDriver loaded("sampledrv");
    ASSERT_EQ(loaded.Code(), row.code) << path;
    if (row.code == 0) {
        const std::string& folder = row.loadedFrom == 'F' ? first.Path() : second.Path();
        EXPECT_EQ(kelplatform::ModuleFileName(loaded.Get()->hModule), fs::canonical(ModuleIn(folder, "sampledrv")));
    } else {
        EXPECT_NE(ErrorMessage(nullptr, row.code).find(row.detail), std::string::npos)
            << ErrorMessage(nullptr, row.code);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Paths, DriverPathTest,
    ::testing::Values(PathCase{"OnlyInTheSecond", "F:S", false, true, 0, 'S', ""},
                      PathCase{"InBothTheFirstWins", "F:S", true, true, 0, 'F', ""},
                      PathCase{"EmptyEntriesAreSkipped", "::S:", false, true, 0, 'S', ""},
                      PathCase{"AMissingFolderIsPassed", "M:S", false, true, 0, 'S', ""},
                      PathCase{"InNone", "F:S", false, false, KEL_ERR_NOTFOUND, 0, "in none of the folders"},
                      PathCase{"AnUnsafeFolderEndsTheSearch", "F:W:S", false, true, KEL_ERR_UNSAFE_DRIVER, 0,
                               "a folder that other users can write to"},
                      PathCase{"ARelativeFolderIsRefused", "S:drivers", false, true, KEL_ERR_IMPROPER_PATH, 0,
                               "\"drivers\" is not an absolute path"},
                      PathCase{"NoFolderAtAll", "::", false, false, KEL_ERR_NOTFOUND, 0, "names no folder"}),
    [](const ::testing::TestParamInfo<PathCase>& row) { return std::string(row.param.label); });

TEST(DriverPathListTest, TheSelectionListsEveryFolderAndEachDriverOnce) {
    TempFolder own;
    own.Add("sampledrv");
    const std::string path = own.Path() + ":" + KELVANE_TEST_DRIVER_DIR;
    ScopedEnv env("KELVANE_DRIVER_DIR", path.c_str());
    intptr_t selection = 0;
    ASSERT_GT(KelSelectionInit(&selection, KEL_SELECTION_DEFAULT_DIR, nullptr), 0);
    char built[260] = {};
    while (KelSelectionBuild(&selection, built, sizeof built) == 0) {
    }
    intptr_t iteration = 0;
    KELDRIVERINFO record{};
    std::vector<std::string> sampleFolders;
    bool builtInSeen = false;
    for (int32_t code = KelSelectionIterateInit(&selection, &iteration, &record); code == 0;
         code = KelSelectionIterateNext(&iteration, &record)) {
        const std::string folder = fs::path(record.fullPath).parent_path().string();
        if (std::string(record.drvName) == "sampledrv")
            sampleFolders.push_back(folder);
        else
            builtInSeen = builtInSeen || fs::equivalent(folder, KELVANE_TEST_DRIVER_DIR);
    }
    KelSelectionIterateDone(&iteration);
    KelSelectionDone(&selection);
    EXPECT_TRUE(builtInSeen);  // the built-in drivers are not hidden by the user's folder
    ASSERT_FALSE(sampleFolders.empty());
    for (const std::string& folder : sampleFolders) EXPECT_TRUE(fs::equivalent(folder, own.Path())) << folder;
}

}  // namespace
