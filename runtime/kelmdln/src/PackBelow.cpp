// The vector variants compare a register of samples at once and take the comparison's mask as
// the packed bits (movemask, or AVX-512's mask register), one bit per sample in sample order. A bilevel row wants the
// first sample of each byte in its top bit, so the samples of each group of eight are reversed
// first, by one byte shuffle. The portable variant packs eight 0/1 bytes by one multiplication.
#include "PackBelow.h"

#include <algorithm>
#include <array>
#include <cstring>

#if defined(__x86_64__)
#include <immintrin.h>
#define KELMDLN_X86_VARIANTS 1
#endif

namespace kelmdln {

namespace {

void PackBelowPortable(const uint8_t* __restrict samples, int64_t count, uint8_t level,
                       uint8_t* __restrict bits) noexcept {
    constexpr int64_t kChunk = 256;
    uint8_t below[kChunk];
    for (int64_t start = 0; start < count; start += kChunk) {
        const int64_t n = std::min(kChunk, count - start);
        for (int64_t i = 0; i < n; ++i) below[i] = samples[start + i] < level ? 1 : 0;  // vectorised
        for (int64_t i = n; i < ((n + 7) & ~int64_t{7}); ++i) below[i] = 0;
        for (int64_t i = 0; i < n; i += 8) {
            uint64_t word;
            std::memcpy(&word, below + i, 8);
            bits[(start + i) >> 3] = static_cast<uint8_t>((word * 0x8040201008040201ull) >> 56);
        }
    }
}

#ifdef KELMDLN_X86_VARIANTS

// Byte shuffles work within 16-byte lanes: in each, the bytes of each group of eight in reverse order.
alignas(64) constexpr std::array<uint8_t, 64> kReverseEights = {
    7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8,
    7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0, 15, 14, 13, 12, 11, 10, 9, 8};

[[gnu::target("avx2")]] void PackBelowAvx2(const uint8_t* __restrict samples, int64_t count, uint8_t level,
                                           uint8_t* __restrict bits) noexcept {
    const __m256i reverse = _mm256_load_si256(reinterpret_cast<const __m256i*>(kReverseEights.data()));
    // Unsigned `sample < level` as a signed comparison of both with the top bit flipped.
    const __m256i flip = _mm256_set1_epi8(static_cast<char>(0x80));
    const __m256i bound = _mm256_set1_epi8(static_cast<char>(level ^ 0x80));
    int64_t i = 0;
    for (; i + 32 <= count; i += 32) {
        const __m256i loaded = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(samples + i));
        const __m256i ordered = _mm256_xor_si256(_mm256_shuffle_epi8(loaded, reverse), flip);
        const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(_mm256_cmpgt_epi8(bound, ordered)));
        std::memcpy(bits + i / 8, &mask, sizeof mask);
    }
    // The compiler leaves the upper register halves dirty before the call to the portable tail;
    // legacy SSE code run in that state (there, and in the caller afterwards) is slowed for as long
    // as it lasts.
    _mm256_zeroupper();
    if (i < count) PackBelowPortable(samples + i, count - i, level, bits + i / 8);
}

[[gnu::target("avx512bw")]] void PackBelowAvx512(const uint8_t* __restrict samples, int64_t count, uint8_t level,
                                                 uint8_t* __restrict bits) noexcept {
    const __m512i reverse = _mm512_load_si512(kReverseEights.data());
    const __m512i bound = _mm512_set1_epi8(static_cast<char>(level));
    int64_t i = 0;
    for (; i + 64 <= count; i += 64) {
        const __m512i loaded = _mm512_loadu_si512(samples + i);
        const uint64_t mask = _mm512_cmplt_epu8_mask(_mm512_shuffle_epi8(loaded, reverse), bound);
        std::memcpy(bits + i / 8, &mask, sizeof mask);
    }
    // The compiler leaves the upper register halves dirty before the call to the portable tail;
    // legacy SSE code run in that state (there, and in the caller afterwards) is slowed for as long
    // as it lasts.
    _mm256_zeroupper();
    if (i < count) PackBelowPortable(samples + i, count - i, level, bits + i / 8);
}

#endif

struct Variants {
    std::array<PackBelowVariant, 3> list{};
    size_t count = 0;

    Variants() noexcept {
#ifdef KELMDLN_X86_VARIANTS
        __builtin_cpu_init();
        if (__builtin_cpu_supports("avx512bw")) list[count++] = {"avx512bw", PackBelowAvx512};
        if (__builtin_cpu_supports("avx2")) list[count++] = {"avx2", PackBelowAvx2};
#endif
        list[count++] = {"portable", PackBelowPortable};
    }
};

const Variants& MachineVariants() noexcept {
    static const Variants variants;
    return variants;
}

}  // namespace

std::span<const PackBelowVariant> PackBelowVariants() noexcept {
    const Variants& variants = MachineVariants();
    return {variants.list.data(), variants.count};
}

void PackBelow(const uint8_t* samples, int64_t count, uint8_t level, uint8_t* bits) noexcept {
    static const PackBelowFunction chosen = MachineVariants().list[0].pack;
    chosen(samples, count, level, bits);
}

}  // namespace kelmdln
