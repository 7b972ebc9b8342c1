/*
 * Draws the small RGBA picture for the area dialog. A page renderer works at three times the shown
 * resolution, each 3 x 3 block of its pixels is averaged into one preview pixel, and the result is
 * written to the centre of a grey, opaque field. The page and area rectangles are then derived
 * from the same resolution, so they line up with the pixels.
 */
#include "AreaPreview.h"

#include <algorithm>

namespace virtualscanner {
namespace {

constexpr int32_t kOversampling = 3;
constexpr uint8_t kFieldGrey = 0xD8;

}  // namespace

AreaPreview RenderAreaPreview(const ImageSettings& settings) {
    AreaPreview preview;
    preview.pixels.assign(static_cast<size_t>(AreaPreview::kWidth) * AreaPreview::kHeight * 4, kFieldGrey);
    for (size_t alpha = 3; alpha < preview.pixels.size(); alpha += 4) preview.pixels[alpha] = 0xFF;

    // The largest whole resolution at which the page fits the field.
    const PageExtent page = settings.page;
    // The smaller quotient keeps both sides inside the field: a page of 8500 x 11000 mils gives
    // min(20, 21) = 20 dpi, so 170 x 220 pixels. The floor of 1 is for pages wider than 170 inches
    // or taller than 240, whose quotient is 0.
    const int32_t dpi =
        std::max(1, std::min(AreaPreview::kWidth * 1000 / page.width, AreaPreview::kHeight * 1000 / page.height));
    const int32_t fine = dpi * kOversampling;
    PageRenderer renderer(std::max(kOversampling, MilsToPixels(page.width, fine)),
                          std::max(kOversampling, MilsToPixels(page.height, fine)), ColorMode::Rgb24, {fine, fine}, 1,
                          PageSide::Front,
                          PageOptions{std::nullopt, settings.brightness, settings.contrast, settings.realism});
    // The cap keeps the writes below inside the field when the floor of 1 dpi makes the page
    // larger than it.
    const int32_t width = std::min(renderer.Width() / kOversampling, AreaPreview::kWidth);
    const int32_t height = std::min(renderer.Height() / kOversampling, AreaPreview::kHeight);
    const int32_t left = (AreaPreview::kWidth - width) / 2;
    const int32_t top = (AreaPreview::kHeight - height) / 2;

    std::vector<uint8_t> row(renderer.RowBytes());
    std::vector<uint32_t> sums(static_cast<size_t>(width) * 3);
    for (int32_t y = 0; y < height; ++y) {
        std::fill(sums.begin(), sums.end(), 0U);
        for (int32_t k = 0; k < kOversampling; ++k) {
            renderer.RenderRow(y * kOversampling + k, row);
            for (size_t i = 0; i < sums.size(); ++i) {
                const size_t x = i / 3, channel = i % 3;
                for (size_t j = 0; j < kOversampling; ++j) sums[i] += row[(x * kOversampling + j) * 3 + channel];
            }
        }
        uint8_t* out = preview.pixels.data() +
                       (static_cast<size_t>(top + y) * AreaPreview::kWidth + static_cast<size_t>(left)) * 4;
        for (size_t i = 0; i < sums.size(); ++i) {
            // The index steps over alpha: sample 4, the green of pixel 1, goes to byte 5.
            out[i / 3 * 4 + i % 3] = static_cast<uint8_t>(sums[i] / (kOversampling * kOversampling));
        }
    }

    preview.pageRect = {left, top, width, height};
    const AreaMils& area = settings.area;
    // Holding the corner on the page's last pixel at most leaves the clamps below a valid range, 1
    // .. 1 at worst.
    const int32_t areaLeft = std::min(MilsToPixels(area.left, dpi), width - 1);
    const int32_t areaTop = std::min(MilsToPixels(area.top, dpi), height - 1);
    preview.areaRect = {left + areaLeft, top + areaTop, std::clamp(MilsToPixels(area.width, dpi), 1, width - areaLeft),
                        std::clamp(MilsToPixels(area.height, dpi), 1, height - areaTop)};
    return preview;
}

}  // namespace virtualscanner
