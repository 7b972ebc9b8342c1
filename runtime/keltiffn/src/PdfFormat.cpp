// The PDF format driver. Writing: the library writes the PDF objects itself, one image per page
// (bilevel as a CCITT Group 4 stream that libtiff's fax encoder makes, grey and colour as a Flate
// stream of zlib), the page sized from the image's resolution, and the document's bookmarks as the
// PDF outline. Reading: poppler renders each page at the environment's settings into a raster of
// the rendering mode, and the outline becomes the bookmark tree.
#include "Errors.h"
#include "Formats.h"

#include <cairo.h>
#include <fmt/args.h>
#include <glib-object.h>
#include <poppler.h>
#include <tiffio.h>
#include <zlib.h>

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <initializer_list>
#include <map>
#include <optional>
#include <regex>
#include <string_view>

namespace keltiff {

namespace {

// ---- Writing ---------------------------------------------------------------------------------

// Bytes in memory behind libtiff, for the fax encoder.
struct MemoryFile {
    std::vector<uint8_t> bytes;
    uint64_t position = 0;
};

tmsize_t MemoryRead(thandle_t handle, void* buffer, tmsize_t size) {
    auto& file = *static_cast<MemoryFile*>(handle);
    const uint64_t n =
        std::min<uint64_t>(uint64_t(size), file.bytes.size() - std::min(file.position, uint64_t(file.bytes.size())));
    std::memcpy(buffer, file.bytes.data() + file.position, n);
    file.position += n;
    return static_cast<tmsize_t>(n);
}

tmsize_t MemoryWrite(thandle_t handle, void* buffer, tmsize_t size) {
    auto& file = *static_cast<MemoryFile*>(handle);
    const uint64_t end = file.position + uint64_t(size);
    if (end > file.bytes.size()) file.bytes.resize(end);
    std::memcpy(file.bytes.data() + file.position, buffer, size_t(size));
    file.position = end;
    return size;
}

toff_t MemorySeek(thandle_t handle, toff_t offset, int whence) {
    auto& file = *static_cast<MemoryFile*>(handle);
    const uint64_t base = whence == SEEK_SET ? 0 : whence == SEEK_CUR ? file.position : file.bytes.size();
    file.position = base + offset;
    return file.position;
}

int MemoryClose(thandle_t) { return 0; }
toff_t MemorySize(thandle_t handle) { return static_cast<MemoryFile*>(handle)->bytes.size(); }
int MemoryMap(thandle_t, void**, toff_t*) { return 0; }
void MemoryUnmap(thandle_t, void*, toff_t) {}

int OnFaxMessage(TIFF*, void*, const char*, const char*, va_list) { return 1; }

// libtiff on the bytes of `file`, with its messages dropped (a failure is reported by the caller).
struct MemoryTiff {
    TIFF* tif = nullptr;
    MemoryTiff(MemoryFile& file, const char* mode) {
        file.position = 0;
        TIFFOpenOptions* options = TIFFOpenOptionsAlloc();
        if (options == nullptr) throw std::bad_alloc();
        TIFFOpenOptionsSetErrorHandlerExtR(options, OnFaxMessage, nullptr);
        TIFFOpenOptionsSetWarningHandlerExtR(options, OnFaxMessage, nullptr);
        tif = TIFFClientOpenExt("fax", mode, &file, MemoryRead, MemoryWrite, MemorySeek, MemoryClose, MemorySize,
                                MemoryMap, MemoryUnmap, options);
        TIFFOpenOptionsFree(options);
        if (tif == nullptr) Fail(KEL_ERR_NOMEM, "The fax encoder cannot be set up.");
    }
    ~MemoryTiff() { Close(); }
    MemoryTiff(const MemoryTiff&) = delete;
    MemoryTiff& operator=(const MemoryTiff&) = delete;
    void Close() noexcept {
        if (tif != nullptr) TIFFClose(std::exchange(tif, nullptr));
    }
};

// CCITT Group 4 data of a bilevel page whose set bits are black: libtiff's fax encoder writes a
// one-strip TIFF in memory, whose raw strip is the data.
std::vector<uint8_t> EncodeG4(const PageLayout& layout, const std::vector<uint8_t>& blackIsOne) {
    MemoryFile file;
    {
        MemoryTiff writer(file, "w");
        TIFF* tif = writer.tif;
        TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, layout.width);
        TIFFSetField(tif, TIFFTAG_IMAGELENGTH, layout.length);
        TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, 1);
        TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, 1);
        TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_CCITTFAX4);
        TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, PHOTOMETRIC_MINISWHITE);
        TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, layout.length);
        if (TIFFWriteEncodedStrip(tif, 0, const_cast<uint8_t*>(blackIsOne.data()),
                                  static_cast<tmsize_t>(blackIsOne.size())) < 0 ||
            !TIFFWriteDirectory(tif))
            Fail(KEL_ERR_WRITE, "The page cannot be encoded as CCITT Group 4.");
    }
    MemoryTiff reader(file, "r");
    const tmsize_t size = TIFFRawStripSize(reader.tif, 0);
    if (size <= 0) Fail(KEL_ERR_WRITE, "The encoded fax data cannot be found.");
    std::vector<uint8_t> data(static_cast<size_t>(size));
    if (TIFFReadRawStrip(reader.tif, 0, data.data(), size) != size)
        Fail(KEL_ERR_WRITE, "The encoded fax data cannot be read.");
    return data;
}

std::vector<uint8_t> Deflate(const std::vector<uint8_t>& data) {
    uLongf size = compressBound(static_cast<uLong>(data.size()));
    std::vector<uint8_t> out(size);
    if (compress2(out.data(), &size, data.data(), static_cast<uLong>(data.size()), 6) != Z_OK)
        Fail(KEL_ERR_WRITE, "The page cannot be compressed.");
    out.resize(size);
    return out;
}

