#include "core/PageImage.h"

#include "core/Exceptions.h"
#include "core/ReplacingFile.h"

#include <fmt/format.h>
#include <png.h>
#include <zlib.h>

#include <cerrno>
#include <cmath>
#include <csetjmp>
#include <cstdio>

namespace Kelvane {

namespace {

void CheckDimension(const char* name, int32_t value, int32_t smallest) {
    if (value < smallest || value > PageImage::MaxDimension)
        throw ArgumentError(
            fmt::format("{0}: {1} lies outside {2}..{3}", name, value, smallest, PageImage::MaxDimension));
}

// ---- PNG writing ----------------------------------------------------------------------------
// libpng reports errors by longjmp. Everything that runs between its setjmp and a longjmp lives in
// WritePngStream and the error handler below: plain C data only, no object with a destructor, so
// that nothing is skipped when the jump unwinds those frames.

struct PngLayout {
    const uint8_t* rows;
    size_t bytesPerRow;
    uint8_t* invertedRow;  // a row-sized buffer for pages that must be inverted, else null
    png_uint_32 width;
    png_uint_32 height;
    int bitDepth;
    int colorType;
    png_uint_32 xPixelsPerMetre;  // both 0: no resolution
    png_uint_32 yPixelsPerMetre;
};

struct PngFailure {
    int errorNumber = 0;
    char message[256] = {};
};

void OnPngError(png_structp png, png_const_charp message) noexcept {
    auto* failure = static_cast<PngFailure*>(png_get_error_ptr(png));
    // libpng's stdio writer raises its error right after the failing fwrite, whose errno tells why.
    failure->errorNumber = errno != 0 ? errno : EIO;
    std::snprintf(failure->message, sizeof failure->message, "%s", message);
    png_longjmp(png, 1);
}

void OnPngWarning(png_structp, png_const_charp) noexcept {}  // warnings do not stop the write

bool WritePngStream(std::FILE* stream, const PngLayout& layout, PngFailure& failure) noexcept {
    png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, &failure, OnPngError, OnPngWarning);
    if (png == nullptr) {
        failure.errorNumber = ENOMEM;
        std::snprintf(failure.message, sizeof failure.message, "%s", "libpng cannot start a write");
        return false;
    }
    png_infop info = png_create_info_struct(png);
    if (info == nullptr) {
        png_destroy_write_struct(&png, nullptr);
        failure.errorNumber = ENOMEM;
        std::snprintf(failure.message, sizeof failure.message, "%s", "libpng cannot start a write");
        return false;
    }
    if (setjmp(png_jmpbuf(png)) != 0) {
        png_destroy_write_struct(&png, &info);
        return false;
    }
    png_init_io(png, stream);
    png_set_IHDR(png, info, layout.width, layout.height, layout.bitDepth, layout.colorType, PNG_INTERLACE_NONE,
                 PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
    // Scanned documents repeat from row to row: the one fixed "up" filter compresses them about as
    // well as libpng's adaptive search over all five filters, at a fraction of its cost
    // (docs/performance.md).
    png_set_filter(png, PNG_FILTER_TYPE_BASE, PNG_FILTER_UP);
    if (layout.xPixelsPerMetre != 0)
        png_set_pHYs(png, info, layout.xPixelsPerMetre, layout.yPixelsPerMetre, PNG_RESOLUTION_METER);
    png_write_info(png, info);
    for (png_uint_32 y = 0; y < layout.height; ++y) {
        const uint8_t* row = layout.rows + y * layout.bytesPerRow;
        if (layout.invertedRow != nullptr) {
            for (size_t i = 0; i < layout.bytesPerRow; ++i) layout.invertedRow[i] = static_cast<uint8_t>(~row[i]);
            row = layout.invertedRow;
        }
        png_write_row(png, row);
    }
    png_write_end(png, info);
    png_destroy_write_struct(&png, &info);
    return true;
}

// Dots per inch as PNG's pixels per metre; 0 for a resolution that is unknown or out of PNG's range.
png_uint_32 PixelsPerMetre(Rational dotsPerInch) {
    const double perMetre = std::round(dotsPerInch.ToDouble() / 0.0254);
    if (!(perMetre >= 1.0 && perMetre <= double{PNG_UINT_31_MAX})) return 0;
    return static_cast<png_uint_32>(perMetre);
}

}  // namespace

bool PageImage::IsSupported(ColorFormat format) noexcept {
    return format == ColorFormat::BlackWhite0 || format == ColorFormat::BlackWhite1 ||
           format == ColorFormat::Gray4White0 || format == ColorFormat::Gray4White1 ||
           format == ColorFormat::Gray8White0 || format == ColorFormat::Gray8White1 || format == ColorFormat::Rgb;
}

size_t PageImage::BytesPerRow(int32_t width, ColorFormat format) {
    if (!IsSupported(format)) throw ArgumentError(fmt::format("format: a page cannot hold {0}", format.ToString()));
    CheckDimension("width", width, 1);
    return (static_cast<size_t>(width) * static_cast<size_t>(format.BitDepth()) + 7) / 8;
}

size_t PageImage::ByteSize(int32_t width, int32_t height, ColorFormat format) {
    const size_t bytesPerRow = BytesPerRow(width, format);
    CheckDimension("height", height, 0);
    // Both factors are below 2^23 and 2^21: the product cannot overflow.
    const size_t bytes = bytesPerRow * static_cast<size_t>(height);
    if (bytes > MaxBytes)
        throw ArgumentError(fmt::format("a page of {0} x {1} pixels in {2} needs {3} bytes, more than the {4} allowed",
                                        width, height, format.ToString(), bytes, MaxBytes));
    return bytes;
}

PageImage::PageImage(int32_t width, int32_t height, ColorFormat format, std::vector<uint8_t> rows)
    : m_Width(width),
      m_Height(height),
      m_Format(format),
      m_BytesPerRow(BytesPerRow(width, format)),
      m_Rows(std::move(rows)) {
    const size_t expected = ByteSize(width, height, format);
    if (m_Rows.size() != expected)
        throw ArgumentError(fmt::format("rows: a page of {0} x {1} pixels in {2} takes {3} bytes, not {4}", width,
                                        height, format.ToString(), expected, m_Rows.size()));
}

std::span<const uint8_t> PageImage::Row(int32_t y) const {
    if (y < 0 || y >= m_Height) throw ArgumentError(fmt::format("y: {0} is no row of a page of {1} rows", y, m_Height));
    return std::span<const uint8_t>(m_Rows).subspan(static_cast<size_t>(y) * m_BytesPerRow, m_BytesPerRow);
}

void PageImage::SetResolution(Rational x, Rational y) noexcept {
    m_XResolution = x;
    m_YResolution = y;
}

uint32_t PageImage::Checksum() const noexcept {
    return static_cast<uint32_t>(crc32_z(crc32_z(0, Z_NULL, 0), m_Rows.data(), m_Rows.size()));
}

void PageImage::SavePng(const std::filesystem::path& path) const {
    if (m_Height == 0) throw ArgumentError(fmt::format("Cannot write \"{0}\": the page holds no rows", path.string()));
    const bool invert = m_Format.Photometric() == KelPhotometric::WhiteIsZero;
    std::vector<uint8_t> invertedRow(invert ? m_BytesPerRow : 0);
    PngLayout layout{};
    layout.rows = m_Rows.data();
    layout.bytesPerRow = m_BytesPerRow;
    layout.invertedRow = invert ? invertedRow.data() : nullptr;
    layout.width = static_cast<png_uint_32>(m_Width);
    layout.height = static_cast<png_uint_32>(m_Height);
    layout.bitDepth = m_Format.BitsPerSample();
    layout.colorType = m_Format.SamplesPerPixel() == 3 ? PNG_COLOR_TYPE_RGB : PNG_COLOR_TYPE_GRAY;
    layout.xPixelsPerMetre = PixelsPerMetre(m_XResolution);
    layout.yPixelsPerMetre = PixelsPerMetre(m_YResolution);
    if (layout.xPixelsPerMetre == 0 || layout.yPixelsPerMetre == 0) layout.xPixelsPerMetre = layout.yPixelsPerMetre = 0;

    ReplacingFile file(path);
    PngFailure failure;
    errno = 0;
    if (!WritePngStream(file.Stream(), layout, failure))
        throw OperatingSystemError(
            failure.errorNumber, fmt::format("Cannot write the PNG file \"{0}\": {1}", path.string(), failure.message));
    file.Commit();
}

}  // namespace Kelvane
