// Installing driver packages through the dialogue entries: requests and answers, the files that
// result, refused packages and targets, and installs killed half-way.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <variant>

#include "RuntimeTestSupport.h"
#include "support/TempFolder.h"
#include <keldfltn/keldfltn.h>
#include <kelplatform/ModuleResources.h>

namespace {

namespace fs = std::filesystem;
using Kelvane::Testing::TempFolder;

// Both constants name a file keldrv_alpha.so, taken from two build folders. The tests tell them
// apart by the version in the module's own record: kAlpha1 reads as major version 1, kAlpha2 as 2.
const fs::path kAlpha1 = fs::path(KELVANE_TEST_SCANNER_DRIVER_DIR) / "keldrv_alpha.so";
const fs::path kAlpha2 = fs::path(KELVANE_TEST_NEWER_SCANNER_DIR) / "keldrv_alpha.so";

// A package folder: `manifest` and a copy of `module` as keldrv_alpha.so.
void MakePackage(const fs::path& folder, const std::string& manifest, const fs::path& module = kAlpha2) {
    // An existing folder is no error here, so a test can call this again on the fixture's package
    // to swap its manifest. The stream below truncates the old manifest.
    fs::create_directories(folder);
    std::ofstream(folder / "kelvane-driver.manifest") << manifest;
    // Without overwrite_existing the copy would throw when the package already holds a module.
    fs::copy_file(module, folder / "keldrv_alpha.so", fs::copy_options::overwrite_existing);
}

// Drives a dialogue of three requests on an empty target: the installer's own yes/no question,
// then the ask line (key, prompt and default, split by bars), then the message. The restart line
// makes Done answer KEL_INSTALL_RESTART; packages in this file without it end with 0.
const std::string kAlpha2Manifest =
    "# the alpha scanner driver\n"
    "name = alpha\nversion = 2.0.0.0\nmodule = keldrv_alpha.so\n"
    "model = Alpha One\nmodel = +Alpha Two\nrestart = yes\n"
    "ask = Serial | Serial number of the scanner | VS0000001\n"
    "message = Plug the scanner in once the driver is installed.\n";

// The major version of an installed alpha, 0 when there is no readable one.
int InstalledMajor(const fs::path& folder) {
    // The result is a variant. get_if yields null when it holds something other than resources, so
    // a missing file and a damaged one both come out as 0, which no alpha module has as its major
    // version.
    const auto read = kelplatform::ReadModuleResources((folder / "keldrv_alpha.so").string());
    const auto* resources = std::get_if<kelplatform::ModuleResources>(&read);
    return resources == nullptr ? 0 : resources->version[0];
}

// Reads one text of the dialogue. The buffer starts zeroed, so a call that fails without writing
// gives an empty string along with the failed expectation.
std::string Text(int32_t install, int32_t tag) {
    std::array<char, KEL_INSTALL_TEXT_SIZE> text{};
    EXPECT_GE(KelInstallDriverGetAscii(install, tag, text.data(), static_cast<int32_t>(text.size())), 0);
    return text.data();
}

int32_t Long(int32_t install, int32_t tag) {
    // A start value that no test expects, so that a call that reports success without writing
    // cannot pass for a real 0 or 1.
    int32_t value = -99;
    EXPECT_EQ(KelInstallDriverGetLong(install, tag, &value), 0);
    return value;
}

// Gives each test a fresh version 2 package, an empty target folder and a configuration path of
// its own. The usual order is Begin, Steps with answers between them, then Done, which gives the
// result and ends the handle.
class InstallerTest : public ::testing::Test {
protected:
    // The members below are already constructed when this body runs, so the package path is usable
    // here.
    InstallerTest() { MakePackage(package, kAlpha2Manifest); }

    // Names the target explicitly, so the driver-directory setting plays no part. Tests of that
    // setting, or of a refused Init, call Init themselves.
    int32_t Begin(const fs::path& from) {
        int32_t install = 0;
        EXPECT_EQ(KelInstallDriverInit(&install, from.c_str()), 0);
        EXPECT_EQ(KelInstallDriverSetAscii(install, KEL_INSTALL_TARGET, target.Path().c_str()), 0);
        return install;
    }

