// The test pages of the virtual scanner: deterministic images that look like scanned documents.
//
// A page shows a thin frame, a large page label (sheet number and A for the front, B for the back),
// a header, paragraphs of text-like marks, and on the front a grey ramp of 16 steps and a row of
// colour bars (printed as their luminance in the grey modes), and a footer. The same inputs always
// give the same bytes; sheets and sides differ in label and text. Back sides are drawn the right way
// up, as a duplex scanner delivers them.
//
// Rows are produced one at a time and packed without padding:
//   Bilevel  1 bit per pixel, 8 pixels per byte, the most significant bit first; 0 black, 1 white
//   Gray4    4 bits per pixel, the first pixel in the high nibble; 0 black, 15 white
//   Gray8    8 bits per pixel; 0 black, 255 white
//   Rgb24    red, green, blue, 8 bits each
// (bilevel and grey are "black is zero"; a last byte that is not filled ends in zero bits).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "Font.h"

namespace virtualscanner {

enum class ColorMode : int32_t { Bilevel = 0, Gray4 = 1, Gray8 = 2, Rgb24 = 3 };
enum class PageSide : int32_t { Front = 0, Back = 1 };

// The image-file description of a colour mode.
int32_t BitsPerSample(ColorMode mode) noexcept;
int32_t SamplesPerPixel(ColorMode mode) noexcept;
int32_t Photometric(ColorMode mode) noexcept;  // 1 black is zero, 2 RGB
// Bytes of one packed row of `width` pixels.
size_t PackedRowBytes(ColorMode mode, int32_t width) noexcept;

// Dots per inch across (x) and down (y).
struct Resolution {
    int32_t x = 0;
    int32_t y = 0;
};

// A rectangle of the page in page pixels.
struct PixelWindow {
    int32_t left = 0;
    int32_t top = 0;
    int32_t width = 0;
    int32_t height = 0;
};

// What makes a page look scanned rather than drawn: all off (0) by default. The same seed and
// settings always give the same bytes; rows depend on their page position only, so a window of the
// page shows the same pixels as the whole page.
struct Realism {
    int32_t paperTint = 0;    // 0..100: the paper goes from white to a warm cream (255, 225, 175 at 100)
    int32_t unevenLight = 0;  // 0..100: the light falls off towards the bottom right corner (to 35 % at 100)
    int32_t sensorNoise = 0;  // 0..100: noise of each sample, up to +-24 levels at 100
    int32_t skew = 0;         // -30..30 tenths of a degree, clockwise positive: the sheet lies turned
    uint32_t seed = 0;        // the noise pattern

    bool Any() const noexcept { return paperTint != 0 || unevenLight != 0 || sensorNoise != 0 || skew != 0; }
};

struct PageOptions {
    // The part of the page that the rows cover; the whole page when not set. Must lie inside it.
    std::optional<PixelWindow> window;
    int32_t brightness = 0;  // -100 .. 100, added to every sample
    int32_t contrast = 0;    // -100 .. 100, spreads (positive) or flattens samples around the middle
    Realism realism;
};

// Renders one page of `width` x `height` pixels at `resolution`. Holds the page layout (positions
// of its marks) and one row of samples, never the image. Not thread-safe: one renderer serves one
// caller; separate renderers are independent.
class PageRenderer {
public:
    // Throws std::invalid_argument for a size, resolution, sheet (must be >= 1), window or tone
    // outside its bounds.
    PageRenderer(int32_t width, int32_t height, ColorMode mode, Resolution resolution, int32_t sheet, PageSide side,
                 const PageOptions& options = {});

    // The size of the rendered image: the window's.
    int32_t Width() const noexcept { return m_Window.width; }
    int32_t Height() const noexcept { return m_Window.height; }
    ColorMode Mode() const noexcept { return m_Mode; }
    size_t RowBytes() const noexcept { return PackedRowBytes(m_Mode, m_Window.width); }

    // Writes image row `y` (0 is the window's top row) packed into the first RowBytes() bytes of
    // `row`. Throws std::invalid_argument when `y` is outside the image or `row` is too short.
    void RenderRow(int32_t y, std::span<uint8_t> row);

private:
    struct Color {
        uint8_t r, g, b;
    };
    struct Box {
        int32_t left, top, right, bottom;  // page pixels, right and bottom exclusive
        Color color;
    };
    struct Glyph {
        int32_t left;
        const GlyphRows* rows;
    };
    struct TextLine {
        int32_t top;
        int32_t scaleX, scaleY;  // page pixels per font pixel
        Color ink;
        std::vector<Glyph> glyphs;
    };

    void Layout(int32_t sheet, PageSide side);
    void AddText(int32_t left, int32_t top, int32_t scaleX, int32_t scaleY, Color ink, const char* text);
    void AddBody(int32_t top, int32_t bottom, int32_t left, int32_t right, uint64_t seed);
    void AddBox(int32_t left, int32_t top, int32_t right, int32_t bottom, Color color);
    // Composes page row `pageY` over page columns [left, left + width) into `samples`.
    void Compose(int32_t pageY, int32_t left, int32_t width, uint8_t* samples) const noexcept;
    void Fill(uint8_t* samples, int32_t left, int32_t width, int32_t pageLeft, int32_t pageRight,
              Color color) const noexcept;
    // The composed full-width page row `pageY`, from a ring of the rows a skewed row reads.
    const uint8_t* ComposedRow(int32_t pageY);
    void ComposeSkewed(int32_t pageY);
    void ApplyPaperLightAndNoise(int32_t pageY) noexcept;
    void Pack(std::span<uint8_t> row) const noexcept;

    int32_t m_PageWidth;
    int32_t m_PageHeight;
    ColorMode m_Mode;
    Resolution m_Resolution;
    PixelWindow m_Window;
    int32_t m_Channels;                 // samples per pixel of the composed row
    std::array<uint8_t, 256> m_Tone{};  // brightness and contrast
    std::vector<Box> m_Boxes;
    std::vector<TextLine> m_Lines;
    std::vector<uint8_t> m_Row;  // the window's part of the current page row, 8 bits per sample
    Realism m_Realism;
    int32_t m_Sheet;
    double m_SkewSine = 0;
    int32_t m_SkewReach = 0;          // rows a skewed row reaches above and below its own
    std::vector<uint8_t> m_Ring;      // composed full-width rows, 2 * reach + 1 of them
    std::vector<int32_t> m_RingRows;  // the page row each slot holds, -1 for none
};

}  // namespace virtualscanner
