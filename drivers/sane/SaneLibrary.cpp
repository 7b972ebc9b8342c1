#include "SaneLibrary.h"

#include <dlfcn.h>


namespace sanedriver {
namespace {

constexpr const char* kLibrary = "libsane.so.1";

struct Process {
    std::recursive_mutex lock;
    SaneEntries entries;
    bool loaded = false;
    bool initialised = false;
    int users = 0;
    std::string problem;
};

Process& TheProcess() {
    static Process process;
    return process;
}

template <class Function>
bool Resolve(void* library, const char* name, Function& into) {
    into = reinterpret_cast<Function>(dlsym(library, name));
    return into != nullptr;
}

// Loads libsane once for the process. The library stays loaded after the last user: its backends
// register exit handlers, and unloading it under them would crash the process at exit.
bool Load(Process& process) {
    if (process.loaded) return true;
    void* library = dlopen(kLibrary, RTLD_NOW | RTLD_LOCAL);
    if (library == nullptr) {
        const char* reason = dlerror();
        process.problem = std::string(kLibrary) + " cannot be loaded (" + (reason != nullptr ? reason : "?") +
                          "): install Debian's libsane1 to reach scanners";
        return false;
    }
    SaneEntries& e = process.entries;
    const bool all = Resolve(library, "sane_init", e.init) && Resolve(library, "sane_exit", e.exit) &&
                     Resolve(library, "sane_get_devices", e.getDevices) && Resolve(library, "sane_open", e.open) &&
                     Resolve(library, "sane_close", e.close) &&
                     Resolve(library, "sane_get_option_descriptor", e.getOptionDescriptor) &&
                     Resolve(library, "sane_control_option", e.controlOption) &&
                     Resolve(library, "sane_get_parameters", e.getParameters) &&
                     Resolve(library, "sane_start", e.start) && Resolve(library, "sane_read", e.read) &&
                     Resolve(library, "sane_cancel", e.cancel) && Resolve(library, "sane_strstatus", e.strstatus);
    if (!all) {
        process.problem = std::string(kLibrary) + " lacks SANE's entries: it is no SANE library";
        return false;  // the library stays loaded; it is never used
    }
    process.loaded = true;
    return true;
}

}  // namespace

std::unique_lock<std::recursive_mutex> LockSane() { return std::unique_lock(TheProcess().lock); }

SaneSession::SaneSession() {
    Process& process = TheProcess();
    const auto lock = LockSane();
    if (process.users++ > 0 || !Load(process)) return;
    SANE_Int version = 0;
    const SANE_Status status = process.entries.init(&version, nullptr);
    process.initialised = status == SANE_STATUS_GOOD;
    if (!process.initialised)
        process.problem = "sane_init failed: " + StatusText(process.entries, status);
    else
        process.problem.clear();
}

SaneSession::~SaneSession() {
    Process& process = TheProcess();
    const auto lock = LockSane();
    if (--process.users > 0) return;
    if (process.initialised) process.entries.exit();
    process.initialised = false;
}

bool SaneSession::Available() const noexcept {
    const auto lock = LockSane();
    return TheProcess().initialised;
}

std::string SaneSession::Problem() const {
    const auto lock = LockSane();
    return TheProcess().problem;
}

const SaneEntries& SaneSession::Entries() const noexcept { return TheProcess().entries; }

std::string StatusText(const SaneEntries& sane, SANE_Status status) {
    const char* text = sane.strstatus != nullptr ? sane.strstatus(status) : nullptr;
    return text != nullptr ? text : "status " + std::to_string(static_cast<int>(status));
}

}  // namespace sanedriver
