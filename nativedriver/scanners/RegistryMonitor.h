// Watches the connected scanners: the driver-chain library's monitor calls the application's
// callback whenever scanners are plugged in or removed, so that it can refresh its
// ConnectedScannersList.
//
// The callback arrives on the monitor's own thread, independent of any call the application makes
// into this library; it is called with custom parameter 0. A failure that the callback raises is
// kept from the native thread and traced. Releasing the object stops the monitor first: it waits
// for a running callback and no call starts afterwards; only then is the callback released (when
// released from inside the callback, once that call has returned). The object takes no lock of
// its own; release it from one thread, and not while holding a lock that the callback waits for
// (the release waits for the callback).
#pragma once

#include "binding/KelvaneApi.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Kelvane::Drivers {

// The application's callback; `customParam` is 0.
using RegistryChanged = std::function<void(intptr_t customParam)>;

class KELVANE_API RegistryMonitor {
public:
    // Watch every kind of scanner (passed as the unsigned type 0xFFFFFFFF).
    static constexpr int32_t KELCONNECTED_ALLSCANNER = -1;

    // Starts monitoring; a start that the library refuses leaves the object without a monitor.
    explicit RegistryMonitor(RegistryChanged registryChangedCallback);
    ~RegistryMonitor();
    RegistryMonitor(const RegistryMonitor&) = delete;
    RegistryMonitor& operator=(const RegistryMonitor&) = delete;

    // True while a monitor runs.
    bool IsInisialized() const noexcept { return m_ConnMonitor != 0; }

    // Stops the monitor and releases the callback; later calls do nothing. Safe from inside the
    // callback (the monitor's thread then ends when the callback returns).
    void Release() noexcept;

private:
    struct Registration;
    std::unique_ptr<Registration> m_Registration;  // keeps the callback valid while the monitor runs
    intptr_t m_ConnMonitor = 0;
};

// The names of the drivers that the system's still-image service associates with its devices.
class KELVANE_API STINativeMethods {
public:
    STINativeMethods() = delete;
    // This system has no such service: always a new, empty list.
    static std::vector<std::string> GetVarnDriverNames();
};

}  // namespace Kelvane::Drivers
