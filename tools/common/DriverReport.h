// A readable report of one native driver: its file, version, level, models and tags, as the
// framework sees them through NativeDriver.
#pragma once

#include "proxy/NativeDriver.h"

#include <cstdio>
#include <string>

namespace Kelvane::Tools {

struct DriverReportOptions {
    bool showChoices = true;
};

// The unit the driver gives for a tag ("dpi", "mm"), or empty when it names none.
std::string TagUnit(Drivers::NativeDriver& driver, TagId id);

// Writes the report of the initialised `driver` to `out`. Raises the mapped KelException when a
// native query fails.
void WriteDriverReport(std::FILE* out, Drivers::NativeDriver& driver, const DriverReportOptions& options);

}  // namespace Kelvane::Tools
