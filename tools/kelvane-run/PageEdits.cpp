/*
 * Edits a finished batch document in place and shows the result. The edit session is closed first;
 * the file is then read again to identify its pages by checksum, and once more for its bookmarks,
 * so the output reflects what was stored.
 */
#include "PageEdits.h"

#include "TiffBatch.h"

#include "imagefile/KelIFDriver.h"

#include <keltiffn/keltiffn.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <string>

namespace Kelvane::Tools {

using namespace Kelvane::Drivers;

std::vector<int32_t> EditBatch(std::FILE* out, const std::filesystem::path& file,
                               const std::vector<ScannedPage>& scanned) {
    KelIFDriver document;
    document.CreateDriver();
    // Both handlers are added before the edits, so that the move and the deletion below are
    // printed as they are raised.
    document.PagesMoved.Add([out](KelIFDriver&, const MovePagesEventArgs& e) {
        fmt::print(out, "event PagesMoved: pages {0} to {1} moved to {2}\n", e.First(), e.Last(), e.Pos());
    });
    document.PagesDeleted.Add([out](KelIFDriver&, const DeletePagesEventArgs& e) {
        fmt::print(out, "event PagesDeleted: pages {0} to {1}\n", e.First(), e.Last());
    });
    document.OpenFile(file.string(), KEL_IF_OPEN_READWRITE | KEL_IF_OPEN_APPEND);
    fmt::print(out, "bookmarks of {0}:\n", file.string());
    PrintBookmarks(out, document.GetBookmarks());
    const int32_t count = document.PagesCount();
    if (count >= 2) {
        fmt::print(out, "moving page {0} to the front and deleting page 2 of {1}\n", count, file.string());
        // Page numbers count from 0 here. Of pages A B C D, moving 3 to 0 gives D A B C, and
        // deleting page 1 then removes A, leaving D B C. With two pages, only the former last one
        // remains.
        document.MovePages(count - 1, count - 1, 0);
        document.DeletePages(1, 1);
    }
    // The bookmarks followed their pages; they are stored when the file opened to append is closed.
    document.CloseFile();
    // Each page is known by its pixels: the scanned page they match.
    std::vector<std::string> names;
    std::vector<int32_t> sheets;
    for (const uint32_t checksum : PageChecksums(file)) {
        const std::optional<std::string> name = ScannedPageName(scanned, checksum);
        names.push_back(name.value_or("a page that was not scanned"));
        int32_t sheet = 0;
        // Reads the number out of the page name: "sheet 3 front" gives 3. `name` is tested first
        // because an unmatched page has none to parse; it gets 0.
        sheets.push_back(name && std::sscanf(name->c_str(), "sheet %d", &sheet) == 1 ? sheet : 0);
    }
    fmt::print(out, "pages of {0} now ({1}): {2}\n", file.string(), names.size(), fmt::join(names, ", "));
    ReportBookmarks(out, file);
    return sheets;
}

void ReportBookmarks(std::FILE* out, const std::filesystem::path& file) {
    KelIFDriver document;
    document.CreateDriver();
    document.OpenFile(file.string(), KEL_IF_OPEN_READ);
    const int32_t count = document.PagesCount();
    fmt::print(out, "{0}: {1}, {2} {3}, bookmarks:\n", file.string(), ToString(document.FileType()), count,
               count == 1 ? "page" : "pages");
    PrintBookmarks(out, document.GetBookmarks());
    document.CloseFile();
}

}  // namespace Kelvane::Tools
