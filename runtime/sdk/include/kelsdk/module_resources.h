/* The resource record that a module file carries: its file version, the descriptions of the
 * models it serves, the conversions it can perform and, for a driver module, the numbers of its
 * module record that the loader checks. It stands where other systems keep a version resource: it
 * lives in its own ELF section, so that it can be read from the file without loading it or running
 * any of its code.
 *
 * Layout (little-endian, as written by the compiler): a KelModuleResourcesHeader, then
 * `models_size` bytes of model descriptions, then `capabilities_size` bytes of capability rules
 * (docs/automatic-pipe.md), then `name_size` bytes of the driver name. Each list is NUL-terminated
 * entries ended by an empty one; the name is one NUL-terminated text.
 *
 * Format 1 (older modules) ends the header after `models_size` (24 bytes) and has no capability
 * list; format 2 adds `capabilities_size` (28 bytes); readers still accept both. Format 3 adds the
 * driver's module record (40 bytes): the size of its KelDriverModule, its ABI version and its name,
 * the same values that the module's record function answers, so that a module built for another
 * ABI or under another name is refused before any of its code runs. A module that is no driver
 * writes 0 for them and an empty name. */
#ifndef KELSDK_MODULE_RESOURCES_H
#define KELSDK_MODULE_RESOURCES_H

#include <kelbase/kel_result.h>

#include <stddef.h>
#include <stdint.h>

#define KEL_MODULE_RESOURCES_SECTION ".kelvane_resources"
#define KEL_MODULE_RESOURCES_MAGIC "KELRSRC"
#define KEL_MODULE_RESOURCES_FORMAT 3
#define KEL_MODULE_RESOURCES_FORMAT_CAPABILITIES 2
#define KEL_MODULE_RESOURCES_FORMAT_MODELS_ONLY 1

typedef struct KelModuleResourcesHeader {
    char magic[8];              /* KEL_MODULE_RESOURCES_MAGIC with its terminator */
    uint32_t format;            /* KEL_MODULE_RESOURCES_FORMAT */
    uint16_t version[4];        /* major, minor, build, revision */
    uint32_t models_size;       /* bytes of the model list that follows */
    uint32_t capabilities_size; /* bytes of the capability list after the models (format 2) */
    uint32_t record_size;       /* sizeof(KelDriverModule) as the module was built; 0: no driver (format 3) */
    uint16_t abi_major;         /* the module record's ABI version (format 3) */
    uint16_t abi_minor;
    uint32_t name_size; /* bytes of the driver name after the capabilities, terminator included (format 3) */
} KelModuleResourcesHeader;

/* The header of format 1: everything before `capabilities_size`. */
#define KEL_MODULE_RESOURCES_HEADER_SIZE_MODELS_ONLY offsetof(KelModuleResourcesHeader, capabilities_size)
/* The header of format 2: everything before `record_size`. */
#define KEL_MODULE_RESOURCES_HEADER_SIZE_CAPABILITIES offsetof(KelModuleResourcesHeader, record_size)

KEL_STATIC_ASSERT(sizeof(KelModuleResourcesHeader) == 40, "the resource header is 40 bytes");
KEL_STATIC_ASSERT(offsetof(KelModuleResourcesHeader, models_size) == 20 &&
                      offsetof(KelModuleResourcesHeader, capabilities_size) == 24 &&
                      offsetof(KelModuleResourcesHeader, record_size) == 28,
                  "each format appends to the header of the one before");
KEL_STATIC_ASSERT(offsetof(KelModuleResourcesHeader, abi_major) == 32 &&
                      offsetof(KelModuleResourcesHeader, abi_minor) == 34 &&
                      offsetof(KelModuleResourcesHeader, name_size) == 36,
                  "format 3 appends the module record's numbers and the name's size");

#define KEL_RESOURCES_SIZE(literal) KEL_CAST(uint32_t, sizeof(literal))

/* Defines the record of the driver module being built: `record_size`, `abi_major` and `abi_minor`
 * as its module record has them, `name` the string literal of its driver name. kel_driver_sdk.h's
 * KEL_DRIVER_MODULE writes this and the module record from the same values. `models` and
 * `capabilities` are string literals of NUL-separated entries, for example "Model A\0+Model B";
 * "" is an empty list. The list terminators are added here. */
#define KEL_MODULE_RESOURCES_DRIVER(record_size_, abi_major_, abi_minor_, name, major, minor, build, revision, models, \
                                    capabilities)                                                                      \
    __attribute__((section(KEL_MODULE_RESOURCES_SECTION), used, aligned(8))) static const struct {                     \
        KelModuleResourcesHeader header;                                                                               \
        char models_text[sizeof(models "\0")];                                                                         \
        char capabilities_text[sizeof(capabilities "\0")];                                                             \
        char name_text[sizeof("" name)];                                                                               \
    } kel_module_resources = {{KEL_MODULE_RESOURCES_MAGIC,                                                             \
                               KEL_MODULE_RESOURCES_FORMAT,                                                            \
                               {(major), (minor), (build), (revision)},                                                \
                               KEL_RESOURCES_SIZE(models "\0"),                                                        \
                               KEL_RESOURCES_SIZE(capabilities "\0"),                                                  \
                               (record_size_),                                                                         \
                               (abi_major_),                                                                           \
                               (abi_minor_),                                                                           \
                               KEL_RESOURCES_SIZE("" name)},                                                           \
                              models "\0",                                                                             \
                              capabilities "\0",                                                                       \
                              "" name}

/* The record of a module file that is no driver module (one that only declares capabilities, for
 * example): no module record, an empty name. */
#define KEL_MODULE_RESOURCES_EX(major, minor, build, revision, models, capabilities) \
    KEL_MODULE_RESOURCES_DRIVER(0, 0, 0, "", major, minor, build, revision, models, capabilities)

#endif
