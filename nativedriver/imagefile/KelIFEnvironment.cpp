/*
 * Turns the image-file library's format catalogue into framework objects and serves them, with the
 * environment's tags, to any thread. A catalogue is built by nested native queries: drivers, then
 * each driver's file formats, then the colour formats of each, then the compressions of each
 * colour format, with one KelIFFormat narrowed step by step. The finished write and read
 * catalogues share m_Catalogues with the language they were built in; a language change or a
 * change of the JPEG-in-TIFF setting builds replacements aside and assigns them under the
 * environment lock. Tag access goes through the native tag list and the tag converters, and the
 * PDF rendering settings are three such tags.
 */
#include "imagefile/KelIFEnvironment.h"

#include "binding/NativeTracer.h"
#include "binding/RetVal.h"
#include "core/Exceptions.h"
#include "core/KelLocalizer.h"
#include "core/Tag.h"
#include "imagefile/TagConverters.h"
#include "native/KeltiffnNative.h"

#include <kelplatform/TextConversion.h>

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <iterator>
#include <utility>

namespace Kelvane::Drivers {

using Native::keltiffn;

namespace {

using NameBuffer = std::array<char16_t, KEL_IF_NAME_BUFFER_UNITS>;

// JPEG compression in TIFF, for every colour format.
constexpr int32_t kJpegInTiff[] = {static_cast<int32_t>(KelFileType::Tiff), KEL_IF_CF_ANY,
                                   static_cast<int32_t>(KelCompression::Jpeg)};

// The display name: the text up to the first zero, within the buffer.
std::string NameOf(const NameBuffer& name) {
    // With no zero in the buffer, end is name.end() and the whole buffer becomes the name.
    const auto end = std::find(name.begin(), name.end(), u'\0');
    return kelplatform::ToUtf8(std::u16string_view(name.data(), static_cast<size_t>(end - name.begin())));
}

// Empty when the buffer has no "*." after the name's zero. Otherwise the text from behind the pair
// up to the next zero: with "TIF", zero, "*.tif", zero, the start is 6 and the result "tif".
std::string ExtensionOf(const NameBuffer& name) {
    const std::optional<size_t> start = GetExtensionFromFormatName(name.data(), name.size());
    if (!start) return {};
    const auto first = name.begin() + static_cast<std::ptrdiff_t>(*start);
    const auto end = std::find(first, name.end(), u'\0');
    return kelplatform::ToUtf8(std::u16string_view(&*first, static_cast<size_t>(end - first)));
}

// A count answered by the library; its result is ignored, as every catalogue query's: the count
// starts at 0 and a negative one lists nothing.
int16_t FormatCount(KelIFFormat format, int32_t tag) {
    int16_t count = 0;
    (void)KelTiffn::KelIFEnvGetFormatCount(&format, tag, &count);
    return std::max<int16_t>(count, 0);
}

// Takes the format by value, so the caller's structure stays as it was whatever the library writes
// into its argument. A query that fails without writing answers 0 and an empty name, because both
// are cleared before the call.
int32_t FormatValue(KelIFFormat format, int32_t tag, int16_t index, NameBuffer* name) {
    int32_t value = 0;
    if (name != nullptr) name->fill(u'\0');
    (void)KelTiffn::KelIFEnvGetFormat(&format, tag, index, name != nullptr ? name->data() : nullptr, &value);
    return value;
}

// The framework's rendering names against the runtime's raster modes. Setting takes the first entry
// of a name, reading the first of a mode: Default is the runtime's own default (colour), and the
// two modes the framework has no name for read as the nearest one.
constexpr std::pair<KelPDFRendering, int32_t> kPdfRenderings[] = {
    {KelPDFRendering::Color, KEL_IF_PDF_RENDER_RGB},  {KelPDFRendering::Default, KEL_IF_PDF_RENDER_RGB},
    {KelPDFRendering::Gray, KEL_IF_PDF_RENDER_GRAY8}, {KelPDFRendering::BlackWhite, KEL_IF_PDF_RENDER_BILEVEL_BLACK0},
    {KelPDFRendering::Gray, KEL_IF_PDF_RENDER_GRAY4}, {KelPDFRendering::BlackWhite, KEL_IF_PDF_RENDER_BILEVEL_WHITE0},
};

// Gray matches two entries and gets the first, the 8-bit mode, so the order of the table decides
// what is stored.
int32_t PdfRenderModeOf(KelPDFRendering rendering) {
    const auto* entry = std::find_if(std::begin(kPdfRenderings), std::end(kPdfRenderings),
                                     [&](const auto& pair) { return pair.first == rendering; });
    if (entry == std::end(kPdfRenderings))
        throw ArgumentError(fmt::format("{0} is no PDF rendering.", static_cast<int32_t>(rendering)));
    return entry->second;
}

// The reverse lookup is not one to one: the RGB mode meets the Color entry before Default, and the
// 4-bit grey mode reads as Gray, which would be stored again as 8-bit grey.
KelPDFRendering PdfRenderingOf(int32_t mode) {
    const auto* entry = std::find_if(std::begin(kPdfRenderings), std::end(kPdfRenderings),
                                     [&](const auto& pair) { return pair.second == mode; });
    if (entry == std::end(kPdfRenderings))
        throw KelNotSupportedTagException(
            fmt::format("The environment tag {0} holds {1}, which is no PDF rendering mode.",
                        static_cast<int32_t>(KEL_IF_ENVTAG_PDF_RENDERING), mode));
    return entry->first;
}

}  // namespace

std::optional<size_t> GetExtensionFromFormatName(const char16_t* str, size_t nLen) {
    if (str == nullptr) return std::nullopt;
    const char16_t* terminator = std::find(str, str + nLen, u'\0');
    // A buffer of length 0 ends here too, since the search then returns its start, which is also
    // its end.
    if (terminator == str + nLen) return std::nullopt;
    // Starting at the terminator keeps a "*." inside the display name from matching. The bound i +
    // 1 < nLen keeps the look at the second character inside the buffer. For "TIF", zero, "*.tif"
    // the terminator is at 3, the pair at 4 and 5, and the answer is 6.
    for (size_t i = static_cast<size_t>(terminator - str); i + 1 < nLen; ++i)
        if (str[i] == u'*' && str[i + 1] == u'.') return i + 2;
    return std::nullopt;
}

KelIFEnvironment& KelIFEnvironment::Instance() {
    // The library lock exists before the instance, so it is still there when the instance is
    // destroyed at process end.
    (void)KelTiffn::Lock();
    // Function-local statics are destroyed in reverse order of construction, so the instance goes
    // before this mutex.
    static std::mutex creation;
    static std::unique_ptr<KelIFEnvironment> instance;
    const std::lock_guard lock(creation);
    // Kept only when complete: a failure leaves no half-built environment.
    if (!instance) instance.reset(new KelIFEnvironment());
    // The pointer is not reset after creation, so the reference holds until process end. After
    // Release() callers still get this same object with its closed handle; no second environment
    // is made.
    return *instance;
}

// Runs without the environment lock: no other thread can reach the object before Instance() has
// stored it.
KelIFEnvironment::KelIFEnvironment() : m_Handle(KelIFEnvHandle::Create()) {
    // The language the names are built in is the one read before the build: a change meanwhile
    // rebuilds on the next read.
    m_Catalogues.language = KelLocalizer::Language();
    // Must come before the two builds, because the library hands out the display names in the
    // language set here.
    RetVal{keltiffn().KelIFEnvSetLanguage(m_Handle->Get(), m_Catalogues.language.c_str())};
    m_Catalogues.write = InitIFDrivers(KEL_IF_PACKAGE);
    m_Catalogues.read = InitIFDrivers(KEL_IF_PACKAGE_READ_ALL);
}

KelIFEnvironment::~KelIFEnvironment() { Release(); }

// The result is dropped because this is noexcept and also runs from the destructor, where a
// failure could not be raised.
void KelIFEnvironment::Release() noexcept { (void)m_Handle->Release(); }

// Needs one MonitorUnlock for each call. The PDF settings are read and written as three separately
// locked tags, so a caller that needs them consistent holds this lock around the whole call.
void KelIFEnvironment::MonitorLock() { m_Handle->Lock(); }
void KelIFEnvironment::MonitorUnlock() noexcept { m_Handle->Unlock(); }

std::shared_ptr<const IFDriversInfo> KelIFEnvironment::WriteDrivers() {
    // Held over both the reload and the copy of the pointer, so the snapshot returned is the one
    // just checked against the language.
    const std::lock_guard lock(*m_Handle);
    ReloadDriverInformation();
    return m_Catalogues.write;
}

std::shared_ptr<const IFDriversInfo> KelIFEnvironment::ReadDrivers() {
    const std::lock_guard lock(*m_Handle);
    ReloadDriverInformation();
    return m_Catalogues.read;
}

// The caller must hold the environment lock. After Release() the handle is no longer valid and the
// last catalogues are kept, whatever the language.
void KelIFEnvironment::ReloadDriverInformation() {
    if (!m_Handle->IsValid() || m_Catalogues.language == KelLocalizer::Language()) return;
    // Built aside: if a step raises, m_Catalogues keeps its old language as well, so the next read
    // finds the mismatch and tries again.
    Catalogues rebuilt;
    // The language can change during a pass, as the environment lock does not stop KelLocalizer.
    // If a pass starts with "de" and the language is "fr" at its end, the comparison fails and a
    // further pass builds in "fr".
    do {
        rebuilt.language = KelLocalizer::Language();
        RetVal{keltiffn().KelIFEnvSetLanguage(m_Handle->Get(), rebuilt.language.c_str())};
        rebuilt.write = InitIFDrivers(KEL_IF_PACKAGE);
        rebuilt.read = InitIFDrivers(KEL_IF_PACKAGE_READ_ALL);
    } while (rebuilt.language != KelLocalizer::Language());
    // Replaces write, read and language together; callers holding the former snapshots keep them
    // through their own shared pointers.
    m_Catalogues = std::move(rebuilt);
}

// The tag picks the catalogue: KEL_IF_PACKAGE lists what can be written, KEL_IF_PACKAGE_READ_ALL
// what can be read. Failed count queries leave a count of 0, so the result may be empty but is not
// null.
std::shared_ptr<const IFDriversInfo> KelIFEnvironment::InitIFDrivers(int32_t tag) const {
    auto drivers = std::make_shared<IFDriversInfo>();
    int32_t count = 0;
    (void)KelTiffn::KelIFEnvGetCount(m_Handle->Get(), &count);  // ignored: count starts at 0
    for (int32_t i = 0; i < count; ++i) {
        KelIFFormat format{};
        format.pEnv = m_Handle->Get();
        format.iDriver = i;
        const int16_t formats = FormatCount(format, tag);
        for (int16_t j = 0; j < formats; ++j) {
            KelIFDriverInfo info = GetDriverInfo(format, j, tag);
            // Read before the call below, because the order in which arguments are evaluated is
            // unspecified and info might already be moved from.
            const KelFileType packaging = info.Packaging();
            drivers->Add(packaging, std::move(info));
        }
    }
    const KelvaneTracer& tracer = NativeTracer::KelScanTracer();
    // Checked first so that the walk over every type, colour format and compression costs nothing
    // while tracing is off.
    if (tracer.Enabled()) {
        tracer.Info("Supported {0} formats for {1}", drivers->size(), tag == KEL_IF_PACKAGE ? "write" : "read");
        for (const auto& [type, info] : *drivers)
            for (const auto& [colorFormat, color] : info.ColorFormats())
                for (const auto& [compression, compress] : color.CompressionList())
                    tracer.Info("Type: {0} ({1}); Color format: {2} ({3}); Compression: {4} ({5})", ToString(type),
                                info.ToString(), colorFormat.ToString(), color.ToString(), ToString(compression),
                                compress.ToString());
    }
    return drivers;
}

// Two steps: the index formatNo yields the packaging code and the name, then a fresh format
// carrying that code is used to ask for features and colour formats.
KelIFDriverInfo KelIFEnvironment::GetDriverInfo(const KelIFFormat& driver, int16_t formatNo, int32_t tag) const {
    NameBuffer name{};
    const int32_t packaging = FormatValue(driver, tag, formatNo, &name);
    KelIFFormat format{};
    format.pEnv = m_Handle->Get();
    format.lPackaging = packaging;
    format.iDriver = driver.iDriver;
    const int32_t features = FormatValue(format, KEL_IF_FEATURES, 0, nullptr);
    return KelIFDriverInfo(driver.iDriver, features, static_cast<KelFileType>(packaging), NameOf(name),
                           ExtensionOf(name), GetColorFormats(format));
}

KelIFColorFormatList KelIFEnvironment::GetColorFormats(const KelIFFormat& format) const {
    KelIFColorFormatList list;
    const int16_t count = FormatCount(format, KEL_IF_COLORFORMAT);
    for (int16_t i = 0; i < count; ++i) {
        NameBuffer name{};
        // A fresh copy for each entry, so the colour format and flag set below do not leak into
        // the next index, which is again asked through the unchanged format.
        KelIFFormat colorFormat = format;
        colorFormat.lColorFormat = FormatValue(format, KEL_IF_COLORFORMAT, i, &name);
        // Set before the queries below and passed on to GetCompressionList, so samples, bits,
        // photometric and compressions are all asked for this one colour format.
        colorFormat.dwFlags |= KEL_IF_RESTRICTPARTS_CF;
        const int32_t spp = FormatValue(colorFormat, KEL_IF_SPP, 0, nullptr);
        const int32_t bps = FormatValue(colorFormat, KEL_IF_BPS, 0, nullptr);
        const int32_t photometric = FormatValue(colorFormat, KEL_IF_PHOTO, 0, nullptr);
        const ColorFormat cf(spp, bps, static_cast<KelPhotometric>(photometric));
        list.Add(cf, KelIFColorFormat(cf, NameOf(name), GetCompressionList(colorFormat)));
    }
    return list;
}

// The format must already carry the driver, packaging, colour format and restriction flag, as
// GetColorFormats fills them; the list is for that combination.
KelIFCompressionList KelIFEnvironment::GetCompressionList(const KelIFFormat& format) const {
    KelIFCompressionList list;
    const int16_t count = FormatCount(format, KEL_IF_COMPRESSION);
    for (int16_t i = 0; i < count; ++i) {
        NameBuffer name{};
        const auto compression = static_cast<KelCompression>(FormatValue(format, KEL_IF_COMPRESSION, i, &name));
        list.Add(compression, KelIFCompression(compression, NameOf(name)));
    }
    return list;
}

bool KelIFEnvironment::EnableJpegInTiffCompression() {
    const std::lock_guard lock(*m_Handle);
    const auto [type, cf, compression] = kJpegInTiff;
    // The library answers whether the format is hidden, so 0 means enabled.
    return keltiffn().KelIFEnvIsHiddenSaveFormat(m_Handle->Get(), type, cf, compression) == 0;
}

void KelIFEnvironment::SetEnableJpegInTiffCompression(bool enable) {
    const std::lock_guard lock(*m_Handle);
    const KelIFEnvRef env = m_Handle->Get();
    const auto [type, cf, compression] = kJpegInTiff;
    const bool hidden = keltiffn().KelIFEnvIsHiddenSaveFormat(env, type, cf, compression) != 0;
    // One flag says shown, the other hidden, so unequal means nothing to do: enable true with
    // hidden false is already shown. Enable true with hidden true goes on to show it.
    if (enable != hidden) return;  // already as asked: no native call, no rebuild
    const int32_t result = enable ? keltiffn().KelIFEnvShowSaveFormat(env, type, cf, compression)
                                  : keltiffn().KelIFEnvHideSaveFormat(env, type, cf, compression);
    KelIFErrCode(env, result);
    if (result != 0) return;
    // The copy carries over the read catalogue and the language; the setting concerns saving, so
    // the write catalogue alone is rebuilt.
    Catalogues rebuilt = m_Catalogues;
    rebuilt.write = InitIFDrivers(KEL_IF_PACKAGE);
    m_Catalogues = std::move(rebuilt);
}

int32_t KelIFEnvironment::PdfTagValue(int32_t tagId) {
    const std::shared_ptr<ITag> tag = GetTag(TagId(tagId));
    const auto* value = dynamic_cast<const TagInt*>(tag.get());
    // A dynamic_cast of null gives null, so a missing tag and one of another type both fail the
    // first test; the second catches an integer tag without a value.
    if (value == nullptr || !value->TypedValue())
        throw KelNotSupportedTagException(
            fmt::format("The environment has no integer tag {0} of the PDF rendering settings.", tagId));
    return *value->TypedValue();
}

PDFRenderingSettings KelIFEnvironment::PDFRendering() {
    return PDFRenderingSettings(PdfRenderingOf(PdfTagValue(KEL_IF_ENVTAG_PDF_RENDERING)),
                                PdfTagValue(KEL_IF_ENVTAG_PDF_RESOLUTION),
                                PdfTagValue(KEL_IF_ENVTAG_PDF_DETECT_DPI) != 0);
}

void KelIFEnvironment::SetPDFRendering(const PDFRenderingSettings& settings) {
    // Stored first because PdfRenderModeOf may reject the rendering; its ArgumentError then comes
    // before any of the three tags has been changed.
    SetTag(TagInt(TagId(KEL_IF_ENVTAG_PDF_RENDERING), PdfRenderModeOf(settings.Rendering())));
    SetTag(TagInt(TagId(KEL_IF_ENVTAG_PDF_RESOLUTION), settings.Resolution()));
    SetTag(TagInt(TagId(KEL_IF_ENVTAG_PDF_DETECT_DPI), settings.DetectPageResolution() ? 1 : 0));
}

// Answers 0 after Release() without calling the library.
KeltListRef KelIFEnvironment::GetEnvTagList() const {
    return m_Handle->IsValid() ? keltiffn().KelIFEnvGetTags(m_Handle->Get(), 0) : 0;
}

KeltTagRef KelIFEnvironment::FindEnvTag(TagId tagId) const {
    const KeltListRef list = GetEnvTagList();
    // A list of 0 raises here, which keeps a closed environment apart from a tag that is merely
    // absent.
    if (list == 0) RetVal{KEL_ERR_UNSAFE_DRIVER};
    return keltiffn().KeltListFind(list, tagId.Value());
}

std::shared_ptr<ITag> KelIFEnvironment::GetTag(TagId tagId) {
    // Covers the search and the conversion, since the tag found belongs to the environment's list
    // and could otherwise change in between.
    const std::lock_guard lock(*m_Handle);
    return NativeTagToITag(FindEnvTag(tagId), TagVariant::Environment);
}

void KelIFEnvironment::SetTag(const ITag& tag) {
    const std::lock_guard lock(*m_Handle);
    (void)ITagToNativeTag(GetEnvTagList(), tag, TagVariant::Environment);
}

std::vector<std::shared_ptr<ITag>> KelIFEnvironment::GetAutopipeTags(KelFileType fileType, ColorFormat colorFormat,
                                                                     KelCompression compression) {
    // The shared pointer keeps this snapshot alive after the lock is given up, even if another
    // thread swaps in a new catalogue.
    std::shared_ptr<const IFDriversInfo> drivers;
    {
        const std::lock_guard lock(*m_Handle);
        drivers = m_Catalogues.write;  // the current catalogue, without a language reload
    }
    KelIFFormat format{};
    format.pEnv = m_Handle->Get();
    format.iDriver = drivers->At(fileType).DriverId();
    format.lPackaging = static_cast<int32_t>(fileType);
    format.lCompression = static_cast<int32_t>(compression);
    // The native fields are one byte wide: 3 samples stay 3, while 256 would become 0.
    format.ucSamplesPerPixel = static_cast<uint8_t>(colorFormat.SamplesPerPixel() & 0xFF);
    format.ucBitsPerSample = static_cast<uint8_t>(colorFormat.BitsPerSample() & 0xFF);
    format.dwFlags = static_cast<uint32_t>(colorFormat.Photometric()) | KEL_IF_RESTRICTCF_ALL;
    // Asked last, because the query depends on the fields and flags filled in above; index 0 takes
    // the first colour format that the library answers.
    format.lColorFormat = FormatValue(format, KEL_IF_COLORFORMAT, 0, nullptr);

    // Zeroed so that a query that fails without writing gives a count of 0 and an empty result.
    KelIFRequiredTags required{};
    (void)KelTiffn::KelIFEnvGetFormat(&format, KEL_IF_REQUIRED, static_cast<int16_t>(format.iDriver), nullptr,
                                      reinterpret_cast<int32_t*>(&required));  // ignored, as every query
    // Keeps the loop inside the pairs array: a count of -1 becomes 0, and one above the maximum is
    // cut to it.
    const int32_t count = std::clamp<int32_t>(required.count, 0, KEL_IF_REQUIRED_MAX_PAIRS);
    std::vector<std::shared_ptr<ITag>> tags;
    for (int32_t i = 0; i < count; ++i)
        tags.push_back(std::make_shared<TagInt>(TagId(required.pairs[i].tag), required.pairs[i].value));
    return tags;
}

}  // namespace Kelvane::Drivers
