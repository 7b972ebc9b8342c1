/*
 * Turns a tag into one line of text by looking its id up in a fixed table of names. The text
 * function asks the lookup first and falls back to the bare id when it finds no name, so a listing
 * never drops a tag for being unknown.
 */
#include "ImageFileTags.h"

#include "imagefile/KelTiffn.h"

#include <fmt/format.h>

#include <utility>

namespace Kelvane::Tools {

std::optional<std::string_view> ImageFileTagName(int32_t id) {
    // The names are views of string literals, so a returned name stays valid for the whole run and
    // callers need not copy it. An id added here is named in listings at once.
    static constexpr std::pair<int32_t, std::string_view> kNames[] = {
        {KEL_IF_TAG_IMAGE_WIDTH, "ImageWidth"},
        {KEL_IF_TAG_IMAGE_LENGTH, "ImageLength"},
        {KEL_IF_TAG_BITS_PER_SAMPLE, "BitsPerSample"},
        {KEL_IF_TAG_COMPRESSION, "Compression"},
        {KEL_IF_TAG_PHOTOMETRIC, "Photometric"},
        {KEL_IF_TAG_FILL_ORDER, "FillOrder"},
        {KEL_IF_TAG_DOCUMENT_NAME, "DocumentName"},
        {KEL_IF_TAG_ORIENTATION, "Orientation"},
        {KEL_IF_TAG_SAMPLES_PER_PIXEL, "SamplesPerPixel"},
        {KEL_IF_TAG_X_RESOLUTION, "XResolution"},
        {KEL_IF_TAG_Y_RESOLUTION, "YResolution"},
        {KEL_IF_TAG_PAGE_NAME, "PageName"},
        {KEL_IF_TAG_RESOLUTION_UNIT, "ResolutionUnit"},
        {KEL_IF_TAG_SOFTWARE, "Software"},
        {KEL_IF_TAG_DATE_TIME, "DateTime"},
        {KEL_IF_TAG_ICC_PROFILE, "IccProfile"},
        {KEL_IF_TAG_FILE_TYPE, "FileType"},
        {KEL_IF_TAG_OPEN_ATTRIBS, "OpenAttributes"},
        {KEL_IF_TAG_FILE_NAME, "FileName"},
        {KEL_IF_TAG_BOOKMARKS, "Bookmarks"},
    };
    for (const auto& [tag, name] : kNames)
        if (tag == id) return name;
    return std::nullopt;
}

std::string ImageFileTagText(const ITag& tag) {
    const int32_t id = tag.TagId().Value();
    // The id stays in the line even when a name is found.
    if (const auto name = ImageFileTagName(id)) return fmt::format("{0} ({1}): {2}", *name, id, tag.ValuesToText());
    return fmt::format("{0}: {1}", id, tag.ValuesToText());
}

}  // namespace Kelvane::Tools
