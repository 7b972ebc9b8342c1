// The connected-device monitor (KelConnectedScannerMonitorStart/Stop): one thread per monitor that
// waits on inotify (the virtual scanner's device list), on libudev's kernel events for USB devices
// (where the library is there at run time) and on a wake-up descriptor, and calls the caller once a
// burst of changes has settled.
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <fcntl.h>
#include <unistd.h>
#include <dlfcn.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#if KELDFLTN_HAVE_LIBUDEV
#include <libudev.h>
#endif

#include "EntryGuard.h"
#include "HandleTable.h"

namespace keldflt {
namespace {

using Clock = std::chrono::steady_clock;

// The variable through which the virtual scanner finds its device list (a file, or a folder).
constexpr const char* kVirtualDevicesVariable = "KELVANE_VIRTUAL_DEVICES";
// A change counts once nothing more happened for this long; a stream of changes that does not
// stop is still reported at least this often.
constexpr auto kSettleTime = std::chrono::milliseconds(60);
constexpr auto kLongestBurst = std::chrono::milliseconds(600);
// What the snapshot of the device list reads at most (the virtual scanner reads 64 KiB).
constexpr size_t kMaxSnapshotBytes = 64 * 1024;

// A file descriptor closed exactly once.
class Descriptor {
public:
    explicit Descriptor(int fd = -1) noexcept : m_Fd(fd) {}
    ~Descriptor() {
        if (m_Fd >= 0) static_cast<void>(::close(m_Fd));  // nothing was written through it
    }
    Descriptor(const Descriptor&) = delete;
    Descriptor& operator=(const Descriptor&) = delete;
    int Get() const noexcept { return m_Fd; }

private:
    int m_Fd;
};

#if KELDFLTN_HAVE_LIBUDEV
// USB devices coming and going, seen through libudev's monitor of kernel events (no udev daemon
// needed). libudev is opened at run time, so the library also runs where it is not installed.
class UsbEvents {
public:
    UsbEvents() noexcept {
        // libudev keeps process-wide state of its own unguarded (its random seed, for one): monitors
        // made on several threads at once take turns.
        const std::lock_guard lock(UdevLock());
        m_Library = ::dlopen("libudev.so.1", RTLD_NOW | RTLD_LOCAL);
        if (m_Library == nullptr || !Resolve()) return;
        m_Udev = m_New();
        if (m_Udev == nullptr) return;
        m_Monitor = m_MonitorNew(m_Udev, "kernel");
        if (m_Monitor == nullptr || m_AddMatch(m_Monitor, "usb", "usb_device") < 0 || m_EnableReceiving(m_Monitor) < 0)
            return;
        m_Fd = m_GetFd(m_Monitor);
    }
    ~UsbEvents() {
        const std::lock_guard lock(UdevLock());
        if (m_Monitor != nullptr) m_MonitorUnref(m_Monitor);
        if (m_Udev != nullptr) m_Unref(m_Udev);
        if (m_Library != nullptr) static_cast<void>(::dlclose(m_Library));
    }
    UsbEvents(const UsbEvents&) = delete;
    UsbEvents& operator=(const UsbEvents&) = delete;

    // The descriptor to wait on, or -1 when USB devices cannot be watched here.
    int Fd() const noexcept { return m_Fd; }

    // Reads the waiting events; true when a USB device was added or removed.
    bool Drain() noexcept {
        bool changed = false;
        while (udev_device* device = m_Receive(m_Monitor)) {
            const char* action = m_GetAction(device);
            if (action != nullptr && (std::string_view(action) == "add" || std::string_view(action) == "remove"))
                changed = true;
            m_DeviceUnref(device);
        }
        return changed;
    }

private:
    static std::mutex& UdevLock() noexcept {
        static std::mutex lock;
        return lock;
    }

