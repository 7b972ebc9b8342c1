// The grey conversion driver: turns 8-bit RGB into 8-bit grey, and 8-bit grey (or RGB) into
// bilevel by a threshold, row by row in the middle of a pipeline. Its output is grey or bilevel
// as its OutputFormat tag says; an input that already has that format passes on untouched. Grey
// and bilevel output are "black is zero" (photometric 1): a set bit is a white pixel.
#include <string>

#include <grayconvert/grayconvert_tags.h>
#include "ProcessingDriver.h"
#include <kelsdk/kel_driver_sdk.h>

namespace grayconvert {
namespace {

using kelprocessing::Conversion;
using kelprocessing::kPhotometricBlackIsZero;
using kelprocessing::kPhotometricRgb;
using kelprocessing::kPhotometricWhiteIsZero;
using kelprocessing::PageFormat;
using kelprocessing::RowConverter;
using kelprocessing::RowSink;

// Luma with the weights of ITU-R BT.601 in 1/256 (77 + 150 + 29 = 256), rounded: white stays 255.
inline uint8_t Luma(const uint8_t* rgb) {
    return static_cast<uint8_t>((77u * rgb[0] + 150u * rgb[1] + 29u * rgb[2] + 128u) >> 8);
}

class GreyFromRgb final : public RowConverter {
public:
    explicit GreyFromRgb(int32_t width) : m_Width(static_cast<size_t>(width)) {}

    bool PutRow(const uint8_t* row, RowSink& sink) override {
        uint8_t* out = sink.Row();
        for (size_t x = 0; x < m_Width; ++x) out[x] = Luma(row + 3 * x);
        return sink.Commit();
    }

private:
    const size_t m_Width;
};

// The brightness of each input pixel against the threshold, packed most significant bit first.
class BilevelFromGrey final : public RowConverter {
public:
    enum class Input { BlackIsZero, WhiteIsZero, Rgb };
    BilevelFromGrey(int32_t width, Input input, uint8_t threshold)
        : m_Width(static_cast<size_t>(width)), m_Input(input), m_Threshold(threshold) {}

    bool PutRow(const uint8_t* row, RowSink& sink) override {
        uint8_t* out = sink.Row();  // zero-filled: the padding bits of the last byte stay 0
        for (size_t x = 0; x < m_Width; ++x) {
            if (Brightness(row, x) >= m_Threshold) out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (0x80u >> (x & 7)));
        }
        return sink.Commit();
    }

private:
    uint8_t Brightness(const uint8_t* row, size_t x) const {
        switch (m_Input) {
            case Input::BlackIsZero: return row[x];
            case Input::WhiteIsZero: return static_cast<uint8_t>(255 - row[x]);
            case Input::Rgb: return Luma(row + 3 * x);
        }
        return 0;
    }

    const size_t m_Width;
    const Input m_Input;
    const uint8_t m_Threshold;
};

// The input formats this driver knows.
enum class Kind { Rgb, Grey, InvertedGrey, Bilevel, Other };

Kind KindOf(const PageFormat& input) {
    const int32_t photometric = kelprocessing::PhotometricOf(input);
    if (input.Is(8, 3) && photometric == kPhotometricRgb) return Kind::Rgb;
    if (input.Is(8, 1) && photometric == kPhotometricBlackIsZero) return Kind::Grey;
    if (input.Is(8, 1) && photometric == kPhotometricWhiteIsZero) return Kind::InvertedGrey;
    if (input.Is(1, 1) && (photometric == kPhotometricBlackIsZero || photometric == kPhotometricWhiteIsZero))
        return Kind::Bilevel;
    return Kind::Other;
}

int32_t ReadSetting(intptr_t drv, int32_t tag, intptr_t& value) {
    return KelDrvDefaultProc(drv, KEL_TAG_GET_LONG, tag, reinterpret_cast<intptr_t>(&value));
}

class GrayConvertDriver final : public kelprocessing::ProcessingDriver {
public:
    int32_t DeclareTags(intptr_t drv) const override {
        static const intptr_t outputDefault = GRAYCONVERT_OUTPUT_GREY;
        static const intptr_t outputs[] = {GRAYCONVERT_OUTPUT_GREY, GRAYCONVERT_OUTPUT_BILEVEL};
        static const intptr_t thresholdDefault = 128;
        static const KelTagDeclaration tags[] = {
            {GRAYCONVERT_TAG_OUTPUT_FORMAT, KELTAG_BYTE, 0, "OutputFormat", 1, &outputDefault},
            {GRAYCONVERT_TAG_THRESHOLD, KELTAG_BYTE, 0, "Threshold", 1, &thresholdDefault},
        };
        if (const int32_t code = KelDrvDeclareTags(drv, tags, std::size(tags)); code < 0) return code;
        if (const int32_t code = KelDrvDeclareChoiceList(drv, GRAYCONVERT_TAG_OUTPUT_FORMAT, 2, outputs); code < 0)
            return code;
        return KelDrvDeclareChoiceRange(drv, GRAYCONVERT_TAG_THRESHOLD, 0, 255, 1);
    }