    // Answers every request with its default until the installation ends; the last step's answer.
    static int32_t RunWithDefaults(int32_t install) {
        // Step gives 1 while a request waits for an answer, and calling it again unanswered
        // accepts the default. The loop ends on 0 for a finished installation or on a negative
        // error. A downgrade therefore ends in KEL_ERR_CANCEL, as its replacement question
        // defaults to no.
        int32_t code = 0;
        while ((code = KelInstallDriverStep(install)) == 1) {
        }
        return code;
    }

    // Must stay above package and config: members are initialised in declaration order and both
    // build their paths from this folder.
    TempFolder scratch;
    fs::path package = scratch / "package";
    TempFolder target;
    // Points the configuration into the scratch folder, so that settings stored by one test do not
    // reach another test or the user's own file.
    keldflt::ScopedEnv config{"KELVANE_CONFIG", (scratch / "keldflt.ini").c_str()};
};

// Walks through the whole dialogue: Step returns 1 three times, for the question, the setting and
// the message, and then 0. Each Step takes the answer to the request before it and brings the next
// one.
TEST_F(InstallerTest, ADialogueInstallsTheDriverAsksItsSettingAndNeedsARestart) {
    const int32_t install = Begin(package);
    EXPECT_EQ(Text(install, KEL_INSTALL_DRIVER_NAME), "alpha");
    EXPECT_EQ(Text(install, KEL_INSTALL_DRIVER_VERSION), "2.0.0.0");

    // Asserted rather than expected, because the tags read below mean nothing unless a request is
    // waiting.
    ASSERT_EQ(KelInstallDriverStep(install), 1);
    EXPECT_EQ(Long(install, KEL_INSTALL_REQUEST), KEL_INSTALL_ASK_YESNO);
    EXPECT_EQ(Text(install, KEL_INSTALL_TITLE), "Driver installation");
    EXPECT_EQ(Text(install, KEL_INSTALL_YESNO_MESSAGE), "Install the driver \"alpha\" version 2.0.0.0?");
    ASSERT_EQ(KelInstallDriverSetLong(install, KEL_INSTALL_YESNO_ANSWER, 1), 0);

    ASSERT_EQ(KelInstallDriverStep(install), 1);
    EXPECT_EQ(Long(install, KEL_INSTALL_REQUEST), KEL_INSTALL_ASK_STRING);
    EXPECT_EQ(Text(install, KEL_INSTALL_ASKSTRING_MESSAGE), "Serial number of the scanner");
    EXPECT_EQ(Text(install, KEL_INSTALL_ASKSTRING_DEFAULT), "VS0000001");
    // Differs from the default VS0000001, so the check at the end shows that the answer was stored
    // and not the default.
    ASSERT_EQ(KelInstallDriverSetAscii(install, KEL_INSTALL_ASKSTRING_ANSWER, "VS0000042"), 0);

    ASSERT_EQ(KelInstallDriverStep(install), 1);
    EXPECT_EQ(Long(install, KEL_INSTALL_REQUEST), KEL_INSTALL_ASK_MESSAGE);
    EXPECT_EQ(Text(install, KEL_INSTALL_SHOW_MESSAGE), "Plug the scanner in once the driver is installed.");
    EXPECT_EQ(Text(install, KEL_INSTALL_ASKSTRING_MESSAGE), "");  // the earlier request's texts are gone
    EXPECT_EQ(target.Entries().size(), 0u);                       // nothing is written before the copy

    // This Step, after the message has been shown, does the copying: the folder was empty just
    // before it and holds the module afterwards.
    EXPECT_EQ(KelInstallDriverStep(install), 0);
    EXPECT_EQ(KelInstallDriverStep(install), 0);  // finished stays finished
    EXPECT_EQ(KelInstallDriverDone(install), KEL_INSTALL_RESTART);

    // The exact list also shows that the manifest is not copied and that no temporary file stays
    // behind, since Entries lists dot files too.
    EXPECT_EQ(target.Entries(), std::vector<std::string>{"keldrv_alpha.so"});
    EXPECT_EQ(InstalledMajor(target.Path()), 2);
    char serial[32] = {};
    EXPECT_GT(KelEnvGet(0, "alpha", "Serial", serial, sizeof serial), 0);
    EXPECT_STREQ(serial, "VS0000042");

    // The installed driver loads from there.
    EXPECT_EQ(KelDriverDirSet(target.Path().c_str()), 0);
    keldflt::LoadedDriver loaded("alpha");
    EXPECT_EQ(loaded.Code(), 0);
    // Drops the library's own setting. It is shared by the process, so later tests would otherwise
    // search a folder that goes away with this test.
    EXPECT_EQ(KelDriverDirSet(nullptr), 0);
}

// Two dialogues over an installed version 1: the first declines the replacement, the second
// declines the very first question. Both end in KEL_ERR_CANCEL from Step and again from Done, with
// the old module still there.
TEST_F(InstallerTest, DecliningTheInstallOrTheReplacementInstallsNothing) {
    fs::copy_file(kAlpha1, target / "keldrv_alpha.so");
    int32_t install = Begin(package);
    ASSERT_EQ(KelInstallDriverStep(install), 1);
    ASSERT_EQ(KelInstallDriverStep(install), 1);  // yes by default; now: replace version 1?
    EXPECT_EQ(Text(install, KEL_INSTALL_YESNO_MESSAGE),
              "Version 1.0.0.0 of \"alpha\" is installed. Replace it by version 2.0.0.0?");
    EXPECT_EQ(Long(install, KEL_INSTALL_YESNO_DEFAULT), 1);
    ASSERT_EQ(KelInstallDriverSetLong(install, KEL_INSTALL_YESNO_ANSWER, 0), 0);
    EXPECT_EQ(KelInstallDriverStep(install), KEL_ERR_CANCEL);
    EXPECT_EQ(KelInstallDriverDone(install), KEL_ERR_CANCEL);
    EXPECT_EQ(InstalledMajor(target.Path()), 1);

    // Done ended the first handle, so the second attempt needs a new one.
    install = Begin(package);
    ASSERT_EQ(KelInstallDriverStep(install), 1);
    ASSERT_EQ(KelInstallDriverSetLong(install, KEL_INSTALL_YESNO_ANSWER, 0), 0);
    EXPECT_EQ(KelInstallDriverStep(install), KEL_ERR_CANCEL);
    EXPECT_EQ(KelInstallDriverDone(install), KEL_ERR_CANCEL);
    EXPECT_EQ(target.Entries(), std::vector<std::string>{"keldrv_alpha.so"});
}

TEST_F(InstallerTest, ANewerInstalledVersionIsKeptUnlessTheUserSaysOtherwise) {
    fs::copy_file(kAlpha2, target / "keldrv_alpha.so");
    MakePackage(scratch / "old", "name=alpha\nversion=1.0.0.0\nmodule=keldrv_alpha.so\n", kAlpha1);
    const int32_t install = Begin(scratch / "old");
    ASSERT_EQ(KelInstallDriverStep(install), 1);
    ASSERT_EQ(KelInstallDriverStep(install), 1);
    EXPECT_EQ(Long(install, KEL_INSTALL_YESNO_DEFAULT), 0);
    // No answer was set, so the default of 0 counts as a no and the installation is cancelled.
    EXPECT_EQ(KelInstallDriverStep(install), KEL_ERR_CANCEL);
    EXPECT_EQ(KelInstallDriverDone(install), KEL_ERR_CANCEL);
    EXPECT_EQ(InstalledMajor(target.Path()), 2);
}

TEST_F(InstallerTest, APackageWhoseModuleRecordIsWrongInstallsNothing) {
    for (const char* manifest : {"name=alpha\nversion=3.0.0.0\nmodule=keldrv_alpha.so\n",
                                 "name=alpha\nversion=2.0.0.0\nmodule=keldrv_alpha.so\nmodel=Beta\n"}) {
        MakePackage(package, manifest);
        const int32_t install = Begin(package);
        EXPECT_EQ(KelInstallDriverStep(install), KEL_ERR_EXEHDR_BAD) << manifest;  // before the first question
        EXPECT_EQ(KelInstallDriverDone(install), KEL_ERR_EXEHDR_BAD);
        EXPECT_TRUE(target.Entries().empty());
    }
    std::ofstream(package / "keldrv_alpha.so", std::ios::trunc) << "no module at all";
    // Creates a package whose manifest would suit the real module, then the copy below puts the
    // plain text in the module's place. The refusal can therefore come only from the module's
    // content.
    MakePackage(scratch / "garbage", "name=alpha\nversion=2.0.0.0\nmodule=keldrv_alpha.so\n");
    fs::copy_file(package / "keldrv_alpha.so", scratch / "garbage" / "keldrv_alpha.so",
                  fs::copy_options::overwrite_existing);
    const int32_t install = Begin(scratch / "garbage");
    EXPECT_EQ(KelInstallDriverStep(install), KEL_ERR_EXEHDR_BAD);
    EXPECT_EQ(KelInstallDriverDone(install), KEL_ERR_EXEHDR_BAD);
    EXPECT_TRUE(target.Entries().empty());
}

TEST_F(InstallerTest, AModuleWhoseRecordNamesAnotherDriverIsRefusedAtInstall) {
    // The version agrees with the module, so the name is the one difference. It has its own code,
    // KEL_ERR_NAME, apart from the KEL_ERR_EXEHDR_BAD of other contradictions.
    MakePackage(package, "name=beta\nversion=2.0.0.0\nmodule=keldrv_alpha.so\n");
    const int32_t install = Begin(package);
    EXPECT_EQ(KelInstallDriverStep(install), KEL_ERR_NAME);
    EXPECT_EQ(KelInstallDriverDone(install), KEL_ERR_NAME);
    EXPECT_TRUE(target.Entries().empty());
}

// The module is opened when the dialogue starts: a package without it is refused before the user
// is asked anything.
TEST_F(InstallerTest, APackageWithoutItsModuleFileIsRefusedBeforeTheFirstQuestion) {
    fs::remove(package / "keldrv_alpha.so");
    // Begin still succeeds, because Init does not report the absent module; the error comes from
    // the first Step.
    int32_t install = Begin(package);
    EXPECT_EQ(KelInstallDriverStep(install), KEL_ERR_NOTFOUND);
    EXPECT_EQ(KelInstallDriverDone(install), KEL_ERR_NOTFOUND);
    // A folder under the module's name exists but is no regular file, so the answer changes from
    // not found to a bad format.
    fs::create_directory(package / "keldrv_alpha.so");
    install = Begin(package);
    EXPECT_EQ(KelInstallDriverStep(install), KEL_ERR_FBADFMT);
    EXPECT_EQ(KelInstallDriverDone(install), KEL_ERR_FBADFMT);
    EXPECT_TRUE(target.Entries().empty());
}

// A package may name its module through a symbolic link (keldrv_alpha.so -> keldrv_alpha.so.2):
// the file it names is installed, as a file of its own.
TEST_F(InstallerTest, AModuleLinkedInThePackageInstallsTheFileItNames) {
    // The fixture's copy has to go first, as create_symlink fails on a name that exists. The link
    // is relative and resolves inside the package folder.
    fs::remove(package / "keldrv_alpha.so");
    fs::copy_file(kAlpha2, package / "keldrv_alpha.so.2");
    fs::create_symlink("keldrv_alpha.so.2", package / "keldrv_alpha.so");
    const int32_t install = Begin(package);
    EXPECT_EQ(RunWithDefaults(install), 0);
    EXPECT_EQ(KelInstallDriverDone(install), KEL_INSTALL_RESTART);
    EXPECT_EQ(target.Entries(), std::vector<std::string>{"keldrv_alpha.so"});
    // Had the link itself been copied it would dangle, since the target folder has no
    // keldrv_alpha.so.2, and the major version below would read as 0.
    EXPECT_FALSE(fs::is_symlink(target / "keldrv_alpha.so"));
    EXPECT_EQ(InstalledMajor(target.Path()), 2);
}

// Without a target of its own an installation goes to the first folder of the driver-directory
// setting; a setting with a folder the loader refuses (a relative one) is refused, before any file
// is written, rather than installing a driver that never loads.
TEST_F(InstallerTest, ADefaultTargetThatTheLoaderWouldRefuseIsRefused) {
    const std::string relative = "kelvane-relative-drivers";
    // The second setting starts with a usable absolute folder and has the relative one behind it.
    // It is refused as a whole, even though the file would have gone to the first folder.
    for (const std::string& setting : {relative, target.Path().string() + ":" + relative}) {
        EXPECT_EQ(KelDriverDirSet(setting.c_str()), 0);
        int32_t install = 0;
        EXPECT_EQ(KelInstallDriverInit(&install, package.c_str()), 0);
        EXPECT_EQ(RunWithDefaults(install), KEL_ERR_IMPROPER_PATH) << setting;
        EXPECT_EQ(KelInstallDriverDone(install), KEL_ERR_IMPROPER_PATH);
        EXPECT_TRUE(target.Entries().empty());
    }
    // The counterpart: the same package and calls succeed once the setting holds just the absolute
    // folder, so the refusals above were due to the relative one.
    EXPECT_EQ(KelDriverDirSet(target.Path().c_str()), 0);
    int32_t install = 0;
    EXPECT_EQ(KelInstallDriverInit(&install, package.c_str()), 0);
    EXPECT_EQ(RunWithDefaults(install), 0);
    EXPECT_EQ(KelInstallDriverDone(install), KEL_INSTALL_RESTART);
    EXPECT_EQ(target.Entries(), std::vector<std::string>{"keldrv_alpha.so"});
    EXPECT_EQ(KelDriverDirSet(nullptr), 0);
}

TEST_F(InstallerTest, TheNextInstallRemovesTheTemporariesOfKilledInstallsButNoneInUse) {
    const auto make = [&](const char* name) {
        std::ofstream(target / name) << "part of a module";
        return target / name;
    };
    make(".keldrv_alpha.so.install-Killed");
    // Belongs to another driver's module, yet it is missing from the expected list below: the
    // clean-up is not confined to the module being installed.
    make(".keldrv_other.so.install-Killed");
    make(".keldrv_alpha.so.install-other");  // not six letters: no name an installation makes
    // Lacks the leading dot of an installation's temporary, so it must survive although its ending
    // fits.
    make("keldrv_notes.install-Killed");
    // An installation that is still writing holds the lock on its file.
    const int inUse = ::open(make(".keldrv_alpha.so.install-InUse0").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(inUse, 0);
    // A flock lock belongs to the open file description, not to the process. The installer opens
    // the file anew and so meets this lock although it runs in the same process.
    ASSERT_EQ(::flock(inUse, LOCK_EX), 0);
    const int32_t install = Begin(package);
    EXPECT_EQ(RunWithDefaults(install), 0);
    EXPECT_EQ(KelInstallDriverDone(install), KEL_INSTALL_RESTART);
    ::close(inUse);
    // Of the five files made above, the two with names ending in Killed and starting with a dot
    // are gone. The locked one and the two with unsuitable names remain, beside the new module.
    EXPECT_EQ(target.Entries(),
              (std::vector<std::string>{".keldrv_alpha.so.install-InUse0", ".keldrv_alpha.so.install-other",
                                        "keldrv_alpha.so", "keldrv_notes.install-Killed"}));
}

TEST_F(InstallerTest, InstallsIntoOneFolderAtOnceNeverRemoveEachOthersTemporaries) {
    // Without ask, message and restart lines the dialogue has yes/no questions only and Done
    // answers 0, which the threads below count as success.
    MakePackage(package, "name=alpha\nversion=2.0.0.0\nmodule=keldrv_alpha.so\n");
    // Counted by four threads at once, hence atomic. The threads make 100 installations in total,
    // and the sum is checked after they have ended.
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 25; ++i) {
                int32_t install = 0;
                if (KelInstallDriverInit(&install, package.c_str()) != 0 ||
                    KelInstallDriverSetAscii(install, KEL_INSTALL_TARGET, target.Path().c_str()) != 0) {
                    ++failed;
                    continue;
                }
                int32_t code = 0;
                // Whichever thread finishes first leaves a module behind, so later dialogues can
                // bring a replacement question as well. An explicit yes keeps the outcome
                // independent of its default.
                while ((code = KelInstallDriverStep(install)) == 1)
                    static_cast<void>(KelInstallDriverSetLong(install, KEL_INSTALL_YESNO_ANSWER, 1));
                const int32_t done = KelInstallDriverDone(install);
                if (code != 0 || done != 0) ++failed;
            }
        });
    // The threads use this test's locals by reference, so they must end before the checks and
    // before those locals go away.
    for (std::thread& thread : threads) thread.join();
    EXPECT_EQ(failed.load(), 0);
    EXPECT_EQ(target.Entries(), std::vector<std::string>{"keldrv_alpha.so"});
}