// A PDF text string: UTF-16BE with its byte order mark, in hexadecimal.
std::string PdfText(const std::u16string& text) {
    std::string hex = "<FEFF";
    for (const char16_t unit : text) hex += fmt::format("{0:04X}", static_cast<unsigned>(unit));
    return hex + ">";
}

// Dots per inch of a resolution tag pair with its unit; 72 when the page gives none.
double DotsPerInch(const std::optional<std::pair<int32_t, int32_t>>& resolution, std::optional<int32_t> unit) {
    if (!resolution || resolution->first <= 0 || resolution->second <= 0) return 72.0;
    const double value = double(resolution->first) / resolution->second;
    return unit && *unit == RESUNIT_CENTIMETER ? value * 2.54 : value;
}

// Display modes of a bookmark's link and the PDF destinations they are written as.
enum DisplayMode { kXyz = 0, kFit = 1, kFitH = 2, kFitV = 3, kFitR = 4, kFitB = 5, kFitBH = 6, kFitBV = 7 };

// Where pages are appended to a PDF file: an incremental update after its end, which leaves every
// byte of the file as it is and adds the new pages, a new page tree and catalogue (under their old
// numbers), the outline and a cross-reference section that leads back to the file's own.
struct PdfAppendPoint {
    int64_t size = 0;
    int64_t lastXref = 0;
    int32_t objectCount = 0;  // the trailer's /Size
    int32_t catalogue = 0;
    int32_t pageTree = 0;
    std::vector<int32_t> pages;  // the page objects, in page order
    bool endsWithNewline = true;
};

// Reads what an incremental update needs from a PDF file: the last trailer, the cross-reference
// sections back through /Prev, the catalogue and the page tree. Only files made as this library
// makes them can be continued this way: classic cross-reference tables, no encryption, a catalogue
// of pages and outline only and a flat page tree; anything else is refused, untouched.
class PdfAppendReader {
public:
    explicit PdfAppendReader(Stream& stream) {
        const int64_t size = stream.Size();
        if (size <= 0) Fail(KEL_ERR_FEOF, "The PDF file is empty.");
        CheckLimit(uint64_t(size), KEL_IF_MAX_PAGE_BYTES, KEL_ERR_VALUE_AT_MOST, "PDF file size in bytes");
        m_Text.resize(static_cast<size_t>(size));
        if (stream.Seek(0, SEEK_SET) != 0 || stream.Read(m_Text.data(), size) != size)
            Fail(stream.ErrorCode() < 0 ? stream.ErrorCode() : KEL_ERR_FEOF, "The PDF file cannot be read: {0}",
                 stream.ErrorText());
    }

    PdfAppendPoint Read() {
        PdfAppendPoint point;
        point.size = static_cast<int64_t>(m_Text.size());
        point.endsWithNewline = m_Text.back() == '\n' || m_Text.back() == '\r';
        const size_t startxref = m_Text.rfind("startxref");
        if (startxref == std::string::npos) Refuse("it has no startxref");
        size_t at = startxref + 9;
        point.lastXref = Number(at);
        // The sections from the last one back: the first offset found for an object counts.
        int64_t section = point.lastXref;
        for (int sections = 0; section >= 0; ++sections) {
            if (sections == 1024) Refuse("its cross-reference sections run on");
            const std::string trailer = ReadSection(section);
            if (sections == 0) {
                if (trailer.find("/Encrypt") != std::string::npos) Refuse("it is encrypted");
                point.objectCount = static_cast<int32_t>(Key(trailer, "/Size"));
                point.catalogue = static_cast<int32_t>(Key(trailer, "/Root"));
            }
            section = trailer.find("/Prev") != std::string::npos ? Key(trailer, "/Prev") : -1;
        }
        const std::string catalogue = Object(point.catalogue);
        RequireOnlyNames(catalogue, {"/Type", "/Catalog", "/Pages", "/Outlines", "/PageMode", "/UseOutlines"},
                         "its catalogue holds more than pages and an outline");
        point.pageTree = static_cast<int32_t>(Key(catalogue, "/Pages"));
        const std::string tree = Object(point.pageTree);
        RequireOnlyNames(tree, {"/Type", "/Pages", "/Kids", "/Count"}, "its page tree holds more than its pages");
        const size_t kids = tree.find("/Kids");
        at = tree.find('[', kids);
        const size_t end = tree.find(']', at);
        if (kids == std::string::npos || at == std::string::npos || end == std::string::npos)
            Refuse("its page tree has no list of pages");
        for (++at; SkipSpace(tree, at) < end;) {
            const auto page = static_cast<int32_t>(Number(tree, at));
            const bool generationZero = Number(tree, at) == 0;
            at = SkipSpace(tree, at);
            if (!generationZero || at >= end || tree[at++] != 'R') Refuse("its page tree holds no plain references");
            const std::string object = Object(page);
            if (NameAfter(object, "/Type") != "/Page") Refuse("its page tree is not flat");
            point.pages.push_back(page);
        }
        if (point.objectCount <= point.catalogue || point.objectCount <= point.pageTree)
            Refuse("its trailer's /Size is too small");
        return point;
    }

