// Finding, checking and opening driver modules, and the detail of the last load failure.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <keldfltn/keldfltn.h>

namespace keldflt {

// One dlopen reference of a driver module, closed exactly once when the last owner lets go.
// Every instance of a driver (and, later, its sub-drivers) shares the reference it was loaded with.
class ModuleHandle {
public:
    // dlopen(path, RTLD_NOW | RTLD_LOCAL); Get() is null when that failed (dlerror() tells why).
    explicit ModuleHandle(const std::string& path) noexcept;
    ~ModuleHandle();
    ModuleHandle(const ModuleHandle&) = delete;
    ModuleHandle& operator=(const ModuleHandle&) = delete;

    void* Get() const noexcept { return m_Handle; }

private:
    void* m_Handle;
};

// A module whose record passed every check.
struct OpenedModule {
    std::shared_ptr<ModuleHandle> module;
    KelDrvEntry entry = nullptr;
    int32_t level = 0;
};

// 1..KEL_DRIVER_NAME_MAX characters of [A-Za-z0-9_-]; anything else may name a path.
bool IsPlainDriverName(const char* name) noexcept;

// The folder that driver modules are loaded from: the library's own setting (KelDriverDirSet) when
// there is one, else $KELVANE_DRIVER_DIR when set and not empty, else
// the folder KELVANE_DRIVER_DIR_NAME beside this library's file; none when that file is unknown.
std::optional<std::string> DriverDirectory();

// Opens the driver module `name` from the driver directory: checks the name before touching any
// file, checks the file (regular, not writable by others, owned by root or the effective user)
// before dlopen runs its constructors, then checks its record. Returns 0 and fills `opened`, or a
// negative code after closing the module again and recording the failure's detail for this thread.
int32_t OpenDriverModule(const char* name, OpenedModule& opened);

// The detail of the last load failure on this thread. A new load clears it; a failure records it
// with its code. LoadFailureDetail gives it for a code of the same error number, else none.
void ClearLoadFailure() noexcept;
void RecordLoadFailure(int32_t code, std::string detail);
std::optional<std::string> LoadFailureDetail(int32_t code);

}  // namespace keldflt