// A manifest text and the code that Init must return for it.
struct HostileManifest {
    const char* manifest;
    int32_t code;
};

// Builds on the fixture so that the folder holds a good module, which leaves the manifest as the
// only reason for a refusal.
class HostileManifestTest : public InstallerTest, public ::testing::WithParamInterface<HostileManifest> {};

TEST_P(HostileManifestTest, IsRefusedAtTheStart) {
    fs::remove(package / "kelvane-driver.manifest");
    std::ofstream(package / "kelvane-driver.manifest") << GetParam().manifest;
    // Starts non-zero to show that a refused Init resets the handle to 0 instead of leaving it
    // untouched.
    int32_t install = 7;
    EXPECT_EQ(KelInstallDriverInit(&install, package.c_str()), GetParam().code);
    EXPECT_EQ(install, 0);
    EXPECT_TRUE(target.Entries().empty());
}

// The first seven rows have a driver or module name that is empty, starts with a dot or contains a
// slash, and give KEL_ERR_IMPROPER_PATH. The last five have a malformed structure and give
// KEL_ERR_FBADFMT: a two-part version, a repeated name, no module, a bad ask line and a line
// without an equals sign.
INSTANTIATE_TEST_SUITE_P(
    Names, HostileManifestTest,
    ::testing::Values(
        HostileManifest{"name=../alpha\nversion=1.0.0.0\nmodule=keldrv_alpha.so\n", KEL_ERR_IMPROPER_PATH},
        HostileManifest{"name=a/b\nversion=1.0.0.0\nmodule=keldrv_alpha.so\n", KEL_ERR_IMPROPER_PATH},
        HostileManifest{"name=\nversion=1.0.0.0\nmodule=keldrv_alpha.so\n", KEL_ERR_IMPROPER_PATH},
        HostileManifest{"name=alpha\nversion=1.0.0.0\nmodule=../../etc/passwd\n", KEL_ERR_IMPROPER_PATH},
        HostileManifest{"name=alpha\nversion=1.0.0.0\nmodule=/etc/passwd\n", KEL_ERR_IMPROPER_PATH},
        HostileManifest{"name=alpha\nversion=1.0.0.0\nmodule=..\n", KEL_ERR_IMPROPER_PATH},
        HostileManifest{"name=alpha\nversion=1.0.0.0\nmodule=.hidden.so\n", KEL_ERR_IMPROPER_PATH},
        HostileManifest{"name=alpha\nversion=1.0\nmodule=keldrv_alpha.so\n", KEL_ERR_FBADFMT},
        HostileManifest{"name=alpha\nname=beta\nversion=1.0.0.0\nmodule=keldrv_alpha.so\n", KEL_ERR_FBADFMT},
        HostileManifest{"name=alpha\nversion=1.0.0.0\n", KEL_ERR_FBADFMT},
        HostileManifest{"name=alpha\nversion=1.0.0.0\nmodule=keldrv_alpha.so\nask=../x | prompt\n", KEL_ERR_FBADFMT},
        HostileManifest{"name=alpha\nversion=1.0.0.0\nmodule=keldrv_alpha.so\nfreeform text\n", KEL_ERR_FBADFMT}));

