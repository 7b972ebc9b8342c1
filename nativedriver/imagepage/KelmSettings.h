// The display settings of page rendering and extraction: one native settings block of the
// image-page library.
//
// The object holds no copy of the values: every property reads or writes the native block at
// once, and the only state here is the handle. The encodings on the native side: booleans are 1
// and 0 (read as true for any non-zero value); smoothing is TAG_SCALING_EX = 500 (on exactly when
// the value is 500); scales are packed rationals (numerator in the low 16 bits, denominator in the
// high 16 bits); the overscan colour is 0x00BBGGRR; the threshold mode is stored plus one.
//
// A failing native call raises the mapped KelException; what was written before it stays written.
// Properties take no lock: operations that change and restore a caller's settings hold SyncRoot().
// Move-only; the block is freed once, by Release() or the destructor.
#pragma once

#include "binding/KelvaneApi.h"
#include "core/Color.h"
#include "core/KelOrientation.h"
#include "core/Rational.h"
#include "imagepage/KelmHandle.h"

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace Kelvane {

class KELVANE_API KelmSettings {
public:
    struct KelmDln {
        // Tags of a settings block (orientation and offsets have the TIFF tag numbers).
        enum class TagId : int32_t {
            TAG_OFFSET_X = 286,
            TAG_OFFSET_Y = 287,
            TAG_ORIENTATION = 274,
            TAG_SCALE_X = 4096,
            TAG_SCALE_Y = 4097,
            TAG_SCALING_EX = 4100,
            TAG_OVERSCAN = 4099,
            TAG_OVERSCAN_COLOR = 4148,
            TAG_INVERT = 1507,
            TAG_DITHER = 1280,
            TAG_CONTRAST = 1281,
            TAG_BRIGHTNESS = 1282,
            TAG_REDCONTRAST = 1488,
            TAG_GREENCONTRAST = 1489,
            TAG_BLUECONTRAST = 1490,
            TAG_REDBRIGHTNESS = 1491,
            TAG_GREENBRIGHTNESS = 1492,
            TAG_BLUEBRIGHTNESS = 1493,
            TAG_KELM_THRESHOLDTYPE = 12800,
            TAG_KELM_THRESHOLDMODE = 12801,
        };
        // Bits of TAG_SCALING_EX.
        enum class Scaling : int32_t {
            TAG_SCALING_BINARY = 0x1,
            TAG_SCALING_BINARY_TO_GRAY4 = 0x4,
            TAG_SCALING_COLOR_AVE = 0x10,
            TAG_SCALING_GRAY4_AVE = 0x20,
            TAG_SCALING_GRAY8_AVE = 0x40,
            TAG_SCALING_PALETTE4_AVE = 0x80,
            TAG_SCALING_PALETTE8_AVE = 0x100,
        };
        // Values of TAG_OVERSCAN.
        enum class Overscan : int32_t { TAG_OVERSCAN_BLACK = 0, TAG_OVERSCAN_WHITE = 1 };
    };

    // A new block with scale 1/1, smoothing off, orientation 1, invert off, dither on, brightness
    // and contrast 127 on every channel and the named Black as overscan. If a write fails, the
    // block is freed and the error raised.
    KelmSettings();
    // Defined in the library, which alone reaches the native seam.
    ~KelmSettings();
    KelmSettings(KelmSettings&&) noexcept;
    KelmSettings& operator=(KelmSettings&&) noexcept;

    // Frees the native block; later calls do nothing. Properties then pass handle 0 to the native
    // side, which answers with an error.
    void Release() noexcept;

    // Contrast and brightness per channel; writes red, green, blue in this order. Throws
    // ArgumentError("r, g, b") when all three are 0, and writes nothing then.
    void SetContrast(uint8_t r, uint8_t g, uint8_t b);
    void GetContrast(uint8_t& r, uint8_t& g, uint8_t& b) const;
    void SetBrightness(uint8_t r, uint8_t g, uint8_t b);
    void GetBrightness(uint8_t& r, uint8_t& g, uint8_t& b) const;

    // Scales as packed rationals. The setters throw ArgumentError("value") for a numerator outside
    // 0..65535 or a denominator outside 1..65535, which the packed form cannot hold.
    Rational XScale() const;
    void SetXScale(Rational value);
    Rational YScale() const;
    void SetYScale(Rational value);

    bool Smoothing() const;
    void SetSmoothing(bool value);
    bool Invert() const;
    void SetInvert(bool value);
    bool Dither() const;
    void SetDither(bool value);
    KelOrientation Orientation() const;
    void SetOrientation(KelOrientation value);

    // The colour painted outside the page. Setting the named White or Black writes TAG_OVERSCAN,
    // any other colour TAG_OVERSCAN_COLOR (alpha dropped). Reading gives the opaque, unnamed colour
    // of TAG_OVERSCAN_COLOR.
    Color Overscan() const;
    void SetOverscan(Color value);

    // Native value minus one; a native 0 reads as 0.
    int32_t ThresholdMode() const;
    void SetThresholdMode(int32_t value);
    // 0 means no thresholding.
    int32_t ThresholdType() const;
    void SetThresholdType(int32_t value);
    int32_t XOffset() const;
    void SetXOffset(int32_t value);
    int32_t YOffset() const;
    void SetYOffset(int32_t value);

    // Copies every property of `settings` into this block: brightness, contrast, dither, invert,
    // orientation, scales, smoothing, threshold mode and type, overscan (as a built colour),
    // offsets, in this order. A failure stops the copy; the steps before it stay done.
    void Copy(const KelmSettings& settings);

    // "KelmSettings(Orientation=TopLeft; ThresholdMode=0; ThresholdType=0;
    // Scaling=(1/1;1/1;Smoothing=False))", read from the block now.
    std::string ToString() const;

    // The native handle, for the image-page classes; 0 once released.
    int32_t SettingsHandle() const noexcept { return m_Settings.Get(); }

    // The recursive lock that extraction and drawing hold while they change and restore these
    // settings. It moves with the settings.
    std::recursive_mutex& SyncRoot() const noexcept { return *m_SyncRoot; }

private:
    int32_t Get(KelmDln::TagId tag) const;
    void Set(KelmDln::TagId tag, int32_t value, int32_t count = 0);
    void SetChannels(KelmDln::TagId red, KelmDln::TagId green, KelmDln::TagId blue, uint8_t r, uint8_t g, uint8_t b);
    void GetChannels(KelmDln::TagId red, KelmDln::TagId green, KelmDln::TagId blue, uint8_t& r, uint8_t& g,
                     uint8_t& b) const;
    Rational GetScale(KelmDln::TagId tag) const;
    void SetScale(KelmDln::TagId tag, Rational value);

    KelmHandle<&Native::KelmdlnNative::KelmSettingsFree> m_Settings;
    std::unique_ptr<std::recursive_mutex> m_SyncRoot = std::make_unique<std::recursive_mutex>();
};

}  // namespace Kelvane
