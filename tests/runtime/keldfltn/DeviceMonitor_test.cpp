// The connected-device monitor over a virtual device list that the tests edit while it runs.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "RuntimeTestSupport.h"
#include "support/TempFolder.h"
#include <keldfltn/keldfltn.h>

namespace {

using namespace std::chrono_literals;

// What a monitor's callback saw: how often it ran and the device list each time.
struct Observer {
    // Guards `seen`, which the callback extends on another thread while the test reads it.
    std::mutex lock;
    std::condition_variable changed;
    // One entry per call, holding the whole list file as it was when the callback read it.
    std::vector<std::string> seen;
    // Set before a monitor starts and not changed afterwards, so callbacks read it without the
    // lock.
    std::string listPath;
    std::atomic<int> running{0};
    std::atomic<bool> afterStop{false};

    static void KELAPI Callback(intptr_t param) {
        auto& self = *reinterpret_cast<Observer*>(param);
        std::string text;  // a folder's list reads as empty
        if (std::filesystem::is_regular_file(self.listPath)) {
            std::ifstream file(self.listPath);
            text.assign(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
        }
        const std::lock_guard guard(self.lock);
        self.seen.push_back(std::move(text));
        self.changed.notify_all();
    }

    size_t Calls() {
        const std::lock_guard guard(lock);
        return seen.size();
    }

    // Waits until the callback ran `count` times; false after 5 seconds.
    bool WaitFor(size_t count) {
        std::unique_lock guard(lock);
        return changed.wait_for(guard, 5s, [&] { return seen.size() >= count; });
    }
};

class DeviceMonitorTest : public ::testing::Test {
protected:
    DeviceMonitorTest() { UseList(folder / "devices"); }

    // Points the monitor and the observer at the list `path`.
    void UseList(const std::filesystem::path& path) {
        devicesPath = path;
        observer.listPath = path.string();
        devices.emplace("KELVANE_VIRTUAL_DEVICES", path.c_str());
    }

    // Writes the list anew and renames it into place, as an editor or a udev rule would.
    void WriteList(const std::string& text) {
        const auto temporary = devicesPath.string() + ".new";
        std::ofstream(temporary) << text;
        std::filesystem::rename(temporary, devicesPath);
    }

    intptr_t Start(KelConnectedScannerCallback callback, void* param) {
        intptr_t monitor = 0;
        EXPECT_EQ(KelConnectedScannerMonitorStart(&monitor, callback, KEL_CONNECTED_ALL_SCANNERS,
                                                  reinterpret_cast<intptr_t>(param)),
                  1);
        EXPECT_NE(monitor, 0);
        return monitor;
    }

