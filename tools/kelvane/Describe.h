// kelvane describe: what a native driver is (file, version, level, kind, models) and which tags it
// offers with their values, defaults and choices; as text or as JSON.
#pragma once

#include <cstdio>
#include <optional>
#include <string>

namespace Kelvane::Tools {

struct DescribeOptions {
    bool json = false;
    bool showChoices = true;
    std::optional<std::string> device;  // a connected device whose tags are shown (the first otherwise)
};

void DescribeDriver(std::FILE* out, const std::string& driverName, const DescribeOptions& options);

}  // namespace Kelvane::Tools
