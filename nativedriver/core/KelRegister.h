// The framework's driver-directory setting: the folder in which the driver-chain library looks for
// driver modules before its installation's own folder.
//
// The setting lives in the process environment variable KELVANE_DRIVER_DIR (unset or empty: no
// setting), because the driver-chain library reads that variable when it loads a driver. Setting
// it changes the process environment, which is not safe while another thread reads the
// environment: change it before other threads start, or while every thread that may load a driver
// waits (for example under the driver-chain binding's lock). Reads and writes through this class
// are serialised among themselves.
#pragma once

#include "core/CoreApi.h"

#include <optional>
#include <string>

namespace Kelvane {

class KELCORE_API KelRegister {
public:
    KelRegister() = delete;

    // The name of the environment variable that holds the setting.
    static constexpr const char* EnvironmentVariable = "KELVANE_DRIVER_DIR";

    static std::optional<std::string> QuentarDir();
    // None (or "") removes the setting. Throws OperatingSystemError when the environment cannot
    // be changed.
    static void SetQuentarDir(const std::optional<std::string>& directory);
};

}  // namespace Kelvane
