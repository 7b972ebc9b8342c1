#include "imagepage/Bitmaps.h"

#include "core/Exceptions.h"

#include <fmt/format.h>

#include <limits>

namespace Kelvane {

namespace {

// Rows padded to 4 bytes; refuses sizes whose pixels would not fit in INT32_MAX bytes.
int32_t CheckedStride(int32_t width, int32_t height, int32_t bitsPerPixel, size_t& bytes) {
    if (width < 0 || height < 0) throw ArgumentError(fmt::format("bitmap size {0} x {1} is negative", width, height));
    const int64_t stride = (int64_t{width} * bitsPerPixel + 31) / 32 * 4;
    const int64_t total = stride * height;
    if (total > std::numeric_limits<int32_t>::max()) {
        throw ArgumentError(fmt::format("a bitmap of {0} x {1} pixels needs {2} bytes, more than {3}", width, height,
                                        total, std::numeric_limits<int32_t>::max()));
    }
    bytes = static_cast<size_t>(total);
    return static_cast<int32_t>(stride);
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
    }
    throw ArgumentError(fmt::format("unknown pixel format {0}", static_cast<int32_t>(format)));
}

Bitmap::Bitmap(int32_t width, int32_t height, PixelFormat format) : m_Width(width), m_Height(height), m_Format(format) {
    size_t bytes = 0;
    m_Stride = CheckedStride(width, height, BitsPerPixel(format), bytes);
    m_Pixels.assign(bytes, 0);
}

BitmapSource::BitmapSource(int32_t width, int32_t height, PixelFormats format,
                           std::optional<std::vector<Color>> palette)
    : m_Width(width), m_Height(height), m_Format(format), m_Palette(std::move(palette)) {
    size_t bytes = 0;
    m_Stride = CheckedStride(width, height, BitsPerPixel(format), bytes);
    m_Pixels.assign(bytes, 0);
}

}  // namespace Kelvane