TEST_F(InstallerTest, AManifestOfMoreThanSixteenKiBIsADamagedManifest) {
    const std::string fields = "name=alpha\nversion=2.0.0.0\nmodule=keldrv_alpha.so\n";
    // The limit is inclusive: 16384 bytes are accepted and 16385 are refused.
    for (const size_t size : {size_t{16 * 1024}, size_t{16 * 1024 + 1}}) {
        // Pads with a comment line, which leaves the fields valid at both sizes. The 2 stands for
        // the hash sign and the final newline: the fields take 50 bytes, so 16384 needs 16332
        // filler characters. The temporary stream closes at the end of the statement, before the
        // size is read.
        std::ofstream(package / "kelvane-driver.manifest", std::ios::trunc)
            << fields << '#' << std::string(size - fields.size() - 2, 'x') << '\n';
        ASSERT_EQ(fs::file_size(package / "kelvane-driver.manifest"), size);
        int32_t install = 7;
        EXPECT_EQ(KelInstallDriverInit(&install, package.c_str()), size > 16 * 1024 ? KEL_ERR_FBADFMT : 0) << size;
        // Only the accepted manifest yields a handle to release. Done gives 0 because no Step was
        // made.
        if (install != 0) {
            EXPECT_EQ(KelInstallDriverDone(install), 0);
        }
    }
}

