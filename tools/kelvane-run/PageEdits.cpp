#include "PageEdits.h"

#include "TiffBatch.h"

#include "imagefile/KelIFDriver.h"

#include <keltiffn/keltiffn.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <any>
#include <string>

namespace Kelvane::Tools {

using namespace Kelvane::Drivers;

namespace {

// The page names (tag 285) of the open document, in page order.
std::vector<std::string> PageNames(KelIFDriver& document) {
    std::vector<std::string> names;
    for (int32_t page = 0; page < document.PagesCount(); ++page) {
        document.OpenPage(page);
        const std::shared_ptr<ITag> name = document.GetTag(KEL_IF_TAG_PAGE_NAME, true);
        document.ClosePage();
        names.push_back(name && name->Length() > 0 ? std::any_cast<std::string>(name->Value()) : std::string());
    }
    return names;
}

// The sheet number in a page name "sheet N side"; 0 for another name.
int32_t SheetOf(const std::string& pageName) {
    int32_t sheet = 0;
    return std::sscanf(pageName.c_str(), "sheet %d", &sheet) == 1 ? sheet : 0;
}

}  // namespace

std::vector<int32_t> EditBatch(std::FILE* out, const std::filesystem::path& file) {
    KelIFDriver document;
    document.CreateDriver();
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
        document.MovePages(count - 1, count - 1, 0);
        document.DeletePages(1, 1);
    }
    // A document open for writing reads no pages: the page list comes from the file opened to read.
    document.OpenFile(file.string(), KEL_IF_OPEN_READ);
    const std::vector<std::string> names = PageNames(document);
    fmt::print(out, "pages of {0} now ({1}): {2}\n", file.string(), names.size(), fmt::join(names, ", "));
    std::vector<int32_t> sheets;
    for (const std::string& name : names) sheets.push_back(SheetOf(name));
    // The edits keep the bookmarks as they were: they are set again to lead to the sheets' pages,
    // and stored when the file opened to append is closed.
    document.OpenFile(file.string(), KEL_IF_OPEN_READWRITE | KEL_IF_OPEN_APPEND);
    document.SetBookmarks(SheetBookmarks(sheets));
    document.CloseFile();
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
