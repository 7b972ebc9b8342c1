#include "Turn.h"

#include <algorithm>
#include <cstring>

namespace kelmdln {

namespace {

// An 8 x 8 bit block, row 0 in the top byte and column 0 in each byte's top bit, turned about its
// main diagonal.
inline uint64_t Transpose8(uint64_t x) noexcept {
    uint64_t t = (x ^ (x >> 7)) & 0x00AA00AA00AA00AAull;
    x = x ^ t ^ (t << 7);
    t = (x ^ (x >> 14)) & 0x0000CCCC0000CCCCull;
    x = x ^ t ^ (t << 14);
    t = (x ^ (x >> 28)) & 0x00000000F0F0F0F0ull;
    return x ^ t ^ (t << 28);
}

// Output row k shows page column px + k (px - k with columnStep < 0), output column i page row
// py + i * rowStep. Tiles of kTurnTile x kTurnTile pixels: a tile reads its page rows and
// writes its output rows within the first-level cache, so a strip of output rows walks down
// the page once. Page rows lie far apart and no prefetcher follows such a walk, so the strip
// asks for the lines of the tile after next while it works on this one: the page lines it
// reads and the line beyond them (which the next bands read), and the output lines it writes.
// 3-byte pixels move as 4-byte words in increasing order, each word's fourth byte overwritten
// by the next pixel; the last pixel of an output row, and a read that would pass the end of the
// page row, move as 3 bytes.
template <int Bytes>
void TurnPlain(const RowStore& store, int64_t px, int64_t py, int64_t rowStep, int64_t columnStep, int64_t rows,
               int64_t span, uint8_t* first, int64_t bytesPerLine) noexcept {
    constexpr int64_t kTurnTile = 16;
    constexpr int64_t kAhead = 2 * kTurnTile;                     // page rows between a prefetch and its use
    const int64_t lastWordColumn = (store.Stride() - 4) / Bytes;  // last page column a word read may start at
    auto rowOf = [&](int64_t i) { return store.Row(static_cast<int32_t>(py + i * rowStep)); };
    for (int64_t k0 = 0; k0 < rows; k0 += kTurnTile) {
        const int64_t kn = std::min(kTurnTile, rows - k0);
        // The bytes of each page row the strip reads, and the line the next strip goes on to.
        const int64_t lowColumn = px + std::min(k0, k0 + kn - 1) * (columnStep / Bytes);
        const int64_t highColumn = px + std::max(k0, k0 + kn - 1) * (columnStep / Bytes);
        const int64_t low = std::max<int64_t>(0, lowColumn * Bytes - (columnStep < 0 ? 64 : 0));
        const int64_t high = std::min(store.Stride(), (highColumn + 1) * Bytes + 1 + (columnStep > 0 ? 64 : 0));
        for (int64_t i0 = 0; i0 < span; i0 += kTurnTile) {
            const int64_t in = std::min(kTurnTile, span - i0);
            for (int64_t t = i0 + kAhead; t < std::min(span, i0 + kAhead + kTurnTile); ++t) {
                const uint8_t* row = rowOf(t);
                for (int64_t at = low; at < high; at = (at | 63) + 1) __builtin_prefetch(row + at);
            }
            if (i0 + kAhead < span)
                for (int64_t k = k0; k < k0 + kn; ++k)
                    __builtin_prefetch(first + k * bytesPerLine + (i0 + kAhead) * Bytes, 1);
            const uint8_t* source[kTurnTile];
            for (int64_t t = 0; t < in; ++t) source[t] = rowOf(i0 + t) + px * Bytes;
            const int64_t words = i0 + in == span ? in - 1 : in;
            for (int64_t k = k0; k < k0 + kn; ++k) {
                const int64_t at = k * columnStep;
                uint8_t* target = first + k * bytesPerLine + i0 * Bytes;
                int64_t t = 0;
                if (Bytes == 3 && px + at / Bytes <= lastWordColumn) {
                    for (; t < words; ++t) {
                        uint32_t word;
                        std::memcpy(&word, source[t] + at, 4);
                        std::memcpy(target + t * 3, &word, 4);
                    }
                }
                for (; t < in; ++t) std::memcpy(target + t * Bytes, source[t] + at, Bytes);
            }
        }
    }
}

}  // namespace

void CopyBilevelRows(const Source& source, const Target& target, const Rect64& inPage, BilevelBits bits,
                     Scratch& scratch) noexcept {
    const View& view = source.view;
    const Rect64& rect = target.rect;
    const auto flip = static_cast<uint8_t>(bits.ofOne ? 0x00 : 0xFF);  // applied when the bits differ
    const bool constant = bits.ofOne == bits.ofZero;
    const int64_t pageWidth = view.PageWidth();
    const int64_t pageBytes = source.page.Store().RowBytes();
    const int64_t span = inPage.Width();
    auto finishRow = [&](int64_t oy, uint8_t* dest) {
        const int64_t width = rect.Width();
        if (oy < inPage.top || oy >= inPage.bottom || span == 0) {
            FillBits(dest, 0, width, bits.overscan);
            return;
        }
        const int64_t from = inPage.left - rect.left;
        FillBits(dest, 0, from, bits.overscan);
        FillBits(dest, from + span, width - from - span, bits.overscan);
        if (constant) FillBits(dest, from, span, bits.ofOne);
    };
    auto flipBits = [&](uint8_t* dest) {
        if (flip == 0 || constant || span == 0) return;
        const int64_t from = inPage.left - rect.left;
        for (int64_t i = from; i < from + span; ++i)
            if ((i & 7) == 0 && i + 8 <= from + span)
                dest[i >> 3] = static_cast<uint8_t>(dest[i >> 3] ^ flip), i += 7;
            else
                PutBit(dest, i, !GetBit(dest, i));
    };
    if (!view.Exchanged()) {
        for (int64_t oy = rect.top; oy < rect.bottom; ++oy) {
            uint8_t* dest = target.Row(oy);
            std::memset(dest, 0, static_cast<size_t>(target.rowBytes));
            if (span > 0 && oy >= inPage.top && oy < inPage.bottom && !constant) {
                int64_t px, py;
                view.DisplayedToPage(inPage.left, oy, px, py);
                const uint8_t* row = source.Row(py);
                const int64_t to = inPage.left - rect.left;
                if (!view.FlipsX()) {
                    CopyBits(row, pageBytes, px, dest, to, span);
                } else {
                    for (int64_t i = 0; i < span; ++i)
                        PutBit(dest, to + i, GetBit(row, pageWidth - 1 - (inPage.left + i)));
                }
                flipBits(dest);
            }
            finishRow(oy, dest);
        }
        return;
    }
    // Turned: 8 x 8 bit blocks. Each run of 8 page rows (8 output pixels) is visited once; its
    // bytes at the page columns of the output rows are turned, each giving 8 output rows 8 pixels.
    for (int64_t oy = rect.top; oy < rect.bottom; ++oy) {
        if (span == 0 || oy < inPage.top || oy >= inPage.bottom || constant) {
            uint8_t* dest = target.Row(oy);
            std::memset(dest, 0, static_cast<size_t>(target.rowBytes));
            finishRow(oy, dest);
        }
    }
    if (span == 0 || inPage.Height() <= 0 || constant) return;
    const int64_t rows = inPage.Height();
    const int64_t chunks = (span + 7) / 8;
    uint8_t* turned = Sized(scratch.bits, rows * chunks);
    int64_t* column = Sized(scratch.xmap, rows);  // page column of each output row
    int64_t px, py;
    view.DisplayedToPage(inPage.left, inPage.top, px, py);
    for (int64_t k = 0; k < rows; ++k) column[k] = view.FlipsY() ? px - k : px + k;
    const int64_t rowStep = view.FlipsX() ? -1 : 1;  // page rows along the output row
    for (int64_t chunk = 0; chunk < chunks; ++chunk) {
        const int64_t n = std::min<int64_t>(8, span - chunk * 8);
        const uint8_t* pageRows[8];
        for (int64_t t = 0; t < n; ++t) pageRows[t] = source.Row(py + (chunk * 8 + t) * rowStep);
        for (int64_t k = 0; k < rows;) {
            const int64_t byteColumn = column[k] >> 3;
            uint64_t block = 0;
            for (int64_t t = 0; t < n; ++t) block |= uint64_t{pageRows[t][byteColumn]} << (56 - 8 * t);
            const uint64_t bitsTurned = Transpose8(block);
            for (; k < rows && (column[k] >> 3) == byteColumn; ++k)
                turned[k * chunks + chunk] = static_cast<uint8_t>(bitsTurned >> (56 - 8 * (column[k] & 7)));
        }
    }
    for (int64_t k = 0; k < rows; ++k) {
        uint8_t* dest = target.Row(inPage.top + k);
        std::memset(dest, 0, static_cast<size_t>(target.rowBytes));
        CopyBits(turned + k * chunks, chunks, 0, dest, inPage.left - rect.left, span);
        flipBits(dest);
        finishRow(inPage.top + k, dest);
    }
}

void TurnPlainRows(const Source& source, const Rect64& inPage, uint8_t* first, int64_t bytesPerLine) noexcept {
    const View& view = source.view;
    const int64_t bytes = source.channels;
    // Along each page row once for all output rows: their pixels lie side by side in it.
    int64_t px, py;
    view.DisplayedToPage(inPage.left, inPage.top, px, py);
    const int64_t columnStep = view.FlipsY() ? -bytes : bytes;  // page bytes from one output row to the next
    const int64_t rowStep = view.FlipsX() ? -1 : 1;
    const RowStore& store = source.page.Store();
    if (bytes == 3)
        TurnPlain<3>(store, px, py, rowStep, columnStep, inPage.Height(), inPage.Width(), first, bytesPerLine);
    else
        TurnPlain<1>(store, px, py, rowStep, columnStep, inPage.Height(), inPage.Width(), first, bytesPerLine);
}

}  // namespace kelmdln
