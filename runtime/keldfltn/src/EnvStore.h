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
#include <optional>
#include <string>
#include <string_view>

namespace keldflt {

// The path of the store file as configured now.
std::filesystem::path EnvStorePath();

// The value of `entry` in `section`; empty text when it was never written or the store is missing.
// Sections and entries are matched ignoring ASCII case, values keep theirs. None when the store
// exists but cannot be read: no regular file, larger than 1 MiB, or a read error
// (StoreFailureDetail(KEL_ERR_GETENV) says which). A byte-order mark before the first line is
// skipped.
std::optional<std::string> EnvGet(std::string_view section, std::string_view entry);

// Writes `value` (creating the folder, file, section and entry as needed). Returns 0 or a negative
// result code: KEL_ERR_PARAM for a line break in any of the three texts, an empty section or entry,
// ']' in a section, '=' in an entry or an entry that starts with ';', '#' or '[' (it would read
// back as a comment or a section); KEL_ERR_PUTENV when the file cannot be read or written
// (StoreFailureDetail says why). Values are kept exactly, spaces included. A failed write leaves
// the old file in place. A store that is a symbolic link is written through to the file it points
// to; the replaced file keeps its permissions (a new one is 0600) and its byte-order mark, and
// temporary files that killed writers left beside it are removed.
int32_t EnvPut(std::string_view section, std::string_view entry, std::string_view value);

// The detail of this thread's last EnvGet or EnvPut failure, for a code of its error number
// (KEL_ERR_GETENV, KEL_ERR_PUTENV); none for any other code or when the last call succeeded.
std::optional<std::string> StoreFailureDetail(int32_t code);

}  // namespace keldflt
