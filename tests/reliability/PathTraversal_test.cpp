// Driver names and driver folders that could reach outside the driver directory, and driver
// packages and install targets that could reach outside their folders: each is refused before the
// loader or the installer touches a file. A child process loads the driver or runs the installation
// under strace, which records every file call; between the child's two marker calls there must be
// none, apart from what an installation must read of its package (its manifest) to judge it.
#include "ReliabilitySupport.h"

#include <keldfltn/keldfltn.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <set>
#include <string>
#include <vector>

using namespace Kelvane::Reliability;

namespace {

struct TraversalCase {
    const char* what;
    std::string folder;  // KELVANE_DRIVER_DIR ("" for the build's drivers)
    std::string name;
    int32_t code;
};

void PrintTo(const TraversalCase& c, std::ostream* out) { *out << c.what; }

// The file calls the child made between its markers, and the code its load answered.
struct Traced {
    std::vector<std::string> calls;
    int32_t code = 1;
    bool traced = false;  // the log holds the markers: strace could trace the child
};

std::string SelfPath() {
    char path[4096] = {};
    const ssize_t n = readlink("/proc/self/exe", path, sizeof path - 1);
    return n > 0 ? std::string(path, size_t(n)) : std::string();
}

// Which traced calls count: those that name a path or open a descriptor, unless they touch only
// the `allowed` folders (or files beneath them) or the one `file`. A call on a descriptor alone
// (read, write, fstat, close) names no file; the sanitizers' runtime writes to a pipe of its own,
// for example. A path relative to a descriptor (openat(fd, "name")) is allowed when the descriptor
// was opened on an allowed path.
class FileCalls {
public:
    FileCalls(std::vector<std::string> allowed, std::string file)
        : m_Allowed(std::move(allowed)), m_File(std::move(file)) {}

    bool Counts(const std::string& line) {
        // "<pid> name(first, second, ...) = result"
        const size_t open = line.find('(');
        if (open == std::string::npos) return false;
        const size_t space = line.rfind(' ', open);
        const size_t nameAt = space == std::string::npos ? 0 : space + 1;
        const std::string call = line.substr(nameAt, open - nameAt);
        const size_t firstEnd = line.find_first_of(",)", open);
        const std::string first = line.substr(open + 1, firstEnd - open - 1);
        const bool onDescriptor = !first.empty() && std::all_of(first.begin(), first.end(), ::isdigit);
        const bool opens = call.find("open") != std::string::npos;

        std::optional<std::string> path;  // the path the call names, if it names one
        if (!onDescriptor && line.compare(open + 1, 1, "\"") == 0) {
            path = Quoted(line, open + 1);
        } else if (line.compare(firstEnd, 3, ", \"") == 0 && (first == "AT_FDCWD" || IsRelativeCall(call))) {
            path = Quoted(line, firstEnd + 2);
            if (path->empty()) path.reset();  // AT_EMPTY_PATH: the descriptor itself
        }
        if (!path) {
            if (onDescriptor && call == "close") m_Fds.erase(first);
            return opens && !(onDescriptor && m_Fds.count(first) != 0);
        }
        const bool allowed = onDescriptor ? m_Fds.count(first) != 0 : Allowed(*path);
        const size_t result = line.rfind(" = ");
        if (allowed && opens && result != std::string::npos &&
            std::isdigit(static_cast<unsigned char>(line[result + 3])))
            m_Fds.insert(line.substr(result + 3, line.find(' ', result + 3) - result - 3));
        return !allowed;
    }

private:
    // Calls that take a descriptor of a folder and a path relative to it.
    static bool IsRelativeCall(const std::string& call) {
        return call == "statx" || call == "openat2" || (call.size() > 2 && call.compare(call.size() - 2, 2, "at") == 0);
    }

    static std::string Quoted(const std::string& line, size_t quote) {
        return line.substr(quote + 1, line.find('"', quote + 1) - quote - 1);
    }

    bool Allowed(const std::string& path) const {
        return (!m_File.empty() && path == m_File) ||
               std::any_of(m_Allowed.begin(), m_Allowed.end(), [&](const std::string& folder) {
                   return path == folder || path.rfind(folder + "/", 0) == 0;
               });
    }

