/*
 * Turns tag set messages into a PageFormat and a PageFormat back into tag set messages. Take sorts
 * the messages by type; integer values go through SetValue, which narrows them, while rationals
 * are stored directly. SendFormat goes the other way, one tag at a time through SendFormatTag.
 * Values that do not fit become 0 and mixed sample depths -1; RowBytes refuses both in the fields
 * it uses, so call it before sizing a row buffer.
 */
#include "PageFormat.h"

#include <algorithm>

#include <kelsdk/kel_driver_sdk.h>

namespace kelprocessing {
namespace {

// Caps both an announced length and a list of values, since those counts come from another module.
constexpr int32_t kMaxSamples = 16;

// A value that does not fit the 32 bits of a format field reads as "not given".
int32_t Narrow(intptr_t value) { return value >= 0 && value <= INT32_MAX ? static_cast<int32_t>(value) : 0; }

int32_t SendLong(intptr_t drv, int32_t tag, int32_t index, intptr_t value) {
    return KelDrvSendNext(drv, KEL_TAG_SET_LONG, KEL_TAG_PARAM(tag, index), value);
}

// The message carries the address of `value`, not the number itself. A denominator of 0 or less
// counts as not known: nothing is sent, and the answer 0 lets SendFormat go on.
int32_t SendRational(intptr_t drv, int32_t tag, const RAT& value) {
    if (value.denominator <= 0) return 0;
    return KelDrvSendNext(drv, KEL_TAG_SET_RATIONAL, tag, reinterpret_cast<intptr_t>(&value));
}

// Three samples of 8 bits go out as length 3, then 8 at the indexes 0, 1 and 2. One depth serves
// all samples because PageFormat holds no separate ones.
int32_t SendBitsPerSample(intptr_t drv, const PageFormat& format) {
    if (format.samplesPerPixel <= 1) return SendLong(drv, TAG_BITS_PER_SAMPLE, 0, format.bitsPerSample);
    if (const int32_t code = KelDrvSendNext(drv, KEL_TAG_SET_LENGTH, TAG_BITS_PER_SAMPLE, format.samplesPerPixel);
        code < 0)
        return code;
    for (int32_t sample = 0; sample < format.samplesPerPixel; ++sample) {
        if (const int32_t code = SendLong(drv, TAG_BITS_PER_SAMPLE, sample, format.bitsPerSample); code < 0)
            return code;
    }
    return 0;
}

}  // namespace

std::optional<size_t> RowBytes(const PageFormat& format) noexcept {
    if (format.width <= 0 || format.bitsPerSample <= 0 || format.samplesPerPixel <= 0) return std::nullopt;
    // Each factor is below 2^31, so the product of two fits 64 bits; the third is checked first.
    const uint64_t bitsPerPixel =
        static_cast<uint64_t>(format.bitsPerSample) * static_cast<uint64_t>(format.samplesPerPixel);
    // The limit is 2^25 bits, so multiplying by a width below 2^31 stays below 2^56 and cannot
    // overflow.
    if (bitsPerPixel > 8 * kMaxRowBytes) return std::nullopt;
    const uint64_t bits = bitsPerPixel * static_cast<uint64_t>(format.width);
    // Rounds up to whole bytes: 2550 pixels of 1 bit are 318.75 bytes, so the row takes 319.
    const uint64_t bytes = (bits + 7) / 8;
    if (bytes > kMaxRowBytes) return std::nullopt;
    return static_cast<size_t>(bytes);
}

// A tag listed here is collected by the zone instead of travelling on unchanged. A new one
// therefore also needs a case in SetValue and SendFormatTag and a place in SendFormat's list, or
// its value is lost.
bool IsFormatTag(int32_t tag) noexcept {
    switch (tag) {
        case TAG_IMAGE_WIDTH:
        case TAG_IMAGE_LENGTH:
        case TAG_BITS_PER_SAMPLE:
        case TAG_SAMPLES_PER_PIXEL:
        case TAG_PHOTOMETRIC:
        case TAG_X_RESOLUTION:
        case TAG_Y_RESOLUTION: return true;
        default: return false;
    }
}

// Tests whether a value is present, not whether it is nonzero, so a given 0 (white is zero) is
// kept.
int32_t PhotometricOf(const PageFormat& format) noexcept {
    return format.photometric.value_or(format.samplesPerPixel == 3 ? kPhotometricRgb : kPhotometricBlackIsZero);
}

void PageTagCollector::SetValue(int32_t tag, int32_t index, intptr_t value) {
    if (tag == TAG_BITS_PER_SAMPLE) {
        if (index >= kMaxSamples) return;
        // A sender may give depths without announcing a length; the vector then grows as they
        // arrive. Slots skipped on the way hold 0, which makes the depths differ until they are
        // filled.
        if (static_cast<size_t>(index) >= m_BitsPerSample.size())
            m_BitsPerSample.resize(static_cast<size_t>(index) + 1);
        m_BitsPerSample[static_cast<size_t>(index)] = Narrow(value);
        // Several samples count only when they all have the same depth.
        const bool uniform = std::all_of(m_BitsPerSample.begin(), m_BitsPerSample.end(),
                                         [&](int32_t bits) { return bits == m_BitsPerSample.front(); });
        // After an announced length of 3, the first depth gives {8, 0, 0} and so -1; only the
        // third one gives {8, 8, 8} and so 8. The format is final only when all depths are in.
        m_Format.bitsPerSample = uniform ? m_BitsPerSample.front() : -1;
        return;
    }
    if (index != 0) return;  // the other format tags have one value
    switch (tag) {
        case TAG_IMAGE_WIDTH: m_Format.width = Narrow(value); break;
        case TAG_IMAGE_LENGTH: m_Format.height = Narrow(value); break;
        case TAG_SAMPLES_PER_PIXEL: m_Format.samplesPerPixel = Narrow(value); break;
        case TAG_PHOTOMETRIC: m_Format.photometric = Narrow(value); break;
        // A resolution may also arrive as whole dots per inch.
        case TAG_X_RESOLUTION: m_Format.xResolution = RAT{Narrow(value), 1}; break;
        case TAG_Y_RESOLUTION: m_Format.yResolution = RAT{Narrow(value), 1}; break;
        default: break;
    }
}

// A refused message leaves the collected format as it was. The answer 0 also covers values that
// are accepted but ignored, such as a second width.
int32_t PageTagCollector::Take(int32_t msg, intptr_t param1, intptr_t param2) {
    const int32_t tag = KelParamTag(param1);
    switch (msg) {
        case KEL_TAG_SET_LONG: SetValue(tag, KelParamIndex(param1), param2); return 0;
        case KEL_TAG_SET_RATIONAL: {
            if (tag != TAG_X_RESOLUTION && tag != TAG_Y_RESOLUTION) return KEL_PACKED(KEL_ERR_BADTYPE);
            if (param2 == 0) return KEL_PACKED(KEL_ERR_PARAM);
            if (KelParamIndex(param1) != 0) return 0;
            // Copied here, because the pointer is the sender's. A denominator of 0 or less is
            // stored too and left to SendRational to skip.
            const RAT value = *reinterpret_cast<const RAT*>(param2);
            (tag == TAG_X_RESOLUTION ? m_Format.xResolution : m_Format.yResolution) = value;
            return 0;
        }
        case KEL_TAG_SET_LENGTH:
            // Announces how many values follow; only the depths of the samples come in several.
            if (tag == TAG_BITS_PER_SAMPLE && param2 > 0 && param2 <= kMaxSamples)
                m_BitsPerSample.assign(static_cast<size_t>(param2), 0);
            return 0;
        case KEL_TAG_SET_LONG_MANY:
        case KEL_TAG_SET_SHORT_MANY:
        case KEL_TAG_SET_BYTE_MANY: {
            // In these messages the index part of param1 holds the number of values, and param2
            // points to the first.
            const int32_t count = KelParamIndex(param1);
            if (count > 0 && param2 == 0) return KEL_PACKED(KEL_ERR_PARAM);
            // Starting afresh lets a shorter list replace a longer one: after {8, 8, 8}, a list
            // with the single value 1 gives depth 1, not a mix.
            if (tag == TAG_BITS_PER_SAMPLE)
                m_BitsPerSample.assign(static_cast<size_t>(std::min(count, kMaxSamples)), 0);
            for (int32_t i = 0; i < count && i < kMaxSamples; ++i) {
                const auto at = static_cast<size_t>(i);
                // The message decides the element width; a "long" element is as wide as a pointer
                // here.
                const intptr_t value = msg == KEL_TAG_SET_LONG_MANY    ? reinterpret_cast<const intptr_t*>(param2)[at]
                                       : msg == KEL_TAG_SET_SHORT_MANY ? reinterpret_cast<const int16_t*>(param2)[at]
                                                                       : reinterpret_cast<const uint8_t*>(param2)[at];
                SetValue(tag, i, value);
            }
            return 0;
        }
        default: return KEL_PACKED(KEL_ERR_BADTYPE);  // text
    }
}

int32_t SendFormatTag(intptr_t drv, const PageFormat& format, int32_t tag) {
    switch (tag) {
        case TAG_IMAGE_WIDTH: return SendLong(drv, tag, 0, format.width);
        case TAG_IMAGE_LENGTH: return SendLong(drv, tag, 0, format.height);
        case TAG_BITS_PER_SAMPLE: return SendBitsPerSample(drv, format);
        case TAG_SAMPLES_PER_PIXEL: return SendLong(drv, tag, 0, format.samplesPerPixel);
        // Only a value that was really given is sent; the default of PhotometricOf is not put in
        // its place.
        case TAG_PHOTOMETRIC: return format.photometric ? SendLong(drv, tag, 0, *format.photometric) : 0;
        case TAG_X_RESOLUTION: return SendRational(drv, tag, format.xResolution);
        case TAG_Y_RESOLUTION: return SendRational(drv, tag, format.yResolution);
        default: return 0;
    }
}

// Tags sent before a failure are not taken back, so a caller that tries again sends them a second
// time.
int32_t SendFormat(intptr_t drv, const PageFormat& format) {
    for (const int32_t tag : {TAG_IMAGE_WIDTH, TAG_IMAGE_LENGTH, TAG_BITS_PER_SAMPLE, TAG_SAMPLES_PER_PIXEL,
                              TAG_PHOTOMETRIC, TAG_X_RESOLUTION, TAG_Y_RESOLUTION}) {
        if (const int32_t code = SendFormatTag(drv, format, tag); code < 0) return code;
    }
    return 0;
}

}  // namespace kelprocessing
