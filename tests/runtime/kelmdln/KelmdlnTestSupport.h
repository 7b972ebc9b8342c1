// Owners of the library's handles and small builders of pages, for the tests of libkelmdln.
#pragma once

#include <gtest/gtest.h>
#include <kelmdln/kelmdln.h>

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

namespace Kelvane::Testing {

// The library's text for `code`, for failure messages.
inline std::string TextOf(int32_t code) {
    std::string text(512, '\0');
    const int32_t length = KelmGetErrorText(code, text.data(), static_cast<int32_t>(text.size()));
    // A negative length means no text and gives an empty string; otherwise the length is capped at
    // 511, inside the buffer.
    text.resize(length < 0 ? 0 : std::min<size_t>(static_cast<size_t>(length), text.size() - 1));
    return text;
}

// Evaluates the call once and accepts zero and positive codes. The do/while makes it a single
// statement, so it can follow an unbraced if.
#define EXPECT_KELM_OK(call)                                                               \
    do {                                                                                   \
        const int32_t kelmCode_ = (call);                                                  \
        EXPECT_GE(kelmCode_, 0) << #call << ": " << ::Kelvane::Testing::TextOf(kelmCode_); \
    } while (false)
// A failure returns from the enclosing function, which must therefore return void.
#define ASSERT_KELM_OK(call)                                                               \
    do {                                                                                   \
        const int32_t kelmCode_ = (call);                                                  \
        ASSERT_GE(kelmCode_, 0) << #call << ": " << ::Kelvane::Testing::TextOf(kelmCode_); \
    } while (false)

// One handle of a kind, freed exactly once at the end of the scope.
template <int32_t (*Free)(int32_t)>
class Owned {
public:
    Owned() = default;
    explicit Owned(int32_t handle) noexcept : m_Handle(handle) {}
    // Zeroing the source leaves one owner, so the handle is not freed twice. Declaring the moves
    // also rules out copies.
    Owned(Owned&& other) noexcept : m_Handle(std::exchange(other.m_Handle, 0)) {}
    Owned& operator=(Owned&& other) noexcept {
        // The handle held so far is freed before the new one replaces it.
        Reset();
        m_Handle = std::exchange(other.m_Handle, 0);
        return *this;
    }
    ~Owned() { Reset(); }

    int32_t Get() const noexcept { return m_Handle; }
    // Meant for the library's creating calls, which write through the pointer; a handle already
    // held is freed first, or it would be lost.
    int32_t* Out() noexcept {
        Reset();
        return &m_Handle;
    }
    // The caller takes over the duty to free; the destructor then finds 0 and does nothing.
    int32_t Release() noexcept { return std::exchange(m_Handle, 0); }
    void Reset() noexcept {
        // Zero means nothing is owned. A handle that was already freed elsewhere makes this check
        // fail, so a double free shows up in the test that caused it.
        if (const int32_t handle = std::exchange(m_Handle, 0); handle != 0) EXPECT_KELM_OK(Free(handle));
    }

private:
    int32_t m_Handle = 0;
};

using OwnedPage = Owned<KelmPageFree>;
using OwnedSettings = Owned<KelmSettingsFree>;
using OwnedPalette = Owned<KelmPaletteRelease>;

// The tables fill this by position, so {3, 8, 2} is three samples of 8 bits with photometric 2;
// reordering the fields would change every case.
struct PageFormat {
    int32_t samplesPerPixel;
    int32_t bitsPerSample;
    int32_t photometric;
};

// A new page with width and format set, no rows yet.
inline OwnedPage NewPage(const PageFormat& format, int32_t width, int32_t promisedHeight = 0) {
    OwnedPage page;
    EXPECT_KELM_OK(KelmPageNew(page.Out()));
    EXPECT_KELM_OK(KelmPageSet(page.Get(), KELM_PAGE_WIDTH, width));
    EXPECT_KELM_OK(KelmPageSet(page.Get(), KELM_PAGE_SAMPLES_PER_PIXEL, format.samplesPerPixel));
    EXPECT_KELM_OK(KelmPageSet(page.Get(), KELM_PAGE_BITS_PER_SAMPLE, format.bitsPerSample));
    EXPECT_KELM_OK(KelmPageSet(page.Get(), KELM_PAGE_PHOTOMETRIC, format.photometric));
    // Zero leaves the height unset, and it then grows with the rows stored.
    if (promisedHeight > 0) EXPECT_KELM_OK(KelmPageSet(page.Get(), KELM_PAGE_HEIGHT, promisedHeight));
    return page;
}

// A complete page holding `rows` (packed rows, top first).
inline OwnedPage CompletePage(const PageFormat& format, int32_t width, const std::vector<uint8_t>& rows) {
    OwnedPage page = NewPage(format, width);
    // All rows go in with one call, so the buffer size must fit in an int32_t.
    EXPECT_KELM_OK(KelmPageStoreHuge(page.Get(), rows.data(), static_cast<int32_t>(rows.size())));
    EXPECT_KELM_OK(KelmPageEnd(page.Get()));
    return page;
}

inline int32_t PageValue(int32_t page, int32_t tag) {
    // An unlikely start value keeps a failed read from passing as a real 0.
    int32_t value = -12345;
    EXPECT_KELM_OK(KelmPageGet(page, tag, &value));
    return value;
}

// Every complete row of a page, packed.
inline std::vector<uint8_t> PageRows(int32_t page) {
    const int32_t height = PageValue(page, KELM_PAGE_HEIGHT);
    const int32_t rowBytes = PageValue(page, TAG_KELM_BYTES_PER_LINE);
    // Both factors are widened first so that the product is not computed in 32 bits.
    std::vector<uint8_t> rows(static_cast<size_t>(height) * static_cast<size_t>(rowBytes));
    // A stride of 0 asks for rows packed one after another, which matches the size of the buffer.
    EXPECT_KELM_OK(KelmPageReadRows(page, 0, height, rows.data(), 0));
    return rows;
}

// Bytes that differ from row to row and from pixel to pixel.
inline std::vector<uint8_t> PatternBytes(size_t count, uint32_t seed = 1) {
    std::vector<uint8_t> bytes(count);
    // The same seed gives the same bytes on each run; the unsigned arithmetic wraps by definition.
    uint32_t state = seed * 2654435761u + 12345u;
    for (auto& byte : bytes) {
        state = state * 1664525u + 1013904223u;
        // Takes the top byte because the low bits of such a generator repeat after short periods.
        byte = static_cast<uint8_t>(state >> 24);
    }
    return bytes;
}

}  // namespace Kelvane::Testing
