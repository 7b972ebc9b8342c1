// Shared pieces of the driver-chain library's tests: a driver loaded for one test, and a
// fixture that points the library at the driver modules of the build.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>

#include <keldfltn/keldfltn.h>

namespace keldflt {

// A root driver loaded through the real entries and unloaded when the test ends.
class LoadedDriver {
public:
    explicit LoadedDriver(const char* name) : m_Code(KelDrvLoad(0, name, &m_Handle, 0)) {}
    explicit LoadedDriver(KelDrvEntry entry)
        : m_Code(KelDrvLoad(0, reinterpret_cast<const void*>(entry), &m_Handle, 1)) {}
    ~LoadedDriver() { KelDrvUnload(&m_Handle); }
    LoadedDriver(const LoadedDriver&) = delete;
    LoadedDriver& operator=(const LoadedDriver&) = delete;

    int32_t Code() const { return m_Code; }
    const KelDrvHandle* Get() const { return &m_Handle; }
    KelDrvHandle* Block() { return &m_Handle; }
    // The `drv` argument that the driver's entry receives.
    intptr_t Drv() const { return reinterpret_cast<intptr_t>(&m_Handle); }

private:
    KelDrvHandle m_Handle{};
    int32_t m_Code;
};

// Sets an environment variable for the life of the object, then restores the old state.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const char* value) : m_Name(name) {
        if (const char* old = std::getenv(name)) m_Old = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnv() {
        if (m_Old)
            setenv(m_Name.c_str(), m_Old->c_str(), 1);
        else
            unsetenv(m_Name.c_str());
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    std::string m_Name;
    std::optional<std::string> m_Old;
};

// Tests that load modules by name: the driver directory is the build's.
class DriverTest : public ::testing::Test {
protected:
    ScopedEnv m_DriverDir{"KELVANE_DRIVER_DIR", KELVANE_TEST_DRIVER_DIR};
};

// The 8-bit message that the library gives for a code (with `drv`, or without a driver).
inline std::string ErrorMessage(const KelDrvHandle* drv, int32_t code) {
    char text[512] = {};
    EXPECT_EQ(KelDrvGetError(nullptr, drv, code, text, sizeof text), 0);
    return text;
}

}  // namespace keldflt
