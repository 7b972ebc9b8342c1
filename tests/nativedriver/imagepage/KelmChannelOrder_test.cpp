// The channel order of colour pages: a red, a green and a blue pixel stay red, green and blue in
// every red-first and blue-first format, through a PNG file that other programs open, and through
// the import of a GDI bitmap's padded rows.
//
// The order, defined once here as in the library: the red-first pixel is (alpha,) red, green,
// blue; the blue-first pixel is the red-first one reversed, sample by sample.
#include "imagepage/KelmPageWrapper.h"

#include "support/TempFolder.h"
#include "ImagePageTestSupport.h"

#include <gtest/gtest.h>
#include <kelmdln/kelmdln.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace Kelvane {
namespace {

using Testing::PackedRows;
using Testing::StoredPage;

// Each primary has one full channel and two empty ones, so exchanging red and blue turns the first
// entry into the last. The values 0 and 255 also survive narrowing to 4 bits and widening to 16,
// which lets the tests compare colours exactly.
const std::vector<Color> kPrimaries{Color::FromArgb(255, 0, 0), Color::FromArgb(0, 255, 0), Color::FromArgb(0, 0, 255)};

// The photometric alone decides the order. A four-sample red-first format carries Rgb too, as the
// 64-bit case below does, so the number of samples plays no part here.
bool BlueFirst(const ColorFormat& format) {
    return format.Photometric() == KelPhotometric::Bgr || format.Photometric() == KelPhotometric::ABgr;
}

// The samples of one pixel in the order of `format`, at 8 bits.
std::vector<uint8_t> Samples(const ColorFormat& format, Color color) {
    std::vector<uint8_t> samples{color.R(), color.G(), color.B()};
    // Alpha goes in front before the reversal, so it ends up last in a blue-first pixel: opaque
    // red is 255, 255, 0, 0 in ARgb and 0, 0, 255, 255 in ABgr.
    if (format.SamplesPerPixel() == 4) samples.insert(samples.begin(), color.A());
    if (BlueFirst(format)) std::reverse(samples.begin(), samples.end());
    return samples;
}

// Undoes Samples. The vector is taken by value because the reversal changes it, and it must hold
// as many samples as the format has, since they are read by index.
Color FromSamples(const ColorFormat& format, std::vector<uint8_t> samples) {
    if (BlueFirst(format)) std::reverse(samples.begin(), samples.end());
    if (format.SamplesPerPixel() == 4) return Color::FromArgb(samples[0], samples[1], samples[2], samples[3]);
    return Color::FromArgb(samples[0], samples[1], samples[2]);
}

// Packed pixels of `colors` in `format` (8 or 16 bits per sample; 4 bits for 12-bit colour).
std::vector<uint8_t> Encode(const ColorFormat& format, const std::vector<Color>& colors) {
    std::vector<uint8_t> bytes;
    for (const Color color : colors) {
        const std::vector<uint8_t> samples = Samples(format, color);
        if (format.BitsPerSample() == 4) {
            // Three 4-bit samples fill a byte and a half; the low half of the second byte stays
            // zero. Red gives F0 00 in Rgb12 and 00 F0 in Bgr12, while green gives 0F 00 in both.
            bytes.push_back(static_cast<uint8_t>((samples[0] & 0xF0) | (samples[1] >> 4)));
            bytes.push_back(static_cast<uint8_t>(samples[2] & 0xF0));
        } else if (format.BitsPerSample() == 16) {
            for (const uint8_t sample : samples) {
                // Multiplying by 257 repeats the byte in both halves: 255 becomes 65535 and 128
                // becomes 0x8080. With equal halves, the byte order of the machine makes no
                // difference to what is written.
                const auto wide = static_cast<uint16_t>(sample * 257);
                uint8_t two[2];
                std::memcpy(two, &wide, sizeof wide);
                bytes.insert(bytes.end(), two, two + 2);
            }
        } else {
            bytes.insert(bytes.end(), samples.begin(), samples.end());
        }
    }
    return bytes;
}

std::vector<Color> Decode(const ColorFormat& format, const std::vector<uint8_t>& bytes) {
    std::vector<Color> colors;
    if (format.BitsPerSample() == 4) {  // 12-bit colour: two bytes a pixel, each sample widened by 17
        for (size_t at = 0; at + 2 <= bytes.size(); at += 2) {
            // The nibble 15 times 17 is 255 and 0 stays 0, so the primaries come back exactly. The
            // low nibble of the second byte is not read.
            const std::vector<uint8_t> pixel{static_cast<uint8_t>((bytes[at] >> 4) * 17),
                                             static_cast<uint8_t>((bytes[at] & 0x0F) * 17),
                                             static_cast<uint8_t>((bytes[at + 1] >> 4) * 17)};
            colors.push_back(FromSamples(format, pixel));
        }
        return colors;
    }
    const auto samples = static_cast<size_t>(format.SamplesPerPixel());
    const size_t bytesPerSample = format.BitsPerSample() == 16 ? 2 : 1;
    // Pixels are taken at a fixed step through the whole buffer, so rows must come without
    // padding. An incomplete pixel at the end is skipped.
    for (size_t at = 0; at + samples * bytesPerSample <= bytes.size(); at += samples * bytesPerSample) {
        std::vector<uint8_t> pixel;
        for (size_t s = 0; s < samples; ++s) {
            uint16_t value = bytes[at + s * bytesPerSample];
            if (bytesPerSample == 2) {
                // The copy works at any alignment and replaces the single byte read above.
                // Dividing by 257 then undoes Encode; a value that is no multiple of 257 is
                // rounded down.
                std::memcpy(&value, &bytes[at + 2 * s], sizeof value);
                value = static_cast<uint16_t>(value / 257);
            }
            pixel.push_back(static_cast<uint8_t>(value));
        }
        colors.push_back(FromSamples(format, pixel));
    }
    return colors;
}

struct ColourFormat {
    const char* name;
    ColorFormat format;
};

class ChannelOrder : public ::testing::TestWithParam<ColourFormat> {};

TEST_P(ChannelOrder, PrimariesStayThemselvesThroughAPngFile) {
    const ColorFormat format = GetParam().format;
    const auto page = StoredPage(format, 3, Encode(format, kPrimaries));
    const Testing::TempFolder folder;
    const std::string path = (folder.Path() / "primaries.png").string();
    ASSERT_GE(KelmPageSavePng(page->KelmPageHandle(), path.c_str()), 0);

    int32_t loadedHandle = 0;
    ASSERT_GE(KelmPageLoadPng(path.c_str(), &loadedHandle), 0);
    const KelmPageWrapper loaded(loadedHandle);
    // Decoding follows the format the loaded page reports, not the one that was saved, so a change
    // of depth or sample count on the way does not disturb the comparison.
    const ColorFormat loadedFormat = loaded.PageColorFormat();
    EXPECT_EQ(loadedFormat.Photometric(), KelPhotometric::Rgb);  // PNG is red-first
    std::vector<Color> colors = Decode(loadedFormat, PackedRows(loaded));
    // Rebuilding each colour from its three channels drops the alpha of the loaded page, so one
    // expected list serves formats with and without alpha.
    for (Color& color : colors) color = Color::FromArgb(color.R(), color.G(), color.B());
    EXPECT_EQ(colors, kPrimaries);
}

// Swaps the order and keeps depth and sample count. It is meant for colour formats: applied twice
// to one of the formats below, it gives that format back.
ColorFormat Mirror(const ColorFormat& format) {
    const KelPhotometric blueFirst = format.SamplesPerPixel() == 4 ? KelPhotometric::ABgr : KelPhotometric::Bgr;
    return ColorFormat(format.SamplesPerPixel(), format.BitsPerSample(),
                       BlueFirst(format) ? KelPhotometric::Rgb : blueFirst);
}

TEST_P(ChannelOrder, ExtractionKeepsTheOrderAndTheMirroredOrderIsTheReversedPixel) {
    const ColorFormat format = GetParam().format;
    const KelmSettings defaults;
    const ColorFormat extracted = KelmPageWrapper::GetTransformedColorFormat(format, defaults);
    EXPECT_EQ(BlueFirst(extracted), BlueFirst(format));
    bool invert = false;
    // The codes are compared for the extracted format, which has 8 bits a sample, because the
    // 16-bit formats have no native code and would throw here.
    EXPECT_NE(KelmPageWrapper::ColorFormatOfPage(extracted, invert),
              KelmPageWrapper::ColorFormatOfPage(Mirror(extracted), invert));

    const std::vector<uint8_t> ours = Encode(format, kPrimaries);
    const std::vector<uint8_t> theirs = Encode(Mirror(format), kPrimaries);
    EXPECT_NE(ours, theirs);
    EXPECT_EQ(Decode(Mirror(format), theirs), Decode(format, ours));
}

INSTANTIATE_TEST_SUITE_P(EveryColourFormat, ChannelOrder,
                         ::testing::Values(ColourFormat{"Rgb12", ColorFormat(3, 4, KelPhotometric::Rgb)},
                                           ColourFormat{"Bgr12", ColorFormat(3, 4, KelPhotometric::Bgr)},
                                           ColourFormat{"Rgb", ColorFormat::Rgb}, ColourFormat{"Bgr", ColorFormat::Bgr},
                                           ColourFormat{"ARgb", ColorFormat::ARgb},
                                           ColourFormat{"ABgr", ColorFormat::ABgr},
                                           ColourFormat{"Rgb48", ColorFormat(3, 16, KelPhotometric::Rgb)},
                                           ColourFormat{"Bgr48", ColorFormat(3, 16, KelPhotometric::Bgr)},
                                           ColourFormat{"ARgb64", ColorFormat(4, 16, KelPhotometric::Rgb)},
                                           ColourFormat{"ABgr64", ColorFormat(4, 16, KelPhotometric::ABgr)}),
                         [](const auto& param) { return std::string(param.param.name); });

TEST(ChannelOrder, AGdiBitmapsPaddedBlueFirstRowsImportAsTheirColours) {
    // Five pixels of 3 bytes: rows of 16 bytes, one of padding, as GDI lays out 24-bit bitmaps.
    Bitmap bitmap(5, 2, PixelFormat::Format24bppRgb);
    // Five pixels take 15 bytes and GDI rounds rows up to a multiple of four. The writes below
    // rely on byte 15 of each row being padding.
    ASSERT_EQ(bitmap.Stride(), 16);
    const std::vector<Color> row{kPrimaries[0], kPrimaries[1], kPrimaries[2], kPrimaries[0], kPrimaries[2]};
    const ColorFormat format = KelmPageWrapper::ImportColorFormat(&bitmap);
    ASSERT_EQ(format, ColorFormat::Bgr);
    const std::vector<uint8_t> pixels = Encode(format, row);
    for (int32_t y = 0; y < 2; ++y) {
        std::copy(pixels.begin(), pixels.end(), bitmap.Pixels().begin() + y * bitmap.Stride());
        // A value that no primary contains: if the padding were taken for pixel data, the second
        // row would start with it and its colours would shift by a byte.
        bitmap.Pixels()[static_cast<size_t>(y * bitmap.Stride() + 15)] = 0xEE;  // padding
    }

    KelmPageWrapper page;
    page.SetWidth(5);
    page.SetSamplesPerPixel(format.SamplesPerPixel());
    page.SetBitsPerSample(format.BitsPerSample());
    page.SetPhotometric(format.Photometric());
    // The call passes the stride and the height but no width or format, so those are set on the
    // page beforehand.
    page.SetBufferData(bitmap.Pixels().data(), bitmap.Stride(), bitmap.Height());
    std::vector<Color> expected = row;
    expected.insert(expected.end(), row.begin(), row.end());
    EXPECT_EQ(Decode(format, PackedRows(page)), expected);
}

}  // namespace
}  // namespace Kelvane
