// In-memory bitmaps of the two families that pages are exported to and imported from: the
// "GDI" family (Bitmap: pixel-format codes, a palette with flags, resolution in single precision)
// and the bitmap-source family (BitmapSource: named pixel formats, an optional palette object,
// resolution in double precision). Both save and load PNG files.
//
// A bitmap owns its pixels: Height() rows, each padded to a multiple of 4 bytes and the padding
// zero. Rows lie top to bottom in memory (Stride() > 0) or bottom to top (RowOrder::BottomUp,
// Stride() < 0); Scan0() is the top row either way, and row y lies at Scan0() + y x Stride().
// Pixel layouts are those of the formats' names (24-bit GDI rows are blue, green, red; 32-bit ARGB
// rows blue, green, red, alpha; 16-bit samples little-endian; indexed pixels fill a byte from its
// most significant bit on). Plain values; not synchronised.
#pragma once

#include "binding/KelvaneApi.h"
#include "core/Color.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <vector>

namespace Kelvane {

// The most pixels a bitmap of either family holds: 2^28 (16384 x 16384). A page that costs a few
// kilobytes on disk (a 20000 x 20000 G4 page) would otherwise become a bitmap of hundreds of
// megabytes by one call; larger pages are read in regions (KelmPageWrapper::GetRegion).
inline constexpr int64_t kMaxBitmapPixels = int64_t{1} << 28;

// Refuses a bitmap size that is negative or holds more than kMaxBitmapPixels pixels (ArgumentError
// naming the size and the limit).
KELVANE_API void CheckBitmapSize(int32_t width, int32_t height);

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
    Rgba64,
};

// How rows lie in a bitmap's memory.
enum class RowOrder { TopDown, BottomUp };

// The access a lock asks for.
enum class ImageLockMode : int32_t { ReadOnly = 1, WriteOnly = 2, ReadWrite = 3 };

// The pixel memory of a locked bitmap: row y at Scan0 + y x Stride.
struct BitmapData {
    uint8_t* Scan0 = nullptr;
    int32_t Stride = 0;
    int32_t Width = 0;
    int32_t Height = 0;
};

// The palette of a bitmap source. The predefined grey palettes are single objects: a bitmap that
// uses them is told apart from one with an equal palette of its own by the object's identity.
class KELVANE_API BitmapPalette {
public:
    explicit BitmapPalette(std::vector<Color> colors) noexcept : m_Colors(std::move(colors)) {}
    const std::vector<Color>& Colors() const noexcept { return m_Colors; }

    // 16 and 256 opaque greys from black to white.
    static const std::shared_ptr<const BitmapPalette>& Gray16();
    static const std::shared_ptr<const BitmapPalette>& Gray256();
    // True for the very objects Gray16() and Gray256() (not for equal palettes of their own).
    static bool IsPredefinedGray(const BitmapPalette* palette);

private:
    std::vector<Color> m_Colors;
};

// Bits per pixel of a format.
KELVANE_API int32_t BitsPerPixel(PixelFormat format);
KELVANE_API int32_t BitsPerPixel(PixelFormats format);

// A bitmap of the GDI family.
class KELVANE_API Bitmap {
public:
    // A bitmap of zero pixels at 96 dots per inch. Throws ArgumentError for a negative size, an
    // unknown format or more than INT32_MAX bytes of pixels.
    Bitmap(int32_t width, int32_t height, PixelFormat format, RowOrder rowOrder = RowOrder::TopDown);

    int32_t Width() const noexcept { return m_Width; }
    int32_t Height() const noexcept { return m_Height; }
    PixelFormat GetPixelFormat() const noexcept { return m_Format; }
    // Bytes from one row to the next; negative for bottom-up rows.
    int32_t Stride() const noexcept { return m_Stride; }
    // The whole pixel memory, in memory order.
    std::span<uint8_t> Pixels() noexcept { return m_Pixels; }
    std::span<const uint8_t> Pixels() const noexcept { return m_Pixels; }
    // The top row.
    uint8_t* Scan0() noexcept;
    const uint8_t* Scan0() const noexcept;

