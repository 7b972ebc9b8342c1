// What a format driver offers: its catalogue entry (packaging, colour formats, compressions) and
// its reader and writer. The document talks to every format through these interfaces.
#pragma once

#include "Bookmarks.h"
#include "Stream.h"

#include <keltiffn/keltiffn.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace keltiff {

// The texts of the catalogue, one per display name; Texts.cpp has them in every language.
enum class TextId {
    TiffName,
    PngName,
    JpegName,
    PdfName,
    BilevelWhite0,
    BilevelBlack0,
    Gray4,
    Gray8,
    Rgb,
    CompressionNone,
    CompressionPackBits,
    CompressionLzw,
    CompressionDeflate,
    CompressionG3,
    CompressionG4,
    CompressionJpeg,
    Count
};

enum class Language { English, German };

const char* CatalogueText(TextId id, Language language) noexcept;
// The display name of a compression id ("" for one without a name).
const char* CompressionText(int32_t compression, Language language) noexcept;
Language LanguageOfCulture(const char* culture) noexcept;

struct ColorFormatInfo {
    int32_t id;
    uint8_t samples;
    uint8_t bits;
    int32_t photometric;
    TextId name;
    std::vector<int32_t> compressions;  // in catalogue order
    int32_t defaultCompression;
};

// The pixel layout of a page: rows packed, most significant bit first, samples interleaved.
struct PageLayout {
    uint32_t width = 0;
    uint32_t length = 0;
    uint16_t samples = 0;
    uint16_t bits = 0;
    uint16_t photometric = 0;
    int32_t compression = 0;
    size_t rowBytes = 0;
};

// A page's properties as the files hold them; what is absent stays empty.
struct PageDescription {
    PageLayout layout;
    std::optional<std::pair<int32_t, int32_t>> xResolution, yResolution;
    std::optional<int32_t> resolutionUnit, fillOrder, orientation;
    std::optional<std::string> software, dateTime, documentName, pageName;
    uint32_t iccProfileBytes = 0;  // kept in the file: read on demand
};

// Checks the dimensions against the library's limits and computes the row bytes. Throws KelError.
void CheckAndCompleteLayout(PageLayout& layout);

// Clears the bits past the width in the last byte of each of `count` rows: decoders leave there
// whatever the file or their buffer held.
void ClearRowPadding(const PageLayout& layout, uint8_t* rows, size_t count) noexcept;

// Decodes the rows of one page.
class PageDecoder {
public:
    virtual ~PageDecoder() = default;
    // Rows first .. first + count - 1 into `out` (count × rowBytes bytes). Throws KelError.
    virtual void ReadRows(uint32_t first, uint32_t count, uint8_t* out) = 0;
    // Bytes of the ICC profile, from the file.
    virtual std::vector<uint8_t> ReadIccProfile() = 0;
};

// What readers of rendered formats (PDF) take from the environment: the rendering mode
// (KEL_IF_ENVTAG_PDF_RENDERING), the resolution in dpi and whether each page's own image
// resolution is taken instead.
struct ReadSettings {
    int32_t rendering = 0;
    int32_t resolution = 200;
    bool detectResolution = false;
};

class FormatReader {
public:
    virtual ~FormatReader() = default;
    virtual int32_t PageCount() const = 0;
    // Opens page `index` (checked by the caller); fills `page`. Throws KelError.
    virtual std::unique_ptr<PageDecoder> OpenPage(int32_t index, PageDescription& page) = 0;
    // The bookmarks the file keeps (none for a format without them). Throws KelError.
    virtual std::vector<OutlineItem> Outline() { return {}; }
};

class FormatWriter {
public:
    virtual ~FormatWriter() = default;
    // Encodes one whole page (length × rowBytes bytes) and adds it to the file. Throws KelError.
    virtual void WritePage(const PageDescription& page, const uint8_t* pixels) = 0;
    // Finishes the file with the document's bookmarks, where the format keeps them (the stream is
    // closed by its owner). Throws KelError.
    virtual void Finish(const std::vector<OutlineItem>& outline) = 0;
    // Adds page `number` of `source`, a file of the same format, as the file holds it, without
    // decoding and encoding it again; false when the format or that file does not allow it (then
    // the caller decodes the page and writes it). Throws KelError.
    virtual bool CopyPage(Stream& source, int32_t number) {
        static_cast<void>(source);
        static_cast<void>(number);
        return false;
    }
};

struct FormatDriver {
    const char* section;  // the name KelIFEnvAdd knows it by
    int32_t fileType;
    TextId name;
    const char* extension;       // of the file pattern
    const char* otherExtension;  // also taken for the file type when writing, or null
    int32_t features;            // KEL_IF_FEATURE_
    std::vector<ColorFormatInfo> colorFormats;
    // Whether the first bytes of a file are this format's.
    bool (*recognises)(const uint8_t* head, size_t size) noexcept;
    // The stream stays the caller's; the reader or writer uses it until it is destroyed.
    std::unique_ptr<FormatReader> (*openReader)(Stream& stream, const ReadSettings& settings);
    std::unique_ptr<FormatWriter> (*openWriter)(Stream& stream, bool append);

    const ColorFormatInfo* FindColorFormat(int32_t id) const noexcept;
    const ColorFormatInfo* MatchColorFormat(uint16_t samples, uint16_t bits, uint16_t photometric) const noexcept;
};

// The drivers this build offers, in the order KelIFEnvAdd("*") loads them.
const std::vector<const FormatDriver*>& BuiltInDrivers();

extern const FormatDriver kTiffDriver;
extern const FormatDriver kPngDriver;
extern const FormatDriver kJpegDriver;
extern const FormatDriver kPdfDriver;

}  // namespace keltiff
