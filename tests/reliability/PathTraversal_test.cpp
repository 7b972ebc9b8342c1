// Driver names and driver folders that could reach outside the driver directory: each is refused
// before the loader touches a file. A child process loads the driver under strace, which records
// every file call; between the child's two marker calls there must be none.
#include "ReliabilitySupport.h"

#include <keldfltn/keldfltn.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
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

#ifdef KELVANE_STRACE
Traced TraceLoad(const std::string& folder, const std::string& name) {
    const std::string log = ::testing::TempDir() + "/kelvane-trace-" + std::to_string(getpid()) + ".txt";
    const ChildResult child = RunInChild([&](int fd) {
        dup2(fd, STDOUT_FILENO);  // the probe prints its code there
        // The leak checker of a sanitizer build cannot run under ptrace; the probe ends at once anyway.
        const char* sanitizer = std::getenv("ASAN_OPTIONS");
        const std::string options = std::string(sanitizer != nullptr ? sanitizer : "") + ":detect_leaks=0";
        setenv("ASAN_OPTIONS", options.c_str(), 1);
        execl(KELVANE_STRACE, "strace", "-f", "-qq", "-e", "trace=%file,%desc", "-o", log.c_str(), SelfPath().c_str(),
              "--probe-load", folder.c_str(), name.c_str(), static_cast<char*>(nullptr));
        return 127;  // strace could not be started
    });
    Traced traced;
    traced.code = static_cast<int32_t>(std::strtol(child.report.c_str(), nullptr, 10));
    std::ifstream in(log);
    bool between = false;
    for (std::string line; std::getline(in, line);) {
        if (line.find("/kelvane-probe/begin") != std::string::npos)
            between = traced.traced = true;
        else if (line.find("/kelvane-probe/end") != std::string::npos)
            between = false;
        // Writing the load's detail to no file, the loader may still lock or look at descriptors
        // it has; only calls that name a path or open a descriptor count.
        else if (between && (line.find('"') != std::string::npos || line.find("open") != std::string::npos))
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
    const Traced traced = TraceLoad(c.folder, c.name);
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

TEST_P(DriverNameTraversal, IsRefusedBeforeAnyFileIsTouched) { Check(GetParam()); }

// A relative driver folder would make the load depend on the current directory.
TEST_P(DriverFolderTraversal, IsRefusedBeforeAnyFileIsTouched) { Check(GetParam()); }

// The spy sees the file calls of a load that is not refused: the test would notice a refusal
// that came too late.
TEST(DriverNameTraversalSpy, SeesTheFileCallsOfALoad) {
#ifdef KELVANE_STRACE
    const Traced traced = TraceLoad(KELVANE_TEST_DRIVER_DIR, "sampledrv");
    if (!traced.traced) GTEST_SKIP() << "strace cannot trace a child here";
    EXPECT_EQ(traced.code, 0);
    EXPECT_FALSE(traced.calls.empty());
#else
    GTEST_SKIP() << "strace is not installed";
#endif
}

INSTANTIATE_TEST_SUITE_P(Names, DriverNameTraversal, ::testing::ValuesIn(Cases()));
INSTANTIATE_TEST_SUITE_P(Folders, DriverFolderTraversal, ::testing::ValuesIn(FolderCases()));