    // A page of the file to copy: the objects its dictionary refers to (besides its parent), each as
    // the file holds it, and the dictionary with "{0}" for its parent and "{1}", "{2}", ... for those
    // objects. Refuses a page whose objects refer to further objects.
    struct PageObjects {
        std::string dictionary;
        std::vector<std::string> objects;
    };
    PageObjects Page(int32_t object) const {
        PageObjects page;
        const std::string dictionary = Object(object);
        static const std::regex reference(R"((/Parent\s+)?(\d+)\s+(\d+)\s+R)");
        size_t copied = 0;
        for (std::sregex_iterator it(dictionary.begin(), dictionary.end(), reference), end; it != end; ++it) {
            const std::smatch& match = *it;
            page.dictionary += EscapeBraces(dictionary.substr(copied, size_t(match.position(0)) - copied));
            copied = size_t(match.position(0) + match.length(0));
            if (match[1].matched) {
                page.dictionary += "/Parent {0} 0 R";
                continue;
            }
            const std::string referred = RawObject(static_cast<int32_t>(std::stol(match[2].str())));
            if (std::regex_search(referred.substr(0, referred.find("stream")), reference))
                Refuse("a page's objects refer to further objects");
            page.objects.push_back(referred);
            page.dictionary += fmt::format("{{{0}}} 0 R", page.objects.size());
        }
        page.dictionary += EscapeBraces(dictionary.substr(copied));
        return page;
    }

private:
    static std::string EscapeBraces(const std::string& text) {
        std::string escaped;
        for (const char c : text) {
            escaped += c;
            if (c == '{' || c == '}') escaped += c;
        }
        return escaped;
    }

    // Object `number` as the file holds it, between "obj" and "endobj"; a stream's bytes are taken
    // by its (direct) /Length, so that they may hold anything.
    std::string RawObject(int32_t number) const {
        const size_t start = ObjectStart(number);
        const size_t endobj = m_Text.find("endobj", start);
        const size_t stream = m_Text.find("stream", start);
        if (endobj == std::string::npos) Refuse("an object is cut short");
        if (stream == std::string::npos || stream > endobj) return m_Text.substr(start, endobj - start);
        const std::string dictionary = m_Text.substr(start, stream - start);
        size_t data = stream + 6;
        if (m_Text.compare(data, 2, "\r\n") == 0)
            data += 2;
        else if (m_Text.compare(data, 1, "\n") == 0)
            data += 1;
        else
            Refuse("a stream does not start with an end of line");
        const auto length = static_cast<size_t>(Key(dictionary, "/Length"));
        const size_t after = SkipSpace(m_Text, data + length);
        if (data + length > m_Text.size() || m_Text.compare(after, 9, "endstream") != 0)
            Refuse("a stream's length does not lead to its end");
        const size_t end = m_Text.find("endobj", after);
        if (end == std::string::npos) Refuse("an object is cut short");
        return m_Text.substr(start, end - start);
    }

    [[noreturn]] static void Refuse(const char* reason) {
        Fail(KEL_ERR_FUNSUPP,
             "Pages cannot be appended to this PDF file: {0}. Pages are appended to PDF files as this library "
             "writes them.",
             reason);
    }

    static size_t SkipSpace(const std::string& text, size_t at) {
        while (at < text.size() && std::strchr(" \t\r\n\f", text[at]) != nullptr && text[at] != '\0') ++at;
        return at;
    }
    // The non-negative integer at `at` (after blanks); `at` moves past it.
    static int64_t Number(const std::string& text, size_t& at) {
        at = SkipSpace(text, at);
        int64_t value = 0;
        size_t digits = 0;
        for (; at < text.size() && text[at] >= '0' && text[at] <= '9' && digits < 12; ++at, ++digits)
            value = value * 10 + (text[at] - '0');
        if (digits == 0 || digits == 12) Refuse("a number is missing or too large");
        return value;
    }
    int64_t Number(size_t& at) const { return Number(m_Text, at); }
    static int64_t Key(const std::string& dictionary, const char* key) {
        size_t at = dictionary.find(key);
        if (at == std::string::npos) Refuse("an entry it needs is missing");
        at += std::strlen(key);
        return Number(dictionary, at);
    }
    // The name that follows `key` in `dictionary` ("/Page" after "/Type"); empty when there is none.
    static std::string_view NameAfter(const std::string& dictionary, const char* key) {
        const size_t found = dictionary.find(key);
        if (found == std::string::npos) return {};
        const size_t at = SkipSpace(dictionary, found + std::strlen(key));
        size_t end = at + 1;
        while (end < dictionary.size() && std::isalnum(static_cast<unsigned char>(dictionary[end]))) ++end;
        if (at >= dictionary.size() || dictionary[at] != '/') return {};
        return std::string_view(dictionary.data() + at, end - at);
    }
    static void RequireOnlyNames(const std::string& dictionary, std::initializer_list<std::string_view> names,
                                 const char* reason) {
        for (size_t at = dictionary.find('/'); at != std::string::npos; at = dictionary.find('/', at + 1)) {
            size_t end = at + 1;
            while (end < dictionary.size() && std::isalnum(static_cast<unsigned char>(dictionary[end]))) ++end;
            const std::string_view name(dictionary.data() + at, end - at);
            if (std::find(names.begin(), names.end(), name) == names.end()) Refuse(reason);
        }
    }

    // Reads the cross-reference section at `offset` into m_Offsets and answers its trailer.
    std::string ReadSection(int64_t offset) {
        if (offset < 0 || uint64_t(offset) >= m_Text.size() || m_Text.compare(size_t(offset), 4, "xref") != 0)
            Refuse("it has no classic cross-reference table");
        size_t at = size_t(offset) + 4;
        while (m_Text.compare(SkipSpace(m_Text, at), 7, "trailer") != 0) {
            const int64_t first = Number(at);
            const int64_t count = Number(at);
            if (first + count > KEL_IF_MAX_PAGES * 8) Refuse("its cross-reference table is too large");
            for (int64_t i = 0; i < count; ++i) {
                const int64_t objectOffset = Number(at);
                (void)Number(at);  // the generation
                at = SkipSpace(m_Text, at);
                if (at >= m_Text.size()) Refuse("its cross-reference table is cut short");
                if (m_Text[at++] == 'n') m_Offsets.emplace(static_cast<int32_t>(first + i), objectOffset);
            }
        }
        at = SkipSpace(m_Text, at) + 7;
        const size_t end = m_Text.find(">>", at);
        if (end == std::string::npos) Refuse("its trailer is cut short");
        return m_Text.substr(at, end + 2 - at);
    }

