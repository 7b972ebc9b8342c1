// Reading the resource record (module_resources.h) of a module file without loading it.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace kelplatform {

struct ModuleResources {
    std::array<uint16_t, 4> version{};      // major, minor, build, revision
    std::vector<std::string> models;        // in file order
    std::vector<std::string> capabilities;  // conversion rules in file order; none in format 1
};

enum class ModuleResourcesError {
    CannotOpen,      // the file is missing or cannot be read
    NotAModule,      // not a 64-bit little-endian ELF file, or its headers are damaged
    NoRecord,        // a module without a resource record
    DamagedRecord,   // the record is truncated, of an unknown format or a list is not terminated
};

// Reads the record by parsing the ELF section headers; every offset and size is checked against
// the file size and reads are capped, so a damaged file gives an error, never a crash or a huge
// allocation. When a section holds more than one record, the first one counts. No code of the
// module runs. Records of format 1 (models only) and 2 (models and capabilities) are read.
// Thread-safe.
std::variant<ModuleResources, ModuleResourcesError> ReadModuleResources(const std::string& path);

const char* Describe(ModuleResourcesError error);

}  // namespace kelplatform
