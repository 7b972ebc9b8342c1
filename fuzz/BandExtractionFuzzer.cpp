// Region extraction from hostile settings: a small page of a fuzzed format and size is filled from
// the input, then a fuzzed rectangle of it is extracted under fuzzed orientation, scales, scaling
// flags, curves, inversion, dithering and threshold into a fuzzed output format, once whole and
// once in bands of a fuzzed height. The output buffers are exactly as large as the rows asked
// for, so a write past them is caught; the bands must give the same bytes as the whole call.
// With a palette code the extraction fills a palette instead.
#include "FuzzSupport.h"

#include <kelmdln/kelmdln.h>

#include <algorithm>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

struct PageKind {
    int32_t samples, bits, photometric;
};
constexpr PageKind kPageKinds[] = {{1, 1, KELM_PHOTOMETRIC_WHITE_IS_ZERO},
                                   {1, 1, KELM_PHOTOMETRIC_BLACK_IS_ZERO},
                                   {1, 4, KELM_PHOTOMETRIC_BLACK_IS_ZERO},
                                   {1, 8, KELM_PHOTOMETRIC_WHITE_IS_ZERO},
                                   {1, 16, KELM_PHOTOMETRIC_BLACK_IS_ZERO},
                                   {1, 4, KELM_PHOTOMETRIC_PALETTE},
                                   {1, 8, KELM_PHOTOMETRIC_PALETTE},
                                   {3, 4, KELM_PHOTOMETRIC_RGB},
                                   {3, 8, KELM_PHOTOMETRIC_BGR},
                                   {3, 16, KELM_PHOTOMETRIC_RGB},
                                   {4, 8, KELM_PHOTOMETRIC_ABGR},
                                   {4, 16, KELM_PHOTOMETRIC_RGB}};

struct OutputKind {
    int32_t code, samples, bits;  // samples and bits give the packed row length
};
constexpr OutputKind kOutputKinds[] = {
    {KELM_FORMAT_BILEVEL, 1, 1},  {KELM_FORMAT_GRAY4, 1, 4},  {KELM_FORMAT_GRAY8, 1, 8}, {KELM_FORMAT_PALETTE4, 1, 4},
    {KELM_FORMAT_PALETTE8, 1, 8}, {KELM_FORMAT_RGB12, 3, 4},  {KELM_FORMAT_BGR12, 3, 4}, {KELM_FORMAT_RGB24, 3, 8},
    {KELM_FORMAT_BGR24, 3, 8},    {KELM_FORMAT_ARGB32, 4, 8}, {KELM_FORMAT_ABGR32, 4, 8}};

constexpr int32_t kMaxSide = 64;                  // page sides
constexpr int64_t kMaxOutputPixels = 256 * 1024;  // keeps each input fast

// The settings of the input: every value as it comes, so that refusals are exercised too.
struct Settings {
    uint8_t orientation, scalingFlags, invert, dither, thresholdType, thresholdMode;
    uint16_t scaleXNumerator, scaleXDenominator, scaleYNumerator, scaleYDenominator;
    uint8_t contrast, brightness, overscanWhite;
};

template <int32_t (*Free)(int32_t)>
struct Handle {
    int32_t value = 0;
    Handle() = default;
    Handle(const Handle&) = delete;
    Handle& operator=(const Handle&) = delete;
    ~Handle() {
        if (value != 0 && Free(value) < 0) __builtin_trap();  // a handle the library gave must free
    }
};

void ApplySettings(int32_t settings, const Settings& s) {
    int32_t scaleX = 0, scaleY = 0;
    (void)KelmPackRational(s.scaleXNumerator, s.scaleXDenominator, &scaleX);
    (void)KelmPackRational(s.scaleYNumerator, s.scaleYDenominator, &scaleY);
    // Refused values leave the block as it was; that is part of what is fuzzed.
    (void)KelmSettingsSet(settings, TAG_ORIENTATION, 0, 1, s.orientation % 10);
    (void)KelmSettingsSet(settings, TAG_SCALE_X, 0, 1, scaleX);
    (void)KelmSettingsSet(settings, TAG_SCALE_Y, 0, 1, scaleY);
    (void)KelmSettingsSet(settings, TAG_SCALING_EX, 0, 1,
                          (s.scalingFlags & 1) != 0 ? int32_t{TAG_SCALING_SMOOTHING} : int32_t{s.scalingFlags});
    (void)KelmSettingsSet(settings, TAG_INVERT, 0, 1, s.invert & 1);
    (void)KelmSettingsSet(settings, TAG_DITHER, 0, 1, s.dither & 1);
    (void)KelmSettingsSet(settings, TAG_KELM_THRESHOLDTYPE, 0, 1, s.thresholdType % 5);
    (void)KelmSettingsSet(settings, TAG_KELM_THRESHOLDMODE, 0, 1, s.thresholdMode);
    (void)KelmSettingsSet(settings, TAG_CONTRAST, 0, 1, s.contrast);
    (void)KelmSettingsSet(settings, TAG_BRIGHTNESS, 0, 1, s.brightness);
    (void)KelmSettingsSet(settings, TAG_OVERSCAN, 0, 1, s.overscanWhite & 1);
}

