// The renderer's band loop. An extraction runs output row by output row in two stages:
//  1. the working samples of the row's pixels inside the page, from the page rows the row needs
//     and no others (Resample.h), through the transfer curves, with the overscan colour outside
//     the page;
//  2. the packing into the output format (OutputRows.h, with the thresholds of Threshold.h), and
//     the inversion of the output.
// Pages shown 1:1 whose bytes are the output's skip both stages: their rows or bits are copied,
// or turned (Turn.h). The adaptive threshold runs in strips of rows with its window around them.
// Buffers live per thread and only grow; nothing depends on the page's size beyond the rows a
// band reads.
#include "Render.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "OutputRows.h"
#include "RenderContext.h"
#include "Resample.h"
#include "Threshold.h"
#include "Turn.h"

namespace kelmdln {

namespace {

// At 4,194,304 pixels the widest format, 32 bits per pixel, packs to 16 MiB a row. Extract tests
// the width against this before it computes any row size.
constexpr int64_t kMaxOutputWidth = int64_t{1} << 22;  // pixels of one output row

// The reference belongs to the calling thread, and a second Extraction alive on the same thread
// would share its buffers, so one has to finish before the next begins.
Scratch& ThreadScratch() {
    thread_local Scratch scratch;
    return scratch;
}

// Contrast is a slope around level 128 and brightness a shift of two levels per step, both neutral
// at 127. With contrast 127 and brightness 137 the shift is 20, so level 100 becomes 120, or 135
// when inverted. Contrast 0 flattens every level to 128 plus the shift. Clamping comes before the
// cast, which could not hold a value outside 0..255.
std::array<uint8_t, 256> CurveOf(int32_t contrast, int32_t brightness, bool invert) {
    std::array<uint8_t, 256> curve{};
    if (contrast == 127 && brightness == 127 && !invert) {
        for (size_t v = 0; v < 256; ++v) curve[v] = static_cast<uint8_t>(v);
        return curve;
    }
    const double gain = contrast / 127.0;
    const double offset = (brightness - 127) * 2.0;
    for (int v = 0; v < 256; ++v) {
        const double shown = std::clamp(std::floor((v - 128) * gain + 128.0 + offset + 0.5), 0.0, 255.0);
        const auto value = static_cast<uint8_t>(shown);
        curve[static_cast<size_t>(v)] = invert ? static_cast<uint8_t>(255 - value) : value;
    }
    return curve;
}

// Looks at the finished table, not at the settings, so a true result means that applying the curve
// can be skipped without changing a sample.
bool IsIdentity(const std::array<uint8_t, 256>& curve) noexcept {
    for (size_t v = 0; v < 256; ++v)
        if (curve[v] != v) return false;
    return true;
}

// Both refusals happen in here, before any output is written: ViewOf rejects a scale numerator of
// 0 and WorkOf a palette output of a colour page.
Source SourceOf(const Page& page, const SettingsBlock& settings, OutFormat out) {
    const View view = ViewOf(page, settings);
    const Work work = WorkOf(page.Format(), out);
    return Source(page, view, work, ChannelsOf(page.Format(), out, work));
}

// The state of one Extract call. The constructor settles everything that is the same for all rows,
// and Run then picks one of four ways to write them. It keeps a reference to the page, which must
// outlive it.
class Extraction {
public:
    // The body builds on its own earlier results: the curves come first because the identity flag
    // and the threshold read them, and the overscan colour precedes the palette indexes made from
    // it.
    Extraction(const Page& page, const SettingsBlock& settings, OutFormat out, bool invert, const Rect64& rect,
               uint8_t* dest, int64_t bytesPerLine)
        : m_Source(SourceOf(page, settings, out)),
          m_Target{out, rect, dest, PackedBytes(out.bitsPerPixel, rect.Width()),
                   bytesPerLine == 0 ? PackedBytes(out.bitsPerPixel, rect.Width()) : bytesPerLine},
          m_Invert(invert),
          m_Scratch(ThreadScratch()) {
        const Work work = m_Source.work;
        const ChannelCurves curves = CurvesOf(settings);
        if (work == Work::Colour) {
            m_Curves = curves;
        } else {
            // Grey work follows the mean of the three channels' settings.
            SettingsBlock grey = settings;
            for (int c = 0; c < 3; ++c) {
                // Adding 1 before dividing by 3 rounds to the nearest value: 127, 128, 128 gives
                // 384 / 3 = 128. Three neutral values give 382 / 3 = 127, so neutral settings stay
                // neutral and keep the shortcuts open.
                grey.contrast[c] = (settings.contrast[0] + settings.contrast[1] + settings.contrast[2] + 1) / 3;
                grey.brightness[c] = (settings.brightness[0] + settings.brightness[1] + settings.brightness[2] + 1) / 3;
            }
            m_Curves = CurvesOf(grey);
        }
        // Index samples are palette positions, not levels, and a curve would turn them into other
        // entries. Setting the flag for index work makes WorkingRow leave them alone.
        m_CurvesIdentity =
            work == Work::Index || (IsIdentity(m_Curves[0]) && IsIdentity(m_Curves[1]) && IsIdentity(m_Curves[2]));
        m_Axes = AxesOf(m_Source.view, AveragesOf(page.Format(), settings.scaling, out, work));
        // Red sits in the low byte: 0x00FF8040 is red 0x40, green 0x80, blue 0xFF. The top byte is
        // ignored and alpha is set to 255.
        const auto color = static_cast<uint32_t>(settings.overscanColor);
        m_Overscan = {static_cast<uint8_t>(color & 0xFF), static_cast<uint8_t>((color >> 8) & 0xFF),
                      static_cast<uint8_t>((color >> 16) & 0xFF), 255};
        m_OverscanGrey = Luma(m_Overscan[0], m_Overscan[1], m_Overscan[2]);
        // Dithering needs a page with more than 16 levels, so 1-bit and 4-bit samples are not
        // dithered even when the setting asks for it. The palette indexes and the threshold are
        // filled in below, only for the outputs that use them.
        m_Packing = {out,
                     work,
                     m_Source.channels,
                     settings.dither != 0 && LevelsOf(page.Format()) > 16 && work != Work::Index,
                     page.Format().photometric == KELM_PHOTOMETRIC_WHITE_IS_ZERO,
                     {},
                     {}};
        if (work == Work::Index) m_Packing.indexes = IndexesOf(page.ColorMap(), out, m_Overscan);
        // A bilevel output means grey work, where the three curves are equal, so the first one
        // stands for all.
        if (out.kind == OutKind::Bilevel)
            m_Packing.threshold = ThresholdOf(settings, page, m_Source.decoder, m_Curves[0]);
    }

