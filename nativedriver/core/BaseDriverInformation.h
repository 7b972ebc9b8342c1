// The information of a framework driver, as its author states it. A new object describes a driver
// of the given name with no file, no models, no connected scanners, type None, level 0, this
// process's platform, no version and not native; the setters change that. Not synchronised for
// writing: set the values before the object is shared.
#pragma once

#include "core/CoreApi.h"

#include "core/IVarnDriverInformation.h"

namespace Kelvane {

class KELCORE_API BaseDriverInformation : public IVarnDriverInformation {
public:
    explicit BaseDriverInformation(std::string name);

    std::string Name() const override { return m_Name; }
    std::string FullPath() const override { return m_FullPath; }
    std::vector<std::string> SupportedModels() const override { return m_SupportedModels; }
    std::optional<std::vector<std::string>> ConnectedScanners() const override { return m_ConnectedScanners; }
    Kelvane::DriverType DriverType() const override { return m_DriverType; }
    int32_t DriverLevel() const override { return m_DriverLevel; }
    Kelvane::DriverPlatform DriverPlatform() const override { return m_DriverPlatform; }
    std::optional<Version> DriverVersion() const override { return m_DriverVersion; }
    bool IsNativeDriver() const override { return m_IsNativeDriver; }

    std::unique_ptr<IVarnDriverInformation> Clone() const override;

    void SetFullPath(std::string fullPath) { m_FullPath = std::move(fullPath); }
    void SetSupportedModels(std::vector<std::string> models) { m_SupportedModels = std::move(models); }
    void SetConnectedScanners(std::optional<std::vector<std::string>> scanners) {
        m_ConnectedScanners = std::move(scanners);
    }
    void SetDriverType(Kelvane::DriverType driverType) noexcept { m_DriverType = driverType; }
    void SetDriverLevel(int32_t level) noexcept { m_DriverLevel = level; }
    void SetDriverPlatform(Kelvane::DriverPlatform platform) noexcept { m_DriverPlatform = platform; }
    void SetDriverVersion(std::optional<Version> version) noexcept { m_DriverVersion = version; }
    void SetIsNativeDriver(bool isNative) noexcept { m_IsNativeDriver = isNative; }

private:
    std::string m_Name;
    std::string m_FullPath;
    std::vector<std::string> m_SupportedModels;
    std::optional<std::vector<std::string>> m_ConnectedScanners;
    Kelvane::DriverType m_DriverType = Kelvane::DriverType::None;
    int32_t m_DriverLevel = 0;
    Kelvane::DriverPlatform m_DriverPlatform = CurrentDriverPlatform();
    std::optional<Version> m_DriverVersion;
    bool m_IsNativeDriver = false;
};

}  // namespace Kelvane
