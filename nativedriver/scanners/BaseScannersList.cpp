#include "scanners/BaseScannersList.h"

#include "binding/KelDflt.h"
#include "binding/NativeTracer.h"
#include "native/KelDfltNative.h"
#include "proxy/NativeDriverInformation.h"
#include "proxy/Proxy.h"

#include <algorithm>
#include <cstring>
#include <mutex>

namespace Kelvane::Drivers {

using Native::keldflt;

namespace {

// The text of a native field, which need not be terminated.
template <size_t Size>
std::string FieldText(const char (&field)[Size]) {
    return std::string(field, strnlen(field, Size));
}

// Releases a native handle (selection or iteration) when the scope ends, however it ends.
template <class Release>
class ReleaseAtEnd {
public:
    ReleaseAtEnd(intptr_t& handle, Release release) : m_Handle(handle), m_Release(std::move(release)) {}
    ~ReleaseAtEnd() { m_Release(m_Handle); }
    ReleaseAtEnd(const ReleaseAtEnd&) = delete;
    ReleaseAtEnd& operator=(const ReleaseAtEnd&) = delete;

private:
    // A reference, because LoadDrivers makes its guard while the handle is still 0 and IterateInit
    // sets it later; the release must see the later value.
    intptr_t& m_Handle;
    Release m_Release;
};

}  // namespace

BaseScannersList::DriverInfo::DriverInfo(std::string path)
    : fullPath(std::move(path)), version(Proxy::GetFileVersion(fullPath)) {}

BaseScannersList::BaseScannersList(RefreshDriver refreshCallback) : m_RefreshCallback(std::move(refreshCallback)) {}

BaseScannersList::~BaseScannersList() = default;

std::vector<std::unique_ptr<IVarnDriverInformation>> BaseScannersList::GetScannerDrivers() {
    // The lock must allow its owner to take it again: AvailableScannersList::ScannerDriversCount
    // does so during the refresh.
    const std::lock_guard lock(KelDflt::Lock());
    m_Drivers.clear();
    m_DriverIndex.clear();
    GetDriverDictionary();
    m_DriverInformations.clear();
    GetDriverInfo();
    return std::move(m_DriverInformations);
}

int32_t BaseScannersList::CountOrZero(int32_t count, const char* step) {
    if (count >= 0) return count;
    if (NativeTracer::Tracer().Enabled())
        NativeTracer::Tracer().Error("The scanner driver selection ({0}) failed with code {1}.", step, count);
    return 0;
}

int32_t BaseScannersList::InitSelection() {
    m_Selection = 0;
    return CountOrZero(SelectionInit(m_Selection), "init");
}

void BaseScannersList::BuildSelection() {
    bool canceled = false;
    {
        const ReleaseAtEnd done(m_Selection, [this](intptr_t& selection) { SelectionDone(selection); });
        char buffer[kPathBufferLength] = {};
        while (SelectionBuild(m_Selection, buffer, kPathBufferLength) == KelDflt::KEL_SUCCESS) {
            if (!SendNotifyIfNeeded(m_DriversCount, FieldText(buffer))) {
                canceled = true;
                break;
            }
            ++m_DriversCount;
        }
        LoadDrivers();
        TraceLeftOut();
    }
    if (canceled) throw KelRefreshCanceledException();
}

void BaseScannersList::TraceLeftOut() const {
    if (!NativeTracer::Tracer().Enabled()) return;
    for (int32_t index = 0;; ++index) {
        // Asked twice: for the length, then for the path whole.
        const int32_t length = keldflt().KelSelectionLeftOut(&m_Selection, index, nullptr, 0);
        if (length < 0) return;  // past the last one
        std::string path(static_cast<size_t>(length) + 1, '\0');
        if (keldflt().KelSelectionLeftOut(&m_Selection, index, path.data(), length + 1) < 0) return;
        path.resize(strnlen(path.c_str(), path.size()));
        NativeTracer::Tracer().Error(
            "The scanner driver {0} is left out of the list: its path is longer than {1} bytes.", path,
            kPathBufferLength - 1);
    }
}

void BaseScannersList::LoadDrivers() {
    intptr_t iteration = 0;
    const ReleaseAtEnd done(iteration, [this](intptr_t& handle) { IterateDone(handle); });
    KELDRIVERINFO record{};
    for (int32_t code = IterateInit(m_Selection, iteration, record); code == KelDflt::KEL_SUCCESS;
         code = IterateNext(iteration, record)) {
        LoadSingleDriver(FieldText(record.fullPath), FieldText(record.modelName), FieldText(record.drvName));
    }
}

void BaseScannersList::LoadSingleDriver(const std::string& fullPath, const std::string& modelName,
                                        const std::string& drvName) {
    // Names and paths compare exactly: file names differing in case are two files here, and the
    // loader loads two such drivers apart.
    const auto found = m_DriverIndex.find(drvName);
    if (found == m_DriverIndex.end()) {
        m_DriverIndex.emplace(drvName, m_Drivers.size());
        m_Drivers.push_back({drvName, DriverInfo(fullPath)});
        m_Drivers.back().info.models.push_back(modelName);
        return;
    }
    DriverInfo& stored = m_Drivers[found->second].info;
    if (stored.fullPath == fullPath) {
        if (std::find(stored.models.begin(), stored.models.end(), modelName) == stored.models.end())
            stored.models.push_back(modelName);
        return;
    }
    DriverInfo other(fullPath);
    // A file without a version never replaces another one.
    if (other.version && stored.version && *other.version > *stored.version) {
        other.models.push_back(modelName);
        stored = std::move(other);
    }
}

void BaseScannersList::GetDriverInfo() {
    for (const Entry& entry : m_Drivers) {
        m_DriverInformations.push_back(std::make_unique<NativeDriverInformation>(
            entry.name, entry.info.fullPath, entry.info.models, std::nullopt,
            Proxy::GetFileVersion(entry.info.fullPath), DriverType::Standard, true));
    }
}

bool BaseScannersList::SendNotifyIfNeeded(int32_t driversCount, const std::string& driverPath) {
    if (!m_RefreshCallback) return true;
    if (m_TotalDriversCount < driversCount) m_TotalDriversCount = driversCount;
    // An expected total of 0 (nothing was counted, or counting failed) reports 0 %.
    const int32_t percent =
        m_TotalDriversCount <= 0 ? 0 : static_cast<int32_t>(int64_t{driversCount} * 100 / m_TotalDriversCount);
    return m_RefreshCallback(driverPath, percent);
}

void BaseScannersList::RunPasses(const std::function<void()>& passes) {
    try {
        // A cancel skips the remaining passes and the 100 % report; other exceptions go on to the
        // caller.
        passes();
        if (m_RefreshCallback) static_cast<void>(m_RefreshCallback(std::string(), 100));  // only a report
    } catch (const KelRefreshCanceledException&) {
        if (NativeTracer::Tracer().Enabled())
            NativeTracer::Tracer().Info("Refreshing of the scanner list was canceled.");
    }
}

}  // namespace Kelvane::Drivers