    // Where the text of object `number` starts, after "N 0 obj".
    size_t ObjectStart(int32_t number) const {
        const auto found = m_Offsets.find(number);
        const std::string head = fmt::format("{0} 0 obj", number);
        if (found == m_Offsets.end() || uint64_t(found->second) >= m_Text.size() ||
            m_Text.compare(size_t(found->second), head.size(), head) != 0)
            Refuse("an object it refers to is not where its table says");
        return size_t(found->second) + head.size();
    }

    // The text of object `number` (no stream) from "obj" to "endobj".
    std::string Object(int32_t number) const {
        const size_t start = ObjectStart(number);
        const size_t end = m_Text.find("endobj", start);
        if (end == std::string::npos) Refuse("an object is cut short");
        return m_Text.substr(start, end - start);
    }

    std::string m_Text;
    std::map<int32_t, int64_t> m_Offsets;
};

class PdfWriter final : public FormatWriter {
public:
    explicit PdfWriter(Stream& stream) : m_Stream(stream) {
        m_Objects.resize(3);  // 0 unused, 1 the catalogue, 2 the page tree: written at the end
        Put("%PDF-1.5\n%\xE2\xE3\xCF\xD3\n");
    }

    // Continues `stream` after its end with an incremental update at `point`.
    PdfWriter(Stream& stream, const PdfAppendPoint& point)
        : m_Stream(stream),
          m_Offset(point.size),
          m_Catalogue(point.catalogue),
          m_PageTree(point.pageTree),
          m_PreviousXref(point.lastXref) {
        if (m_Stream.Seek(0, SEEK_END) != point.size)
            Fail(m_Stream.ErrorCode() < 0 ? m_Stream.ErrorCode() : KEL_ERR_SEEK, "{0}", m_Stream.ErrorText());
        m_Objects.resize(size_t(point.objectCount));  // the file's objects stay where they are
        for (const int32_t page : point.pages) m_Pages.push_back({page, 0, 0});
        if (!point.endsWithNewline) Put("\n");
    }

    void WritePage(const PageDescription& page, const uint8_t* pixels) override {
        const PageLayout& layout = page.layout;
        const size_t bytes = layout.rowBytes * layout.length;
        std::vector<uint8_t> data(pixels, pixels + bytes);
        std::string image;
        if (layout.bits == 1 && layout.compression == KEL_IF_COMPRESSION_CCITT_G4) {
            // The fax data has black as set bits: a black-is-zero page is inverted first.
            if (layout.photometric == PHOTOMETRIC_MINISBLACK)
                for (uint8_t& byte : data) byte = static_cast<uint8_t>(~byte);
            data = EncodeG4(layout, data);
            image = fmt::format(
                "/ColorSpace /DeviceGray /BitsPerComponent 1 /Filter /CCITTFaxDecode "
                "/DecodeParms << /K -1 /Columns {0} /Rows {1} >>",
                layout.width, layout.length);
        } else {
            // Flate data holds the samples as they are; white-is-zero bilevel is decoded inverted.
            data = Deflate(data);
            image = fmt::format("/ColorSpace /{0} /BitsPerComponent {1} /Filter /FlateDecode{2}",
                                layout.samples == 3 ? "DeviceRGB" : "DeviceGray", layout.bits,
                                layout.photometric == PHOTOMETRIC_MINISWHITE ? " /Decode [1 0]" : "");
        }
        const double width = layout.width * 72.0 / DotsPerInch(page.xResolution, page.resolutionUnit);
        const double height = layout.length * 72.0 / DotsPerInch(page.yResolution, page.resolutionUnit);
        const int32_t imageObject = Begin();
        Put(fmt::format("<< /Type /XObject /Subtype /Image /Width {0} /Height {1} {2} /Length {3} >>\nstream\n",
                        layout.width, layout.length, image, data.size()));
        PutBytes(data.data(), data.size());
        Put("\nendstream\nendobj\n");
        const std::string content = fmt::format("q {0:.6f} 0 0 {1:.6f} 0 0 cm /Im0 Do Q\n", width, height);
        const int32_t contentObject = Begin();
        Put(fmt::format("<< /Length {0} >>\nstream\n{1}endstream\nendobj\n", content.size(), content));
        const int32_t pageObject = Begin();
        Put(
            fmt::format("<< /Type /Page /Parent {4} 0 R /MediaBox [0 0 {0:.6f} {1:.6f}] /Resources << /XObject << "
                        "/Im0 {2} 0 R >> >> /Contents {3} 0 R >>\nendobj\n",
                        width, height, imageObject, contentObject, m_PageTree));
        m_Pages.push_back({pageObject, width, height});
    }

    bool CopyPage(Stream& source, int32_t number) override {
        if (m_CopySource != &source) {
            m_CopySource = &source;
            m_Copied.reset();
            try {
                auto reader = std::make_unique<PdfAppendReader>(source);
                m_CopiedPoint = reader->Read();
                m_Copied = std::move(reader);
            } catch (const KelError& error) {
                // Another make of PDF: its pages are decoded and written anew.
                if (error.Code() != KEL_ERR_FUNSUPP) throw;
            }
        }
        if (!m_Copied || number < 0 || size_t(number) >= m_CopiedPoint.pages.size()) return false;
        const PdfAppendReader::PageObjects page = m_Copied->Page(m_CopiedPoint.pages[size_t(number)]);
        std::vector<int32_t> numbers{m_PageTree};
        for (const std::string& object : page.objects) {
            numbers.push_back(Begin());
            Put(object);
            Put("endobj\n");
        }
        const int32_t pageObject = Begin();
        fmt::dynamic_format_arg_store<fmt::format_context> arguments;
        for (const int32_t object : numbers) arguments.push_back(object);
        Put(fmt::vformat(page.dictionary, arguments));
        Put("endobj\n");
        m_Pages.push_back({pageObject, 0, 0});
        return true;
    }

