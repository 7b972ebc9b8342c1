// The process's one image-file environment: the native environment with every format driver, its
// write and read catalogues, its tags (PDF rendering settings) and the JPEG-in-TIFF save format.
//
// Threads. Every member may be called from any thread. The catalogues are immutable snapshots: a
// language change (KelLocalizer) or showing/hiding JPEG in TIFF builds new ones and swaps them in
// under the environment lock, so a catalogue a caller holds is never changed under it. Lock order:
// the environment lock (MonitorLock, Handle()'s lock) before KelTiffn::Lock(), never after.
#pragma once

#include "binding/KelvaneApi.h"
#include "core/ColorFormat.h"
#include "core/ITag.h"
#include "core/ImageFileEnums.h"
#include "core/PDFRenderingSettings.h"
#include "imagefile/KelIFCatalogue.h"
#include "imagefile/KelTiffn.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace Kelvane::Drivers {

class KELVANE_API KelIFEnvironment {
public:
    // The instance, created on first use. A failed creation raises its error and leaves nothing
    // behind: the next call tries again.
    static KelIFEnvironment& Instance();

    ~KelIFEnvironment();
    KelIFEnvironment(const KelIFEnvironment&) = delete;
    KelIFEnvironment& operator=(const KelIFEnvironment&) = delete;

    // The native environment; documents are created in it. Its lock is the environment lock. Not
    // valid (IsValid()) after Release().
    const std::shared_ptr<KelIFEnvHandle>& Handle() const noexcept { return m_Handle; }

    // The catalogues, rebuilt first when the framework language changed since they were built.
    std::shared_ptr<const IFDriversInfo> WriteDrivers();
    std::shared_ptr<const IFDriversInfo> ReadDrivers();

    // JPEG compression in TIFF files, offered for writing (hidden in a new environment).
    bool EnableJpegInTiffCompression();
    void SetEnableJpegInTiffCompression(bool enable);

    // The PDF rendering settings (environment tags 5841 to 5843). The rendering is stored as the
    // runtime's raster mode (Default and Color: RGB, Gray: 8-bit grey, BlackWhite: bilevel) and
    // read back by that mode, so Default reads as Color. Reading raises KelNotSupportedTagException
    // naming the tag when one is missing, no integer tag or no known mode; setting a rendering
    // outside the enumeration raises ArgumentError.
    PDFRenderingSettings PDFRendering();
    void SetPDFRendering(const PDFRenderingSettings& settings);

    // The tags that writing `fileType` in `colorFormat` with `compression` requires, as TagInt
    // (at most 14). A file type that is not in the write catalogue raises std::out_of_range.
    std::vector<std::shared_ptr<ITag>> GetAutopipeTags(KelFileType fileType, ColorFormat colorFormat,
                                                       KelCompression compression);

    // The environment tag `tagId`, or null when there is none.
    std::shared_ptr<ITag> GetTag(TagId tagId);
    // Stores `tag` into the environment's tags.
    void SetTag(const ITag& tag);

    // Hold the environment lock across several operations.
    void MonitorLock();
    void MonitorUnlock() noexcept;

    // Closes the native environment (documents keep it alive until they end). Afterwards tags
    // raise and no document can be created; the catalogues stay as they were.
    void Release() noexcept;

private:
    struct Catalogues {
        std::shared_ptr<const IFDriversInfo> write;
        std::shared_ptr<const IFDriversInfo> read;
        std::string language;
    };

    KelIFEnvironment();

    void ReloadDriverInformation();
    std::shared_ptr<const IFDriversInfo> InitIFDrivers(int32_t tag) const;
    KelIFDriverInfo GetDriverInfo(const KelIFFormat& driver, int16_t formatNo, int32_t tag) const;
    KelIFColorFormatList GetColorFormats(const KelIFFormat& format) const;
    KelIFCompressionList GetCompressionList(const KelIFFormat& format) const;
    KeltListRef GetEnvTagList() const;
    KeltTagRef FindEnvTag(TagId tagId) const;
    int32_t PdfTagValue(int32_t tagId);

    const std::shared_ptr<KelIFEnvHandle> m_Handle;
    Catalogues m_Catalogues;  // changed under the environment lock
};

// The position of the file extension in a name buffer of `nLen` UTF-16 units: the text after the
// first "*." that follows the display name's terminating zero; none when there is no such pair or
// the buffer holds no zero.
KELVANE_API std::optional<size_t> GetExtensionFromFormatName(const char16_t* str, size_t nLen);

}  // namespace Kelvane::Drivers
