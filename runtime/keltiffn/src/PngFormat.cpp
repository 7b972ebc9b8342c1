// The PNG format driver on libpng: one page per file. libpng reports errors by longjmp, so every
// call that may fail runs in a small function that holds no C++ object across the jump.
#include "Errors.h"
#include "Formats.h"

#include <png.h>

#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <cstring>

namespace keltiff {

namespace {

// Serves libpng as both error pointer and I/O pointer. Libpng keeps the bare address, so the
// object must stay in place for as long as the png_struct exists.
struct PngContext {
    Stream* stream;
    char error[256];
};

// Libpng requires that an error handler does not return. The message is copied because it may not
// outlive the jump, cut to 255 characters if longer; the jump lands in whichever function below
// last called setjmp on this png_struct.
[[noreturn]] void OnPngError(png_structp png, png_const_charp message) {
    auto* context = static_cast<PngContext*>(png_get_error_ptr(png));
    std::snprintf(context->error, sizeof context->error, "%s", message);
    std::longjmp(png_jmpbuf(png), 1);
}

// Discards warnings. Passing null instead would make libpng print them to stderr.
void OnPngWarning(png_structp, png_const_charp) {}

// Libpng expects exactly size bytes or an error, so a short read counts as one. png_error does not
// return, hence n is not negative at the second test.
void ReadData(png_structp png, png_bytep data, size_t size) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    const int64_t n = context->stream->Read(data, static_cast<int64_t>(size));
    if (n < 0) png_error(png, "The file cannot be read");
    if (static_cast<size_t>(n) < size) png_error(png, "The file ends early");
}

void WriteData(png_structp png, png_bytep data, size_t size) {
    auto* context = static_cast<PngContext*>(png_get_io_ptr(png));
    if (!context->stream->Write(data, static_cast<int64_t>(size))) png_error(png, "The file cannot be written");
}

// Does nothing, but has to be given: with a null flush function libpng falls back to its stdio
// one, which would treat the context as a FILE.
void FlushData(png_structp) {}

// The size test comes first so that a head shorter than the 8-byte signature is not read past its
// end.
bool RecognisesPng(const uint8_t* head, size_t size) noexcept { return size >= 8 && png_sig_cmp(head, 0, 8) == 0; }

// Lets ReadPngInfo report its result as a plain value; the constructor of PngReader turns it into
// an exception after it has released libpng's structures.
enum class PngShape { Accepted, Sixteen, Alpha, Failed };

struct PngInfo {
    uint32_t width, height;
    int bits, colorType;
    bool hasPhys;
    uint32_t physX, physY;
    int physUnit;
};

// Reads everything before the pixel data and sets up the conversions. The setjmp is repeated in
// each such function because a jump target is valid only while the function that set it is still
// running.
PngShape ReadPngInfo(png_structp png, png_infop info, PngInfo& out) {
    if (setjmp(png_jmpbuf(png))) return PngShape::Failed;
    // Both limits have to be set before png_read_info, which applies them to the header and to the
    // chunks it loads. The second is 64 MiB for one chunk.
    png_set_user_limits(png, KEL_IF_MAX_IMAGE_WIDTH, KEL_IF_MAX_IMAGE_LENGTH);
    png_set_chunk_malloc_max(png, 64u << 20);
    png_read_info(png, info);
    const int bits = png_get_bit_depth(png, info);
    const int colorType = png_get_color_type(png, info);
    if (bits == 16) return PngShape::Sixteen;
    if ((colorType & PNG_COLOR_MASK_ALPHA) != 0) return PngShape::Alpha;
    if (colorType == PNG_COLOR_TYPE_PALETTE) png_set_palette_to_rgb(png);
    // Grey of 2 bits has no entry in the driver's table below, so its values 0 to 3 become 0, 85,
    // 170 and 255 at 8 bits. Grey of 1, 4 or 8 bits stays as it is.
    if (colorType == PNG_COLOR_TYPE_GRAY && bits == 2) png_set_expand_gray_1_2_4_to_8(png);
    // Makes png_read_image combine the passes of an interlaced file; it must be requested before
    // png_read_update_info.
    png_set_interlace_handling(png);
    // From here on the getters describe the converted rows rather than the file, which is why the
    // depth and colour type are asked for again: 2-bit grey now reports 8.
    png_read_update_info(png, info);
    out.width = png_get_image_width(png, info);
    out.height = png_get_image_height(png, info);
    out.bits = png_get_bit_depth(png, info);
    out.colorType = png_get_color_type(png, info);
    png_uint_32 x = 0, y = 0;
    int unit = 0;
    out.hasPhys = png_get_pHYs(png, info, &x, &y, &unit) != 0;
    out.physX = x;
    out.physY = y;
    out.physUnit = unit;
    return PngShape::Accepted;
}

bool ReadPngImage(png_structp png, png_bytep* rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_image(png, rows);
    // Reads the chunks after the pixels as well, so damage there fails the image even though its
    // rows were complete.
    png_read_end(png, nullptr);
    return true;
}

// An inch is 0.0254 m: 11811 pixels per metre give 299.9994, rounded to 300.
int32_t DotsPerInch(uint32_t perMetre) noexcept { return static_cast<int32_t>(std::lround(perMetre * 0.0254)); }

// Borrows the png_struct and the context from the PngReader that opened it, so it must not be used
// after that reader is gone.
class PngDecoder final : public PageDecoder {
public:
    PngDecoder(png_structp png, PngContext& context, const PageLayout& layout)
        : m_Png(png), m_Context(context), m_Layout(layout) {}
    void ReadRows(uint32_t first, uint32_t count, uint8_t* out) override {
        // Libpng delivers rows only in sequence, and an interlaced image only as a whole, so the
        // first call decodes everything and later calls just copy. An empty m_Pixels means not
        // decoded yet.
        if (m_Pixels.empty()) Decode();
        std::memcpy(out, m_Pixels.data() + size_t(first) * m_Layout.rowBytes, size_t(count) * m_Layout.rowBytes);
    }
    std::vector<uint8_t> ReadIccProfile() override { return {}; }

private:
    void Decode() {
        // A png_struct cannot resume after an error, so a second attempt is refused at once
        // instead of calling libpng again.
        if (m_Failed) Fail(KEL_ERR_FRDERR, "The PNG image could not be decoded before.");
        std::vector<uint8_t> pixels(m_Layout.rowBytes * m_Layout.length);
        std::vector<png_bytep> rows(m_Layout.length);
        for (size_t r = 0; r < rows.size(); ++r) rows[r] = pixels.data() + r * m_Layout.rowBytes;
        if (!ReadPngImage(m_Png, rows.data())) {
            m_Failed = true;
            Fail(m_Context.stream->ErrorCode() < 0 ? m_Context.stream->ErrorCode() : KEL_ERR_FRDERR,
                 "The PNG image cannot be decoded: {0}", m_Context.error);
        }
        // Below 8 bits a row may end inside a byte: 10 pixels of 1 bit take 2 bytes and leave 6
        // bits over, whose content libpng does not define.
        ClearRowPadding(m_Layout, pixels.data(), m_Layout.length);
        // Moved into place only once decoding has succeeded, so a failed image is never taken for
        // a decoded one.
        m_Pixels = std::move(pixels);
    }

