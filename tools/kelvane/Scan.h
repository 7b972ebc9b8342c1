// kelvane scan: one batch from a scanner driver into page files named by a pattern. Each page is
// written on a worker thread as soon as it is complete and then dropped, so that memory holds a few
// pages whatever the batch size. Progress goes to standard error, the name of each written file to
// standard output. Ctrl-C finishes the page in hand and ends the batch cleanly.
#pragma once

#include "Tool.h"

#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kelvane::Drivers {
class NativeDriver;
}

namespace Kelvane::Tools {

class DriverTags;

// The virtual scanner: the driver scanned with when none is named.
inline constexpr const char* kDefaultDriver = "virtualscanner";

struct ScanRequest {
    std::string driver = kDefaultDriver;
    std::optional<std::string> model;     // a model of the driver, by name
    std::optional<std::string> device;    // a connected device, by serial, model or whole identity
    std::optional<std::string> source;    // feeder, duplex, flatbed
    std::optional<std::string> mode;      // lineart, gray4, gray, color
    std::optional<int32_t> resolution;    // dpi, both directions
    std::optional<int32_t> sheets;        // sheets put in the feeder (the virtual scanner's paper)
    std::optional<std::string> pageSize;  // a4, letter or WIDTHxHEIGHT in mm
    std::optional<std::string> area;      // LEFT,TOP,WIDTH,HEIGHT in mm
    std::vector<std::string> settings;    // Name=Value, applied last
    std::optional<size_t> jobs;           // page files encoded at once
    std::string output = "page-%03d.png";
    std::string format = "png";
    bool overwrite = false;
    bool quiet = false;
};

// The formats a batch can be written as.
inline constexpr const char* kAvailableFormats = "png, tiff, pdf";

// The scanner drivers, by name (kelvane drivers).
std::vector<std::string> ScannerDriverNames();
// The refusal of a driver `name`, given as `argument` (--driver, DRIVER), that is not installed: it
// names the scanner drivers.
UsageError NoSuchDriver(const std::string& argument, const std::string& name);
// Loads the scanner driver `name`; NoSuchDriver("--driver", name) when it is none of them.
std::shared_ptr<Drivers::NativeDriver> LoadDriver(const std::string& name);

// Chooses the connected device that `wanted` names: its whole identity ("vendor model serial"), its
// serial (the last word) or its model; a UsageError names the devices when none or several fit.
// When the device's model is one of the driver's models, that model is set too; a UsageError when
// `model` (given with --model) is another.
void ChooseDevice(DriverTags& tags, const std::string& wanted, const std::optional<std::string>& model = std::nullopt);

// Checks what needs no driver: the format and the output pattern. Raises UsageError.
void CheckScanRequest(const ScanRequest& request);
// Runs the batch. Returns the exit code: kExitOk, or kExitCancelled after Ctrl-C. Raises UsageError
// for a setting the driver refuses (before anything is written), and the batch's failure after
// the pages before it were written.
int RunScan(const ScanRequest& request);

// The limits of the scan options for the driver and model of `request` (without a model, the
// configured one), for the help.
std::string ScanLimitsText(const ScanRequest& request);

}  // namespace Kelvane::Tools
