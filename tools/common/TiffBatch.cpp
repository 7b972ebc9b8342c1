/*
 * Writes a batch of pages into one multi-page file and reads such files back to compare their
 * pixels with the scan. There are two ways to write: one class opens, tags and fills each page
 * itself, the other binds an open document to a scan pipeline writer and only adds bookmarks and
 * closes. Both derive their bookmarks from the sheet number of each page and need Finish() after
 * the last page, as bookmarks are stored nowhere else. Reading goes through OpenToRead and
 * ReadPage, which rebuild a page from its stored tags and rows, so that its checksum can be
 * compared with the one taken at scanning.
 */
#include "TiffBatch.h"

#include "ImageFileTags.h"
#include "core/Exceptions.h"
#include "core/Tag.h"
#include "imagefile/KelIFEnvironment.h"
#include "imagefile/KelTiffn.h"
#include "imagefile/TagConverters.h"

#include <filewriter/filewriter_tags.h>
#include <keltiffn/keltiffn.h>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <algorithm>

namespace Kelvane::Tools {

using namespace Kelvane::Drivers;

namespace {

// Tags are stored in the Document variant, the same one ReadPage converts them back with.
void Store(KeltListRef list, const ITag& tag) { (void)ITagToNativeTag(list, tag, TagVariant::Document); }

// A new document for `file`, opened to read.
std::unique_ptr<KelIFDocHandle> OpenToRead(const std::filesystem::path& file) {
    auto doc = KelIFDocHandle::Create(KelIFEnvironment::Instance().Handle());
    // The open call takes nothing but the handle: the file name and the open mode reach it as tags
    // of the document, so both must be stored before it.
    const KeltListRef tags = KelIFDocTags(doc->Get());
    Store(tags, TagString(TagId(KEL_IF_TAG_FILE_NAME), file.string()));
    Store(tags, TagInt(TagId(KEL_IF_TAG_OPEN_ATTRIBS), KEL_IF_OPEN_READ));
    KelIFErrCode(doc->Get(), KelIFDocOpen(doc->Get()));
    return doc;
}

// A page of a document: its pixels and its tags as text.
struct StoredPage {
    PageImage image;
    std::vector<std::string> tagTexts;
};

// Reads the tags before the pixels, because the size of the row buffer and the colour format come
// from them. The tags are kept twice: as text for the listing and as objects for looking up
// values.
StoredPage ReadPage(KelIFDocRef doc, int32_t number) {
    KelIFPageRef handle = 0;
    KelIFErrCode(doc, KelIFPageOpen(doc, &handle, number, KEL_IF_MODE_READ));
    const KeltListRef tags = KelIFPageTags(handle);
    std::vector<std::string> texts;
    std::vector<std::shared_ptr<ITag>> pageTags;
    // A native tag that converts to nothing is left out of both lists.
    for (int32_t i = 0; i < KeltListSize(tags); ++i)
        if (auto tag = NativeTagToITag(KeltListIndex(tags, i), TagVariant::Document, handle)) {
            texts.push_back(ImageFileTagText(*tag));
            pageTags.push_back(std::move(tag));
        }
    // Gives the first value of a tag, or 0 when the page lacks the tag or its value does not
    // convert to an integer.
    const auto valueOf = [&](int32_t id) {
        for (const auto& tag : pageTags)
            if (tag->TagId() == TagId(id)) return tag->ValueAsInt32(0).value_or(0);
        return 0;
    };
    const ColorFormat format(valueOf(KEL_IF_TAG_SAMPLES_PER_PIXEL), valueOf(KEL_IF_TAG_BITS_PER_SAMPLE),
                             static_cast<KelPhotometric>(valueOf(KEL_IF_TAG_PHOTOMETRIC)));
    const int32_t height = valueOf(KEL_IF_TAG_IMAGE_LENGTH);
    std::vector<uint8_t> rows(PageImage::ByteSize(valueOf(KEL_IF_TAG_IMAGE_WIDTH), height, format));
    const int32_t read = KelIFPageReadRows(handle, 0, height, rows.data(), rows.size());
    // The page is closed before either result is checked, so a failed read does not leave it open.
    // The read is checked first, so its error is the one raised when both fail.
    const int32_t closed = KelIFPageClose(handle);
    KelIFErrCode(doc, read);
    KelIFErrCode(doc, closed);
    return {PageImage(valueOf(KEL_IF_TAG_IMAGE_WIDTH), height, format, std::move(rows)), std::move(texts)};
}

}  // namespace

// One bit per pixel takes Group 4, any other depth Deflate. The choice depends on the format
// alone, so pages of equal format share a compression within a file.
KelCompression TiffBatchWriter::CompressionFor(ColorFormat format) noexcept {
    return format.BitDepth() == 1 ? KelCompression::CcittGroup4 : KelCompression::AdobeDeflate;
}

// The file is created here and not at the first page, so a bad path or type shows before anything
// is appended.
TiffBatchWriter::TiffBatchWriter(std::filesystem::path file, KelFileType fileType)
    : m_File(std::move(file)), m_FileType(fileType) {
    m_Document.CreateDriver();
    m_Document.OpenFile(m_File.string(), m_FileType, KEL_IF_OPEN_WRITE | KEL_IF_OPEN_CREATE);
}

TiffBatchWriter::~TiffBatchWriter() = default;  // an unfinished file is closed by its document

// Adds one page at the end of the document. The catalogue is consulted before the page is opened,
// so a format that cannot be written raises without touching the document.
void TiffBatchWriter::Append(std::FILE* out, const PageImage& page, const std::string& pageName) {
    const ColorFormat format = page.Format();
    const KelCompression compression = CompressionFor(format);
    if (std::find(m_Reported.begin(), m_Reported.end(), format) == m_Reported.end()) {
        ReportCatalogueEntry(out, m_FileType, format, compression);
        // Remembered only after the report succeeded: a refused format is checked, and refused,
        // again on the next call.
        m_Reported.push_back(format);
    }

    const KelIFDocRef doc = m_Document.DocumentHandle()->Get();
    KelIFPageRef handle = 0;
    KelIFErrCode(doc, KelIFPageOpen(doc, &handle, 0, KEL_IF_MODE_APPEND));
    const KeltListRef tags = KelIFPageTags(handle);
    const auto shortTag = [&](int32_t id, int32_t value) {
        Store(tags, Tag<int16_t>(TagId(id), static_cast<int16_t>(value)));
    };
    // Width, length, bits, samples and photometric are what ReadPage needs to rebuild the page;
    // leaving one out would make it read as 0 there.
    Store(tags, TagInt(TagId(KEL_IF_TAG_IMAGE_WIDTH), page.Width()));
    Store(tags, TagInt(TagId(KEL_IF_TAG_IMAGE_LENGTH), page.Height()));
    shortTag(KEL_IF_TAG_BITS_PER_SAMPLE, format.BitsPerSample());
    shortTag(KEL_IF_TAG_SAMPLES_PER_PIXEL, format.SamplesPerPixel());
    shortTag(KEL_IF_TAG_PHOTOMETRIC, static_cast<int32_t>(format.Photometric()));
    Store(tags, TagInt(TagId(KEL_IF_TAG_COMPRESSION), static_cast<int32_t>(compression)));
    Store(tags, Tag<Rational>(TagId(KEL_IF_TAG_X_RESOLUTION), page.XResolution()));
    Store(tags, Tag<Rational>(TagId(KEL_IF_TAG_Y_RESOLUTION), page.YResolution()));
    shortTag(KEL_IF_TAG_RESOLUTION_UNIT, 2);
    Store(tags, TagString(TagId(KEL_IF_TAG_SOFTWARE), "kelvane-run"));
    Store(tags, TagString(TagId(KEL_IF_TAG_PAGE_NAME), pageName));
    const std::span<const uint8_t> rows = page.Pixels();
    const int32_t result = KelIFPageWriteRows(handle, page.Height(), rows.data(), rows.size());
    // The page is closed (and dropped) also when its rows were refused.
    const int32_t closed = KelIFPageClose(handle);
    KelIFErrCode(doc, result);
    KelIFErrCode(doc, closed);
    // Recorded only once rows and close have both succeeded, so the two lists stay in step: entry
    // i of each belongs to the i-th page appended.
    m_Checksums.push_back(page.Checksum());
    m_PageSheets.push_back(page.SheetNumber());
}

// The bookmarks go in while the document is still open, and only now are the sheets of all pages
// known.
void TiffBatchWriter::Finish() {
    m_Document.SetBookmarks(SheetBookmarks(m_PageSheets));
    m_Document.CloseFile();
}

// Looks the format up among those of the file type's driver, then the compression among those of
// that format. Both must be present before anything is printed.
void ReportCatalogueEntry(std::FILE* out, KelFileType fileType, ColorFormat format, KelCompression compression) {
    // Kept in a local because `driver` and `color` refer into it until the end of the function.
    const auto drivers = KelIFEnvironment::Instance().WriteDrivers();
    const KelIFDriverInfo& driver = drivers->At(fileType);
    const auto color = driver.ColorFormats().find(format);
    if (color == driver.ColorFormats().end() || !color->second.CompressionList().contains(compression))
        throw ArgumentError(fmt::format("{0} cannot write {1} pages with {2}", driver.ToString(), format.ToString(),
                                        ToString(compression)));
    fmt::print(out, "catalogue entry: {0} (*.{1}); {2}; {3}\n", driver.ToString(), driver.FileExtension(),
               color->second.ToString(), color->second.CompressionList().At(compression).ToString());
}

BatchDocument::BatchDocument(std::filesystem::path file, KelFileType fileType, KelCompression compression,
                             std::shared_ptr<IVarnDriver> writer)
    : m_File(std::move(file)), m_FileType(fileType), m_Writer(std::move(writer)) {
    // The compression is set on the writer before it is bound to the document below.
    m_Writer->SetTag(std::make_shared<TagInt>(TagId(FILEWRITER_TAG_COMPRESSION), static_cast<int32_t>(compression)));
    m_Document.CreateDriver();
    m_Document.OpenFile(m_File.string(), m_FileType, KEL_IF_OPEN_WRITE | KEL_IF_OPEN_CREATE);
    m_Document.SetupWriteFileDriver(*m_Writer);
}

// Also runs after Finish(), where the writer has already been unsubscribed; whatever the second
// call raises is swallowed, since a destructor must not throw.
BatchDocument::~BatchDocument() {
    try {
        m_Document.UnsubscribeFileDriver(*m_Writer);
    } catch (...) {
        // The writer lets go of the document when it is released in any case.
    }
}

void BatchDocument::Finish(const std::vector<int32_t>& pageSheets) {
    // The writer is detached first, so that it no longer holds the document when the bookmarks are
    // stored and the file is closed.
    m_Document.UnsubscribeFileDriver(*m_Writer);
    m_Document.SetBookmarks(SheetBookmarks(pageSheets));
    m_Document.CloseFile();
}

// The first match wins: if two blank pages have equal pixels, both checksums give the name of the
// earlier one.
std::optional<std::string> ScannedPageName(const std::vector<ScannedPage>& scanned, uint32_t checksum) {
    const auto found = std::find_if(scanned.begin(), scanned.end(),
                                    [checksum](const ScannedPage& page) { return page.checksum == checksum; });
    if (found == scanned.end()) return std::nullopt;
    return found->name;
}

std::vector<uint32_t> PageChecksums(const std::filesystem::path& file) {
    const auto document = OpenToRead(file);
    const KelIFDocRef doc = document->Get();
    const int32_t count = KelIFDocPageCount(doc);
    // The page count doubles as a result code, so it is checked before it is used as a loop bound.
    KelIFErrCode(doc, count);
    std::vector<uint32_t> checksums;
    // Each page's pixels are released once its checksum is taken, so one page is held at a time.
    for (int32_t number = 0; number < count; ++number) checksums.push_back(ReadPage(doc, number).image.Checksum());
    KelIFErrCode(doc, KelIFDocClose(doc));
    return checksums;
}

// Bookmarks a sheet at its first page and skips later pages of the same sheet, adjacent or not.
// Sheets {1, 1, 2, 2} give "sheet 1" at page index 0 and "sheet 2" at index 2, which
// PrintBookmarks shows as pages 1 and 3.
std::vector<Bookmark> SheetBookmarks(const std::vector<int32_t>& pageSheets) {
    std::vector<Bookmark> bookmarks;
    std::vector<int32_t> seen;
    for (size_t page = 0; page < pageSheets.size(); ++page) {
        if (std::find(seen.begin(), seen.end(), pageSheets[page]) != seen.end()) continue;
        seen.push_back(pageSheets[page]);
        bookmarks.emplace_back(fmt::format("sheet {0}", pageSheets[page]),
                               DestPageLink(static_cast<int32_t>(page), DestDisplayMode::Fit, 0, {}));
    }
    return bookmarks;
}

void PrintBookmarks(std::FILE* out, const std::vector<Bookmark>& bookmarks) {
    for (const Bookmark& bookmark : bookmarks)
        fmt::print(out, "  {0} -> page {1}\n", bookmark.Title().value_or(""), bookmark.Link().PageNumber() + 1);
}

// Compares by position: a page whose pixels belong to another position counts as differing, as
// does a page beyond the end of `scanned`. Scanned pages absent from the file print nothing, so a
// caller must compare the returned number with the size of `scanned`. With three scanned pages and
// a file holding the first two, the result is 2.
int ReportTiffBatch(std::FILE* out, const std::filesystem::path& file, const std::vector<ScannedPage>& scanned) {
    const auto document = OpenToRead(file);
    const KelIFDocRef doc = document->Get();
    // OpenToRead stores no file type, so a value found here was supplied by the library; without
    // one the type falls back to 0.
    const auto type = NativeTagToITag(KeltListFind(KelIFDocTags(doc), KEL_IF_TAG_FILE_TYPE), TagVariant::Document);
    const int32_t count = KelIFDocPageCount(doc);
    KelIFErrCode(doc, count);
    const auto fileType = static_cast<KelFileType>(type ? type->ValueAsInt32(0).value_or(0) : 0);
    fmt::print(out, "{0}: {1}, {2} {3}\n", file.string(), ToString(fileType), count, count == 1 ? "page" : "pages");
    int matching = 0;
    for (int32_t number = 0; number < count; ++number) {
        const StoredPage page = ReadPage(doc, number);
        const auto index = static_cast<size_t>(number);
        const bool matches = index < scanned.size() && scanned[index].checksum == page.image.Checksum();
        matching += matches ? 1 : 0;
        fmt::print(out, "  page {0}: {1}; pixels {2}\n", number + 1, fmt::join(page.tagTexts, "; "),
                   matches ? "match " + scanned[index].name : std::string("DIFFER FROM the scanned page"));
    }
    KelIFErrCode(doc, KelIFDocClose(doc));
    return matching;
}

}  // namespace Kelvane::Tools