    void Finish(const std::vector<OutlineItem>& outline) override {
        const int32_t outlines = outline.empty() ? 0 : WriteOutline(outline);
        At(m_PageTree);
        std::string kids;
        for (const PageEntry& page : m_Pages) kids += fmt::format("{0} 0 R ", page.object);
        Put(fmt::format("<< /Type /Pages /Kids [{0}] /Count {1} >>\nendobj\n", kids, m_Pages.size()));
        At(m_Catalogue);
        Put(outlines == 0 ? fmt::format("<< /Type /Catalog /Pages {0} 0 R >>\nendobj\n", m_PageTree)
                          : fmt::format("<< /Type /Catalog /Pages {0} 0 R /Outlines {1} 0 R /PageMode /UseOutlines "
                                        ">>\nendobj\n",
                                        m_PageTree, outlines));
        // One subsection per run of objects written here (a new file: all of them, from the free
        // head 0 on); an update leads back to the file's own table.
        const int64_t xref = m_Offset;
        std::string table = "xref\n";
        const size_t count = m_Objects.size();
        for (size_t first = m_PreviousXref ? 1 : 0; first < count;) {
            if (first != 0 && m_Objects[first] == 0) {
                ++first;
                continue;
            }
            size_t end = first + 1;
            while (end < count && m_Objects[end] != 0) ++end;
            table += fmt::format("{0} {1}\n", first, end - first);
            for (size_t i = first; i < end; ++i)
                table +=
                    i == 0 ? std::string("0000000000 65535 f \n") : fmt::format("{0:010d} 00000 n \n", m_Objects[i]);
            first = end;
        }
        Put(table);
        const std::string previous = m_PreviousXref ? fmt::format(" /Prev {0}", *m_PreviousXref) : std::string();
        Put(fmt::format("trailer\n<< /Size {0} /Root {1} 0 R{2} >>\nstartxref\n{3}\n%%EOF\n", count, m_Catalogue,
                        previous, xref));
    }

private:
    struct PageEntry {
        int32_t object;
        double width, height;
    };

    void PutBytes(const void* data, size_t size) {
        if (!m_Stream.Write(data, static_cast<int64_t>(size)))
            Fail(m_Stream.ErrorCode() < 0 ? m_Stream.ErrorCode() : KEL_ERR_WRITE, "{0}", m_Stream.ErrorText());
        m_Offset += static_cast<int64_t>(size);
    }
    void Put(const std::string& text) { PutBytes(text.data(), text.size()); }

    // Starts a new object; answers its number.
    int32_t Begin() {
        m_Objects.push_back(0);
        const auto number = static_cast<int32_t>(m_Objects.size() - 1);
        At(number);
        return number;
    }
    void At(int32_t number) {
        m_Objects[size_t(number)] = m_Offset;
        Put(fmt::format("{0} 0 obj\n", number));
    }

    std::string Destination(const KelLinkDestPage& link) const {
        if (m_Pages.empty()) return {};
        const size_t index = std::clamp<int64_t>(link.nPage, 0, int64_t(m_Pages.size()) - 1);
        const std::string page = fmt::format("{0} 0 R", m_Pages[index].object);
        const KelRect& r = link.Rect;
        switch (link.eDisplayMode) {
            case kFit: return fmt::format("[{0} /Fit]", page);
            case kFitH: return fmt::format("[{0} /FitH {1:.4f}]", page, r.dTop);
            case kFitV: return fmt::format("[{0} /FitV {1:.4f}]", page, r.dLeft);
            case kFitR:
                return fmt::format("[{0} /FitR {1:.4f} {2:.4f} {3:.4f} {4:.4f}]", page, r.dLeft, r.dBottom, r.dRight,
                                   r.dTop);
            case kFitB: return fmt::format("[{0} /FitB]", page);
            case kFitBH: return fmt::format("[{0} /FitBH {1:.4f}]", page, r.dTop);
            case kFitBV: return fmt::format("[{0} /FitBV {1:.4f}]", page, r.dLeft);
            default: return fmt::format("[{0} /XYZ {1:.4f} {2:.4f} {3:.4f}]", page, r.dLeft, r.dTop, link.dZoom);
        }
    }

