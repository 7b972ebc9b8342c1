/*
 * Runs one action of the doc command on a multi-page document: showing it, deleting or moving
 * pages, or exporting a page as PNG. RunDoc opens the file with the access the action needs,
 * counts the pages once, checks the page arguments against that count and then calls the driver.
 * Pages are numbered from 1 in arguments and output but from 0 in the driver, so each crossing
 * adds or subtracts one. Page tags are read between OpenPage and ClosePage, while ReadPage fetches
 * the pixels through the native handle under the document's lock.
 */
#include "Document.h"

#include "ImageFileTags.h"
#include "Json.h"
#include "OutputFile.h"
#include "Tool.h"
#include "core/Bookmark.h"
#include "core/ITag.h"
#include "core/PageImage.h"
#include "core/Rational.h"
#include "imagefile/KelIFDriver.h"
#include "imagefile/KelTiffn.h"

#include <fmt/format.h>

#include <any>
#include <charconv>
#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace Kelvane::Tools {

namespace {

using Drivers::KelIFDriver;

// Both ends are included, so one page has first equal to last and the length is last - first + 1.
struct PageRange {
    int32_t first = 0;  // from 1
    int32_t last = 0;
};

// The number must fill the whole text: "12x", " 3", "+3" and the empty text give none, and so does
// a number too large for 32 bits. "-3" does parse, and is left for ParseRange to refuse by its
// bounds.
std::optional<int32_t> WholeNumber(std::string_view text) {
    int32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string AllowedPages(int32_t count) {
    return count == 1 ? std::string("allowed 1 (the document has 1 page)")
                      : fmt::format("allowed 1 to {0} (the document has {0} pages)", count);
}

// FIRST or FIRST-LAST within the document's pages; the error names the argument and the range.
PageRange ParseRange(const std::string& argument, const char* name, int32_t count, bool single) {
    // The search starts at the second character so that a leading minus is not taken for the
    // separator: "-3" is read as one negative number and refused as out of range. For "2-5" the
    // dash is at 1, which gives "2" and "5". When a single page is wanted no dash is looked for,
    // so "2-5" fails as not a number.
    const auto dash = single ? std::string::npos : argument.find('-', 1);
    const auto first = WholeNumber(std::string_view(argument).substr(0, dash));
    const auto last = dash == std::string::npos ? first : WholeNumber(std::string_view(argument).substr(dash + 1));
    if (!first || !last)
        throw UsageError(fmt::format("{0} {1}: not a page number{2}; {3}", name, argument, single ? "" : " or range",
                                     AllowedPages(count)));
    // The three tests together keep both ends within the document: with 5 pages, "4-6" fails on
    // its last page and "3-2" on its order.
    if (*first < 1 || *last > count || *first > *last)
        throw UsageError(fmt::format("{0} {1}: {2}", name, argument, AllowedPages(count)));
    return {*first, *last};
}

const char* TypeName(KelFileType type) {
    switch (type) {
        case KelFileType::Tiff: return "tiff";
        case KelFileType::Pdf: return "pdf";
        case KelFileType::Png: return "png";
        case KelFileType::Jpeg: return "jpeg";
        case KelFileType::Bmp: return "bmp";
        case KelFileType::Pcx: return "pcx";
        case KelFileType::Jpeg2000: return "jpeg2000";
        case KelFileType::Unknown: break;
    }
    return "unknown";
}

// A native tag with no framework form is a null entry: it is left out.
void WriteTags(JsonWriter& writer, const std::vector<std::shared_ptr<ITag>>& tags) {
    // The array is opened even when there are no tags, because the caller may already have written
    // a key that needs a value.
    writer.BeginArray();
    for (const auto& tag : tags) {
        if (!tag) continue;
        writer.BeginObject().Key("id").Number(tag->TagId().Value());
        writer.Key("values").Text(tag->ValuesToText()).EndObject();
    }
    writer.EndArray();
}

void PrintTags(std::FILE* out, const std::vector<std::shared_ptr<ITag>>& tags, bool json) {
    if (json) {
        // The writer ends its document with a new line when it is destroyed, which happens on the
        // return below.
        JsonWriter writer(out);
        WriteTags(writer, tags);
        return;
    }
    for (const auto& tag : tags)
        if (tag) fmt::print(out, "{0}\n", ImageFileTagText(*tag));
}

// Reads the first value of a tag of the open page. An absent tag and a value that is no integer
// both give 0, so callers cannot tell these from a stored 0.
int32_t PageTagInt(KelIFDriver& driver, int32_t id) {
    const auto found = driver.GetTag(id, true);
    return found ? found->ValueAsInt32(0).value_or(0) : 0;
}

Rational PageResolution(KelIFDriver& driver, int32_t id) {
    const auto found = driver.GetTag(id, true);
    // The type is compared first because any_cast throws on any type but the exact one; an absent
    // or differently typed resolution becomes 0/1.
    if (!found || found->ValueType() != typeid(Rational)) return Rational(0, 1);
    return std::any_cast<Rational>(found->Value());
}

// Summary fills this by position, so the order of the fields must match its initializer.
struct PageSummary {
    int32_t width, height, bitsPerSample, samplesPerPixel;
    std::string compression;
    double xResolution, yResolution;
    std::string unit;  // of the resolution
};

// Opens the page, copies what is needed out of its tags and closes it again, so the result stays
// usable after ClosePage. The unit follows TIFF's numbering, 3 for centimetres and 1 for none; all
// else counts as inches, including the 0 that an absent tag gives.
PageSummary Summary(KelIFDriver& driver, int32_t index) {
    driver.OpenPage(index);
    const int32_t unit = PageTagInt(driver, KEL_IF_TAG_RESOLUTION_UNIT);
    PageSummary summary{PageTagInt(driver, KEL_IF_TAG_IMAGE_WIDTH),
                        PageTagInt(driver, KEL_IF_TAG_IMAGE_LENGTH),
                        PageTagInt(driver, KEL_IF_TAG_BITS_PER_SAMPLE),
                        PageTagInt(driver, KEL_IF_TAG_SAMPLES_PER_PIXEL),
                        ToString(static_cast<KelCompression>(PageTagInt(driver, KEL_IF_TAG_COMPRESSION))),
                        PageResolution(driver, KEL_IF_TAG_X_RESOLUTION).ToDouble(),
                        PageResolution(driver, KEL_IF_TAG_Y_RESOLUTION).ToDouble(),
                        unit == 3   ? "dots per cm"
                        : unit == 1 ? "(no unit)"
                                    : "dpi"};
    driver.ClosePage();
    return summary;
}

// Prints the tree depth first, each level two spaces further in: a bookmark at depth 2 starts
// after four spaces.
void PrintBookmarks(std::FILE* out, const std::vector<Bookmark>& bookmarks, int depth) {
    for (const Bookmark& bookmark : bookmarks) {
        fmt::print(out, "{0}{1} (page {2})\n", std::string(static_cast<size_t>(depth) * 2, ' '),
                   bookmark.Title().value_or("(no title)"), bookmark.Link().PageNumber() + 1);
        PrintBookmarks(out, bookmark.ChildItems(), depth + 1);
    }
}

void WriteBookmarks(JsonWriter& writer, const std::vector<Bookmark>& bookmarks) {
    writer.BeginArray();
    for (const Bookmark& bookmark : bookmarks) {
        writer.BeginObject().Key("title").OptionalText(bookmark.Title());
        // The "children" key is left open on purpose: the array that the recursive call begins
        // becomes its value. A bookmark without children gets an empty array, which also ends the
        // recursion.
        writer.Key("page").Number(bookmark.Link().PageNumber() + 1).Key("children");
        WriteBookmarks(writer, bookmark.ChildItems());
        writer.EndObject();
    }
    writer.EndArray();
}

// Library numbers (from 0) as "page 2" or "pages 2-3".
std::string PagesText(int32_t first, int32_t last) {
    return first == last ? fmt::format("page {0}", first + 1) : fmt::format("pages {0}-{1}", first + 1, last + 1);
}

// Holds the document's lock for native calls that go past the driver.
class DocumentLock {
public:
    explicit DocumentLock(KelIFDriver& driver) : m_Driver(driver) { m_Driver.MonitorLock(); }
    // Unlocking here frees the document also when an error is thrown while the lock is held.
    ~DocumentLock() { m_Driver.MonitorUnlock(); }
    // A copy would unlock the same driver a second time.
    DocumentLock(const DocumentLock&) = delete;
    DocumentLock& operator=(const DocumentLock&) = delete;

private:
    KelIFDriver& m_Driver;
};

}  // namespace

// Works in two passes: the driver supplies size, format and resolution from the tags, then the
// native calls read the rows. The driver's own page is closed before the native page is opened.
PageImage ReadPage(KelIFDriver& driver, int32_t index) {
    driver.OpenPage(index);
    const int32_t width = PageTagInt(driver, KEL_IF_TAG_IMAGE_WIDTH);
    const int32_t height = PageTagInt(driver, KEL_IF_TAG_IMAGE_LENGTH);
    const ColorFormat format(PageTagInt(driver, KEL_IF_TAG_SAMPLES_PER_PIXEL),
                             PageTagInt(driver, KEL_IF_TAG_BITS_PER_SAMPLE),
                             static_cast<KelPhotometric>(PageTagInt(driver, KEL_IF_TAG_PHOTOMETRIC)));
    const Rational xResolution = PageResolution(driver, KEL_IF_TAG_X_RESOLUTION);
    const Rational yResolution = PageResolution(driver, KEL_IF_TAG_Y_RESOLUTION);
    driver.ClosePage();
    // Checked before the buffer is sized, since the size is computed from the format.
    if (!PageImage::IsSupported(format))
        throw std::runtime_error(fmt::format("page {0}: {1} pages are not supported", index + 1, format.ToString()));
    std::vector<uint8_t> rows(PageImage::ByteSize(width, height, format));
    {
        // Declared first in the block and so destroyed last: the lock covers the native page from
        // opening to closing.
        const DocumentLock lock(driver);
        const KelIFDocRef doc = driver.DocumentHandle()->Get();
        KelIFPageRef page = 0;
        Drivers::KelIFErrCode(doc, KelIFPageOpen(doc, &page, index, KEL_IF_MODE_READ));
        // The result is kept and not yet checked, because an exception here would skip the close
        // below.
        const int32_t read = KelIFPageReadRows(page, 0, height, rows.data(), rows.size());
        const int32_t closed = KelIFPageClose(page);  // closed also when the rows were refused
        // The read error is raised first, so a close that also fails does not hide it.
        Drivers::KelIFErrCode(doc, read);
        Drivers::KelIFErrCode(doc, closed);
    }
    PageImage image(width, height, format, std::move(rows));
    image.SetResolution(xResolution, yResolution);
    return image;
}

// Uses the single form of ParseRange, which refuses ranges; page "3" gives index 2.
int32_t PageIndex(const std::string& argument, const char* name, int32_t count) {
    return ParseRange(argument, name, count, true).first - 1;
}

namespace {

// Decides between read and write access in RunDoc, so an action that changes the document has to
// be named here.
bool Edits(DocAction action) { return action == DocAction::Delete || action == DocAction::Move; }

}  // namespace

int RunDoc(std::FILE* out, const DocRequest& request) {
    std::error_code error;
    // The overload with an error code does not throw: a path that cannot be examined is answered
    // like one that does not exist.
    if (!std::filesystem::is_regular_file(request.file, error))
        throw UsageError(fmt::format("FILE {0}: no such document", request.file));
    KelIFDriver driver;
    driver.CreateDriver();
    driver.OpenFile(request.file,
                    Edits(request.action) ? KEL_IF_OPEN_READWRITE | KEL_IF_OPEN_APPEND : KEL_IF_OPEN_READ);
    // Taken before any edit; the argument checks below measure against this number.
    const int32_t count = driver.PagesCount();
    // Events come with the library's numbers (from 0); shown as the pages are counted here.
    driver.PagesDeleted.Add([out](KelIFDriver&, const Drivers::DeletePagesEventArgs& e) {
        fmt::print(out, "deleted {0}\n", PagesText(e.First(), e.Last()));
    });
    driver.PagesMoved.Add([out](KelIFDriver&, const Drivers::MovePagesEventArgs& e) {
        fmt::print(out, "moved {0} to {1}\n", PagesText(e.First(), e.Last()), e.Pos() + 1);
    });

    switch (request.action) {
        case DocAction::Info: {
            const auto tags = driver.DocumentTags();
            if (request.json) {
                JsonWriter writer(out);
                writer.BeginObject().Key("file").Text(request.file).Key("type").Text(TypeName(driver.FileType()));
                writer.Key("pages").Number(count).Key("tags");
                WriteTags(writer, tags);
                writer.EndObject();
                break;
            }
            fmt::print(out, "{0}: {1}, {2}\n", request.file, TypeName(driver.FileType()),
                       Count(count, "page", "pages"));
            PrintTags(out, tags, false);
            break;
        }
        case DocAction::Pages: {
            // Lives across the whole loop so that all pages land in one array; it stays empty for
            // text output, and the tests of `writer` choose the form.
            std::optional<JsonWriter> writer;
            if (request.json) writer.emplace(out).BeginArray();
            for (int32_t index = 0; index < count; ++index) {
                const PageSummary page = Summary(driver, index);
                if (writer) {
                    writer->BeginObject().Key("page").Number(index + 1).Key("width").Number(page.width);
                    writer->Key("height").Number(page.height).Key("bitsPerSample").Number(page.bitsPerSample);
                    writer->Key("samplesPerPixel")
                        .Number(page.samplesPerPixel)
                        .Key("compression")
                        .Text(page.compression);
                    // Written as text because Number takes whole numbers only and would drop a
                    // fraction; the g format shows 300.0 as "300".
                    writer->Key("xResolution").Text(fmt::format("{0:g}", page.xResolution));
                    writer->Key("yResolution").Text(fmt::format("{0:g}", page.yResolution));
                    writer->Key("unit").Text(page.unit).EndObject();
                } else {
                    fmt::print(out, "page {0}: {1}x{2} pixels, {3} bits x {4} samples, {5}, {6:g}x{7:g} {8}\n",
                               index + 1, page.width, page.height, page.bitsPerSample, page.samplesPerPixel,
                               page.compression, page.xResolution, page.yResolution, page.unit);
                }
            }
            if (writer) writer->EndArray();
            break;
        }
        case DocAction::Tags: {
            const PageRange page = ParseRange(request.pages, "PAGE", count, true);
            driver.OpenPage(page.first - 1);
            PrintTags(out, driver.PageTags(), request.json);
            driver.ClosePage();
            break;
        }
        case DocAction::Delete: {
            const PageRange range = ParseRange(request.pages, "PAGES", count, false);
            // With 5 pages, "1-5" gives 5 - 1 + 1 = 5 and is refused. In a document of one page
            // this refuses each delete.
            if (range.last - range.first + 1 == count)
                throw UsageError(fmt::format("PAGES {0}: every page; a document keeps at least one", request.pages));
            driver.DeletePages(range.first - 1, range.last - 1);
            break;
        }
        case DocAction::Move: {
            const PageRange range = ParseRange(request.pages, "PAGES", count, false);
            // The highest number the first moved page can get with the whole block still inside
            // the document. Moving 3-5 of 10 pages gives 10 - 2 = 8, and the block then fills 8 to
            // 10.
            const int32_t lastTo = count - (range.last - range.first);
            if (request.to < 1 || request.to > lastTo)
                throw UsageError(
                    fmt::format("TO {0}: allowed 1 to {1} (the number the first moved page gets)", request.to, lastTo));
            // All three numbers go over to counting from 0: moving "2-3" to 1 becomes MovePages(1,
            // 2, 0).
            driver.MovePages(range.first - 1, range.last - 1, request.to - 1);
            break;
        }
        case DocAction::Bookmarks: {
            const auto bookmarks = driver.GetBookmarks();
            // JSON output stays a valid array when there are no bookmarks; the sentence saying so
            // is for text output alone.
            if (request.json) {
                JsonWriter writer(out);
                WriteBookmarks(writer, bookmarks);
            } else if (bookmarks.empty()) {
                fmt::print(out, "no bookmarks\n");
            } else {
                PrintBookmarks(out, bookmarks, 0);
            }
            break;
        }
        case DocAction::Export: {
            const PageRange page = ParseRange(request.pages, "PAGE", count, true);
            const std::filesystem::path file(request.exportFile);
            // The name and the target file are checked before the page is decoded, so a refused
            // name costs no decoding and writes nothing.
            CheckPngName(request.exportFile, "OUT");
            CheckOutputFile(file, "OUT " + request.exportFile, request.overwrite);
            ReadPage(driver, page.first - 1).SavePng(file);
            fmt::print(out, "{0}\n", request.exportFile);
            break;
        }
    }
    // Each action breaks out of the switch to here, so the file is closed in one place.
    driver.CloseFile();
    return kExitOk;
}

}  // namespace Kelvane::Tools
