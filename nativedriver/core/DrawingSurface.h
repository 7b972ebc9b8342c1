// An in-memory drawing surface: a canvas of RGBA pixels that a paint callback draws on, where other
// systems hand out a device context.
//
// Pixels are four bytes each, red, green, blue, alpha, rows top to bottom. A surface either owns
// its pixels or draws into memory that someone else owns (a view); the caller of the view
// constructor keeps that memory alive and in place while the surface is used. Drawing is clipped to
// the surface: coordinates outside it draw nothing. Drawing writes the colour as it is (no blending
// with what is there). Not synchronised: one thread draws at a time.
#pragma once

#include "core/CoreApi.h"

#include "core/Color.h"
#include "core/Rectangle.h"

#include <cstdint>
#include <span>
#include <vector>

namespace Kelvane {

class KELCORE_API DrawingSurface {
public:
    // An owned canvas of `width` x `height` pixels, filled with `background`. Throws ArgumentError for
    // a negative size.
    DrawingSurface(int32_t width, int32_t height, Color background = Color());
    // A view over `pixels`: rows of `stride` bytes (at least 4 x width), `height` rows. Throws
    // ArgumentError when the sizes do not fit `pixels`.
    DrawingSurface(std::span<uint8_t> pixels, int32_t width, int32_t height, int32_t stride);

    DrawingSurface(const DrawingSurface&) = delete;
    DrawingSurface& operator=(const DrawingSurface&) = delete;

    int32_t Width() const noexcept { return m_Width; }
    int32_t Height() const noexcept { return m_Height; }
    // Bytes from one row to the next.
    int32_t Stride() const noexcept { return m_Stride; }
    std::span<const uint8_t> Pixels() const noexcept { return m_Pixels; }

    // The pixel at (x, y) as a built (unnamed) colour; transparent black outside the surface.
    Color GetPixel(int32_t x, int32_t y) const noexcept;
    void SetPixel(int32_t x, int32_t y, Color color) noexcept;
    void Clear(Color color) noexcept;
    // Fills the rectangle.
    void FillRectangle(Color color, const Rectangle& rect) noexcept;
    // Draws the one-pixel outline just inside the rectangle.
    void DrawRectangle(Color color, const Rectangle& rect) noexcept;

private:
    void FillEdges(Color color, int64_t left, int64_t top, int64_t right, int64_t bottom) noexcept;

    std::vector<uint8_t> m_Owned;
    std::span<uint8_t> m_Pixels;
    int32_t m_Width;
    int32_t m_Height;
    int32_t m_Stride;
};

}  // namespace Kelvane
