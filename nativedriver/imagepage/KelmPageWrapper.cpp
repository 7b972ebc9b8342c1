/*
 * Wraps one native page: creates or adopts its handle, reads and writes its tags as integers,
 * stores pixel rows and replaces its colour map. The accessors for size, format and resolution go
 * through GetInt and SetInt, so the native page is the only place where these values live. Rows
 * can only be stored once width and sample layout are set, since these give the packed row length.
 * Besides the handle the wrapper owns default settings, created on demand, and a cached
 * thresholded page, both dropped when the page is released.
 */
#include "imagepage/KelmPageWrapper.h"

#include "binding/NativeTracer.h"
#include "binding/RetVal.h"
#include "binding/strings.h"
#include "core/Exceptions.h"
#include "imagepage/KelmPalette.h"
#include "imagepage/PackedRational.h"

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <mutex>
#include <vector>

namespace Kelvane {

using Drivers::RetVal;
using Drivers::strings;
using Native::kelmdln;

namespace {

// Applies to rows with a negative stride only, which SetBufferData stores one at a time.
constexpr int32_t kLongestBackwardRow = 32767;
// The native store entries take their byte counts as int32_t.
constexpr int64_t kLargestCount = std::numeric_limits<int32_t>::max();

// GetInt and SetInt cast a TagNumber straight to the native tag, so a differing value would
// silently address another tag.
static_assert(static_cast<int32_t>(KelmPageWrapper::TagNumber::ImageWidth) == KELM_PAGE_WIDTH &&
                  static_cast<int32_t>(KelmPageWrapper::TagNumber::SamplesPerPixel) == KELM_PAGE_SAMPLES_PER_PIXEL &&
                  static_cast<int32_t>(KelmPageWrapper::TagNumber::ColorMap) == TAG_COLORMAP,
              "the page tags are the library's");

}  // namespace

// The mutex is held during the native call, so a second thread creating its first page waits until
// initialisation is over.
void KelmPageWrapper::KelmDln::Init() {
    static std::mutex lock;
    static bool m_Initialized = false;
    const std::lock_guard<std::mutex> guard(lock);
    if (m_Initialized) return;
    m_Initialized = true;
    RetVal{kelmdln().KelmInitialize()};
}

// The member owns the handle as soon as it is written, so it is freed even if setting the width
// throws. The width of 0 makes Store refuse rows until a real one is set.
KelmPageWrapper::KelmPageWrapper() {
    KelmDln::Init();
    RetVal{kelmdln().KelmPageNew(m_KelmPage.Out())};
    SetWidth(0);
}

// Takes over an existing handle: the wrapper frees it later, so the caller must not.
KelmPageWrapper::KelmPageWrapper(int32_t kelmPage) noexcept : m_KelmPage(kelmPage) {}

KelmPageWrapper::~KelmPageWrapper() {
    // Read first because Reset sets the member to 0, and the trace line needs the number.
    const int32_t handle = m_KelmPage.Get();
    const int32_t code = m_KelmPage.Reset();
    m_DefaultSettings.reset();
    m_ThresholdedKelmPage.reset();
    // A destructor must not throw, so a failed free is only traced. Callers who need the result
    // use Release.
    if (code < 0) {
        const KelvaneTracer& tracer = Drivers::NativeTracer::Tracer();
        if (tracer.Enabled()) tracer.Error("KelmPageFree of page {0} failed with {1}", handle, code);
    }
}

KelmPageWrapper::KelmPageWrapper(KelmPageWrapper&&) noexcept = default;
KelmPageWrapper& KelmPageWrapper::operator=(KelmPageWrapper&&) noexcept = default;

// The members are emptied before the code is examined, so the wrapper is in the same state whether
// or not an error is raised. A second call finds no handle and gets code 0.
void KelmPageWrapper::Release() {
    const int32_t code = m_KelmPage.Reset();
    m_DefaultSettings.reset();
    m_ThresholdedKelmPage.reset();
    RetVal{code};
}

// The native page stays alive and from here on someone else has to free it.
void KelmPageWrapper::Detach() noexcept { (void)m_KelmPage.Detach(); }

int32_t KelmPageWrapper::GetInt(TagNumber tag) const {
    int32_t value = 0;
    RetVal{kelmdln().KelmPageGet(m_KelmPage.Get(), static_cast<int32_t>(tag), &value)};
    return value;
}

void KelmPageWrapper::SetInt(TagNumber tag, int32_t value) {
    RetVal{kelmdln().KelmPageSet(m_KelmPage.Get(), static_cast<int32_t>(tag), value)};
}

void KelmPageWrapper::SetTag(const ITag* tag) {
    if (tag == nullptr) throw ArgumentNullError("tag");
    // Native page tags are plain integers, so other value types are refused before the value is
    // read.
    if (tag->ValueType() != typeid(int32_t)) throw KelInvalidTypeException();
    const std::optional<int32_t> value = tag->ValueAsInt32(0);
    if (!value) throw ArgumentError(fmt::format("tag {0} has no value", tag->TagId()));
    RetVal{kelmdln().KelmPageSet(m_KelmPage.Get(), tag->TagId().Value(), *value)};
}

std::shared_ptr<Tag<int32_t>> KelmPageWrapper::GetTag(TagId tagId) const {
    if (tagId == TagId(0)) throw ArgumentError(strings::GetString("IncorrectTagId"));
    int32_t value = 0;
    RetVal{kelmdln().KelmPageGet(m_KelmPage.Get(), tagId.Value(), &value)};
    return std::make_shared<Tag<int32_t>>(tagId, value);
}

int32_t KelmPageWrapper::Width() const { return GetInt(TagNumber::ImageWidth); }
void KelmPageWrapper::SetWidth(int32_t value) { SetInt(TagNumber::ImageWidth, value); }
int32_t KelmPageWrapper::Height() const { return GetInt(TagNumber::ImageLength); }
void KelmPageWrapper::SetHeight(int32_t value) { SetInt(TagNumber::ImageLength, value); }
int32_t KelmPageWrapper::BitsPerSample() const { return GetInt(TagNumber::BitsPerSample); }
void KelmPageWrapper::SetBitsPerSample(int32_t value) { SetInt(TagNumber::BitsPerSample, value); }
int32_t KelmPageWrapper::SamplesPerPixel() const { return GetInt(TagNumber::SamplesPerPixel); }
void KelmPageWrapper::SetSamplesPerPixel(int32_t value) { SetInt(TagNumber::SamplesPerPixel, value); }

KelPhotometric KelmPageWrapper::Photometric() const {
    return static_cast<KelPhotometric>(GetInt(TagNumber::PhotometricInterpretation));
}
void KelmPageWrapper::SetPhotometric(KelPhotometric value) {
    SetInt(TagNumber::PhotometricInterpretation, static_cast<int32_t>(value));
}

Rational KelmPageWrapper::XResolution() const { return Rational::PackIntToRational(GetInt(TagNumber::XResolution)); }
// Numerator and denominator travel packed together in the one integer of the tag.
void KelmPageWrapper::SetXResolution(Rational value) { SetInt(TagNumber::XResolution, PackRational(value)); }
Rational KelmPageWrapper::YResolution() const { return Rational::PackIntToRational(GetInt(TagNumber::YResolution)); }
void KelmPageWrapper::SetYResolution(Rational value) { SetInt(TagNumber::YResolution, PackRational(value)); }

ColorFormat KelmPageWrapper::PageColorFormat() const {
    return ColorFormat(SamplesPerPixel(), BitsPerSample(), Photometric());
}

// Stores the whole image in one call, so the tags must be complete beforehand. The page must still
// have a height of 0, and one that already holds rows is refused.
void KelmPageWrapper::Store(std::span<const uint8_t> buffer) {
    if (buffer.empty()) throw ArgumentNullError("buffer");
    if (buffer.size() > static_cast<size_t>(kLargestCount)) {
        throw ArgumentError(
            fmt::format("buffer of {0} bytes: at most {1} bytes can be stored at once", buffer.size(), kLargestCount));
    }
    if (Width() == 0) throw ArgumentError(strings::GetString("IncorrectWidth"));
    if (SamplesPerPixel() == 0) throw ArgumentError(strings::GetString("IncorrectSPP"));
    if (BitsPerSample() == 0) throw ArgumentError(strings::GetString("IncorrectBPS"));
    if (Height() != 0) throw InvalidOperationError(strings::GetString("InvalidStateForStore"));

    // Remembered so that the format tags can be written back after the page has ended, leaving the
    // page with the format it had before the store.
    const ColorFormat format = PageColorFormat();
    RetVal{kelmdln().KelmPageStoreHuge(m_KelmPage.Get(), buffer.data(), static_cast<int32_t>(buffer.size()))};
    RetVal{kelmdln().KelmPageEnd(m_KelmPage.Get())};
    SetBitsPerSample(format.BitsPerSample());
    SetSamplesPerPixel(format.SamplesPerPixel());
    SetPhotometric(format.Photometric());
}

void KelmPageWrapper::SetBufferData(const uint8_t* buffer, int32_t stride, int32_t height) {
    if (buffer == nullptr) throw ArgumentNullError("buffer");
    if (height < 0) throw ArgumentError(fmt::format("height {0} is negative", height));
    // Widened before negating, because the lowest int32_t has no positive counterpart.
    const int64_t pitch = stride < 0 ? -int64_t{stride} : int64_t{stride};
    if (stride < 0 && pitch > kLongestBackwardRow)
        throw KelException(strings::GetString("ImageHasDimensionGreater32K"));
    const int64_t total = pitch * height;
    if (total > kLargestCount) {
        throw ArgumentError(fmt::format("{0} rows of {1} bytes are {2} bytes: at most {3} bytes can be stored at once",
                                        height, pitch, total, kLargestCount));
    }

    // The native store cuts rows at the packed row length; the padding of each row stays behind.
    int32_t rowBytes = 0;
    RetVal{kelmdln().KelmPageGet(m_KelmPage.Get(), TAG_KELM_BYTES_PER_LINE, &rowBytes)};
    // Longer rows are fine, their padding is skipped; shorter ones would make the store read into
    // the neighbouring row.
    if (height > 0 && pitch < rowBytes) {
        throw ArgumentError(fmt::format("stride {0} is shorter than a row of {1} bytes", stride, rowBytes));
    }

    const int32_t page = m_KelmPage.Get();
    // Rows without padding form one block and are stored in a single call. With a stride of 12 and
    // rows of 9 bytes the row-wise entry is needed to step over the 3 spare bytes.
    if (stride >= 0 && pitch == rowBytes) {
        RetVal{kelmdln().KelmPageStoreHuge(page, buffer, static_cast<int32_t>(total))};
    } else if (stride >= 0) {
        RetVal{kelmdln().KelmPageStoreRows(page, buffer, stride, height)};
    } else {
        // With a negative stride, buffer points to the first row and the next ones lie at lower
        // addresses: at a pitch of 12, row 2 starts 24 bytes before it.
        for (int32_t row = 0; row < height; ++row) {
            RetVal{kelmdln().KelmPageStore(page, buffer - row * pitch, static_cast<uint32_t>(rowBytes))};
        }
    }
    // Not examined: a page that ends short shows it in its height.
    (void)kelmdln().KelmPageEnd(page);
}

KelmSettings& KelmPageWrapper::CheckSettings(KelmSettings* settings) {
    if (settings != nullptr) return *settings;
    // Created on first need and kept, so the reference stays valid until the page is released or
    // destroyed.
    if (!m_DefaultSettings) m_DefaultSettings = std::make_unique<KelmSettings>();
    return *m_DefaultSettings;
}

std::unique_ptr<KelmPalette> KelmPageWrapper::Palette() const {
    const KelmSettings settings;
    return KelmPalette::PaletteFromKelmPage(this, ColorFormat::Empty, settings);
}

// The number of colours in an existing map is kept as an upper limit: 256 new colours on a page
// with 16 write the first 16, while 8 new colours write 8. A page without a map takes the count
// from the new palette.
void KelmPageWrapper::SetPalette(const KelmPalette* value) {
    if (value == nullptr) throw ArgumentNullError("value");

    // A palette page without colour map has no palette yet.
    int32_t colorMapEntries = 0;
    RetVal{kelmdln().KelmPageGet(m_KelmPage.Get(), TAG_COLORMAP, &colorMapEntries)};
    std::unique_ptr<KelmPalette> current = colorMapEntries > 0 ? Palette() : nullptr;
    int32_t count = current ? current->ColorCount() : value->ColorCount();
    current.reset();
    count = std::min(count, value->ColorCount());
    if (count > KELM_MAX_PALETTE_COLORS) {
        throw ArgumentError(
            fmt::format("a colour map holds at most {0} colours, not {1}", KELM_MAX_PALETTE_COLORS, count));
    }

    const std::vector<Color>& colors = value->Colors();
    const auto n = static_cast<size_t>(count);
    // Three bytes for each colour in the order red, green, blue, which the library then widens to
    // the 16-bit entries of the map.
    std::vector<uint8_t> rgb(3 * n);
    for (size_t i = 0; i < n; ++i) {
        rgb[3 * i] = colors[i].R();
        rgb[3 * i + 1] = colors[i].G();
        rgb[3 * i + 2] = colors[i].B();
    }
    std::vector<uint16_t> entries(3 * n);
    RetVal{kelmdln().KelmPaletteConvertToTiff(count, rgb.data(), entries.data())};
    // The count is in entries, not colours: 256 colours make 768.
    RetVal{kelmdln().KelmPageSetMany(m_KelmPage.Get(), TAG_COLORMAP, 3 * count, entries.data())};
}

}  // namespace Kelvane
