/*
 * Turns typed display settings into reads and writes of tagged 32-bit integers in one native
 * block. The properties do the encoding (packing, shifting, adding one) and then go through Get
 * and Set, which hand the native return code to RetVal. Channel and scale properties share helpers
 * that take the tags as arguments. Copy is built on the same accessors, so most values are decoded
 * from the source and encoded again for this block.
 */
#include "imagepage/KelmSettings.h"

#include "binding/RetVal.h"
#include "core/Exceptions.h"
#include "imagepage/PackedRational.h"

#include <fmt/format.h>

namespace Kelvane {

using Drivers::RetVal;
using Native::kelmdln;
using Tag = KelmSettings::KelmDln::TagId;

namespace {

constexpr int32_t kSmoothingOn = 500;
constexpr int32_t kDefaultLevel = 127;

// Tags are cast straight into the native call, so a number that differed from the library's header
// would address another setting; for these four the build stops instead.
static_assert(static_cast<int32_t>(Tag::TAG_ORIENTATION) == TAG_ORIENTATION &&
                  static_cast<int32_t>(Tag::TAG_SCALE_X) == TAG_SCALE_X &&
                  static_cast<int32_t>(Tag::TAG_OVERSCAN_COLOR) == TAG_OVERSCAN_COLOR &&
                  static_cast<int32_t>(Tag::TAG_KELM_THRESHOLDMODE) == TAG_KELM_THRESHOLDMODE,
              "the tag numbers are the library's");
// 500 is 0x4 + 0x10 + 0x20 + 0x40 + 0x80 + 0x100: the Scaling bits without TAG_SCALING_BINARY
// (0x1).
static_assert(kSmoothingOn == TAG_SCALING_SMOOTHING, "smoothing is every averaging flag");

}  // namespace

// When a write throws, ~KelmSettings does not run because construction never finished; the block
// is freed by the destructor of the m_Settings member, which is already built.
KelmSettings::KelmSettings() {
    // The result is not examined: a block that was not made answers every write below with an error.
    (void)kelmdln().KelmSettingsNew(m_Settings.Out(), 1);
    SetXScale(Rational(1, 1));
    SetYScale(Rational(1, 1));
    SetSmoothing(false);
    Set(Tag::TAG_ORIENTATION, static_cast<int32_t>(KelOrientation::TopLeft));
    SetInvert(false);
    SetDither(true);
    SetBrightness(kDefaultLevel, kDefaultLevel, kDefaultLevel);
    SetContrast(kDefaultLevel, kDefaultLevel, kDefaultLevel);
    SetOverscan(Color::Black());
}

KelmSettings::~KelmSettings() = default;
// A move also takes the mutex pointer and leaves the source's null, so SyncRoot() must not be
// called on a moved-from object.
KelmSettings::KelmSettings(KelmSettings&&) noexcept = default;
KelmSettings& KelmSettings::operator=(KelmSettings&&) noexcept = default;

void KelmSettings::Release() noexcept {
    // The result of the free is not examined.
    (void)m_Settings.Reset();
}

// The unnamed RetVal raises the error of a failing read, so the initial 0 is not returned in its
// place.
int32_t KelmSettings::Get(Tag tag) const {
    int32_t value = 0;
    RetVal{kelmdln().KelmSettingsGet(m_Settings.Get(), static_cast<int32_t>(tag), 0, &value)};
    return value;
}

// The native call takes `count` before `value`, the reverse of this signature. Only SetOverscan
// passes a count other than the default 0.
void KelmSettings::Set(Tag tag, int32_t value, int32_t count) {
    RetVal{kelmdln().KelmSettingsSet(m_Settings.Get(), static_cast<int32_t>(tag), 0, count, value)};
}

// Only all three zeros together are refused: (0, 0, 1) passes. The channels are separate native
// writes, so a failure at green leaves the new red beside the old green and blue.
void KelmSettings::SetChannels(Tag red, Tag green, Tag blue, uint8_t r, uint8_t g, uint8_t b) {
    if (r == 0 && g == 0 && b == 0) throw ArgumentError("r, g, b");
    Set(red, r);
    Set(green, g);
    Set(blue, b);
}

// Each native value is cut to its low 8 bits, and the outputs are assigned one by one, so a
// failing read leaves the earlier ones already changed.
void KelmSettings::GetChannels(Tag red, Tag green, Tag blue, uint8_t& r, uint8_t& g, uint8_t& b) const {
    r = static_cast<uint8_t>(Get(red));
    g = static_cast<uint8_t>(Get(green));
    b = static_cast<uint8_t>(Get(blue));
}

void KelmSettings::SetContrast(uint8_t r, uint8_t g, uint8_t b) {
    SetChannels(Tag::TAG_REDCONTRAST, Tag::TAG_GREENCONTRAST, Tag::TAG_BLUECONTRAST, r, g, b);
}

void KelmSettings::GetContrast(uint8_t& r, uint8_t& g, uint8_t& b) const {
    GetChannels(Tag::TAG_REDCONTRAST, Tag::TAG_GREENCONTRAST, Tag::TAG_BLUECONTRAST, r, g, b);
}

void KelmSettings::SetBrightness(uint8_t r, uint8_t g, uint8_t b) {
    SetChannels(Tag::TAG_REDBRIGHTNESS, Tag::TAG_GREENBRIGHTNESS, Tag::TAG_BLUEBRIGHTNESS, r, g, b);
}

void KelmSettings::GetBrightness(uint8_t& r, uint8_t& g, uint8_t& b) const {
    GetChannels(Tag::TAG_REDBRIGHTNESS, Tag::TAG_GREENBRIGHTNESS, Tag::TAG_BLUEBRIGHTNESS, r, g, b);
}

// A stored 0x00020003 reads as 3/2. A denominator of 32768 or more sets the sign bit, which is why
// the value is made unsigned before the shift.
Rational KelmSettings::GetScale(Tag tag) const {
    const auto packed = static_cast<uint32_t>(Get(tag));
    return Rational(static_cast<int32_t>(packed & 0xFFFFu), static_cast<int32_t>((packed >> 16) & 0xFFFFu));
}

// PackRational throws before Set is reached, so a refused scale leaves the block unchanged.
void KelmSettings::SetScale(Tag tag, Rational value) { Set(tag, PackRational(value)); }

Rational KelmSettings::XScale() const { return GetScale(Tag::TAG_SCALE_X); }
void KelmSettings::SetXScale(Rational value) { SetScale(Tag::TAG_SCALE_X, value); }
Rational KelmSettings::YScale() const { return GetScale(Tag::TAG_SCALE_Y); }
void KelmSettings::SetYScale(Rational value) { SetScale(Tag::TAG_SCALE_Y, value); }

// A block holding only some of the averaging bits reads as off, and Copy then writes 0 to the
// target.
bool KelmSettings::Smoothing() const { return Get(Tag::TAG_SCALING_EX) == kSmoothingOn; }
void KelmSettings::SetSmoothing(bool value) { Set(Tag::TAG_SCALING_EX, value ? kSmoothingOn : 0); }
bool KelmSettings::Invert() const { return Get(Tag::TAG_INVERT) != 0; }
void KelmSettings::SetInvert(bool value) { Set(Tag::TAG_INVERT, value ? 1 : 0); }
bool KelmSettings::Dither() const { return Get(Tag::TAG_DITHER) != 0; }
void KelmSettings::SetDither(bool value) { Set(Tag::TAG_DITHER, value ? 1 : 0); }

// There is no range check: whatever number the block holds becomes the enum value.
KelOrientation KelmSettings::Orientation() const { return static_cast<KelOrientation>(Get(Tag::TAG_ORIENTATION)); }
void KelmSettings::SetOrientation(KelOrientation value) { Set(Tag::TAG_ORIENTATION, static_cast<int32_t>(value)); }

// Red is the lowest byte: 0x00332211 gives red 0x11, green 0x22, blue 0x33.
Color KelmSettings::Overscan() const {
    const auto bgr = static_cast<uint32_t>(Get(Tag::TAG_OVERSCAN_COLOR));
    return Color::FromArgb(static_cast<uint8_t>(bgr), static_cast<uint8_t>(bgr >> 8), static_cast<uint8_t>(bgr >> 16));
}

void KelmSettings::SetOverscan(Color value) {
    using Mode = KelmDln::Overscan;
    if (value == Color::White()) {
        Set(Tag::TAG_OVERSCAN, static_cast<int32_t>(Mode::TAG_OVERSCAN_WHITE), 1);
    } else if (value == Color::Black()) {
        Set(Tag::TAG_OVERSCAN, static_cast<int32_t>(Mode::TAG_OVERSCAN_BLACK), 1);
    } else {
        // Red 0x12, green 0x34, blue 0x56 become 0x00563412, the layout that Overscan() takes
        // apart.
        const uint32_t bgr = uint32_t{value.R()} | (uint32_t{value.G()} << 8) | (uint32_t{value.B()} << 16);
        Set(Tag::TAG_OVERSCAN_COLOR, static_cast<int32_t>(bgr), 1);
    }
}

// A stored 3 reads as 2, while stored 0 and 1 both read as 0; Copy therefore turns a stored 0 into
// 1.
int32_t KelmSettings::ThresholdMode() const {
    const int32_t native = Get(Tag::TAG_KELM_THRESHOLDMODE);
    return native == 0 ? 0 : native - 1;
}
void KelmSettings::SetThresholdMode(int32_t value) {
    if (value == INT32_MAX) throw ArgumentError("value");  // the stored value plus one must fit
    Set(Tag::TAG_KELM_THRESHOLDMODE, value + 1);
}
int32_t KelmSettings::ThresholdType() const { return Get(Tag::TAG_KELM_THRESHOLDTYPE); }
void KelmSettings::SetThresholdType(int32_t value) { Set(Tag::TAG_KELM_THRESHOLDTYPE, value); }
int32_t KelmSettings::XOffset() const { return Get(Tag::TAG_OFFSET_X); }
void KelmSettings::SetXOffset(int32_t value) { Set(Tag::TAG_OFFSET_X, value); }
int32_t KelmSettings::YOffset() const { return Get(Tag::TAG_OFFSET_Y); }
void KelmSettings::SetYOffset(int32_t value) { Set(Tag::TAG_OFFSET_Y, value); }

void KelmSettings::Copy(const KelmSettings& settings) {
    uint8_t r = 0;
    uint8_t g = 0;
    uint8_t b = 0;
    settings.GetBrightness(r, g, b);
    SetBrightness(r, g, b);
    settings.GetContrast(r, g, b);
    SetContrast(r, g, b);
    SetDither(settings.Dither());
    SetInvert(settings.Invert());
    // Orientation is passed on as the raw tag value, without a detour through the enum.
    Set(Tag::TAG_ORIENTATION, settings.Get(Tag::TAG_ORIENTATION));
    SetXScale(settings.XScale());
    SetYScale(settings.YScale());
    SetSmoothing(settings.Smoothing());
    SetThresholdMode(settings.ThresholdMode());
    SetThresholdType(settings.ThresholdType());
    SetOverscan(settings.Overscan());
    SetXOffset(settings.XOffset());
    SetYOffset(settings.YOffset());
}

// Makes six native reads, and one failing read throws instead of giving a partial text. The
// qualified Kelvane::ToString is needed because the plain name would find this member function.
std::string KelmSettings::ToString() const {
    return fmt::format(
        "KelmSettings(Orientation={0}; ThresholdMode={1}; ThresholdType={2}; "
        "Scaling=({3};{4};Smoothing={5}))",
        Kelvane::ToString(Orientation()), ThresholdMode(), ThresholdType(), XScale().ToString(), YScale().ToString(),
        Smoothing() ? "True" : "False");
}

}  // namespace Kelvane
