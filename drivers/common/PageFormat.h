// The format of the image that a processing driver receives or delivers in a zone, collected from
// the page tags of the driver before it and sent on as the page tags of what it delivers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include <keldfltn/keldfltn.h>

namespace kelprocessing {

// The longest row a processing driver accepts or produces: the page tags come from another
// module, and a row is what a driver holds in memory.
inline constexpr size_t kMaxRowBytes = 4 * 1024 * 1024;

struct PageFormat {
    int32_t width = 0;            // pixels per row; 0: not given
    int32_t height = 0;           // rows; 0: not given
    int32_t bitsPerSample = 0;    // 0: not given, -1: the samples have different depths
    int32_t samplesPerPixel = 1;  // the image-file default
    std::optional<int32_t> photometric;
    RAT xResolution{0, 0};  // dots per inch; denominator 0: not given
    RAT yResolution{0, 0};

    bool Is(int32_t bits, int32_t samples) const noexcept {
        return bitsPerSample == bits && samplesPerPixel == samples;
    }
};

// Bytes of one packed row (most significant bit first, no padding between rows); none when a
// field is missing or the row would be longer than kMaxRowBytes.
std::optional<size_t> RowBytes(const PageFormat& format) noexcept;

// True for the tags whose values describe the image format: width, length, bits per sample,
// samples per pixel, photometric interpretation and the two resolutions.
bool IsFormatTag(int32_t tag) noexcept;

// The values of the photometric interpretation tag (TAG_PHOTOMETRIC) that the drivers know.
inline constexpr int32_t kPhotometricWhiteIsZero = 0;
inline constexpr int32_t kPhotometricBlackIsZero = 1;
inline constexpr int32_t kPhotometricRgb = 2;

// The photometric interpretation of `format`; when the page tags give none, the image-file
// default for its samples: RGB for three, black is zero otherwise.
int32_t PhotometricOf(const PageFormat& format) noexcept;

// Collects the format tags that reach a zone as tag set messages. A later value replaces an
// earlier one. Not thread-safe (one zone's messages never overlap).
class PageTagCollector {
public:
    // Takes a tag set message of a format tag (IsFormatTag of the lower 16 bits of param1);
    // answers 0, or the packed KEL_ERR_BADTYPE / KEL_ERR_PARAM that a tag store would give.
    int32_t Take(int32_t msg, intptr_t param1, intptr_t param2);
    const PageFormat& Format() const noexcept { return m_Format; }

private:
    void SetValue(int32_t tag, int32_t index, intptr_t value);
    PageFormat m_Format;
    std::vector<int32_t> m_BitsPerSample;  // one value per sample, as announced
};

// Sends the page tags of `format` to the next driver of `drv`: width, length, bits per sample
// (one value per sample: KEL_TAG_SET_LENGTH first when there are several), samples per pixel,
// photometric interpretation when known and the resolutions (rationals) when known. Returns 0 or
// the first failure of the next driver.
int32_t SendFormat(intptr_t drv, const PageFormat& format);

// Sends the one page tag `tag` of `format` again (see SendFormat); 0 for a value not known.
int32_t SendFormatTag(intptr_t drv, const PageFormat& format, int32_t tag);

}  // namespace kelprocessing
