// The main job's scan: a batch from the virtual scanner through a framework pipeline of native
// drivers (scanner, file writer of the TIFF, file writer of the PDF) into a page collector. The file
// writers write each page into their multi-page documents as it passes; the collector hands it to a
// PageWriter (written as PNG on worker threads while the scan goes on), and it is then dropped, so
// that memory stays bounded by a few pages whatever the size of the batch. Both documents get a
// bookmark per sheet. The TIFF is reopened at the end, its pages' tags printed and their pixels
// checked against the scanned pages, and then edited through KelIFDriver (PageEdits.h).
#pragma once

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>

namespace Kelvane::Tools {

// The native driver the job scans with, and the one that writes the batch documents.
inline constexpr const char* kScannerDriver = "virtualscanner";
inline constexpr const char* kFileWriterDriver = "filewriter";

struct ScanOptions {
    int32_t sheets = 3;
    std::optional<bool> duplex;  // none: duplex when the model has it
    int32_t colorMode = 2;       // the virtual scanner's colour modes: 0 bilevel, 1 grey 4, 2 grey 8, 3 colour
    int32_t resolution = 150;
    std::optional<std::string> model;  // none: the model configured for the driver
    std::filesystem::path outputFolder = "scan-output";
};

// Sets the scanner up as `options` ask (refusing a setting the model does not offer with the
// driver's error, before anything is written), then runs the batch, printing what it scans and one
// line per page to `out`, in page order, as soon as the page is written. Returns the number of pages written;
// raises the batch's failure after the pages before it were written.
int RunScan(std::FILE* out, const ScanOptions& options);

}  // namespace Kelvane::Tools
