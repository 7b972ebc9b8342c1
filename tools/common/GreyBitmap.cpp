#include "GreyBitmap.h"

#include <algorithm>
#include <cstddef>
#include <utility>
#include <vector>

namespace Kelvane::Tools {

namespace {

// Whether the palette's colours are the greys from black to white (`rising`) or from white to
// black in even steps.
bool IsGreyRamp(const std::vector<Color>& colors, bool rising) {
    const size_t count = colors.size();
    if (count < 2) return false;
    for (size_t i = 0; i < count; ++i) {
        const size_t step = rising ? i : count - 1 - i;
        const auto grey = static_cast<uint8_t>(step * 255 / (count - 1));
        const Color& color = colors[i];
        if (color.R() != grey || color.G() != grey || color.B() != grey || color.A() != 255) return false;
    }
    return true;
}

}  // namespace

void MarkGreyRamp(Bitmap& bitmap) {
    ColorPalette palette = bitmap.Palette();
    if (IsGreyRamp(palette.Entries, false)) {
        const size_t rowBits =
            static_cast<size_t>(bitmap.Width()) * static_cast<size_t>(BitsPerPixel(bitmap.GetPixelFormat()));
        const size_t rowBytes = (rowBits + 7) / 8;
        // The bits past the last pixel stay 0, as a bitmap's padding is.
        const auto lastMask = static_cast<uint8_t>(rowBits % 8 == 0 ? 0xFF : 0xFF << (8 - rowBits % 8));
        for (int32_t y = 0; y < bitmap.Height(); ++y) {
            uint8_t* row = bitmap.Scan0() + static_cast<ptrdiff_t>(y) * bitmap.Stride();
            for (size_t i = 0; i < rowBytes; ++i) row[i] = static_cast<uint8_t>(~row[i]);
            if (rowBytes > 0) row[rowBytes - 1] &= lastMask;
        }
        std::reverse(palette.Entries.begin(), palette.Entries.end());
    }
    if (!IsGreyRamp(palette.Entries, true)) return;
    // Plain colours of the levels, as the PNG writer compares them (a named Black is another colour).
    for (Color& color : palette.Entries) color = Color::FromArgb(color.R(), color.G(), color.B());
    palette.Flags = static_cast<int32_t>(PaletteFlags::GrayScale);
    bitmap.SetPalette(std::move(palette));
}

}  // namespace Kelvane::Tools
