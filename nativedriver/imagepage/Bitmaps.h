// In-memory bitmaps of the two families that pages are exported to and imported from: the
// "GDI" family (Bitmap: pixel-format codes, a palette with flags) and the bitmap-source family
// (BitmapSource: named pixel formats, an optional palette of colours).
//
// A bitmap owns its pixels: Height() rows of Stride() bytes, top row first, each row padded to a
// multiple of 4 bytes and the padding zero. Pixel layouts are those of the formats' names (24-bit
// GDI rows are blue, green, red; indexed pixels fill a byte from its most significant bit on).
// Plain values; not synchronised.
#pragma once

#include "binding/KelvaneApi.h"
#include "core/Color.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace Kelvane {

// Pixel formats of the GDI family; bits 8-15 of a code are the bits per pixel.
enum class PixelFormat : int32_t {
    Format1bppIndexed = 0x30101,
    Format4bppIndexed = 0x30402,
    Format8bppIndexed = 0x30803,
    Format16bppGrayScale = 0x101004,
    Format24bppRgb = 0x21808,
    Format32bppRgb = 0x22009,
    Format32bppArgb = 0x26200A,
    Format32bppPArgb = 0xE200B,
    Format48bppRgb = 0x10300C,
};

// Bits of ColorPalette::Flags.
enum class PaletteFlags : int32_t { None = 0, HasAlpha = 0x1, GrayScale = 0x2, Halftone = 0x4 };

// The palette of a GDI bitmap: flags and the colours in index order.
struct KELVANE_API ColorPalette {
    int32_t Flags = 0;
    std::vector<Color> Entries;
};

// Pixel formats of the bitmap-source family.
enum class PixelFormats : int32_t {
    Indexed1,
    Indexed2,
    Indexed4,
    Indexed8,
    BlackWhite,
    Gray2,
    Gray4,
    Gray8,
    Gray16,
    Rgb24,
    Bgr24,
    Bgr32,
    Bgra32,
    Pbgra32,
    Rgb48,
};

// Bits per pixel of a format.
KELVANE_API int32_t BitsPerPixel(PixelFormat format);
KELVANE_API int32_t BitsPerPixel(PixelFormats format);

// A bitmap of the GDI family.
class KELVANE_API Bitmap {
public:
    // A bitmap of zero pixels. Throws ArgumentError for a negative size, an unknown format or more
    // than INT32_MAX bytes of pixels.
    Bitmap(int32_t width, int32_t height, PixelFormat format);

    int32_t Width() const noexcept { return m_Width; }
    int32_t Height() const noexcept { return m_Height; }
    PixelFormat GetPixelFormat() const noexcept { return m_Format; }
    int32_t Stride() const noexcept { return m_Stride; }
    std::span<uint8_t> Pixels() noexcept { return m_Pixels; }
    std::span<const uint8_t> Pixels() const noexcept { return m_Pixels; }

    // Indexed bitmaps start with an empty palette.
    const ColorPalette& Palette() const noexcept { return m_Palette; }
    void SetPalette(ColorPalette palette) { m_Palette = std::move(palette); }

private:
    int32_t m_Width;
    int32_t m_Height;
    PixelFormat m_Format;
    int32_t m_Stride;
    std::vector<uint8_t> m_Pixels;
    ColorPalette m_Palette;
};

// A bitmap of the bitmap-source family.
class KELVANE_API BitmapSource {
public:
    // Same rules as Bitmap. `palette` is for the indexed formats.
    BitmapSource(int32_t width, int32_t height, PixelFormats format,
                 std::optional<std::vector<Color>> palette = std::nullopt);

    int32_t PixelWidth() const noexcept { return m_Width; }
    int32_t PixelHeight() const noexcept { return m_Height; }
    PixelFormats Format() const noexcept { return m_Format; }
    int32_t Stride() const noexcept { return m_Stride; }
    std::span<uint8_t> Pixels() noexcept { return m_Pixels; }
    std::span<const uint8_t> Pixels() const noexcept { return m_Pixels; }
    // None for a bitmap without palette.
    const std::optional<std::vector<Color>>& Palette() const noexcept { return m_Palette; }

private:
    int32_t m_Width;
    int32_t m_Height;
    PixelFormats m_Format;
    int32_t m_Stride;
    std::vector<uint8_t> m_Pixels;
    std::optional<std::vector<Color>> m_Palette;
};

}  // namespace Kelvane