    int32_t Prepare(intptr_t drv, const PageFormat& input, Conversion& conversion) const override {
        intptr_t outputBits = 0;
        intptr_t threshold = 0;
        if (const int32_t code = ReadSetting(drv, GRAYCONVERT_TAG_OUTPUT_FORMAT, outputBits); code < 0) return code;
        if (const int32_t code = ReadSetting(drv, GRAYCONVERT_TAG_THRESHOLD, threshold); code < 0) return code;

        const Kind kind = KindOf(input);
        conversion.output = input;
        const bool bilevel = outputBits == GRAYCONVERT_OUTPUT_BILEVEL;
        if ((bilevel && kind == Kind::Bilevel) || (!bilevel && (kind == Kind::Grey || kind == Kind::InvertedGrey)))
            return 0;  // already what is asked for: passes on untouched

        conversion.output.samplesPerPixel = 1;
        conversion.output.bitsPerSample = bilevel ? GRAYCONVERT_OUTPUT_BILEVEL : GRAYCONVERT_OUTPUT_GREY;
        conversion.output.photometric = kPhotometricBlackIsZero;
        const auto level = static_cast<uint8_t>(threshold);
        if (!bilevel && kind == Kind::Rgb) {
            conversion.converter = std::make_unique<GreyFromRgb>(input.width);
        } else if (bilevel && kind == Kind::Rgb) {
            conversion.converter = std::make_unique<BilevelFromGrey>(input.width, BilevelFromGrey::Input::Rgb, level);
        } else if (bilevel && kind == Kind::Grey) {
            conversion.converter =
                std::make_unique<BilevelFromGrey>(input.width, BilevelFromGrey::Input::BlackIsZero, level);
        } else if (bilevel && kind == Kind::InvertedGrey) {
            conversion.converter =
                std::make_unique<BilevelFromGrey>(input.width, BilevelFromGrey::Input::WhiteIsZero, level);
        } else {
            const std::string text = "grayconvert converts 8-bit RGB and 8-bit grey; the input has " +
                                     std::to_string(input.samplesPerPixel) + " sample(s) of " +
                                     std::to_string(input.bitsPerSample) + " bit(s) per pixel.";
            return kelprocessing::Fail(drv, KEL_ERR_COLOR, kelprocessing::kDetailUnsupportedFormat, text.c_str());
        }
        return 0;
    }
};

}  // namespace
}  // namespace grayconvert

// One rule per conversion (docs/automatic-pipe.md): colour to grey, colour to bilevel, grey to
// bilevel. Tags: 0x115 samples per pixel, 0x102 bits per sample, 0x106 photometric, 0x7501 the
// OutputFormat setting.
KEL_DRIVER_MODULE_EX("grayconvert", kelprocessing::ModuleEntry<grayconvert::GrayConvertDriver>, 0, 1, 0, 0, 0,
                     "Colour to grey and bilevel conversion",
                     "rank=10;in=0x115:3,0x102:8,0x106:2;out=0x115:1,0x102:8,0x106:1;set=0x7501:8\0"
                     "rank=10;in=0x115:3,0x102:8,0x106:2;out=0x115:1,0x102:1,0x106:1;set=0x7501:1\0"
                     "rank=5;in=0x115:1,0x102:8,0x106:0/1;out=0x102:1,0x106:1;set=0x7501:1");
