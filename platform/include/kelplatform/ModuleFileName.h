// The file of a loaded module, for a module handle of dlopen.
#pragma once

#include <optional>
#include <string>

namespace kelplatform {

// The absolute path of the file that `moduleHandle` was loaded from, or none when the handle is
// null or the file cannot be resolved. `moduleHandle` must be null or a handle that dlopen returned
// and that is still open (the loader cannot check other values safely); the handle of the main
// program names the program's file. Thread-safe; never throws for a failed lookup.
std::optional<std::string> ModuleFileName(void* moduleHandle);

// The absolute path of the module (shared object or program) that holds `address` (code or data),
// or none when no loaded module holds it.
std::optional<std::string> ModuleFileNameOfAddress(const void* address);

}  // namespace kelplatform
