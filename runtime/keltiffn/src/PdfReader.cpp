// The PDF reader: poppler renders each page at the environment's settings into a raster of the
// rendering mode, and the outline becomes the bookmark tree.
#include "Errors.h"
#include "Pdf.h"

#include <cairo.h>
#include <fmt/args.h>
#include <glib-object.h>
#include <poppler.h>
#include <tiffio.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>

namespace keltiff::pdf {
namespace {

// Owners of poppler's and cairo's objects, each released once.
struct GObjectRelease {
    // A unique_ptr calls its deleter only for a non-null pointer, so this and the releases below
    // need no null check of their own, although g_object_unref itself rejects null.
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

// Holds a page already rendered and packed in full, so it needs neither the reader nor poppler any
// more and rows can be asked for in any order, and more than once.
class PdfPageDecoder final : public PageDecoder {
public:
    explicit PdfPageDecoder(std::vector<uint8_t> rows, size_t rowBytes)
        : m_Rows(std::move(rows)), m_RowBytes(rowBytes) {}
    void ReadRows(uint32_t first, uint32_t count, uint8_t* out) override {
        // The range is not checked here: the caller keeps first + count within the page's length
        // and supplies count * m_RowBytes bytes in out.
        std::memcpy(out, m_Rows.data() + size_t(first) * m_RowBytes, size_t(count) * m_RowBytes);
    }
    std::vector<uint8_t> ReadIccProfile() override { return {}; }

private:
    std::vector<uint8_t> m_Rows;
    size_t m_RowBytes;
};

// Loads and checks the whole document in the constructor, so that a reader that exists has an open
// document and valid settings. OpenPage and Outline then work from memory and do not touch the
// stream again.
class PdfReader final : public FormatReader {
public:
    PdfReader(Stream& stream, const ReadSettings& settings) : m_Settings(settings) {
        const int64_t size = stream.Size();
        if (size <= 0) Fail(KEL_ERR_FEOF, "The PDF file is empty.");
        CheckLimit(uint64_t(size), KEL_IF_MAX_PAGE_BYTES, KEL_ERR_VALUE_AT_MOST, "PDF file size in bytes");
        std::vector<uint8_t> bytes(static_cast<size_t>(size));
        // The stream may stand anywhere after the format was recognised, hence the seek to the
        // start. A read shorter than the size counts as a failure too; KEL_ERR_FEOF is used when
        // the stream has no negative code of its own.
        if (stream.Seek(0, SEEK_SET) != 0 || stream.Read(bytes.data(), size) != size)
            Fail(stream.ErrorCode() < 0 ? stream.ErrorCode() : KEL_ERR_FEOF, "The PDF file cannot be read: {0}",
                 stream.ErrorText());
        // g_bytes_new copies the data, so the local vector may go at the end of the constructor
        // while the document goes on reading from m_Bytes.
        m_Bytes.reset(g_bytes_new(bytes.data(), bytes.size()));
        GError* raw = nullptr;
        m_Document.reset(poppler_document_new_from_bytes(m_Bytes.get(), nullptr, &raw));
        // Takes ownership of the GError before anything can throw, so it is freed on the failure
        // path as well, after its message has been formatted.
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
        // In detect mode each page gets its own resolution, so pages of one file can differ in
        // dpi; otherwise the environment's setting applies to every page.
        const double dpi = m_Settings.detectResolution ? ImageResolution(page.get(), width) : m_Settings.resolution;
        PageLayout& layout = description.layout;
        // Page sizes come in points, 72 to the inch: a width of 595 points at 200 dpi gives
        // 1652.78, rounded to 1653 pixels.
        layout.width = static_cast<uint32_t>(std::lround(width * dpi / 72.0));
        layout.length = static_cast<uint32_t>(std::lround(height * dpi / 72.0));
        const int32_t mode = m_Settings.rendering;
        const bool rgb = mode == kRenderRgb, gray4 = mode == kRenderGray4, whiteIsZero = mode == kRenderBilevelWhite0;
        const bool bilevel = mode == kRenderBilevel || whiteIsZero;
        layout.samples = rgb ? 3 : 1;
        layout.bits = bilevel ? 1 : gray4 ? 4 : 8;
        layout.photometric = rgb ? PHOTOMETRIC_RGB : whiteIsZero ? PHOTOMETRIC_MINISWHITE : PHOTOMETRIC_MINISBLACK;
        layout.compression = bilevel ? KEL_IF_COMPRESSION_CCITT_G4 : KEL_IF_COMPRESSION_DEFLATE;
        // Has to run before the raster is made: layout.rowBytes, which is not set here, is used
        // below for the size of the rows and for stepping through them.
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
            // A new cairo surface starts out zeroed, which is black in RGB24, and a PDF page
            // paints only its own content, so the paper has to be laid down in white first.
            cairo_set_source_rgb(context.get(), 1, 1, 1);
            cairo_paint(context.get());
            // The scale comes from the rounded pixel size rather than dpi / 72, so the page fills
            // the raster exactly: 1653 / 595 in the example above, with no uncovered strip at the
            // right or bottom edge.
            cairo_scale(context.get(), layout.width / width, layout.length / height);
            poppler_page_render_for_printing(page.get(), context.get());
            if (cairo_status(context.get()) != CAIRO_STATUS_SUCCESS)
                Fail(KEL_ERR_FRDERR, "Page {0} of the PDF file cannot be rendered.", index);
        }
        // Cairo requires a flush before the pixels are read directly, as drawing may still be
        // pending.
        cairo_surface_flush(surface.get());
        const uint8_t* raster = cairo_image_surface_get_data(surface.get());
        const auto stride = static_cast<size_t>(cairo_image_surface_get_stride(surface.get()));
        // The zero fill matters: the 1-bit and 4-bit branches below only OR bits in, and the
        // unused bits at the end of a row stay 0.
        std::vector<uint8_t> rows(layout.rowBytes * layout.length, 0);
        for (uint32_t y = 0; y < layout.length; ++y) {
            // An RGB24 pixel is a native-endian 32-bit word with red in bits 16 to 23 and the top
            // byte unused, so it is read as a word and shifted, which works on either byte order.
            // Cairo's stride may be larger than width * 4, so rows are stepped by stride.
            const auto* in = reinterpret_cast<const uint32_t*>(raster + y * stride);
            uint8_t* out = rows.data() + y * layout.rowBytes;
            for (uint32_t x = 0; x < layout.width; ++x) {
                const uint32_t pixel = in[x];
                const auto r = uint8_t(pixel >> 16), g = uint8_t(pixel >> 8), b = uint8_t(pixel);
                // Integer luma: the weights add up to 256 and 128 rounds to nearest, so white
                // gives (255 * 256 + 128) >> 8 = 255 and black 0, with no clamping needed.
                const auto grey = static_cast<uint8_t>((77u * r + 150u * g + 29u * b + 128u) >> 8);
                if (rgb) {
                    out[3 * x] = r;
                    out[3 * x + 1] = g;
                    out[3 * x + 2] = b;
                } else if (bilevel) {
                    // A set bit means white in a black-is-zero page and black in a white-is-zero
                    // page, so the threshold result is flipped for the latter. The leftmost pixel
                    // is the highest bit: x = 10 sets 0x20 in byte 1.
                    if ((grey >= 128) != whiteIsZero)
                        out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (0x80u >> (x & 7)));
                } else if (gray4) {
                    // Rounds to the nearest of 16 levels, which lie 17 apart: 8 gives 0, 9 gives
                    // 1, 128 gives 8 and 255 gives 15. The even pixel of each pair goes into the
                    // high half of the byte.
                    const auto level = static_cast<uint8_t>((grey + 8) / 17);
                    out[x >> 1] = static_cast<uint8_t>(out[x >> 1] | (x % 2 == 0 ? level << 4 : level));
                } else {
                    out[x] = grey;
                }
            }
        }
        return std::make_unique<PdfPageDecoder>(std::move(rows), layout.rowBytes);
    }

