/*
 * Lists scanner drivers and connected devices, watches the devices for changes, and installs
 * driver packages. The lists are gathered from the library first and then written as text or JSON.
 * Watching involves three parties: the monitor's callback marks a change, a lister thread prints
 * the devices anew, and the calling thread waits for the interrupt and then shuts the others down
 * in order. Installing is a dialogue in which the installer runs until it needs an answer or has
 * something to show, and is then resumed.
 */
#include "Listing.h"

#include "DeviceIdentity.h"

#include "InterruptWatch.h"
#include "Json.h"
#include "Tool.h"
#include "core/Exceptions.h"
#include "scanners/AvailableScannersList.h"
#include "scanners/ConnectedScannersList.h"
#include "scanners/RegistryMonitor.h"
#include "scanners/ScanDriverInstaller.h"

#include <fmt/format.h>

#include <condition_variable>
#include <ctime>
#include <filesystem>
#include <iostream>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

namespace Kelvane::Tools {

namespace {

using namespace Kelvane::Drivers;

// The file that makes a folder a driver package.
constexpr const char* kPackageManifest = "kelvane-driver.manifest";

// A driver without a version gives none, which the JSON shows as null and the text as "(no
// version)".
std::optional<std::string> VersionText(const IVarnDriverInformation& driver) {
    const auto version = driver.DriverVersion();
    if (!version) return std::nullopt;
    return fmt::format("{}.{}.{}.{}", version->Major(), version->Minor(), version->Build(), version->Revision());
}

// A connected device and the driver that lists it.
struct Device {
    std::string driver;
    std::string identity;
    DeviceIdentity parts;
};

// Builds a new ConnectedScannersList on each call, so the watch does not reuse an earlier list
// object. A driver that reports no device list adds nothing, and a device named by two drivers
// appears once for each.
std::vector<Device> ConnectedDevices() {
    ConnectedScannersList connected;
    std::vector<Device> devices;
    for (const auto& driver : connected.GetScannerDrivers())
        for (const std::string& identity : driver->ConnectedScanners().value_or(std::vector<std::string>{}))
            devices.push_back(Device{driver->Name(), identity, SplitIdentity(identity)});
    return devices;
}

void PrintDevices(std::FILE* out, const std::vector<Device>& devices) {
    if (devices.empty()) {
        fmt::print(out, "no connected devices\n");
        return;
    }
    // The widths are minimums: a longer name pushes the later columns to the right and is not cut.
    fmt::print(out, "{0:<16} {1:<24} {2:<16} {3}\n", "VENDOR", "MODEL", "SERIAL", "DRIVER");
    for (const Device& device : devices)
        fmt::print(out, "{0:<16} {1:<24} {2:<16} {3}\n", device.parts.vendor, device.parts.model, device.parts.serial, device.driver);
}

// The library's text of a result code.
std::string ResultText(int32_t code) {
    switch (code) {
// Each KEL_ERROR entry of the included list expands to one case, so the texts follow that list;
// two entries with the same number would not compile.
#define KEL_ERROR(name, number, message) \
    case number:                         \
        return message;
#include <kelbase/kel_errors.def>
#undef KEL_ERROR
    }
    return "an unknown failure";
}

// A line from the terminal; none at the end of the input.
std::optional<std::string> Ask(const std::string& prompt) {
    fmt::print("{0}", prompt);
    // The prompt ends without a new line, so it is flushed to be visible before the read waits.
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
}

}  // namespace

void ListDrivers(std::FILE* out, const ListOptions& options) {
    AvailableScannersList available;
    const auto drivers = available.GetScannerDrivers();
    // Tested first, so names alone win when JSON is asked for as well.
    if (options.namesOnly) {
        for (const auto& driver : drivers) fmt::print(out, "{0}\n", driver->Name());
        return;
    }
    if (options.json) {
        JsonWriter json(out);
        json.BeginArray();
        for (const auto& driver : drivers) {
            json.BeginObject();
            json.Key("name").Text(driver->Name());
            json.Key("version").OptionalText(VersionText(*driver));
            json.Key("file").Text(driver->FullPath());
            json.Key("models").Texts(driver->SupportedModels());
            json.EndObject();
        }
        json.EndArray();
        return;
    }
    fmt::print(out, "{0}:\n", Count(static_cast<long long>(drivers.size()), "scanner driver", "scanner drivers"));
    for (const auto& driver : drivers) {
        fmt::print(out, "  {0} {1} {2}\n", driver->Name(), VersionText(*driver).value_or("(no version)"),
                   driver->FullPath());
        for (const std::string& model : driver->SupportedModels()) fmt::print(out, "    {0}\n", model);
    }
}

void ListDevices(std::FILE* out, const ListOptions& options) {
    // Gathered before the JSON is begun, so a failure while listing leaves no half-written array
    // behind.
    const std::vector<Device> devices = ConnectedDevices();
    if (!options.json) {
        PrintDevices(out, devices);
        return;
    }
    JsonWriter json(out);
    json.BeginArray();
    for (const Device& device : devices) {
        json.BeginObject();
        json.Key("driver").Text(device.driver);
        json.Key("vendor").Text(device.parts.vendor);
        json.Key("model").Text(device.parts.model);
        json.Key("serial").Text(device.parts.serial);
        json.Key("identity").Text(device.identity);
        json.EndObject();
    }
    json.EndArray();
}

int WatchDevices(std::FILE* out) {
    // Made first, so that the monitor's and the lister's threads start with Ctrl-C blocked.
    const InterruptWatch interrupt({}, "");
    // Guards `changed` and `stopping`, which the callback, the lister and this thread share.
    std::mutex mutex;
    std::condition_variable changes;
    bool changed = false;
    bool stopping = false;
    // The callback just sets the flag and wakes the lister, leaving the slow work to that thread.
    // Changes that come close together may collapse into one flag and so into one new list.
    RegistryMonitor monitor([&](intptr_t) {
        {
            const std::lock_guard lock(mutex);
            changed = true;
        }
        changes.notify_one();
    });
    if (!monitor.IsInisialized())
        throw std::runtime_error("nothing to watch (set KELVANE_VIRTUAL_DEVICES, or install libudev)");
    fmt::print(out, "Watching the connected devices; Ctrl-C ends.\n");
    // Printed before the lister starts, so the two cannot mix their output. A change during this
    // print stays in the flag, and the lister finds it at its first wait.
    PrintDevices(out, ConnectedDevices());
    std::fflush(out);
    std::thread lister([&] {
        std::unique_lock lock(mutex);
        for (;;) {
            // The condition covers wake-ups without cause and also a notification sent before the
            // wait began.
            changes.wait(lock, [&] { return changed || stopping; });
            if (stopping) return;
            // Cleared before the listing and not after it, so a change that arrives meanwhile
            // causes another round.
            changed = false;
            // Released while listing and printing, so that the callback is not held up.
            lock.unlock();
            const std::time_t now = std::time(nullptr);
            std::tm local{};
            // Zeroed so that the stamp is an empty text if the local time cannot be had.
            char stamp[32] = {};
            if (localtime_r(&now, &local) != nullptr)
                static_cast<void>(std::strftime(stamp, sizeof stamp, "%H:%M:%S", &local));
            fmt::print(out, "{0} connected devices changed:\n", stamp);
            // An exception that left the thread's function would end the process; a failed listing
            // gives a warning instead and the watch goes on.
            try {
                PrintDevices(out, ConnectedDevices());
            } catch (const std::exception& e) {
                fmt::print(stderr, "kelvane: warning: the devices cannot be listed: {0}\n", e.what());
            }
            std::fflush(out);
            lock.lock();
        }
    });
    interrupt.Wait();
    monitor.Release();
    {
        // Set under the mutex, so the change cannot fall between the lister's test of the
        // condition and its going to sleep, where the wake-up would be lost.
        const std::lock_guard lock(mutex);
        stopping = true;
    }
    changes.notify_one();
    // The lister uses this function's locals by reference and must have ended before they go.
    lister.join();
    return kExitOk;
}

int InstallPackage(const std::string& package) {
    // The installer does not tell why it could not start, so what it needs is looked at first.
    std::error_code error;
    if (!std::filesystem::is_regular_file(std::filesystem::path(package) / kPackageManifest, error))
        throw UsageError(fmt::format("{0}: no driver package (a folder holding {1})", package, kPackageManifest));
    ScanDriverInstaller installer(package);
    while (installer.DoInstallStep()) {
        const std::string message = installer.GetMessage().value_or(std::string());
        switch (installer.BreakReason()) {
            case ScannerInstallBreakReason::YesNoQuestion: {
                const auto answer = Ask(fmt::format("{0}: {1} [y/n] ", installer.GetTitle(), message));
                // Enter alone counts as yes, like a first letter y or Y; the end of the input and
                // any other answer count as no.
                installer.SetYesNoAnswer(answer && (answer->empty() || (*answer)[0] == 'y' || (*answer)[0] == 'Y'));
                break;
            }
            case ScannerInstallBreakReason::AskString: {
                const auto answer =
                    Ask(fmt::format("{0}: {1} (empty for the default) ", installer.GetTitle(), message));
                // For an empty answer or the end of the input nothing is set, which the prompt
                // describes as taking the default.
                if (answer && !answer->empty()) installer.SetRequestedString(*answer);
                break;
            }
            case ScannerInstallBreakReason::Message:
            case ScannerInstallBreakReason::Notice: fmt::print("{0}: {1}\n", installer.GetTitle(), message); break;
            default: break;  // more steps to run
        }
    }
    // Read before InstallDone, whose own result is kept apart. The same number carries break
    // reasons and error codes, with failures below zero.
    const int32_t last = static_cast<int32_t>(installer.BreakReason());
    const ScannerInstallBreakReason end = installer.InstallDone();
    // Tested before the general failure, so a cancel ends with a plain sentence and an exit code,
    // not an exception.
    if (last == KEL_ERR_CANCEL) {
        fmt::print("Nothing was installed.\n");
        return kExitFailure;
    }
    if (last < 0)
        throw std::runtime_error(
            fmt::format("the installation failed: {0} (error {1}); nothing was installed", ResultText(last), last));
    fmt::print("The driver is installed{0}.\n",
               end == ScannerInstallBreakReason::RestartRequired ? "; restart the application to use it" : "");
    return kExitOk;
}

}  // namespace Kelvane::Tools
