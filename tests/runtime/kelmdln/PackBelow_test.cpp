// Every packing variant this machine runs against bits set one by one: lengths around the vector
// widths, levels at the ends of the range, samples on both sides of the level, unaligned rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "KelmdlnTestSupport.h"
#include "PackBelow.h"

namespace Kelvane::Testing {
namespace {

std::vector<uint8_t> BitsOneByOne(const uint8_t* samples, int64_t count, uint8_t level) {
    std::vector<uint8_t> bits(static_cast<size_t>((count + 7) / 8), 0);
    for (int64_t i = 0; i < count; ++i)
        if (samples[i] < level) bits[static_cast<size_t>(i / 8)] |= static_cast<uint8_t>(0x80 >> (i % 8));
    return bits;
}

TEST(PackBelow, EveryVariantSetsTheBitsOfTheSamplesBelowTheLevelAndNoByteBeyond) {
    const auto variants = kelmdln::PackBelowVariants();
    ASSERT_FALSE(variants.empty());
    EXPECT_STREQ(variants.back().name, "portable");
    const std::vector<uint8_t> pattern = PatternBytes(5000, 9);
    for (const auto& variant : variants) {
        for (const int level : {0, 1, 127, 128, 129, 254, 255}) {
            // Samples near the level, so that both sides and equality occur often.
            std::vector<uint8_t> samples(pattern.size() + 1);
            for (size_t i = 0; i < pattern.size(); ++i)
                samples[i + 1] = static_cast<uint8_t>(pattern[i] % 4 == 0 ? pattern[i] : level + pattern[i] % 5 - 2);
            for (const int64_t count : {0, 1, 7, 8, 9, 31, 32, 33, 63, 64, 65, 127, 200, 256, 257, 1000, 4097}) {
                for (const size_t offset : {size_t{0}, size_t{1}}) {
                    const uint8_t* first = samples.data() + offset;
                    const auto want = BitsOneByOne(first, count, static_cast<uint8_t>(level));
                    std::vector<uint8_t> got(want.size() + 16, 0xA5);
                    variant.pack(first, count, static_cast<uint8_t>(level), got.data());
                    const std::string where = std::string(variant.name) + ", level " + std::to_string(level) + ", " +
                                              std::to_string(count) + " samples at offset " + std::to_string(offset);
                    EXPECT_TRUE(std::equal(want.begin(), want.end(), got.begin())) << where;
                    EXPECT_EQ(std::vector<uint8_t>(got.begin() + static_cast<ptrdiff_t>(want.size()), got.end()),
                              std::vector<uint8_t>(16, 0xA5))
                        << where << ": bytes past the row were written";
                }
            }
        }
    }
}

}  // namespace
}  // namespace Kelvane::Testing