    // The tests exclude each other: the bit copy takes bilevel output without the adaptive method,
    // plain rows take only 8-bit grey or red-first 24-bit output, and the adaptive strips take the
    // rest of bilevel. Whatever fits none goes through the general row loop.
    void Run() {
        const Rect64 inPage = InPage();
        const Rect64& rect = m_Target.rect;
        if (FitsBilevelCopy()) {
            CopyBilevelRows(m_Source, m_Target, inPage, BitsOfBilevelPage(), m_Scratch);
        } else if (FitsPlainRows()) {
            RunPlainRows(inPage);
        } else if (m_Target.format.kind == OutKind::Bilevel && m_Packing.threshold.method == Method::Adaptive) {
            RunAdaptive(inPage);
        } else {
            for (int64_t oy = rect.top; oy < rect.bottom; ++oy) {
                // A row above or below the page gets x0 = x1 = rect.right, an empty page span at
                // the right end, so WorkingRow fills the full width with overscan.
                const int64_t x0 = oy >= inPage.top && oy < inPage.bottom ? inPage.left : rect.right;
                const int64_t x1 = x0 == rect.right ? rect.right : inPage.right;
                uint8_t* dest = m_Target.Row(oy);
                PackRow(m_Packing, WorkingRow(oy, rect.left, rect.right, x0, x1), rect.left, rect.Width(), oy, dest);
                // Inversion works on the packed row, so it covers the overscan as well as the
                // page's pixels.
                if (m_Invert) InvertRow(m_Target.format, rect.Width(), dest);
            }
        }
    }

private:
    // The part of the rectangle that lies on the output page; empty (at a corner of the rectangle)
    // when none does.
    Rect64 InPage() const noexcept {
        const Rect64& rect = m_Target.rect;
        Rect64 r;
        // Both edges are clamped into the rectangle, so offsets from rect.left cannot go negative.
        // For an output page 100 wide, columns 80..130 give 80..100, 120..130 give the empty
        // 120..120, and -30..-10 give the empty -10..-10.
        r.left = std::min(std::max<int64_t>(rect.left, 0), rect.right);
        r.top = std::min(std::max<int64_t>(rect.top, 0), rect.bottom);
        r.right = std::max(std::min(rect.right, m_Source.view.OutputWidth()), r.left);
        r.bottom = std::max(std::min(rect.bottom, m_Source.view.OutputHeight()), r.top);
        return r;
    }

