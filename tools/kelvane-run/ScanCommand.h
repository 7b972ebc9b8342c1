// The main job's scan: a batch from the virtual scanner through the bridge into a page collector,
// each page written as PNG.
#pragma once

#include <cstdio>
#include <filesystem>
#include <string>

namespace Kelvane::Tools {

struct ScanOptions {
    int32_t sheets = 3;
    bool duplex = true;
    int32_t colorMode = 2;   // the virtual scanner's colour modes: 0 bilevel, 1 grey 4, 2 grey 8, 3 colour
    int32_t resolution = 150;
    std::filesystem::path outputFolder = "scan-output";
};

// Runs the batch, printing one line per page to `out` as soon as the page is complete. Returns the
// number of pages written; raises the batch's failure after the pages before it were written.
int RunScan(std::FILE* out, const ScanOptions& options);

}  // namespace Kelvane::Tools
