// The sinks of a region extraction and the settings guard around it.
//
// KelmPageWrapper::GetRect pulls a region out of the image-page library in bands and hands each
// band to an IProcessor: MemoryBufferProcessor writes the bands into caller memory,
// KelmPageProcessor stores them into a new native page. OriginalSettingsStorage changes the few
// settings values an extraction needs changed and puts them back afterwards, also after an error.
// Internal to the image-page classes; exported for their tests.
#pragma once

#include "binding/KelvaneApi.h"
#include "core/Color.h"
#include "core/ColorFormat.h"
#include "core/Rational.h"

#include <kelmdln/kelmdln.h>

#include <cstdint>
#include <memory>
#include <vector>

namespace Kelvane {

class KelmPageWrapper;
class KelmPalette;
class KelmSettings;

// The receiver of an extraction, called in this order: Configure, SetAllocatedBufferSize, then
// GetPointerAtBuffer / GetBytesPerLine / Save once per band, End once after the last band.
class KELVANE_API IProcessor {
public:
    virtual ~IProcessor() = default;
    // The colour format of the data, the output rectangle and the source page's resolutions.
    virtual void Configure(const ColorFormat& colorFormat, const RECT& rect, Rational xResolution,
                           Rational yResolution) = 0;
    // The largest number of bytes one band occupies.
    virtual void SetAllocatedBufferSize(int32_t bufferSize) = 0;
    virtual uint8_t* GetPointerAtBuffer() = 0;
    // Bytes between rows at GetPointerAtBuffer(); 0 = packed rows.
    virtual int32_t GetBytesPerLine() const = 0;
    // The band just written holds `bytesCount` bytes.
    virtual void Save(int32_t bytesCount) = 0;
    // The extraction is complete; `palette` is the palette of the result or none.
    virtual void End(std::unique_ptr<KelmPalette> palette) = 0;
};

// Writes the bands at their final place in caller memory, one after the other.
//
// The sink knows how many bytes it may write: Configure refuses (ArgumentError) a region that does
// not fit, before the first band, and Save refuses a band that would run past the end.
class KELVANE_API MemoryBufferProcessor final : public IProcessor {
public:
    // `capacity` bytes at `pointer`; rows `bytesPerLine` apart (0: packed, negative: each row
    // below the one before in memory, `pointer` being the top row).
    MemoryBufferProcessor(uint8_t* pointer, int64_t capacity, int32_t bytesPerLine) noexcept;
    ~MemoryBufferProcessor() override;

    void Configure(const ColorFormat& colorFormat, const RECT& rect, Rational xResolution,
                   Rational yResolution) override;
    void SetAllocatedBufferSize(int32_t) override {}
    uint8_t* GetPointerAtBuffer() override { return m_Pointer; }
    int32_t GetBytesPerLine() const override { return m_BytesPerLine; }
    void Save(int32_t bytesCount) override;
    void End(std::unique_ptr<KelmPalette> palette) override;

    // The kept palette; the caller takes it.
    std::unique_ptr<KelmPalette> GetPalette();

private:
    uint8_t* m_Pointer;
    int64_t m_Remaining;
    int32_t m_BytesPerLine;
    int32_t m_RowBytes = 0;
    std::unique_ptr<KelmPalette> m_Palette;
};

// Builds a new native page from the bands: its colour tags, size and resolutions first, then the
// bands stored into it, then the end of the page and its palette.
class KELVANE_API KelmPageProcessor final : public IProcessor {
public:
    // `page` is a new empty page owned by the caller.
    explicit KelmPageProcessor(KelmPageWrapper& page) noexcept;
    ~KelmPageProcessor() override;

    void Configure(const ColorFormat& colorFormat, const RECT& rect, Rational xResolution,
                   Rational yResolution) override;
    // Throws std::bad_alloc when the band buffer cannot be had.
    void SetAllocatedBufferSize(int32_t bufferSize) override;
    uint8_t* GetPointerAtBuffer() override { return m_AllocatedBuffer.data(); }
    int32_t GetBytesPerLine() const override { return 0; }
    // Throws KelException ("The image has dimension greater than 32K pixels.") for a band larger
    // than the buffer.
    void Save(int32_t bytesCount) override;
    void End(std::unique_ptr<KelmPalette> palette) override;

    std::unique_ptr<KelmPalette> GetPalette() const;

private:
    void WriteColorFormat();

    KelmPageWrapper& m_Page;
    ColorFormat m_ColorFormat;
    std::vector<uint8_t> m_AllocatedBuffer;
};

// Saves and restores the settings value an extraction changes: smoothing. (Invert and overscan are
// never bent: the image-page library smooths a bilevel page into grey of the output's own sense,
// and writes the overscan as the colour it is in the output's channel order and sense, thresholded
// like the page for a bilevel output of either sense.) The value is saved at most once; Restore
// writes back only what was saved. The destructor restores what is still saved (errors ignored),
// so an extraction that fails leaves the settings as it found them.
class KELVANE_API OriginalSettingsStorage {
public:
    OriginalSettingsStorage(const KelmPageWrapper& kelmPage, KelmSettings& settings) noexcept;
    ~OriginalSettingsStorage();
    OriginalSettingsStorage(const OriginalSettingsStorage&) = delete;
    OriginalSettingsStorage& operator=(const OriginalSettingsStorage&) = delete;

    // Bends the settings so that an extraction into `bufferColorFormat` comes out right.
    void Save(const ColorFormat& bufferColorFormat);
    // Writes back what Save changed; later calls do nothing.
    void Restore();

private:
    const KelmPageWrapper& m_KelmPage;
    KelmSettings& m_Settings;
    bool m_SmoothingChanged = false;
    bool m_OriginalSmoothing = false;
};

}  // namespace Kelvane
