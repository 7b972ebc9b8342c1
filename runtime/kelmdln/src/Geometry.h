// Where the output of an extraction lies over its page: the eight orientations and the X/Y scale
// rationals. This is the library's one definition of that maths; extraction, painting and the point
// transforms all use it, so they agree pixel for pixel.
//
// Coordinates. A page pixel (px, py) is shown at a displayed pixel (dx, dy) by the orientation (the
// TIFF numbers: the name says where the page's first row and first column appear); the displayed
// page is then scaled by x = num/den and y = num/den into output coordinates. An edge e of the
// displayed page lies at floor(e * num / den) in the output, so displayed pixel d belongs to output
// pixel floor(d * num / den): output pixel o covers the displayed pixels
// [ceil(o * den / num), ceil((o + 1) * den / num)) when reducing, and shows the displayed pixel
// ceil((o + 1) * den / num) - 1 when enlarging (its nearest pixel; the same formula picks the last
// pixel of its range when reducing).
#pragma once

#include <cstdint>

namespace kelmdln {

constexpr int64_t FloorDivide(int64_t dividend, int64_t divisor) noexcept {
    const int64_t quotient = dividend / divisor;
    return (dividend % divisor != 0 && (dividend < 0) != (divisor < 0)) ? quotient - 1 : quotient;
}

constexpr int64_t CeilDivide(int64_t dividend, int64_t divisor) noexcept { return -FloorDivide(-dividend, divisor); }

// A scale numerator/denominator; both 1..65535 (a packed settings value with numerator 0 is refused
// before one is made).
struct Scale {
    int64_t num = 1;
    int64_t den = 1;

    bool Reduces() const noexcept { return num < den; }
    bool Enlarges() const noexcept { return num > den; }
    bool Unity() const noexcept { return num == den; }
    int64_t Edge(int64_t edge) const noexcept { return FloorDivide(edge * num, den); }
    // First displayed pixel of output pixel `o`; [First(o), First(o + 1)) is its range.
    int64_t First(int64_t o) const noexcept { return CeilDivide(o * den, num); }
    // The displayed pixel shown at output pixel `o` without averaging.
    int64_t Nearest(int64_t o) const noexcept { return First(o + 1) - 1; }
    // An integer reduction factor (den a multiple of num), else 0.
    int64_t Factor() const noexcept { return den % num == 0 ? den / num : 0; }
};

struct Rect64 {
    int64_t left = 0;
    int64_t top = 0;
    int64_t right = 0;
    int64_t bottom = 0;

    int64_t Width() const noexcept { return right - left; }
    int64_t Height() const noexcept { return bottom - top; }
};

class View {
public:
    View(int64_t pageWidth, int64_t pageHeight, int32_t orientation, Scale x, Scale y) noexcept
        : m_PageWidth(pageWidth), m_PageHeight(pageHeight), m_Orientation(orientation), m_X(x), m_Y(y) {}

    int64_t PageWidth() const noexcept { return m_PageWidth; }
    int64_t PageHeight() const noexcept { return m_PageHeight; }
    int32_t Orientation() const noexcept { return m_Orientation; }
    const Scale& X() const noexcept { return m_X; }
    const Scale& Y() const noexcept { return m_Y; }
    // Orientations 5 to 8 show page rows as columns.
    bool Exchanged() const noexcept { return m_Orientation >= 5; }
    int64_t DisplayedWidth() const noexcept { return Exchanged() ? m_PageHeight : m_PageWidth; }
    int64_t DisplayedHeight() const noexcept { return Exchanged() ? m_PageWidth : m_PageHeight; }
    int64_t OutputWidth() const noexcept { return m_X.Edge(DisplayedWidth()); }
    int64_t OutputHeight() const noexcept { return m_Y.Edge(DisplayedHeight()); }

    // Displayed columns that run against page columns (non-exchanged) or page rows (exchanged).
    bool FlipsX() const noexcept {
        switch (m_Orientation) {
            case 2:
            case 3:
            case 6:
            case 7: return true;
            default: return false;
        }
    }
    // Displayed rows that run against page rows (non-exchanged) or page columns (exchanged).
    bool FlipsY() const noexcept {
        switch (m_Orientation) {
            case 3:
            case 4:
            case 7:
            case 8: return true;
            default: return false;
        }
    }

    // The page pixel shown at displayed pixel (dx, dy).
    void DisplayedToPage(int64_t dx, int64_t dy, int64_t& px, int64_t& py) const noexcept {
        const int64_t along = FlipsX() ? DisplayedWidth() - 1 - dx : dx;    // along the displayed row
        const int64_t across = FlipsY() ? DisplayedHeight() - 1 - dy : dy;  // along the displayed column
        px = Exchanged() ? across : along;
        py = Exchanged() ? along : across;
    }
    void PageToDisplayed(int64_t px, int64_t py, int64_t& dx, int64_t& dy) const noexcept {
        const int64_t along = Exchanged() ? py : px;
        const int64_t across = Exchanged() ? px : py;
        dx = FlipsX() ? DisplayedWidth() - 1 - along : along;
        dy = FlipsY() ? DisplayedHeight() - 1 - across : across;
    }

    // A page rectangle as it lies on the displayed page (rows and columns exchanged for 5 to 8),
    // then in output coordinates.
    Rect64 DisplayedRect(const Rect64& page) const noexcept {
        const int64_t w = page.Width(), h = page.Height();
        const int64_t along = Exchanged() ? page.top : page.left;
        const int64_t across = Exchanged() ? page.left : page.top;
        const int64_t alongSize = Exchanged() ? h : w;
        const int64_t acrossSize = Exchanged() ? w : h;
        const int64_t left = FlipsX() ? DisplayedWidth() - (along + alongSize) : along;
        const int64_t top = FlipsY() ? DisplayedHeight() - (across + acrossSize) : across;
        return {left, top, left + alongSize, top + acrossSize};
    }
    Rect64 OutputRect(const Rect64& page) const noexcept {
        const Rect64 shown = DisplayedRect(page);
        return {m_X.Edge(shown.left), m_Y.Edge(shown.top), m_X.Edge(shown.right), m_Y.Edge(shown.bottom)};
    }

private:
    int64_t m_PageWidth;
    int64_t m_PageHeight;
    int32_t m_Orientation;
    Scale m_X;
    Scale m_Y;
};

}  // namespace kelmdln
