// kelvane doc: looks into and edits a multi-page document through the bridge's KelIFDriver: its type
// and tags, its pages, the tags of one page, page deletes and moves (with the events the driver
// raises), its bookmark tree, and one page exported as PNG. Pages are numbered from 1, as a reader counts them.
#pragma once

#include "core/PageImage.h"
#include "imagefile/KelIFDriver.h"

#include <cstdio>
#include <string>

namespace Kelvane::Tools {

enum class DocAction { Info, Pages, Tags, Delete, Move, Bookmarks, Export };

struct DocRequest {
    std::string file;
    DocAction action = DocAction::Info;
    std::string pages;       // PAGE, or FIRST[-LAST]
    int32_t to = 0;          // the number the first moved page gets
    std::string exportFile;  // the PNG file a page is exported to
    bool overwrite = false;  // replace an existing export file
    bool json = false;
};

int RunDoc(std::FILE* out, const DocRequest& request);

// Decodes page `index` (from 0) of the open document, with its resolution. Raises the mapped
// KelException, or runtime_error for a colour format the tools cannot hold.
PageImage ReadPage(Drivers::KelIFDriver& driver, int32_t index);
// The index (from 0) of the page numbered `argument` (from 1) of a document of `count` pages;
// raises UsageError naming the argument `name` and the pages allowed.
int32_t PageIndex(const std::string& argument, const char* name, int32_t count);

}  // namespace Kelvane::Tools
