// The scanner lists, the monitor and the installer over the real driver-chain library, the
// build's modules, the scanner fixtures and the virtual scanner's device list.
#include "scanners/AvailableScannersList.h"
#include "scanners/ConnectedScannersList.h"
#include "scanners/RegistryMonitor.h"
#include "scanners/ScanDriverInstaller.h"

#include "binding/KelDflt.h"
#include "proxy/NativeDriver.h"
#include "support/TempFolder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

namespace Kelvane::Drivers {
namespace {

namespace fs = std::filesystem;
using Testing::TempFolder;
using namespace std::chrono_literals;

// The library's own driver-directory setting for the life of the object.
class OwnSetting {
public:
    // The EXPECT form is needed here because gtest's ASSERT macros return from the function, which
    // a constructor or destructor does not allow.
    explicit OwnSetting(const std::string& directory) { EXPECT_EQ(KelDriverDirSet(directory.c_str()), 0); }
    // Passes null, not the directory set before, so two of these objects do not nest: the end of
    // the inner one would also drop the outer one's setting.
    ~OwnSetting() { EXPECT_EQ(KelDriverDirSet(nullptr), 0); }
    // A copy's destructor would clear the setting while the original still counts on it.
    OwnSetting(const OwnSetting&) = delete;
    OwnSetting& operator=(const OwnSetting&) = delete;
};

std::string Setting() {
    char text[KEL_PATH_SIZE] = {};
    const int32_t state = KelDriverDirGet(text, sizeof text);
    // Any state but KEL_DRIVER_DIR_OWN gives the fixed text, so a test can tell "no setting of its
    // own" from a folder.
    return state == KEL_DRIVER_DIR_OWN ? std::string(text) : "(environment)";
}

// Keeps only the last folder name of each path, so expectations hold wherever the build tree lies.
// A name listed twice would overwrite its first entry, so the map's size counts distinct names,
// not list entries.
std::map<std::string, std::pair<std::string, std::optional<Version>>> ByName(
    const std::vector<std::unique_ptr<IVarnDriverInformation>>& list) {
    std::map<std::string, std::pair<std::string, std::optional<Version>>> byName;
    for (const auto& driver : list)
        byName[driver->Name()] = {fs::path(driver->FullPath()).parent_path().filename().string(),
                                  driver->DriverVersion()};
    return byName;
}

class ScannersRealRuntimeTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        // The last argument replaces a value inherited from the shell. It comes before Init so
        // that the initialisation already runs with it.
        setenv("KELVANE_DRIVER_DIR", KELVANE_TEST_DRIVER_DIR, 1);
        KelDflt::Init();
    }
};

TEST_F(ScannersRealRuntimeTest, TwoFoldersMergeByNameKeepingTheNewerFileAndTheSettingComesBack) {
    const OwnSetting fixtures(KELVANE_TEST_SCANNER_DRIVER_DIR);
    AvailableScannersList list;
    const auto byName = ByName(list.GetScannerDrivers());
    EXPECT_EQ(byName.size(), 4u);  // alpha, sampledrv, virtualscanner of both folders; sane of the framework's
    EXPECT_EQ(byName.at("alpha"), std::make_pair(std::string("scanner-drivers"), std::optional(Version(1, 0, 0, 0))));
    EXPECT_EQ(byName.at("sampledrv"),
              std::make_pair(std::string("scanner-drivers"), std::optional(Version(9, 0, 0, 0))));
    EXPECT_EQ(byName.at("virtualscanner"),
              std::make_pair(std::string("kelvane-drivers"), std::optional(Version(1, 0, 0, 0))));
    EXPECT_EQ(Setting(), KELVANE_TEST_SCANNER_DRIVER_DIR);
}

// A setting of several folders (a search path) is searched folder by folder, as the loader does,
// and then the default folder: a driver only the second folder holds is listed too.
TEST_F(ScannersRealRuntimeTest, EveryFolderOfASearchPathIsListed) {
    const std::string searchPath = std::string(KELVANE_TEST_NEWER_SCANNER_DIR) + ":" + KELVANE_TEST_SCANNER_DRIVER_DIR;
    const OwnSetting folders(searchPath);
    AvailableScannersList list;
    const auto byName = ByName(list.GetScannerDrivers());
    EXPECT_EQ(byName.size(), 4u);  // and sane, of the framework's folder
    EXPECT_EQ(byName.at("alpha"),
              std::make_pair(std::string("scanner-drivers-newer"), std::optional(Version(2, 0, 0, 0))));
    EXPECT_EQ(byName.at("sampledrv"),
              std::make_pair(std::string("scanner-drivers"), std::optional(Version(9, 0, 0, 0))));
    EXPECT_EQ(byName.at("virtualscanner").first, "kelvane-drivers");
    // The whole string must come back, colon included, not just the folder searched last.
    EXPECT_EQ(Setting(), searchPath);
}

TEST_F(ScannersRealRuntimeTest, ACancelAtTheThirdDriverStopsThereAndTheSettingComesBack) {
    const OwnSetting fixtures(KELVANE_TEST_SCANNER_DRIVER_DIR);
    int reports = 0;
    // Answers true, true, false. A fourth call would get true again and raise the count, so the
    // count of 3 shows that nothing was reported after the cancel.
    AvailableScannersList list([&](const std::string&, int32_t) { return ++reports != 3; });
    const auto drivers = list.GetScannerDrivers();
    EXPECT_EQ(reports, 3);
    EXPECT_EQ(drivers.size(), 3u);  // alpha, sampledrv, virtualscanner of the fixture folder
    EXPECT_EQ(ByName(drivers).at("virtualscanner").second, Version(0, 5, 0, 0));
    EXPECT_EQ(Setting(), KELVANE_TEST_SCANNER_DRIVER_DIR);
}

