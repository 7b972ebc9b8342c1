// The PDF writer: the library writes the PDF objects itself, one image per page (bilevel as a CCITT
// Group 4 stream, grey and colour as a Flate stream), the page sized from the image's resolution,
// and the document's bookmarks as the PDF outline. Appending continues a file of this library's
// make with an incremental update.
#include "Errors.h"
#include "Pdf.h"
#include "PdfAppendReader.h"
#include "PdfImageStreams.h"

#include <fmt/args.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace keltiff::pdf {
namespace {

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

}  // namespace

std::unique_ptr<FormatWriter> OpenWriter(Stream& stream, bool append) {
    if (append) return std::make_unique<PdfWriter>(stream, PdfAppendReader(stream).Read());
    return std::make_unique<PdfWriter>(stream);
}

}  // namespace keltiff::pdf
