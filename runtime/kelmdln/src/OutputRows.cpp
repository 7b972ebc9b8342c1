/*
 * Turns one row of 8-bit working samples into the bytes of an output format. IndexesOf runs
 * beforehand and builds the table that goes into Packing; PackRow then reads that table for index
 * work and handles the bilevel, grey and palette kinds itself, passing the rest to PackColour.
 * InvertRow works on bytes already packed, so it must come after PackRow and be given the same
 * format. Nothing is kept between calls, and the caller provides a dest large enough for the
 * packed row.
 */
#include "OutputRows.h"

#include <algorithm>
#include <cstring>

namespace kelmdln {

namespace {

// The table takes precedence: whiteIsZeroPage matters only for grey samples, where sample 0
// becomes index 255.
uint8_t Index8(const Packing& packing, uint8_t sample) noexcept {
    if (packing.work == Work::Index) return packing.indexes.ofPage[sample];
    return packing.whiteIsZeroPage ? static_cast<uint8_t>(255 - sample) : sample;
}

void PackColour(const Packing& packing, const uint8_t* work, int64_t left, int64_t width, int64_t oy,
                uint8_t* dest) noexcept {
    const int64_t channels = packing.channels;
    const bool blueFirst = packing.format.BlueFirst();
    switch (packing.format.kind) {
        case OutKind::Rgb24:
            if (channels == 3) {
                std::memcpy(dest, work, static_cast<size_t>(width * 3));
                return;
            }
            // Working pixels that are not three samples wide cannot be copied whole; the loop
            // steps by channels and drops the extra sample.
            [[fallthrough]];
        case OutKind::Bgr24:
            for (int64_t i = 0; i < width; ++i) {
                const uint8_t* p = work + i * channels;
                uint8_t* q = dest + i * 3;
                q[0] = blueFirst ? p[2] : p[0];
                q[1] = p[1];
                q[2] = blueFirst ? p[0] : p[2];
            }
            return;
        case OutKind::Argb32:
        case OutKind::Abgr32:
            for (int64_t i = 0; i < width; ++i) {
                const uint8_t* p = work + i * channels;
                uint8_t* q = dest + i * 4;
                const uint8_t alpha = channels == 4 ? p[3] : 255;
                // Alpha goes last when blue is first, else first. InvertRow finds alpha by the
                // format's kind, so BlueFirst and the kind have to agree.
                if (blueFirst)
                    q[0] = p[2], q[1] = p[1], q[2] = p[0], q[3] = alpha;
                else
                    q[0] = alpha, q[1] = p[0], q[2] = p[1], q[3] = p[2];
            }
            return;
        default: {  // 12 bits: two bytes, the last half-byte zero
            for (int64_t i = 0; i < width; ++i) {
                const uint8_t* p = work + i * channels;
                // Dithering goes by the output column, not the position in dest, so a row packed
                // in pieces keeps one continuous pattern.
                const uint32_t level = packing.dither ? DitherLevel(left + i, oy) : 127;
                const uint8_t first = Quantise4(blueFirst ? p[2] : p[0], level);
                const uint8_t second = Quantise4(p[1], level);
                const uint8_t third = Quantise4(blueFirst ? p[0] : p[2], level);
                // Half-bytes A, B and C become the bytes AB and C0.
                dest[2 * i] = static_cast<uint8_t>(first << 4 | second);
                dest[2 * i + 1] = static_cast<uint8_t>(third << 4);
            }
            return;
        }
    }
}

}  // namespace

OutputIndexes IndexesOf(const std::vector<uint16_t>& colorMap, OutFormat out, const std::array<uint8_t, 4>& overscan) {
    OutputIndexes indexes;
    const int bits = out.kind == OutKind::Palette4 ? 4 : 8;
    // Starts as the identity, so an index beyond the end of the colour map keeps its own value.
    for (size_t i = 0; i < 256; ++i) indexes.ofPage[i] = static_cast<uint8_t>(i);
    const auto colors = ColorsOfColorMap(colorMap);
    const size_t shown = std::min<size_t>(colors.size(), size_t{1} << bits);
    auto nearest = [&](uint32_t r, uint32_t g, uint32_t b) {
        size_t best = 0;
        uint32_t bestDistance = UINT32_MAX;
        for (size_t j = 0; j < shown; ++j) {
            const int dr = To8Bits(colors[j][0]) - static_cast<int>(r);
            const int dg = To8Bits(colors[j][1]) - static_cast<int>(g);
            const int db = To8Bits(colors[j][2]) - static_cast<int>(b);
            const auto distance = static_cast<uint32_t>(dr * dr + dg * dg + db * db);
            // The strict comparison lets the lowest index win a tie. The largest distance, 3 * 255
            // * 255 = 195075, fits an int.
            if (distance < bestDistance) best = j, bestDistance = distance;
        }
        return static_cast<uint8_t>(best);
    };
    // With 256 colours and a 4-bit output, entries 16 to 255 are remapped; with an 8-bit output
    // the loop does nothing.
    for (size_t i = shown; i < 256 && i < colors.size(); ++i)
        indexes.ofPage[i] = nearest(To8Bits(colors[i][0]), To8Bits(colors[i][1]), To8Bits(colors[i][2]));
    indexes.overscan = shown == 0 ? 0 : nearest(overscan[0], overscan[1], overscan[2]);
    return indexes;
}

void PackRow(const Packing& packing, const uint8_t* work, int64_t left, int64_t width, int64_t oy,
             uint8_t* dest) noexcept {
    switch (packing.format.kind) {
        case OutKind::Bilevel: ThresholdRow(packing.threshold, work, left, width, oy, dest); break;
        case OutKind::Grey8: std::memcpy(dest, work, static_cast<size_t>(width)); break;
        case OutKind::Palette8:
            for (int64_t i = 0; i < width; ++i) dest[i] = Index8(packing, work[i]);
            break;
        case OutKind::Grey4:
        case OutKind::Palette4: {
            // The half-bytes are ORed in below, so old contents must go first; this also leaves
            // the spare half-byte of an odd width zero.
            std::memset(dest, 0, static_cast<size_t>(PackedBytes(4, width)));
            for (int64_t i = 0; i < width; ++i) {
                uint8_t nibble;
                if (packing.work == Work::Index) {
                    // An index beyond the colour map may exceed 15; unmasked, 20 (0x14) in an odd
                    // column would set a bit of its left neighbour.
                    nibble = static_cast<uint8_t>(packing.indexes.ofPage[work[i]] & 0xF);
                } else {
                    const uint32_t grey =
                        packing.format.kind == OutKind::Palette4 && packing.whiteIsZeroPage ? 255u - work[i] : work[i];
                    nibble = Quantise4(grey, packing.dither ? DitherLevel(left + i, oy) : 127);
                }
                // Even columns take the high half: 3 then 9 gives 0x39.
                dest[i >> 1] = static_cast<uint8_t>(dest[i >> 1] | ((i & 1) != 0 ? nibble : nibble << 4));
            }
            break;
        }
        default: PackColour(packing, work, left, width, oy, dest); break;
    }
}

void InvertRow(OutFormat format, int64_t width, uint8_t* dest) noexcept {
    switch (format.kind) {
        case OutKind::Argb32:
        case OutKind::Abgr32:
            for (int64_t i = 0; i < width; ++i)
                for (int c = 0; c < 4; ++c)
                    if (c != (format.kind == OutKind::Argb32 ? 0 : 3))
                        dest[4 * i + c] = static_cast<uint8_t>(~dest[4 * i + c]);
            return;
        case OutKind::Rgb12:
        case OutKind::Bgr12:
            for (int64_t i = 0; i < width; ++i) {
                dest[2 * i] = static_cast<uint8_t>(~dest[2 * i]);
                // Flips only the third component in the high half: 0xC0 becomes 0x30.
                dest[2 * i + 1] = static_cast<uint8_t>(dest[2 * i + 1] ^ 0xF0);
            }
            return;
        default: {
            const int64_t bits = width * format.bitsPerPixel;
            for (int64_t i = 0; i < bits / 8; ++i) dest[i] = static_cast<uint8_t>(~dest[i]);
            // Flips only the leading bits in use: 10 bilevel pixels leave 2 bits, and 0xFF00 >> 2
            // has the low byte 0xC0. Without a remainder, dest[bits / 8] would lie past the row.
            if (bits % 8 != 0) dest[bits / 8] = static_cast<uint8_t>(dest[bits / 8] ^ (0xFF00u >> (bits % 8)));
        }
    }
}

}  // namespace kelmdln
