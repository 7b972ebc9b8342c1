// What the framework knows about a driver: its name, file, models, connected scanners, kind,
// level, platform and version.
//
// Implementations may find some values lazily (the connected scanners of a native driver, for
// example, by loading the driver on first read); such a read may throw the failure of finding the
// value. Reading from several threads at once is safe for the framework's implementations.
#pragma once

#include "core/CoreApi.h"

#include "core/DriverEnums.h"
#include "core/Version.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kelvane {

class KELCORE_API IVarnDriverInformation {
public:
    virtual ~IVarnDriverInformation();

    virtual std::string Name() const = 0;
    // The driver's file, "" for a driver that has none.
    virtual std::string FullPath() const = 0;
    // The scanner models the driver serves, in the driver's order.
    virtual std::vector<std::string> SupportedModels() const = 0;
    // The scanners connected now, or none when the driver does not tell.
    virtual std::optional<std::vector<std::string>> ConnectedScanners() const = 0;
    virtual Kelvane::DriverType DriverType() const = 0;
    virtual int32_t DriverLevel() const = 0;
    virtual Kelvane::DriverPlatform DriverPlatform() const = 0;
    // The version of the driver's file, or none.
    virtual std::optional<Version> DriverVersion() const = 0;
    virtual bool IsNativeDriver() const = 0;

    // An independent copy.
    virtual std::unique_ptr<IVarnDriverInformation> Clone() const = 0;

protected:
    IVarnDriverInformation() = default;
    IVarnDriverInformation(const IVarnDriverInformation&) = default;
    IVarnDriverInformation& operator=(const IVarnDriverInformation&) = default;
};

}  // namespace Kelvane