    std::vector<std::string> m_Allowed;
    std::string m_File;
    std::set<std::string> m_Fds;  // opened on allowed paths
};

#ifdef KELVANE_STRACE
// Runs `reliability_tests <probe> <first> <second>` under strace; counts the file calls between the
// markers that touch anything but the `allowed` folders and `allowedFile`.
Traced Trace(const char* probe, const std::string& first, const std::string& second,
             std::vector<std::string> allowed = {}, std::string allowedFile = {}) {
    const std::string log = ::testing::TempDir() + "/kelvane-trace-" + std::to_string(getpid()) + ".txt";
    const ChildResult child = RunInChild([&](int fd) {
        dup2(fd, STDOUT_FILENO);  // the probe prints its code there
        // The leak checker of a sanitizer build cannot run under ptrace; the probe ends at once anyway.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        execl(KELVANE_STRACE, "strace", "-f", "-qq", "-e", "trace=%file,%desc", "-o", log.c_str(), SelfPath().c_str(),
              probe, first.c_str(), second.c_str(), static_cast<char*>(nullptr));
        return 127;  // strace could not be started
    });
    Traced traced;
    traced.code = static_cast<int32_t>(std::strtol(child.report.c_str(), nullptr, 10));
    std::ifstream in(log);
    FileCalls files(std::move(allowed), std::move(allowedFile));
    bool between = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("/kelvane-probe/begin") != std::string::npos)
            between = traced.traced = true;
        else if (line.find("/kelvane-probe/end") != std::string::npos)
            between = false;
        else if (between && files.Counts(line))
            traced.calls.push_back(line);
    }
    std::remove(log.c_str());
    return traced;
}
#endif

std::vector<TraversalCase> Cases() {
    const std::string drivers = KELVANE_TEST_DRIVER_DIR;
    std::vector<TraversalCase> cases;
    for (const char* name : {"../sampledrv", "..", ".", "/etc/passwd", "sub/sampledrv", "sampledrv/", "./sampledrv",
                             "..\\sampledrv", "sampledrv.so", "keldrv_sampledrv.so", "~root", "sample drv",
                             "sampledrv\n", "%2e%2e%2fsampledrv", "caf\xc3\xa9", "\xc0\xae\xc0\xae", ""})
        cases.push_back({*name != '\0' ? name : "the empty name", drivers, name, KEL_ERR_IMPROPER_PATH});
    cases.push_back({"a name of 65 characters", drivers, std::string(65, 'a'), KEL_ERR_IMPROPER_PATH});
    cases.push_back({"a name of 4096 characters", drivers, std::string(4096, 'a'), KEL_ERR_IMPROPER_PATH});
    return cases;
}

// Folders from the environment that would make the load depend on the current directory.
std::vector<TraversalCase> FolderCases() {
    return {{"relative folder", "drivers", "sampledrv", KEL_ERR_IMPROPER_PATH},
            {"dot", ".", "sampledrv", KEL_ERR_IMPROPER_PATH},
            {"dot-dot", "../drivers", "sampledrv", KEL_ERR_IMPROPER_PATH}};
}

class DriverNameTraversal : public ::testing::TestWithParam<TraversalCase> {};
class DriverFolderTraversal : public ::testing::TestWithParam<TraversalCase> {};

// The name as a figure line can show it: bytes outside printable ASCII as \xNN.
std::string Shown(const std::string& text) {
    std::string shown;
    char hex[8];
    for (const char ch : text) {
        const auto byte = static_cast<unsigned char>(ch);
        if (byte >= 0x20 && byte < 0x7F) {
            shown.push_back(ch);
        } else {
            std::snprintf(hex, sizeof hex, "\\x%02X", byte);
            shown += hex;
        }
    }
    return shown;
}

void Check(const TraversalCase& c) {
#ifdef KELVANE_STRACE
    const Traced traced = Trace("--probe-load", c.folder, c.name);
    if (!traced.traced) GTEST_SKIP() << "strace cannot trace a child here";
    EXPECT_EQ(traced.code, c.code);
    EXPECT_TRUE(traced.calls.empty()) << "first file call: " << (traced.calls.empty() ? "" : traced.calls.front());
    Figure("traversal | %s | %d | %zu file calls", Shown(c.what).c_str(), traced.code, traced.calls.size());
#else
    (void)c;
    GTEST_SKIP() << "strace is not installed";
#endif
}

}  // namespace