    Kelvane::Testing::TempFolder folder;
    std::filesystem::path devicesPath;
    std::optional<keldflt::ScopedEnv> devices;
    Observer observer;
};

TEST_F(DeviceMonitorTest, EveryPlugAndUnplugIsReported) {
    WriteList("");
    intptr_t monitor = Start(&Observer::Callback, &observer);
    WriteList("Kelvane;VS Virtual;VS0000002\n");
    ASSERT_TRUE(observer.WaitFor(1));
    WriteList("");
    ASSERT_TRUE(observer.WaitFor(2));
    std::ofstream(folder / "devices", std::ios::app) << "Kelvane;VS Virtual;VS0000003\n";  // edited in place
    ASSERT_TRUE(observer.WaitFor(3));
    KelConnectedScannerMonitorStop(&monitor);
    EXPECT_EQ(monitor, 0);
    EXPECT_EQ(observer.seen.back(), "Kelvane;VS Virtual;VS0000003\n");
}

TEST_F(DeviceMonitorTest, ABurstSettlesIntoFewCallsAndTheLastStateIsReported) {
    WriteList("");
    intptr_t monitor = Start(&Observer::Callback, &observer);
    std::string list;
    for (int i = 0; i < 20; ++i) {
        list += "Kelvane;VS Virtual;VS" + std::to_string(1000 + i) + "\n";
        WriteList(list);
        std::this_thread::sleep_for(2ms);
    }
    ASSERT_TRUE(observer.WaitFor(1));
    std::this_thread::sleep_for(400ms);  // long past the settling time
    KelConnectedScannerMonitorStop(&monitor);
    EXPECT_LE(observer.seen.size(), 3u);
    EXPECT_EQ(observer.seen.back(), list);
}

TEST_F(DeviceMonitorTest, ChangesThatUndoThemselvesOrTouchOtherFilesAreNotReported) {
    WriteList("Kelvane;VS Virtual;VS1\n");
    intptr_t monitor = Start(&Observer::Callback, &observer);
    std::ofstream(folder / "unrelated") << "x";
    WriteList("Kelvane;VS Virtual;VS1\n");  // the same devices again
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(observer.Calls(), 0u);
    KelConnectedScannerMonitorStop(&monitor);
}

TEST_F(DeviceMonitorTest, AListThatAppearsLaterIsWatchedToo) {
    intptr_t monitor = Start(&Observer::Callback, &observer);
    WriteList("Kelvane;VS Virtual;VS7\n");
    EXPECT_TRUE(observer.WaitFor(1));
    KelConnectedScannerMonitorStop(&monitor);
}

TEST_F(DeviceMonitorTest, AListWhoseFoldersAreMadeLaterIsWatched) {
    UseList(folder / "made" / "later" / "devices");
    intptr_t monitor = Start(&Observer::Callback, &observer);
    std::filesystem::create_directories(folder / "made" / "later");
    WriteList("Kelvane;VS Virtual;VS7\n");
    ASSERT_TRUE(observer.WaitFor(1));
    KelConnectedScannerMonitorStop(&monitor);
    EXPECT_EQ(observer.seen.back(), "Kelvane;VS Virtual;VS7\n");
}

// The folder that holds the list, removed and made again (twice, so that the watch moves back each
// time): the removal is reported, and so is the list written into the new folder.
TEST_F(DeviceMonitorTest, AFolderRemovedAndMadeAgainIsWatchedAgain) {
    const auto box = folder / "box";
    UseList(box / "devices");
    std::filesystem::create_directory(box);
    WriteList("Kelvane;VS Virtual;VS1\n");
    intptr_t monitor = Start(&Observer::Callback, &observer);
    for (const std::string serial : {"VS2", "VS3"}) {
        const size_t before = observer.Calls();
        std::filesystem::remove_all(box);
        ASSERT_TRUE(observer.WaitFor(before + 1));
        EXPECT_EQ(observer.seen.back(), "");
        std::filesystem::create_directory(box);
        WriteList("Kelvane;VS Virtual;" + serial + "\n");
        ASSERT_TRUE(observer.WaitFor(before + 2));
        EXPECT_EQ(observer.seen.back(), "Kelvane;VS Virtual;" + serial + "\n");
    }
    KelConnectedScannerMonitorStop(&monitor);
}

// A variable that names a folder: files changing in it are reported, and so are the folder's
// removal and its making again, after which its files are watched again.
TEST_F(DeviceMonitorTest, AListFolderRemovedAndMadeAgainIsWatchedAgain) {
    const auto lists = folder / "lists";
    std::filesystem::create_directory(lists);
    UseList(lists);
    intptr_t monitor = Start(&Observer::Callback, &observer);
    std::ofstream(lists / "one") << "Kelvane;VS Virtual;VS1\n";
    ASSERT_TRUE(observer.WaitFor(1));
    std::filesystem::remove_all(lists);
    ASSERT_TRUE(observer.WaitFor(2));
    std::filesystem::create_directory(lists);  // an empty folder in place of none
    ASSERT_TRUE(observer.WaitFor(3));
    std::ofstream(lists / "two") << "Kelvane;VS Virtual;VS2\n";
    EXPECT_TRUE(observer.WaitFor(4));
    KelConnectedScannerMonitorStop(&monitor);
}

// Stops its own monitor from inside its first call.
struct SelfStopper {
    std::atomic<intptr_t> monitor{0};
    std::atomic<int> calls{0};
    std::atomic<bool> zeroed{false};
    static void KELAPI Callback(intptr_t param) {
        auto& self = *reinterpret_cast<SelfStopper*>(param);
        intptr_t handle = self.monitor.load();
        KelConnectedScannerMonitorStop(&handle);
        self.zeroed = handle == 0;
        ++self.calls;
    }
};

TEST_F(DeviceMonitorTest, StopInsideTheCallbackReturnsAndNothingIsCalledAfterIt) {
    WriteList("");
    SelfStopper stopper;
    stopper.monitor = Start(&SelfStopper::Callback, &stopper);
    WriteList("Kelvane;VS Virtual;VS1\n");
    for (int i = 0; i < 500 && stopper.calls.load() == 0; ++i) std::this_thread::sleep_for(10ms);
    ASSERT_EQ(stopper.calls.load(), 1);
    WriteList("");
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(stopper.calls.load(), 1);
    EXPECT_TRUE(stopper.zeroed.load());
}

// A callback that takes its time, to show that Stop waits for it.
struct SlowCallback {
    std::atomic<bool> inside{false};
    std::atomic<bool> finished{false};
    std::atomic<int> calls{0};
    static void KELAPI Callback(intptr_t param) {
        auto& self = *reinterpret_cast<SlowCallback*>(param);
        ++self.calls;
        self.inside = true;
        std::this_thread::sleep_for(200ms);
        self.finished = true;
    }
};

TEST_F(DeviceMonitorTest, StopWaitsForARunningCallbackAndNoneStartsAfterIt) {
    WriteList("");
    SlowCallback slow;
    intptr_t monitor = Start(&SlowCallback::Callback, &slow);
    WriteList("Kelvane;VS Virtual;VS1\n");
    while (!slow.inside.load()) std::this_thread::sleep_for(1ms);
    KelConnectedScannerMonitorStop(&monitor);
    EXPECT_TRUE(slow.finished.load());
    const int calls = slow.calls.load();
    WriteList("");
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(slow.calls.load(), calls);
}

TEST_F(DeviceMonitorTest, RefusedStartsAndRepeatedStopsAreHarmless) {
    intptr_t monitor = 5;
    EXPECT_EQ(KelConnectedScannerMonitorStart(&monitor, nullptr, KEL_CONNECTED_ALL_SCANNERS, 0), 0);
    EXPECT_EQ(monitor, 0);
    EXPECT_EQ(KelConnectedScannerMonitorStart(nullptr, &Observer::Callback, KEL_CONNECTED_ALL_SCANNERS, 0), 0);
    KelConnectedScannerMonitorStop(&monitor);
    KelConnectedScannerMonitorStop(nullptr);
    monitor = Start(&Observer::Callback, &observer);
    const intptr_t copy = monitor;
    KelConnectedScannerMonitorStop(&monitor);
    intptr_t again = copy;
    KelConnectedScannerMonitorStop(&again);  // already stopped: ignored
    EXPECT_EQ(again, 0);
}

// Many threads starting and stopping monitors while the list changes (bounded; the same under TSan).
TEST_F(DeviceMonitorTest, ManyThreadsStartAndStopMonitorsWhileTheListChanges) {
    WriteList("");
    std::atomic<bool> done{false};
    std::thread writer([&] {
        for (int i = 0; !done.load() && i < 400; ++i) {
            WriteList(i % 2 == 0 ? "Kelvane;VS Virtual;VS1\n" : "");
            std::this_thread::sleep_for(3ms);
        }
    });
    std::vector<std::thread> threads;
    std::atomic<int> started{0};
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 10; ++i) {
                intptr_t monitor = 0;
                if (KelConnectedScannerMonitorStart(&monitor, &Observer::Callback, KEL_CONNECTED_ALL_SCANNERS,
                                                    reinterpret_cast<intptr_t>(&observer)) == 1)
                    ++started;
                std::this_thread::sleep_for(std::chrono::milliseconds(5 * (i % 4)));
                KelConnectedScannerMonitorStop(&monitor);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    done = true;
    writer.join();
    EXPECT_EQ(started.load(), 80);
}

}  // namespace
