// The binding of the driver-chain library: its constants, its one-time initialisation and the
// process-wide lock around driver loading, initialisation and driver-information queries.
//
// The nested enums are public. Everything else is for the library's own use: every call into
// libkeldfltn goes through the native seam (native/KelDfltNative.h), and the locked entries below are
// the only way the library loads, initialises or describes a driver.
#pragma once

#include "binding/KelvaneApi.h"

#include <keldfltn/keldfltn.h>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

namespace Kelvane::Drivers {

class KelDriverHandle;

class KELVANE_API KelDflt {
public:
    KelDflt() = delete;

    // Native tag value types.
    enum Types : int32_t {
        KELTAG_BYTE = ::KELTAG_BYTE,
        KELTAG_ASCII = ::KELTAG_ASCII,
        KELTAG_SHORT = ::KELTAG_SHORT,
        KELTAG_LONG = ::KELTAG_LONG,
        KELTAG_RATIONAL = ::KELTAG_RATIONAL,
    };

    // Tag flag bits.
    enum Flags : int32_t {
        KELTAG_ANYCHOICE = ::KELTAG_ANYCHOICE,
        KELTAG_UNICODE = ::KELTAG_UNICODE,
    };

    // Tag-operation messages and special tag numbers.
    enum TagId : int32_t {
        KEL_TAG_GET_LONG = ::KEL_TAG_GET_LONG,
        KEL_TAG_GET_RATIONAL = ::KEL_TAG_GET_RATIONAL,
        KEL_TAG_GET_ASCII = ::KEL_TAG_GET_ASCII,
        KEL_TAG_GET_ASCIILEN = ::KEL_TAG_GET_ASCIILEN,
        KEL_TAG_GET_LENGTH = ::KEL_TAG_GET_LENGTH,
        KEL_TAG_SET_ASCII = ::KEL_TAG_SET_ASCII,
        KEL_TAG_SET_LONG = ::KEL_TAG_SET_LONG,
        KEL_TAG_SET_RATIONAL = ::KEL_TAG_SET_RATIONAL,
        KEL_TAG_SET_LENGTH = ::KEL_TAG_SET_LENGTH,
        KEL_TAG_SET_LONG_MANY = ::KEL_TAG_SET_LONG_MANY,
        KEL_TAG_SET_SHORT_MANY = ::KEL_TAG_SET_SHORT_MANY,
        KEL_TAG_SET_BYTE_MANY = ::KEL_TAG_SET_BYTE_MANY,
        TAG_EDRIVER_CALLBACK = ::TAG_EDRIVER_CALLBACK,
        KEL_DRV_SET_PAINT_CALLBACK = ::KEL_DRV_SET_PAINT_CALLBACK,
    };

    // Driver messages.
    enum CommandId : int32_t {
        KEL_DRV_SETNEXT = ::KEL_DRV_SETNEXT,
        KEL_DRV_SETDUP = ::KEL_DRV_SETDUP,
        KEL_DRV_GETNEXT = ::KEL_DRV_GETNEXT,
        KEL_DRV_GETDUP = ::KEL_DRV_GETDUP,
        KEL_DRV_SET_DIALOG = ::KEL_DRV_SET_DIALOG,
        KEL_DRV_ABOUT = ::KEL_DRV_ABOUT,
        KEL_DRV_CONFIGURE = ::KEL_DRV_CONFIGURE,
        KEL_DRV_SET_MORE = ::KEL_DRV_SET_MORE,
        KEL_DRV_AREA_DIALOG = ::KEL_DRV_AREA_DIALOG,
        KEL_DRV_EXTENDED_DIALOG = ::KEL_DRV_EXTENDED_DIALOG,
        KEL_DRV_WIA_DIALOG = ::KEL_DRV_WIA_DIALOG,
        KEL_DRV_SZONE = ::KEL_DRV_SZONE,
    };

    // Result codes of the driver-chain library.
    enum Errors : int32_t {
#define KEL_ERROR(name, number, message) name = (number),
#include <kelbase/kel_errors.def>
#undef KEL_ERROR
    };

    // Initialises the native library once per process. A failure raises the mapped exception and
    // leaves the library uninitialised, so the next call tries again. Safe from several threads.
    static void Init();

    // The process-wide re-entrant lock around loading, initialising and describing drivers. Scans
    // of the driver directory hold it for their whole duration.
    static std::recursive_mutex& Lock() noexcept;

    // The locked entries: each takes Lock(), makes the native call and returns its code unchecked.
    static int32_t KelDrvLoad(intptr_t root, const std::string& name, void* block);
    static int32_t KelDrvLoad(intptr_t root, KelDrvEntry entry, void* block);
    static int32_t KelDrvInitialize(const KelDriverHandle& driver, const std::string& name, int32_t param);
    static int32_t KelDrvGetInfo(const std::string& path, int32_t date, int32_t time, char* description,
                                 int32_t descriptionSize, int32_t index, int32_t* versionMS, int32_t* versionLS,
                                 char* libraryVersion, char* driverVersion, int32_t flags);

private:
    static std::atomic<bool> m_Initialized;
};

}  // namespace Kelvane::Drivers
