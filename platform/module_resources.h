/* The resource record that a module file carries: its file version and the descriptions of the
 * models it serves. It stands where other systems keep a version resource: it lives in its own ELF
 * section, so that it can be read from the file without loading it or running any of its code.
 *
 * Layout (little-endian, as written by the compiler): a KelModuleResourcesHeader, then
 * `models_size` bytes of model descriptions, each NUL-terminated, the list ended by an empty one. */
#ifndef KEL_MODULE_RESOURCES_H
#define KEL_MODULE_RESOURCES_H

#include <stdint.h>

#define KEL_MODULE_RESOURCES_SECTION ".kelvane_resources"
#define KEL_MODULE_RESOURCES_MAGIC "KELRSRC"
#define KEL_MODULE_RESOURCES_FORMAT 1

typedef struct KelModuleResourcesHeader {
    char magic[8];         /* KEL_MODULE_RESOURCES_MAGIC with its terminator */
    uint32_t format;       /* KEL_MODULE_RESOURCES_FORMAT */
    uint16_t version[4];   /* major, minor, build, revision */
    uint32_t models_size;  /* bytes of the model list that follows */
} KelModuleResourcesHeader;

#ifdef __cplusplus
static_assert(sizeof(KelModuleResourcesHeader) == 24, "the resource header is 24 bytes");
#else
_Static_assert(sizeof(KelModuleResourcesHeader) == 24, "the resource header is 24 bytes");
#endif

#ifdef __cplusplus
#define KEL_RESOURCES_SIZE(literal) static_cast<uint32_t>(sizeof(literal))
#else
#define KEL_RESOURCES_SIZE(literal) ((uint32_t)sizeof(literal))
#endif

/* Defines the record of the module being built. `models` is a string literal of NUL-separated
 * descriptions, for example "Model A\0+Model B"; the list terminator is added here. */
#define KEL_MODULE_RESOURCES(major, minor, build, revision, models)                               \
    __attribute__((section(KEL_MODULE_RESOURCES_SECTION), used, aligned(8))) static const struct { \
        KelModuleResourcesHeader header;                                                          \
        char models_text[sizeof(models "\0")];                                                    \
    } kel_module_resources = {{KEL_MODULE_RESOURCES_MAGIC,                                        \
                               KEL_MODULE_RESOURCES_FORMAT,                                       \
                               {(major), (minor), (build), (revision)},                           \
                               KEL_RESOURCES_SIZE(models "\0")},                                    \
                              models "\0"}

#endif