TEST_F(ScannersRealRuntimeTest, WithoutASettingOfItsOwnTheFrameworksFolderCounts) {
    // KELVANE_DRIVER_DIR names the default folder: one pass.
    AvailableScannersList list;
    const auto byName = ByName(list.GetScannerDrivers());
    EXPECT_EQ(byName.size(), 3u);
    EXPECT_EQ(byName.count("sampledrv"), 1u);
    EXPECT_EQ(byName.count("sane"), 1u);
    EXPECT_EQ(Setting(), "(environment)");
}

TEST_F(ScannersRealRuntimeTest, TheConnectedListNamesTheVirtualScannerAndItsDevice) {
    unsetenv("KELVANE_VIRTUAL_DEVICES");  // the built-in device
    ConnectedScannersList list;
    const auto drivers = list.GetScannerDrivers();
    ASSERT_EQ(drivers.size(), 1u);
    EXPECT_EQ(drivers[0]->Name(), "virtualscanner");
    EXPECT_EQ(drivers[0]->ConnectedScanners(), std::vector<std::string>{"Kelvane VS Virtual VS0000001"});
}

TEST_F(ScannersRealRuntimeTest, TheMonitorReportsPluggedDevicesUntilReleased) {
    TempFolder folder;
    const fs::path list = folder / "devices";
    // The temporary stream closes at the end of the statement, so the empty list is on disk before
    // the monitor starts.
    std::ofstream(list) << "";
    setenv("KELVANE_VIRTUAL_DEVICES", list.c_str(), 1);
    // The lock, the condition and the counter are declared outside the block because the monitor's
    // callback uses them and they must outlive it.
    std::mutex lock;
    std::condition_variable changed;
    int calls = 0;
    {
        RegistryMonitor monitor([&](intptr_t) {
            const std::lock_guard guard(lock);
            ++calls;
            changed.notify_all();
        });
        ASSERT_TRUE(monitor.IsInisialized());
        std::ofstream(list) << "Kelvane;VS Virtual;VS0000002\n";
        // Taken after the file is written: if the callback has already run, the predicate sees its
        // count and the wait returns at once. Declared after the monitor, the guard is released
        // before the monitor is destroyed, so a callback waiting for the lock cannot hold that up.
        std::unique_lock guard(lock);
        EXPECT_TRUE(changed.wait_for(guard, 5s, [&] { return calls >= 1; }));
    }
    const int seen = calls;
    std::ofstream(list) << "";
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(calls, seen);
    unsetenv("KELVANE_VIRTUAL_DEVICES");
}

TEST_F(ScannersRealRuntimeTest, AnInstalledPackageIsListedAndLoads) {
    TempFolder drivers;
    TempFolder packages;
    const fs::path package = packages / "alpha";
    fs::create_directories(package);
    std::ofstream(package / "kelvane-driver.manifest")
        << "name = alpha\nversion = 2.0.0.0\nmodule = keldrv_alpha.so\nask = Serial | Serial number | VS1\n";
    fs::copy_file(fs::path(KELVANE_TEST_NEWER_SCANNER_DIR) / "keldrv_alpha.so", package / "keldrv_alpha.so");
    // Keeps what the installation writes to the configuration out of the user's own store, and out
    // of the driver folder under test.
    setenv("KELVANE_CONFIG", (packages / "keldflt.ini").c_str(), 1);
    const OwnSetting installed(drivers.Path().string());

    ScanDriverInstaller installer(package.string());
    std::vector<ScannerInstallBreakReason> asked;
    // True means the installer stopped for an answer, which must be set before the next step.
    // False covers both the end and a failure, so the break reason is checked after the loop.
    while (installer.DoInstallStep()) {
        asked.push_back(installer.BreakReason());
        if (installer.BreakReason() == ScannerInstallBreakReason::YesNoQuestion) installer.SetYesNoAnswer(true);
        if (installer.BreakReason() == ScannerInstallBreakReason::AskString) installer.SetRequestedString("VS77");
    }
    EXPECT_EQ(installer.BreakReason(), ScannerInstallBreakReason::None);
    EXPECT_EQ(installer.InstallDone(), ScannerInstallBreakReason::None);
    EXPECT_EQ(asked, (std::vector<ScannerInstallBreakReason>{ScannerInstallBreakReason::YesNoQuestion,
                                                             ScannerInstallBreakReason::AskString}));

    AvailableScannersList list;
    const auto byName = ByName(list.GetScannerDrivers());
    // The framework's folder has no alpha, so this entry can only come from the installation.
    ASSERT_EQ(byName.count("alpha"), 1u);
    EXPECT_EQ(byName.at("alpha").second, Version(2, 0, 0, 0));
    // Declared last and so destroyed first, before the setting is cleared and the temporary folder
    // holding its module is removed.
    NativeDriver driver("alpha");
    EXPECT_EQ(driver.DriverInformation()->DriverVersion(), Version(2, 0, 0, 0));
    unsetenv("KELVANE_CONFIG");
}

TEST_F(ScannersRealRuntimeTest, ARefusedPackageEndsAtTheFirstStep) {
    ScanDriverInstaller installer("../../etc");
    EXPECT_FALSE(installer.DoInstallStep());
    // On failure the break reason carries the library's error code, a value compared here as a
    // number and not as one of the named reasons.
    EXPECT_EQ(static_cast<int32_t>(installer.BreakReason()), KEL_ERR_HANDLE);
}

}  // namespace
}  // namespace Kelvane::Drivers
