// A process killed at a random moment of a driver installation leaves the old module or the new one,
// never a torn file: a child installs a newer and an older package of one driver into a folder
// that holds the older module, again and again until SIGKILL ends it. The module left must be byte
// for byte one of the two and load, and the next installation into the folder removes the
// temporary files the killed one left.
#include "ReliabilitySupport.h"
#include "support/TempFolder.h"

#include <keldfltn/keldfltn.h>

#include <csignal>
#include <filesystem>
#include <random>

using namespace Kelvane::Reliability;
using Kelvane::Testing::TempFolder;
namespace fs = std::filesystem;

namespace {

const fs::path kOlder = fs::path(KELVANE_TEST_SCANNER_DRIVER_DIR) / "keldrv_alpha.so";
const fs::path kNewer = fs::path(KELVANE_TEST_NEWER_SCANNER_DIR) / "keldrv_alpha.so";

std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void MakePackage(const fs::path& folder, const char* version, const fs::path& module) {
    fs::create_directories(folder);
    std::ofstream(folder / "kelvane-driver.manifest")
        << "name = alpha\nversion = " << version << "\nmodule = keldrv_alpha.so\n";
    fs::copy_file(module, folder / "keldrv_alpha.so");
}

// Installs `package` into `target`, answering yes to every question; the last step's answer.
int32_t Install(const fs::path& package, const fs::path& target) {
    int32_t install = 0;
    int32_t code = KelInstallDriverInit(&install, package.c_str());
    if (code == 0) code = KelInstallDriverSetAscii(install, KEL_INSTALL_TARGET, target.c_str());
    while (code == 0 && (code = KelInstallDriverStep(install)) == 1)
        code = KelInstallDriverSetLong(install, KEL_INSTALL_YESNO_ANSWER, 1);
    const int32_t done = KelInstallDriverDone(install);
    return code < 0 ? code : done;
}

int Temporaries(const TempFolder& folder) {
    const auto names = folder.Entries();
    return static_cast<int>(
        std::count_if(names.begin(), names.end(), [](const std::string& name) { return name != "keldrv_alpha.so"; }));
}

bool Loads(const fs::path& folder) {
    if (KelDriverDirSet(folder.c_str()) != 0) return false;
    KelDrvHandle block{};
    const bool loaded = KelDrvLoad(0, "alpha", &block, 0) == 0;
    KelDrvUnload(&block);
    return KelDriverDirSet(nullptr) == 0 && loaded;
}

}  // namespace

TEST(InstallationCrash, AKilledInstallLeavesTheOldOrTheNewModuleAndTheNextInstallCleansUp) {
    const int runs = Count(20, 500);
    const std::string older = ReadFile(kOlder), newer = ReadFile(kNewer);
    ASSERT_FALSE(older.empty());
    ASSERT_NE(older, newer);
    TempFolder packages;
    MakePackage(packages / "newer", "2.0.0.0", kNewer);
    MakePackage(packages / "older", "1.0.0.0", kOlder);
    std::mt19937 random(20261224);
    int old = 0, fresh = 0, torn = 0, unloadable = 0, leftByTheKill = 0, leftAfterTheNextInstall = 0;
    for (int run = 0; run < runs; ++run) {
        TempFolder target;
        fs::copy_file(kOlder, target / "keldrv_alpha.so");
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            for (int round = 0;; ++round)
                if (Install(packages / (round % 2 == 0 ? "newer" : "older"), target.Path()) != 0) _exit(3);
        }
        // From before the child's first copy to well into its installations (each flushes the
        // module and the folder to the disk, a few milliseconds).
        usleep(std::uniform_int_distribution<useconds_t>(0, 20000)(random));
        kill(child, SIGKILL);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFSIGNALED(status)) << "the installing child stopped by itself: " << status;
        const std::string left = ReadFile(target / "keldrv_alpha.so");
        old += left == older;
        fresh += left == newer;
        torn += left != older && left != newer;
        unloadable += !Loads(target.Path());
        leftByTheKill += Temporaries(target);
        EXPECT_EQ(Install(packages / "newer", target.Path()), 0);
        leftAfterTheNextInstall += Temporaries(target);
    }
    EXPECT_EQ(torn, 0);
    EXPECT_EQ(unloadable, 0);
    EXPECT_EQ(leftAfterTheNextInstall, 0);
    Figure(
        "crash | driver installation | %d runs | %d old | %d new | %d torn | %d not loadable | %d temporary files "
        "left by the kill, %d after the next install",
        runs, old, fresh, torn, unloadable, leftByTheKill, leftAfterTheNextInstall);
}
