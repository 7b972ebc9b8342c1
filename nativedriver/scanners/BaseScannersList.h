// The common part of the scanner-driver lists: a refresh builds a native selection of driver files
// one driver at a time (reporting progress to the caller, who may cancel), reads its entries (file,
// model, driver name), merges them per driver name and describes each driver.
//
// A refresh holds the driver-chain binding's lock (KelDflt::Lock()) for its whole run; the caller's
// callback runs under it, on the refreshing thread, and must not wait for another thread that needs
// the driver-chain library. One list object refreshes on one thread at a time.
#pragma once

#include "binding/KelvaneApi.h"
#include "core/Exceptions.h"
#include "core/IVarnDriverInformation.h"
#include "core/Version.h"
#include "scanners/RefreshDriver.h"

#include <keldfltn/keldfltn.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace Kelvane::Drivers {

class KELVANE_API BaseScannersList {
public:
    virtual ~BaseScannersList();
    BaseScannersList(const BaseScannersList&) = delete;
    BaseScannersList& operator=(const BaseScannersList&) = delete;

    // A new list with one entry per driver name, in the order the names were first found. A
    // cancelled refresh answers the drivers loaded up to the cancel.
    std::vector<std::unique_ptr<IVarnDriverInformation>> GetScannerDrivers();

    // Raised inside a refresh when the callback cancels; it never leaves GetScannerDrivers.
    class KELVANE_API KelRefreshCanceledException : public KelException {
    public:
        KelRefreshCanceledException() : KelException("Refreshing of the scanner list was canceled.") {}
        const char* TypeName() const noexcept override {
            return "Kelvane::Drivers::BaseScannersList::KelRefreshCanceledException";
        }
        [[noreturn]] void Raise() const override { throw *this; }
    };

protected:
    explicit BaseScannersList(RefreshDriver refreshCallback);

    // Names of the driver configuration store, for subclasses that read it.
    static constexpr const char* INI_APPNAME = "Scanner";
    static constexpr const char* INI_DRIVER = "Driver";
    static constexpr const char* INI_MODEL = "Model";
    static constexpr const char* CONFIGURED = "Setup";

    // The length of the path buffer of a build step, terminator included.
    static constexpr int32_t kPathBufferLength = 260;

    struct DriverInfo {
        explicit DriverInfo(std::string path);
        std::string fullPath;
        std::vector<std::string> models;
        std::optional<Version> version;  // of fullPath's file, taken when made
    };

    // The native steps of one list kind. Build and iteration steps answer KEL_SUCCESS (0) for one
    // more driver or entry; anything else ends their loop.
    virtual int32_t SelectionInit(intptr_t& selection) = 0;
    virtual int32_t SelectionBuild(intptr_t& selection, char* buffer, int32_t bufferLength) = 0;
    virtual int32_t IterateInit(intptr_t& selection, intptr_t& iteration, KELDRIVERINFO& record) = 0;
    virtual int32_t IterateNext(intptr_t& iteration, KELDRIVERINFO& record) = 0;
    virtual void SelectionDone(intptr_t& selection) = 0;
    virtual void IterateDone(intptr_t& iteration) = 0;
    // Fills m_Drivers: the passes of this list kind, the final callback and the cancel handling.
    virtual void GetDriverDictionary() = 0;

    // A fresh selection in m_Selection; answers its driver count, 0 when the native answer is a
    // failure (which is traced).
    int32_t InitSelection();
    // Builds m_Selection driver by driver, loads its entries and releases it; raises
    // KelRefreshCanceledException afterwards when the callback cancelled.
    void BuildSelection();
    void LoadDrivers();
    // Traces each driver that m_Selection left out because its path is too long for the lists.
    void TraceLeftOut() const;
    void LoadSingleDriver(const std::string& fullPath, const std::string& modelName, const std::string& drvName);
    void GetDriverInfo();
    // Reports driver `driversCount` (the number built before it); false when the callback cancels.
    bool SendNotifyIfNeeded(int32_t driversCount, const std::string& driverPath);
    // The last report ("" and 100, its answer ignored) and the trace of a cancel: the end of every
    // list kind's GetDriverDictionary around its passes.
    void RunPasses(const std::function<void()>& passes);
    // A negative native count is no number of drivers: traced, and taken as 0.
    static int32_t CountOrZero(int32_t count, const char* step);

    RefreshDriver m_RefreshCallback;
    intptr_t m_Selection = 0;
    int32_t m_TotalDriversCount = 0;
    int32_t m_DriversCount = 0;

private:
    struct Entry {
        std::string name;
        DriverInfo info;
    };
    std::vector<Entry> m_Drivers;                 // in the order the names were first added
    std::map<std::string, size_t> m_DriverIndex;  // name to its place in m_Drivers
    std::vector<std::unique_ptr<IVarnDriverInformation>> m_DriverInformations;
};

}  // namespace Kelvane::Drivers
