/*
 * Checks that an ini-style configuration store gives back what was put into it, keeps everything
 * else in the file when it is rewritten, and reports what it cannot read or write. EnvPut and
 * EnvGet find the file through the KELVANE_CONFIG environment variable, so the fixture sets it
 * before a test and unsets it afterwards. Many tests compare the raw bytes on disk as well as the
 * values, since a correct value can hide a damaged file. Where several writers matter, the tests
 * fork real processes.
 */
#include "EnvStore.h"

#include <keldfltn/keldfltn.h>

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>

namespace keldflt {
namespace {

namespace fs = std::filesystem;

// Reads in binary so that carriage returns and a byte order mark are compared as they stand. A
// file that cannot be opened gives an empty string.
std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Every test works on a store of its own in a fresh folder, named by KELVANE_CONFIG.
class EnvStoreTest : public ::testing::Test {
protected:
    void SetUp() override {
        const auto* test = ::testing::UnitTest::GetInstance()->current_test_info();
        std::string name = test->name();
        std::replace(name.begin(), name.end(), '/', '_');  // parameterised tests: "Name/0"
        // The process id and the test name keep test programs that run at the same time out of
        // each other's folders.
        m_Root = fs::temp_directory_path() / ("kel_envstore_" + std::to_string(::getpid()) + "_" + name);
        // Clears what a killed run with the same process id may have left behind.
        fs::remove_all(m_Root);
        fs::create_directories(m_Root);
        // The config folder is deliberately not created: the first EnvPut has to make it, and a
        // read must not.
        m_Store = m_Root / "config" / "keldflt.ini";
        ::setenv("KELVANE_CONFIG", m_Store.c_str(), 1);
    }
    void TearDown() override {
        ::unsetenv("KELVANE_CONFIG");
        // AFailedWriteReportsPutEnvAndKeepsTheOldFile takes away write permission, without which
        // the files inside could not be removed. Errors are ignored because some tests never
        // create this folder.
        fs::permissions(m_Root / "config", fs::perms::owner_all, fs::perm_options::replace, m_IgnoredError);
        fs::remove_all(m_Root, m_IgnoredError);
    }

    // Writes the text directly, without EnvPut, so a test can start from bytes that EnvPut itself
    // would not produce.
    void WriteStore(const std::string& text) const {
        fs::create_directories(m_Store.parent_path());
        std::ofstream(m_Store, std::ios::binary | std::ios::trunc) << text;
    }

