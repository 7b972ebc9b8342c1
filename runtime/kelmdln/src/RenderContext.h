// What every stage of one extraction reads: the page as the view shows it, decoded into working
// samples, and the buffers of the thread that runs it.
//
// Working samples are 8 bits per channel, 0 black: one channel for grey and palette-index work,
// three or four (with alpha) for colour.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "EntryGuard.h"
#include "Geometry.h"
#include "Page.h"
#include "Palette.h"
#include "RenderBits.h"
#include <kelmdln/kelmdln.h>

namespace kelmdln {

enum class Work { Grey, Colour, Index };

// The work an output format asks of `format`'s pages; refuses palette outputs of colour pages.
inline Work WorkOf(const PixelFormat& format, OutFormat out) {
    if (out.IsColour()) return Work::Colour;
    if (out.IsPalette()) {
        if (format.IsPalette()) return Work::Index;
        if (!format.IsGrey())
            Fail(KEL_ERR_COLOR, "a colour page has no palette: format {0} needs a grey or palette page",
                 out.kind == OutKind::Palette4 ? "palette 4" : "palette 8");
    }
    return Work::Grey;
}

inline int ChannelsOf(const PixelFormat& format, OutFormat out, Work work) noexcept {
    if (work != Work::Colour) return 1;
    return out.bitsPerPixel == 32 && format.samplesPerPixel == 4 ? 4 : 3;
}

// Levels a page sample has: dithering is for outputs with fewer.
inline int LevelsOf(const PixelFormat& format) noexcept {
    return format.bitsPerSample == 1 ? 2 : format.bitsPerSample == 4 ? 16 : 256;
}

// Decodes page rows into working samples.
class Decoder {
public:
    Decoder(const Page& page, Work work, int channels) : m_Format(page.Format()), m_Work(work), m_Channels(channels) {
        if (m_Format.IsPalette()) {
            const auto colors = ColorsOfColorMap(page.ColorMap());
            for (size_t i = 0; i < 256; ++i) {
                Color16 color = i < colors.size() ? colors[i] : Color16{0, 0, 0};
                for (int c = 0; c < 3; ++c) m_Map[i][static_cast<size_t>(c)] = To8Bits(color[static_cast<size_t>(c)]);
                m_MapGrey[i] = Luma(m_Map[i][0], m_Map[i][1], m_Map[i][2]);
            }
        }
    }

    // The page's bytes are already the working samples (8-bit black-is-zero grey, or red-first
    // 8-bit colour shown as colour), so rows can be read in place.
    bool IsIdentity() const noexcept {
        if (m_Work == Work::Grey) return m_Format.IsGrey() && m_Format.bitsPerSample == 8 && m_Format.photometric == 1;
        if (m_Work == Work::Colour)
            return m_Channels == 3 && m_Format.samplesPerPixel == 3 && m_Format.bitsPerSample == 8 &&
                   m_Format.photometric == KELM_PHOTOMETRIC_RGB;
        return m_Format.bitsPerSample == 8;
    }
    int PageBytesPerPixel() const noexcept { return m_Format.BitDepth() / 8; }

    // Working samples of page columns [x, x + count) of `row`, in page order.
    void Decode(const uint8_t* row, int64_t x, int64_t count, uint8_t* out) const noexcept {
        if (IsIdentity()) {
            const auto bytes = static_cast<size_t>(PageBytesPerPixel());
            std::memcpy(out, row + static_cast<size_t>(x) * bytes, static_cast<size_t>(count) * bytes);
            return;
        }
        const auto n = static_cast<size_t>(count);
        const auto first = static_cast<size_t>(x);
        const int bits = m_Format.bitsPerSample;
        const bool whiteIsZero = m_Format.photometric == KELM_PHOTOMETRIC_WHITE_IS_ZERO;
        if (m_Format.samplesPerPixel == 1) {
            for (size_t i = 0; i < n; ++i) {
                const size_t p = first + i;
                uint32_t level;  // a page sample, widened
                switch (bits) {
                    case 1: level = (row[p >> 3] >> (7 - (p & 7))) & 1u; break;
                    case 4: level = (row[p >> 1] >> ((p & 1) != 0 ? 0 : 4)) & 0xFu; break;
                    case 8: level = row[p]; break;
                    default: {
                        uint16_t wide;
                        std::memcpy(&wide, row + 2 * p, 2);
                        level = wide;
                    }
                }
                if (m_Format.IsPalette()) {
                    if (m_Work == Work::Index)
                        out[i] = static_cast<uint8_t>(level);
                    else
                        Put(out, i, m_Map[level][0], m_Map[level][1], m_Map[level][2], 255);
                    continue;
                }
                uint32_t grey = bits == 1   ? level * 255
                                : bits == 4 ? level * 17
                                : bits == 8 ? level
                                            : To8Bits(static_cast<uint16_t>(level));
                if (whiteIsZero) grey = 255 - grey;
                Put(out, i, grey, grey, grey, 255);
            }
            return;
        }
        const bool blueFirst =
            m_Format.photometric == KELM_PHOTOMETRIC_BGR || m_Format.photometric == KELM_PHOTOMETRIC_ABGR;
        const bool alpha = m_Format.samplesPerPixel == 4;
        for (size_t i = 0; i < n; ++i) {
            const size_t p = first + i;
            uint32_t s[4] = {0, 0, 0, 255};  // samples in page order
            if (bits == 4) {
                s[0] = row[2 * p] >> 4;
                s[1] = row[2 * p] & 0xFu;
                s[2] = row[2 * p + 1] >> 4;
                for (int c = 0; c < 3; ++c) s[c] *= 17;
            } else if (bits == 8) {
                const uint8_t* pixel = row + p * static_cast<size_t>(m_Format.samplesPerPixel);
                for (int c = 0; c < m_Format.samplesPerPixel; ++c) s[c] = pixel[c];
            } else {
                for (int c = 0; c < m_Format.samplesPerPixel; ++c) {
                    uint16_t wide;
                    std::memcpy(&wide,
                                row + 2 * (p * static_cast<size_t>(m_Format.samplesPerPixel) + static_cast<size_t>(c)),
                                2);
                    s[c] = To8Bits(wide);
                }
            }
            // Red-first: (A,) R, G, B; blue-first: B, G, R(, A).
            uint32_t r, g, b, a = 255;
            if (blueFirst) {
                b = s[0], g = s[1], r = s[2];
                if (alpha) a = s[3];
            } else if (alpha) {
                a = s[0], r = s[1], g = s[2], b = s[3];
            } else {
                r = s[0], g = s[1], b = s[2];
            }
            Put(out, i, r, g, b, a);
        }
    }

