// How the image-file library renders the pages of PDF documents it reads.
#pragma once

#include "core/CoreApi.h"

#include <cstdint>

namespace Kelvane {

// The colour of rendered PDF pages.
enum class KelPDFRendering : int32_t {
    Default = 0,  // the library's choice
    Color = 1,
    Gray = 2,
    BlackWhite = 3,
};

class KELCORE_API PDFRenderingSettings {
public:
    constexpr PDFRenderingSettings() noexcept = default;
    constexpr PDFRenderingSettings(KelPDFRendering rendering, int32_t resolution, bool detectPageResolution) noexcept
        : m_Rendering(rendering), m_Resolution(resolution), m_DetectPageResolution(detectPageResolution) {}

    constexpr KelPDFRendering Rendering() const noexcept { return m_Rendering; }
    constexpr void SetRendering(KelPDFRendering rendering) noexcept { m_Rendering = rendering; }
    // Dots per inch of the rendered pages.
    constexpr int32_t Resolution() const noexcept { return m_Resolution; }
    constexpr void SetResolution(int32_t resolution) noexcept { m_Resolution = resolution; }
    // Whether a page is rendered at the resolution of its own images instead of Resolution().
    constexpr bool DetectPageResolution() const noexcept { return m_DetectPageResolution; }
    constexpr void SetDetectPageResolution(bool detect) noexcept { m_DetectPageResolution = detect; }

    friend constexpr bool operator==(const PDFRenderingSettings&, const PDFRenderingSettings&) noexcept = default;

private:
    KelPDFRendering m_Rendering = KelPDFRendering::Default;
    int32_t m_Resolution = 0;
    bool m_DetectPageResolution = false;
};

}  // namespace Kelvane
