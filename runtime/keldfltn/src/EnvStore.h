// The configuration store of the driver-chain library: an INI-style file of sections and entries
// with text values.
//
// The file is $KELVANE_CONFIG when that is set, else $XDG_CONFIG_HOME/kelvane/keldflt.ini, else
// $HOME/.config/kelvane/keldflt.ini. Every write is a locked read-modify-write (an exclusive lock
// on a lock file beside the store, so two processes never lose each other's entries) that writes a
// temporary file in the same folder, flushes it and renames it over the store. Thread-safe.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>

namespace keldflt {

// The path of the store file as configured now.
std::filesystem::path EnvStorePath();

// The value of `entry` in `section`; empty text when it was never written or the store is missing.
// Sections and entries are matched ignoring ASCII case, values keep theirs.
std::string EnvGet(std::string_view section, std::string_view entry);

// Writes `value` (creating the folder, file, section and entry as needed). Returns 0 or a negative
// result code: KEL_ERR_PARAM for a line break in any of the three texts, an empty section or entry,
// ']' in a section, '=' in an entry or an entry that starts with ';', '#' or '[' (it would read
// back as a comment or a section); KEL_ERR_PUTENV when the file cannot be written. Values are
// kept exactly, spaces included. A failed write leaves the old file in place.
int32_t EnvPut(std::string_view section, std::string_view entry, std::string_view value);

}  // namespace keldflt
