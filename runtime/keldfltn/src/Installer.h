// Driver packages: the manifest beside the module file, and the checks that keep every name and
// folder of a package inside its place (docs/scanners.md).
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace keldflt::install {

// The manifest's file name inside a package folder.
inline constexpr const char* kManifestName = "kelvane-driver.manifest";

struct AskedSetting {
    std::string entry;   // entry of the driver's section in the configuration store
    std::string prompt;
    std::string defaultText;
};

struct Manifest {
    std::string name;                    // the driver name: a plain name
    std::array<uint16_t, 4> version{};   // major, minor, build, revision
    std::string module;                  // the module's file name inside the package
    std::vector<std::string> models;     // as the module's resource record lists them; may be empty
    bool restart = false;
    std::vector<std::string> messages;   // shown before the files are copied
    std::vector<AskedSetting> settings;  // asked before the files are copied
};

// Parses a manifest's text: 0 and the manifest, KEL_ERR_IMPROPER_PATH for a name or module file
// name that could lead out of its folder, KEL_ERR_FBADFMT for anything else that is wrong.
int32_t ParseManifest(std::string_view text, Manifest& manifest);

// A folder or package path that may be used: absolute or relative, shorter than KEL_PATH_SIZE,
// without control characters, without a ".." part and not empty.
bool IsSafeFolderPath(std::string_view path);

// "1.2.0.3"; none unless exactly four numbers 0..65535.
std::optional<std::array<uint16_t, 4>> ParseVersion(std::string_view text);
std::string FormatVersion(const std::array<uint16_t, 4>& version);

}  // namespace keldflt::install
