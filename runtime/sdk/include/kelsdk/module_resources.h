/* The resource record that a module file carries: its file version, the descriptions of the
 * models it serves and the conversions it can perform. It stands where other systems keep a
 * version resource: it lives in its own ELF section, so that it can be read from the file without
 * loading it or running any of its code.
 *
 * Layout (little-endian, as written by the compiler): a KelModuleResourcesHeader, then
 * `models_size` bytes of model descriptions, then `capabilities_size` bytes of capability rules
 * (docs/automatic-pipe.md). Each list is NUL-terminated entries ended by an empty one.
 *
 * Format 1 (older modules) ends the header after `models_size` (24 bytes) and has no capability
 * list; readers still accept it. Format 2 adds `capabilities_size` (28 bytes). */
#ifndef KELSDK_MODULE_RESOURCES_H
#define KELSDK_MODULE_RESOURCES_H

#include <kelbase/kel_result.h>

#include <stddef.h>
#include <stdint.h>

#define KEL_MODULE_RESOURCES_SECTION ".kelvane_resources"
#define KEL_MODULE_RESOURCES_MAGIC "KELRSRC"
#define KEL_MODULE_RESOURCES_FORMAT 2
#define KEL_MODULE_RESOURCES_FORMAT_MODELS_ONLY 1

typedef struct KelModuleResourcesHeader {
    char magic[8];              /* KEL_MODULE_RESOURCES_MAGIC with its terminator */
    uint32_t format;            /* KEL_MODULE_RESOURCES_FORMAT */
    uint16_t version[4];        /* major, minor, build, revision */
    uint32_t models_size;       /* bytes of the model list that follows */
    uint32_t capabilities_size; /* bytes of the capability list after the models (format 2) */
} KelModuleResourcesHeader;

/* The header of format 1: everything before `capabilities_size`. */
#define KEL_MODULE_RESOURCES_HEADER_SIZE_MODELS_ONLY offsetof(KelModuleResourcesHeader, capabilities_size)

KEL_STATIC_ASSERT(sizeof(KelModuleResourcesHeader) == 28, "the resource header is 28 bytes");
KEL_STATIC_ASSERT(offsetof(KelModuleResourcesHeader, models_size) == 20 &&
                      offsetof(KelModuleResourcesHeader, capabilities_size) == 24,
                  "format 2 appends capabilities_size to the 24 bytes of format 1");

#define KEL_RESOURCES_SIZE(literal) KEL_CAST(uint32_t, sizeof(literal))

/* Defines the record of the module being built. `models` and `capabilities` are string literals
 * of NUL-separated entries, for example "Model A\0+Model B"; "" is an empty list. The list
 * terminators are added here. */
#define KEL_MODULE_RESOURCES_EX(major, minor, build, revision, models, capabilities)               \
    __attribute__((section(KEL_MODULE_RESOURCES_SECTION), used, aligned(8))) static const struct { \
        KelModuleResourcesHeader header;                                                           \
        char models_text[sizeof(models "\0")];                                                     \
        char capabilities_text[sizeof(capabilities "\0")];                                         \
    } kel_module_resources = {{KEL_MODULE_RESOURCES_MAGIC,                                         \
                               KEL_MODULE_RESOURCES_FORMAT,                                        \
                               {(major), (minor), (build), (revision)},                            \
                               KEL_RESOURCES_SIZE(models "\0"),                                    \
                               KEL_RESOURCES_SIZE(capabilities "\0")},                             \
                              models "\0",                                                         \
                              capabilities "\0"}

/* The record of a module that performs no conversions of its own. */
#define KEL_MODULE_RESOURCES(major, minor, build, revision, models) \
    KEL_MODULE_RESOURCES_EX(major, minor, build, revision, models, "")

#endif