    png_structp m_Png;
    PngContext& m_Context;
    PageLayout m_Layout;
    std::vector<uint8_t> m_Pixels;
    bool m_Failed = false;
};

class PngReader final : public FormatReader {
public:
    // The destructor does not run for a constructor that throws, so each failing exit in here
    // destroys the libpng structures itself before throwing.
    explicit PngReader(Stream& stream) : m_Context{&stream, {}} {
        m_Png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &m_Context, OnPngError, OnPngWarning);
        if (m_Png == nullptr) throw std::bad_alloc();
        m_Info = png_create_info_struct(m_Png);
        if (m_Info == nullptr) {
            png_destroy_read_struct(&m_Png, nullptr, nullptr);
            throw std::bad_alloc();
        }
        png_set_read_fn(m_Png, &m_Context, ReadData);
        PngInfo info{};
        const PngShape shape = ReadPngInfo(m_Png, m_Info, info);
        if (shape != PngShape::Accepted) {
            png_destroy_read_struct(&m_Png, &m_Info, nullptr);
            if (shape == PngShape::Sixteen) Fail(KEL_ERR_BITCOLOR, "The PNG image has 16 bits per sample.");
            if (shape == PngShape::Alpha) Fail(KEL_ERR_COLOR, "The PNG image has an alpha channel.");
            // The message lies in m_Context, not in the png_struct, so it is still there after the
            // destruction above. A negative code from the stream takes precedence, as the likelier
            // root of the failure.
            Fail(stream.ErrorCode() < 0 ? stream.ErrorCode() : KEL_ERR_FBADFMT, "The PNG file cannot be read: {0}",
                 m_Context.error);
        }
        m_Description.layout.width = info.width;
        m_Description.layout.length = info.height;
        m_Description.layout.bits = static_cast<uint16_t>(info.bits);
        m_Description.layout.samples = info.colorType == PNG_COLOR_TYPE_GRAY ? 1 : 3;
        m_Description.layout.photometric = info.colorType == PNG_COLOR_TYPE_GRAY ? 1 : 2;
        m_Description.layout.compression = KEL_IF_COMPRESSION_DEFLATE;
        // With any other unit pHYs gives only the pixel aspect ratio, so the page is left without
        // a resolution.
        if (info.hasPhys && info.physUnit == PNG_RESOLUTION_METER) {
            m_Description.xResolution = std::pair{DotsPerInch(info.physX), 1};
            m_Description.yResolution = std::pair{DotsPerInch(info.physY), 1};
            m_Description.resolutionUnit = 2;
        }
        try {
            CheckAndCompleteLayout(m_Description.layout);
        } catch (...) {
            png_destroy_read_struct(&m_Png, &m_Info, nullptr);
            throw;
        }
    }
    ~PngReader() override { png_destroy_read_struct(&m_Png, &m_Info, nullptr); }
    PngReader(const PngReader&) = delete;
    PngReader& operator=(const PngReader&) = delete;

