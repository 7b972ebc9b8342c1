/*
 * Prints straight to the stream while walking two separately built lists, first the drivers and
 * then the devices that drivers report, so an error in the second leaves the first already
 * printed.
 */
#include "ScannerReport.h"

#include "scanners/AvailableScannersList.h"
#include "scanners/ConnectedScannersList.h"

#include <fmt/format.h>

namespace Kelvane::Tools {

void WriteScannerReport(std::FILE* out) {
    const auto drivers = Drivers::AvailableScannersList().GetScannerDrivers();
    fmt::print(out, "scanner drivers ({0}):\n", drivers.size());
    for (const auto& driver : drivers) {
        const auto version = driver->DriverVersion();
        fmt::print(out, "  {0} {1}: {2}\n", driver->Name(), version ? version->ToString() : "(no version)",
                   fmt::join(driver->SupportedModels(), ", "));
    }
    size_t devices = 0;
    fmt::print(out, "connected scanners:\n");
    for (const auto& driver : Drivers::ConnectedScannersList().GetScannerDrivers()) {
        // A driver that gives no device list counts as one without devices.
        for (const std::string& device : driver->ConnectedScanners().value_or(std::vector<std::string>{})) {
            fmt::print(out, "  {0} ({1})\n", device, driver->Name());
            ++devices;
        }
    }
    if (devices == 0) fmt::print(out, "  none\n");
}

}  // namespace Kelvane::Tools
