// libsane, opened at run time: the module loads, lists no device and says why on a machine without
// libsane or its configuration. Every call goes through the one Sane() table under one process-wide
// lock, since SANE's entries are not reentrant (sane_get_devices in particular walks shared lists).
#pragma once

#include <sane/sane.h>

#include <mutex>
#include <string>

namespace sanedriver {

struct SaneEntries {
    SANE_Status (*init)(SANE_Int*, SANE_Auth_Callback) = nullptr;
    void (*exit)() = nullptr;
    SANE_Status (*getDevices)(const SANE_Device***, SANE_Bool) = nullptr;
    SANE_Status (*open)(SANE_String_Const, SANE_Handle*) = nullptr;
    void (*close)(SANE_Handle) = nullptr;
    const SANE_Option_Descriptor* (*getOptionDescriptor)(SANE_Handle, SANE_Int) = nullptr;
    SANE_Status (*controlOption)(SANE_Handle, SANE_Int, SANE_Action, void*, SANE_Int*) = nullptr;
    SANE_Status (*getParameters)(SANE_Handle, SANE_Parameters*) = nullptr;
    SANE_Status (*start)(SANE_Handle) = nullptr;
    SANE_Status (*read)(SANE_Handle, SANE_Byte*, SANE_Int, SANE_Int*) = nullptr;
    void (*cancel)(SANE_Handle) = nullptr;
    SANE_String_Const (*strstatus)(SANE_Status) = nullptr;
};

// Held while a SANE entry runs (and while its results, such as the device list, are read).
std::unique_lock<std::recursive_mutex> LockSane();

// One user of SANE: the first one made calls sane_init, the last one gone calls sane_exit. While
// one is alive and Available(), Entries() may be called under LockSane().
class SaneSession {
public:
    SaneSession();
    ~SaneSession();
    SaneSession(const SaneSession&) = delete;
    SaneSession& operator=(const SaneSession&) = delete;

    // False when libsane could not be loaded or sane_init failed; Problem() then says why.
    bool Available() const noexcept;
    std::string Problem() const;
    const SaneEntries& Entries() const noexcept;
};

// SANE's words for a status ("Document feeder jammed").
std::string StatusText(const SaneEntries& sane, SANE_Status status);

}  // namespace sanedriver
