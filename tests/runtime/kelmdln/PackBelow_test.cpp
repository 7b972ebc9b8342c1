// Every packing variant this machine runs against bits set one by one: lengths around the vector
// widths, levels at the ends of the range, samples on both sides of the level, unaligned rows.
#include <gtest/gtest.h>

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "KelmdlnTestSupport.h"
#include "PackBelow.h"

#if defined(__x86_64__)
#include <cpuid.h>
#endif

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

#if defined(__x86_64__)
// The register state components in use (XGETBV 1), where the processor can tell.
std::optional<uint64_t> StateInUse() {
    unsigned a = 0, b = 0, c = 0, d = 0;
    if (__get_cpuid_count(0xD, 1, &a, &b, &c, &d) == 0 || (a & 4u) == 0) return std::nullopt;
    uint32_t low = 0, high = 0;
    asm volatile("xgetbv" : "=a"(low), "=d"(high) : "c"(1));
    return uint64_t{high} << 32 | low;
}

// A vector variant that returns, or goes on to the portable tail, with the upper halves of the
// vector registers in use slows all legacy SSE code after it, in the library and in the caller.
TEST(PackBelow, VectorVariantsLeaveTheUpperRegisterHalvesClean) {
    constexpr uint64_t kUpperHalves = 1u << 2 | 1u << 6;  // bits 128-255 of ymm0-15, 256-511 of zmm0-15
    const std::vector<uint8_t> samples = PatternBytes(200, 3);
    std::vector<uint8_t> bits(32);
    for (const auto& variant : kelmdln::PackBelowVariants()) {
        for (const int64_t count : {64, 65, 200}) {  // without and with the portable tail
            variant.pack(samples.data(), count, 128, bits.data());
            const auto inUse = StateInUse();
            if (!inUse) GTEST_SKIP() << "the processor does not report the state in use";
            EXPECT_EQ(*inUse & kUpperHalves, 0u) << variant.name << ", " << count << " samples";
        }
    }
}
#endif

}  // namespace
}  // namespace Kelvane::Testing
