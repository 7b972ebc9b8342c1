// The small enumerations of the driver interface. Numbers that drivers exchange are written out;
// the driver-chain library and its driver modules use the same numbers.
#pragma once

#include <cstdint>

namespace Kelvane {

// The answer of a dialog.
enum class DialogResult : int32_t {
    None = 0,  // no dialog was shown
    OK = 1,
    Cancel = 2,
    Abort = 3,
    Retry = 4,
    Ignore = 5,
    Yes = 6,
    No = 7,
};

// Which dialog of a driver to show. Any other value (4, 6, 7, 8, ...) shows the settings dialog.
enum class DialogType : int32_t {
    Settings = 1,
    MoreSettings = 2,
    About = 3,
    Area = 5,
    Configure = 9,
};

// Whether a page is waiting in the scanner (the answer of a page check).
enum class StackPage : int32_t {
    NoPage = 1,
    PageLoaded = 2,
};

// Where a page check looks for a page; bits that can be combined.
enum class FeederType : int32_t {
    Any = 0,
    Flatbed = 1,
    Feeder = 2,
    Duplex = 4,
};

// The kind of scanner model a driver serves, as its model descriptions mark it: a plain model name
// is Standard, one marked '+' or '|' is Extended, other marks give None.
enum class DriverType : int32_t {
    None = 0,
    Standard = 1,
    Extended = 2,
};

// The process width a driver is built for.
enum class DriverPlatform : int32_t {
    Bits32 = 0,
    Bits64 = 1,
};

// The platform of this process.
constexpr DriverPlatform CurrentDriverPlatform() noexcept {
    return sizeof(void*) == 8 ? DriverPlatform::Bits64 : DriverPlatform::Bits32;
}

// Why a step of a scanner driver installation stopped.
enum class ScannerInstallBreakReason : int32_t {
    None = 0,
    RestartRequired = 50,  // the special answer of the installation's end
    YesNoQuestion = 100,
    Message = 101,
    AskString = 102,
    Notice = 108,  // a message as well
};

}  // namespace Kelvane
