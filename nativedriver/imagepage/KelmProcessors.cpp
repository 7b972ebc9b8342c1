/*
 * Turns the bands of an extraction into rows in caller memory or into a native page, and switches
 * smoothing off around it where the output needs that. Configure must come first: the memory sink
 * checks its room there, while the page sink writes the format as page tags and keeps it for End.
 * After each band, Save either moves the write pointer on through caller memory or stores the one
 * reused band buffer into the page. The settings guard is independent of both sinks and shares
 * only the caller's settings block.
 */
#include "imagepage/KelmProcessors.h"

#include "binding/RetVal.h"
#include "binding/strings.h"
#include "core/Exceptions.h"
#include "imagepage/KelmPageWrapper.h"
#include "imagepage/KelmPalette.h"
#include "imagepage/PackedRational.h"

#include <fmt/format.h>

#include <cstdlib>

namespace Kelvane {

using Drivers::RetVal;
using Drivers::strings;
using Native::kelmdln;

namespace {

// Widens before negating, so even INT32_MIN has a magnitude (2147483648).
int64_t Magnitude(int32_t value) { return value < 0 ? -int64_t{value} : int64_t{value}; }

// A page without resolution reads 0/0 (packed 0); the copy keeps having none.
void CopyResolution(KelmPageWrapper& page, KelmPageWrapper::TagNumber tag, Rational value) {
    // 0/0 has to bypass PackRational, which throws for a denominator of 0. 72/1 packs to 1 * 65536
    // + 72 = 65608.
    const int32_t packed = value == Rational(0, 0) ? 0 : PackRational(value);
    const Tag<int32_t> resolution(TagId(static_cast<int32_t>(tag)), packed);
    page.SetTag(&resolution);
}

}  // namespace

// ---- MemoryBufferProcessor ---------------------------------------------------------------------

MemoryBufferProcessor::MemoryBufferProcessor(uint8_t* pointer, int64_t capacity, int32_t bytesPerLine) noexcept
    : m_Pointer(pointer), m_Remaining(capacity), m_BytesPerLine(bytesPerLine) {}

// Defined here because the header only forward-declares KelmPalette, and unique_ptr needs the
// complete type to delete it.
MemoryBufferProcessor::~MemoryBufferProcessor() = default;

// The sign of the rectangle's extents is ignored, and the two resolutions are unused.
void MemoryBufferProcessor::Configure(const ColorFormat& colorFormat, const RECT& rect, Rational, Rational) {
    const int64_t rows = Magnitude(rect.bottom - rect.top);
    m_RowBytes = KelmPageWrapper::GetBytesPerLine(KelmPageWrapper::BitDepthOfPage(colorFormat),
                                                  static_cast<int32_t>(Magnitude(rect.right - rect.left)));
    const int64_t pitch = m_BytesPerLine == 0 ? m_RowBytes : Magnitude(m_BytesPerLine);
    if (m_BytesPerLine != 0 && pitch < m_RowBytes) {
        throw ArgumentError(
            fmt::format("rows {0} bytes apart cannot hold rows of {1} bytes", m_BytesPerLine, m_RowBytes));
    }
    // Every row counts with its full distance, the last one too: 50 rows of 100 bytes at distance
    // -128 need 50 * 128 = 6400 bytes. The 64-bit product keeps large regions from overflowing.
    const int64_t needed = rows * pitch;
    if (m_Pointer == nullptr || needed > m_Remaining) {
        throw ArgumentError(
            fmt::format("buffer of {0} bytes: the region needs {1} bytes", m_Pointer ? m_Remaining : 0, needed));
    }
}

void MemoryBufferProcessor::Save(int32_t bytesCount) {
    if (bytesCount < 0 || bytesCount > m_Remaining) {
        throw ArgumentError(
            fmt::format("a band of {0} bytes does not fit the {1} bytes left", bytesCount, m_Remaining));
    }
    m_Remaining -= bytesCount;
    // A negative row distance walks up through memory: the next band lies below the previous one.
    m_Pointer = m_BytesPerLine < 0 ? m_Pointer - bytesCount : m_Pointer + bytesCount;
}

void MemoryBufferProcessor::End(std::unique_ptr<KelmPalette> palette) { m_Palette = std::move(palette); }

// Moves the palette out, so a second call returns none.
std::unique_ptr<KelmPalette> MemoryBufferProcessor::GetPalette() { return std::move(m_Palette); }

// ---- KelmPageProcessor -------------------------------------------------------------------------

KelmPageProcessor::KelmPageProcessor(KelmPageWrapper& page) noexcept : m_Page(page) {}

KelmPageProcessor::~KelmPageProcessor() = default;

void KelmPageProcessor::WriteColorFormat() {
    m_Page.SetBitsPerSample(m_ColorFormat.BitsPerSample());
    m_Page.SetSamplesPerPixel(m_ColorFormat.SamplesPerPixel());
    m_Page.SetPhotometric(m_ColorFormat.Photometric());
}

void KelmPageProcessor::Configure(const ColorFormat& colorFormat, const RECT& rect, Rational xResolution,
                                  Rational yResolution) {
    m_ColorFormat = colorFormat;
    WriteColorFormat();
    m_Page.SetWidth(rect.right - rect.left);
    m_Page.SetHeight(rect.bottom - rect.top);
    CopyResolution(m_Page, KelmPageWrapper::TagNumber::XResolution, xResolution);
    CopyResolution(m_Page, KelmPageWrapper::TagNumber::YResolution, yResolution);
}

void KelmPageProcessor::SetAllocatedBufferSize(int32_t bufferSize) {
    // Must precede the cast below, which would turn -1 into a huge size.
    if (bufferSize < 0) throw ArgumentError(fmt::format("band buffer of {0} bytes", bufferSize));
    m_AllocatedBuffer.assign(static_cast<size_t>(bufferSize), 0);
}

void KelmPageProcessor::Save(int32_t bytesCount) {
    if (bytesCount < 0 || static_cast<size_t>(bytesCount) > m_AllocatedBuffer.size())
        throw KelException(strings::GetString("ImageHasDimensionGreater32K"));
    RetVal{
        kelmdln().KelmPageStore(m_Page.KelmPageHandle(), m_AllocatedBuffer.data(), static_cast<uint32_t>(bytesCount))};
}

// The palette is only lent to the page as a raw pointer and is destroyed here once SetPalette
// returns.
void KelmPageProcessor::End(std::unique_ptr<KelmPalette> palette) {
    RetVal{kelmdln().KelmPageEnd(m_Page.KelmPageHandle())};
    if (palette) {
        m_Page.SetPalette(palette.get());
        palette.reset();
    }
    // Written again after the palette, so that the format given to Configure has the last word on
    // the colour tags.
    WriteColorFormat();
}

std::unique_ptr<KelmPalette> KelmPageProcessor::GetPalette() const { return m_Page.Palette(); }

// ---- OriginalSettingsStorage -------------------------------------------------------------------

OriginalSettingsStorage::OriginalSettingsStorage(const KelmPageWrapper& kelmPage, KelmSettings& settings) noexcept
    : m_KelmPage(kelmPage), m_Settings(settings) {}

OriginalSettingsStorage::~OriginalSettingsStorage() {
    // An exception leaving a destructor would terminate the process.
    try {
        Restore();
    } catch (...) {  // NOLINT(bugprone-empty-catch): a destructor has no one to report to
    }
}

// A BlackWhite0 page going to an 8-bit output loses smoothing, while a 4-bit output leaves the
// settings alone. The flag stops a second call from saving the already bent value as the original.
void OriginalSettingsStorage::Save(const ColorFormat& bufferColorFormat) {
    const ColorFormat pageFormat = m_KelmPage.PageColorFormat();

    // Bilevel pages are smoothed only into 4-bit outputs: the grey formats and the 4-bit palette
    // format that bitmaps of smoothed bilevel pages are exported in.
    if (bufferColorFormat.BitDepth() != 4 &&
        (pageFormat == ColorFormat::BlackWhite0 || pageFormat == ColorFormat::BlackWhite1) && !m_SmoothingChanged) {
        m_OriginalSmoothing = m_Settings.Smoothing();
        // Set after the read but before the write: a failed read leaves nothing to restore, and a
        // failed write is still undone.
        m_SmoothingChanged = true;
        m_Settings.SetSmoothing(false);
    }
}

void OriginalSettingsStorage::Restore() {
    if (m_SmoothingChanged) {
        // Cleared first, so a write that throws is not repeated by the destructor.
        m_SmoothingChanged = false;
        m_Settings.SetSmoothing(m_OriginalSmoothing);
    }
}

}  // namespace Kelvane