    template <class Function>
    bool Symbol(Function& function, const char* name) noexcept {
        function = reinterpret_cast<Function>(::dlsym(m_Library, name));
        return function != nullptr;
    }
    bool Resolve() noexcept {
        return Symbol(m_New, "udev_new") && Symbol(m_Unref, "udev_unref") &&
               Symbol(m_MonitorNew, "udev_monitor_new_from_netlink") &&
               Symbol(m_AddMatch, "udev_monitor_filter_add_match_subsystem_devtype") &&
               Symbol(m_EnableReceiving, "udev_monitor_enable_receiving") && Symbol(m_GetFd, "udev_monitor_get_fd") &&
               Symbol(m_Receive, "udev_monitor_receive_device") && Symbol(m_GetAction, "udev_device_get_action") &&
               Symbol(m_DeviceUnref, "udev_device_unref") && Symbol(m_MonitorUnref, "udev_monitor_unref");
    }

    void* m_Library = nullptr;
    udev* m_Udev = nullptr;
    udev_monitor* m_Monitor = nullptr;
    int m_Fd = -1;
    decltype(&udev_new) m_New = nullptr;
    decltype(&udev_unref) m_Unref = nullptr;
    decltype(&udev_monitor_new_from_netlink) m_MonitorNew = nullptr;
    decltype(&udev_monitor_filter_add_match_subsystem_devtype) m_AddMatch = nullptr;
    decltype(&udev_monitor_enable_receiving) m_EnableReceiving = nullptr;
    decltype(&udev_monitor_get_fd) m_GetFd = nullptr;
    decltype(&udev_monitor_receive_device) m_Receive = nullptr;
    decltype(&udev_device_get_action) m_GetAction = nullptr;
    decltype(&udev_device_unref) m_DeviceUnref = nullptr;
    decltype(&udev_monitor_unref) m_MonitorUnref = nullptr;
};
#else
// Built without libudev's header: USB devices are not watched.
class UsbEvents {
public:
    int Fd() const noexcept { return -1; }
    bool Drain() noexcept { return false; }
};
#endif

// The virtual scanner's device list, watched through inotify. The watch sits on the folder that
// holds the list (so that a list written anew and renamed into place, or created later, is seen)
// and, when the variable names a folder, on that folder too. When a folder on the way is missing
// (not made yet, or removed) the watch sits on the nearest folder above it that exists, and moves
// back down as the folders are made again.
class DeviceListEvents {
public:
    DeviceListEvents() {
        const char* configured = std::getenv(kVirtualDevicesVariable);
        if (configured == nullptr || *configured == '\0') return;
        std::filesystem::path path = std::filesystem::path(configured).lexically_normal();
        if (!path.has_filename()) path = path.parent_path();  // "list/" names the folder "list"
        m_Path = path;
        m_Inotify = std::make_unique<Descriptor>(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
        if (m_Inotify->Get() < 0 || !Arm()) m_Inotify.reset();
    }

    int Fd() const noexcept { return m_Inotify ? m_Inotify->Get() : -1; }

    // Reads the waiting events and moves the watches where the folders now are; true when one of
    // the events may have changed the list.
    bool Drain() noexcept {
        bool relevant = false;
        alignas(inotify_event) std::array<char, 4096> buffer{};
        for (;;) {
            const ssize_t got = ::read(Fd(), buffer.data(), buffer.size());
            if (got <= 0) break;  // EAGAIN: all read
            for (size_t at = 0; at + sizeof(inotify_event) <= static_cast<size_t>(got);) {
                inotify_event event{};
                std::memcpy(&event, buffer.data() + at, sizeof event);
                const char* name = buffer.data() + at + sizeof(inotify_event);
                // Events of the watched folder itself (its removal, for one) have no name.
                if (event.wd == m_ListFolderWatch || event.len == 0 || m_AboveChild == name) relevant = true;
                at += sizeof(inotify_event) + event.len;
            }
        }
        // A failed re-arm keeps the watches there are; the next event, or the next stop, follows.
        if (relevant) static_cast<void>(Arm());
        return relevant;
    }

    // What the list holds now: the file's bytes, or the names, sizes and times of the folder's files.
    std::string Snapshot() const {
        if (m_Path.empty()) return {};
        std::error_code error;
        return std::filesystem::is_directory(m_Path, error) ? FolderSnapshot() : FileSnapshot(m_Path);
    }

private:
    // Puts the watches where the list's path now leads: on the nearest existing folder above the
    // list, and on the list itself when it is a folder. Adding a watch that is already there keeps
    // it, so no event falls between two arms. False when no watch could be placed.
    bool Arm() noexcept {
        constexpr uint32_t kEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB |
                                     IN_MODIFY | IN_DELETE_SELF | IN_MOVE_SELF;
        try {
            std::error_code error;
            std::filesystem::path child = m_Path.filename();
            std::filesystem::path above = m_Path.parent_path();
            while (!above.empty() && !std::filesystem::is_directory(above, error) && above != above.parent_path()) {
                child = above.filename();
                above = above.parent_path();
            }
            if (above.empty()) above = ".";
            m_AboveChild = child.string();
            Rewatch(m_AboveWatch, above, kEvents);
            Rewatch(m_ListFolderWatch, std::filesystem::is_directory(m_Path, error) ? m_Path : std::filesystem::path(),
                    kEvents);
            return m_AboveWatch >= 0 || m_ListFolderWatch >= 0;
        } catch (...) {
            return false;  // out of memory for a path
        }
    }

    // Points `watch` at `folder` (none for an empty path), dropping what it watched before.
    void Rewatch(int& watch, const std::filesystem::path& folder, uint32_t events) noexcept {
        const int placed = folder.empty() ? -1 : ::inotify_add_watch(Fd(), folder.c_str(), events);
        // The old watch is gone already when its folder was removed (EINVAL then).
        if (watch >= 0 && watch != placed) static_cast<void>(::inotify_rm_watch(Fd(), watch));
        watch = placed;
    }

    static std::string FileSnapshot(const std::filesystem::path& path) {
        // O_NONBLOCK: a FIFO put in the list's place must not hang the monitor.
        const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
        struct stat status {};
        if (fd.Get() < 0 || ::fstat(fd.Get(), &status) != 0 || !S_ISREG(status.st_mode)) return "\x01missing";
        std::string text;
        std::array<char, 4096> chunk{};
        while (text.size() < kMaxSnapshotBytes) {
            const ssize_t got = ::read(fd.Get(), chunk.data(), std::min(chunk.size(), kMaxSnapshotBytes - text.size()));
            if (got <= 0) break;  // the end, or a read error: what was read stands
            text.append(chunk.data(), static_cast<size_t>(got));
        }
        return text;
    }

    std::string FolderSnapshot() const {
        std::string snapshot;
        std::error_code error;
        std::filesystem::directory_iterator entry(m_Path, error);
        std::vector<std::string> lines;
        for (; !error && entry != std::filesystem::directory_iterator(); entry.increment(error)) {
            struct stat status {};
            if (::stat(entry->path().c_str(), &status) != 0) continue;
            lines.push_back(entry->path().filename().string() + '\n' + std::to_string(status.st_size) + '\n' +
                            std::to_string(status.st_mtim.tv_sec) + '.' + std::to_string(status.st_mtim.tv_nsec));
        }
        std::sort(lines.begin(), lines.end());
        for (const auto& line : lines) snapshot += line + '\n';
        return snapshot;
    }

    std::filesystem::path m_Path;
    std::unique_ptr<Descriptor> m_Inotify;
    int m_AboveWatch = -1;       // the nearest existing folder above the list
    std::string m_AboveChild;    // the name, in that folder, of the next step towards the list
    int m_ListFolderWatch = -1;  // the list itself, while it is a folder
};

class Monitor {
public:
    Monitor(KelConnectedScannerCallback callback, intptr_t param)
        : m_Callback(callback), m_Param(param), m_Wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC)) {}

