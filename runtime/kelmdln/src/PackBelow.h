// Packing 8-bit samples into bilevel rows by a level: the inner loop of every fixed and automatic
// threshold. Chosen once per process for the machine it runs on.
#pragma once

#include <cstdint>
#include <span>

namespace kelmdln {

// Packs `count` samples into (count + 7) / 8 bytes, a 1 bit where a sample is below `level`, the
// first sample in the top bit of the first byte and the unused bits of the last byte 0.
void PackBelow(const uint8_t* samples, int64_t count, uint8_t level, uint8_t* bits) noexcept;

using PackBelowFunction = void (*)(const uint8_t*, int64_t, uint8_t, uint8_t*) noexcept;
struct PackBelowVariant {
    const char* name;
    PackBelowFunction pack;
};
// The variants this machine runs, fastest first (PackBelow uses the first); the last is the
// portable one, which every machine runs.
std::span<const PackBelowVariant> PackBelowVariants() noexcept;

}  // namespace kelmdln
