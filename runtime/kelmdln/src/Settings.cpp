/*
 * Stores and reads back display settings by tag number. Set checks or normalises a value and then
 * writes the field behind its tag; Get maps the same tags back to those fields. Some tags are
 * views of shared storage: contrast and brightness have a tag for all channels and one per
 * channel, and the overscan mode and overscan colour share one field. Block picks one settings
 * block by index and does not take the lock itself.
 */
#include "Settings.h"

#include "EntryGuard.h"
#include <kelmdln/kelmdln.h>

namespace kelmdln {

namespace {

// Also serves as the mask that keeps the low 24 bits of an overscan colour.
constexpr int32_t kWhite = 0xFFFFFF;
constexpr int32_t kScalingFlags = TAG_SCALING_BINARY | TAG_SCALING_BINARY_TO_GRAY4 | TAG_SCALING_COLOR_AVE |
                                  TAG_SCALING_GRAY4_AVE | TAG_SCALING_GRAY8_AVE | TAG_SCALING_PALETTE4_AVE |
                                  TAG_SCALING_PALETTE8_AVE;

// Index 0, 1, 2 of the per-channel tags that start at `red`, or -1.
int ChannelOf(int32_t tag, int32_t red) noexcept { return tag >= red && tag < red + 3 ? tag - red : -1; }

// Both bounds are inclusive. Callers store the value right after this check, so they rely on Fail
// not returning.
void CheckRange(const char* name, int32_t value, int32_t low, int32_t high) {
    if (value < low || value > high) Fail(KEL_ERR_PARAM, "{0} {1} is outside {2}..{3}", name, value, low, high);
}

void CheckScale(const char* name, int32_t packed) {
    // The cast keeps the shift free of sign extension: 0x80000001 has denominator 32768. A
    // numerator of 0 passes here, so 0x00010000 is accepted.
    if ((static_cast<uint32_t>(packed) >> 16) == 0)
        Fail(KEL_ERR_PARAM, "{0} {1}/0: the denominator (high 16 bits) must be 1..65535", name, packed & 0xFFFF);
}

// Adding 1 before dividing by 3 rounds to nearest: 127, 128, 128 gives 384 / 3 = 128, while 127,
// 127, 128 gives 383 / 3 = 127.
int32_t MeanOf(const int32_t (&channels)[3]) noexcept { return (channels[0] + channels[1] + channels[2] + 1) / 3; }

}  // namespace

int32_t SettingsBlock::Get(int32_t tag) const {
    // The channel tags are matched as runs of three consecutive numbers, in the order of the
    // array, before the switch handles single tags.
    if (const int channel = ChannelOf(tag, TAG_REDCONTRAST); channel >= 0) return contrast[channel];
    if (const int channel = ChannelOf(tag, TAG_REDBRIGHTNESS); channel >= 0) return brightness[channel];
    switch (tag) {
        case TAG_ORIENTATION: return orientation;
        case TAG_OFFSET_X: return offsetX;
        case TAG_OFFSET_Y: return offsetY;
        case TAG_DITHER: return dither;
        // Returns exactly what was set through this tag; once channels differ, it is only their
        // rounded mean.
        case TAG_CONTRAST: return MeanOf(contrast);
        case TAG_BRIGHTNESS: return MeanOf(brightness);
        case TAG_INVERT: return invert;
        case TAG_SCALE_X: return scaleX;
        case TAG_SCALE_Y: return scaleY;
        // Any colour but pure white reads as black, even 0x0000FF.
        case TAG_OVERSCAN: return overscanColor == kWhite ? TAG_OVERSCAN_WHITE : TAG_OVERSCAN_BLACK;
        case TAG_SCALING_EX: return scaling;
        case TAG_OVERSCAN_COLOR: return overscanColor;
        case TAG_KELM_THRESHOLDTYPE: return thresholdType;
        case TAG_KELM_THRESHOLDMODE: return thresholdMode;
        default: Fail(KEL_ERR_BADTAG, "tag {0} is not a display-settings tag", tag);
    }
}

void SettingsBlock::Set(int32_t tag, int32_t value) {
    if (const int channel = ChannelOf(tag, TAG_REDCONTRAST); channel >= 0) {
        CheckRange("contrast", value, 0, 255);
        contrast[channel] = value;
        return;
    }
    if (const int channel = ChannelOf(tag, TAG_REDBRIGHTNESS); channel >= 0) {
        CheckRange("brightness", value, 0, 255);
        brightness[channel] = value;
        return;
    }
    switch (tag) {
        case TAG_ORIENTATION:
            CheckRange("orientation", value, 1, 8);
            orientation = value;
            return;
        case TAG_OFFSET_X: offsetX = value; return;
        case TAG_OFFSET_Y: offsetY = value; return;
        // Any nonzero value is stored as 1, so Get returns 1 after Set with 5.
        case TAG_DITHER: dither = value != 0 ? 1 : 0; return;
        case TAG_INVERT: invert = value != 0 ? 1 : 0; return;
        case TAG_CONTRAST:
            CheckRange("contrast", value, 0, 255);
            contrast[0] = contrast[1] = contrast[2] = value;
            return;
        case TAG_BRIGHTNESS:
            CheckRange("brightness", value, 0, 255);
            brightness[0] = brightness[1] = brightness[2] = value;
            return;
        case TAG_SCALE_X:
            CheckScale("X scale", value);
            scaleX = value;
            return;
        case TAG_SCALE_Y:
            CheckScale("Y scale", value);
            scaleY = value;
            return;
        case TAG_OVERSCAN:
            CheckRange("overscan mode", value, TAG_OVERSCAN_BLACK, TAG_OVERSCAN_WHITE);
            // Replaces a colour set earlier through TAG_OVERSCAN_COLOR, as both write this field.
            overscanColor = value == TAG_OVERSCAN_WHITE ? kWhite : 0;
            return;
        // Drops the top byte instead of refusing it, so that the comparison with kWhite in Get
        // sees colour bits only.
        case TAG_OVERSCAN_COLOR: overscanColor = value & kWhite; return;
        case TAG_SCALING_EX:
            if ((value & ~kScalingFlags) != 0)
                Fail(KEL_ERR_PARAM, "scaling {0:#x} has bits outside the scaling flags {1:#x}", value, kScalingFlags);
            scaling = value;
            return;
        case TAG_KELM_THRESHOLDTYPE:
            // With INT32_MAX as upper bound, only negative values are refused.
            CheckRange("threshold type", value, 0, INT32_MAX);
            thresholdType = value;
            return;
        case TAG_KELM_THRESHOLDMODE:
            CheckRange("threshold mode", value, 0, INT32_MAX);
            thresholdMode = value;
            return;
        default: Fail(KEL_ERR_BADTAG, "tag {0} is not a display-settings tag", tag);
    }
}

SettingsBlock& Settings::Block(int32_t index) {
    // Rejecting negatives first keeps the cast below from turning -1 into a huge index.
    if (index < 0 || index >= Count())
        Fail(KEL_ERR_PARAM, "settings block {0} does not exist: the handle holds {1}", index, Count());
    return m_Blocks[static_cast<size_t>(index)];
}

}  // namespace kelmdln