    // The working samples of output row `oy` over output columns [left, right), of which
    // [x0, x1) lie inside the page: the curves are applied, the rest of the row is overscan.
    const uint8_t* WorkingRow(int64_t oy, int64_t left, int64_t right, int64_t x0, int64_t x1) {
        const View& view = m_Source.view;
        const int64_t channels = m_Source.channels;
        // When nothing would alter the bytes, the result points straight into the page's row. A
        // vertical flip is still allowed, because DisplayedToPage picks the row. Otherwise the
        // result is the thread's work buffer, valid only until the next call, so callers must read
        // it at once and not write to it.
        if (x0 == left && x1 == right && x1 > x0 && view.X().Unity() && view.Y().Unity() && !view.Exchanged() &&
            !view.FlipsX() && m_Source.decoder.IsIdentity() && m_CurvesIdentity && m_Source.work != Work::Index) {
            int64_t px, py;
            view.DisplayedToPage(x0, oy, px, py);
            return m_Source.Row(py) + px * channels;
        }
        uint8_t* work = Sized(m_Scratch.work, (right - left) * channels);
        const auto offset = static_cast<size_t>(x0 - left) * static_cast<size_t>(channels);
        if (x1 > x0) {
            ResampleRow(m_Source, m_Axes, m_Scratch, m_Pairs, oy, x0, x1, work + offset);
            if (!m_CurvesIdentity) ApplyCurves(work + offset, x1 - x0);
        }
        // Overscan goes in after the curves, which touch only the page span, so contrast,
        // brightness and the settings' inversion leave its colour unchanged.
        FillOverscan(work, 0, x0 - left);
        FillOverscan(work, x1 - left, right - std::max(x1, left));
        return work;
    }

    // `first` and `count` are in pixels. Callers pass empty margins freely and rely on the early
    // return. RunPlainRows also uses this directly on the output, whose bytes have the working
    // layout there.
    void FillOverscan(uint8_t* work, int64_t first, int64_t count) const noexcept {
        if (count <= 0) return;
        const auto channels = static_cast<size_t>(m_Source.channels);
        uint8_t* p = work + static_cast<size_t>(first) * channels;
        if (m_Source.work != Work::Colour) {
            std::memset(p, m_Source.work == Work::Index ? m_Packing.indexes.overscan : m_OverscanGrey,
                        static_cast<size_t>(count));
            return;
        }
        for (int64_t i = 0; i < count; ++i, p += channels) std::memcpy(p, m_Overscan.data(), channels);
    }

