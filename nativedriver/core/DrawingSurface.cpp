/*
 * Draws clipped, unblended rectangles into RGBA memory. Both constructors check the size and end
 * with m_Pixels spanning the memory, so the drawing code does not care who owns it. SetPixel,
 * Clear and both rectangle methods all write through FillEdges, the one place that clips.
 */
#include "core/DrawingSurface.h"

#include "core/Exceptions.h"

#include <fmt/format.h>

#include <algorithm>

namespace Kelvane {

namespace {

// Checks the size and returns the bytes of one row without padding; the limit of 536870911 pixels
// keeps width * 4 within int32_t.
int32_t RowBytes(int32_t width, int32_t height) {
    if (width < 0 || height < 0)
        throw ArgumentError(fmt::format("size: a drawing surface of {0} x {1} pixels", width, height));
    if (width > INT32_MAX / 4) throw ArgumentError(fmt::format("width: {0} pixels are too many", width));
    return width * 4;
}

}  // namespace

// m_Owned is initialised first, so RowBytes has rejected a bad size before m_Stride multiplies the
// width. m_Pixels views m_Owned and relies on that vector never being resized.
DrawingSurface::DrawingSurface(int32_t width, int32_t height, Color background)
    : m_Owned(static_cast<size_t>(RowBytes(width, height)) * static_cast<size_t>(height)),
      m_Pixels(m_Owned),
      m_Width(width),
      m_Height(height),
      m_Stride(width * 4) {
    Clear(background);
}

DrawingSurface::DrawingSurface(std::span<uint8_t> pixels, int32_t width, int32_t height, int32_t stride)
    : m_Pixels(pixels), m_Width(width), m_Height(height), m_Stride(stride) {
    const int32_t rowBytes = RowBytes(width, height);
    // A larger stride is allowed; the padding after each row is never written. For 3 x 2 pixels at
    // stride 16, 16 + 12 = 28 bytes are enough.
    if (stride < rowBytes)
        throw ArgumentError(fmt::format("stride: {0} bytes do not hold a row of {1} pixels", stride, width));
    // The last row needs only its pixels, not a whole stride.
    const size_t needed =
        height == 0 ? 0 : static_cast<size_t>(stride) * static_cast<size_t>(height - 1) + static_cast<size_t>(rowBytes);
    if (pixels.size() < needed)
        throw ArgumentError(
            fmt::format("pixels: {0} bytes do not hold {1} rows of stride {2}", pixels.size(), height, stride));
}

Color DrawingSurface::GetPixel(int32_t x, int32_t y) const noexcept {
    if (x < 0 || y < 0 || x >= m_Width || y >= m_Height) return Color();
    const uint8_t* pixel =
        &m_Pixels[static_cast<size_t>(y) * static_cast<size_t>(m_Stride) + static_cast<size_t>(x) * 4];
    // Memory holds red, green, blue, alpha, while FromArgb takes alpha first.
    return Color::FromArgb(pixel[3], pixel[0], pixel[1], pixel[2]);
}

void DrawingSurface::SetPixel(int32_t x, int32_t y, Color color) noexcept {
    FillRectangle(color, Rectangle(x, y, 1, 1));
}

void DrawingSurface::Clear(Color color) noexcept { FillRectangle(color, Rectangle(0, 0, m_Width, m_Height)); }

void DrawingSurface::FillRectangle(Color color, const Rectangle& rect) noexcept {
    // Widened before adding, as X + Width can exceed int32_t.
    const int64_t left = rect.X(), top = rect.Y();
    FillEdges(color, left, top, left + rect.Width(), top + rect.Height());
}

// Draws four one-pixel strips, top, bottom, left and right. They overlap at the corners, which is
// harmless because drawing overwrites.
void DrawingSurface::DrawRectangle(Color color, const Rectangle& rect) noexcept {
    if (rect.Width() <= 0 || rect.Height() <= 0) return;
    const int64_t left = rect.X(), top = rect.Y();
    const int64_t right = left + rect.Width(), bottom = top + rect.Height();
    FillEdges(color, left, top, right, top + 1);
    FillEdges(color, left, bottom - 1, right, bottom);
    FillEdges(color, left, top, left + 1, bottom);
    FillEdges(color, right - 1, top, right, bottom);
}

// Edges in 64 bits, clipped here: a rectangle far outside the surface must not wrap into it.
void DrawingSurface::FillEdges(Color color, int64_t left, int64_t top, int64_t right, int64_t bottom) noexcept {
    // Clipping can leave right <= left or bottom <= top; the loops then draw nothing, which also
    // covers negative sizes. On a surface 4 wide, edges -2 to 3 become 0 to 3.
    left = std::max<int64_t>(left, 0);
    top = std::max<int64_t>(top, 0);
    right = std::min<int64_t>(right, m_Width);
    bottom = std::min<int64_t>(bottom, m_Height);
    const uint8_t rgba[4] = {color.R(), color.G(), color.B(), color.A()};
    for (int64_t y = top; y < bottom; ++y) {
        uint8_t* row = m_Pixels.data() + y * m_Stride;
        for (int64_t x = left; x < right; ++x) std::copy(rgba, rgba + 4, row + x * 4);
    }
}

}  // namespace Kelvane