    int32_t PageCount() const override { return 1; }
    std::unique_ptr<PageDecoder> OpenPage(int32_t, PageDescription& page) override {
        page = m_Description;
        return std::make_unique<PngDecoder>(m_Png, m_Context, m_Description.layout);
    }

private:
    PngContext m_Context;
    png_structp m_Png = nullptr;
    png_infop m_Info = nullptr;
    PageDescription m_Description;
};

// Carries plain values and borrowed pointers only, so that WritePngImage owns nothing a longjmp
// could skip; the rows and the software text must live until it returns.
struct PngWrite {
    uint32_t width, height;
    int bits, colorType;
    bool hasPhys;
    uint32_t physX, physY;
    const char* software;
    png_bytep* rows;
};

bool WritePngImage(png_structp png, png_infop info, const PngWrite& image) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, image.width, image.height, image.bits, image.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (image.hasPhys) png_set_pHYs(png, info, image.physX, image.physY, PNG_RESOLUTION_METER);
    png_text text{};
    if (image.software != nullptr) {
        text.compression = PNG_TEXT_COMPRESSION_NONE;
        text.key = const_cast<char*>("Software");
        text.text = const_cast<char*>(image.software);
        // Has to precede png_write_info for the text to go ahead of the image data.
        png_set_text(png, info, &text, 1);
    }
    png_write_info(png, info);
    png_write_image(png, image.rows);
    png_write_end(png, info);
    return true;
}

// Returns 0 when there is no usable resolution, which makes WritePage leave out pHYs. Unit 3 is
// the centimetre, anything else counts as inches: 300 per inch gives 11811, 118 per centimetre
// gives 11800.
uint32_t PerMetre(const std::optional<std::pair<int32_t, int32_t>>& resolution, int32_t unit) noexcept {
    if (!resolution || resolution->first <= 0 || resolution->second <= 0) return 0;
    const double perUnit = double(resolution->first) / resolution->second;
    return static_cast<uint32_t>(std::lround(unit == 3 ? perUnit * 100.0 : perUnit / 0.0254));
}