    fs::path m_Root;
    fs::path m_Store;
    std::error_code m_IgnoredError;
};

TEST_F(EnvStoreTest, ReadsBackWhatItWroteExactly) {
    ASSERT_EQ(EnvPut("Scanner", "Driver", "virtscan"), KEL_SUCCESS);
    ASSERT_EQ(EnvPut("virtscan", "Setup", "  two spaces; a=b # not a comment  "), KEL_SUCCESS);
    // The literal is split because a hex escape takes in every hex digit that follows: "\x9Fe"
    // would be read as one escape and not as a byte and the letter e.
    ASSERT_EQ(EnvPut("virtscan", "Title",
                     "Gr\xC3\xBC\xC3\x9F"
                     "e"),
              KEL_SUCCESS);
    ASSERT_EQ(EnvPut("virtscan", "Empty", ""), KEL_SUCCESS);
    // A second write to the same entry replaces its value.
    ASSERT_EQ(EnvPut("Scanner", "Driver", "other"), KEL_SUCCESS);

    EXPECT_EQ(EnvGet("Scanner", "Driver"), "other");
    EXPECT_EQ(EnvGet("virtscan", "Setup"), "  two spaces; a=b # not a comment  ");
    EXPECT_EQ(EnvGet("virtscan", "Title"),
              "Gr\xC3\xBC\xC3\x9F"
              "e");
    EXPECT_EQ(EnvGet("virtscan", "Empty"), "");
    // An absent entry reads as an empty string, so through EnvGet it looks the same as the entry
    // Empty, which is stored without a value.
    EXPECT_EQ(EnvGet("virtscan", "Driver"), "") << "entries belong to their section";

    // A folder and a file that EnvPut creates are open to their owner only: 0700 and 0600.
    EXPECT_EQ(fs::status(m_Store.parent_path()).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(m_Store).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(EnvStoreTest, AMissingStoreReadsEmptyAndIsNotCreatedByReading) {
    // A missing store is no error: the answer is an empty string, while a store that cannot be
    // read gives nullopt.
    EXPECT_EQ(EnvGet("Scanner", "Driver"), "");
    EXPECT_FALSE(fs::exists(m_Store.parent_path()));
}

TEST_F(EnvStoreTest, MatchesSectionsAndEntriesIgnoringAsciiCase) {
    ASSERT_EQ(EnvPut("Scanner", "Driver", "Virtscan"), KEL_SUCCESS);
    EXPECT_EQ(EnvGet("SCANNER", "driver"), "Virtscan");
    ASSERT_EQ(EnvPut("scanner", "DRIVER", "second"), KEL_SUCCESS);
    // The second write must find the existing entry despite the different case. Otherwise the file
    // would hold two entries, and which one counts would depend on the reader.
    EXPECT_EQ(ReadFile(m_Store), "[Scanner]\nDriver=second\n") << "one entry, spelt as first written";
}

TEST_F(EnvStoreTest, RewritingKeepsCommentsUnknownLinesAndOrder) {
    // Mixes line endings, comments, a value with outer spaces and a last line without a newline,
    // all of which a rewrite could easily normalise or drop.
    WriteStore(
        "; configuration of the drivers\n"
        "[Scanner]\n"
        "Driver=virtscan\n"
        "# chosen by the installer\n"
        "Model=A4\n"
        "\n"
        "[virtscan]\n"
        "Level=2\r\n"
        "Setup=  spaced  \n"
        "junk line without equals");
    // An existing entry is changed on its own line, so the comment above it keeps its place.
    ASSERT_EQ(EnvPut("scanner", "model", "A3"), KEL_SUCCESS);
    // A new entry goes after the last entry of its section and before the blank line, so the gap
    // between sections survives.
    ASSERT_EQ(EnvPut("Scanner", "Port", "usb"), KEL_SUCCESS);
    // A new section goes to the end after a blank line. The junk line first receives its missing
    // newline, or the header would be joined to it.
    ASSERT_EQ(EnvPut("Other", "X", "1"), KEL_SUCCESS);

    EXPECT_EQ(ReadFile(m_Store),
              "; configuration of the drivers\n"
              "[Scanner]\n"
              "Driver=virtscan\n"
              "# chosen by the installer\n"
              "Model=A3\n"
              "Port=usb\n"
              "\n"
              "[virtscan]\n"
              "Level=2\r\n"
              "Setup=  spaced  \n"
              "junk line without equals\n"
              "\n"
              "[Other]\n"
              "X=1\n");
    // The carriage return stays in the file but is not part of the value.
    EXPECT_EQ(EnvGet("virtscan", "Level"), "2");
    EXPECT_EQ(EnvGet("virtscan", "Setup"), "  spaced  ");
}

struct BadWrite {
    const char* what;
    std::string section;
    std::string entry;
    std::string value;
};

class EnvStoreRefuses : public EnvStoreTest, public ::testing::WithParamInterface<BadWrite> {};

// A valid store is written first, so there are bytes that a refused write could damage.
TEST_P(EnvStoreRefuses, ABadNameOrValueAndLeavesTheFileAsItWas) {
    ASSERT_EQ(EnvPut("Scanner", "Driver", "virtscan"), KEL_SUCCESS);
    const std::string before = ReadFile(m_Store);
    EXPECT_EQ(EnvPut(GetParam().section, GetParam().entry, GetParam().value), KEL_ERR_PARAM) << GetParam().what;
    EXPECT_EQ(ReadFile(m_Store), before) << GetParam().what;
}

// Each name or value would change meaning when read back. A line break would split the entry,
// "Dri=ver" would end its name at the first equals sign, and "[Driver" with the value "x]" would
// become the line "[Driver=x]", which looks like a section header.
INSTANTIATE_TEST_SUITE_P(Writes, EnvStoreRefuses,
                         ::testing::Values(BadWrite{"LF in the value", "Scanner", "Driver", "a\nb"},
                                           BadWrite{"CR in the value", "Scanner", "Driver", "a\rb"},
                                           BadWrite{"LF in the entry", "Scanner", "Dri\nver", "x"},
                                           BadWrite{"CR in the section", "Scan\rner", "Driver", "x"},
                                           BadWrite{"'=' in the entry", "Scanner", "Dri=ver", "x"},
                                           BadWrite{"']' in the section", "Scan]ner", "Driver", "x"},
                                           BadWrite{"empty section", "", "Driver", "x"},
                                           BadWrite{"empty entry", "Scanner", "", "x"},
                                           BadWrite{"entry read back as a comment", "Scanner", ";Driver", "x"},
                                           BadWrite{"entry read back as a hash comment", "Scanner", "#Driver", "x"},
                                           BadWrite{"entry read back as a section", "Scanner", "[Driver", "x]"}));

TEST_F(EnvStoreTest, AFailedWriteReportsPutEnvAndKeepsTheOldFile) {
    if (::geteuid() == 0) GTEST_SKIP() << "root writes into read-only folders";
    ASSERT_EQ(EnvPut("Scanner", "Driver", "virtscan"), KEL_SUCCESS);
    const std::string before = ReadFile(m_Store);
    // Only the folder loses write permission; the file itself stays writable. EnvPut must
    // therefore report failure and not fall back to overwriting the file in place, where an
    // interruption could leave half a store.
    fs::permissions(m_Store.parent_path(), fs::perms::owner_read | fs::perms::owner_exec, fs::perm_options::replace);

    EXPECT_EQ(EnvPut("Scanner", "Driver", "other"), KEL_ERR_PUTENV);
    EXPECT_EQ(ReadFile(m_Store), before);
    EXPECT_EQ(EnvGet("Scanner", "Driver"), "virtscan");
}

// Each write reads the whole file and replaces it, so two writers without mutual exclusion could
// each save a copy that lacks the other's entry.
TEST_F(EnvStoreTest, TwoProcessesWritingAtOnceLoseNoEntry) {
    constexpr int kEntries = 100;
    const auto writeEntries = [](const std::string& prefix) {
        int failures = 0;
        for (int i = 0; i < kEntries; ++i) {
            const std::string name = prefix + std::to_string(i);
            if (EnvPut("Race", name, "value of " + name) != KEL_SUCCESS) ++failures;
        }
        return failures;
    };
    pid_t children[2] = {};
    // Both children are started before either is waited for, so that their writes overlap.
    for (int child = 0; child < 2; ++child) {
        children[child] = ::fork();
        ASSERT_GE(children[child], 0);
        // _exit ends the child without running the exit handlers or the remaining tests inherited
        // from the parent. The exit status is all it reports: 0 when every write succeeded.
        if (children[child] == 0) ::_exit(writeEntries("p" + std::to_string(child) + "_") == 0 ? 0 : 1);
    }
    for (const pid_t child : children) {
        int status = 0;
        ASSERT_EQ(::waitpid(child, &status, 0), child);
        // Checks WIFEXITED first because the exit status has no meaning for a child ended by a
        // signal.
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // The prefixes keep the names apart, p0_0 to p0_99 and p1_0 to p1_99, so all 200 entries must
    // be present.
    for (int child = 0; child < 2; ++child) {
        for (int i = 0; i < kEntries; ++i) {
            const std::string name = "p" + std::to_string(child) + "_" + std::to_string(i);
            EXPECT_EQ(EnvGet("Race", name), "value of " + name);
        }
    }
}

// ---- Stores that are no ordinary file -----------------------------------------------------

struct UnreadableStore {
    // Also becomes the test name, with spaces turned into underscores, so it must be unique and
    // otherwise hold only letters, digits and underscores.
    const char* what;
    std::function<fs::path(const fs::path& folder)> make;  // makes the store, answers its path
    // The reason alone; the test puts the path and a colon before it.
    const char* detail;
};

class EnvStoreUnreadable : public EnvStoreTest, public ::testing::WithParamInterface<UnreadableStore> {};

TEST_P(EnvStoreUnreadable, FailsAtOnceAndSaysWhy) {
    // Replaces the path set by SetUp. The stores are made under m_Root, so TearDown removes them;
    // the device is merely named.
    const fs::path store = GetParam().make(m_Root);
    ::setenv("KELVANE_CONFIG", store.c_str(), 1);
    const std::string detail = store.string() + ": " + GetParam().detail;

    // nullopt tells a failed read from an entry that is absent, which would give an empty string.
    EXPECT_EQ(EnvGet("Scanner", "Driver"), std::nullopt);
    EXPECT_EQ(StoreFailureDetail(KEL_ERR_GETENV), detail);
    EXPECT_EQ(EnvPut("Scanner", "Driver", "x"), KEL_ERR_PUTENV);
    EXPECT_EQ(StoreFailureDetail(KEL_ERR_PUTENV), detail);
    EXPECT_EQ(StoreFailureDetail(KEL_ERR_GETENV), std::nullopt) << "the detail belongs to the last call";
    // The oversized store is a regular file, for which this test makes no demand about a lock
    // file.
    if (!fs::is_regular_file(store)) {
        EXPECT_FALSE(fs::exists(store.string() + ".lock")) << "nothing is created beside it";
    }
}

INSTANTIATE_TEST_SUITE_P(
    Stores, EnvStoreUnreadable,
    ::testing::Values(UnreadableStore{"endless device", [](const fs::path&) { return fs::path("/dev/zero"); },
                                      "not a regular file"},
                      UnreadableStore{"fifo",
                                      [](const fs::path& folder) {
                                          const fs::path fifo = folder / "fifo.ini";
                                          // Opening a FIFO for reading normally blocks until a
                                          // writer appears, and none ever does here, so a store
                                          // that opened it that way would hang the test.
                                          EXPECT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
                                          return fifo;
                                      },
                                      "not a regular file"},
                      UnreadableStore{"folder",
                                      [](const fs::path& folder) {
                                          fs::create_directory(folder / "folder.ini");
                                          return folder / "folder.ini";
                                      },
                                      "not a regular file"},
                      UnreadableStore{"one byte past the limit",
                                      [](const fs::path& folder) {
                                          const fs::path big = folder / "big.ini";
                                          std::ofstream(big) << "[Scanner]\n";
                                          // Extends the file to 1048577 bytes, one more than the
                                          // limit, without writing them out.
                                          fs::resize_file(big, (1u << 20) + 1);
                                          return big;
                                      },
                                      "larger than the limit of the configuration store, 1048576 bytes"}),
    [](const auto& param) {
        std::string name = param.param.what;
        std::replace(name.begin(), name.end(), ' ', '_');
        return name;
    });

TEST_F(EnvStoreTest, AStoreAtTheLimitIsStillRead) {
    WriteStore("[Scanner]\nDriver=virtscan\n");
    // Exactly 1048576 bytes, so the limit itself is still allowed.
    fs::resize_file(m_Store, 1u << 20);  // NULs after the entries: a line of their own
    EXPECT_EQ(EnvGet("Scanner", "Driver"), "virtscan");
}

// ---- Replacing the store ------------------------------------------------------------------

TEST_F(EnvStoreTest, AStoreThatIsALinkIsWrittenThroughToItsTarget) {
    const fs::path target = m_Root / "elsewhere" / "real.ini";
    fs::create_directories(target.parent_path());
    std::ofstream(target) << "[Scanner]\nDriver=virtscan\n";
    fs::create_directories(m_Store.parent_path());
    // The target is relative to the folder of the link, not to the working directory: from config
    // it leads up to m_Root and down into elsewhere.
    fs::create_symlink("../elsewhere/real.ini", m_Store);

    ASSERT_EQ(EnvPut("Scanner", "Model", "A4"), KEL_SUCCESS);
    // Renaming a new file over the link's own path would pass the value checks but turn the link
    // into a regular file and leave the target stale.
    EXPECT_TRUE(fs::is_symlink(m_Store));
    EXPECT_EQ(ReadFile(target), "[Scanner]\nDriver=virtscan\nModel=A4\n");
    EXPECT_EQ(EnvGet("Scanner", "Model"), "A4");
}

TEST_F(EnvStoreTest, ALinkToAStoreNotYetWrittenCreatesItsTarget) {
    const fs::path target = m_Root / "real.ini";
    fs::create_directories(m_Store.parent_path());
    // The link dangles at first. A check that follows links reports no file here, yet the write
    // must still go to the target and leave the link alone.
    fs::create_symlink(target, m_Store);
    ASSERT_EQ(EnvPut("Scanner", "Driver", "virtscan"), KEL_SUCCESS);
    EXPECT_TRUE(fs::is_symlink(m_Store));
    EXPECT_EQ(ReadFile(target), "[Scanner]\nDriver=virtscan\n");
}

TEST_F(EnvStoreTest, ARewrittenStoreKeepsItsPermissions) {
    WriteStore("[Scanner]\nDriver=virtscan\n");
    // 0640 differs from the 0600 of a newly created store, so the mode has to be carried over from
    // the old file.
    const fs::perms shared = fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read;
    fs::permissions(m_Store, shared, fs::perm_options::replace);
    ASSERT_EQ(EnvPut("Scanner", "Driver", "other"), KEL_SUCCESS);
    EXPECT_EQ(fs::status(m_Store).permissions() & fs::perms::all, shared);
}

TEST_F(EnvStoreTest, TemporaryFilesOfKilledWritersAreRemovedAndThoseOfLiveOnesKept) {
    const pid_t dead = ::fork();
    ASSERT_GE(dead, 0);
    if (dead == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(dead, nullptr, 0), dead);  // its pid names no process any more
    WriteStore("[Scanner]\nDriver=virtscan\n");
    // The name holds the writer's process id, which is how a later write can tell an abandoned
    // file from one in use.
    const auto temporary = [&](pid_t writer) {
        return fs::path(m_Store.string() + ".tmp." + std::to_string(writer) + ".0");
    };
    std::ofstream(temporary(dead)) << "half a store";
    // The parent process is alive while the test runs, so its id stands for a writer that has not
    // finished.
    std::ofstream(temporary(::getppid())) << "a writer still at work";
    // The suffix is not a process id, so the file must be left alone even though the start of its
    // name matches.
    const fs::path unrelated = m_Store.string() + ".tmp.notapid";
    std::ofstream(unrelated) << "not ours";

    ASSERT_EQ(EnvPut("Scanner", "Driver", "other"), KEL_SUCCESS);
    EXPECT_FALSE(fs::exists(temporary(dead)));
    EXPECT_TRUE(fs::exists(temporary(::getppid())));
    EXPECT_TRUE(fs::exists(unrelated));
}

TEST_F(EnvStoreTest, AByteOrderMarkIsSkippedWhenReadingAndKeptWhenWriting) {
    // If the three bytes of the mark were taken as text, the first line would not begin with a
    // bracket and the Scanner section would not be found.
    WriteStore("\xEF\xBB\xBF[Scanner]\nDriver=virtscan\n");
    EXPECT_EQ(EnvGet("Scanner", "Driver"), "virtscan");
    ASSERT_EQ(EnvPut("Scanner", "Driver", "other"), KEL_SUCCESS);
    EXPECT_EQ(ReadFile(m_Store), "\xEF\xBB\xBF[Scanner]\nDriver=other\n");
}

TEST(EnvStorePath, FollowsTheOverrideThenTheConfigFolderThenHome) {
    // Copies the value because a later setenv may invalidate the pointer from getenv. nullopt
    // marks a variable that was not set, as distinct from an empty one.
    const auto keep = [](const char* name) {
        const char* value = std::getenv(name);
        return value ? std::optional<std::string>(value) : std::nullopt;
    };
    const auto restore = [](const char* name, const std::optional<std::string>& value) {
        if (value) {
            ::setenv(name, value->c_str(), 1);
        } else {
            ::unsetenv(name);
        }
    };
    const auto config = keep("KELVANE_CONFIG");
    const auto xdg = keep("XDG_CONFIG_HOME");
    const auto home = keep("HOME");

    ::setenv("KELVANE_CONFIG", "/tmp/own.ini", 1);
    ::setenv("XDG_CONFIG_HOME", "/xdg", 1);
    ::setenv("HOME", "/home/someone", 1);
    // All three variables are set, so this shows that the override comes first; each step below
    // disables the current winner to reach the next.
    EXPECT_EQ(EnvStorePath(), fs::path("/tmp/own.ini"));
    ::unsetenv("KELVANE_CONFIG");
    EXPECT_EQ(EnvStorePath(), fs::path("/xdg/kelvane/keldflt.ini"));
    ::setenv("XDG_CONFIG_HOME", "relative/is/ignored", 1);
    // A relative XDG_CONFIG_HOME counts as unset, so the path falls back to .config under HOME.
    EXPECT_EQ(EnvStorePath(), fs::path("/home/someone/.config/kelvane/keldflt.ini"));

    // The checks above use EXPECT, which does not leave the test on failure, so the environment is
    // put back for later tests either way.
    restore("KELVANE_CONFIG", config);
    restore("XDG_CONFIG_HOME", xdg);
    restore("HOME", home);
}

}  // namespace
}  // namespace keldflt