    // The outline dictionary and one object per item, linked to parent, siblings and children.
    int32_t WriteOutline(const std::vector<OutlineItem>& items) {
        const auto root = static_cast<int32_t>(m_Objects.size());
        const auto first = root + 1;
        // Numbers are given in item order; parents, siblings and children follow from the depths.
        std::vector<int32_t> parent(items.size()), prev(items.size(), 0), next(items.size(), 0);
        std::vector<int32_t> firstChild(items.size() + 1, 0), lastChild(items.size() + 1, 0),
            count(items.size() + 1, 0);
        std::vector<int32_t> path;  // item indexes + 1 of the open ancestors; 0 is the outline
        for (size_t i = 0; i < items.size(); ++i) {
            path.resize(size_t(items[i].depth - 1));
            const int32_t up = path.empty() ? 0 : path.back();
            parent[i] = up;
            const auto self = static_cast<int32_t>(i + 1);
            if (lastChild[size_t(up)] != 0) {
                prev[i] = lastChild[size_t(up)];
                next[size_t(lastChild[size_t(up)] - 1)] = self;
            } else {
                firstChild[size_t(up)] = self;
            }
            lastChild[size_t(up)] = self;
            for (const int32_t ancestor : path) ++count[size_t(ancestor)];
            ++count[0];
            path.push_back(self);
        }
        const auto object = [&](int32_t item) { return item == 0 ? root : first + item - 1; };
        if (Begin() != root) Fail(KEL_ERR_SOFTWARE, "The outline's objects are out of order.");
        Put(fmt::format("<< /Type /Outlines /First {0} 0 R /Last {1} 0 R /Count {2} >>\nendobj\n",
                        object(firstChild[0]), object(lastChild[0]), count[0]));
        for (size_t i = 0; i < items.size(); ++i) {
            const auto self = static_cast<int32_t>(i + 1);
            std::string entry =
                fmt::format("<< /Title {0} /Parent {1} 0 R", PdfText(items[i].title), object(parent[i]));
            if (prev[i] != 0) entry += fmt::format(" /Prev {0} 0 R", object(prev[i]));
            if (next[i] != 0) entry += fmt::format(" /Next {0} 0 R", object(next[i]));
            if (firstChild[size_t(self)] != 0)
                entry += fmt::format(" /First {0} 0 R /Last {1} 0 R /Count {2}", object(firstChild[size_t(self)]),
                                     object(lastChild[size_t(self)]), count[size_t(self)]);
            const std::string destination = Destination(items[i].link);
            if (!destination.empty()) entry += " /Dest " + destination;
            const int32_t number = Begin();
            if (number != object(self)) Fail(KEL_ERR_SOFTWARE, "The outline's objects are out of order.");
            Put(entry + " >>\nendobj\n");
        }
        return root;
    }

    Stream& m_Stream;
    int64_t m_Offset = 0;
    std::vector<int64_t> m_Objects;  // offset by object number; 0 for one this writer did not write
    std::vector<PageEntry> m_Pages;
    int32_t m_Catalogue = 1;
    int32_t m_PageTree = 2;
    std::optional<int64_t> m_PreviousXref;  // the file's own table, when appending
    // The file pages are copied from, once read; none when it is of another make.
    const Stream* m_CopySource = nullptr;
    std::unique_ptr<PdfAppendReader> m_Copied;
    PdfAppendPoint m_CopiedPoint;
};

// ---- Reading ---------------------------------------------------------------------------------

// Owners of poppler's and cairo's objects, each released once.
struct GObjectRelease {
    void operator()(gpointer object) const noexcept { g_object_unref(object); }
};
template <class T>
using GObjectPtr = std::unique_ptr<T, GObjectRelease>;
struct SurfaceRelease {
    void operator()(cairo_surface_t* surface) const noexcept { cairo_surface_destroy(surface); }
};
struct ContextRelease {
    void operator()(cairo_t* context) const noexcept { cairo_destroy(context); }
};
struct BytesRelease {
    void operator()(GBytes* bytes) const noexcept { g_bytes_unref(bytes); }
};
struct IterRelease {
    void operator()(PopplerIndexIter* iter) const noexcept { poppler_index_iter_free(iter); }
};
struct ActionRelease {
    void operator()(PopplerAction* action) const noexcept { poppler_action_free(action); }
};
struct DestRelease {
    void operator()(PopplerDest* dest) const noexcept { poppler_dest_free(dest); }
};
struct ErrorRelease {
    void operator()(GError* error) const noexcept { g_error_free(error); }
};

// Rendering modes of KEL_IF_ENVTAG_PDF_RENDERING (keltiffn.h).
enum RenderingMode {
    kRenderRgb = KEL_IF_PDF_RENDER_RGB,
    kRenderGray = KEL_IF_PDF_RENDER_GRAY8,
    kRenderBilevel = KEL_IF_PDF_RENDER_BILEVEL_BLACK0,
    kRenderGray4 = KEL_IF_PDF_RENDER_GRAY4,
    kRenderBilevelWhite0 = KEL_IF_PDF_RENDER_BILEVEL_WHITE0
};

class PdfPageDecoder final : public PageDecoder {
public:
    explicit PdfPageDecoder(std::vector<uint8_t> rows, size_t rowBytes)
        : m_Rows(std::move(rows)), m_RowBytes(rowBytes) {}
    void ReadRows(uint32_t first, uint32_t count, uint8_t* out) override {
        std::memcpy(out, m_Rows.data() + size_t(first) * m_RowBytes, size_t(count) * m_RowBytes);
    }
    std::vector<uint8_t> ReadIccProfile() override { return {}; }

private:
    std::vector<uint8_t> m_Rows;
    size_t m_RowBytes;
};

class PdfReader final : public FormatReader {
public:
    PdfReader(Stream& stream, const ReadSettings& settings) : m_Settings(settings) {
        const int64_t size = stream.Size();
        if (size <= 0) Fail(KEL_ERR_FEOF, "The PDF file is empty.");
        CheckLimit(uint64_t(size), KEL_IF_MAX_PAGE_BYTES, KEL_ERR_VALUE_AT_MOST, "PDF file size in bytes");
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        if (stream.Seek(0, SEEK_SET) != 0 || stream.Read(bytes.data(), size) != size)
            Fail(stream.ErrorCode() < 0 ? stream.ErrorCode() : KEL_ERR_FEOF, "The PDF file cannot be read: {0}",
                 stream.ErrorText());
        m_Bytes.reset(g_bytes_new(bytes.data(), bytes.size()));
        GError* raw = nullptr;
        m_Document.reset(poppler_document_new_from_bytes(m_Bytes.get(), nullptr, &raw));
        const std::unique_ptr<GError, ErrorRelease> error(raw);
        if (!m_Document)
            Fail(KEL_ERR_FBADFMT, "The PDF file cannot be read: {0}",
                 error ? error->message : "poppler gave no reason");
        CheckLimit(uint64_t(poppler_document_get_n_pages(m_Document.get())), KEL_IF_MAX_PAGES, KEL_ERR_PAGES,
                   "page count");
        if (m_Settings.rendering < KEL_IF_PDF_RENDER_RGB || m_Settings.rendering > KEL_IF_PDF_RENDER_BILEVEL_WHITE0)
            Fail(KEL_ERR_PARAM, "The PDF rendering mode {0} is unknown.", m_Settings.rendering);
        if (m_Settings.resolution <= 0 || m_Settings.resolution > 2400)
            Fail(KEL_ERR_PARAM, "The PDF rendering resolution {0} dpi is outside 1 to 2400.", m_Settings.resolution);
    }

