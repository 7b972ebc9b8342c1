// Helpers of the image-page tests: checks of raised errors and pages built through the bridge.
#pragma once

#include "core/Exceptions.h"
#include "imagepage/KelmPageWrapper.h"
#include "imagepage/KelmPalette.h"

#include <gtest/gtest.h>
#include <kelmdln/kelmdln.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace Kelvane::Testing {

// Runs `call` and checks that it raises an E whose text is `text`.
template <class E>
void ExpectError(const std::function<void()>& call, const std::string& text) {
    try {
        call();
        ADD_FAILURE() << "nothing raised; expected \"" << text << "\"";
    } catch (const E& e) {
        EXPECT_EQ(std::string(e.what()), text);
    }
}

// Runs `call` and checks that it raises the KelException of native code `code`.
inline void ExpectNativeError(const std::function<void()>& call, int32_t code) {
    try {
        call();
        ADD_FAILURE() << "nothing raised; expected native code " << code;
    } catch (const KelException& e) {
        EXPECT_EQ(e.ErrCode(), code) << e.Message();
    }
}

// A new page in `format`, `width` pixels wide, filled by Store from `rows` (packed rows).
inline std::unique_ptr<KelmPageWrapper> StoredPage(const ColorFormat& format, int32_t width,
                                                   const std::vector<uint8_t>& rows) {
    auto page = std::make_unique<KelmPageWrapper>();
    page->SetWidth(width);
    page->SetSamplesPerPixel(format.SamplesPerPixel());
    page->SetBitsPerSample(format.BitsPerSample());
    page->SetPhotometric(format.Photometric());
    page->Store(rows);
    return page;
}

// A new empty page with width and format set.
inline std::unique_ptr<KelmPageWrapper> EmptyPage(const ColorFormat& format, int32_t width) {
    auto page = std::make_unique<KelmPageWrapper>();
    page->SetWidth(width);
    page->SetSamplesPerPixel(format.SamplesPerPixel());
    page->SetBitsPerSample(format.BitsPerSample());
    page->SetPhotometric(format.Photometric());
    return page;
}

// The page's rows, packed, read from the library.
inline std::vector<uint8_t> PackedRows(const KelmPageWrapper& page) {
    int32_t rowBytes = 0;
    EXPECT_GE(KelmPageGet(page.KelmPageHandle(), TAG_KELM_BYTES_PER_LINE, &rowBytes), 0);
    const int32_t height = page.Height();
    std::vector<uint8_t> rows(static_cast<size_t>(rowBytes) * static_cast<size_t>(height));
    EXPECT_GE(KelmPageReadRows(page.KelmPageHandle(), 0, height, rows.data(), 0), 0);
    return rows;
}

// A complete page of `width` x `height` pixels in `format` whose bytes all differ from their
// neighbours; palette pages get a colour map of distinct colours.
inline std::unique_ptr<KelmPageWrapper> PatternPage(const ColorFormat& format, int32_t width, int32_t height) {
    const int32_t rowBytes = KelmPageWrapper::GetBytesPerLine(format.BitDepth(), width);
    std::vector<uint8_t> rows(static_cast<size_t>(rowBytes) * static_cast<size_t>(height));
    for (size_t i = 0; i < rows.size(); ++i) rows[i] = static_cast<uint8_t>(i * 37 + i / rowBytes * 11 + 5);
    auto page = StoredPage(format, width, rows);
    if (format.Photometric() == KelPhotometric::Palette) {
        std::vector<Color> colors;
        for (int32_t i = 0; i < (1 << format.BitsPerSample()); ++i) {
            colors.push_back(Color::FromArgb(static_cast<uint8_t>(i), static_cast<uint8_t>(255 - i),
                                             static_cast<uint8_t>(i * 7 + 3)));
        }
        const KelmPalette palette(colors);
        page->SetPalette(&palette);
    }
    return page;
}

// The whole page as `settings` shows it, extracted in `format` (the page's own when empty).
inline std::vector<uint8_t> Region(KelmPageWrapper& page, KelmSettings* settings,
                                   const ColorFormat& format = ColorFormat::Empty) {
    std::unique_ptr<KelmPalette> palette;
    ColorFormat result;
    const int64_t bytes = page.GetRegion(Rectangle(), Point(), settings, {}, format, palette, result);
    std::vector<uint8_t> pixels(static_cast<size_t>(bytes));
    EXPECT_EQ(page.GetRegion(Rectangle(), Point(), settings, pixels, format, palette, result), bytes);
    return pixels;
}

}  // namespace Kelvane::Testing
