// The main job's page edits: the batch document opened through KelIFDriver, its last page moved to
// the front and its second page deleted, the edit events and the resulting pages printed, and the
// bookmarks shown as they followed their pages.
#pragma once

#include "TiffBatch.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <vector>

namespace Kelvane::Tools {

// Prints the bookmarks `file` holds, edits it as above (a document of fewer than two pages is left
// as it is) and prints the events raised, the page list (each page named after the page of
// `scanned` whose pixels it has) and the bookmarks the file then holds. Returns the sheet number of
// each page, in the new page order (0 for a page that matches no scanned page). Raises the mapped
// KelException.
std::vector<int32_t> EditBatch(std::FILE* out, const std::filesystem::path& file,
                               const std::vector<ScannedPage>& scanned);

// Prints the page count and the bookmarks of `file`, read through KelIFDriver.
void ReportBookmarks(std::FILE* out, const std::filesystem::path& file);

}  // namespace Kelvane::Tools
