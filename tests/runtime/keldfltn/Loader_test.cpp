// Loading and unloading drivers by name and by entry point, and every refusal of the loader, seen
// through the exported entries with real and deliberately broken modules.
#include <dlfcn.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "ErrorTexts.h"
#include "RuntimeTestSupport.h"
#include <kelplatform/ModuleFileName.h>
#include <kelsdk/kel_driver_sdk.h>

namespace {

namespace fs = std::filesystem;
using keldflt::DriverTest;
using keldflt::ErrorMessage;
using keldflt::LoadedDriver;
using keldflt::ScopedEnv;

bool IsZeroed(const KelDrvHandle& record) {
    // A static object is filled with zero bytes, padding included, before anything else happens to
    // it. That makes a comparison of the whole record by memcmp meaningful.
    static const KelDrvHandle zero{};
    return std::memcmp(&record, &zero, sizeof record) == 0;
}

// True while the dynamic loader still holds the module at `path`.
bool IsModuleLoaded(const std::string& path) {
    // RTLD_NOLOAD gives a handle only for a module that is already loaded, but it also adds a
    // reference. The dlclose below gives that back; without it the check itself would keep the
    // module loaded.
    void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (handle == nullptr) return false;
    dlclose(handle);
    return true;
}

std::string DriverPath(const std::string& directory, const std::string& name) {
    // The directory /d and the name sampledrv give /d/keldrv_sampledrv.so.
    return directory + "/" KEL_DRIVER_FILE_PREFIX + name + KEL_DRIVER_FILE_SUFFIX;
}

// A temporary folder of driver files for one test, removed at its end.
class TempDriverDir {
public:
    TempDriverDir() {
        // mkdtemp writes the chosen name over the X characters, so the pattern has to be a
        // writable array. The folder gets mode 0700, which passes the loader's check for folders
        // that others can write to until a test changes it.
        char pattern[] = "/tmp/kelvane-drivers-XXXXXX";
        const char* made = mkdtemp(pattern);
        EXPECT_NE(made, nullptr);
        m_Path = made != nullptr ? made : "";
    }
    ~TempDriverDir() {
        std::error_code ignored;
        // The overload with an error code does not throw on a file system error, which would end
        // the process if it escaped a destructor.
        fs::remove_all(m_Path, ignored);
    }
    const std::string& Path() const { return m_Path; }

private:
    std::string m_Path;
};

int32_t EntryThatOpens(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    // The default procedure also answers KEL_DRV_OPEN, and that is enough for a load by entry
    // point to succeed.
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

int32_t EntryThatRefusesToOpen(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) {
    // Refusing this one message makes the load fail after the record has been set up, so the
    // loader has something to undo.
    if (msg == KEL_DRV_OPEN) return KEL_ERR_NOTREADY;
    return KelDrvDefaultProc(drv, msg, param1, param2);
}

using LoaderTest = DriverTest;

TEST_F(LoaderTest, LoadsByNameAndUnloadClearsTheBlock) {
    KelDrvHandle block{};
    ASSERT_EQ(KelDrvLoad(0, "sampledrv", &block, 0), 0);
    EXPECT_NE(block.lpCode, nullptr);
    EXPECT_NE(block.hModule, nullptr);
    EXPECT_NE(block.hData, nullptr);
    EXPECT_EQ(block.hHelp, nullptr);

    KelDrvUnload(&block);
    EXPECT_TRUE(IsZeroed(block));
    KelDrvUnload(&block);  // a second unload of the cleared block is ignored
    EXPECT_TRUE(IsZeroed(block));
}

// The same entry loaded twice has to give two independent records, told apart by hData. With no
// file behind them, hModule stays null.
TEST_F(LoaderTest, LoadsByEntryPointWithoutModule) {
    LoadedDriver first(&EntryThatOpens);
    LoadedDriver second(&EntryThatOpens);
    ASSERT_EQ(first.Code(), 0);
    ASSERT_EQ(second.Code(), 0);
    EXPECT_EQ(first.Get()->lpCode, &EntryThatOpens);
    EXPECT_EQ(first.Get()->hModule, nullptr);
    EXPECT_NE(first.Get()->hData, second.Get()->hData);
    int32_t level = -1;
    EXPECT_EQ(KelDrvGetLevel(first.Get(), &level), 0);
    EXPECT_EQ(level, 0);
}

TEST_F(LoaderTest, AStaleRecordStaysUnknownAfterMoreLoads) {
    KelDrvHandle gone{};
    ASSERT_EQ(KelDrvLoad(0, reinterpret_cast<const void*>(&EntryThatOpens), &gone, 1), 0);
    // The copy is taken before the unload because that clears the original. It keeps the old id,
    // as a caller would who stored the record elsewhere.
    const KelDrvHandle copy = gone;
    KelDrvUnload(&gone);
    LoadedDriver later(&EntryThatOpens);  // ids are never handed out again
    ASSERT_EQ(later.Code(), 0);
    EXPECT_EQ(KelDrvSend(&copy, KEL_DRV_INIT, 0, 0), KEL_ERR_HANDLE);
}

TEST_F(LoaderTest, ARefusedOpenReturnsItsCodeAndLeavesTheBlockZeroed) {
    KelDrvHandle block{};
    // A non-null field shows that the loader clears the block on failure and does not merely leave
    // it as it was.
    block.hHelp = &block;  // whatever the caller had in it
    EXPECT_EQ(KelDrvLoad(0, reinterpret_cast<const void*>(&EntryThatRefusesToOpen), &block, 1), KEL_ERR_NOTREADY);
    EXPECT_TRUE(IsZeroed(block));
}

TEST_F(LoaderTest, RefusesBadArgumentsOfTheLoad) {
    EXPECT_EQ(KelDrvLoad(0, "sampledrv", nullptr, 0), KEL_ERR_PARAM);
    KelDrvHandle block{};
    // The last argument says what the second one is: 0 a name, 1 an entry point. Other values are
    // refused. A null entry point is a bad parameter, while a null name is an improper path.
    EXPECT_EQ(KelDrvLoad(0, "sampledrv", &block, 2), KEL_ERR_PARAM);
    EXPECT_EQ(KelDrvLoad(0, nullptr, &block, 1), KEL_ERR_PARAM);
    EXPECT_TRUE(IsZeroed(block));
}

TEST_F(LoaderTest, TheModuleIsClosedWhenItsLastInstanceGoes) {
    const std::string path = DriverPath(KELVANE_TEST_DRIVER_DIR, "sampledrv");
    // This needs a process in which no earlier test still holds the driver, otherwise the final
    // check would say nothing about these two loads.
    ASSERT_FALSE(IsModuleLoaded(path));
    {
        LoadedDriver first("sampledrv");
        ASSERT_EQ(first.Code(), 0);
        {
            LoadedDriver second("sampledrv");
            ASSERT_EQ(second.Code(), 0);
        }
        // The second instance is gone by now, and the first alone has to keep the module loaded.
        EXPECT_TRUE(IsModuleLoaded(path));
    }
    EXPECT_FALSE(IsModuleLoaded(path));
}

TEST_F(LoaderTest, EveryLoadOfAFileSharesOneHandleThatNamesTheFile) {
    // The handle is expected to give the resolved path, so the expected one is made canonical in
    // case the test folder is reached through a symbolic link.
    const std::string sampledrv = fs::canonical(DriverPath(KELVANE_TEST_DRIVER_DIR, "sampledrv")).string();
    // Held by pointer so that the first load can end while the second lives on. The shared handle
    // must still name the file after the load that first opened it is gone.
    auto first = std::make_unique<LoadedDriver>("sampledrv");
    LoadedDriver second("sampledrv");
    ASSERT_EQ(first->Code(), 0);
    ASSERT_EQ(second.Code(), 0);
    EXPECT_EQ(first->Get()->hModule, second.Get()->hModule);
    first.reset();
    EXPECT_EQ(kelplatform::ModuleFileName(second.Get()->hModule), sampledrv);

    // Loaded, unloaded and loaded again while other files take the descriptor numbers that were
    // free: the handle still names the module's own file, also for a module that the dynamic
    // loader keeps mapped under the name it was first loaded by.
    ScopedEnv bad("KELVANE_DRIVER_DIR", KELVANE_TEST_BAD_DRIVER_DIR);
    // Each round leaves one more file open, so a descriptor number freed by the unload is taken by
    // /dev/null. A handle that relied on an old number would then name that file instead of the
    // module.
    std::vector<std::unique_ptr<std::ifstream>> others;
    for (const char* name : {"racer", "kept"}) {
        const std::string path = fs::canonical(DriverPath(KELVANE_TEST_BAD_DRIVER_DIR, name)).string();
        for (int round = 0; round < 3; ++round) {
            {
                LoadedDriver loaded(name);
                ASSERT_EQ(loaded.Code(), 0);
                EXPECT_EQ(kelplatform::ModuleFileName(loaded.Get()->hModule), path) << name << ", round " << round;
            }
            others.push_back(std::make_unique<std::ifstream>("/dev/null"));
        }
    }
}

TEST(LoaderDefaultDirectoryTest, FindsTheDriversBesideTheLibrary) {
    // A null value unsets the variable, which makes the loader fall back to the folder of its own
    // library.
    ScopedEnv unset("KELVANE_DRIVER_DIR", nullptr);
    LoadedDriver driver("sampledrv");
    EXPECT_EQ(driver.Code(), 0);
}

// ---- Names that could reach outside the driver directory ---------------------------------

class ImproperNameTest : public ::testing::TestWithParam<std::string> {};

// A name is a plain word that the loader itself turns into a file name. Separators, dots, spaces,
// letters outside ASCII, an empty name and one that is too long are refused, and so is x.so with
// its suffix already attached.
TEST_P(ImproperNameTest, IsRefusedBeforeAnyFileIsTouched) {
    // The driver directory does not exist: a loader that looked for a file would say "not found".
    ScopedEnv nowhere("KELVANE_DRIVER_DIR", "/nonexistent/kelvane-drivers");
    KelDrvHandle block{};
    EXPECT_EQ(KelDrvLoad(0, GetParam().c_str(), &block, 0), KEL_ERR_IMPROPER_PATH);
    EXPECT_TRUE(IsZeroed(block));
    EXPECT_NE(ErrorMessage(nullptr, KEL_ERR_IMPROPER_PATH).find("not a plain driver name"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(Names, ImproperNameTest,
                         ::testing::Values("../x", "/abs", "a/b", "", std::string(65, 'a'), "x.so", "..", "a b",
                                           "caf\xc3\xa9"));

TEST_F(LoaderTest, ARefusedNameIsShownNoFurtherThanItWasChecked) {
    // An unterminated name that fills its buffer: the check stops one byte past the longest name,
    // and so must the detail that shows it.
    const auto name = std::make_unique<char[]>(KEL_DRIVER_NAME_MAX + 1);
    std::memset(name.get(), 'n', KEL_DRIVER_NAME_MAX + 1);
    KelDrvHandle block{};
    EXPECT_EQ(KelDrvLoad(0, name.get(), &block, 0), KEL_ERR_IMPROPER_PATH);
    // The quoted name has KEL_DRIVER_NAME_MAX + 1 characters, exactly what the check has read.
    EXPECT_NE(ErrorMessage(nullptr, KEL_ERR_IMPROPER_PATH)
                  .find("\"" + std::string(KEL_DRIVER_NAME_MAX + 1, 'n') + "\" is not a plain driver name"),
              std::string::npos);
}

TEST_F(LoaderTest, ANullNameIsImproper) {
    KelDrvHandle block{};
    EXPECT_EQ(KelDrvLoad(0, nullptr, &block, 0), KEL_ERR_IMPROPER_PATH);
}

TEST_F(LoaderTest, TheLongestPlainNameIsLookedFor) {
    KelDrvHandle block{};
    // Not found is the good answer here: the name passed the check at its upper limit and the
    // loader went on to look for the file.
    EXPECT_EQ(KelDrvLoad(0, std::string(KEL_DRIVER_NAME_MAX, 'a').c_str(), &block, 0), KEL_ERR_NOTFOUND);
}

// ---- Files that are missing or unsafe -----------------------------------------------------

TEST_F(LoaderTest, AMissingModuleIsNotFoundAndTheDetailNamesItsPath) {
    KelDrvHandle block{};
    EXPECT_EQ(KelDrvLoad(0, "nosuchdriver", &block, 0), KEL_ERR_NOTFOUND);
    const std::string message = ErrorMessage(nullptr, KEL_ERR_NOTFOUND);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test. A
    // message is the general text, a colon and a space, then the detail.
    EXPECT_EQ(message.rfind(keldflt::ErrorText(KEL_ERR_NOTFOUND) + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(DriverPath(KELVANE_TEST_DRIVER_DIR, "nosuchdriver")), std::string::npos);
}

TEST_F(LoaderTest, TheDetailBelongsToTheLastLoadOnly) {
    KelDrvHandle block{};
    ASSERT_EQ(KelDrvLoad(0, "nosuchdriver", &block, 0), KEL_ERR_NOTFOUND);
    LoadedDriver loaded("sampledrv");
    ASSERT_EQ(loaded.Code(), 0);
    // The successful load wiped the detail, so the message is the general text alone, without a
    // colon and a path from the earlier failure.
    EXPECT_EQ(ErrorMessage(nullptr, KEL_ERR_NOTFOUND), keldflt::ErrorText(KEL_ERR_NOTFOUND));
}

TEST_F(LoaderTest, AModuleWritableByOthersIsUnsafe) {
    TempDriverDir dir;
    const std::string path = DriverPath(dir.Path(), "sampledrv");
    fs::copy_file(DriverPath(KELVANE_TEST_DRIVER_DIR, "sampledrv"), path);
    // Mode 0646 gives other users the write bit, the one thing that differs from the mode 0644
    // used further down.
    ASSERT_EQ(chmod(path.c_str(), 0646), 0);
    ScopedEnv there("KELVANE_DRIVER_DIR", dir.Path().c_str());

    KelDrvHandle block{};
    EXPECT_EQ(KelDrvLoad(0, "sampledrv", &block, 0), KEL_ERR_UNSAFE_DRIVER);
    EXPECT_NE(ErrorMessage(nullptr, KEL_ERR_UNSAFE_DRIVER).find("writable by other users"), std::string::npos);
    // The refusal has to come before the dynamic loader is called, because loading a module
    // already runs its constructors.
    EXPECT_FALSE(IsModuleLoaded(path));

    ASSERT_EQ(chmod(path.c_str(), 0644), 0);  // the same file, made safe, loads
    LoadedDriver safe("sampledrv");
    EXPECT_EQ(safe.Code(), 0);
}

TEST_F(LoaderTest, AModuleThatIsNoRegularFileIsUnsafe) {
    TempDriverDir dir;
    // The folder carries the full file name of a driver, so the loader finds the path and has to
    // look at its type.
    fs::create_directory(DriverPath(dir.Path(), "folder"));
    ScopedEnv there("KELVANE_DRIVER_DIR", dir.Path().c_str());
    KelDrvHandle block{};
    EXPECT_EQ(KelDrvLoad(0, "folder", &block, 0), KEL_ERR_UNSAFE_DRIVER);
    EXPECT_NE(ErrorMessage(nullptr, KEL_ERR_UNSAFE_DRIVER).find("not a regular file"), std::string::npos);
}

TEST_F(LoaderTest, AFifoInPlaceOfAModuleIsRefusedWithoutWaitingForAWriter) {
    TempDriverDir dir;
    // Opening a FIFO for reading normally blocks until a writer appears. None ever comes here, so
    // a loader that opened it that way would hang the test instead of failing it.
    ASSERT_EQ(mkfifo(DriverPath(dir.Path(), "fifo").c_str(), 0644), 0);
    ScopedEnv there("KELVANE_DRIVER_DIR", dir.Path().c_str());
    KelDrvHandle block{};
    EXPECT_EQ(KelDrvLoad(0, "fifo", &block, 0), KEL_ERR_UNSAFE_DRIVER);
    EXPECT_NE(ErrorMessage(nullptr, KEL_ERR_UNSAFE_DRIVER).find("not a regular file"), std::string::npos);
}

// ---- Folders that others can write to -----------------------------------------------------

TEST_F(LoaderTest, AFolderThatOthersCanWriteToIsUnsafeUnlessItIsRootsAndSticky) {
    TempDriverDir dir;
    fs::copy_file(DriverPath(KELVANE_TEST_DRIVER_DIR, "sampledrv"), DriverPath(dir.Path(), "sampledrv"));
    ScopedEnv there("KELVANE_DRIVER_DIR", dir.Path().c_str());

    // The module itself keeps its proper mode, so the refusal can come only from the folder.
    // Whoever can write there could put another file in the module's place.
    ASSERT_EQ(chmod(dir.Path().c_str(), 0777), 0);
    KelDrvHandle block{};
    EXPECT_EQ(KelDrvLoad(0, "sampledrv", &block, 0), KEL_ERR_UNSAFE_DRIVER);
    EXPECT_NE(
        ErrorMessage(nullptr, KEL_ERR_UNSAFE_DRIVER).find(dir.Path() + ": a folder that other users can write to"),
        std::string::npos);

    // Sticky: nobody removes or renames a file that is not theirs, if root owns the folder.
    ASSERT_EQ(chmod(dir.Path().c_str(), 01777), 0);
    LoadedDriver sticky("sampledrv");
    // The folder belongs to the user running the test. The sticky bit helps only in a folder owned
    // by root, so the expected result depends on whether the test runs as root.
    EXPECT_EQ(sticky.Code(), geteuid() == 0 ? 0 : KEL_ERR_UNSAFE_DRIVER);
}

// ---- Files that the dynamic loader must not see -------------------------------------------

struct CutModuleCase {
    const char* what;
    std::function<uintmax_t(uintmax_t size)> cut;  // the size to keep of a module of `size` bytes
    const char* detail;
};

class CutModuleTest : public DriverTest, public ::testing::WithParamInterface<CutModuleCase> {};

TEST_P(CutModuleTest, IsRefusedBeforeTheLoaderMapsIt) {
    TempDriverDir dir;
    const std::string path = DriverPath(dir.Path(), "sampledrv");
    fs::copy_file(DriverPath(KELVANE_TEST_DRIVER_DIR, "sampledrv"), path);
    // The cut is made on a copy, and from the real size, so the cases hold for a module of
    // whatever length the build produces.
    fs::resize_file(path, GetParam().cut(fs::file_size(path)));
    ScopedEnv there("KELVANE_DRIVER_DIR", dir.Path().c_str());

    KelDrvHandle block{};
    // This has to be decided from the file alone. Mapping a cut file can succeed, and the process
    // then gets SIGBUS when it touches a page past the end.
    EXPECT_EQ(KelDrvLoad(0, "sampledrv", &block, 0), KEL_ERR_CANT_LOAD_DRIVER);
    EXPECT_TRUE(IsZeroed(block));
    EXPECT_NE(
        ErrorMessage(nullptr, KEL_ERR_CANT_LOAD_DRIVER).find(std::string("keldrv_sampledrv.so: ") + GetParam().detail),
        std::string::npos);
    EXPECT_FALSE(IsModuleLoaded(path));
}

// The first 64 bytes are a complete ELF header, so that case is recognised as ELF and fails
// because what the header points to is gone. An empty file has no ELF mark at all and gets the
// other text. The closing lambda turns the case name into the test name, so names may hold only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Sizes, CutModuleTest,
    ::testing::Values(CutModuleCase{"one_page", [](uintmax_t) { return 4096; }, "the file is cut short"},
                      CutModuleCase{"half", [](uintmax_t size) { return size / 2; }, "the file is cut short"},
                      CutModuleCase{"all_but_a_byte", [](uintmax_t size) { return size - 1; }, "the file is cut short"},
                      CutModuleCase{"only_the_file_header", [](uintmax_t) { return 64; }, "the file is cut short"},
                      CutModuleCase{"empty", [](uintmax_t) { return 0; }, "not an ELF shared object"}),
    [](const auto& param) { return std::string(param.param.what); });

TEST(DataRecordModuleTest, IsNeverLoadedSoItsConstructorsNeverRun) {
    ScopedEnv dir("KELVANE_DRIVER_DIR", KELVANE_TEST_BAD_DRIVER_DIR);
    // The module's constructor would set this variable in the test's own process. It is unset
    // first so that a value left by something else cannot be mistaken for it.
    ScopedEnv marker("KELVANE_TEST_CONSTRUCTED", nullptr);
    KelDrvHandle block{};
    EXPECT_EQ(KelDrvLoad(0, "datasym", &block, 0), KEL_ERR_EXEHDR_BAD);
    EXPECT_EQ(std::getenv("KELVANE_TEST_CONSTRUCTED"), nullptr);
}

// ---- A load racing with a swap of files ----------------------------------------------------

TEST(LoaderRaceTest, TheFileThatIsLoadedIsTheFileThatWasChecked) {
    // Two builds of "racer" take turns under the module's name while it is loaded again and again:
    // a sound one, and one that others may write to (refused) whose constructor marks that it ran.
    constexpr int kLoads = 300;
    TempDriverDir dir;
    const std::string sound = dir.Path() + "/sound.so", unsafe = dir.Path() + "/unsafe.so";
    // All the names lie in one folder because hard links and renames work only within one file
    // system.
    const std::string swapped = dir.Path() + "/next.so", module = DriverPath(dir.Path(), "racer");
    fs::copy_file(DriverPath(KELVANE_TEST_BAD_DRIVER_DIR, "racer"), sound);
    fs::copy_file(DriverPath(KELVANE_TEST_BAD_DRIVER_DIR, "racermarked"), unsafe);
    ASSERT_EQ(chmod(unsafe.c_str(), 0646), 0);
    ASSERT_EQ(link(sound.c_str(), module.c_str()), 0);
    ScopedEnv there("KELVANE_DRIVER_DIR", dir.Path().c_str());
    ScopedEnv marker("KELVANE_TEST_CONSTRUCTED", nullptr);

    std::atomic<bool> done{false};
    std::thread swapper([&] {
        // The first swap has to go to the other build. Renaming one hard link over another of the
        // same file does nothing and leaves both names, so the next link would fail on the
        // existing name and end the swapping. Strict alternation avoids that.
        for (bool toUnsafe = true; !done.load(); toUnsafe = !toUnsafe) {
            if (link((toUnsafe ? unsafe : sound).c_str(), swapped.c_str()) != 0) break;
            // A rename replaces the name in one step, so the module's path exists at every moment
            // and no load can end in not found.
            if (rename(swapped.c_str(), module.c_str()) != 0) break;
        }
    });
    int loaded = 0, refused = 0;
    for (int round = 0; round < kLoads; ++round) {
        KelDrvHandle block{};
        const int32_t code = KelDrvLoad(0, "racer", &block, 0);
        if (code == 0) ++loaded;
        if (code == KEL_ERR_UNSAFE_DRIVER) ++refused;
        // A refused load leaves the block zeroed and unloading such a block is ignored, so both
        // outcomes can share this call.
        KelDrvUnload(&block);
    }
    done = true;
    swapper.join();
    // Each of the 300 loads has to end in one of two ways, loaded or refused as unsafe. A third
    // code would mean that a load saw a mixture of the two files.
    EXPECT_EQ(loaded + refused, kLoads);
    // The marker proves the point: had the loader checked the sound file and then opened the path
    // again, the other build's constructor could have run.
    EXPECT_EQ(std::getenv("KELVANE_TEST_CONSTRUCTED"), nullptr) << loaded << " loads, " << refused << " refused";
}

TEST_F(LoaderTest, AFileThatIsNoSharedObjectCannotBeLoaded) {
    TempDriverDir dir;
    std::ofstream(DriverPath(dir.Path(), "garbage")) << "not a shared object\n";
    ScopedEnv there("KELVANE_DRIVER_DIR", dir.Path().c_str());
    KelDrvHandle block{};
    EXPECT_EQ(KelDrvLoad(0, "garbage", &block, 0), KEL_ERR_CANT_LOAD_DRIVER);
    // The detail is the dynamic loader's own text, which names the file.
    EXPECT_NE(ErrorMessage(nullptr, KEL_ERR_CANT_LOAD_DRIVER).find("keldrv_garbage.so"), std::string::npos);
}

// ---- Modules whose record is wrong --------------------------------------------------------

struct BadModuleCase {
    const char* name;
    int32_t code;
    const char* detail;  // what the detail text says about the record
};

class BadModuleTest : public ::testing::TestWithParam<BadModuleCase> {
protected:
    // As a member, the override lasts for the whole test body, including the messages read after
    // the load.
    ScopedEnv m_DriverDir{"KELVANE_DRIVER_DIR", KELVANE_TEST_BAD_DRIVER_DIR};
};

TEST_P(BadModuleTest, IsRefusedWithTheRightCodeAndDetailAndClosedAgain) {
    const BadModuleCase& bad = GetParam();
    KelDrvHandle block{};
    EXPECT_EQ(KelDrvLoad(0, bad.name, &block, 0), bad.code);
    EXPECT_TRUE(IsZeroed(block));
    // Some of these modules are refused before they are mapped and some after, such as the one
    // that refuses to open. Either way none may stay loaded.
    EXPECT_FALSE(IsModuleLoaded(DriverPath(KELVANE_TEST_BAD_DRIVER_DIR, bad.name)));

    const std::string message = ErrorMessage(nullptr, bad.code);
    // ErrorText reduces a packed code to its number, so this prefix test also fits the case whose
    // code carries a detail.
    EXPECT_EQ(message.rfind(keldflt::ErrorText(bad.code) + ": ", 0), 0u) << message;
    EXPECT_NE(message.find(bad.detail), std::string::npos) << message;

    std::array<char16_t, 256> wide{};
    EXPECT_EQ(KelDrvGetErrorUnicode(nullptr, nullptr, bad.code, wide.data(), static_cast<int32_t>(wide.size())), 0);
    // Each ASCII character takes one unit in UTF-16, so equal lengths show that the wide text was
    // not cut or expanded.
    EXPECT_EQ(std::u16string(wide.data()).size(), message.size());  // the same ASCII text
}

// The ABI cases show how versions are compared: another major is refused with KEL_ERR_VERSION,
// while a newer minor, 1.1 against 1.0, has its own code. In the disagree case both records are
// well formed and differ only in size, 40 bytes against 32, which is enough for a refusal.
INSTANTIATE_TEST_SUITE_P(
    Records, BadModuleTest,
    ::testing::Values(
        BadModuleCase{"badabi", KEL_ERR_VERSION, "keldrv_badabi.so: ABI major 2, library supports 1"},
        BadModuleCase{"newminor", KEL_ERR_VERSION128, "keldrv_newminor.so: ABI 1.1, library supports up to 1.0"},
        BadModuleCase{"badname", KEL_ERR_NAME, "module record names driver \"someoneelse\""},
        BadModuleCase{"nosym", KEL_ERR_EXEHDR_BAD, "no module record (symbol kel_driver_module)"},
        BadModuleCase{"datasym", KEL_ERR_EXEHDR_BAD, "the module record symbol kel_driver_module is not a function"},
        BadModuleCase{"smallrec", KEL_ERR_EXEHDR_BAD, "module record of 8 bytes"},
        BadModuleCase{"noentry", KEL_ERR_EXEHDR_BAD, "module record has no entry"},
        BadModuleCase{"noresources", KEL_ERR_EXEHDR_BAD,
                      "keldrv_noresources.so: the module carries no resource record"},
        BadModuleCase{"oldresources", KEL_ERR_EXEHDR_BAD,
                      "keldrv_oldresources.so: its resource record carries no module record (section "
                      ".kelvane_resources, format 3 expected)"},
        BadModuleCase{"disagree", KEL_ERR_EXEHDR_BAD,
                      "its module record (ABI 1.0, 40 bytes, driver \"disagree\") differs from the one in its resource "
                      "record (ABI 1.0, 32 bytes, driver \"disagree\")"},
        // A packed refusal of KEL_DRV_OPEN: the detail is the driver's own description.
        BadModuleCase{"refuseopen", KEL_PACK_ERROR(KEL_ERR_NODEV, 3),
                      "keldrv_refuseopen.so: No sample device is connected"}),
    [](const ::testing::TestParamInfo<BadModuleCase>& param) { return std::string(param.param.name); });

TEST(BadModulePackedRefusalTest, IsExplainedToTheBridgeAskingWithThePlainCode) {
    // Without a driver, the bridge asks for the plain form of a packed code.
    ScopedEnv dir("KELVANE_DRIVER_DIR", KELVANE_TEST_BAD_DRIVER_DIR);
    KelDrvHandle block{};
    // The load returns the code with detail 3 packed in, but the question below uses the plain
    // number. The stored detail therefore has to be matched by the reduced number; comparing whole
    // codes would lose the driver's own description.
    ASSERT_EQ(KelDrvLoad(0, "refuseopen", &block, 0), KEL_PACK_ERROR(KEL_ERR_NODEV, 3));
    EXPECT_NE(ErrorMessage(nullptr, KEL_ERR_NODEV).find("No sample device is connected"), std::string::npos);
}

}  // namespace
