// Finding, checking and opening driver modules, and the detail of the last load failure.
#pragma once

#include <compare>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <keldfltn/keldfltn.h>

namespace keldflt {

// Which file a module was loaded from.
struct FileId {
    uint64_t device = 0;
    uint64_t inode = 0;
    auto operator<=>(const FileId&) const = default;
};

// One dlopen reference of a driver module file, closed exactly once when the last owner lets go.
// Every instance loaded from the file (and its sub-drivers) shares the one handle of the file.
class ModuleHandle {
public:
    // Takes over `fd`, the checked module file, and loads it with dlopen(`name`, RTLD_NOW |
    // RTLD_LOCAL), where `name` is the descriptor's entry in /proc: the loader knows the module by
    // that name, so the descriptor stays open as long as the module is loaded. Get() is null when
    // the load failed (dlerror() tells why).
    ModuleHandle(int fd, FileId file, std::string name) noexcept;
    ~ModuleHandle();
    ModuleHandle(const ModuleHandle&) = delete;
    ModuleHandle& operator=(const ModuleHandle&) = delete;

    void* Get() const noexcept { return m_Handle; }
    // Marks the handle as the one that loads of its file share; its end takes it out of their table.
    void MarkShared() noexcept { m_Shared = true; }

private:
    int m_Fd;
    FileId m_File;
    std::string m_Name;
    void* m_Handle;
    bool m_Shared = false;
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
// The setting may list several folders separated by ':'.
std::optional<std::string> DriverDirectory();

// The folders of a driver search path in their order, empty entries left out.
std::vector<std::string> DriverFolders(const std::string& searchPath);

// Opens the driver module `name` from the driver directory: checks the name before touching any
// file, refuses a directory that other users can write to (unless it is root's and sticky), opens
// the file once and checks it through that descriptor (regular, not writable by others, owned by
// root or the effective user, an ELF shared object within its size that exports its record
// function, whose resource record carries a module record of this library's ABI and this name)
// before dlopen loads that very file (through /proc/self/fd) and runs its constructors, then checks
// the record its function answers, which must equal the one in the file. Returns 0 and fills
// `opened`, or a negative code after closing the module again and recording the failure's detail
// for this thread.
int32_t OpenDriverModule(const char* name, OpenedModule& opened);

// The detail of the last load failure on this thread. A new load clears it; a failure records it
// with its code. LoadFailureDetail gives it for a code of the same error number, else none.
void ClearLoadFailure() noexcept;
void RecordLoadFailure(int32_t code, std::string detail);
std::optional<std::string> LoadFailureDetail(int32_t code);

}  // namespace keldflt
