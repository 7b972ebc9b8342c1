/*
 * Forwards driver loading, initialisation and information queries to the native library under one
 * shared mutex, handing its codes back unchanged; Init alone checks its code and records success
 * in an atomic flag.
 */
#include "binding/KelDflt.h"

#include "binding/KelDriverHandle.h"
#include "binding/RetVal.h"
#include "native/KelDfltNative.h"

namespace Kelvane::Drivers {

using Native::keldflt;

std::atomic<bool> KelDflt::m_Initialized{false};

std::recursive_mutex& KelDflt::Lock() noexcept {
    // Recursive, so a thread already holding the lock for a directory scan can call the locked
    // entries without deadlocking.
    static std::recursive_mutex lock;
    return lock;
}

void KelDflt::Init() {
    if (m_Initialized.load(std::memory_order_acquire)) return;
    std::lock_guard lock(Lock());
    // A thread that waited here while another finished must not initialise again; the mutex
    // already gives the ordering, so relaxed is enough.
    if (m_Initialized.load(std::memory_order_relaxed)) return;
    RetVal{keldflt().KeldfltInit()};
    // Skipped when RetVal throws; the release pairs with the lock-free acquire load above.
    m_Initialized.store(true, std::memory_order_release);
}

int32_t KelDflt::KelDrvLoad(intptr_t root, const std::string& name, void* block) {
    std::lock_guard lock(Lock());
    return keldflt().KelDrvLoad(root, name.c_str(), block, 0);
}

int32_t KelDflt::KelDrvLoad(intptr_t root, KelDrvEntry entry, void* block) {
    std::lock_guard lock(Lock());
    // The final 1 marks the second argument as an entry function's address; the by-name overload
    // passes 0.
    return keldflt().KelDrvLoad(root, reinterpret_cast<const void*>(entry), block, 1);
}

int32_t KelDflt::KelDrvInitialize(const KelDriverHandle& driver, const std::string& name, int32_t param) {
    std::lock_guard lock(Lock());
    return keldflt().KelDrvInitialize(driver.Use(), name.c_str(), param);
}

int32_t KelDflt::KelDrvGetInfo(const std::string& path, int32_t date, int32_t time, char* description,
                               int32_t descriptionSize, int32_t index, int32_t* versionMS, int32_t* versionLS,
                               char* libraryVersion, char* driverVersion, int32_t flags) {
    std::lock_guard lock(Lock());
    return keldflt().KelDrvGetInfo(path.c_str(), date, time, description, descriptionSize, index, versionMS, versionLS,
                                   libraryVersion, driverVersion, flags);
}

}  // namespace Kelvane::Drivers