TEST_F(InstallerTest, HostilePackagePathsAndTargetsAreRefusedBeforeAnyFileIsTouched) {
    // Refused without looking: these paths do not exist, and the answer is not "not found".
    for (const std::string& path : {std::string(""), (scratch / "package/../../etc").string(), std::string("a\nb"),
                                    std::string(KEL_PATH_SIZE, 'p')}) {
        int32_t install = 7;
        // The four paths break different rules: empty, climbing through dot-dot parts, holding a
        // control character, and KEL_PATH_SIZE characters long, which leaves no room for a
        // terminator.
        EXPECT_EQ(KelInstallDriverInit(&install, path.c_str()), KEL_ERR_IMPROPER_PATH) << path;
        EXPECT_EQ(install, 0);
    }
    int32_t install = 0;
    ASSERT_EQ(KelInstallDriverInit(&install, package.c_str()), 0);
    for (const std::string& hostile : {std::string("relative/drivers"), (target / ".." / "elsewhere").string(),
                                       std::string("/tmp/a\tb"), std::string("")}) {
        // An empty target is refused like the others and does not mean the default folder. A
        // refusal does not end the dialogue: the same handle takes all four attempts and Done
        // still gives 0.
        EXPECT_EQ(KelInstallDriverSetAscii(install, KEL_INSTALL_TARGET, hostile.c_str()), KEL_ERR_IMPROPER_PATH)
            << hostile;
    }
    // The second target above resolves to this sibling of the target folder, so it would exist had
    // the path been followed.
    EXPECT_FALSE(fs::exists(target.Path().parent_path() / "elsewhere"));
    EXPECT_EQ(KelInstallDriverDone(install), 0);
}

