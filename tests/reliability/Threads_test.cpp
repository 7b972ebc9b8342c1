// Eight threads at once over drivers (load, message, unload), documents (open, read, close) and
// the configuration store: every call answers as it does on one thread, and the ThreadSanitizer
// build sees no race. 8 × 100 rounds in ctest, 8 × 1,000 in scripts/reliability.sh.
#include "ReliabilitySupport.h"
#include "runtime/keltiffn/KeltiffnTestSupport.h"
#include "support/TempFolder.h"

#include <keldfltn/keldfltn.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

using namespace Kelvane::Reliability;
using namespace Kelvane::Testing;

namespace {

constexpr int kThreads = 8;

// Runs `round(thread, i)` for `rounds` rounds on each of eight threads started together; answers
// the number of rounds that failed.
int OnEightThreads(int rounds, const std::function<bool(int, int)>& round) {
    std::atomic<int> failed{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([&, t] {
            while (!go.load()) std::this_thread::yield();
            for (int i = 0; i < rounds; ++i)
                if (!round(t, i)) ++failed;
        });
    go = true;
    for (std::thread& thread : threads) thread.join();
    return failed.load();
}

class EightThreads : public ::testing::Test {
protected:
    void SetUp() override { setenv("KELVANE_DRIVER_DIR", KELVANE_TEST_DRIVER_DIR, 1); }
    void TearDown() override { unsetenv("KELVANE_DRIVER_DIR"); }

    void Report(const char* what, int rounds, int failed, std::chrono::steady_clock::time_point start) {
        const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
        Figure("threads | %s | %d x %d | %d failed | %.0f ms", what, kThreads, rounds, failed, ms);
    }
};

// Load, initialise, ask the level, unload; answers the level or a negative code.
int32_t UseDriver() {
    KelDrvHandle block{};
    int32_t code = KelDrvLoad(0, "sampledrv", &block, 0);
    if (code == 0) code = KelDrvInitialize(&block, "sampledrv", 0);
    int32_t level = -1;
    if (code == 0) code = KelDrvGetLevel(&block, &level);
    KelDrvUnload(&block);
    return code < 0 ? code : level;
}

// A hash of every row of every page of the document, or a negative code.
int64_t HashDocument(KelIFEnvRef env, const std::string& path) {
    KelIFDocRef doc = 0;
    int32_t code = OpenDocument(env, path, KEL_IF_OPEN_READ, doc);
    uint64_t hash = 1469598103934665603ull;
    const int32_t pages = code == 0 ? KelIFDocPageCount(doc) : 0;
    for (int32_t p = 0; p < pages && code == 0; ++p) {
        const TestPage page = ReadPage(doc, p, code);
        for (const uint8_t byte : page.pixels) hash = (hash ^ byte) * 1099511628211ull;
    }
    if (KelIFFree(doc) != 0 && code == 0) code = KEL_ERR_HANDLE;
    return code != 0 ? code : static_cast<int64_t>(hash >> 1);
}

}  // namespace

TEST_F(EightThreads, InitialiseOnceAndUseDrivers) {
    const int rounds = Count(100, 1000);
    std::atomic<int> initFailed{0};
    OnEightThreads(1, [&](int, int) { return KeldfltInit() >= 0 || (++initFailed, false); });
    EXPECT_EQ(initFailed.load(), 0);
    const int32_t alone = UseDriver();
    ASSERT_GE(alone, 0);
    const auto start = std::chrono::steady_clock::now();
    const int failed = OnEightThreads(rounds, [&](int, int) { return UseDriver() == alone; });
    EXPECT_EQ(failed, 0);
    Report("drivers load, message, unload", rounds, failed, start);
}

TEST_F(EightThreads, ReadOneDocumentAndGetTheSamePages) {
    const int rounds = Count(100, 1000);
    TestEnvironment env;
    TempFolder folder;
    const std::string path = (folder / "shared.tif").string();
    KelIFDocRef doc = 0;
    ASSERT_EQ(OpenDocument(env.Get(), path, KEL_IF_OPEN_WRITE | KEL_IF_OPEN_CREATE, doc), 0);
    ASSERT_EQ(WritePage(doc, TestPage::Make(200, 150, 1, 1, 0, KEL_IF_COMPRESSION_CCITT_G4, 1)), 0);
    ASSERT_EQ(WritePage(doc, TestPage::Make(120, 90, 1, 8, 1, KEL_IF_COMPRESSION_LZW, 2)), 0);
    ASSERT_EQ(WritePage(doc, TestPage::Make(60, 40, 3, 8, 2, KEL_IF_COMPRESSION_DEFLATE, 3)), 0);
    ASSERT_EQ(KelIFFree(doc), 0);
    const int64_t alone = HashDocument(env.Get(), path);
    ASSERT_GE(alone, 0);
    const auto start = std::chrono::steady_clock::now();
    const int failed = OnEightThreads(rounds, [&](int, int) { return HashDocument(env.Get(), path) == alone; });
    EXPECT_EQ(failed, 0);
    Report("documents open, read, close", rounds, failed, start);
}

TEST_F(EightThreads, WriteAndReadTheConfigurationStore) {
    const int rounds = Count(100, 1000);
    TempFolder folder;
    setenv("KELVANE_CONFIG", (folder / "keldflt.ini").c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    const int failed = OnEightThreads(rounds, [](int t, int i) {
        const std::string section = "Thread" + std::to_string(t), value = std::to_string(i);
        if (KelEnvPut(0, section.c_str(), "Round", value.c_str()) != 0) return false;
        char back[32] = {};
        return KelEnvGet(0, section.c_str(), "Round", back, sizeof back) == int16_t(value.size()) && value == back;
    });
    EXPECT_EQ(failed, 0);
    // No thread lost another's entry: each section holds its thread's last round.
    for (int t = 0; t < kThreads; ++t) {
        char back[32] = {};
        KelEnvGet(0, ("Thread" + std::to_string(t)).c_str(), "Round", back, sizeof back);
        EXPECT_EQ(std::string(back), std::to_string(rounds - 1)) << "thread " << t;
    }
    unsetenv("KELVANE_CONFIG");
    Report("configuration store put, get", rounds, failed, start);
}
