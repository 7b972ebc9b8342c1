// kelvane-scanners: the scanner drivers on this machine, through the public classes of
// Kelvane.NativeDriver only. Without options it lists the installed drivers (models, versions) and
// the connected devices; --watch prints a line for each change of the connected devices until
// interrupted; --install PACKAGE runs a driver package's installation with prompts on the terminal.
#include "core/Exceptions.h"
#include "core/KelRegister.h"
#include "scanners/AvailableScannersList.h"
#include "scanners/ConnectedScannersList.h"
#include "scanners/RegistryMonitor.h"
#include "scanners/ScanDriverInstaller.h"

#include <CLI/CLI.hpp>
#include <fmt/format.h>

#include <csignal>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <mutex>
#include <string>

namespace {

using namespace Kelvane;
using namespace Kelvane::Drivers;

// A driver without a version gives "no version"; otherwise the four parts are joined with dots, so
// 2, 1, 0 and 7 print as 2.1.0.7.
std::string VersionText(const IVarnDriverInformation& driver) {
    const auto version = driver.DriverVersion();
    if (!version) return "no version";
    return fmt::format("{}.{}.{}.{}", version->Major(), version->Minor(), version->Build(), version->Revision());
}

// The connected devices, one line each: "  vendor model serial (driver)".
void PrintConnected() {
    ConnectedScannersList connected;
    const auto drivers = connected.GetScannerDrivers();
    size_t devices = 0;
    for (const auto& driver : drivers) {
        for (const std::string& device : driver->ConnectedScanners().value_or(std::vector<std::string>{})) {
            fmt::print("  {} ({})\n", device, driver->Name());
            ++devices;
        }
    }
    // The count runs over all drivers, so "none" appears once, and only when no driver named a
    // device.
    if (devices == 0) fmt::print("  none\n");
}

void PrintAvailable() {
    AvailableScannersList available;
    const auto drivers = available.GetScannerDrivers();
    fmt::print("Scanner drivers ({}):\n", drivers.size());
    for (const auto& driver : drivers) {
        fmt::print("  {} {} {}\n", driver->Name(), VersionText(*driver), driver->FullPath());
        for (const std::string& model : driver->SupportedModels()) fmt::print("    {}\n", model);
    }
}

int Watch() {
    // The monitor's thread is started with these signals blocked, so that only sigwait takes them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    // A new thread inherits the signal mask of the thread that makes it, so this has to come
    // before the monitor is built.
    if (pthread_sigmask(SIG_BLOCK, &stop, nullptr) != 0) {
        fmt::print(stderr, "kelvane-scanners: cannot wait for an interrupt\n");
        return 1;
    }
    std::mutex printing;
    // The callback refers to the mutex, which is declared first so that it outlives the monitor.
    // The lock keeps the lines of two changes apart and also covers localtime, whose result may
    // lie in storage shared by the process.
    RegistryMonitor monitor([&](intptr_t) {
        const std::lock_guard lock(printing);
        const std::time_t now = std::time(nullptr);
        char stamp[32] = {};
        static_cast<void>(std::strftime(stamp, sizeof stamp, "%H:%M:%S", std::localtime(&now)));
        fmt::print("{} connected scanners changed:\n", stamp);
        PrintConnected();
        std::fflush(stdout);
    });
    // Checked before the wait, which would otherwise last until an interrupt with no change
    // printed.
    if (!monitor.IsInisialized()) {
        fmt::print(stderr,
                   "kelvane-scanners: nothing to watch (set KELVANE_VIRTUAL_DEVICES, or install libudev)\n");
        return 1;
    }
    fmt::print("Watching the connected scanners; Ctrl-C ends.\n");
    std::fflush(stdout);
    int signal = 0;
    // A signal that came after the mask was set is still pending and is taken at once. Either of
    // the two ends the watch with success.
    static_cast<void>(sigwait(&stop, &signal));
    monitor.Release();
    return 0;
}

// A line from the terminal; none at the end of the input.
std::optional<std::string> Ask(const std::string& prompt) {
    // The prompt has no newline, so it is flushed by hand before the read.
    fmt::print("{}", prompt);
    std::fflush(stdout);
    std::string line;
    if (!std::getline(std::cin, line)) return std::nullopt;
    return line;
}

// Each true from DoInstallStep() is a pause whose reason is answered, printed or passed over
// before the next step; false ends the loop and leaves the outcome in BreakReason(). Returns the
// exit code.
int Install(const std::string& package) {
    ScanDriverInstaller installer(package);
    while (installer.DoInstallStep()) {
        const ScannerInstallBreakReason reason = installer.BreakReason();
        const std::string message = installer.GetMessage().value_or(std::string());
        switch (reason) {
        case ScannerInstallBreakReason::YesNoQuestion: {
            const auto answer = Ask(fmt::format("{}: {} [y/n] ", installer.GetTitle(), message));
            // Enter alone counts as yes, the end of the input as no. Only the first character is
            // looked at: "Yes" agrees, " y" does not.
            installer.SetYesNoAnswer(answer && (answer->empty() || (*answer)[0] == 'y' || (*answer)[0] == 'Y'));
            break;
        }
        case ScannerInstallBreakReason::AskString: {
            const auto answer = Ask(fmt::format("{}: {} (empty for the default) ", installer.GetTitle(), message));
            // The string is set only when something was typed; Enter or the end of the input
            // leaves the installer's default.
            if (answer && !answer->empty()) installer.SetRequestedString(*answer);
            break;
        }
        case ScannerInstallBreakReason::Message:
        case ScannerInstallBreakReason::Notice:
            fmt::print("{}: {}\n", installer.GetTitle(), message);
            break;
        default:
            break;  // more steps to run
        }
    }
    // Read before InstallDone(), which is called however the steps ended and gives a reason of its
    // own, used below for the restart. The cast is needed because error codes come through the
    // same enum as the reasons.
    const int32_t last = static_cast<int32_t>(installer.BreakReason());
    const ScannerInstallBreakReason end = installer.InstallDone();
    if (last == KEL_ERR_CANCEL) {
        fmt::print("Nothing was installed.\n");
        return 1;
    }
    if (last < 0) {
        fmt::print(stderr, "kelvane-scanners: the installation failed (code {}); nothing was installed\n", last);
        return 1;
    }
    fmt::print("The driver is installed{}.\n",
               end == ScannerInstallBreakReason::RestartRequired ? "; restart the application to use it" : "");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{"Lists, watches and installs the scanner drivers of this machine."};
    std::string driverDir;
    bool watch = false;
    std::string package;
    app.add_option("--driver-dir", driverDir, "the driver directory setting (default: KELVANE_DRIVER_DIR)");
    app.add_flag("--watch", watch, "print a line for each change of the connected scanners until interrupted");
    app.add_option("--install", package, "install the driver package in the folder PACKAGE");
    CLI11_PARSE(app, argc, argv);
    try {
        // Set before a list or an installer is built, so that they start with the directory given.
        // --install wins over --watch when both are given, and either one replaces the listing.
        if (!driverDir.empty()) KelRegister::SetQuentarDir(driverDir);
        if (!package.empty()) return Install(package);
        if (watch) return Watch();
        PrintAvailable();
        fmt::print("Connected scanners:\n");
        PrintConnected();
        return 0;
    } catch (const KelException& e) {
        fmt::print(stderr, "kelvane-scanners: {} ({})\n", e.Message(), e.ErrCode());
    } catch (const std::exception& e) {
        fmt::print(stderr, "kelvane-scanners: {}\n", e.what());
    }
    return 1;
}
