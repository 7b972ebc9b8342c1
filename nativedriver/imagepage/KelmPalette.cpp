/*
 * Obtains the colours of a page's palette through a native palette object that the image-page
 * library fills. The static factory creates the object, requests the fill by an extraction call
 * without a pixel buffer, then has the entries read back and narrowed to 8 bits per channel.
 * RetVal raises native failures as exceptions, so the caller receives no half-filled palette.
 */
#include "imagepage/KelmPalette.h"

#include "binding/RetVal.h"
#include "core/Exceptions.h"
#include "imagepage/KelmPageWrapper.h"
#include "imagepage/KelmSettings.h"

#include <algorithm>

namespace Kelvane {

using Drivers::RetVal;
using Native::kelmdln;
using PaletteTag = KelmPalette::KelmDln::TagId;

static_assert(static_cast<int32_t>(PaletteTag::KELMPALT_NUMCOLORS) == KELMPALT_NUMCOLORS &&
                  static_cast<int32_t>(PaletteTag::COLOR_FILLPALETTE) == KELM_COLOR_FILLPALETTE,
              "the palette constants are the library's");

KelmPalette::KelmPalette(std::vector<Color> colors) noexcept : m_Colors(std::move(colors)) {}

KelmPalette::KelmPalette() {
    RetVal{kelmdln().KelmPaletteNew(0, m_Palette.Out())};
    // Handle 0 in an extraction format asks for pixels instead of a palette fill.
    if (m_Palette.Get() == 0) RetVal{KEL_ERR_HANDLE};
}

KelmPalette::~KelmPalette() = default;
KelmPalette::KelmPalette(KelmPalette&&) noexcept = default;
KelmPalette& KelmPalette::operator=(KelmPalette&&) noexcept = default;

std::unique_ptr<KelmPalette> KelmPalette::PaletteFromKelmPage(const KelmPageWrapper* kelmPage,
                                                              const ColorFormat& colorFormat,
                                                              const KelmSettings& settings) {
    if (kelmPage == nullptr) throw ArgumentNullError("kelmPage");
    // One palette side is enough: a palette page requested in a grey format goes on, and so does a
    // grey page requested in a palette format.
    if (kelmPage->Photometric() != KelPhotometric::Palette &&
        (colorFormat.IsEmpty() || colorFormat.Photometric() != KelPhotometric::Palette)) {
        return nullptr;
    }

    auto palette = std::make_unique<KelmPalette>();
    RECT rect{};
    if (kelmPage->BitsPerSample() == 1 && kelmPage->SamplesPerPixel() == 1) rect.bottom = 1;
    const ColorFormat format = colorFormat.IsEmpty() ? kelmPage->PageColorFormat() : colorFormat;
    bool invertUnused = false;
    const int32_t code = KelmPageWrapper::ColorFormatOfPage(format, invertUnused);
    // Handle, format code and flag share one 32-bit value, so the handle must not use the bits of
    // the other two; the or would merge them.
    const int32_t fill = palette->PaletteHandle() | code | static_cast<int32_t>(PaletteTag::COLOR_FILLPALETTE);
    RetVal{
        kelmdln().KelmRectGetEx(kelmPage->KelmPageHandle(), settings.SettingsHandle(), 0, &rect, nullptr, 0, 0, fill)};
    palette->UpdateColorsFromPaletteHandle();
    return palette;
}

void KelmPalette::UpdateColorsFromPaletteHandle() {
    int32_t reported = 0;
    RetVal{kelmdln().KelmPaletteGet(m_Palette.Get(), static_cast<int32_t>(PaletteTag::KELMPALT_NUMCOLORS), &reported)};
    // Bounds the buffers below: a negative count becomes 0, and 70000 becomes 65536.
    const int32_t count = std::clamp<int32_t>(reported, 0, KELM_MAX_PALETTE_COLORS);
    const auto n = static_cast<size_t>(count);

    // Filled aside and moved in last, so a failing native call leaves the earlier colours in
    // place; a count of 0 empties them.
    std::vector<Color> colors;
    if (n > 0) {
        std::vector<uint16_t> entries(3 * n);
        RetVal{kelmdln().KelmPaletteGetColors(m_Palette.Get(), 0, count, entries.data())};
        std::vector<uint8_t> rgb(3 * n);
        RetVal{kelmdln().KelmPaletteConvertFromTiff(count, entries.data(), rgb.data())};
        colors.reserve(n);
        for (size_t i = 0; i < n; ++i) colors.push_back(Color::FromArgb(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]));
    }
    m_Colors = std::move(colors);
}

void KelmPalette::Release() noexcept {
    m_Colors.clear();
    // The result of the release is not examined.
    (void)m_Palette.Reset();
}

}  // namespace Kelvane
