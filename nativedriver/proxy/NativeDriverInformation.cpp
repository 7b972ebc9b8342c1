/*
 * Keeps the facts about one native driver and finds two of them, the connected scanners and the
 * level, only when they are first read. Both getters go through FindOnce, which pairs a value with
 * an atomic flag and a mutex; the function passed to it asks a temporary Proxy and stores the
 * answer. The value is written before its flag is set, so a thread that sees the flag set may read
 * the value without a lock. Clone depends on the same rule and hands over what is known at that
 * moment.
 */
#include "proxy/NativeDriverInformation.h"

#include "binding/KelDflt.h"
#include "core/Exceptions.h"
#include "proxy/Proxy.h"

namespace Kelvane::Drivers {

namespace {

constexpr int32_t kUnknownLevel = -1;

// Runs `find` once for a lazy value: under KelDflt::Lock() and then the value's own guard, so that
// the lock order is the same as for every driver load.
template <class Find>
void FindOnce(std::atomic<bool>& known, std::mutex& guard, Find find) {
    // This acquire load pairs with the release store below: once it reads true, the value written
    // by `find` is visible too.
    if (known.load(std::memory_order_acquire)) return;
    const std::lock_guard driverLock(KelDflt::Lock());
    const std::lock_guard valueLock(guard);
    // Another thread may have found the value while this one waited for the locks. Relaxed order
    // is enough here because the mutex already orders the two threads.
    if (known.load(std::memory_order_relaxed)) return;
    find();
    // Reached only when `find` returns. If it throws, the flag stays false and both locks are
    // released by unwinding.
    known.store(true, std::memory_order_release);
}

}  // namespace

// The scanner flag is computed from the member, not from the moved-from parameter, so
// m_ConnectedScanners must stay declared before its flag in the header.
NativeDriverInformation::NativeDriverInformation(std::string driverName, std::string fullPath,
                                                 std::vector<std::string> supportedModels,
                                                 std::optional<std::vector<std::string>> connectedScanners,
                                                 std::optional<Version> driverVersion, Kelvane::DriverType driverType,
                                                 bool nativeDriver, int32_t driverLevel)
    : m_DriverName(std::move(driverName)),
      m_FullPath(std::move(fullPath)),
      m_SupportedModels(std::move(supportedModels)),
      m_DrvType(driverType),
      m_AssemblyVersion(driverVersion),
      m_NativeDriver(nativeDriver),
      m_ConnectedScanners(std::move(connectedScanners)),
      m_ConnectedScannersInitialized(m_ConnectedScanners.has_value()),
      m_DrvLevel(driverLevel),
      m_DriverLevelInitialized(driverLevel != kUnknownLevel) {}

NativeDriverInformation::NativeDriverInformation(std::string driverName, std::string fullPath,
                                                 std::vector<std::string> supportedModels,
                                                 std::optional<std::vector<std::string>> connectedScanners,
                                                 std::optional<Version> driverVersion, Kelvane::DriverType driverType,
                                                 bool nativeDriver)
    : NativeDriverInformation(std::move(driverName), std::move(fullPath), std::move(supportedModels),
                              std::move(connectedScanners), driverVersion, driverType, nativeDriver, kUnknownLevel) {}

std::optional<std::vector<std::string>> NativeDriverInformation::ConnectedScanners() const {
    FindOnce(m_ConnectedScannersInitialized, m_ConnectedScannersGuard, [this] {
        KelDflt::Init();
        try {
            m_ConnectedScanners = Proxy(m_DriverName).GetConnectedScanners();
        } catch (const KelException& e) {
            // Leaving by exception skips the flag in FindOnce, while a swallowed KEL_ERR_NOTFOUND
            // lets it be set.
            if (e.ErrCode() != KEL_ERR_NOTFOUND) throw;
            m_ConnectedScanners.reset();  // the driver has no connected scanners
        }
    });
    return m_ConnectedScanners;
}

int32_t NativeDriverInformation::DriverLevel() const {
    FindOnce(m_DriverLevelInitialized, m_DriverLevelGuard, [this] {
        KelDflt::Init();
        m_DrvLevel = Proxy(m_DriverName).GetDriverLevel();
    });
    return m_DrvLevel;
}

Kelvane::DriverPlatform NativeDriverInformation::DriverPlatform() const { return CurrentDriverPlatform(); }

std::unique_ptr<IVarnDriverInformation> NativeDriverInformation::Clone() const {
    // A known value never changes again, so it is read without its guard.
    std::optional<std::vector<std::string>> connected;
    if (m_ConnectedScannersInitialized.load(std::memory_order_acquire)) connected = m_ConnectedScanners;
    const int32_t level = m_DriverLevelInitialized.load(std::memory_order_acquire) ? m_DrvLevel : kUnknownLevel;
    return std::make_unique<NativeDriverInformation>(m_DriverName, m_FullPath, m_SupportedModels, std::move(connected),
                                                     m_AssemblyVersion, m_DrvType, m_NativeDriver, level);
}

}  // namespace Kelvane::Drivers
