#include "scanners/RegistryMonitor.h"

#include "binding/GuardedCallback.h"
#include "binding/NativeTracer.h"
#include "native/KelDfltNative.h"

#include <atomic>
#include <exception>
#include <thread>

namespace Kelvane::Drivers {

using Native::keldflt;

// The application's callback as the native monitor holds it.
struct RegistryMonitor::Registration {
    explicit Registration(RegistryChanged changed) : callback(std::move(changed)) {}

    const RegistryChanged callback;
    // The thread inside the callback now; none between calls.
    std::atomic<std::thread::id> runningOn{};
    // Set by a release from inside the callback: the call deletes the registration when it returns.
    bool releaseAfterCall = false;

    // The native monitor's callback: `param` is the registration.
    static void KELAPI Changed(intptr_t param) noexcept;
};

void KELAPI RegistryMonitor::Registration::Changed(intptr_t param) noexcept {
    auto* registration = reinterpret_cast<Registration*>(param);
    registration->runningOn.store(std::this_thread::get_id());
    std::exception_ptr failure;
    static_cast<void>(GuardedCallback(failure, KeptFailure::First, [&] {
        registration->callback(0);
        return 0;
    }));
    registration->runningOn.store(std::thread::id());
    // Nobody on the monitor's thread waits for the failure: it is told on the library's channel.
    if (failure && NativeTracer::Tracer().Enabled()) {
        try {
            std::rethrow_exception(failure);
        } catch (const std::exception& e) {
            NativeTracer::Tracer().Error("The connected-scanner callback failed: {0}", e.what());
        } catch (...) {
            NativeTracer::Tracer().Error(std::string_view("The connected-scanner callback failed."));
        }
    }
    // The monitor was stopped inside this call: no other call comes.
    if (registration->releaseAfterCall) delete registration;
}

RegistryMonitor::RegistryMonitor(RegistryChanged registryChangedCallback)
    : m_Registration(std::make_unique<Registration>(std::move(registryChangedCallback))) {
    intptr_t monitor = 0;
    if (m_Registration->callback &&
        keldflt().KelConnectedScannerMonitorStart(&monitor, &Registration::Changed,
                                                  static_cast<uint32_t>(KELCONNECTED_ALLSCANNER),
                                                  reinterpret_cast<intptr_t>(m_Registration.get())) != 0) {
        m_ConnMonitor = monitor;
        return;
    }
    m_Registration.reset();
}

RegistryMonitor::~RegistryMonitor() { Release(); }

void RegistryMonitor::Release() noexcept {
    if (m_ConnMonitor == 0) return;
    const bool inside = m_Registration->runningOn.load() == std::this_thread::get_id();
    intptr_t monitor = m_ConnMonitor;
    // Returns once a running callback has returned (at once from inside it); none starts after it.
    keldflt().KelConnectedScannerMonitorStop(&monitor);
    m_ConnMonitor = 0;
    if (!inside) {
        m_Registration.reset();
        return;
    }
    m_Registration->releaseAfterCall = true;
    static_cast<void>(m_Registration.release());  // the running call deletes it when it returns
}

std::vector<std::string> STINativeMethods::GetVarnDriverNames() { return {}; }

}  // namespace Kelvane::Drivers
