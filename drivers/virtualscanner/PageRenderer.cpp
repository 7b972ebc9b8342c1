/*
 * Draws a test page row by row without holding the whole image. The constructor checks its
 * arguments, builds the tone table and lays the page out as lists of boxes and text lines.
 * RenderRow then composes one row of 8-bit samples from those lists, applies skew, paper tint,
 * light and noise as set, and packs the samples through the tone table into the pixel format. The
 * content follows from the arguments alone, so a row comes out the same in whatever order rows are
 * asked for. With skew, rows are taken from a ring of composed page rows.
 */
#include "PageRenderer.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <stdexcept>
#include <string>

namespace virtualscanner {
namespace {

constexpr int32_t kMaxPagePixels = 0xFFFF;  // per side
constexpr int32_t kMaxResolution = 10000;

// The runs of set bits of every 5-bit glyph row, leftmost first: a glyph row is drawn as at most
// three filled spans instead of pixel by pixel.
struct GlyphRuns {
    uint8_t count = 0;
    uint8_t start[3] = {};
    uint8_t length[3] = {};
};

// Column 0 is the highest of the five bits. The row 10110 gives two runs, column 0 with length 1
// and column 2 with length 2; 10101 gives the maximum of three.
constexpr std::array<GlyphRuns, 32> MakeGlyphRuns() {
    std::array<GlyphRuns, 32> table{};
    for (int bits = 0; bits < 32; ++bits) {
        GlyphRuns runs;
        int column = 0;
        while (column < kGlyphColumns) {
            const auto isSet = [bits](int c) { return ((bits >> (kGlyphColumns - 1 - c)) & 1) != 0; };
            if (!isSet(column)) {
                ++column;
                continue;
            }
            const int start = column;
            while (column < kGlyphColumns && isSet(column)) ++column;
            runs.start[runs.count] = static_cast<uint8_t>(start);
            runs.length[runs.count] = static_cast<uint8_t>(column - start);
            ++runs.count;
        }
        table[static_cast<size_t>(bits)] = runs;
    }
    return table;
}
constexpr std::array<GlyphRuns, 32> kGlyphRuns = MakeGlyphRuns();

// A small deterministic generator (splitmix64): the same seed gives the same page everywhere.
class Random {
public:
    explicit Random(uint64_t seed) : m_State(seed) {}
    uint64_t Next() noexcept {
        // The state moves by a fixed step and the mixing affects just the result, so a sequence
        // depends on the seed and the number of calls. An added or reordered draw changes the page
        // text after it.
        uint64_t z = (m_State += 0x9E3779B97F4A7C15ULL);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
        return z ^ (z >> 31);
    }
    // 0 .. bound - 1
    int32_t Below(int32_t bound) noexcept { return static_cast<int32_t>(Next() % static_cast<uint64_t>(bound)); }

private:
    uint64_t m_State;
};

// Letters in roughly the frequencies of English, so that lines of marks read like text.
constexpr std::string_view kLetterPool = "EEEEEEEEETTTTTTAAAAAOOOOOIIIIINNNNNSSSSHHHHRRRRDDDLLLCCUUMMWWFFGGYYPPBVKJXQZ";

// Rounding comes before the limits: 111.75 becomes 112, -3.2 becomes 0 and 300 becomes 255.
int32_t ClampToByte(double value) { return static_cast<int32_t>(std::clamp(std::lround(value), 0L, 255L)); }

}  // namespace

int32_t BitsPerSample(ColorMode mode) noexcept {
    switch (mode) {
        case ColorMode::Bilevel: return 1;
        case ColorMode::Gray4: return 4;
        default: return 8;
    }
}

int32_t SamplesPerPixel(ColorMode mode) noexcept { return mode == ColorMode::Rgb24 ? 3 : 1; }

// These are TIFF's values: 2 is RGB, and 1 means that 0 is black, which fits the tone table, where
// brighter samples get higher levels.
int32_t Photometric(ColorMode mode) noexcept { return mode == ColorMode::Rgb24 ? 2 : 1; }

size_t PackedRowBytes(ColorMode mode, int32_t width) noexcept {
    // A partly filled last byte counts as whole: 1701 pixels take 213 bytes in bilevel and 851 in
    // Gray4. A negative width counts as 0.
    const auto pixels = static_cast<size_t>(std::max(width, 0));
    switch (mode) {
        case ColorMode::Bilevel: return (pixels + 7) / 8;
        case ColorMode::Gray4: return (pixels + 1) / 2;
        case ColorMode::Gray8: return pixels;
        default: return pixels * 3;
    }
}

PageRenderer::PageRenderer(int32_t width, int32_t height, ColorMode mode, Resolution resolution, int32_t sheet,
                           PageSide side, const PageOptions& options)
    : m_PageWidth(width),
      m_PageHeight(height),
      m_Mode(mode),
      m_Resolution(resolution),
      m_Window(options.window.value_or(PixelWindow{0, 0, width, height})),
      m_Channels(mode == ColorMode::Rgb24 ? 3 : 1),
      m_Realism(options.realism),
      m_Sheet(sheet) {
    if (width < 1 || height < 1 || width > kMaxPagePixels || height > kMaxPagePixels)
        throw std::invalid_argument("page size " + std::to_string(width) + " x " + std::to_string(height) +
                                    " is outside 1 .. " + std::to_string(kMaxPagePixels));
    if (resolution.x < 1 || resolution.y < 1 || resolution.x > kMaxResolution || resolution.y > kMaxResolution)
        throw std::invalid_argument("resolution is outside 1 .. " + std::to_string(kMaxResolution));
    if (mode != ColorMode::Bilevel && mode != ColorMode::Gray4 && mode != ColorMode::Gray8 && mode != ColorMode::Rgb24)
        throw std::invalid_argument("unknown colour mode");
    if (sheet < 1) throw std::invalid_argument("sheet numbers start at 1");
    const PixelWindow& w = m_Window;
    // The sizes are compared by subtraction because left + width could overflow. A left edge
    // beyond the page makes the difference 0 or negative, which the width of at least 1 exceeds.
    if (w.left < 0 || w.top < 0 || w.width < 1 || w.height < 1 || w.width > width - w.left || w.height > height - w.top)
        throw std::invalid_argument("window is not inside the page");
    if (std::abs(options.brightness) > 100 || std::abs(options.contrast) > 100)
        throw std::invalid_argument("brightness and contrast are -100 .. 100");

    // One table takes a composed sample through brightness and contrast to the packed level.
    const double spread = (100.0 + options.contrast) / 100.0;
    const double shift = options.brightness * 2.55;
    for (int v = 0; v < 256; ++v) {
        // Contrast stretches about mid-grey, then brightness shifts. With contrast 50 and
        // brightness 10, sample 100 becomes -27.5 * 1.5 + 127.5 + 25.5 = 111.75, so 112: level 0
        // in bilevel and 7 of 15 in Gray4. Contrast -100 takes all samples to one level.
        const int32_t toned = ClampToByte((v - 127.5) * spread + 127.5 + shift);
        int32_t level = toned;
        if (mode == ColorMode::Bilevel) level = toned >= 128 ? 1 : 0;
        if (mode == ColorMode::Gray4) level = (toned * 15 + 127) / 255;
        m_Tone[static_cast<size_t>(v)] = static_cast<uint8_t>(level);
    }
    const Realism& r = options.realism;
    if (r.paperTint < 0 || r.paperTint > 100 || r.unevenLight < 0 || r.unevenLight > 100 || r.sensorNoise < 0 ||
        r.sensorNoise > 100 || std::abs(r.skew) > 30)
        throw std::invalid_argument("paper tint, uneven light and sensor noise are 0 .. 100, skew -30 .. 30");
    // One byte per sample in all modes; the packing to 1 or 4 bits happens last, in Pack.
    m_Row.resize(static_cast<size_t>(w.width) * static_cast<size_t>(m_Channels));
    if (r.skew != 0) {
        // Skew is in tenths of a degree: 10 is one degree, and the limit of 30 is three.
        m_SkewSine = std::sin(r.skew * 3.14159265358979323846 / 1800.0);
        // The reach is how many page rows above or below the shown row a sample can come from. At
        // one degree on 1700 pixels the page edge moves 14.8 rows, which gives 15 + 1 = 16 and a
        // ring of 33 rows. A smaller ring would still give correct pixels, but would compose rows
        // again and again.
        m_SkewReach = static_cast<int32_t>(std::ceil(std::abs(m_SkewSine) * width / 2.0)) + 1;
        const auto slots = static_cast<size_t>(2 * m_SkewReach + 1);
        m_Ring.resize(slots * static_cast<size_t>(width) * static_cast<size_t>(m_Channels));
        // -1 marks an empty slot; page rows start at 0, so it matches none of them.
        m_RingRows.assign(slots, -1);
    }
    Layout(sheet, side);
}

// Positions are inches times resolution, separately for x and y, so the page keeps its proportions
// when the two differ. The later parts are left out on a page too short to hold them below the top
// of the body.
void PageRenderer::Layout(int32_t sheet, PageSide side) {
    const auto inchX = [this](double inches) { return static_cast<int32_t>(std::lround(inches * m_Resolution.x)); };
    const auto inchY = [this](double inches) { return static_cast<int32_t>(std::lround(inches * m_Resolution.y)); };
    const int32_t w = m_PageWidth;
    const int32_t h = m_PageHeight;
    constexpr Color kBlack{0, 0, 0};
    constexpr Color kLabelInk{0x1C, 0x2E, 0x80};  // dark blue; a dark grey in the grey modes

    // A thin frame 0.3 inch inside the edges.
    const int32_t mx = inchX(0.3), my = inchY(0.3);
    const int32_t tx = std::max(1, inchX(0.02)), ty = std::max(1, inchY(0.02));
    // The frame is drawn only where some space remains between its opposite sides.
    if (w - 2 * mx > 2 * tx && h - 2 * my > 2 * ty) {
        AddBox(mx, my, w - mx, my + ty, kBlack);
        AddBox(mx, h - my - ty, w - mx, h - my, kBlack);
        AddBox(mx, my, mx + tx, h - my, kBlack);
        AddBox(w - mx - tx, my, w - mx, h - my, kBlack);
    }

    // Text is set in font pixels of about 1/60 inch (10-point type); the label in 1/10 inch.
    const int32_t sx = std::max(1, inchX(1.0 / 60)), sy = std::max(1, inchY(1.0 / 60));
    const int32_t left = inchX(0.8), right = w - inchX(0.8);
    const bool front = side == PageSide::Front;
    const std::string number = std::to_string(sheet);
    const std::string label = number + (front ? "A" : "B");
    const std::string sideName = front ? " FRONT" : " BACK";

    const int32_t headerTop = inchY(0.6);
    const int32_t labelScaleX = std::max(1, inchX(0.1)), labelScaleY = std::max(1, inchY(0.1));
    AddText(left, headerTop, labelScaleX, labelScaleY, kLabelInk, label.c_str());
    // The header starts after the large label: at 200 dpi, "1A" from 160 takes 2 * 6 * 20 = 240
    // pixels, and the gap of 60 puts the header at 460.
    const int32_t headerLeft = left + static_cast<int32_t>(label.size()) * kCellColumns * labelScaleX + inchX(0.3);
    AddText(headerLeft, headerTop, sx, sy, kBlack, ("SHEET " + number + sideName).c_str());
    AddText(headerLeft, headerTop + 12 * sy, sx, sy, kBlack, "KELVANE VIRTUAL SCANNER TEST PAGE");

    const int32_t bodyTop = inchY(1.6);
    const int32_t bodyEnd = h - inchY(2.7);
    // Back sides carry less text: a page that ends early, as the reverse of a letter often does.
    const int32_t bodyBottom = front ? bodyEnd : bodyTop + (bodyEnd - bodyTop) * 2 / 5;
    // Each side gets a seed of its own: sheet 3 uses 6 for the front and 7 for the back.
    AddBody(bodyTop, bodyBottom, left, right, static_cast<uint64_t>(sheet) * 2 + (front ? 0 : 1));

    // More than 16 pixels of width leave each of the 16 steps at least one pixel.
    if (front && right - left > 16) {
        const int32_t rampTop = h - inchY(2.5);
        if (rampTop > bodyTop) {
            for (int32_t step = 0; step < 16; ++step) {
                // The levels go up by 17, from 0 to 255.
                const auto level = static_cast<uint8_t>(step * 255 / 15);
                // Both edges are computed from the full width, so neighbours share an edge and
                // rounding leaves no gap: with 1380 pixels, step 0 ends at 86, where step 1
                // starts.
                AddBox(left + (right - left) * step / 16, rampTop, left + (right - left) * (step + 1) / 16,
                       rampTop + inchY(0.4), Color{level, level, level});
            }
        }
        const int32_t barsTop = h - inchY(1.9);
        if (barsTop > bodyTop) {
            constexpr Color kBars[8] = {{0xFF, 0, 0},    {0, 0xFF, 0},    {0, 0, 0xFF}, {0, 0xFF, 0xFF},
                                        {0xFF, 0, 0xFF}, {0xFF, 0xFF, 0}, {0, 0, 0},    {0x80, 0x80, 0x80}};
            for (int32_t bar = 0; bar < 8; ++bar)
                AddBox(left + (right - left) * bar / 8, barsTop, left + (right - left) * (bar + 1) / 8,
                       barsTop + inchY(0.4), kBars[bar]);
        }
    }
    const int32_t footerTop = h - inchY(1.2);
    if (footerTop > bodyTop) AddText(left, footerTop, sx, sy, kBlack, ("VS TEST DOCUMENT - PAGE " + label).c_str());
}

void PageRenderer::AddText(int32_t left, int32_t top, int32_t scaleX, int32_t scaleY, Color ink, const char* text) {
    TextLine line{top, scaleX, scaleY, ink, {}};
    for (int32_t column = 0; text[column] != '\0'; ++column) {
        // A space takes up its column but stores no glyph. The address of GlyphOf's result is
        // kept, so the glyph must stay in place for as long as the renderer is used.
        if (text[column] != ' ')
            line.glyphs.push_back(Glyph{left + column * kCellColumns * scaleX, &GlyphOf(text[column])});
    }
    m_Lines.push_back(std::move(line));
}

void PageRenderer::AddBody(int32_t top, int32_t bottom, int32_t left, int32_t right, uint64_t seed) {
    const int32_t sx = std::max(1, static_cast<int32_t>(std::lround(m_Resolution.x / 60.0)));
    const int32_t sy = std::max(1, static_cast<int32_t>(std::lround(m_Resolution.y / 60.0)));
    const int32_t cell = kCellColumns * sx;
    const int32_t columns = (right - left) / cell;
    // A narrow page gets no body; this also catches margins that cross, where the column count is
    // negative.
    if (columns < 12) return;

    Random random(seed);
    int32_t paragraphLines = 3 + random.Below(5);
    int32_t lineInParagraph = 0;
    // A line is set only if its full glyph height fits. Lines are 12 font pixels apart: 7 of glyph
    // and 5 of space.
    for (int32_t y = top; y + kGlyphRows * sy <= bottom; y += 12 * sy) {
        const bool lastLine = lineInParagraph == paragraphLines - 1;
        // The last line of a paragraph is 30 to 79 percent of the width: 22 to 60 of 76 columns.
        const int32_t limit = lastLine ? columns * (30 + random.Below(50)) / 100 : columns;
        int32_t used = lineInParagraph == 0 ? 4 : 0;  // the first line of a paragraph is indented
        TextLine line{y, sx, sy, Color{0, 0, 0}, {}};
        for (;;) {
            // Words have 2 to 9 letters, so each pass moves on and the loop ends at the limit.
            const int32_t length = 2 + random.Below(8);
            if (used + length > limit) break;
            for (int32_t k = 0; k < length; ++k) {
                const char letter =
                    kLetterPool[static_cast<size_t>(random.Below(static_cast<int32_t>(kLetterPool.size())))];
                line.glyphs.push_back(Glyph{left + (used + k) * cell, &GlyphOf(letter)});
            }
            used += length;
            // Of the 16 values, 0 adds a full stop and 1 and 2 a comma, when a column is free.
            const int32_t mark = random.Below(16);
            if (mark < 3 && used < limit)
                line.glyphs.push_back(Glyph{left + used++ * cell, &GlyphOf(mark == 0 ? '.' : ',')});
            ++used;  // the space between words
        }
        m_Lines.push_back(std::move(line));
        if (++lineInParagraph == paragraphLines) {
            y += 12 * sy;  // a blank line between paragraphs
            lineInParagraph = 0;
            paragraphLines = 3 + random.Below(5);
        }
    }
}

void PageRenderer::AddBox(int32_t left, int32_t top, int32_t right, int32_t bottom, Color color) {
    if (right > left && bottom > top) m_Boxes.push_back(Box{left, top, right, bottom, color});
}

void PageRenderer::Fill(uint8_t* samples, int32_t left, int32_t width, int32_t pageLeft, int32_t pageRight,
                        Color color) const noexcept {
    // The buffer starts at page column left, so the span is moved by it and cut to the buffer:
    // with left 100 and width 50, page columns 90 to 120 fill samples 0 to 19. Callers can thus
    // pass spans that lie partly or fully outside.
    const int32_t from = std::max(pageLeft - left, 0);
    const int32_t to = std::min(pageRight - left, width);
    if (from >= to) return;
    if (m_Channels == 1) {
        // The weights add up to 1000 and the 500 rounds to nearest: the label's blue (28, 46, 128)
        // becomes grey 50.
        const auto luminance = static_cast<uint8_t>((299 * color.r + 587 * color.g + 114 * color.b + 500) / 1000);
        std::memset(samples + from, luminance, static_cast<size_t>(to - from));
        return;
    }
    uint8_t* sample = samples + static_cast<size_t>(from) * 3;
    for (int32_t x = from; x < to; ++x) {
        *sample++ = color.r;
        *sample++ = color.g;
        *sample++ = color.b;
    }
}

void PageRenderer::Compose(int32_t pageY, int32_t left, int32_t width, uint8_t* samples) const noexcept {
    std::memset(samples, 0xFF, static_cast<size_t>(width) * static_cast<size_t>(m_Channels));  // white paper
    // Later items cover earlier ones, so text lies over boxes. The bottom edge is exclusive.
    for (const Box& box : m_Boxes) {
        if (pageY >= box.top && pageY < box.bottom) Fill(samples, left, width, box.left, box.right, box.color);
    }
    for (const TextLine& line : m_Lines) {
        if (pageY < line.top || pageY >= line.top + kGlyphRows * line.scaleY) continue;
        // Each font row is repeated scaleY times: with top 120 and scale 3, page row 130 shows
        // font row 3.
        const auto fontRow = static_cast<size_t>((pageY - line.top) / line.scaleY);
        for (const Glyph& glyph : line.glyphs) {
            const GlyphRuns& runs = kGlyphRuns[(*glyph.rows)[fontRow]];
            for (uint8_t r = 0; r < runs.count; ++r) {
                const int32_t start = glyph.left + runs.start[r] * line.scaleX;
                Fill(samples, left, width, start, start + runs.length[r] * line.scaleX, line.ink);
            }
        }
    }
}

void PageRenderer::RenderRow(int32_t y, std::span<uint8_t> row) {
    if (y < 0 || y >= m_Window.height)
        throw std::invalid_argument("row " + std::to_string(y) + " is outside the image");
    if (row.size() < RowBytes()) throw std::invalid_argument("the row buffer is too short");

    const int32_t pageY = m_Window.top + y;
    if (m_Realism.skew != 0)
        ComposeSkewed(pageY);
    else
        Compose(pageY, m_Window.left, m_Window.width, m_Row.data());
    // The effects work on 8-bit samples and so must come before Pack, whose tone table then
    // applies brightness and contrast to the tinted and noisy paper, as to the ink.
    if (m_Realism.Any()) ApplyPaperLightAndNoise(pageY);
    Pack(row);
}

const uint8_t* PageRenderer::ComposedRow(int32_t pageY) {
    const auto slots = static_cast<int32_t>(m_RingRows.size());
    // A page row has one possible slot: of 33 slots, row 40 uses slot 7 and replaces row 7 there.
    // The source rows of one shown row span no more than the ring, so they do not push each other
    // out. The returned pointer holds until another row takes the slot.
    const auto slot = static_cast<size_t>(((pageY % slots) + slots) % slots);
    uint8_t* samples = m_Ring.data() + slot * static_cast<size_t>(m_PageWidth) * static_cast<size_t>(m_Channels);
    if (m_RingRows[slot] != pageY) {
        Compose(pageY, 0, m_PageWidth, samples);
        m_RingRows[slot] = pageY;
    }
    return samples;
}

// A small turn about the page centre: the sample shown at (x, y) lies at
// (x + (y - cy) sin a, y - (x - cx) sin a) on the drawn page; outside it is white paper.
void PageRenderer::ComposeSkewed(int32_t pageY) {
    const double cx = m_PageWidth / 2.0, cy = m_PageHeight / 2.0;
    // The sideways shift is the same for the whole row, while the source row changes along it. The
    // cosine is taken as 1; at three degrees it is 0.9986.
    const auto shiftX = static_cast<int32_t>(std::lround((pageY - cy) * m_SkewSine));
    const auto channels = static_cast<size_t>(m_Channels);
    for (int32_t i = 0; i < m_Window.width; ++i) {
        const int32_t x = m_Window.left + i;
        const int32_t sourceX = x + shiftX;
        // At one degree on a page of 1700 pixels, column 0 takes its sample from 15 rows further
        // down and the right edge from 15 rows further up.
        const int32_t sourceY = pageY - static_cast<int32_t>(std::lround((x - cx) * m_SkewSine));
        uint8_t* out = m_Row.data() + static_cast<size_t>(i) * channels;
        if (sourceX < 0 || sourceX >= m_PageWidth || sourceY < 0 || sourceY >= m_PageHeight) {
            std::memset(out, 0xFF, channels);
            continue;
        }
        std::memcpy(out, ComposedRow(sourceY) + static_cast<size_t>(sourceX) * channels, channels);
    }
}

namespace {

// A well-mixed 32-bit value of the seed and a sample's place.
uint32_t Hash(uint32_t seed, uint32_t sheet, uint32_t x, uint32_t y, uint32_t channel) noexcept {
    // The multiplication binds tighter than the exclusive or, so it applies to the place alone.
    // Page sides stay below 65536, so x, y and channel occupy separate bits.
    uint64_t h =
        (uint64_t{seed} << 32 | sheet) ^ (uint64_t{x} << 40 | uint64_t{y} << 8 | channel) * 0x9E3779B97F4A7C15ull;
    h ^= h >> 31;
    h *= 0xBF58476D1CE4E5B9ull;
    h ^= h >> 27;
    h *= 0x94D049BB133111EBull;
    return static_cast<uint32_t>(h >> 32);
}

}  // namespace

void PageRenderer::ApplyPaperLightAndNoise(int32_t pageY) noexcept {
    // Paper colour per channel, then the light at this row and column, then the noise.
    const double tint = m_Realism.paperTint / 100.0;
    // At full tint white paper becomes 255, 225, 175, a warm yellow; the grey modes use the
    // weighted mean of the three factors.
    const double paper[3] = {1.0, 1.0 - tint * 30.0 / 255.0, 1.0 - tint * 80.0 / 255.0};
    const double greyPaper = (299 * paper[0] + 587 * paper[1] + 114 * paper[2]) / 1000.0;
    const double falloff = m_Realism.unevenLight / 100.0 * 0.65;
    const double amplitude = m_Realism.sensorNoise / 100.0 * 24.0;
    const double v = static_cast<double>(pageY) / m_PageHeight;
    const auto channels = static_cast<size_t>(m_Channels);
    for (int32_t i = 0; i < m_Window.width; ++i) {
        const int32_t x = m_Window.left + i;
        const double u = static_cast<double>(x) / m_PageWidth;
        const double distance = (u + v) / 2.0;
        // The light falls with the square of the way from the top left corner to the bottom right:
        // at full strength it is 0.84 in the middle of the page and about 0.35 in the far corner.
        const double light = 1.0 - falloff * distance * distance;
        for (size_t c = 0; c < channels; ++c) {
            uint8_t& sample = m_Row[static_cast<size_t>(i) * channels + c];
            double value = sample * (channels == 1 ? greyPaper : paper[c]) * light;
            if (amplitude > 0) {
                // The noise is tied to the place on the page, not to the window, so scanning a
                // smaller area gives its pixels the same noise as a full scan.
                const uint32_t h = Hash(m_Realism.seed, static_cast<uint32_t>(m_Sheet), static_cast<uint32_t>(x),
                                        static_cast<uint32_t>(pageY), static_cast<uint32_t>(c));
                // Two uniform halves added: a triangle of -1 .. 1.
                const double noise = ((h & 0xFFFF) + (h >> 16)) / 65535.0 - 1.0;
                value += noise * amplitude;
            }
            sample = static_cast<uint8_t>(ClampToByte(value));
        }
    }
}

// The tone table holds levels that already fit the mode, 0 .. 1 or 0 .. 15, so the shifted values
// do not overlap. Bytes of the buffer beyond the packed row are left as they were.
void PageRenderer::Pack(std::span<uint8_t> row) const noexcept {
    const uint8_t* sample = m_Row.data();
    const size_t samples = m_Row.size();
    uint8_t* out = row.data();
    switch (m_Mode) {
        case ColorMode::Bilevel: {
            size_t i = 0;
            for (; i + 8 <= samples; i += 8) {
                unsigned bits = 0;
                for (size_t k = 0; k < 8; ++k) bits = (bits << 1) | m_Tone[sample[i + k]];
                *out++ = static_cast<uint8_t>(bits);
            }
            // The last pixels are moved to the high end and the rest is filled with 0: three
            // samples 1, 0, 1 give 10100000.
            if (i < samples) {
                unsigned bits = 0;
                size_t k = 0;
                for (; i + k < samples; ++k) bits = (bits << 1) | m_Tone[sample[i + k]];
                *out = static_cast<uint8_t>(bits << (8 - k));
            }
            break;
        }
        case ColorMode::Gray4: {
            size_t i = 0;
            for (; i + 2 <= samples; i += 2)
                *out++ = static_cast<uint8_t>(m_Tone[sample[i]] << 4 | m_Tone[sample[i + 1]]);
            // With an odd width the last pixel takes the high half and the low half is 0.
            if (i < samples) *out = static_cast<uint8_t>(m_Tone[sample[i]] << 4);
            break;
        }
        default:
            for (size_t i = 0; i < samples; ++i) out[i] = m_Tone[sample[i]];
    }
}

}  // namespace virtualscanner