// ---- Driver packages and install targets ----------------------------------------------------

namespace {

namespace fs = std::filesystem;

// The scratch folder of the installation cases: a sound package of sampledrv, packages whose
// manifest names a driver or a module file that leads out of the package, a target folder, a
// folder outside it and a symbolic link to that folder.
const fs::path& Scratch() {
    static const fs::path scratch = fs::path(::testing::TempDir()) / ("kelvane-install-" + std::to_string(getpid()));
    return scratch;
}

const char* const kSoundManifest = "name = sampledrv\nversion = 1.2.3.4\nmodule = keldrv_sampledrv.so\n";

struct HostileManifest {
    const char* package;
    const char* manifest;
};
const HostileManifest kHostileManifests[] = {
    {"name-dotdot", "name = ../sampledrv\nversion = 1.2.3.4\nmodule = keldrv_sampledrv.so\n"},
    {"name-absolute", "name = /etc/passwd\nversion = 1.2.3.4\nmodule = keldrv_sampledrv.so\n"},
    {"name-slash", "name = sub/sampledrv\nversion = 1.2.3.4\nmodule = keldrv_sampledrv.so\n"},
    {"module-dotdot", "name = sampledrv\nversion = 1.2.3.4\nmodule = ../sound/keldrv_sampledrv.so\n"},
    {"module-absolute", "name = sampledrv\nversion = 1.2.3.4\nmodule = /etc/passwd\n"},
    {"module-hidden", "name = sampledrv\nversion = 1.2.3.4\nmodule = .keldrv_sampledrv.so\n"},
};

void MakePackage(const fs::path& folder, const std::string& manifest) {
    fs::create_directories(folder);
    std::ofstream(folder / "kelvane-driver.manifest") << manifest;
    fs::copy_file(fs::path(KELVANE_TEST_DRIVER_DIR) / "keldrv_sampledrv.so", folder / "keldrv_sampledrv.so",
                  fs::copy_options::overwrite_existing);
}

struct InstallCase {
    std::string what;
    std::string package;
    std::string target;  // "" for the default folder
    int32_t code;
    std::vector<std::string> allowed;  // folders the installation may read to judge the package
    std::string allowedFile;           // the one other file it may open (and fail to)
};

void PrintTo(const InstallCase& c, std::ostream* out) { *out << c.what; }

std::vector<InstallCase> InstallCases() {
    const std::string sound = (Scratch() / "sound").string();
    const std::string target = (Scratch() / "target").string();
    const std::string link = (Scratch() / "link").string();
    std::vector<InstallCase> cases;
    // Package paths, judged before any file is touched.
    const std::vector<std::pair<std::string, std::string>> packages = {
        {"empty package path", ""},
        {"package path through dot-dot", sound + "/../sound"},
        {"package path with a line break", "a\nb"},
        {"package path of 4096 characters", std::string(4096, 'p')}};
    for (const auto& [what, package] : packages)
        cases.push_back({what, package, target, KEL_ERR_IMPROPER_PATH, {}, {}});
    // Names in the manifest, judged when it is read: nothing but the manifest is touched.
    for (const HostileManifest& hostile : kHostileManifests) {
        const std::string package = (Scratch() / hostile.package).string();
        cases.push_back(
            {std::string("manifest ") + hostile.package, package, target, KEL_ERR_IMPROPER_PATH, {package}, {}});
    }
    // Targets, judged when they are set.
    const std::vector<std::pair<std::string, std::string>> targets = {
        {"relative target", "drivers"},
        {"target dot", "."},
        {"relative target through dot-dot", "../drivers"},
        {"target through dot-dot", target + "/../outside"},
        {"target ending in dot-dot", target + "/.."},
        {"target with a tab", target + "/\tdrivers"}};
    for (const auto& [what, hostile] : targets)
        cases.push_back({what, sound, hostile, KEL_ERR_IMPROPER_PATH, {sound}, {}});
    // Longer than an installation text may be.
    cases.push_back({"target of 4097 characters", sound, "/" + std::string(4096, 't'), KEL_ERR_PARAM, {sound}, {}});
    // A symbolic link: judged by the one open of the folder, which refuses a link.
    for (const auto& [what, linked] :
         std::vector<std::pair<std::string, std::string>>{{"symlinked target", link},
                                                          {"symlinked target with a slash", link + "/"},
                                                          {"symlinked target with slash dot", link + "/."}})
        cases.push_back({what, sound, linked, KEL_ERR_IMPROPER_PATH, {sound}, link});
    return cases;
}

class InstallTraversal : public ::testing::TestWithParam<InstallCase> {
public:
    static void SetUpTestSuite() {
        fs::remove_all(Scratch());
        MakePackage(Scratch() / "sound", kSoundManifest);
        for (const HostileManifest& hostile : kHostileManifests)
            MakePackage(Scratch() / hostile.package, hostile.manifest);
        fs::create_directories(Scratch() / "target");
        fs::create_directories(Scratch() / "outside");
        fs::create_directory_symlink(Scratch() / "outside", Scratch() / "link");
    }
    static void TearDownTestSuite() { fs::remove_all(Scratch()); }
};

}  // namespace

