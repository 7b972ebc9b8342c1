// What the renderer's stages share below the page: the output formats, the ordered-dither table,
// and the bit helpers of bilevel rows (most significant bit first, 1 at the top bit of a byte).
#pragma once

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "EntryGuard.h"
#include <kelmdln/kelmdln.h>

namespace kelmdln {

// ---- Output formats -----------------------------------------------------------------------------

enum class OutKind { Bilevel, Grey4, Grey8, Palette4, Palette8, Rgb12, Bgr12, Rgb24, Bgr24, Argb32, Abgr32 };

struct OutFormat {
    OutKind kind;
    int bitsPerPixel;  // in the packed row: 12-bit colour takes 16

    bool IsColour() const noexcept { return kind >= OutKind::Rgb12; }
    bool IsPalette() const noexcept { return kind == OutKind::Palette4 || kind == OutKind::Palette8; }
    bool BlueFirst() const noexcept {
        return kind == OutKind::Bgr12 || kind == OutKind::Bgr24 || kind == OutKind::Abgr32;
    }
};

// The output format of a KELM_FORMAT_ code; refuses any other code.
inline OutFormat OutFormatOf(int32_t code) {
    switch (code) {
        case KELM_FORMAT_BILEVEL: return {OutKind::Bilevel, 1};
        case KELM_FORMAT_GRAY4: return {OutKind::Grey4, 4};
        case KELM_FORMAT_GRAY8: return {OutKind::Grey8, 8};
        case KELM_FORMAT_PALETTE4: return {OutKind::Palette4, 4};
        case KELM_FORMAT_PALETTE8: return {OutKind::Palette8, 8};
        case KELM_FORMAT_RGB12: return {OutKind::Rgb12, 16};
        case KELM_FORMAT_BGR12: return {OutKind::Bgr12, 16};
        case KELM_FORMAT_RGB24: return {OutKind::Rgb24, 24};
        case KELM_FORMAT_BGR24: return {OutKind::Bgr24, 24};
        case KELM_FORMAT_ARGB32: return {OutKind::Argb32, 32};
        case KELM_FORMAT_ABGR32: return {OutKind::Abgr32, 32};
        default: Fail(KEL_ERR_COLOR, "format {0:#x} is not a native format code", code);
    }
}

inline int64_t PackedBytes(int bitsPerPixel, int64_t width) noexcept { return (width * bitsPerPixel + 7) / 8; }

constexpr uint8_t Luma(uint32_t r, uint32_t g, uint32_t b) noexcept {
    return static_cast<uint8_t>((77 * r + 150 * g + 29 * b + 128) >> 8);
}

// ---- Dithering ----------------------------------------------------------------------------------

// The ordered-dither threshold of an output pixel, 2..254, the same for every band.
constexpr uint8_t kBayer[8][8] = {{0, 32, 8, 40, 2, 34, 10, 42},  {48, 16, 56, 24, 50, 18, 58, 26},
                                  {12, 44, 4, 36, 14, 46, 6, 38}, {60, 28, 52, 20, 62, 30, 54, 22},
                                  {3, 35, 11, 43, 1, 33, 9, 41},  {51, 19, 59, 27, 49, 17, 57, 25},
                                  {15, 47, 7, 39, 13, 45, 5, 37}, {63, 31, 55, 23, 61, 29, 53, 21}};
inline uint32_t DitherLevel(int64_t x, int64_t y) noexcept { return uint32_t{kBayer[y & 7][x & 7]} * 4 + 2; }
// 8 bits to 4: rounded, or ordered-dithered with `level`.
inline uint8_t Quantise4(uint32_t value, uint32_t level) noexcept {
    return static_cast<uint8_t>((value * 15 + level) / 255);
}

// ---- Bits ---------------------------------------------------------------------------------------

inline uint64_t LoadBigEndian(const uint8_t* bytes) noexcept {
    uint64_t word;
    std::memcpy(&word, bytes, 8);
    return __builtin_bswap64(word);
}

// Set bits among page columns [a, b) of a bilevel row; rows are padded to whole 64-bit words, and
// the range never reaches past the row.
inline uint32_t CountBits(const uint8_t* row, int64_t a, int64_t b) noexcept {
    uint32_t count = 0;
    while (a < b) {
        const int64_t word = a >> 6;
        const int64_t end = std::min(b, (word + 1) << 6);
        const uint64_t bits = LoadBigEndian(row + word * 8);
        const int shift = static_cast<int>(a & 63);
        const int length = static_cast<int>(end - a);
        const uint64_t taken = (bits << shift) >> (64 - length);
        count += static_cast<uint32_t>(__builtin_popcountll(taken));
        a = end;
    }
    return count;
}

inline bool GetBit(const uint8_t* row, int64_t i) noexcept { return ((row[i >> 3] >> (7 - (i & 7))) & 1) != 0; }
inline void PutBit(uint8_t* row, int64_t i, bool value) noexcept {
    const auto mask = static_cast<uint8_t>(0x80u >> (i & 7));
    row[i >> 3] = static_cast<uint8_t>(value ? row[i >> 3] | mask : row[i >> 3] & ~mask);
}

// Sets or clears bits [from, from + count) of a row.
inline void FillBits(uint8_t* row, int64_t from, int64_t count, bool value) noexcept {
    int64_t i = from;
    const int64_t end = from + count;
    for (; i < end && (i & 7) != 0; ++i) PutBit(row, i, value);
    if (end - i >= 8) {
        std::memset(row + (i >> 3), value ? 0xFF : 0, static_cast<size_t>((end - i) >> 3));
        i += (end - i) & ~int64_t{7};
    }
    for (; i < end; ++i) PutBit(row, i, value);
}

// Copies `count` bits from bit `from` of `src` (of `srcBytes` bytes) to bit `to` of `dst`.
inline void CopyBits(const uint8_t* src, int64_t srcBytes, int64_t from, uint8_t* dst, int64_t to,
                     int64_t count) noexcept {
    if ((from & 7) == 0 && (to & 7) == 0) {
        const int64_t whole = count >> 3;
        std::memcpy(dst + (to >> 3), src + (from >> 3), static_cast<size_t>(whole));
        for (int64_t i = whole * 8; i < count; ++i) PutBit(dst, to + i, GetBit(src, from + i));
        return;
    }
    int64_t i = 0;
    // Whole destination bytes, each from two source bytes.
    for (; i < count && ((to + i) & 7) != 0; ++i) PutBit(dst, to + i, GetBit(src, from + i));
    const int shift = static_cast<int>((from + i) & 7);
    for (; i + 8 <= count; i += 8) {
        const int64_t s = (from + i) >> 3;
        const uint32_t high = src[s];
        const uint32_t low = shift != 0 && s + 1 < srcBytes ? src[s + 1] : 0;
        dst[(to + i) >> 3] = static_cast<uint8_t>(((high << 8 | low) >> (8 - shift)) & 0xFFu);
    }
    for (; i < count; ++i) PutBit(dst, to + i, GetBit(src, from + i));
}

}  // namespace kelmdln
