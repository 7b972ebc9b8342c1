/* The record that every driver module of the driver-chain library exports.
 *
 * A module is a shared object named KEL_DRIVER_FILE_PREFIX + name + KEL_DRIVER_FILE_SUFFIX in the
 * driver directory. It exports one function, KEL_DRIVER_MODULE_SYMBOL, that returns its record, and
 * carries the record's size, ABI version and name in its resource record too (module_resources.h),
 * where the library checks them before it loads the file; after loading, the record function must
 * answer the same values, and the library checks the record before it uses anything else of the
 * module. Write both with KEL_DRIVER_MODULE (kel_driver_sdk.h). Append fields at the end only and
 * raise the minor version; a change of an existing field raises the major version. */
#ifndef KELSDK_KELDRV_MODULE_H
#define KELSDK_KELDRV_MODULE_H

#include <keldfltn/keldfltn.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KEL_DRIVER_ABI_MAJOR 1
#define KEL_DRIVER_ABI_MINOR 0
#define KEL_DRIVER_MODULE_SYMBOL "kel_driver_module"
#define KEL_DRIVER_FILE_PREFIX "keldrv_"
#define KEL_DRIVER_FILE_SUFFIX ".so"
#define KEL_DRIVER_NAME_MAX 64

typedef struct KelDriverModule {
    uint32_t struct_size; /* sizeof the record as the module was built */
    uint16_t abi_major;
    uint16_t abi_minor;
    const char* name;  /* equals the name the module is loaded by */
    KelDrvEntry entry; /* the driver's main entry */
    int32_t level;     /* the driver's level in a chain, answered by KelDrvGetLevel */
} KelDriverModule;

typedef const KelDriverModule* (*KelDriverModuleFunc)(void);

#ifdef __cplusplus
}
#endif

#endif
