/*
 * Two in-memory bitmap classes share one pixel layout and one PNG path. Pixels lie in a single
 * zeroed block of padded rows, and a negative stride marks rows stored bottom-up, so code that
 * starts at the top row and adds the stride works for either order. Saving describes the bitmap's
 * layout in a PngImage, from which libpng is told how to turn the rows into PNG order. Loading
 * runs in two steps: the header is read first, the class then picks a format and allocates, and
 * the rows are decoded straight into that bitmap. The description as changed by the class,
 * compared with the file's own header, decides which libpng transformations are switched on.
 */
#include "imagepage/Bitmaps.h"

#include "core/Exceptions.h"

#include <fmt/format.h>
#include <png.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>
#include <limits>
#include <string>
#include <utility>

namespace Kelvane {

// Zero is allowed for either side and gives an empty bitmap.
void CheckBitmapSize(int32_t width, int32_t height) {
    if (width < 0 || height < 0) throw ArgumentError(fmt::format("bitmap size {0} x {1} is negative", width, height));
    // The product is taken in 64 bits: 70000 x 70000 is 4,900,000,000, which would overflow
    // int32_t before it could be compared with the limit.
    const int64_t pixels = int64_t{width} * height;
    if (pixels > kMaxBitmapPixels) {
        throw ArgumentError(fmt::format("a bitmap of {0} x {1} pixels ({2} pixels) exceeds the limit of {3} pixels",
                                        width, height, pixels, kMaxBitmapPixels));
    }
}

namespace {

// PNG stores resolution as whole pixels per metre, so dpi values are divided by this when written
// and multiplied by it when read.
constexpr double kMetresPerInch = 0.0254;

// Rows padded to 4 bytes; refuses sizes past the pixel limit or whose pixels would not fit in
// INT32_MAX bytes.
int32_t CheckedStride(int32_t width, int32_t height, int32_t bitsPerPixel, size_t& bytes) {
    CheckBitmapSize(width, height);
    // Rounds the row up to whole 32-bit words, then to bytes. At 24 bits a width of 10 gives (240
    // + 31) / 32 = 8 words, so 32 bytes for 30 bytes of pixels; at 1 bit a width of 33 gives 8
    // bytes.
    const int64_t stride = (int64_t{width} * bitsPerPixel + 31) / 32 * 4;
    const int64_t total = stride * height;
    if (total > std::numeric_limits<int32_t>::max()) {
        throw ArgumentError(fmt::format("a bitmap of {0} x {1} pixels needs {2} bytes, more than {3}", width, height,
                                        total, std::numeric_limits<int32_t>::max()));
    }
    bytes = static_cast<size_t>(total);
    return static_cast<int32_t>(stride);
}

// Finds the first byte of the row shown at the top. Bottom-up rows keep it last in memory: with
// stride -32 and height 3 it starts at byte 64. A height of 0 must return early, since height - 1
// would be negative.
uint8_t* TopRow(std::span<uint8_t> pixels, int32_t stride, int32_t height) noexcept {
    if (stride >= 0 || height == 0) return pixels.data();
    return pixels.data() + static_cast<size_t>(-int64_t{stride}) * static_cast<size_t>(height - 1);
}

// Spreads `count` greys evenly from black to white: 2 gives 0 and 255, 16 gives steps of 17.
// `count` must be at least 2, because the step divides by count - 1.
std::vector<Color> GreyRamp(int32_t count) {
    std::vector<Color> colors;
    colors.reserve(static_cast<size_t>(count));
    for (int32_t i = 0; i < count; ++i) {
        const auto level = static_cast<uint8_t>(i * 255 / (count - 1));
        colors.push_back(Color::FromArgb(level, level, level));
    }
    return colors;
}

// ---- PNG files ---------------------------------------------------------------------------------

// What a PNG file holds, as libpng is told or tells it. The rows point into a bitmap.
struct PngImage {
    uint32_t width = 0;
    uint32_t height = 0;
    int colorType = PNG_COLOR_TYPE_GRAY;
    // While loading, the class may change this to the depth its bitmap stores; ReadPng compares it
    // with the file's depth to choose the transformations.
    int bitDepth = 8;
    bool blueFirst = false;     // the bitmap keeps blue before red
    bool littleEndian = false;  // the bitmap keeps 16-bit samples low byte first
    bool filler = false;        // the bitmap has an unused fourth byte after the colour
    std::vector<png_color> palette;
    // Alpha by palette index. It may be shorter than the palette, and empty means that the palette
    // is fully opaque.
    std::vector<png_byte> alphas;
    // Stays 0 when the file gives no resolution in metres; DpiOrDefault then supplies the default.
    double dpiX = 0;
    double dpiY = 0;
};

// Carries libpng's message across the long jump. It is a plain buffer in the caller's frame, so it
// must outlive the libpng structure that points to it; longer messages are cut to 255 characters.
struct PngErrorText {
    char text[256] = "";
};

// libpng requires that its error handler does not return. The message is copied first, then the
// jump lands in the setjmp of whichever of the three functions below is running, which answers
// false.
void OnPngError(png_structp png, png_const_charp message) {
    auto* error = static_cast<PngErrorText*>(png_get_error_ptr(png));
    std::snprintf(error->text, sizeof error->text, "%s", message);
    png_longjmp(png, 1);
}

// Passed to libpng so that warnings are dropped; without a handler of its own libpng would print
// them to stderr.
void OnPngWarning(png_structp, png_const_charp) {}

// Owns one open stream. Reading relies on the destructor to close it; writing calls Close() at the
// end so that a failure is reported, and the destructor covers only the paths that throw earlier.
class CFile {
public:
    CFile(const std::filesystem::path& path, const char* mode) : m_File(std::fopen(path.c_str(), mode)) {
        if (m_File == nullptr) throw OperatingSystemError(errno, fmt::format("cannot open {0}", path.string()));
    }
    ~CFile() {
        if (m_File != nullptr) (void)std::fclose(m_File);  // a read file has nothing to lose
    }
    CFile(const CFile&) = delete;
    CFile& operator=(const CFile&) = delete;
    std::FILE* Get() const noexcept { return m_File; }
    // Closes a written file: a failing close lost data.
    void Close(const std::filesystem::path& path) {
        // The member is cleared before closing, because fclose ends the stream even when it fails
        // and the destructor must not close it again. For the same reason Close() may be called
        // only once.
        std::FILE* file = std::exchange(m_File, nullptr);
        if (std::fclose(file) != 0) throw OperatingSystemError(errno, fmt::format("cannot write {0}", path.string()));
    }

private:
    std::FILE* m_File;
};

// libpng reports errors by a long jump; these functions hold nothing that needs destroying, so the
// jump back into them skips no destructor.
bool WritePngRows(png_structp png, png_infop info, const PngImage& image, png_bytepp rows) {
    // Each function that can be jumped into sets its own return point, since a jump into a
    // function that has already returned is undefined.
    if (setjmp(png_jmpbuf(png))) return false;
    png_set_IHDR(png, info, image.width, image.height, image.bitDepth, image.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    if (!image.palette.empty()) {
        png_set_PLTE(png, info, image.palette.data(), static_cast<int>(image.palette.size()));
    }
    if (!image.alphas.empty()) {
        png_set_tRNS(png, info, image.alphas.data(), static_cast<int>(image.alphas.size()), nullptr);
    }
    // The value is rounded to a whole number: 300 dpi is 11811.02 pixels per metre and is written
    // as 11811.
    png_set_pHYs(png, info, static_cast<png_uint_32>(std::lround(image.dpiX / kMetresPerInch)),
                 static_cast<png_uint_32>(std::lround(image.dpiY / kMetresPerInch)), PNG_RESOLUTION_METER);
    png_write_info(png, info);
    // These describe the rows in memory, not the file, so they come after the header is written
    // and before the first row. PNG wants red first and the high byte first; the filler call makes
    // libpng skip the fourth byte of each pixel while the header still says three channels.
    if (image.blueFirst) png_set_bgr(png);
    if (image.littleEndian) png_set_swap(png);
    if (image.filler) png_set_filler(png, 0, PNG_FILLER_AFTER);
    png_write_image(png, rows);
    png_write_end(png, info);
    return true;
}

bool ReadPngHeader(png_structp png, png_infop info, PngImage& image) {
    if (setjmp(png_jmpbuf(png))) return false;
    png_read_info(png, info);
    image.width = png_get_image_width(png, info);
    image.height = png_get_image_height(png, info);
    image.colorType = png_get_color_type(png, info);
    image.bitDepth = png_get_bit_depth(png, info);
    png_uint_32 x = 0;
    png_uint_32 y = 0;
    int unit = 0;
    // With an unknown unit the chunk gives only the pixel aspect ratio, so the dpi values are left
    // at 0.
    if (png_get_pHYs(png, info, &x, &y, &unit) != 0 && unit == PNG_RESOLUTION_METER) {
        image.dpiX = x * kMetresPerInch;
        image.dpiY = y * kMetresPerInch;
    }
    png_colorp colors = nullptr;
    int count = 0;
    // The array belongs to libpng's info structure, so the entries are copied out before that is
    // destroyed.
    if (png_get_PLTE(png, info, &colors, &count) != 0) image.palette.assign(colors, colors + count);
    png_bytep alphas = nullptr;
    int alphaCount = 0;
    // Only for palette images does tRNS hold one alpha per entry. For grey and RGB images it names
    // a single transparent colour, which is not taken over.
    if (image.colorType == PNG_COLOR_TYPE_PALETTE && png_get_tRNS(png, info, &alphas, &alphaCount, nullptr) != 0) {
        image.alphas.assign(alphas, alphas + alphaCount);
    }
    return true;
}

// Sets the transformations of `image` (as the caller changed it) and reads the rows.
bool ReadPngRows(png_structp png, png_infop info, const PngImage& image, bool expandGrey, bool dropAlpha,
                 bool packPixels, bool cutTo8, png_bytepp rows) {
    if (setjmp(png_jmpbuf(png))) return false;
    // Expanding scales the samples, so 2-bit greys 0 to 3 become 0, 85, 170 and 255. Packing, two
    // lines down, only spreads palette indices over one byte each and keeps their values, as an
    // index must not be scaled.
    if (expandGrey) png_set_expand_gray_1_2_4_to_8(png);
    if (dropAlpha) png_set_strip_alpha(png);
    if (packPixels) png_set_packing(png);
    if (cutTo8) png_set_strip_16(png);
    if (image.blueFirst) png_set_bgr(png);
    if (image.littleEndian) png_set_swap(png);
    // Must follow every transformation above and precede the rows: it fixes the layout in which
    // libpng delivers them.
    png_read_update_info(png, info);
    png_read_image(png, rows);
    png_read_end(png, nullptr);
    return true;
}

// Builds the row table libpng works with, top row first. With a negative stride the pointers walk
// backwards through the block, so a bottom-up bitmap needs no copy or flip.
std::vector<png_bytep> RowPointers(uint8_t* top, int32_t stride, int32_t height) {
    std::vector<png_bytep> rows(static_cast<size_t>(height));
    for (int32_t y = 0; y < height; ++y) rows[static_cast<size_t>(y)] = top + int64_t{y} * stride;
    return rows;
}

// Appends to `image`, which must have no palette yet. Alphas are added for the whole palette as
// soon as one entry is not 255; otherwise none are, and no tRNS chunk is written.
void SetPngPalette(PngImage& image, const std::vector<Color>& colors) {
    for (const Color& color : colors) image.palette.push_back(png_color{color.R(), color.G(), color.B()});
    bool opaque = true;
    for (const Color& color : colors) opaque = opaque && color.A() == 255;
    if (!opaque) {
        for (const Color& color : colors) image.alphas.push_back(color.A());
    }
}

std::vector<Color> PaletteColors(const PngImage& image) {
    std::vector<Color> colors;
    for (size_t i = 0; i < image.palette.size(); ++i) {
        const png_color& c = image.palette[i];
        // PNG allows fewer alphas than palette entries, and the rest count as opaque: with 16
        // colours and 3 alphas, entries 3 to 15 get 255.
        const uint8_t alpha = i < image.alphas.size() ? image.alphas[i] : 255;
        colors.push_back(Color::FromArgb(alpha, c.red, c.green, c.blue));
    }
    return colors;
}

void WritePng(const std::filesystem::path& path, const PngImage& image, const uint8_t* top, int32_t stride) {
    // Both refusals come before the file is opened, because mode "wb" empties an existing file at
    // once.
    if (image.colorType == PNG_COLOR_TYPE_PALETTE && image.palette.empty()) {
        throw ArgumentError("an indexed bitmap without palette cannot be written as PNG");
    }
    if (image.width == 0 || image.height == 0) throw ArgumentError("a bitmap without pixels cannot be written as PNG");
    // libpng takes non-const rows but only reads them while writing.
    std::vector<png_bytep> rows =
        RowPointers(const_cast<uint8_t*>(top), stride, static_cast<int32_t>(image.height));  // NOLINT
    CFile file(path, "wb");
    PngErrorText error;
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
    if (png == nullptr) throw std::bad_alloc();
    png_infop info = png_create_info_struct(png);
    png_init_io(png, file.Get());
    // The info structure may be null here; then nothing is written and the failure is reported
    // below with an empty libpng text.
    const bool written = info != nullptr && WritePngRows(png, info, image, rows.data());
    // Freed before the throw, as no destructor owns these structures on the writing side.
    png_destroy_write_struct(&png, &info);
    if (!written) throw KelException(fmt::format("cannot write PNG file {0}: {1}", path.string(), error.text));
    file.Close(path);
}

// Reads a PNG file into a bitmap that `make` builds from the header (adjusting the transformations
// in the header it is given); `make` answers the bitmap, its top row and its stride.
template <class B, class Make>
B ReadPng(const std::filesystem::path& path, Make make) {
    CFile file(path, "rb");
    PngErrorText error;
    png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &error, OnPngError, OnPngWarning);
    if (png == nullptr) throw std::bad_alloc();
    png_infop info = png_create_info_struct(png);
    // Frees the libpng structures on every way out, including an exception from `make`. It is
    // declared after `file` and `error`, so it runs while both still exist, and before the null
    // check on `info`, so `png` is freed there too.
    struct Destroy {
        png_structp& png;
        png_infop& info;
        ~Destroy() { png_destroy_read_struct(&png, &info, nullptr); }
    } destroy{png, info};
    if (info == nullptr) throw std::bad_alloc();
    png_init_io(png, file.Get());
    PngImage image;
    if (!ReadPngHeader(png, info, image)) {
        throw KelException(fmt::format("cannot read PNG file {0}: {1}", path.string(), error.text));
    }
    // `make` and RowPointers take the sizes as int32_t, so larger values must be refused before
    // they are cast.
    if (image.width > static_cast<uint32_t>(std::numeric_limits<int32_t>::max()) ||
        image.height > static_cast<uint32_t>(std::numeric_limits<int32_t>::max())) {
        throw ArgumentError(fmt::format("PNG file {0} is too large", path.string()));
    }
    const int originalType = image.colorType;
    const int originalDepth = image.bitDepth;
    // Runs between the two libpng steps and outside any setjmp region, so it may allocate and
    // throw freely. It must choose a format whose rows are as wide as what the flags below make
    // libpng deliver; a wider row from libpng would run past the bitmap's rows.
    auto made = make(image);
    // True when the class raised the depth: a 2-bit grey file loaded as Bitmap arrives here with 8
    // and is expanded, while BitmapSource leaves it at 2 and gets the rows as they are.
    const bool greyBelow8 = originalType == PNG_COLOR_TYPE_GRAY && originalDepth < 8 && image.bitDepth == 8;
    // Neither class has a grey format with alpha, so the second sample of each pixel is dropped.
    const bool dropAlpha = originalType == PNG_COLOR_TYPE_GRAY_ALPHA;
    const bool packPixels = originalType == PNG_COLOR_TYPE_PALETTE && originalDepth < image.bitDepth;
    std::vector<png_bytep> rows = RowPointers(made.top, made.stride, static_cast<int32_t>(image.height));
    const bool cutTo8 = originalDepth == 16 && image.bitDepth == 8;
    if (!ReadPngRows(png, info, image, greyBelow8, dropAlpha, packPixels, cutTo8, rows.data())) {
        throw KelException(fmt::format("cannot read PNG file {0}: {1}", path.string(), error.text));
    }
    // A member of a local object is not moved implicitly on return, so without std::move the
    // pixels would be copied.
    return std::move(made.bitmap);
}

// Undoes the rounding to pixels per metre. 300 dpi is stored as 11811 and reads back as 299.9994,
// which becomes 300 again; 150.5 is kept. That rounding shifts a value by at most 0.0127 dpi, well
// inside the 0.05 allowed here.
double DpiOrDefault(double dpi) {
    if (dpi <= 0) return 96.0;
    const double rounded = std::round(dpi);
    return std::fabs(dpi - rounded) < 0.05 ? rounded : dpi;
}

}  // namespace

int32_t BitsPerPixel(PixelFormat format) {
    switch (format) {
        case PixelFormat::Format1bppIndexed: return 1;
        case PixelFormat::Format4bppIndexed: return 4;
        case PixelFormat::Format8bppIndexed: return 8;
        case PixelFormat::Format16bppGrayScale: return 16;
        case PixelFormat::Format24bppRgb: return 24;
        case PixelFormat::Format32bppRgb:
        case PixelFormat::Format32bppArgb:
        case PixelFormat::Format32bppPArgb: return 32;
        case PixelFormat::Format48bppRgb: return 48;
    }
    // Reached by a value outside the enumeration, such as a cast integer.
    throw ArgumentError(fmt::format("unknown pixel format 0x{0:X}", static_cast<int32_t>(format)));
}

int32_t BitsPerPixel(PixelFormats format) {
    switch (format) {
        case PixelFormats::Indexed1:
        case PixelFormats::BlackWhite: return 1;
        case PixelFormats::Indexed2:
        case PixelFormats::Gray2: return 2;
        case PixelFormats::Indexed4:
        case PixelFormats::Gray4: return 4;
        case PixelFormats::Indexed8:
        case PixelFormats::Gray8: return 8;
        case PixelFormats::Gray16: return 16;
        case PixelFormats::Rgb24:
        case PixelFormats::Bgr24: return 24;
        case PixelFormats::Bgr32:
        case PixelFormats::Bgra32:
        case PixelFormats::Pbgra32: return 32;
        case PixelFormats::Rgb48: return 48;
        case PixelFormats::Rgba64: return 64;
    }
    throw ArgumentError(fmt::format("unknown pixel format {0}", static_cast<int32_t>(format)));
}

// Built once, on first use, and shared from then on. Callers must pass on this very object, since
// IsPredefinedGray recognises it by address.
const std::shared_ptr<const BitmapPalette>& BitmapPalette::Gray16() {
    static const auto palette = std::make_shared<const BitmapPalette>(GreyRamp(16));
    return palette;
}

const std::shared_ptr<const BitmapPalette>& BitmapPalette::Gray256() {
    static const auto palette = std::make_shared<const BitmapPalette>(GreyRamp(256));
    return palette;
}

// Compares addresses, not colours: another palette with the same greys answers false, and so does
// null.
bool BitmapPalette::IsPredefinedGray(const BitmapPalette* palette) {
    return palette != nullptr && (palette == Gray16().get() || palette == Gray256().get());
}

// ---- Bitmap ------------------------------------------------------------------------------------

Bitmap::Bitmap(int32_t width, int32_t height, PixelFormat format, RowOrder rowOrder)
    : m_Width(width), m_Height(height), m_Format(format) {
    size_t bytes = 0;
    // Throws for refused sizes before anything is allocated.
    m_Stride = CheckedStride(width, height, BitsPerPixel(format), bytes);
    if (rowOrder == RowOrder::BottomUp) m_Stride = -m_Stride;
    m_Pixels.assign(bytes, 0);
    const int32_t bits = BitsPerPixel(format);
    // Indexed formats start with a grey ramp of 2, 16 or 256 entries, so the zeroed pixels show as
    // black until another palette is set.
    if (bits <= 8) m_Palette.Entries = GreyRamp(1 << bits);
}

// The top row in both row orders; row y starts at Scan0() + y * stride, with the stride's sign
// included.
uint8_t* Bitmap::Scan0() noexcept { return TopRow(m_Pixels, m_Stride, m_Height); }
const uint8_t* Bitmap::Scan0() const noexcept {
    return TopRow(std::span<uint8_t>(const_cast<std::vector<uint8_t>&>(m_Pixels)), m_Stride, m_Height);  // NOLINT
}

// Gives direct access to the pixels, without a copy or conversion, which is why the format must be
// the bitmap's own. The lock mode is not looked at. Both checks come before the flag is set, so a
// refused call changes nothing.
BitmapData Bitmap::LockBits(ImageLockMode, PixelFormat format) {
    if (format != m_Format) {
        throw ArgumentError(fmt::format("a bitmap of format 0x{0:X} is locked in its own format, not 0x{1:X}",
                                        static_cast<int32_t>(m_Format), static_cast<int32_t>(format)));
    }
    if (m_Locked) throw InvalidOperationError("the bitmap is locked already");
    m_Locked = true;
    return BitmapData{Scan0(), m_Stride, m_Width, m_Height};
}

// Nothing is copied back, as writes went straight into the pixels; the argument is not compared
// with what LockBits answered.
void Bitmap::UnlockBits(const BitmapData&) {
    if (!m_Locked) throw InvalidOperationError("the bitmap is not locked");
    m_Locked = false;
}

// Maps each pixel format to a PNG colour type and to the differences in byte order. Bit depth 8
// and grey are the defaults of PngImage, so the cases set only what differs.
void Bitmap::SavePng(const std::filesystem::path& path) const {
    PngImage image;
    image.width = static_cast<uint32_t>(m_Width);
    image.height = static_cast<uint32_t>(m_Height);
    image.dpiX = m_XResolution;
    image.dpiY = m_YResolution;
    switch (m_Format) {
        case PixelFormat::Format1bppIndexed:
        case PixelFormat::Format4bppIndexed:
        case PixelFormat::Format8bppIndexed: {
            image.bitDepth = BitsPerPixel(m_Format);
            // A grey-scale ramp is written as grey, which loads back as the same palette and flag.
            if (m_Palette.Flags == static_cast<int32_t>(PaletteFlags::GrayScale) &&
                m_Palette.Entries == GreyRamp(1 << image.bitDepth)) {
                image.colorType = PNG_COLOR_TYPE_GRAY;
            } else {
                image.colorType = PNG_COLOR_TYPE_PALETTE;
                // An empty palette leaves the image without one, which WritePng refuses.
                SetPngPalette(image, m_Palette.Entries);
            }
            break;
        }
        case PixelFormat::Format16bppGrayScale:
            image.bitDepth = 16;
            image.littleEndian = true;
            break;
        case PixelFormat::Format24bppRgb:
            image.colorType = PNG_COLOR_TYPE_RGB;
            image.blueFirst = true;
            break;
        case PixelFormat::Format32bppRgb:
            image.colorType = PNG_COLOR_TYPE_RGB;
            image.blueFirst = true;
            image.filler = true;
            break;
        case PixelFormat::Format32bppArgb:
            image.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
            image.blueFirst = true;
            break;
        case PixelFormat::Format48bppRgb:
            image.colorType = PNG_COLOR_TYPE_RGB;
            image.bitDepth = 16;
            image.blueFirst = true;
            image.littleEndian = true;
            break;
        // PNG defines its colours as not multiplied by alpha, so these pixels would be stored with
        // wrong values.
        case PixelFormat::Format32bppPArgb: throw ArgumentError("a pre-multiplied bitmap cannot be written as PNG");
    }
    WritePng(path, image, Scan0(), m_Stride);
}

Bitmap Bitmap::LoadPng(const std::filesystem::path& path) {
    struct Made {
        Bitmap bitmap;
        uint8_t* top;
        int32_t stride;
    };
    return ReadPng<Bitmap>(path, [](PngImage& image) {
        const auto width = static_cast<int32_t>(image.width);
        const auto height = static_cast<int32_t>(image.height);
        PixelFormat format = PixelFormat::Format8bppIndexed;
        ColorPalette palette;
        switch (image.colorType) {
            case PNG_COLOR_TYPE_PALETTE:
                // There is no 2-bit PixelFormat, so the depth is raised to 8, and ReadPng then has
                // the indices unpacked to one byte each. The palette keeps the file's entries.
                if (image.bitDepth == 2) image.bitDepth = 8;
                format = image.bitDepth == 1   ? PixelFormat::Format1bppIndexed
                         : image.bitDepth == 4 ? PixelFormat::Format4bppIndexed
                                               : PixelFormat::Format8bppIndexed;
                palette.Entries = PaletteColors(image);
                if (!image.alphas.empty()) palette.Flags = static_cast<int32_t>(PaletteFlags::HasAlpha);
                break;
            case PNG_COLOR_TYPE_GRAY:
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                if (image.bitDepth == 16) {
                    format = PixelFormat::Format16bppGrayScale;
                    image.littleEndian = true;
                    // Leaves the switch, not just the if: 16-bit grey gets no palette.
                    break;
                }
                if (image.bitDepth == 2) image.bitDepth = 8;
                format = image.bitDepth == 1   ? PixelFormat::Format1bppIndexed
                         : image.bitDepth == 4 ? PixelFormat::Format4bppIndexed
                                               : PixelFormat::Format8bppIndexed;
                // Taken after the depth was raised, so a 2-bit file gets the 256-entry ramp. That
                // fits its scaled samples: value 2 arrives as 170, and entry 170 is grey 170.
                palette.Entries = GreyRamp(1 << image.bitDepth);
                palette.Flags = static_cast<int32_t>(PaletteFlags::GrayScale);
                break;
            case PNG_COLOR_TYPE_RGB:
                image.blueFirst = true;
                image.littleEndian = image.bitDepth == 16;
                format = image.bitDepth == 16 ? PixelFormat::Format48bppRgb : PixelFormat::Format24bppRgb;
                break;
            default:  // colour with alpha; 16-bit samples are cut to 8
                image.blueFirst = true;
                // Makes ReadPng strip 16-bit samples; 8-bit files already have this depth.
                image.bitDepth = 8;
                format = PixelFormat::Format32bppArgb;
                break;
        }
        Bitmap bitmap(width, height, format);
        // Replaces the constructor's grey ramp; for formats without indices the palette set here
        // is empty.
        bitmap.SetPalette(std::move(palette));
        bitmap.SetResolution(static_cast<float>(DpiOrDefault(image.dpiX)),
                             static_cast<float>(DpiOrDefault(image.dpiY)));
        // Taken before the move below and used after it. This relies on a moved vector keeping its
        // buffer; a copy would leave `top` pointing into freed memory.
        uint8_t* top = bitmap.Scan0();
        const int32_t stride = bitmap.Stride();
        return Made{std::move(bitmap), top, stride};
    });
}

// ---- BitmapSource ------------------------------------------------------------------------------

BitmapSource::BitmapSource(int32_t width, int32_t height, PixelFormats format,
                           std::shared_ptr<const BitmapPalette> palette, double dpiX, double dpiY, RowOrder rowOrder)
    : m_Width(width), m_Height(height), m_Format(format), m_Palette(std::move(palette)), m_DpiX(dpiX), m_DpiY(dpiY) {
    size_t bytes = 0;
    // Unlike Bitmap, no grey ramp is supplied here: the palette stays as passed, and null is
    // accepted.
    m_Stride = CheckedStride(width, height, BitsPerPixel(format), bytes);
    if (rowOrder == RowOrder::BottomUp) m_Stride = -m_Stride;
    m_Pixels.assign(bytes, 0);
}

uint8_t* BitmapSource::BackBuffer() noexcept { return TopRow(m_Pixels, m_Stride, m_Height); }
const uint8_t* BitmapSource::BackBuffer() const noexcept {
    return TopRow(std::span<uint8_t>(const_cast<std::vector<uint8_t>&>(m_Pixels)), m_Stride, m_Height);  // NOLINT
}

// Supports two narrowing conversions, Gray16 to Gray8 and Rgba64 to Rgb24. Samples are cut, not
// rounded, and alpha is dropped without blending. The resolution is kept.
BitmapSource BitmapSource::ConvertedTo(PixelFormats format) const {
    const bool grey = m_Format == PixelFormats::Gray16 && format == PixelFormats::Gray8;
    const bool colour = m_Format == PixelFormats::Rgba64 && format == PixelFormats::Rgb24;
    if (!grey && !colour) {
        throw ArgumentError(fmt::format("no conversion from pixel format {0} to {1}", static_cast<int32_t>(m_Format),
                                        static_cast<int32_t>(format)));
    }
    BitmapSource result(m_Width, m_Height, format, nullptr, m_DpiX, m_DpiY);
    const int32_t samples = grey ? 1 : 3;
    const int32_t sourceSamples = grey ? 1 : 4;
    for (int32_t y = 0; y < m_Height; ++y) {
        // Each side uses its own signed stride, so source and result may differ in padding and in
        // row order.
        const uint8_t* from = BackBuffer() + int64_t{y} * m_Stride;
        uint8_t* to = result.BackBuffer() + int64_t{y} * result.Stride();
        for (int32_t x = 0; x < m_Width; ++x) {
            for (int32_t s = 0; s < samples; ++s) {
                // The high byte of a little-endian 16-bit sample.
                to[x * samples + s] = from[2 * (x * sourceSamples + s) + 1];
            }
        }
    }
    return result;
}

void BitmapSource::SavePng(const std::filesystem::path& path) const {
    PngImage image;
    image.width = static_cast<uint32_t>(m_Width);
    image.height = static_cast<uint32_t>(m_Height);
    image.dpiX = m_DpiX;
    image.dpiY = m_DpiY;
    // Right as it stands for indexed and grey formats, which have one sample per pixel; the colour
    // cases below replace it with the depth of one sample.
    image.bitDepth = BitsPerPixel(m_Format);
    switch (m_Format) {
        case PixelFormats::Indexed1:
        case PixelFormats::Indexed2:
        case PixelFormats::Indexed4:
        case PixelFormats::Indexed8:
            image.colorType = PNG_COLOR_TYPE_PALETTE;
            // Without a palette the image's palette stays empty and WritePng throws.
            if (m_Palette) SetPngPalette(image, m_Palette->Colors());
            break;
        case PixelFormats::BlackWhite:
        case PixelFormats::Gray2:
        case PixelFormats::Gray4:
        case PixelFormats::Gray8: break;
        case PixelFormats::Gray16: image.littleEndian = true; break;
        case PixelFormats::Rgb24:
        case PixelFormats::Bgr24:
        case PixelFormats::Bgr32:
            image.colorType = PNG_COLOR_TYPE_RGB;
            image.bitDepth = 8;
            image.blueFirst = m_Format != PixelFormats::Rgb24;
            image.filler = m_Format == PixelFormats::Bgr32;
            break;
        case PixelFormats::Bgra32:
            image.colorType = PNG_COLOR_TYPE_RGB_ALPHA;
            image.bitDepth = 8;
            image.blueFirst = true;
            break;
        // These formats keep red first, unlike Bitmap's 48-bit format, so only the bytes within
        // each sample are swapped.
        case PixelFormats::Rgb48:
        case PixelFormats::Rgba64:
            image.colorType = m_Format == PixelFormats::Rgb48 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_RGB_ALPHA;
            image.bitDepth = 16;
            image.littleEndian = true;
            break;
        case PixelFormats::Pbgra32: throw ArgumentError("a pre-multiplied bitmap cannot be written as PNG");
    }
    WritePng(path, image, BackBuffer(), m_Stride);
}

// Every depth of an indexed or grey file has a matching format here, so the header's bit depth is
// left alone and ReadPng neither expands, unpacks nor cuts samples. Only the alpha of grey files
// is lost.
BitmapSource BitmapSource::LoadPng(const std::filesystem::path& path) {
    struct Made {
        BitmapSource bitmap;
        uint8_t* top;
        int32_t stride;
    };
    return ReadPng<BitmapSource>(path, [](PngImage& image) {
        const auto width = static_cast<int32_t>(image.width);
        const auto height = static_cast<int32_t>(image.height);
        const bool wide = image.bitDepth == 16;
        image.littleEndian = wide;
        PixelFormats format = PixelFormats::Gray8;
        std::shared_ptr<const BitmapPalette> palette;
        switch (image.colorType) {
            case PNG_COLOR_TYPE_PALETTE:
                format = image.bitDepth == 1   ? PixelFormats::Indexed1
                         : image.bitDepth == 2 ? PixelFormats::Indexed2
                         : image.bitDepth == 4 ? PixelFormats::Indexed4
                                               : PixelFormats::Indexed8;
                palette = std::make_shared<const BitmapPalette>(PaletteColors(image));
                break;
            case PNG_COLOR_TYPE_GRAY:
            case PNG_COLOR_TYPE_GRAY_ALPHA:
                format = image.bitDepth == 1   ? PixelFormats::BlackWhite
                         : image.bitDepth == 2 ? PixelFormats::Gray2
                         : image.bitDepth == 4 ? PixelFormats::Gray4
                         : wide                ? PixelFormats::Gray16
                                               : PixelFormats::Gray8;
                break;
            case PNG_COLOR_TYPE_RGB: format = wide ? PixelFormats::Rgb48 : PixelFormats::Rgb24; break;
            default:
                format = wide ? PixelFormats::Rgba64 : PixelFormats::Bgra32;
                // With alpha, 8-bit pixels are kept blue first (Bgra32) but 16-bit ones red first
                // (Rgba64), so the colour swap applies to the narrow case only.
                image.blueFirst = !wide;
                break;
        }
        BitmapSource bitmap(width, height, format, std::move(palette), DpiOrDefault(image.dpiX),
                            DpiOrDefault(image.dpiY));
        uint8_t* top = bitmap.BackBuffer();
        const int32_t stride = bitmap.Stride();
        return Made{std::move(bitmap), top, stride};
    });
}

}  // namespace Kelvane
