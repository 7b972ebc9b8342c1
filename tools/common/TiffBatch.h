// The main job's documents: the scanned batch written through the image-file library as one
// multi-page file (TIFF or PDF; CCITT G4 for bilevel pages, Deflate for grey and colour) with a
// bookmark per sheet, then reopened through the bridge to show what the file holds.
#pragma once

#include "core/Bookmark.h"
#include "core/ImageFileEnums.h"
#include "core/PageImage.h"
#include "imagefile/KelIFDriver.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

namespace Kelvane::Tools {

class TiffBatchWriter {
public:
    // Creates `file` of `fileType` (replacing one of that name) in a KelIFDriver document. Raises the
    // mapped KelException.
    explicit TiffBatchWriter(std::filesystem::path file, KelFileType fileType = KelFileType::Tiff);
    ~TiffBatchWriter();
    TiffBatchWriter(const TiffBatchWriter&) = delete;
    TiffBatchWriter& operator=(const TiffBatchWriter&) = delete;

    // Appends `page` with its tags, in the compression of its colour format; prints the
    // catalogue entry the first time a colour format is used. Raises the mapped KelException, or
    // ArgumentError for a colour format the catalogue cannot write.
    void Append(std::FILE* out, const PageImage& page, const std::string& pageName);
    // Stores a bookmark per sheet (titled "sheet N", leading to the sheet's first page) and closes
    // the file. Raises the mapped KelException.
    void Finish();

    const std::filesystem::path& File() const noexcept { return m_File; }
    // The pixel checksums of the pages appended, in page order.
    const std::vector<uint32_t>& Checksums() const noexcept { return m_Checksums; }

    // The compression a page of `format` is written in.
    static KelCompression CompressionFor(ColorFormat format) noexcept;

private:
    std::filesystem::path m_File;
    KelFileType m_FileType;
    Drivers::KelIFDriver m_Document;
    std::vector<ColorFormat> m_Reported;
    std::vector<uint32_t> m_Checksums;
    std::vector<int32_t> m_PageSheets;  // the sheet number of each page appended
};

// The batch's bookmarks: "sheet N" for each sheet, leading to its first page in `pageSheets`
// (the sheet number of each page, in page order).
std::vector<Bookmark> SheetBookmarks(const std::vector<int32_t>& pageSheets);
// Prints the bookmarks of `bookmarks`, one line each: "  <title> -> page <n>" (pages from 1).
void PrintBookmarks(std::FILE* out, const std::vector<Bookmark>& bookmarks);

// Reopens `file` through the bridge and prints its type, its page count and each page's tags;
// checks each page's pixels against `checksums`. Returns the number of pages that match.
int ReportTiffBatch(std::FILE* out, const std::filesystem::path& file, const std::vector<uint32_t>& checksums);

}  // namespace Kelvane::Tools
