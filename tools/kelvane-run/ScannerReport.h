// What the main job prints before it scans: the scanner drivers installed on this machine with
// their versions and models, and the connected devices.
#pragma once

#include <cstdio>

namespace Kelvane::Tools {

// Writes the lists to `out`. Raises the mapped KelException when a list cannot be built.
void WriteScannerReport(std::FILE* out);

}  // namespace Kelvane::Tools