    // Indexed bitmaps start with a palette of 2^bits greys from black to white, flags 0.
    const ColorPalette& Palette() const noexcept { return m_Palette; }
    void SetPalette(ColorPalette palette) { m_Palette = std::move(palette); }

    float HorizontalResolution() const noexcept { return m_XResolution; }
    float VerticalResolution() const noexcept { return m_YResolution; }
    void SetResolution(float x, float y) noexcept {
        m_XResolution = x;
        m_YResolution = y;
    }

    // Pins the pixels for direct access in the bitmap's own format. Throws ArgumentError for
    // another format and InvalidOperationError while the bitmap is locked already.
    BitmapData LockBits(ImageLockMode mode, PixelFormat format);
    // Throws InvalidOperationError when the bitmap is not locked.
    void UnlockBits(const BitmapData& data);

    // Writes a PNG file: indexed formats with their palette, 16-bit grey and 48-bit colour with
    // 16-bit samples, 32-bit formats as RGBA. Throws ArgumentError for a 32bpp pre-multiplied
    // bitmap and OperatingSystemError / KelException when the file cannot be written.
    void SavePng(const std::filesystem::path& path) const;
    // Reads a PNG file: palettes of 1, 4 and 8 bits (2 bits become 8), grey as 8-bit indexed with
    // a grey-scale palette (16-bit grey kept), colour as 24 or 48 bits, colour with alpha as
    // 32-bit ARGB; the resolution of the file, else 96.
    static Bitmap LoadPng(const std::filesystem::path& path);

private:
    int32_t m_Width;
    int32_t m_Height;
    PixelFormat m_Format;
    int32_t m_Stride;
    std::vector<uint8_t> m_Pixels;
    ColorPalette m_Palette;
    float m_XResolution = 96.0F;
    float m_YResolution = 96.0F;
    bool m_Locked = false;
};

// A bitmap of the bitmap-source family.
class KELVANE_API BitmapSource {
public:
    // Same rules as Bitmap. `palette` is for the indexed formats; the resolution is in dots per
    // inch.
    BitmapSource(int32_t width, int32_t height, PixelFormats format,
                 std::shared_ptr<const BitmapPalette> palette = nullptr, double dpiX = 96.0, double dpiY = 96.0,
                 RowOrder rowOrder = RowOrder::TopDown);

    int32_t PixelWidth() const noexcept { return m_Width; }
    int32_t PixelHeight() const noexcept { return m_Height; }
    PixelFormats Format() const noexcept { return m_Format; }
    double DpiX() const noexcept { return m_DpiX; }
    double DpiY() const noexcept { return m_DpiY; }
    // The bytes from one row to the next (the back-buffer stride); negative for bottom-up rows.
    int32_t Stride() const noexcept { return m_Stride; }
    std::span<uint8_t> Pixels() noexcept { return m_Pixels; }
    std::span<const uint8_t> Pixels() const noexcept { return m_Pixels; }
    // The top row (the back buffer).
    uint8_t* BackBuffer() noexcept;
    const uint8_t* BackBuffer() const noexcept;
    // None for a bitmap without palette.
    const BitmapPalette* Palette() const noexcept { return m_Palette.get(); }
    const std::shared_ptr<const BitmapPalette>& SharedPalette() const noexcept { return m_Palette; }

    // This bitmap's pixels in `format`, which must be Gray8 for a Gray16 bitmap or Rgb24 for an
    // Rgba64 one (the high byte of each sample; alpha dropped). Throws ArgumentError otherwise.
    BitmapSource ConvertedTo(PixelFormats format) const;

    // As Bitmap::SavePng / LoadPng; grey PNGs load as Gray8 / Gray16, colour as Rgb24 / Rgb48,
    // colour with alpha as Bgra32 / Rgba64, palettes as Indexed1 / 4 / 8 with their colours.
    void SavePng(const std::filesystem::path& path) const;
    static BitmapSource LoadPng(const std::filesystem::path& path);

private:
    int32_t m_Width;
    int32_t m_Height;
    PixelFormats m_Format;
    int32_t m_Stride;
    std::vector<uint8_t> m_Pixels;
    std::shared_ptr<const BitmapPalette> m_Palette;
    double m_DpiX;
    double m_DpiY;
};

}  // namespace Kelvane
