// A readable report of one loaded native driver: its file, version, level, models and tags.
#pragma once

#include "binding/KelDriverHandle.h"

#include <cstdio>
#include <string>

namespace Kelvane::Tools {

struct DriverReportOptions {
    bool showChoices = true;
};

// Writes the report of `driver` (loaded from `name`) to `out`. Raises the mapped KelException when a
// native query fails.
void WriteDriverReport(std::FILE* out, const std::string& name, const Drivers::KelDriverHandle& driver,
                       const DriverReportOptions& options);

}  // namespace Kelvane::Tools
