/*
 * Keeps the driver directory in a process environment variable; one mutex keeps its reads and
 * changes apart.
 */
#include "core/KelRegister.h"

#include "core/Exceptions.h"

#include <cerrno>
#include <cstdlib>
#include <mutex>

namespace Kelvane {

namespace {

std::mutex& EnvironmentMutex() {
    static std::mutex mutex;
    return mutex;
}

}  // namespace

std::optional<std::string> KelRegister::QuentarDir() {
    std::lock_guard lock(EnvironmentMutex());
    const char* value = std::getenv(EnvironmentVariable);
    if (value == nullptr || *value == '\0') return std::nullopt;
    // Copied while the lock is held, because a later setenv may invalidate the pointer from
    // getenv.
    return std::string(value);
}

void KelRegister::SetQuentarDir(const std::optional<std::string>& directory) {
    std::lock_guard lock(EnvironmentMutex());
    // An empty text removes the variable just as nullopt does; the 1 lets setenv replace an
    // existing value.
    const int result = directory && !directory->empty() ? ::setenv(EnvironmentVariable, directory->c_str(), 1)
                                                        : ::unsetenv(EnvironmentVariable);
    if (result != 0) throw OperatingSystemError(errno, "cannot change the driver-directory setting");
}

}  // namespace Kelvane