TEST_P(InstallTraversal, IsRefusedBeforeAnyFileOutsideThePackageIsTouched) {
#ifdef KELVANE_STRACE
    const InstallCase& c = GetParam();
    const Traced traced = Trace("--probe-install", c.package, c.target, c.allowed, c.allowedFile);
    if (!traced.traced) GTEST_SKIP() << "strace cannot trace a child here";
    EXPECT_EQ(traced.code, c.code);
    EXPECT_TRUE(traced.calls.empty()) << "first file call: " << (traced.calls.empty() ? "" : traced.calls.front());
    EXPECT_TRUE(fs::is_empty(Scratch() / "outside"));
    EXPECT_TRUE(fs::is_empty(Scratch() / "target"));
    Figure("traversal | install %s | %d | %zu file calls", Shown(c.what).c_str(), traced.code, traced.calls.size());
#else
    GTEST_SKIP() << "strace is not installed";
#endif
}

// The spy sees the file calls of a sound installation beyond its package.
TEST_F(InstallTraversal, TheSpySeesTheFileCallsOfAnInstallation) {
#ifdef KELVANE_STRACE
    const std::string sound = (Scratch() / "sound").string();
    const Traced traced = Trace("--probe-install", sound, (Scratch() / "target").string(), {sound});
    if (!traced.traced) GTEST_SKIP() << "strace cannot trace a child here";
    EXPECT_EQ(traced.code, 0);
    EXPECT_FALSE(traced.calls.empty());
    EXPECT_TRUE(fs::exists(Scratch() / "target" / "keldrv_sampledrv.so"));
    fs::remove(Scratch() / "target" / "keldrv_sampledrv.so");
#else
    GTEST_SKIP() << "strace is not installed";
#endif
}

INSTANTIATE_TEST_SUITE_P(Installs, InstallTraversal, ::testing::ValuesIn(InstallCases()),
                         [](const ::testing::TestParamInfo<InstallCase>& param) {
                             // The case's words as a test name: letters, digits and '_'.
                             std::string name;
                             for (const char ch : param.param.what)
                                 name.push_back(std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_');
                             return name;
                         });

TEST_P(DriverNameTraversal, IsRefusedBeforeAnyFileIsTouched) { Check(GetParam()); }

// A relative driver folder would make the load depend on the current directory.
TEST_P(DriverFolderTraversal, IsRefusedBeforeAnyFileIsTouched) { Check(GetParam()); }

// The spy sees the file calls of a load that is not refused: the test would notice a refusal
// that came too late.
TEST(DriverNameTraversalSpy, SeesTheFileCallsOfALoad) {
#ifdef KELVANE_STRACE
    const Traced traced = Trace("--probe-load", KELVANE_TEST_DRIVER_DIR, "sampledrv");
    if (!traced.traced) GTEST_SKIP() << "strace cannot trace a child here";
    EXPECT_EQ(traced.code, 0);
    EXPECT_FALSE(traced.calls.empty());
#else
    GTEST_SKIP() << "strace is not installed";
#endif
}

INSTANTIATE_TEST_SUITE_P(Names, DriverNameTraversal, ::testing::ValuesIn(Cases()));
INSTANTIATE_TEST_SUITE_P(Folders, DriverFolderTraversal, ::testing::ValuesIn(FolderCases()));