    // True when there is something to watch and a way to be woken.
    bool CanRun() const noexcept { return m_Wake.Get() >= 0 && (m_DeviceList.Fd() >= 0 || m_Usb.Fd() >= 0); }

    void Start(const std::shared_ptr<Monitor>& self) {
        m_LastSnapshot = m_DeviceList.Snapshot();
        // The thread holds the monitor, so that a monitor stopped from inside its callback lives on
        // until the callback has returned.
        m_Thread = std::thread([self] { self->Run(); });
    }

    // Asks the thread to end; waits for it unless called on the thread itself (from the callback).
    void Stop() {
        if (!m_Thread.joinable()) return;  // never started
        m_Stopping.store(true);
        const uint64_t one = 1;
        // A failed write leaves the thread to notice m_Stopping at its next wake-up; the wait
        // below has a bounded poll timeout, so it still ends.
        static_cast<void>(::write(m_Wake.Get(), &one, sizeof one));
        if (m_Thread.get_id() == std::this_thread::get_id())
            m_Thread.detach();
        else
            m_Thread.join();
    }

private:
    void Run() noexcept {
        bool pending = false;  // a burst began and has not been reported
        Clock::time_point firstChange{};
        Clock::time_point lastChange{};
        bool usbChanged = false;
        while (!m_Stopping.load()) {
            std::array<pollfd, 3> fds{
                {{m_Wake.Get(), POLLIN, 0}, {m_DeviceList.Fd(), POLLIN, 0}, {m_Usb.Fd(), POLLIN, 0}}};
            int timeout = 1000;  // also a bound on noticing a stop whose wake-up was lost
            if (pending) {
                const auto now = Clock::now();
                const auto due = std::min(lastChange + kSettleTime, firstChange + kLongestBurst);
                timeout =
                    due <= now ? 0 : static_cast<int>(std::chrono::ceil<std::chrono::milliseconds>(due - now).count());
            }
            const int ready = ::poll(fds.data(), fds.size(), timeout);
            if (ready < 0 && errno != EINTR) return;
            if (m_Stopping.load()) return;
            bool changed = false;
            if (fds[1].revents & POLLIN) changed = m_DeviceList.Drain() || changed;
            if (fds[2].revents & POLLIN && m_Usb.Drain()) {
                usbChanged = true;
                changed = true;
            }
            const auto now = Clock::now();
            if (changed) {
                lastChange = now;
                if (!pending) firstChange = now;
                pending = true;
            }
            if (!pending || (now < lastChange + kSettleTime && now < firstChange + kLongestBurst)) continue;
            pending = false;
            std::string snapshot = m_DeviceList.Snapshot();
            if (!usbChanged && snapshot == m_LastSnapshot) continue;  // the burst undid itself
            m_LastSnapshot = std::move(snapshot);
            usbChanged = false;
            if (!m_Stopping.load()) m_Callback(m_Param);
        }
    }

