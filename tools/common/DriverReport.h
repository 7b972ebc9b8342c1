// A readable report of one native driver: its file, version, level, models and tags, as the
// framework sees them through NativeDriver.
#pragma once

#include "proxy/NativeDriver.h"

#include <cstdio>

namespace Kelvane::Tools {

struct DriverReportOptions {
    bool showChoices = true;
};

// Writes the report of the initialised `driver` to `out`. Raises the mapped KelException when a
// native query fails.
void WriteDriverReport(std::FILE* out, Drivers::NativeDriver& driver, const DriverReportOptions& options);

}  // namespace Kelvane::Tools
