// Reading the resource record (module_resources.h) of a module file without loading it, and
// checking a module file before it is loaded.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kelplatform {

// What a driver module's resource record says of its module record (format 3).
struct DriverRecord {
    uint32_t recordSize = 0;  // sizeof(KelDriverModule) as the module was built
    uint16_t abiMajor = 0;
    uint16_t abiMinor = 0;
    std::string name;  // the driver name
};

struct ModuleResources {
    std::array<uint16_t, 4> version{};      // major, minor, build, revision
    std::vector<std::string> models;        // in file order
    std::vector<std::string> capabilities;  // conversion rules in file order; none in format 1
    std::optional<DriverRecord> driver;     // none before format 3 and for a module that is no driver
};

enum class ModuleResourcesError {
    CannotOpen,     // the file is missing or cannot be read
    NotAModule,     // not a 64-bit little-endian ELF file, or its headers are damaged
    NoRecord,       // a module without a resource record
    DamagedRecord,  // the record is truncated, of an unknown format or a list is not terminated
};

// Reads the record by parsing the ELF section headers; every offset and size is checked against
// the file size and reads are capped, so a damaged file gives an error, never a crash or a huge
// allocation. When a section holds more than one record, the first one counts. No code of the
// module runs. Records of format 1 (models only), 2 (models and capabilities) and 3 (with the
// driver's module record) are read. Thread-safe.
std::variant<ModuleResources, ModuleResourcesError> ReadModuleResources(const std::string& path);

// The same for the file open at `fd` (read with pread, so its offset stays): a loader reads the
// record of the very file it will load. A descriptor of no regular file gives CannotOpen.
std::variant<ModuleResources, ModuleResourcesError> ReadModuleResources(int fd);

const char* Describe(ModuleResourcesError error);

enum class ModuleFileError {
    NotAModule,    // not a 64-bit little-endian ELF shared object for this machine
    Truncated,     // a header, a segment or a table it names lies past the end of the file
    NoSymbol,      // the file does not define and export the symbol
    NotAFunction,  // the symbol is exported, but it is data, or lies outside the file's code
};

// Checks the module file open at `fd` as far as the dynamic loader must be able to trust it before
// it maps it: a shared object for this machine whose program headers and segments lie within the
// file (the loader maps them, and touching a mapped page past the end of a cut file kills the
// process), exporting `function` as a function in one of its executable segments. Reads the file
// with pread and never maps or runs it, so the check and a later load through the same descriptor
// see the very same file. None when the file passes. Thread-safe.
std::optional<ModuleFileError> CheckModuleFile(int fd, std::string_view function);

const char* Describe(ModuleFileError error);

}  // namespace kelplatform