class PngWriter final : public FormatWriter {
public:
    explicit PngWriter(Stream& stream) : m_Context{&stream, {}} {}

    void WritePage(const PageDescription& page, const uint8_t* pixels) override {
        const PageLayout& layout = page.layout;
        std::vector<png_bytep> rows(layout.length);
        // The cast is needed because libpng's row pointers are not const; writing only reads
        // through them.
        for (size_t r = 0; r < rows.size(); ++r) rows[r] = const_cast<uint8_t*>(pixels) + r * layout.rowBytes;
        const int32_t unit = page.resolutionUnit.value_or(2);
        PngWrite image{layout.width,
                       layout.length,
                       layout.bits,
                       layout.samples == 1 ? PNG_COLOR_TYPE_GRAY : PNG_COLOR_TYPE_RGB,
                       false,
                       PerMetre(page.xResolution, unit),
                       PerMetre(page.yResolution, unit),
                       page.software ? page.software->c_str() : nullptr,
                       rows.data()};
        // Unit 1 stands for no absolute unit in TIFF, and pHYs in metres would then claim a size
        // the page does not state. Both directions must be known, as the chunk holds them
        // together.
        image.hasPhys = unit != 1 && image.physX > 0 && image.physY > 0;
        png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &m_Context, OnPngError, OnPngWarning);
        png_infop info = png == nullptr ? nullptr : png_create_info_struct(png);
        if (info == nullptr) {
            png_destroy_write_struct(&png, nullptr);
            throw std::bad_alloc();
        }
        png_set_write_fn(png, &m_Context, WriteData, FlushData);
        const bool written = WritePngImage(png, info, image);
        // Released before the result is looked at, because Fail throws and nothing else owns these
        // structures.
        png_destroy_write_struct(&png, &info);
        if (!written)
            Fail(m_Context.stream->ErrorCode() < 0 ? m_Context.stream->ErrorCode() : KEL_ERR_WRITE,
                 "The PNG image cannot be written: {0}", m_Context.error);
    }
    // The format has no place for bookmarks.
    void Finish(const std::vector<OutlineItem>&) override {}

private:
    PngContext m_Context;
};

std::unique_ptr<FormatReader> OpenPngReader(Stream& stream, const ReadSettings&) {
    return std::make_unique<PngReader>(stream);
}
std::unique_ptr<FormatWriter> OpenPngWriter(Stream& stream, bool) { return std::make_unique<PngWriter>(stream); }

}  // namespace

// Each colour format lists samples, bits and photometric value, then the compressions it allows
// and the default one. The shapes match what ReadPngInfo accepts, so a change to its conversions
// has to be reflected here.
const FormatDriver kPngDriver{
    "png",
    KEL_IF_FILETYPE_PNG,
    TextId::PngName,
    "png",
    nullptr,
    KEL_IF_FEATURE_READ | KEL_IF_FEATURE_WRITE,
    {
        {KEL_IF_CF_BILEVEL_BLACK0,
         1,
         1,
         1,
         TextId::BilevelBlack0,
         {KEL_IF_COMPRESSION_DEFLATE},
         KEL_IF_COMPRESSION_DEFLATE},
        {KEL_IF_CF_GRAY4, 1, 4, 1, TextId::Gray4, {KEL_IF_COMPRESSION_DEFLATE}, KEL_IF_COMPRESSION_DEFLATE},
        {KEL_IF_CF_GRAY8, 1, 8, 1, TextId::Gray8, {KEL_IF_COMPRESSION_DEFLATE}, KEL_IF_COMPRESSION_DEFLATE},
        {KEL_IF_CF_RGB, 3, 8, 2, TextId::Rgb, {KEL_IF_COMPRESSION_DEFLATE}, KEL_IF_COMPRESSION_DEFLATE},
    },
    RecognisesPng,
    OpenPngReader,
    OpenPngWriter,
};

}  // namespace keltiff
