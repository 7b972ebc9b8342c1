// The driver-directory setting and the selections of installed and connected scanner drivers,
// through the real entries over the build's modules and the scanner fixtures.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include "RuntimeTestSupport.h"
#include "support/TempFolder.h"
#include <keldfltn/keldfltn.h>

namespace {

namespace fs = std::filesystem;
using keldflt::ScopedEnv;

// The library's own setting for the life of the object, then none again.
class ScopedDriverDir {
public:
    // A refused directory fails the test without stopping it. Null takes the setting away, while
    // an empty string is a setting of its own that stands for the default folder.
    explicit ScopedDriverDir(const char* directory) { EXPECT_EQ(KelDriverDirSet(directory), 0); }
    ~ScopedDriverDir() { EXPECT_EQ(KelDriverDirSet(nullptr), 0); }
    // A copy's destructor would clear the setting while the first object still relies on it, so
    // copying is ruled out.
    ScopedDriverDir(const ScopedDriverDir&) = delete;
    ScopedDriverDir& operator=(const ScopedDriverDir&) = delete;
};

std::string Setting(int32_t& state) {
    char text[KEL_PATH_SIZE] = {};
    state = KelDriverDirGet(text, sizeof text);
    return text;
}

std::string DefaultFolder() {
    char text[KEL_PATH_SIZE] = {};
    EXPECT_EQ(KelDriverDirGetDefault(text, sizeof text), 0);
    return text;
}

using Entry = std::tuple<std::string, std::string, std::string>;  // name, model, file name

struct Selected {
    int32_t count = 0;
    std::vector<std::string> built;  // paths, in build order
    std::vector<Entry> entries;
    std::vector<std::string> leftOut;  // paths, as KelSelectionLeftOut gives them
};

// The paths that the selection left out so far.
std::vector<std::string> LeftOut(const intptr_t* selection) {
    std::vector<std::string> paths;
    for (int32_t index = 0;; ++index) {
        const int32_t length = KelSelectionLeftOut(selection, index, nullptr, 0);
        if (length == KEL_ERR_NOTFOUND) return paths;
        EXPECT_GE(length, 0);
        if (length < 0) return paths;
        std::string path(static_cast<size_t>(length) + 1, '\0');
        EXPECT_EQ(KelSelectionLeftOut(selection, index, path.data(), length + 1), length);
        path.pop_back();
        paths.push_back(std::move(path));
    }
}

// Runs a whole selection of either kind and releases it; the handles must be 0 afterwards.
Selected Select(bool connected, int32_t type = KEL_SELECTION_DEFAULT_DIR, const char* directory = nullptr) {
    Selected selected;
    intptr_t selection = 0;
    selected.count = connected ? KelSelectionConnectedInit(&selection, KEL_SELECTION_ALL_SCANNERS)
                               : KelSelectionInit(&selection, type, directory);
    char path[260] = {};
    while ((connected ? KelSelectionConnectedBuild(&selection, path, sizeof path)
                      : KelSelectionBuild(&selection, path, sizeof path)) == 0)
        selected.built.emplace_back(path);
    intptr_t iteration = 0;
    KELDRIVERINFO record{};
    for (int32_t code = connected ? KelSelectionIterateConnectedInit(&selection, &iteration, &record)
                                  : KelSelectionIterateInit(&selection, &iteration, &record);
         code == 0; code = connected ? KelSelectionIterateConnectedNext(&iteration, &record)
                                     : KelSelectionIterateNext(&iteration, &record))
        selected.entries.emplace_back(record.drvName, record.modelName, fs::path(record.fullPath).filename().string());
    selected.leftOut = LeftOut(&selection);
    if (connected) {
        KelSelectionIterateConnectedDone(&iteration);
        KelSelectionConnectedDone(&selection);
    } else {
        KelSelectionIterateDone(&iteration);
        KelSelectionDone(&selection);
    }
    EXPECT_EQ(iteration, 0);
    EXPECT_EQ(selection, 0);
    return selected;
}

class SelectionTest : public keldflt::DriverTest {};

TEST_F(SelectionTest, TheSettingIsTheLibrarysOwnAndLoadsFollowIt) {
    int32_t state = -1;
    EXPECT_EQ(Setting(state), "");
    EXPECT_EQ(state, KEL_DRIVER_DIR_ENVIRONMENT);
    {
        Kelvane::Testing::TempFolder empty;
        ScopedDriverDir own(empty.Path().c_str());
        EXPECT_EQ(Setting(state), empty.Path().string());
        EXPECT_EQ(state, KEL_DRIVER_DIR_OWN);
        KelDrvHandle block{};
        EXPECT_EQ(KelDrvLoad(0, "sampledrv", &block, 0), KEL_ERR_NOTFOUND);  // the environment no longer counts
        EXPECT_STREQ(std::getenv("KELVANE_DRIVER_DIR"), KELVANE_TEST_DRIVER_DIR);
    }
    {
        ScopedEnv nowhere("KELVANE_DRIVER_DIR", "/nonexistent");
        ScopedDriverDir defaultFolder("");
        EXPECT_EQ(Setting(state), "");
        EXPECT_EQ(state, KEL_DRIVER_DIR_OWN);
        keldflt::LoadedDriver loaded("sampledrv");  // from the folder beside the library
        EXPECT_EQ(loaded.Code(), 0);
    }
    EXPECT_EQ(fs::canonical(DefaultFolder()), fs::canonical(KELVANE_TEST_DRIVER_DIR));
    keldflt::LoadedDriver again("sampledrv");
    EXPECT_EQ(again.Code(), 0);
}

TEST_F(SelectionTest, TheSettingRefusesWhatItCannotHoldAndNeverCutsAnAnswer) {
    EXPECT_EQ(KelDriverDirSet("/tmp/line\nbreak"), KEL_ERR_PARAM);
    EXPECT_EQ(KelDriverDirSet(std::string(KEL_PATH_SIZE, 'a').c_str()), KEL_ERR_PARAM);
    ScopedDriverDir own("/opt/kelvane/drivers");
    char small[8] = "keep";
    EXPECT_EQ(KelDriverDirGet(small, sizeof small), KEL_ERR_TOOSMALL);
    EXPECT_STREQ(small, "keep");
    EXPECT_EQ(KelDriverDirGetDefault(small, sizeof small), KEL_ERR_TOOSMALL);
    EXPECT_EQ(KelDriverDirGet(nullptr, 10), KEL_ERR_PARAM);
}

TEST_F(SelectionTest, AGivenFolderGivesOneEntryPerModelInNameOrder) {
    const Selected selected = Select(false, KEL_SELECTION_GIVEN_DIR, KELVANE_TEST_SCANNER_DRIVER_DIR);
    EXPECT_EQ(selected.count, 3);
    ASSERT_EQ(selected.built.size(), 3u);
    EXPECT_EQ(selected.built[0], (fs::path(KELVANE_TEST_SCANNER_DRIVER_DIR) / "keldrv_alpha.so").lexically_normal());
    EXPECT_EQ(selected.entries,
              (std::vector<Entry>{{"alpha", "Alpha One", "keldrv_alpha.so"},
                                  {"alpha", "Alpha Two", "keldrv_alpha.so"},
                                  {"sampledrv", "Sample Model Z", "keldrv_sampledrv.so"},
                                  {"virtualscanner", "Old Virtual Model", "keldrv_virtualscanner.so"}}));
}

// A given search path is searched folder by folder, as the loader searches it: a name an earlier
// folder holds stands for the same name further on.
TEST_F(SelectionTest, AGivenSearchPathSelectsEveryFolderAndTheFirstFileOfEachName) {
    const std::string searchPath = std::string(KELVANE_TEST_NEWER_SCANNER_DIR) + "::" + KELVANE_TEST_SCANNER_DRIVER_DIR;
    const Selected selected = Select(false, KEL_SELECTION_GIVEN_DIR, searchPath.c_str());
    ASSERT_EQ(selected.built.size(), 3u);
    EXPECT_EQ(selected.built[0], (fs::path(KELVANE_TEST_NEWER_SCANNER_DIR) / "keldrv_alpha.so").lexically_normal());
    std::set<std::string> names;
    for (const auto& [name, model, file] : selected.entries) names.insert(name);
    EXPECT_EQ(names, (std::set<std::string>{"alpha", "sampledrv", "virtualscanner"}));
    intptr_t selection = 7;
    EXPECT_EQ(KelSelectionInit(&selection, KEL_SELECTION_GIVEN_DIR, "::"), KEL_ERR_PARAM) << "no folder";
}

TEST_F(SelectionTest, TheDriverDirectoryHoldsOnlyScannerDrivers) {
    const Selected selected = Select(false);
    std::set<std::string> names;
    for (const auto& [name, model, file] : selected.entries) names.insert(name);
    // The stub driver and the processing drivers are modules too, but no scanners: they are not
    // counted either, so that a caller's progress over the count reaches its end.
    EXPECT_EQ(names, (std::set<std::string>{"sampledrv", "sane", "virtualscanner"}));
    EXPECT_EQ(selected.count, 3);
    EXPECT_EQ(selected.built.size(), 3u);
    EXPECT_TRUE(selected.leftOut.empty());
}

// A scanner driver whose path an entry cannot hold whole is left out and can be named; a file that
// is no module is neither counted nor named.
TEST_F(SelectionTest, FilesWhosePathCannotBeHeldWholeOrThatAreNoModulesAreLeftOut) {
    Kelvane::Testing::TempFolder folder;
    fs::path deep = folder.Path();
    while (deep.string().size() < 180) deep /= "deeper";
    deep /= std::string(245 - deep.string().size() - 1, 'd');  // a folder path of 245 bytes
    fs::create_directories(deep);
    fs::copy_file(fs::path(KELVANE_TEST_DRIVER_DIR) / "keldrv_sampledrv.so", deep / "keldrv_sampledrv.so");
    std::ofstream(deep / "keldrv_garbage.so") << "no module\n";
    fs::copy_file(fs::path(KELVANE_TEST_DRIVER_DIR) / "keldrv_sampledrv.so", deep / "keldrv_a.so");

    const Selected selected = Select(false, KEL_SELECTION_GIVEN_DIR, deep.c_str());
    // keldrv_a.so fits an entry; keldrv_sampledrv.so would be cut.
    ASSERT_LT((deep / "keldrv_a.so").string().size(), 260u);
    ASSERT_GE((deep / "keldrv_sampledrv.so").string().size(), size_t{KEL_DRIVERINFO_PATH_SIZE});
    EXPECT_EQ(selected.count, 1);
    ASSERT_EQ(selected.built.size(), 1u);
    EXPECT_EQ(fs::path(selected.built[0]).filename(), "keldrv_a.so");
    EXPECT_EQ(selected.leftOut, std::vector<std::string>{(deep / "keldrv_sampledrv.so").string()});
}

// A path that fits an entry but not the caller's buffer is skipped by Build and named too; the
// names are given whole to a buffer that holds them, cut and terminated to one that does not.
TEST_F(SelectionTest, ABuildBufferTooSmallForAPathLeavesItsDriverOutAndNamesIt) {
    intptr_t selection = 0;
    ASSERT_EQ(KelSelectionInit(&selection, KEL_SELECTION_GIVEN_DIR, KELVANE_TEST_SCANNER_DRIVER_DIR), 3);
    char small[8] = {};
    EXPECT_EQ(KelSelectionBuild(&selection, small, sizeof small), KEL_ERR_NOTFOUND);
    const std::vector<std::string> leftOut = LeftOut(&selection);
    ASSERT_EQ(leftOut.size(), 3u);
    EXPECT_EQ(leftOut[0], (fs::path(KELVANE_TEST_SCANNER_DRIVER_DIR) / "keldrv_alpha.so").lexically_normal());
    char cut[5] = {'#', '#', '#', '#', '#'};
    EXPECT_EQ(KelSelectionLeftOut(&selection, 0, cut, 4), static_cast<int32_t>(leftOut[0].size()));
    EXPECT_EQ(std::string(cut), leftOut[0].substr(0, 3));
    EXPECT_EQ(cut[4], '#');
    EXPECT_EQ(KelSelectionLeftOut(&selection, -1, cut, 4), KEL_ERR_PARAM);
    EXPECT_EQ(KelSelectionLeftOut(&selection, 0, nullptr, 4), KEL_ERR_PARAM);
    KelSelectionDone(&selection);
    EXPECT_EQ(KelSelectionLeftOut(&selection, 0, cut, 4), KEL_ERR_HANDLE);
}

TEST_F(SelectionTest, BadArgumentsAndHandlesAreRefused) {
    intptr_t selection = 7;
    EXPECT_EQ(KelSelectionInit(&selection, KEL_SELECTION_GIVEN_DIR, nullptr), KEL_ERR_PARAM);
    EXPECT_EQ(selection, 0);
    EXPECT_EQ(KelSelectionInit(&selection, 5, nullptr), KEL_ERR_PARAM);
    EXPECT_EQ(KelSelectionInit(nullptr, KEL_SELECTION_DEFAULT_DIR, nullptr), KEL_ERR_PARAM);

    ASSERT_GT(KelSelectionInit(&selection, KEL_SELECTION_GIVEN_DIR, KELVANE_TEST_SCANNER_DRIVER_DIR), 0);
    char path[260] = {};
    intptr_t connected = selection;  // a handle of the other kind
    EXPECT_EQ(KelSelectionConnectedBuild(&connected, path, sizeof path), KEL_ERR_HANDLE);
    EXPECT_EQ(KelSelectionBuild(&selection, path, 0), KEL_ERR_PARAM);
    const intptr_t released = selection;
    KelSelectionDone(&selection);
    intptr_t stale = released;
    EXPECT_EQ(KelSelectionBuild(&stale, path, sizeof path), KEL_ERR_HANDLE);
    intptr_t iteration = 0;
    KELDRIVERINFO record{};
    EXPECT_EQ(KelSelectionIterateInit(&stale, &iteration, &record), KEL_ERR_HANDLE);
    KelSelectionDone(&stale);  // a second release is ignored
    EXPECT_EQ(stale, 0);
}

TEST_F(SelectionTest, AnEmptyOrMissingFolderSelectsNothing) {
    Kelvane::Testing::TempFolder empty;
    EXPECT_EQ(Select(false, KEL_SELECTION_GIVEN_DIR, empty.Path().c_str()).count, 0);
    const Selected missing = Select(false, KEL_SELECTION_GIVEN_DIR, "/nonexistent/drivers");
    EXPECT_EQ(missing.count, 0);
    EXPECT_TRUE(missing.entries.empty());
}

TEST_F(SelectionTest, TheConnectedSelectionHoldsTheDriversThatReportADevice) {
    {
        ScopedEnv builtIn("KELVANE_VIRTUAL_DEVICES", nullptr);  // the virtual scanner's one built-in device
        const Selected selected = Select(true);
        ASSERT_EQ(selected.built.size(), 1u);
        EXPECT_EQ(fs::path(selected.built[0]).filename(), "keldrv_virtualscanner.so");
        ASSERT_FALSE(selected.entries.empty());
        for (const auto& [name, model, file] : selected.entries) EXPECT_EQ(name, "virtualscanner");
    }
    Kelvane::Testing::TempFolder folder;
    std::ofstream(folder / "devices") << "# nothing plugged in\n";
    ScopedEnv none("KELVANE_VIRTUAL_DEVICES", (folder / "devices").c_str());
    const Selected selected = Select(true);
    EXPECT_GE(selected.count, 2);
    EXPECT_TRUE(selected.built.empty());
    EXPECT_TRUE(selected.entries.empty());
}

}  // namespace