    // Colour samples advance by the channel count but only three are mapped, so a fourth one,
    // alpha, passes through unchanged.
    void ApplyCurves(uint8_t* samples, int64_t count) const noexcept {
        if (m_Source.work != Work::Colour) {
            const auto& curve = m_Curves[0];
            for (int64_t i = 0; i < count; ++i) samples[i] = curve[samples[i]];
            return;
        }
        const int64_t channels = m_Source.channels;
        for (int64_t i = 0; i < count; ++i) {
            uint8_t* p = samples + i * channels;
            p[0] = m_Curves[0][p[0]];
            p[1] = m_Curves[1][p[1]];
            p[2] = m_Curves[2][p[2]];
        }
    }

    // Black is strictly below the level, the same test that BitsOfBilevelPage applies to page
    // bits. With a level of 128, a grey of 127 is black and 128 is white.
    bool OverscanBlack() const noexcept { return m_OverscanGrey < m_Packing.threshold.level; }

    // ---- Adaptive threshold, per strip with a window of rows around it ----

    void RunAdaptive(const Rect64& inPage) {
        // Strips of output rows, each with the window's rows above and below it: memory follows
        // the strip, never the page.
        constexpr int64_t kStripRows = 256;
        const Rect64& rect = m_Target.rect;
        // A rectangle of 600 rows runs as strips of 256, 256 and 88.
        for (int64_t top = rect.top; top < rect.bottom; top += kStripRows)
            AdaptiveStrip(inPage, top, std::min(rect.bottom, top + kStripRows));
    }

    // Collects the grey rows for the strip's part of the page plus the window around it, then
    // writes the strip's output. If no page pixel falls in the strip, the tile is empty, `grey` is
    // null, and the window is not asked for any row.
    void AdaptiveStrip(const Rect64& inPage, int64_t stripTop, int64_t stripBottom) {
        const Rect64& rect = m_Target.rect;
        const int64_t rowsTop = std::max(inPage.top, stripTop), rowsBottom = std::min(inPage.bottom, stripBottom);
        const bool any = inPage.Width() > 0 && rowsBottom > rowsTop;
        const Rect64 tile =
            any ? SauvolaWindow::TileOf({inPage.left, rowsTop, inPage.right, rowsBottom}, m_Source.view) : Rect64{};
        const int64_t tw = tile.Width();
        uint8_t* grey = any ? Sized(m_Scratch.tile, tw * tile.Height()) : nullptr;
        // Each row is copied out because the next WorkingRow call may reuse the same buffer.
        // Passing the tile's edges as the page span too means that no overscan enters the window's
        // statistics.
        for (int64_t y = tile.top; y < tile.bottom; ++y)
            std::memcpy(grey + (y - tile.top) * tw, WorkingRow(y, tile.left, tile.right, tile.left, tile.right),
                        static_cast<size_t>(tw));
        SauvolaWindow window(grey, tile, m_Packing.threshold.sauvolaK, m_Scratch);
        for (int64_t oy = stripTop; oy < stripBottom; ++oy) {
            uint8_t* dest = m_Target.Row(oy);
            // Zero is white before inversion, and the overscan loop below sets only black bits, so
            // the row has to start clear. Only the packed bytes are cleared, not a gap up to the
            // next row.
            std::memset(dest, 0, static_cast<size_t>(m_Target.rowBytes));
            const bool rowInPage = any && oy >= inPage.top && oy < inPage.bottom;
            if (OverscanBlack()) {
                for (int64_t i = 0; i < rect.Width(); ++i) {
                    const int64_t ox = rect.left + i;
                    if (!rowInPage || ox < inPage.left || ox >= inPage.right) PutBit(dest, i, true);
                }
            }
            if (rowInPage) window.MarkBlack(oy, inPage.left, inPage.right, dest, rect.left);
            if (m_Invert) InvertRow(m_Target.format, rect.Width(), dest);
        }
    }

    // ---- Pages whose bytes are the output's, shown 1:1: rows copied, or turned ----