    int32_t PageCount() const override { return poppler_document_get_n_pages(m_Document.get()); }

    std::unique_ptr<PageDecoder> OpenPage(int32_t index, PageDescription& description) override {
        const GObjectPtr<PopplerPage> page(poppler_document_get_page(m_Document.get(), index));
        if (!page) Fail(KEL_ERR_FBADFMT, "Page {0} of the PDF file cannot be read.", index);
        double width = 0, height = 0;
        poppler_page_get_size(page.get(), &width, &height);
        const double dpi = m_Settings.detectResolution ? ImageResolution(page.get(), width) : m_Settings.resolution;
        PageLayout& layout = description.layout;
        layout.width = static_cast<uint32_t>(std::lround(width * dpi / 72.0));
        layout.length = static_cast<uint32_t>(std::lround(height * dpi / 72.0));
        const int32_t mode = m_Settings.rendering;
        const bool rgb = mode == kRenderRgb, gray4 = mode == kRenderGray4, whiteIsZero = mode == kRenderBilevelWhite0;
        const bool bilevel = mode == kRenderBilevel || whiteIsZero;
        layout.samples = rgb ? 3 : 1;
        layout.bits = bilevel ? 1 : gray4 ? 4 : 8;
        layout.photometric = rgb ? PHOTOMETRIC_RGB : whiteIsZero ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
        layout.compression = bilevel ? KEL_IF_COMPRESSION_CCITT_G4 : KEL_IF_COMPRESSION_DEFLATE;
        CheckAndCompleteLayout(layout);
        const auto dots = static_cast<int32_t>(std::lround(dpi));
        description.xResolution = description.yResolution = std::pair{dots, 1};
        description.resolutionUnit = RESUNIT_INCH;

        const std::unique_ptr<cairo_surface_t, SurfaceRelease> surface(
            cairo_image_surface_create(CAIRO_FORMAT_RGB24, int(layout.width), int(layout.length)));
        if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS)
            Fail(KEL_ERR_NOMEM, "No raster of {0} × {1} pixels for page {2}.", layout.width, layout.length, index);
        {
            const std::unique_ptr<cairo_t, ContextRelease> context(cairo_create(surface.get()));
            cairo_set_source_rgb(context.get(), 1, 1, 1);
            cairo_paint(context.get());
            cairo_scale(context.get(), layout.width / width, layout.length / height);
            poppler_page_render_for_printing(page.get(), context.get());
            if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS)
                Fail(KEL_ERR_FRDERR, "Page {0} of the PDF file cannot be rendered.", index);
        }
        cairo_surface_flush(surface.get());
        const uint8_t* raster = cairo_image_surface_get_data(surface.get());
        const auto stride = static_cast<size_t>(cairo_image_surface_get_stride(surface.get()));
        std::vector<uint8_t> rows(layout.rowBytes * layout.length, 0);
        for (uint32_t y = 0; y < layout.length; ++y) {
            const auto* in = reinterpret_cast<const uint32_t*>(raster + y * stride);
            uint8_t* out = rows.data() + y * layout.rowBytes;
            for (uint32_t x = 0; x < layout.width; ++x) {
                const uint32_t pixel = in[x];
                const auto r = uint8_t(pixel >> 16), g = uint8_t(pixel >> 8), b = uint8_t(pixel);
                const auto grey = static_cast<uint8_t>((77u * r + 150u * g + 29u * b + 128u) >> 8);
                if (rgb) {
                    out[3 * x] = r;
                    out[3 * x + 1] = g;
                    out[3 * x + 2] = b;
                } else if (bilevel) {
                    if ((grey >= 128) != whiteIsZero)
                        out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (0x80u >> (x & 7)));
                } else if (gray4) {
                    const auto level = static_cast<uint8_t>((grey + 8) / 17);
                    out[x >> 1] = static_cast<uint8_t>(out[x >> 1] | (x % 2 == 0 ? level << 4 : level));
                } else {
                    out[x] = grey;
                }
            }
        }
        return std::make_unique<PdfPageDecoder>(std::move(rows), layout.rowBytes);
    }

    std::vector<OutlineItem> Outline() override {
        std::vector<OutlineItem> items;
        // A stack of iterators, one per open level: the walk needs no recursion.
        std::vector<std::unique_ptr<PopplerIndexIter, IterRelease>> path;
        path.emplace_back(poppler_index_iter_new(m_Document.get()));
        if (!path.back()) return items;
        bool fresh = true;
        while (!path.empty()) {
            PopplerIndexIter* iter = path.back().get();
            if (!fresh && !poppler_index_iter_next(iter)) {
                path.pop_back();
                continue;
            }
            fresh = false;
            CheckLimit(items.size() + 1, kMaxOutlineItems, KEL_ERR_VALUE_AT_MOST, "number of bookmarks");
            items.push_back(ItemOf(iter, static_cast<int32_t>(path.size())));
            std::unique_ptr<PopplerIndexIter, IterRelease> child(poppler_index_iter_get_child(iter));
            if (child && path.size() < size_t(kMaxOutlineDepth)) {
                path.push_back(std::move(child));
                fresh = true;
            }
        }
        return items;
    }

