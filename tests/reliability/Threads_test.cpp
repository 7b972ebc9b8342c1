// Eight threads at once over drivers (load, message, unload), documents (open, read, close), the
// configuration store and device monitors (start, a callback, stop): every call answers as it does
// on one thread, and the ThreadSanitizer build sees no race. 8 × 100 rounds in ctest, 8 × 1,000 in
// scripts/reliability.sh.
#include "ReliabilitySupport.h"
#include "runtime/keltiffn/KeltiffnTestSupport.h"
#include "support/TempFolder.h"

#include <keldfltn/keldfltn.h>

#include <atomic>
#include <chrono>
#include <filesystem>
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

void KELAPI CountCall(intptr_t calls) noexcept { reinterpret_cast<std::atomic<int>*>(calls)->fetch_add(1); }

// Starts a device monitor and stops it again; every tenth round the thread changes the device list
// in between (renaming a new list into place) and the monitor must call back within 5 s. Every
// thread's monitors see the other threads' changes too.
bool WatchDevices(const std::filesystem::path& list, int thread, int round) {
    std::atomic<int> calls{0};
    intptr_t monitor = 0;
    if (KelConnectedScannerMonitorStart(&monitor, &CountCall, KEL_CONNECTED_ALL_SCANNERS,
                                        reinterpret_cast<intptr_t>(&calls)) != 1)
        return false;
    bool called = true;
    if (round % 10 == 0) {
        const std::filesystem::path written = list.string() + "." + std::to_string(thread);
        std::ofstream(written) << "Acme;Fast Scan 9;SN" << thread << "-" << round << "\n";
        std::error_code error;
        std::filesystem::rename(written, list, error);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (!error && calls.load() == 0 && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        called = !error && calls.load() > 0;
    }
    KelConnectedScannerMonitorStop(&monitor);
    return called && monitor == 0;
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

TEST_F(EightThreads, StartDeviceMonitorsSeeAChangeAndStopThem) {
    const int rounds = Count(100, 1000);
    TempFolder folder;
    const auto list = folder / "devices";
    std::ofstream(list) << "Acme;Fast Scan 9;SN0\n";
    setenv("KELVANE_VIRTUAL_DEVICES", list.c_str(), 1);
    const auto start = std::chrono::steady_clock::now();
    const int failed = OnEightThreads(rounds, [&](int t, int i) { return WatchDevices(list, t, i); });
    EXPECT_EQ(failed, 0);
    unsetenv("KELVANE_VIRTUAL_DEVICES");
    Report("device monitors start, callback, stop", rounds, failed, start);
}
