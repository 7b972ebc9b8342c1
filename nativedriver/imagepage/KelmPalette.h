// The colour table of a palette image: either read from a native page (a native palette object
// that the image-page library fills) or made from a plain colour array (a bitmap's palette).
//
// Colours are read once, when the palette is made from a page; they are opaque. A palette from a
// page owns its native object and releases it once (Release() or the destructor); a palette from
// colours has none. Release leaves an empty palette. Move-only; not synchronised.
#pragma once

#include "binding/KelvaneApi.h"
#include "core/Color.h"
#include "core/ColorFormat.h"
#include "imagepage/KelmHandle.h"

#include <cstdint>
#include <memory>
#include <vector>

namespace Kelvane {

class KelmPageWrapper;
class KelmSettings;

class KELVANE_API KelmPalette {
public:
    struct KelmDln {
        enum class TagId : int32_t {
            KELMPALT_NUMCOLORS = 1824,  // palette property: number of colours
            TAG_COLORMAP = 320,         // page tag of the colour map (TIFF ColorMap)
            // KELM_COLOR_FILLPALETTE of kelmdln.h (a macro there, so named apart here): the flag
            // of an extraction format that asks for a palette fill
            COLOR_FILLPALETTE = 0x80,
        };
    };

    // Keeps `colors`; no native object.
    explicit KelmPalette(std::vector<Color> colors) noexcept;
    // A native palette object without colours. Throws the mapped KelException when the library
    // makes none.
    KelmPalette();
    // Defined in the library, which alone reaches the native seam.
    ~KelmPalette();
    KelmPalette(KelmPalette&&) noexcept;
    KelmPalette& operator=(KelmPalette&&) noexcept;

    // The palette `kelmPage` shows in `colorFormat` (the page's own format when empty) under
    // `settings`, owned by the caller; none when neither the page nor a non-empty colorFormat has
    // the palette photometric. Throws ArgumentNullError("kelmPage") for no page.
    static std::unique_ptr<KelmPalette> PaletteFromKelmPage(const KelmPageWrapper* kelmPage,
                                                            const ColorFormat& colorFormat,
                                                            const KelmSettings& settings);

    const std::vector<Color>& Colors() const noexcept { return m_Colors; }
    int32_t ColorCount() const noexcept { return static_cast<int32_t>(m_Colors.size()); }
    // The native object, for the image-page classes; 0 for a palette from colours.
    int32_t PaletteHandle() const noexcept { return m_Palette.Get(); }

    // Reads the colours of the native object (at most 65536).
    void UpdateColorsFromPaletteHandle();

    // Forgets the colours and releases the native object; later calls do nothing.
    void Release() noexcept;

private:
    KelmHandle<&Native::KelmdlnNative::KelmPaletteRelease> m_Palette;
    std::vector<Color> m_Colors;
};

}  // namespace Kelvane
