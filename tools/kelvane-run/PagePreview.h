// The main job's page preview: one sheet scanned as a real scanner would see it (cream paper, light
// falling off towards the bottom right corner, sensor noise), taken into a native image page and
// rendered from there twice: a grey preview at a quarter of its size, and a bilevel page made with
// the adaptive threshold, which keeps text readable where the light is dim and a fixed level turns
// the paper black. Both are saved as PNG files beside the batch.
#pragma once

#include "core/PageImage.h"
#include "imagepage/Bitmaps.h"
#include "imagepage/KelmPageWrapper.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace Kelvane::Tools {

// The virtual scanner's realism settings (each 0..100, skew in tenths of a degree); all 0 is the
// perfect page. The same seed gives the same pixels.
struct PageRealism {
    int32_t paperTint = 0;
    int32_t unevenLight = 0;
    int32_t sensorNoise = 0;
    int32_t skew = 0;
    int32_t noiseSeed = 0;
};

// What the preview scans with: strong enough that a fixed threshold fails in the dark corner, and
// unskewed, so that the page lines up pixel for pixel with the perfect one.
inline constexpr PageRealism kScannedLook{
    .paperTint = 100, .unevenLight = 100, .sensorNoise = 60, .skew = 0, .noiseSeed = 18};

struct PreviewOptions {
    std::optional<std::string> model;  // none: the model configured for the driver
    int32_t resolution = 150;
    PageRealism realism = kScannedLook;
};

// The bilevel methods of the image-page runtime (its threshold types).
enum class ThresholdMethod : int32_t { Fixed = 1, Otsu = 2, Adaptive = 3 };

// Scans the front of one sheet from the virtual scanner in 8-bit grey with `options`. Raises the
// driver's error for a setting the model does not take.
std::shared_ptr<PageImage> ScanPreviewSheet(const PreviewOptions& options);

// A complete native page holding `page`'s pixels, format and resolution. Throws
// InvalidOperationError when the native page does not take every row.
KelmPageWrapper ImportPage(const PageImage& page);

// The page reduced by `divisor` on both axes, each pixel the mean of the pixels it covers, as 8-bit
// grey; the bitmap's resolution is the page's divided by `divisor`.
std::unique_ptr<BitmapSource> RenderGreyPreview(KelmPageWrapper& page, int32_t divisor);

// The page at full size as 1-bit black and white under `method`; `mode` is the method's parameter
// (the level of the fixed threshold, 100 k + 1 of the adaptive one; 0: the runtime's default).
std::unique_ptr<Bitmap> RenderBilevel(KelmPageWrapper& page, ThresholdMethod method, int32_t mode = 0);

struct PreviewFiles {
    std::filesystem::path preview;
    std::filesystem::path bilevel;
};

// Scans the preview sheet, writes folder/preview-1.png (the quarter-size grey preview) and
// folder/bilevel-1.png (the adaptive bilevel page), prints where they are to `out` and answers
// their paths.
PreviewFiles WritePagePreview(std::FILE* out, const PreviewOptions& options, const std::filesystem::path& folder);

}  // namespace Kelvane::Tools