TEST_F(InstallerTest, TextsAreTerminatedWithinTheBufferAndHandlesDieWithDone) {
    const int32_t install = Begin(package);
    const std::string long1023(1023, 'x');
    // An answer can be set before any request is waiting. 1023 characters are the longest text
    // accepted here; one more gives KEL_ERR_PARAM and leaves the earlier answer in place, as the
    // length read next shows.
    ASSERT_EQ(KelInstallDriverSetAscii(install, KEL_INSTALL_ASKSTRING_ANSWER, long1023.c_str()), 0);
    EXPECT_EQ(KelInstallDriverSetAscii(install, KEL_INSTALL_ASKSTRING_ANSWER, std::string(1024, 'y').c_str()),
              KEL_ERR_PARAM);
    // A null buffer of size 0 asks for the length alone.
    EXPECT_EQ(KelInstallDriverGetAscii(install, KEL_INSTALL_ASKSTRING_ANSWER, nullptr, 0), 1023);
    char small[5] = {'#', '#', '#', '#', '#'};
    // The call is told of 4 bytes and writes three characters and a terminator, while the fifth
    // byte guards against writing past the end. The result is the full length, 1023, from which a
    // caller can tell that the text was cut.
    EXPECT_EQ(KelInstallDriverGetAscii(install, KEL_INSTALL_ASKSTRING_ANSWER, small, 4), 1023);
    EXPECT_STREQ(small, "xxx");
    EXPECT_EQ(small[4], '#');
    EXPECT_EQ(KelInstallDriverGetAscii(install, 9999, small, 4), KEL_ERR_BADTAG);
    // The request tag is known but cannot be set at this point, which is reported differently from
    // an unknown tag such as 9999.
    EXPECT_EQ(KelInstallDriverSetLong(install, KEL_INSTALL_REQUEST, 100), KEL_ERR_NOTNOW);

    EXPECT_EQ(KelInstallDriverDone(install), 0);  // never ran to its end: nothing installed
    EXPECT_EQ(KelInstallDriverDone(install), KEL_ERR_HANDLE);
    EXPECT_EQ(KelInstallDriverStep(install), KEL_ERR_HANDLE);
    int32_t value = 0;
    EXPECT_EQ(KelInstallDriverGetLong(install, KEL_INSTALL_REQUEST, &value), KEL_ERR_HANDLE);
    EXPECT_TRUE(target.Entries().empty());
}

