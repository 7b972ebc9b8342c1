// The batch documents: the scanned batch written as one multi-page file (TIFF or PDF; CCITT G4 for
// bilevel pages, Deflate for grey and colour) with a bookmark per sheet, either page by page through
// the image-file library (TiffBatchWriter) or by a file writer driver of the scan pipeline
// (BatchDocument), then reopened through the bridge to show what the file holds.
#pragma once

#include "core/Bookmark.h"
#include "core/ImageFileEnums.h"
#include "core/PageImage.h"
#include "imagefile/KelIFDriver.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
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

// A batch document that a file writer driver of the scan pipeline writes: `file` of `fileType` is
// created in a KelIFDriver document and bound to `writer` (a NativeDriver of the file writer),
// whose pages then take `compression`. Raises the mapped KelException.
class BatchDocument {
public:
    BatchDocument(std::filesystem::path file, KelFileType fileType, KelCompression compression,
                  std::shared_ptr<IVarnDriver> writer);
    ~BatchDocument();  // the writer lets go of the document; an unfinished file is closed
    BatchDocument(const BatchDocument&) = delete;
    BatchDocument& operator=(const BatchDocument&) = delete;

    // The writer lets go of the document; a bookmark per sheet of `pageSheets` (the sheet of each
    // page, in page order) is stored and the file closed. Raises the mapped KelException.
    void Finish(const std::vector<int32_t>& pageSheets);

    const std::filesystem::path& File() const noexcept { return m_File; }
    KelFileType FileType() const noexcept { return m_FileType; }

private:
    std::filesystem::path m_File;
    KelFileType m_FileType;
    Drivers::KelIFDriver m_Document;
    std::shared_ptr<IVarnDriver> m_Writer;
};

// Prints the catalogue entry of `fileType` for pages of `format` in `compression`: "catalogue entry:
// <format> (*.<extension>); <colour format>; <compression>". ArgumentError when the catalogue cannot
// write such pages.
void ReportCatalogueEntry(std::FILE* out, KelFileType fileType, ColorFormat format, KelCompression compression);

// A page of the scanned batch: its pixels' checksum and its name ("sheet N front").
struct ScannedPage {
    uint32_t checksum = 0;
    std::string name;
};
// The name of the scanned page whose pixels have `checksum`; none when no page has them.
std::optional<std::string> ScannedPageName(const std::vector<ScannedPage>& scanned, uint32_t checksum);
// The pixel checksums of every page of `file`, in page order, read through the bridge.
std::vector<uint32_t> PageChecksums(const std::filesystem::path& file);

// The batch's bookmarks: "sheet N" for each sheet, leading to its first page in `pageSheets`
// (the sheet number of each page, in page order).
std::vector<Bookmark> SheetBookmarks(const std::vector<int32_t>& pageSheets);
// Prints the bookmarks of `bookmarks`, one line each: "  <title> -> page <n>" (pages from 1).
void PrintBookmarks(std::FILE* out, const std::vector<Bookmark>& bookmarks);

// Reopens `file` through the bridge and prints its type, its page count and each page's tags;
// checks each page's pixels against the scanned page of its number and names the scanned page they
// match. Returns the number of pages that match the scanned page of their number.
int ReportTiffBatch(std::FILE* out, const std::filesystem::path& file, const std::vector<ScannedPage>& scanned);

}  // namespace Kelvane::Tools