    const KelConnectedScannerCallback m_Callback;
    const intptr_t m_Param;
    Descriptor m_Wake;
    DeviceListEvents m_DeviceList;
    UsbEvents m_Usb;
    std::string m_LastSnapshot;
    std::atomic<bool> m_Stopping{false};
    std::thread m_Thread;
};

HandleTable<Monitor>& Monitors() {
    static HandleTable<Monitor> table;
    return table;
}

}  // namespace
}  // namespace keldflt

int32_t KELAPI KelConnectedScannerMonitorStart(intptr_t* monitor, KelConnectedScannerCallback callback,
                                               uint32_t scannerType, intptr_t param) {
    if (monitor == nullptr) return 0;
    *monitor = 0;
    if (callback == nullptr) return 0;
    // Every kind of scanner is watched: the events do not tell the kinds apart.
    static_cast<void>(scannerType);
    return keldflt::Guarded([&]() -> int32_t {
               auto created = std::make_shared<keldflt::Monitor>(callback, param);
               if (!created->CanRun()) return 0;
               const auto handle = keldflt::Monitors().Add<intptr_t>(created);
               if (handle == 0) return 0;
               try {
                   created->Start(created);
               } catch (...) {
                   static_cast<void>(keldflt::Monitors().Remove(handle));
                   throw;
               }
               *monitor = handle;
               return 1;
           }) > 0
               ? 1
               : 0;
}

void KELAPI KelConnectedScannerMonitorStop(intptr_t* monitor) {
    if (monitor == nullptr) return;
    const intptr_t handle = *monitor;
    *monitor = 0;
    static_cast<void>(keldflt::Guarded([&] {
        if (const auto stopped = keldflt::Monitors().Remove(handle)) stopped->Stop();
        return 0;
    }));
}
