// A decoded page: its layout, what is known about it and its pixel rows.
//
// Rows are packed without padding, top to bottom: BytesPerRow() = ceil(width * bits per pixel / 8).
// Samples of fewer than 8 bits fill a byte from its most significant bit on; the bits of a row's
// last byte past its last pixel have no meaning. Colour samples are in the order red, green, blue.
// The formats a page can hold are the bilevel and grey formats of 1, 4 and 8 bits with either
// photometric interpretation (BlackWhite0/1, Gray4White0/1, Gray8White0/1) and 24-bit Rgb.
//
// A page handed on by a collector is not changed by it afterwards. Not synchronised: share a page
// between threads only while nobody changes it.
#pragma once

#include "core/CoreApi.h"

#include "core/ColorFormat.h"
#include "core/ITag.h"
#include "core/Rational.h"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <vector>

namespace Kelvane {

// The side of a sheet that a page shows; the numbers of the page-side tag.
enum class SheetSide : int32_t {
    Front = 0,
    Back = 1,
};

class KELCORE_API PageImage {
public:
    // Bounds that keep a page's size computable and its memory within reason; the error of a page
    // beyond them names the value and the bound.
    static constexpr int32_t MaxDimension = 1 << 20;  // pixels per row and rows
    static constexpr size_t MaxBytes = size_t{1} << 31;

    static bool IsSupported(ColorFormat format) noexcept;
    // The bytes of one row. Throws ArgumentError for an unsupported format or a width outside
    // 1..MaxDimension.
    static size_t BytesPerRow(int32_t width, ColorFormat format);
    // The bytes of the whole page. Throws ArgumentError as BytesPerRow, for a height outside
    // 0..MaxDimension and for a page of more than MaxBytes.
    static size_t ByteSize(int32_t width, int32_t height, ColorFormat format);

    // A page that takes over `rows`, which must hold exactly ByteSize(width, height, format) bytes
    // (ArgumentError otherwise). A height of 0 is a page of which no row arrived.
    PageImage(int32_t width, int32_t height, ColorFormat format, std::vector<uint8_t> rows);

    int32_t Width() const noexcept { return m_Width; }
    int32_t Height() const noexcept { return m_Height; }
    ColorFormat Format() const noexcept { return m_Format; }
    size_t BytesPerRow() const noexcept { return m_BytesPerRow; }

    // All rows, and row `y` (ArgumentError outside 0..Height()-1).
    std::span<const uint8_t> Pixels() const noexcept { return m_Rows; }
    std::span<const uint8_t> Row(int32_t y) const;

    // Dots per inch; 0/1 when the page came without a resolution.
    Rational XResolution() const noexcept { return m_XResolution; }
    Rational YResolution() const noexcept { return m_YResolution; }
    void SetResolution(Rational x, Rational y) noexcept;

    SheetSide Side() const noexcept { return m_Side; }
    void SetSide(SheetSide side) noexcept { m_Side = side; }
    // 1 for the first sheet of the stack; 0 when the page came without a sheet number.
    int32_t SheetNumber() const noexcept { return m_SheetNumber; }
    void SetSheetNumber(int32_t sheet) noexcept { m_SheetNumber = sheet; }

    // The tags that arrived with the page, in the order of their first arrival.
    const std::vector<std::shared_ptr<ITag>>& Tags() const noexcept { return m_Tags; }
    void SetTags(std::vector<std::shared_ptr<ITag>> tags) { m_Tags = std::move(tags); }

    // False for a page whose data ended before its last row: it holds the whole rows that arrived.
    bool Complete() const noexcept { return m_Complete; }
    void SetComplete(bool complete) noexcept { m_Complete = complete; }

    // The CRC-32 (as zlib and PNG compute it) of Pixels(), to compare pages cheaply.
    uint32_t Checksum() const noexcept;

    // Writes the page as a PNG file: bilevel and grey pages as grey PNGs of the same bit depth (a
    // white-is-zero page inverted into PNG's black-is-zero), Rgb as 8-bit RGB; a known resolution
    // as the pHYs chunk. The file is written beside `path` and renamed over it when complete, so a
    // failure leaves any earlier file at `path` as it was and no partial file behind. Throws
    // ArgumentError for a page without rows or a path without a file name, OperatingSystemError
    // when the file cannot be written; both texts name the file.
    void SavePng(const std::filesystem::path& path) const;

private:
    int32_t m_Width;
    int32_t m_Height;
    ColorFormat m_Format;
    size_t m_BytesPerRow;
    std::vector<uint8_t> m_Rows;
    Rational m_XResolution{0, 1};
    Rational m_YResolution{0, 1};
    SheetSide m_Side = SheetSide::Front;
    int32_t m_SheetNumber = 0;
    std::vector<std::shared_ptr<ITag>> m_Tags;
    bool m_Complete = true;
};

}  // namespace Kelvane
