// The resolution change driver: scales the rows of a zone to the output resolution of its
// XResolution / YResolution tags and rewrites the width, length and resolution page tags. 8-bit
// grey and RGB are averaged over the box of input pixels that each output pixel covers (when
// enlarging, the nearest input pixel is repeated); bilevel takes the input pixel nearest to the
// centre of each output pixel, so that black stays black and white stays white.
#include <cmath>
#include <string>
#include <utility>
#include <vector>

#include "ProcessingDriver.h"
#include <resample/resample_tags.h>
#include <kelsdk/kel_driver_sdk.h>

namespace resample {
namespace {

using kelprocessing::Conversion;
using kelprocessing::kPhotometricBlackIsZero;
using kelprocessing::kPhotometricRgb;
using kelprocessing::kPhotometricWhiteIsZero;
using kelprocessing::PageFormat;
using kelprocessing::RowConverter;
using kelprocessing::RowSink;

// The input pixels [first, end) that one output pixel (or row) is made of.
struct Span {
    int64_t first;
    int64_t end;
};

// Boxes that split `in` pixels evenly over `out` pixels; each holds at least one pixel.
Span BoxSpan(int64_t index, int64_t in, int64_t out) {
    const int64_t first = index * in / out;
    return {first, std::max(first + 1, (index + 1) * in / out)};
}

// The input pixel under the centre of output pixel `index`.
Span NearestSpan(int64_t index, int64_t in, int64_t out) {
    const int64_t centre = (2 * index + 1) * in / (2 * out);
    return {centre, centre + 1};
}

// The walk over the rows that both filters share: each input row is added to the output rows whose
// span holds it, and an output row is written once its last input row is added. Spans of
// successive output rows never go backwards, so one pass top to bottom serves every scale.
class Resampler : public RowConverter {
public:
    Resampler(int32_t inHeight, int32_t outHeight, Span (*spanOf)(int64_t, int64_t, int64_t))
        : m_InHeight(inHeight), m_OutHeight(outHeight), m_SpanOf(spanOf) {}

    bool PutRow(const uint8_t* row, RowSink& sink) final {
        const int64_t y = m_InRow++;
        while (m_OutRow < m_OutHeight) {
            const Span span = m_SpanOf(m_OutRow, m_InHeight, m_OutHeight);
            if (y < span.first) break;  // a row that no output row needs (shrinking bilevel)
            Add(row);
            if (y + 1 < span.end) break;
            Write(sink.Row());
            if (!sink.Commit()) return false;
            ++m_OutRow;
        }
        return true;
    }

protected:
    // Adds an input row to the output row being built; the row is valid until PutRow returns.
    virtual void Add(const uint8_t* row) = 0;
    // Writes the output row being built and starts the next one.
    virtual void Write(uint8_t* out) = 0;

private:
    const int64_t m_InHeight;
    const int64_t m_OutHeight;
    Span (*const m_SpanOf)(int64_t, int64_t, int64_t);
    int64_t m_InRow = 0;
    int64_t m_OutRow = 0;
};

// 8-bit samples, averaged over boxes. Holds one row of sums.
class BoxResampler final : public Resampler {
public:
    BoxResampler(const PageFormat& in, const PageFormat& out)
        : Resampler(in.height, out.height, &BoxSpan),
          m_Samples(static_cast<size_t>(in.samplesPerPixel)),
          m_Sums(static_cast<size_t>(out.width) * m_Samples, 0) {
        m_Columns.reserve(static_cast<size_t>(out.width));
        for (int64_t x = 0; x < out.width; ++x) m_Columns.push_back(BoxSpan(x, in.width, out.width));
    }

private:
    void Add(const uint8_t* row) override {
        uint64_t* sum = m_Sums.data();
        for (const Span& column : m_Columns) {
            for (size_t sample = 0; sample < m_Samples; ++sample) {
                uint64_t total = 0;
                for (int64_t x = column.first; x < column.end; ++x)
                    total += row[static_cast<size_t>(x) * m_Samples + sample];
                sum[sample] += total;
            }
            sum += m_Samples;
        }
        ++m_Rows;
    }

    void Write(uint8_t* out) override {
        const uint64_t* sum = m_Sums.data();
        for (const Span& column : m_Columns) {
            const auto count = static_cast<uint64_t>(column.end - column.first) * m_Rows;
            for (size_t sample = 0; sample < m_Samples; ++sample)
                *out++ = static_cast<uint8_t>((sum[sample] + count / 2) / count);
            sum += m_Samples;
        }
        std::fill(m_Sums.begin(), m_Sums.end(), 0);
        m_Rows = 0;
    }

