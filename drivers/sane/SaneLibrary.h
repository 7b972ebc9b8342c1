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

// SANE for the process: loaded and initialised at the first use and never exited. Backends keep
// their devices (and some their threads) between drivers, a new sane_init would probe every bus
// again, and a backend unloaded by sane_exit takes what it still owns with it; so the module also
// keeps itself loaded once SANE is. While Available(), Entries() may be called under LockSane().
class SaneSession {
public:
    static const SaneSession& Get();

    // False when libsane could not be loaded or sane_init failed; Problem() then says why.
    bool Available() const noexcept { return m_Available; }
    const std::string& Problem() const noexcept { return m_Problem; }
    const SaneEntries& Entries() const noexcept { return m_Entries; }

private:
    SaneSession();

    SaneEntries m_Entries;
    bool m_Available = false;
    std::string m_Problem;
};

// SANE's words for a status ("Document feeder jammed").
std::string StatusText(const SaneEntries& sane, SANE_Status status);

}  // namespace sanedriver
