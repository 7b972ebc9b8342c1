#include "SaneLibrary.h"

#include <dlfcn.h>

namespace sanedriver {
namespace {

constexpr const char* kLibrary = "libsane.so.1";

template <class Function>
bool Resolve(void* library, const char* name, Function& into) {
    into = reinterpret_cast<Function>(dlsym(library, name));
    return into != nullptr;
}

// Keeps this module loaded for the rest of the process: SANE's backends call back into nothing of
// it, but the session it made must outlive every driver (see SaneSession).
void KeepModuleLoaded() {
    Dl_info self{};
    if (dladdr(reinterpret_cast<const void*>(&KeepModuleLoaded), &self) == 0 || self.dli_fname == nullptr) return;
    // The extra reference is never dropped; without it a later load would initialise SANE twice.
    static_cast<void>(dlopen(self.dli_fname, RTLD_NOW | RTLD_NOLOAD | RTLD_NODELETE));
}

}  // namespace

std::unique_lock<std::recursive_mutex> LockSane() {
    static std::recursive_mutex lock;
    return std::unique_lock(lock);
}

const SaneSession& SaneSession::Get() {
    static const SaneSession session;  // initialised once, under the language's own lock
    return session;
}

SaneSession::SaneSession() {
    const auto lock = LockSane();
    // libsane stays loaded for the process, as SANE itself does.
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        m_Problem = std::string(kLibrary) + " cannot be loaded (" + (reason != nullptr ? reason : "?") +
                    "): install Debian's libsane1 to reach scanners";
        return;
    }
    SaneEntries& e = m_Entries;
    const bool all = Resolve(library, "sane_init", e.init) &&
                     Resolve(library, "sane_get_devices", e.getDevices) && Resolve(library, "sane_open", e.open) &&
                     Resolve(library, "sane_close", e.close) &&
                     Resolve(library, "sane_get_option_descriptor", e.getOptionDescriptor) &&
                     Resolve(library, "sane_control_option", e.controlOption) &&
                     Resolve(library, "sane_get_parameters", e.getParameters) &&
                     Resolve(library, "sane_start", e.start) && Resolve(library, "sane_read", e.read) &&
                     Resolve(library, "sane_cancel", e.cancel) && Resolve(library, "sane_strstatus", e.strstatus);
    if (!all) {
        m_Problem = std::string(kLibrary) + " lacks SANE's entries: it is no SANE library";
        return;
    }
    SANE_Int version = 0;
    const SANE_Status status = e.init(&version, nullptr);
    if (status != SANE_STATUS_GOOD) {
        m_Problem = "sane_init failed: " + StatusText(e, status);
        return;
    }
    m_Available = true;
    KeepModuleLoaded();
}

std::string StatusText(const SaneEntries& sane, SANE_Status status) {
    const char* text = sane.strstatus != nullptr ? sane.strstatus(status) : nullptr;
    return text != nullptr ? text : "status " + std::to_string(static_cast<int>(status));
}

}  // namespace sanedriver