    bool FitsPlainRows() const noexcept {
        const View& view = m_Source.view;
        const Work work = m_Source.work;
        const OutKind kind = m_Target.format.kind;
        // Flips and turns are accepted here, unlike in WorkingRow's in-place case. Blue-first
        // output is left out because an identity decoder means red-first bytes.
        return view.X().Unity() && view.Y().Unity() && m_Source.decoder.IsIdentity() && m_CurvesIdentity &&
               work != Work::Index &&
               ((kind == OutKind::Grey8 && work == Work::Grey) || (kind == OutKind::Rgb24 && m_Source.channels == 3));
    }

    void RunPlainRows(const Rect64& inPage) {
        const Rect64& rect = m_Target.rect;
        const int64_t bytes = m_Source.channels;
        const int64_t span = inPage.Width();
        const int64_t from = inPage.left - rect.left;
        for (int64_t oy = rect.top; oy < rect.bottom; ++oy) {
            uint8_t* dest = m_Target.Row(oy);
            if (oy < inPage.top || oy >= inPage.bottom || span == 0) {
                FillOverscan(dest, 0, rect.Width());
                continue;
            }
            FillOverscan(dest, 0, from);
            FillOverscan(dest, from + span, rect.Width() - from - span);
            // With rows and columns exchanged, a displayed row is a page column and cannot be
            // fetched as one run. The loop then writes only the overscan, and the whole block is
            // turned in one go afterwards.
            if (!m_Source.view.Exchanged())
                FetchDisplayed(m_Source, oy, inPage.left, inPage.right, dest + from * bytes);
        }
        if (m_Source.view.Exchanged() && span > 0 && inPage.Height() > 0)
            TurnPlainRows(m_Source, inPage, m_Target.Row(inPage.top) + from * bytes, m_Target.bytesPerLine);
        // This waits for its own loop because a turned block is written only after the row loop;
        // inverting earlier would miss its pixels.
        if (m_Invert)
            for (int64_t oy = rect.top; oy < rect.bottom; ++oy)
                InvertRow(m_Target.format, rect.Width(), m_Target.Row(oy));
    }

    bool FitsBilevelCopy() const noexcept {
        // The adaptive method is excluded because it judges a pixel by its surroundings, while
        // this copy gives every page bit of one value the same output.
        const View& view = m_Source.view;
        return m_Source.page.Format().bitsPerSample == 1 && m_Target.format.kind == OutKind::Bilevel &&
               view.X().Unity() && view.Y().Unity() && m_Packing.threshold.method != Method::Adaptive;
    }

    // The output bits of a bilevel page's bits, through the curve and the level.
    BilevelBits BitsOfBilevelPage() const noexcept {
        const bool onesAreBlack = m_Source.page.Format().photometric == KELM_PHOTOMETRIC_WHITE_IS_ZERO;
        const uint32_t level = m_Packing.threshold.level;
        // A 1-bit sample decodes to 0 or 255, so two curve entries settle everything. With a
        // neutral curve and level 128, black gives 1 and white 0: a white-is-zero page keeps its
        // bits, any other has them inverted. The call's inversion then flips both results and the
        // overscan.
        const bool blackOut = m_Curves[0][0] < level, whiteOut = m_Curves[0][255] < level;
        const bool forOne = onesAreBlack ? blackOut : whiteOut;
        const bool forZero = onesAreBlack ? whiteOut : blackOut;
        return {forOne != m_Invert, forZero != m_Invert, OverscanBlack() != m_Invert};
    }