// A complete page of the kind, its rows taken from `pixels` over and over.
bool MakePage(int32_t page, const PageKind& kind, int32_t width, int32_t height, kelfuzz::InputReader& input) {
    if (KelmPageSet(page, KELM_PAGE_WIDTH, width) < 0 ||
        KelmPageSet(page, KELM_PAGE_SAMPLES_PER_PIXEL, kind.samples) < 0 ||
        KelmPageSet(page, KELM_PAGE_BITS_PER_SAMPLE, kind.bits) < 0 ||
        KelmPageSet(page, KELM_PAGE_PHOTOMETRIC, kind.photometric) < 0)
        __builtin_trap();  // valid values, all of them
    if (kind.photometric == KELM_PHOTOMETRIC_PALETTE) {
        const int32_t colors = 1 + input.Take<uint8_t>() % (1 << kind.bits);
        std::vector<uint16_t> map(3 * size_t(colors));
        for (uint16_t& entry : map) entry = input.Take<uint16_t>();
        if (KelmPageSetMany(page, TAG_COLORMAP, int32_t(map.size()), map.data()) < 0) __builtin_trap();
    }
    int64_t rowBytes = 0;
    if (KelmFormatBytesPerLine(kind.samples, kind.bits, width, &rowBytes) < 0) __builtin_trap();
    std::vector<uint8_t> rows(size_t(rowBytes) * size_t(height));
    for (uint8_t& byte : rows) byte = input.Take<uint8_t>();
    if (KelmPageStore(page, rows.data(), uint32_t(rows.size())) < 0 || KelmPageEnd(page) < 0) __builtin_trap();
    return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static const bool initialised = KelmInitialize() >= 0;
    if (!initialised) __builtin_trap();
    kelfuzz::InputReader input(data, size);
    const PageKind& kind = kPageKinds[input.Take<uint8_t>() % std::size(kPageKinds)];
    const OutputKind& output = kOutputKinds[input.Take<uint8_t>() % std::size(kOutputKinds)];
    const int32_t width = 1 + input.Take<uint8_t>() % kMaxSide;
    const int32_t height = 1 + input.Take<uint8_t>() % kMaxSide;
    const auto settingsValues = input.Take<Settings>();
    RECT rect{input.Take<int16_t>(), input.Take<int16_t>(), 0, 0};
    rect.right = rect.left + input.Take<int16_t>();
    rect.bottom = rect.top + input.Take<int16_t>();
    const int32_t bandRows = 1 + input.Take<uint8_t>();
    const uint8_t lineMode = input.Take<uint8_t>();  // packed, padded or bottom-up rows
    const bool fillPalette = (input.Take<uint8_t>() & 0x0F) == 0;

    Handle<KelmPageFree> page;
    Handle<KelmSettingsFree> settings;
    if (KelmPageNew(&page.value) < 0 || KelmSettingsNew(&settings.value, 1) < 0) __builtin_trap();
    MakePage(page.value, kind, width, height, input);
    ApplySettings(settings.value, settingsValues);

    if (fillPalette) {
        Handle<KelmPaletteRelease> palette;
        if (KelmPaletteNew(0, &palette.value) < 0) __builtin_trap();
        (void)KelmRectGetEx(page.value, settings.value, 0, nullptr, nullptr, 0, 0,
                            palette.value | output.code | KELM_COLOR_FILLPALETTE);
        return 0;
    }

    const int64_t outWidth = int64_t{rect.right} - rect.left, outHeight = int64_t{rect.bottom} - rect.top;
    if (outWidth <= 0 || outHeight <= 0 || outWidth * outHeight > kMaxOutputPixels) {
        // Empty, inverted and large rectangles: whatever the answer, no write past one byte.
        uint8_t none[1] = {0x5A};
        (void)KelmRectGetEx(page.value, settings.value, 0, &rect, none, 1, 0, output.code);
        return 0;
    }
    int64_t packed = 0;
    if (KelmFormatBytesPerLine(output.samples, output.bits, int32_t(outWidth), &packed) < 0) __builtin_trap();
    const int32_t padding = lineMode % 3 == 1 ? 1 + lineMode % 7 : 0;
    const int64_t line = packed + padding;
    const bool bottomUp = lineMode % 3 == 2;
    const int32_t invert = (lineMode >> 4) & 1;

    // Rows at `line` apart from the buffer's start (or its last row when bottom-up).
    auto extract = [&](const RECT& area, std::vector<uint8_t>& buffer) {
        const int64_t rows = int64_t{area.bottom} - area.top;
        buffer.assign(size_t(line * (rows - 1) + packed), 0xA5);
        uint8_t* first = bottomUp ? buffer.data() + line * (rows - 1) : buffer.data();
        const int32_t stride = bottomUp ? -int32_t(line) : padding == 0 && (lineMode & 0x40) != 0 ? 0 : int32_t(line);
        return KelmRectGetEx(page.value, settings.value, 0, &area, first, stride, invert, output.code);
    };
    std::vector<uint8_t> whole;
    const int32_t wholeCode = extract(rect, whole);

    std::vector<uint8_t> band;
    for (int32_t top = rect.top; top < rect.bottom; top += bandRows) {
        const RECT area{rect.left, top, rect.right, std::min(rect.bottom, top + bandRows)};
        const int32_t bandCode = extract(area, band);
        if ((bandCode < 0) != (wholeCode < 0)) __builtin_trap();  // a band fails exactly when the whole does
        if (bandCode < 0) break;
        // Each band's rows are the whole call's rows at the same place, in the order of the rows.
        const int64_t rows = int64_t{area.bottom} - area.top;
        for (int64_t r = 0; r < rows; ++r) {
            const int64_t wholeRow = bottomUp ? (outHeight - 1 - (top - rect.top + r)) : top - rect.top + r;
            const int64_t bandRow = bottomUp ? rows - 1 - r : r;
            if (std::memcmp(whole.data() + wholeRow * line, band.data() + bandRow * line, size_t(packed)) != 0)
                __builtin_trap();
        }
    }
    return 0;
}