// Installs the two versions one after the other, forever, answering yes to everything.
[[noreturn]] void InstallForever(const fs::path& newer, const fs::path& older, const fs::path& target) {
    // Even rounds install the newer package and odd rounds the older one, so a kill can fall into
    // an upgrade or a downgrade.
    for (int round = 0;; ++round) {
        int32_t install = 0;
        if (KelInstallDriverInit(&install, (round % 2 == 0 ? newer : older).c_str()) < 0 ||
            KelInstallDriverSetAscii(install, KEL_INSTALL_TARGET, target.c_str()) < 0)
            _exit(2);
        int32_t code = 0;
        // The yes has to be explicit: in odd rounds version 1 replaces version 2 and the default
        // is no, which would cancel the installation and end the child with 3.
        while ((code = KelInstallDriverStep(install)) == 1)
            static_cast<void>(KelInstallDriverSetLong(install, KEL_INSTALL_YESNO_ANSWER, 1));
        // _exit skips destructors and exit handlers, so the forked child does not clean up folders
        // that the parent still uses. The status 2 or 3 tells the parent which stage failed.
        if (code < 0) _exit(3);
        static_cast<void>(KelInstallDriverDone(install));
    }
}

TEST_F(InstallerTest, AnInstallKilledAtAnyMomentLeavesTheOldOrTheNewDriverLoadable) {
    MakePackage(scratch / "newer", "name=alpha\nversion=2.0.0.0\nmodule=keldrv_alpha.so\n", kAlpha2);
    MakePackage(scratch / "older", "name=alpha\nversion=1.0.0.0\nmodule=keldrv_alpha.so\n", kAlpha1);
    // With version 1 in place from the start, a kill before the first copy also leaves a loadable
    // driver.
    fs::copy_file(kAlpha1, target / "keldrv_alpha.so");
    // The fixed seed repeats the same series of delays, from 0 to 4000 microseconds, in each run;
    // where in an installation a kill falls still depends on scheduling.
    std::mt19937 random(20261224);
    std::uniform_int_distribution<int> delay(0, 4000);
    ASSERT_EQ(KelDriverDirSet(target.Path().c_str()), 0);
    // The target folder is kept between rounds, so later installations also meet whatever earlier
    // kills left behind.
    for (int i = 0; i < 100; ++i) {
        const pid_t child = fork();
        ASSERT_GE(child, 0);
        // Does not return, so the child cannot run on into the parent's part of the loop.
        if (child == 0) InstallForever(scratch / "newer", scratch / "older", target.Path());
        std::this_thread::sleep_for(std::chrono::microseconds(delay(random)));
        ASSERT_EQ(kill(child, SIGKILL), 0);
        int status = 0;
        // Waiting makes sure the child is gone before the folder is examined, so nothing is still
        // being written during the checks.
        ASSERT_EQ(waitpid(child, &status, 0), child);
        // kill also succeeds on a child that has ended but has not been waited for. This check
        // tells the two cases apart, so that a failing installation is not taken for a killed one.
        ASSERT_TRUE(WIFSIGNALED(status)) << "the installing child ended by itself with " << WEXITSTATUS(status);
        const int major = InstalledMajor(target.Path());
        ASSERT_TRUE(major == 1 || major == 2) << "after kill " << i;
        // A readable version record does not prove the module whole, so the driver is loaded as
        // well.
        keldflt::LoadedDriver loaded("alpha");
        ASSERT_EQ(loaded.Code(), 0) << "after kill " << i;
    }
    EXPECT_EQ(KelDriverDirSet(nullptr), 0);
}

}  // namespace