    Source m_Source;
    Target m_Target;
    bool m_Invert;
    Scratch& m_Scratch;
    // For grey work all three are the same curve, and the code reads only the first.
    ChannelCurves m_Curves{};
    bool m_CurvesIdentity = true;
    Axes m_Axes{};
    std::array<uint8_t, 4> m_Overscan{};
    uint8_t m_OverscanGrey = 0;
    GreyPairs m_Pairs;
    Packing m_Packing{};
};

}  // namespace

View ViewOf(const Page& page, const SettingsBlock& settings) {
    // The low 16 bits hold the numerator and the high 16 the denominator, so 0x00020001 is 1/2.
    // The unsigned cast keeps a denominator of 0x8000 or more from turning negative in the shift.
    const auto sx = static_cast<uint32_t>(settings.scaleX), sy = static_cast<uint32_t>(settings.scaleY);
    if ((sx & 0xFFFF) == 0 || (sy & 0xFFFF) == 0)
        Fail(KEL_ERR_PARAM, "scale {0}/{1} by {2}/{3}: a scale of 0 shows nothing", sx & 0xFFFF, sx >> 16, sy & 0xFFFF,
             sy >> 16);
    // A first view with the scales as given, built to learn the displayed width and height, since
    // the orientation can swap the page's axes.
    const View asSet(page.Width(), page.Height(), settings.orientation, Scale{sx & 0xFFFF, sx >> 16},
                     Scale{sy & 0xFFFF, sy >> 16});
    // An axis that the scale would show in less than one pixel shows in one: the whole displayed
    // axis is that pixel, so a page reduced below a pixel still shows, not the overscan.
    const auto atLeastOnePixel = [](const Scale& scale, int64_t displayed) {
        // An axis of 50 pixels at 1/1000 would end at edge 0, so it gets 1/50 and shows one pixel.
        // The test for a positive length keeps the new denominator from being 0.
        return displayed > 0 && scale.Edge(displayed) == 0 ? Scale{1, displayed} : scale;
    };
    return View(page.Width(), page.Height(), settings.orientation, atLeastOnePixel(asSet.X(), asSet.DisplayedWidth()),
                atLeastOnePixel(asSet.Y(), asSet.DisplayedHeight()));
}

// The settings' inversion acts here, on page samples before threshold and packing. Extract's own
// `invert` is separate and acts on what is written, overscan included.
ChannelCurves CurvesOf(const SettingsBlock& settings) {
    ChannelCurves curves{};
    for (size_t c = 0; c < 3; ++c)
        curves[c] = CurveOf(settings.contrast[c], settings.brightness[c], settings.invert != 0);
    return curves;
}

// Partial bytes round up: a bilevel row of 9 pixels takes (9 + 7) / 8 = 2 bytes.
int64_t OutputRowBytes(int32_t formatCode, int64_t width) {
    return PackedBytes(OutFormatOf(formatCode).bitsPerPixel, width);
}

// A rectangle that lies partly or wholly off the page is no error; those pixels come out as
// overscan. Only an empty or too wide one is refused, before any buffer is sized from it.
void Extract(const Page& page, const SettingsBlock& settings, int32_t formatCode, bool invert, const Rect64& rect,
             uint8_t* dest, int64_t bytesPerLine) {
    const OutFormat out = OutFormatOf(formatCode);
    if (rect.Width() <= 0 || rect.Height() <= 0)
        Fail(KEL_ERR_PARAM, "rectangle {0}, {1}, {2}, {3} is empty", rect.left, rect.top, rect.right, rect.bottom);
    if (rect.Width() > kMaxOutputWidth)
        Fail(KEL_ERR_IMAGETOOWIDE, "an output row of {0} pixels is above the limit of {1}", rect.Width(),
             kMaxOutputWidth);
    const int64_t rowBytes = PackedBytes(out.bitsPerPixel, rect.Width());
    // A negative distance is allowed and puts each following row at a lower address, with `dest`
    // at the top row. For rows of 30 bytes, 32 and -32 pass, while 20 and -20 would make rows
    // overlap and are refused.
    if (bytesPerLine != 0 && (bytesPerLine < rowBytes && bytesPerLine > -rowBytes))
        Fail(KEL_ERR_PARAM, "{0} bytes per line cannot hold an output row of {1} bytes", bytesPerLine, rowBytes);
    Extraction(page, settings, out, invert, rect, dest, bytesPerLine).Run();
}

}  // namespace kelmdln
