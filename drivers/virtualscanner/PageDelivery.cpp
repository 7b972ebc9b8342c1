/*
 * Sends one zone's image down the driver chain: page tags, start of data, then blocks of whole
 * packed rows. The zone's rectangle is worked out in one place, so the width and length announced
 * in the tags agree with the rows that the renderer produces. Rows come either from one block
 * buffer that is refilled for each send or from an image that the caller keeps between pages. The
 * first failure of the next driver ends the work and is returned as it came.
 */
#include "PageDelivery.h"

#include <algorithm>
#include <utility>
#include <vector>

#include <virtualscanner/virtualscanner_tags.h>
#include <kelsdk/kel_driver_sdk.h>

namespace virtualscanner {
namespace {

bool IsEndOfZone(int32_t code) { return KelIsPacked(code) && KelErrorNumber(code) == KEL_ERR_ENDZONE; }

// The page that `settings` scan, in pixels.
std::pair<int32_t, int32_t> PagePixels(const ImageSettings& settings) {
    // A tiny page at a low resolution could round to 0 pixels, which PageRenderer refuses.
    return {std::max(1, MilsToPixels(settings.page.width, settings.resolution.x)),
            std::max(1, MilsToPixels(settings.page.height, settings.resolution.y))};
}

// The part of that page that `settings` scan, in its pixels.
PixelWindow ScanWindow(const ImageSettings& settings) {
    // The corner is limited first, to the last pixel of the page, so that the clamps of width and
    // height have a range of at least 1 .. 1. An area of 8500 mils that starts at 1000 on an 8500
    // mil page is, at 200 dpi, 1700 pixels from pixel 200, cut to 1500. The window therefore lies
    // inside the page, as PageRenderer demands.
    const Resolution& dpi = settings.resolution;
    const auto [pageWidth, pageHeight] = PagePixels(settings);
    PixelWindow window;
    window.left = std::min(MilsToPixels(settings.area.left, dpi.x), pageWidth - 1);
    window.top = std::min(MilsToPixels(settings.area.top, dpi.y), pageHeight - 1);
    window.width = std::clamp(MilsToPixels(settings.area.width, dpi.x), 1, pageWidth - window.left);
    window.height = std::clamp(MilsToPixels(settings.area.height, dpi.y), 1, pageHeight - window.top);
    return window;
}

}  // namespace

int32_t SendPageTags(intptr_t drv, const ImageSettings& settings, const SheetSide& side) {
    const PixelWindow window = ScanWindow(settings);
    const int32_t bits = BitsPerSample(settings.mode);
    const int32_t samples = SamplesPerPixel(settings.mode);
    const auto sendLong = [drv](int32_t tag, intptr_t value, int32_t index = 0) {
        return KelDrvSendNext(drv, KEL_TAG_SET_LONG, KEL_TAG_PARAM(tag, index), value);
    };
    const auto sendRational = [drv](int32_t tag, int32_t dpi) {
        // The tag is sent as the address of this local, which is gone once the lambda returns.
        const RAT rational{dpi, 1};
        return KelDrvSendNext(drv, KEL_TAG_SET_RATIONAL, tag, reinterpret_cast<intptr_t>(&rational));
    };

    if (const int32_t code = sendLong(TAG_IMAGE_WIDTH, window.width); code < 0) return code;
    if (const int32_t code = sendLong(TAG_IMAGE_LENGTH, window.height); code < 0) return code;
    // Colour sends the length 3 ahead of the value 8 at index 0, 1 and 2; the other modes send a
    // single value at index 0.
    if (samples > 1) {
        if (const int32_t code = KelDrvSendNext(drv, KEL_TAG_SET_LENGTH, TAG_BITS_PER_SAMPLE, samples); code < 0)
            return code;
    }
    for (int32_t sample = 0; sample < samples; ++sample) {
        if (const int32_t code = sendLong(TAG_BITS_PER_SAMPLE, bits, sample); code < 0) return code;
    }
    if (const int32_t code = sendLong(TAG_PHOTOMETRIC, Photometric(settings.mode)); code < 0) return code;
    if (const int32_t code = sendLong(TAG_SAMPLES_PER_PIXEL, samples); code < 0) return code;
    if (const int32_t code = sendRational(TAG_X_RESOLUTION, settings.resolution.x); code < 0) return code;
    if (const int32_t code = sendRational(TAG_Y_RESOLUTION, settings.resolution.y); code < 0) return code;
    if (const int32_t code = sendLong(TAG_PAGE_SIDE, static_cast<intptr_t>(side.side)); code < 0) return code;
    if (const int32_t code = sendLong(TAG_SHEET_NUMBER, side.stackSheet); code < 0) return code;
    // This number counts from the paper last loaded, the one before it from the start of the
    // stack: sheet 3 that opens a new stack is sent as sheet number 1 and paper sheet 3.
    return sendLong(VS_PAGE_TAG_PAPER_SHEET, side.sheet);
}

int32_t DeliverPage(intptr_t drv, const ImageSettings& settings, const SheetSide& side, RepeatedContent* repeat) {
    const auto [pageWidth, pageHeight] = PagePixels(settings);
    const PixelWindow window = ScanWindow(settings);
    // The renderer is built before anything is sent: it throws on settings out of range, and the
    // next driver has then seen no part of the page.
    PageRenderer renderer(pageWidth, pageHeight, settings.mode, settings.resolution, side.sheet, side.side,
                          PageOptions{window, settings.brightness, settings.contrast, settings.realism});
    if (const int32_t code = SendPageTags(drv, settings, side); code < 0) return code;
    if (const int32_t code = KelDrvSendNext(drv, KEL_DRV_START_DATA, 0, 0); code < 0) return code;

    const size_t rowBytes = renderer.RowBytes();
    // 1700 colour pixels take 5100 bytes, so 12 rows make a block of 61200 bytes. A row of more
    // than 64 KiB divides to 0 and is raised to one row.
    const auto rowsPerBlock = static_cast<int32_t>(std::max<size_t>(1, kMaxDataBlock / rowBytes));
    const auto renderRows = [&](int32_t y, int32_t rows, uint8_t* into) {
        for (int32_t r = 0; r < rows; ++r)
            renderer.RenderRow(y + r, std::span<uint8_t>(into + static_cast<size_t>(r) * rowBytes, rowBytes));
    };

    std::vector<uint8_t> block;
    if (repeat != nullptr) {
        // Sheet and side are not part of the key, so later sides with equal settings show the
        // image first rendered, its printed sheet number included. A new setting that changes the
        // pixels must be added here, or stale rows are sent.
        const std::vector<int32_t> key{static_cast<int32_t>(settings.mode),
                                       settings.resolution.x,
                                       settings.resolution.y,
                                       window.left,
                                       window.top,
                                       window.width,
                                       window.height,
                                       settings.brightness,
                                       settings.contrast,
                                       settings.realism.paperTint,
                                       settings.realism.unevenLight,
                                       settings.realism.sensorNoise,
                                       settings.realism.skew,
                                       static_cast<int32_t>(settings.realism.seed)};
        if (repeat->settingsKey != key) {
            repeat->rows.resize(rowBytes * static_cast<size_t>(renderer.Height()));
            renderRows(0, renderer.Height(), repeat->rows.data());
            repeat->settingsKey = key;
        }
    } else {
        block.resize(rowBytes * static_cast<size_t>(std::min(rowsPerBlock, renderer.Height())));
    }
    for (int32_t y = 0; y < renderer.Height(); y += rowsPerBlock) {
        // The last block takes what is left: 2200 rows in blocks of 12 are 183 full blocks and one
        // of 4 rows.
        const int32_t rows = std::min(rowsPerBlock, renderer.Height() - y);
        uint8_t* bytes = repeat != nullptr ? repeat->rows.data() + static_cast<size_t>(y) * rowBytes : block.data();
        // The block buffer is overwritten for each block, so a receiver can rely on the bytes only
        // until the next one is rendered.
        if (repeat == nullptr) renderRows(y, rows, bytes);
        const int32_t code =
            KelDrvSendNext(drv, KEL_DRV_DATA, static_cast<intptr_t>(rowBytes * static_cast<size_t>(rows)),
                           reinterpret_cast<intptr_t>(bytes));
        // This test has to precede the next one, which would return a negative end-of-zone code as
        // a failure.
        if (IsEndOfZone(code)) return 0;
        if (code < 0) return code;
    }
    return 0;
}

}  // namespace virtualscanner
