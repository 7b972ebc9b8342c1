// NativeDriverInformation: what the framework knows about a native driver of the driver-chain
// library: name, file, models, connected scanners, type, level, platform and file version.
//
// The connected scanners and the level may be unknown when the object is made (the scanner lists
// describe drivers without loading them). The first read of an unknown value finds it by loading the
// driver for a moment: KelDflt::Init(), a temporary Proxy of the driver's name (loaded, not
// initialised), its answer, its release. A KelException with ErrCode KEL_ERR_NOTFOUND while finding
// the connected scanners means that the driver has none: the list is then known to be none. Any other
// failure passes on and leaves the value unknown, so that the next read tries again.
//
// Thread-safe: each lazy value has its own guard, so two threads that read it first at once load
// the driver once; later reads return the stored value. The guard is taken after KelDflt::Lock()
// (which the load takes anyway), so a thread that holds that lock, as a scan of the driver directory
// does, can read the values without a lock-order inversion.
#pragma once

#include "binding/KelvaneApi.h"

#include "core/IVarnDriverInformation.h"

#include <atomic>
#include <mutex>

namespace Kelvane::Drivers {

class KELVANE_API NativeDriverInformation : public IVarnDriverInformation {
public:
    // `connectedScanners`, when present, is known; `driverLevel` is known unless it is -1.
    NativeDriverInformation(std::string driverName, std::string fullPath, std::vector<std::string> supportedModels,
                            std::optional<std::vector<std::string>> connectedScanners,
                            std::optional<Version> driverVersion, Kelvane::DriverType driverType, bool nativeDriver,
                            int32_t driverLevel);
    // The same with the level unknown.
    NativeDriverInformation(std::string driverName, std::string fullPath, std::vector<std::string> supportedModels,
                            std::optional<std::vector<std::string>> connectedScanners,
                            std::optional<Version> driverVersion, Kelvane::DriverType driverType, bool nativeDriver);

    std::string Name() const override { return m_DriverName; }
    std::string FullPath() const override { return m_FullPath; }
    std::vector<std::string> SupportedModels() const override { return m_SupportedModels; }
    // May load the driver (see above).
    std::optional<std::vector<std::string>> ConnectedScanners() const override;
    Kelvane::DriverType DriverType() const override { return m_DrvType; }
    // May load the driver (see above).
    int32_t DriverLevel() const override;
    // Bits64 in a 64-bit process, Bits32 otherwise.
    Kelvane::DriverPlatform DriverPlatform() const override;
    std::optional<Version> DriverVersion() const override { return m_AssemblyVersion; }
    bool IsNativeDriver() const override { return m_NativeDriver; }

    // A copy with the same values and the same known state, except that a connected-scanner list
    // known to be none is unknown again in the copy. Loads nothing.
    std::unique_ptr<IVarnDriverInformation> Clone() const override;

private:
    const std::string m_DriverName;
    const std::string m_FullPath;
    const std::vector<std::string> m_SupportedModels;
    const Kelvane::DriverType m_DrvType;
    const std::optional<Version> m_AssemblyVersion;
    const bool m_NativeDriver;

    mutable std::mutex m_ConnectedScannersGuard;
    mutable std::optional<std::vector<std::string>> m_ConnectedScanners;
    mutable std::atomic<bool> m_ConnectedScannersInitialized;

    mutable std::mutex m_DriverLevelGuard;
    mutable int32_t m_DrvLevel;
    mutable std::atomic<bool> m_DriverLevelInitialized;
};

}  // namespace Kelvane::Drivers