    // Walks the outline depth first and lists each entry before its children, so the order of the
    // items together with their depths describes the tree.
    std::vector<OutlineItem> Outline() override {
        std::vector<OutlineItem> items;
        // A stack of iterators, one per open level: the walk needs no recursion.
        std::vector<std::unique_ptr<PopplerIndexIter, IterRelease>> path;
        path.emplace_back(poppler_index_iter_new(m_Document.get()));
        // Poppler returns null for a document without an outline; the list is then empty, which is
        // no error.
        if (!path.back()) return items;
        // A new iterator already stands on its first entry. The flag keeps the loop from advancing
        // past it; in every other round the iterator moves on first, and is dropped when its level
        // has no more entries, which resumes the parent level.
        bool fresh = true;
        while (!path.empty()) {
            PopplerIndexIter* iter = path.back().get();
            if (!fresh && !poppler_index_iter_next(iter)) {
                path.pop_back();
                continue;
            }
            fresh = false;
            CheckLimit(items.size() + 1, kMaxOutlineItems, KEL_ERR_VALUE_AT_MOST, "number of bookmarks");
            // The size of the stack is the depth, so top-level entries have depth 1.
            items.push_back(ItemOf(iter, static_cast<int32_t>(path.size())));
            std::unique_ptr<PopplerIndexIter, IterRelease> child(poppler_index_iter_get_child(iter));
            // Entries below kMaxOutlineDepth are left out together with everything under them; the
            // walk goes on with the next sibling.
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
        // An entry that is not a jump within the document still yields an item with its depth, so
        // that the children listed after it keep a parent.
        if (!action || action->type != POPPLER_ACTION_GOTO_DEST) return item;
        const PopplerActionGotoDest& go = action->goto_dest;
        if (go.title != nullptr) {
            glong units = 0;
            // Gives null for invalid UTF-8, in which case the title stays empty. The length is
            // counted in UTF-16 units, the same measure as the cap kMaxOutlineTitleUnits.
            gunichar2* text = g_utf8_to_utf16(go.title, -1, nullptr, &units, nullptr);
            if (text != nullptr) {
                item.title.assign(reinterpret_cast<const char16_t*>(text),
                                  std::min<size_t>(size_t(units), kMaxOutlineTitleUnits));
                g_free(text);
            }
        }
        // A looked-up destination belongs to the caller, whereas go.dest belongs to the action.
        // This owner lives to the end of the method, so dest may point to either one.
        std::unique_ptr<PopplerDest, DestRelease> named;
        const PopplerDest* dest = go.dest;
        if (dest != nullptr && dest->type == POPPLER_DEST_NAMED) {
            named.reset(poppler_document_find_dest(m_Document.get(), dest->named_dest));
            dest = named.get();
        }
        if (dest == nullptr) return item;
        KelLinkDestPage& link = item.link;
        // Poppler counts pages from 1, the link from 0.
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
            // Skips empty areas, and compares areas before the image is fetched so that smaller
            // images are never decoded. Of two equally large images the first one counts.
            if (w <= 0 || h <= 0 || w * h <= bestArea) continue;
            const std::unique_ptr<cairo_surface_t, SurfaceRelease> image(
                poppler_page_get_image(page, mapping->image_id));
            // An image that cannot be fetched leaves bestArea alone, so a smaller one can still
            // decide the resolution.
            if (!image) continue;
            bestArea = w * h;
            // The mapping's area is rounded to whole points: an image that fills the page width is
            // measured against the page.
            const double across = std::fabs(w - pageWidth) <= 2.0 ? pageWidth : w;
            // For example, 2480 pixels across a page 595 points wide give 300.1, which the return
            // below rounds to 300 dpi. Only the horizontal direction is measured.
            best = cairo_image_surface_get_width(image.get()) * 72.0 / across;
        }
        poppler_page_free_image_mapping(mappings);
        // The clamp keeps a detected value within the same 1 to 2400 dpi that the constructor
        // demands of the setting.
        return best > 0 ? std::clamp(std::round(best), 1.0, 2400.0) : m_Settings.resolution;
    }

    ReadSettings m_Settings;
    std::unique_ptr<GBytes, BytesRelease> m_Bytes;
    // Declared after m_Bytes, so it is destroyed first and the document's data outlasts it.
    GObjectPtr<PopplerDocument> m_Document;
};

}  // namespace

std::unique_ptr<FormatReader> OpenReader(Stream& stream, const ReadSettings& settings) {
    return std::make_unique<PdfReader>(stream, settings);
}

}  // namespace keltiff::pdf