private:
    OutlineItem ItemOf(PopplerIndexIter* iter, int32_t depth) const {
        OutlineItem item;
        item.depth = depth;
        const std::unique_ptr<PopplerAction, ActionRelease> action(poppler_index_iter_get_action(iter));
        if (!action || action->type != POPPLER_ACTION_GOTO_DEST) return item;
        const PopplerActionGotoDest& go = action->goto_dest;
        if (go.title != nullptr) {
            glong units = 0;
            gunichar2* text = g_utf8_to_utf16(go.title, -1, nullptr, &units, nullptr);
            if (text != nullptr) {
                item.title.assign(reinterpret_cast<const char16_t*>(text),
                                  std::min<size_t>(size_t(units), kMaxOutlineTitleUnits));
                g_free(text);
            }
        }
        std::unique_ptr<PopplerDest, DestRelease> named;
        const PopplerDest* dest = go.dest;
        if (dest != nullptr && dest->type == POPPLER_DEST_NAMED) {
            named.reset(poppler_document_find_dest(m_Document.get(), dest->named_dest));
            dest = named.get();
        }
        if (dest == nullptr) return item;
        KelLinkDestPage& link = item.link;
        link.nPage = dest->page_num - 1;
        link.Rect = {dest->left, dest->top, dest->right, dest->bottom};
        link.dZoom = dest->zoom;
        switch (dest->type) {
            case POPPLER_DEST_FIT: link.eDisplayMode = kFit; break;
            case POPPLER_DEST_FITH: link.eDisplayMode = kFitH; break;
            case POPPLER_DEST_FITV: link.eDisplayMode = kFitV; break;
            case POPPLER_DEST_FITR: link.eDisplayMode = kFitR; break;
            case POPPLER_DEST_FITB: link.eDisplayMode = kFitB; break;
            case POPPLER_DEST_FITBH: link.eDisplayMode = kFitBH; break;
            case POPPLER_DEST_FITBV: link.eDisplayMode = kFitBV; break;
            default: link.eDisplayMode = kXyz; break;
        }
        return item;
    }

    // The resolution of the page's largest image (its pixels over its width on the page), or the
    // environment's resolution for a page without images.
    double ImageResolution(PopplerPage* page, double pageWidth) const {
        GList* mappings = poppler_page_get_image_mapping(page);
        double best = 0, bestArea = 0;
        for (GList* item = mappings; item != nullptr; item = item->next) {
            const auto* mapping = static_cast<const PopplerImageMapping*>(item->data);
            const double w = mapping->area.x2 - mapping->area.x1, h = mapping->area.y2 - mapping->area.y1;
            if (w <= 0 || h <= 0 || w * h <= bestArea) continue;
            const std::unique_ptr<cairo_surface_t, SurfaceRelease> image(
                poppler_page_get_image(page, mapping->image_id));
            if (!image) continue;
            bestArea = w * h;
            // The mapping's area is rounded to whole points: an image that fills the page width is
            // measured against the page.
            const double across = std::fabs(w - pageWidth) <= 2.0 ? pageWidth : w;
            best = cairo_image_surface_get_width(image.get()) * 72.0 / across;
        }
        poppler_page_free_image_mapping(mappings);
        return best > 0 ? std::clamp(std::round(best), 1.0, 2400.0) : m_Settings.resolution;
    }

    ReadSettings m_Settings;
    std::unique_ptr<GBytes, BytesRelease> m_Bytes;
    GObjectPtr<PopplerDocument> m_Document;
};

bool RecognisesPdf(const uint8_t* head, size_t size) noexcept {
    return size >= 5 && std::memcmp(head, "%PDF-", 5) == 0;
}

std::unique_ptr<FormatReader> OpenPdfReader(Stream& stream, const ReadSettings& settings) {
    return std::make_unique<PdfReader>(stream, settings);
}

std::unique_ptr<FormatWriter> OpenPdfWriter(Stream& stream, bool append) {
    if (append) return std::make_unique<PdfWriter>(stream, PdfAppendReader(stream).Read());
    return std::make_unique<PdfWriter>(stream);
}

const std::vector<int32_t> kPdfBilevel = {KEL_IF_COMPRESSION_CCITT_G4, KEL_IF_COMPRESSION_DEFLATE};
const std::vector<int32_t> kPdfFlate = {KEL_IF_COMPRESSION_DEFLATE};

}  // namespace

const FormatDriver kPdfDriver{
    "pdf",
    KEL_IF_FILETYPE_PDF,
    TextId::PdfName,
    "pdf",
    nullptr,
    KEL_IF_FEATURE_MULTIPAGE | KEL_IF_FEATURE_APPEND | KEL_IF_FEATURE_READ | KEL_IF_FEATURE_WRITE,
    {
        {KEL_IF_CF_BILEVEL_WHITE0, 1, 1, PHOTOMETRIC_MINISWHITE, TextId::BilevelWhite0, kPdfBilevel,
         KEL_IF_COMPRESSION_CCITT_G4},
        {KEL_IF_CF_BILEVEL_BLACK0, 1, 1, PHOTOMETRIC_MINISBLACK, TextId::BilevelBlack0, kPdfBilevel,
         KEL_IF_COMPRESSION_CCITT_G4},
        {KEL_IF_CF_GRAY4, 1, 4, PHOTOMETRIC_MINISBLACK, TextId::Gray4, kPdfFlate, KEL_IF_COMPRESSION_DEFLATE},
        {KEL_IF_CF_GRAY8, 1, 8, PHOTOMETRIC_MINISBLACK, TextId::Gray8, kPdfFlate, KEL_IF_COMPRESSION_DEFLATE},
        {KEL_IF_CF_RGB, 3, 8, PHOTOMETRIC_RGB, TextId::Rgb, kPdfFlate, KEL_IF_COMPRESSION_DEFLATE},
    },
    RecognisesPdf,
    OpenPdfReader,
    OpenPdfWriter,
};

}  // namespace keltiff
