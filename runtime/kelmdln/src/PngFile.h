// Pages from and to PNG files, for tests, tools and people who want to look at a page.
#pragma once

#include <memory>

#include "Page.h"

namespace kelmdln {

// A complete page with the pixels of the PNG file at `path` (kelmdln.h says which formats).
std::shared_ptr<Page> LoadPng(const char* path);

// Writes a complete page as a PNG file, through a temporary file beside `path`.
void SavePng(const Page& page, const char* path);

}  // namespace kelmdln
