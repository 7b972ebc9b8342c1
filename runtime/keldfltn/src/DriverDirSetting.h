// The library's own driver-directory setting (KelDriverDirSet), kept under a lock of its own so that
// a caller can change where drivers come from without touching the process environment.
#pragma once

#include <optional>
#include <string>

namespace keldflt {

// The folder KELVANE_DRIVER_DIR_NAME beside this library's file; none when that file is unknown.
std::optional<std::string> DefaultDriverDirectory();

// The folder that the library's own setting names (the default folder for a setting of ""), as
// the outer value; no outer value when there is no own setting and the environment counts.
std::optional<std::optional<std::string>> OwnDriverDirectory();

}  // namespace keldflt
