// The colour format of image data: samples per pixel, bits per sample and photometric
// interpretation, in this order of construction.
//
// The named values are the formats the image operations know by name:
//     BlackWhite0 / BlackWhite1   1 sample of 1 bit,  WhiteIsZero / BlackIsZero
//     Gray4White0 / Gray4White1   1 sample of 4 bits, WhiteIsZero / BlackIsZero
//     Gray8White0 / Gray8White1   1 sample of 8 bits, WhiteIsZero / BlackIsZero
//     Palette4 / Palette8         1 sample of 4 / 8 bits, Palette
//     Rgb / Bgr                   3 samples of 8 bits, Rgb / Bgr
//     ARgb / ABgr                 4 samples of 8 bits, Rgb / ABgr
// Empty (all three 0) stands for "no format given". Plain value type; usable as a map key.
#pragma once

#include "core/CoreApi.h"

#include "core/KelPhotometric.h"

#include <cstdint>
#include <functional>
#include <string>

namespace Kelvane {

class KELCORE_API ColorFormat {
public:
    constexpr ColorFormat() noexcept = default;
    constexpr ColorFormat(int32_t samplesPerPixel, int32_t bitsPerSample, KelPhotometric photometric) noexcept
        : m_SamplesPerPixel(samplesPerPixel), m_BitsPerSample(bitsPerSample), m_Photometric(photometric) {}

    constexpr int32_t SamplesPerPixel() const noexcept { return m_SamplesPerPixel; }
    constexpr int32_t BitsPerSample() const noexcept { return m_BitsPerSample; }
    constexpr KelPhotometric Photometric() const noexcept { return m_Photometric; }
    // Bits per pixel: bits per sample times samples per pixel.
    constexpr int32_t BitDepth() const noexcept { return m_BitsPerSample * m_SamplesPerPixel; }

    constexpr bool IsEmpty() const noexcept { return *this == Empty; }

    // The name of a named value ("Gray8White1", "Empty"), else
    // "ColorFormat(SamplesPerPixel=3; BitsPerSample=16; Photometric=Rgb)".
    std::string ToString() const;

    friend constexpr bool operator==(const ColorFormat&, const ColorFormat&) noexcept = default;

    static const ColorFormat Empty;
    static const ColorFormat BlackWhite0;
    static const ColorFormat BlackWhite1;
    static const ColorFormat Gray4White0;
    static const ColorFormat Gray4White1;
    static const ColorFormat Gray8White0;
    static const ColorFormat Gray8White1;
    static const ColorFormat Palette4;
    static const ColorFormat Palette8;
    static const ColorFormat Rgb;
    static const ColorFormat Bgr;
    static const ColorFormat ARgb;
    static const ColorFormat ABgr;

private:
    int32_t m_SamplesPerPixel = 0;
    int32_t m_BitsPerSample = 0;
    KelPhotometric m_Photometric = KelPhotometric::WhiteIsZero;
};

inline constexpr ColorFormat ColorFormat::Empty{0, 0, KelPhotometric::WhiteIsZero};
inline constexpr ColorFormat ColorFormat::BlackWhite0{1, 1, KelPhotometric::WhiteIsZero};
inline constexpr ColorFormat ColorFormat::BlackWhite1{1, 1, KelPhotometric::BlackIsZero};
inline constexpr ColorFormat ColorFormat::Gray4White0{1, 4, KelPhotometric::WhiteIsZero};
inline constexpr ColorFormat ColorFormat::Gray4White1{1, 4, KelPhotometric::BlackIsZero};
inline constexpr ColorFormat ColorFormat::Gray8White0{1, 8, KelPhotometric::WhiteIsZero};
inline constexpr ColorFormat ColorFormat::Gray8White1{1, 8, KelPhotometric::BlackIsZero};
inline constexpr ColorFormat ColorFormat::Palette4{1, 4, KelPhotometric::Palette};
inline constexpr ColorFormat ColorFormat::Palette8{1, 8, KelPhotometric::Palette};
inline constexpr ColorFormat ColorFormat::Rgb{3, 8, KelPhotometric::Rgb};
inline constexpr ColorFormat ColorFormat::Bgr{3, 8, KelPhotometric::Bgr};
inline constexpr ColorFormat ColorFormat::ARgb{4, 8, KelPhotometric::Rgb};
inline constexpr ColorFormat ColorFormat::ABgr{4, 8, KelPhotometric::ABgr};

}  // namespace Kelvane

template <>
struct std::hash<Kelvane::ColorFormat> {
    size_t operator()(const Kelvane::ColorFormat& format) const noexcept {
        const auto photometric = static_cast<uint32_t>(format.Photometric());
        return std::hash<uint64_t>{}((uint64_t{static_cast<uint32_t>(format.SamplesPerPixel())} << 40) ^
                                     (uint64_t{static_cast<uint32_t>(format.BitsPerSample())} << 20) ^ photometric);
    }
};
