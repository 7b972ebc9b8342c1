// Display-settings blocks: how a page is to be shown or extracted.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

namespace kelmdln {

// One block, with the values that kelmdln.h lists for a new one.
struct SettingsBlock {
    int32_t orientation = 1;
    int32_t scaleX = 0x00010001;  // packed rationals: numerator low, denominator high
    int32_t scaleY = 0x00010001;
    int32_t scaling = 0;
    int32_t overscanColor = 0;  // 0x00BBGGRR
    int32_t invert = 0;
    int32_t dither = 0;
    int32_t contrast[3] = {127, 127, 127};  // red, green, blue
    int32_t brightness[3] = {127, 127, 127};
    int32_t thresholdType = 0;
    int32_t thresholdMode = 0;
    int32_t offsetX = 0;
    int32_t offsetY = 0;

    int32_t Get(int32_t tag) const;
    // Refuses a value out of its range before changing anything.
    void Set(int32_t tag, int32_t value);
};

// The blocks behind one settings handle.
class Settings {
public:
    explicit Settings(int32_t count) : m_Blocks(static_cast<size_t>(count)) {}

    std::mutex& Lock() const noexcept { return m_Lock; }
    // Block `index`; KEL_ERR_PARAM when there is none.
    SettingsBlock& Block(int32_t index);
    int32_t Count() const noexcept { return static_cast<int32_t>(m_Blocks.size()); }

private:
    mutable std::mutex m_Lock;
    std::vector<SettingsBlock> m_Blocks;
};

}  // namespace kelmdln
