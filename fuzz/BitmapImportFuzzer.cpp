// Pages made from hostile memory bitmaps: a bitmap of either family with a fuzzed pixel format
// (some of them unknown), size, row order, palette (any number of colours, any flags) and
// resolution (NaN, infinities and huge values among them) is imported as a page and exported again;
// or rows of a fuzzed page format are stored from caller memory with a fuzzed stride, the memory
// exactly as long as the stride and the height say. An import or store that succeeds must give a
// page of the bitmap's size; a stride shorter than a packed row must be refused. Refusals come as
// the bridge's exceptions, which are expected here.
#include "FuzzSupport.h"

#include "imagepage/Bitmaps.h"
#include "imagepage/KelmPageWrapper.h"

#include <kelmdln/kelmdln.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <exception>
#include <vector>

using namespace Kelvane;

namespace {

constexpr int32_t kMaxSide = 48;

constexpr PixelFormat kPixelFormats[] = {
    PixelFormat::Format1bppIndexed,    PixelFormat::Format4bppIndexed, PixelFormat::Format8bppIndexed,
    PixelFormat::Format16bppGrayScale, PixelFormat::Format24bppRgb,    PixelFormat::Format32bppRgb,
    PixelFormat::Format32bppArgb,      PixelFormat::Format32bppPArgb,  PixelFormat::Format48bppRgb};

template <class Format>
Format TakeFormat(kelfuzz::InputReader& input, int32_t known) {
    const uint8_t choice = input.Take<uint8_t>();
    if (choice == 0xFF) return static_cast<Format>(input.Take<int32_t>());  // any code at all
    return static_cast<Format>(choice % known);
}

std::vector<Color> TakeColors(kelfuzz::InputReader& input) {
    std::vector<Color> colors(input.Take<uint16_t>() % 300);
    for (Color& color : colors) color = Color::FromArgb(input.Take<uint32_t>());
    return colors;
}

void Fill(std::span<uint8_t> pixels, kelfuzz::InputReader& input) {
    for (uint8_t& byte : pixels) byte = input.Take<uint8_t>();
}

void CheckSize(const KelmPageWrapper& page, int32_t width, int32_t height) {
    if (page.Width() != width || page.Height() != height) __builtin_trap();
}

void ImportGdi(kelfuzz::InputReader& input) {
    const uint8_t choice = input.Take<uint8_t>();
    const PixelFormat format = choice == 0xFF ? static_cast<PixelFormat>(input.Take<int32_t>())
                                              : kPixelFormats[choice % std::size(kPixelFormats)];
    const int32_t width = input.Take<uint8_t>() % (kMaxSide + 1), height = input.Take<uint8_t>() % (kMaxSide + 1);
    const RowOrder order = (input.Take<uint8_t>() & 1) != 0 ? RowOrder::BottomUp : RowOrder::TopDown;
    ColorPalette palette{input.Take<int32_t>(), TakeColors(input)};
    const float dpiX = input.Take<float>(), dpiY = input.Take<float>();
    Bitmap bitmap(width, height, format, order);
    Fill(bitmap.Pixels(), input);
    if ((palette.Flags & 0x100) == 0) bitmap.SetPalette(std::move(palette));
    bitmap.SetResolution(dpiX, dpiY);
    const auto page = KelmPageWrapper::Import(&bitmap);
    CheckSize(*page, width, height);
    (void)page->GetBitmap(Point(0, 0), nullptr);
}

void ImportBitmapSource(kelfuzz::InputReader& input) {
    const auto format = TakeFormat<PixelFormats>(input, int32_t(PixelFormats::Rgba64) + 1);
    const int32_t width = input.Take<uint8_t>() % (kMaxSide + 1), height = input.Take<uint8_t>() % (kMaxSide + 1);
    const RowOrder order = (input.Take<uint8_t>() & 1) != 0 ? RowOrder::BottomUp : RowOrder::TopDown;
    const uint8_t paletteChoice = input.Take<uint8_t>() % 4;
    std::shared_ptr<const BitmapPalette> palette = paletteChoice == 1   ? BitmapPalette::Gray16()
                                                   : paletteChoice == 2 ? BitmapPalette::Gray256()
                                                   : paletteChoice == 3
                                                       ? std::make_shared<const BitmapPalette>(TakeColors(input))
                                                       : nullptr;
    const double dpiX = input.Take<double>(), dpiY = input.Take<double>();
    BitmapSource bitmap(width, height, format, std::move(palette), dpiX, dpiY, order);
    Fill(bitmap.Pixels(), input);
    const auto page = KelmPageWrapper::ImportBitmapSource(&bitmap);
    CheckSize(*page, width, height);
    (void)page->GetBitmapSource(Point(0, 0), nullptr);
}

// Rows from caller memory, `stride` apart (negative: upwards from the first row).
void StoreRows(kelfuzz::InputReader& input) {
    struct Format {
        int32_t samples, bits;
        KelPhotometric photometric;
    };
    static constexpr Format kFormats[] = {{1, 1, KelPhotometric::WhiteIsZero}, {1, 4, KelPhotometric::BlackIsZero},
                                          {1, 8, KelPhotometric::Palette},     {1, 16, KelPhotometric::BlackIsZero},
                                          {3, 4, KelPhotometric::Rgb},         {3, 8, KelPhotometric::Bgr},
                                          {4, 8, KelPhotometric::ABgr},        {3, 16, KelPhotometric::Rgb},
                                          {2, 8, KelPhotometric::BlackIsZero}, {1, 2, KelPhotometric::WhiteIsZero}};
    const Format& format = kFormats[input.Take<uint8_t>() % std::size(kFormats)];
    const int32_t width = input.Take<uint8_t>() % (kMaxSide + 1);
    const int32_t height = input.Take<int8_t>() % (kMaxSide + 1);  // negative heights too
    const int32_t stride = input.Take<int16_t>();
    KelmPageWrapper page;
    page.SetBitsPerSample(format.bits);
    page.SetSamplesPerPixel(format.samples);
    page.SetPhotometric(format.photometric);
    page.SetWidth(width);
    // The page's packed row (12-bit colour takes 2 bytes a pixel); formats that pages cannot hold
    // get the plain length and must be refused.
    int64_t rowBytes = 0;
    if (KelmFormatBytesPerLine(format.samples, format.bits, width, &rowBytes) < 0)
        rowBytes = (int64_t{width} * format.samples * format.bits + 7) / 8;
    const int64_t span = std::abs(int64_t{stride});
    const int64_t rows = std::max(height, 0);
    std::vector<uint8_t> memory(size_t(rows == 0 ? 0 : span * (rows - 1) + rowBytes));
    Fill(memory, input);
    const uint8_t* first = stride < 0 && rows > 0 ? memory.data() + span * (rows - 1) : memory.data();
    page.SetBufferData(memory.empty() ? nullptr : first, stride, height);
    if (rows > 1 && span < rowBytes) __builtin_trap();  // overlapping rows must be refused
    CheckSize(page, width, height);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    kelfuzz::InputReader input(data, size);
    try {
        switch (input.Take<uint8_t>() % 3) {
            case 0: ImportGdi(input); break;
            case 1: ImportBitmapSource(input); break;
            default: StoreRows(input); break;
        }
    } catch (const std::exception&) {
        // A refusal with its reason: what hostile bitmaps should get.
    }
    return 0;
}