    const size_t m_Samples;
    std::vector<Span> m_Columns;
    std::vector<uint64_t> m_Sums;
    uint64_t m_Rows = 0;
};

// Bilevel, most significant bit first, nearest pixel. Each output row has exactly one input row,
// added and written within the same PutRow call, so the row itself is kept, not copied.
class NearestBilevelResampler final : public Resampler {
public:
    NearestBilevelResampler(const PageFormat& in, const PageFormat& out)
        : Resampler(in.height, out.height, &NearestSpan) {
        m_Columns.reserve(static_cast<size_t>(out.width));
        for (int64_t x = 0; x < out.width; ++x)
            m_Columns.push_back(static_cast<size_t>(NearestSpan(x, in.width, out.width).first));
    }

private:
    void Add(const uint8_t* row) override { m_Row = row; }

    void Write(uint8_t* out) override {
        for (size_t x = 0; x < m_Columns.size(); ++x) {
            const size_t from = m_Columns[x];
            if ((m_Row[from >> 3] >> (7 - (from & 7))) & 1)
                out[x >> 3] = static_cast<uint8_t>(out[x >> 3] | (0x80u >> (x & 7)));
        }
    }

    std::vector<size_t> m_Columns;
    const uint8_t* m_Row = nullptr;
};

enum class Kind { Box, Bilevel, Other };

Kind KindOf(const PageFormat& input) {
    const int32_t photometric = kelprocessing::PhotometricOf(input);
    const bool grey = photometric == kPhotometricWhiteIsZero || photometric == kPhotometricBlackIsZero;
    if (input.Is(8, 3) && photometric == kPhotometricRgb) return Kind::Box;
    if (input.Is(8, 1) && grey) return Kind::Box;
    if (input.Is(1, 1) && grey) return Kind::Bilevel;
    return Kind::Other;
}

bool IsResolutionTag(intptr_t param1) {
    const int32_t tag = KelParamTag(param1);
    return tag == RESAMPLE_TAG_X_RESOLUTION || tag == RESAMPLE_TAG_Y_RESOLUTION;
}

bool Equals(const RAT& value, intptr_t dpi) {
    return value.denominator > 0 &&
           static_cast<int64_t>(value.numerator) == static_cast<int64_t>(dpi) * value.denominator;
}

// Applies one axis: the new pixel count and resolution, or a failure.
int32_t Scale(intptr_t drv, int32_t pixels, const RAT& resolution, intptr_t target, const char* axis,
              int32_t& outPixels, RAT& outResolution) {
    outPixels = pixels;
    outResolution = resolution;
    if (target == 0 || Equals(resolution, target)) return 0;
    if (resolution.denominator <= 0 || resolution.numerator <= 0) {
        const std::string text = std::string("The page tags give no ") + axis + " resolution to change.";
        return kelprocessing::Fail(drv, KEL_ERR_PARAMERR, kelprocessing::kDetailMissingTag, text.c_str());
    }
    const double scaled = std::round(static_cast<double>(pixels) * static_cast<double>(target) *
                                     resolution.denominator / resolution.numerator);
    if (scaled > INT32_MAX)
        return kelprocessing::Fail(drv, KEL_ERR_PARAMERR, kelprocessing::kDetailTooLarge,
                                   "The output would be too large.");
    outPixels = std::max(1, static_cast<int32_t>(scaled));
    outResolution = RAT{static_cast<int32_t>(target), 1};
    return 0;
}

class ResampleDriver final : public kelprocessing::ProcessingDriver {
public:
    int32_t DeclareTags(intptr_t drv) const override {
        static const intptr_t keep = 0;
        static const KelTagDeclaration tags[] = {
            {RESAMPLE_TAG_X_RESOLUTION, KELTAG_LONG, 0, "XResolution", 1, &keep},
            {RESAMPLE_TAG_Y_RESOLUTION, KELTAG_LONG, 0, "YResolution", 1, &keep},
        };
        if (const int32_t code = KelDrvDeclareTags(drv, tags, std::size(tags)); code < 0) return code;
        for (const auto& tag : tags) {
            if (const int32_t code = KelDrvDeclareChoiceRange(drv, tag.tag, 0, RESAMPLE_MAX_RESOLUTION, 1); code < 0)
                return code;
        }
        return 0;
    }