    // The working sample of a palette index shown as grey (for the automatic threshold).
    uint8_t GreyOfIndex(size_t index) const noexcept { return m_MapGrey[index]; }

private:
    void Put(uint8_t* out, size_t i, uint32_t r, uint32_t g, uint32_t b, uint32_t a) const noexcept {
        if (m_Work != Work::Colour) {
            out[i] = r == g && g == b ? static_cast<uint8_t>(r) : Luma(r, g, b);
            return;
        }
        uint8_t* pixel = out + i * static_cast<size_t>(m_Channels);
        pixel[0] = static_cast<uint8_t>(r);
        pixel[1] = static_cast<uint8_t>(g);
        pixel[2] = static_cast<uint8_t>(b);
        if (m_Channels == 4) pixel[3] = static_cast<uint8_t>(a);
    }

    PixelFormat m_Format;
    Work m_Work;
    int m_Channels;
    uint8_t m_Map[256][3] = {};
    uint8_t m_MapGrey[256] = {};
};

// The page of one extraction as the stages read it.
struct Source {
    Source(const Page& shownPage, const View& shownBy, Work asWork, int workChannels)
        : page(shownPage),
          view(shownBy),
          work(asWork),
          channels(workChannels),
          decoder(shownPage, asWork, workChannels) {}

    const Page& page;
    View view;
    Work work;
    int channels;  // of the working samples
    Decoder decoder;

    // Row `py` of the page.
    const uint8_t* Row(int64_t py) const noexcept { return page.Store().Row(static_cast<int32_t>(py)); }
    // The page row that displayed row `dy` shows when the view does not exchange rows and columns.
    const uint8_t* DisplayedRow(int64_t dy) const noexcept {
        return Row(view.FlipsY() ? view.DisplayedHeight() - 1 - dy : dy);
    }
};

// Where one extraction writes: the output rectangle, its rows, and their format.
struct Target {
    OutFormat format;
    Rect64 rect;
    uint8_t* dest;
    int64_t rowBytes;      // packed bytes of one output row
    int64_t bytesPerLine;  // from one output row to the next

    uint8_t* Row(int64_t oy) const noexcept { return dest + (oy - rect.top) * bytesPerLine; }
};

// Buffers of one thread, reused by every call: they only grow, so a band allocates nothing once
// the first band of its width has run.
struct Scratch {
    std::vector<uint8_t> segment;   // a displayed row segment
    std::vector<uint8_t> work;      // the working samples of one output row
    std::vector<uint64_t> acc;      // sums of the general resampler
    std::vector<uint64_t> hsum;     // one displayed row resampled horizontally
    std::vector<int64_t> xmap;      // per output pixel: first displayed pixel or the nearest one
    std::vector<uint32_t> xweight;  // per output pixel: its weight (count or bilinear fraction)
    std::vector<uint32_t> counts;   // bit counts of the bilevel kernels
    std::vector<uint16_t> box;      // sums of the box kernel
    std::vector<uint8_t> tile;      // grey rows of an adaptive threshold's window
    std::vector<uint32_t> colSum;
    std::vector<uint64_t> colSquares;
    std::vector<uint64_t> rowSum;
    std::vector<uint64_t> rowSquares;
    std::vector<uint8_t> bits;  // packed bits of up to 8 output rows
};

template <class T>
T* Sized(std::vector<T>& buffer, int64_t count) {
    if (buffer.size() < static_cast<size_t>(count)) buffer.resize(static_cast<size_t>(count));
    return buffer.data();
}

}  // namespace kelmdln