    int32_t Prepare(intptr_t drv, const PageFormat& input, Conversion& conversion) const override {
        intptr_t x = 0;
        intptr_t y = 0;
        if (const int32_t code = ReadLong(drv, KEL_TAG_GET_LONG, RESAMPLE_TAG_X_RESOLUTION, x); code < 0) return code;
        if (const int32_t code = ReadLong(drv, KEL_TAG_GET_LONG, RESAMPLE_TAG_Y_RESOLUTION, y); code < 0) return code;

        const Kind kind = KindOf(input);
        if (kind == Kind::Other) {
            const std::string text = "resample scales 8-bit grey, 8-bit RGB and bilevel; the input has " +
                                     std::to_string(input.samplesPerPixel) + " sample(s) of " +
                                     std::to_string(input.bitsPerSample) + " bit(s) per pixel.";
            return kelprocessing::Fail(drv, KEL_ERR_COLOR, kelprocessing::kDetailUnsupportedFormat, text.c_str());
        }
        PageFormat& out = conversion.output;
        out = input;
        if (const int32_t code = Scale(drv, input.width, input.xResolution, x, "X", out.width, out.xResolution);
            code < 0)
            return code;
        if (const int32_t code = Scale(drv, input.height, input.yResolution, y, "Y", out.height, out.yResolution);
            code < 0)
            return code;
        if (out.width == input.width && out.height == input.height) return 0;  // passes on untouched
        if (kind == Kind::Box)
            conversion.converter = std::make_unique<BoxResampler>(input, out);
        else
            conversion.converter = std::make_unique<NearestBilevelResampler>(input, out);
        return 0;
    }

    // The resolutions are whole dots per inch; they are also accepted and answered as rationals.
    std::optional<int32_t> AnswerOwnTag(intptr_t drv, int32_t msg, intptr_t param1, intptr_t param2) const override {
        if (!IsResolutionTag(param1)) return std::nullopt;
        if (msg == KEL_TAG_SET_RATIONAL) {
            if (param2 == 0) return KEL_PACKED(KEL_ERR_PARAM);
            const RAT value = *reinterpret_cast<const RAT*>(param2);
            if (value.denominator <= 0 || value.numerator % value.denominator != 0)
                return KEL_PACKED(KEL_ERR_NOT_AVAILABLE);
            return KelDrvDefaultProc(drv, KEL_TAG_SET_LONG, param1, value.numerator / value.denominator);
        }
        if (msg == KEL_TAG_GET_RATIONAL || msg == KEL_TAG_GET_RATIONAL + KEL_TAG_DEFAULT) {
            if (param2 == 0) return KEL_PACKED(KEL_ERR_PARAM);
            intptr_t dpi = 0;
            const int32_t readMessage =
                msg == KEL_TAG_GET_RATIONAL ? KEL_TAG_GET_LONG : KEL_TAG_GET_LONG + KEL_TAG_DEFAULT;
            if (const int32_t code = ReadLong(drv, readMessage, param1, dpi); code < 0) return code;
            *reinterpret_cast<RAT*>(param2) = RAT{static_cast<int32_t>(dpi), 1};
            return 0;
        }
        return std::nullopt;
    }

private:
    static int32_t ReadLong(intptr_t drv, int32_t msg, intptr_t param1, intptr_t& value) {
        return KelDrvDefaultProc(drv, msg, param1, reinterpret_cast<intptr_t>(&value));
    }
};

}  // namespace
}  // namespace resample

// One rule per filter and input (docs/automatic-pipe.md); the rank is the relative cost. Tags:
// 0x115 samples per pixel, 0x102 bits per sample, 0x106 photometric, 0x11A / 0x11B the
// resolutions, which are also the driver's settings.
KEL_DRIVER_MODULE_EX("resample", kelprocessing::ModuleEntry<resample::ResampleDriver>, 0, 1, 0, 0, 0,
                     "Resolution change",
                     "rank=30;in=0x115:3,0x102:8,0x106:2;out=0x11A:*,0x11B:*;set=0x11A:*,0x11B:*\0"
                     "rank=10;in=0x115:1,0x102:8,0x106:0/1;out=0x11A:*,0x11B:*;set=0x11A:*,0x11B:*\0"
                     "rank=5;in=0x115:1,0x102:1,0x106:0/1;out=0x11A:*,0x11B:*;set=0x11A:*,0x11B:*");
