/*
 * Keeps the list of loaded format drivers, turns it into a catalogue of names and ids, and answers
 * queries by index on that catalogue. A change to the drivers, the hidden save formats or the
 * language is made under the mutex and ends in PublishLocked, which builds a new catalogue and
 * swaps the shared pointer. The query functions at the end take a catalogue and no lock, so a
 * count and the queries that follow it agree when they use the same snapshot. The environment tags
 * live in the TagStore and are read there without this mutex.
 */
#include "Environment.h"

#include "Tags.h"
#include "Text.h"

#include <algorithm>
#include <cstring>

namespace keltiff {

Environment::Environment() {
    m_Tags = TagStore::Instance().NewList();
    auto& tags = TagStore::Instance();
    // These defaults are repeated as the fallbacks in ReadSettingsNow, so a change to one belongs
    // in both places.
    tags.WriteInteger(m_Tags, KEL_IF_ENVTAG_PDF_RENDERING, KELT_LONG, 0, KELT_FLAG_WRITE);
    tags.WriteInteger(m_Tags, KEL_IF_ENVTAG_PDF_RESOLUTION, KELT_LONG, 200, KELT_FLAG_WRITE);
    tags.WriteInteger(m_Tags, KEL_IF_ENVTAG_PDF_DETECT_DPI, KELT_LONG, 0, KELT_FLAG_WRITE);
    // KEL_IF_CF_ANY acts as a wildcard here: IsHiddenLocked finds this entry for every colour
    // format of the file type. ShowSaveFormat erases by exact match, so this entry is lifted by
    // the same triple with KEL_IF_CF_ANY.
    m_Hidden.insert({KEL_IF_FILETYPE_TIFF, KEL_IF_CF_ANY, KEL_IF_COMPRESSION_JPEG});
    // Without this first call Snapshot would return null until the first change. No lock is
    // needed, as no other thread can hold the object during construction.
    PublishLocked();
}

Environment::~Environment() { TagStore::Instance().FreeList(m_Tags); }

// Reads the tags afresh on each call, so a changed tag counts from the next call on. A tag that
// yields no value falls back to the constructor's default, and a detect value other than 0 counts
// as true.
ReadSettings Environment::ReadSettingsNow() const {
    const auto& tags = TagStore::Instance();
    ReadSettings settings;
    settings.rendering = tags.ReadLong(m_Tags, KEL_IF_ENVTAG_PDF_RENDERING).value_or(0);
    settings.resolution = tags.ReadLong(m_Tags, KEL_IF_ENVTAG_PDF_RESOLUTION).value_or(200);
    settings.detectResolution = tags.ReadLong(m_Tags, KEL_IF_ENVTAG_PDF_DETECT_DPI).value_or(0) != 0;
    return settings;
}

// A null section is answered with a return code, an unknown one with a thrown KelError. Names
// match without regard to case, and "*" takes every built-in driver.
int32_t Environment::Add(const char* section) {
    if (section == nullptr) return KEL_ERR_PARAM;
    const bool all = std::strcmp(section, "*") == 0;
    std::lock_guard lock(m_Mutex);
    bool found = false;
    for (const FormatDriver* driver : BuiltInDrivers()) {
        if (!all && ::strcasecmp(section, driver->section) != 0) continue;
        found = true;
        // Loading a driver twice succeeds but leaves its first position alone. Drivers are only
        // appended, so an iDriver index that a caller already holds still means the same driver
        // afterwards.
        if (std::find(m_Drivers.begin(), m_Drivers.end(), driver) == m_Drivers.end()) m_Drivers.push_back(driver);
    }
    // Nothing has been added when no section matched, so throwing here leaves the drivers and the
    // published catalogue as they were.
    if (!found) Fail(KEL_ERR_NOTFOUND, "There is no format driver \"{0}\".", section);
    PublishLocked();
    return KEL_SUCCESS;
}

std::vector<const FormatDriver*> Environment::Drivers() const {
    std::lock_guard lock(m_Mutex);
    return m_Drivers;
}

std::shared_ptr<const Catalogue> Environment::Snapshot() const {
    std::lock_guard lock(m_Mutex);
    return m_Catalogue;
}

// Walks m_Drivers without locking, so the caller must hold m_Mutex. KEL_IF_CF_ANY as the colour
// format accepts a match in any colour format of the driver; the compression must be listed
// literally. Drivers without the write feature are passed over.
bool Environment::NamesSaveFormat(const SaveFormat& format) const {
    const auto [packaging, colorFormat, compression] = format;
    for (const FormatDriver* driver : m_Drivers) {
        if (driver->fileType != packaging || (driver->features & KEL_IF_FEATURE_WRITE) == 0) continue;
        for (const ColorFormatInfo& color : driver->colorFormats) {
            if (colorFormat != KEL_IF_CF_ANY && color.id != colorFormat) continue;
            if (std::find(color.compressions.begin(), color.compressions.end(), compression) !=
                color.compressions.end())
                return true;
        }
    }
    return false;
}

int32_t Environment::ShowSaveFormat(const SaveFormat& format) {
    std::lock_guard lock(m_Mutex);
    if (!NamesSaveFormat(format))
        Fail(KEL_ERR_NOTFOUND, "No loaded format driver writes file type {0:#x}, colour format {1}, compression {2}.",
             std::get<0>(format), std::get<1>(format), std::get<2>(format));
    // The erase count tells whether the set changed. Showing a format that has no entry of its own
    // succeeds without building a new catalogue.
    if (m_Hidden.erase(format) > 0) PublishLocked();
    return KEL_SUCCESS;
}

int32_t Environment::HideSaveFormat(const SaveFormat& format) {
    std::lock_guard lock(m_Mutex);
    if (!NamesSaveFormat(format))
        Fail(KEL_ERR_NOTFOUND, "No loaded format driver writes file type {0:#x}, colour format {1}, compression {2}.",
             std::get<0>(format), std::get<1>(format), std::get<2>(format));
    // The second member of the result is false when the format was already hidden; the catalogue
    // is then still right and is not rebuilt.
    if (m_Hidden.insert(format).second) PublishLocked();
    return KEL_SUCCESS;
}

// Two lookups decide: the exact triple, then the same file type and compression under
// KEL_IF_CF_ANY. It does not work the other way round: hiding one colour format does not make a
// query for KEL_IF_CF_ANY answer true. The caller holds m_Mutex.
bool Environment::IsHiddenLocked(const SaveFormat& format) const {
    const auto [packaging, colorFormat, compression] = format;
    return m_Hidden.count(format) > 0 || m_Hidden.count({packaging, KEL_IF_CF_ANY, compression}) > 0;
}

// Takes the lock itself, so code that already holds it must call IsHiddenLocked; std::mutex cannot
// be locked twice by one thread.
bool Environment::IsHidden(const SaveFormat& format) const {
    std::lock_guard lock(m_Mutex);
    return IsHiddenLocked(format);
}

void Environment::SetLanguage(Language language) {
    std::lock_guard lock(m_Mutex);
    if (language == m_Language) return;
    m_Language = language;
    PublishLocked();
}

// Builds a complete new catalogue before touching m_Catalogue. Readers with an older snapshot keep
// it unchanged, and an exception while building leaves the previous catalogue published. Apart
// from the constructor, callers hold m_Mutex.
void Environment::PublishLocked() {
    auto catalogue = std::make_shared<Catalogue>();
    for (const FormatDriver* driver : m_Drivers) {
        // Names are translated and converted to UTF-16 here, so the queries merely copy them. The
        // extension "jpg" becomes the pattern "*.jpg".
        CatalogueDriver entry{
            driver, Utf8ToUtf16(CatalogueText(driver->name, m_Language)), u"*." + Utf8ToUtf16(driver->extension), {}};
        for (const ColorFormatInfo& color : driver->colorFormats) {
            CatalogueColor colorEntry{&color, Utf8ToUtf16(CatalogueText(color.name, m_Language)), {}};
            for (const int32_t compression : color.compressions) {
                if (IsHiddenLocked({driver->fileType, color.id, compression})) continue;
                colorEntry.compressions.push_back({compression, Utf8ToUtf16(CompressionText(compression, m_Language))});
            }
            // A colour format stays in the catalogue even when all its compressions are hidden, so
            // hiding never shifts the colour indexes.
            entry.colors.push_back(std::move(colorEntry));
        }
        catalogue->drivers.push_back(std::move(entry));
    }
    m_Catalogue = std::move(catalogue);
}

// ---- Queries ------------------------------------------------------------------------------------

namespace {

// Writes `text` and its zero into the name buffer at `at`, never past its end; answers the unit
// after the zero.
size_t PutName(char16_t* buffer, size_t at, const std::u16string& text) noexcept {
    // A text that filled the buffer makes the previous call return exactly
    // KEL_IF_NAME_BUFFER_UNITS. Stopping here also keeps the subtraction below from wrapping
    // round.
    if (at >= KEL_IF_NAME_BUFFER_UNITS) return at;
    // One unit is reserved for the zero, so a long text is cut. With "PNG" at 0, units 0 to 2 take
    // the letters, unit 3 the zero, and the result is 4.
    const size_t n = std::min(text.size(), KEL_IF_NAME_BUFFER_UNITS - 1 - at);
    std::copy_n(text.data(), n, buffer + at);
    buffer[at + n] = 0;
    return at + n + 1;
}

// The index picks the driver, and a packaging other than 0 must then agree with its file type.
// Null stands for a bad index as well as for a mismatch. The result points into the catalogue and
// lives no longer than it.
const CatalogueDriver* DriverOf(const Catalogue& catalogue, const KelIFFormat& format) noexcept {
    if (format.iDriver < 0 || static_cast<size_t>(format.iDriver) >= catalogue.drivers.size()) return nullptr;
    const CatalogueDriver& driver = catalogue.drivers[static_cast<size_t>(format.iDriver)];
    if (format.lPackaging != 0 && format.lPackaging != driver.driver->fileType) return nullptr;
    return &driver;
}

bool MatchesRestriction(const ColorFormatInfo& color, const KelIFFormat& format) noexcept {
    // dwFlags carries two things: the restriction bits and, in the bits left over, the photometric
    // value to compare with. That value counts only when KEL_IF_RESTRICTCF_PHOTO is set.
    const uint32_t photometric = format.dwFlags & ~KEL_IF_RESTRICTION_BITS;
    if ((format.dwFlags & KEL_IF_RESTRICTCF_SPP) != 0 && color.samples != format.ucSamplesPerPixel) return false;
    if ((format.dwFlags & KEL_IF_RESTRICTCF_BPS) != 0 && color.bits != format.ucBitsPerSample) return false;
    if ((format.dwFlags & KEL_IF_RESTRICTCF_PHOTO) != 0 && static_cast<uint32_t>(color.photometric) != photometric)
        return false;
    return true;
}

std::vector<const CatalogueColor*> ColorsOf(const CatalogueDriver& driver, const KelIFFormat& format) {
    std::vector<const CatalogueColor*> colors;
    for (const CatalogueColor& color : driver.colors)
        if (MatchesRestriction(*color.format, format)) colors.push_back(&color);
    return colors;
}

// Null means either that no colour format was asked for or that the driver lacks it. An
// lColorFormat of 0 is looked up only when the flag is set.
const CatalogueColor* RestrictedColor(const CatalogueDriver& driver, const KelIFFormat& format) noexcept {
    if ((format.dwFlags & KEL_IF_RESTRICTPARTS_CF) == 0 && format.lColorFormat == 0) return nullptr;
    for (const CatalogueColor& color : driver.colors)
        if (color.format->id == format.lColorFormat) return &color;
    return nullptr;
}

// The compressions of one colour format, or of all of them (each once, in order of appearance).
std::vector<const CatalogueCompression*> CompressionsOf(const CatalogueDriver& driver, const KelIFFormat& format) {
    std::vector<const CatalogueCompression*> result;
    // The flag alone decides here, unlike in RestrictedColor: an lColorFormat without the flag
    // does not narrow the list.
    const bool restricted = (format.dwFlags & KEL_IF_RESTRICTPARTS_CF) != 0;
    const CatalogueColor* only = restricted ? RestrictedColor(driver, format) : nullptr;
    // An unknown colour format must give an empty list; going on with a null pointer would list
    // the compressions of all colour formats.
    if (restricted && only == nullptr) return result;
    for (const CatalogueColor& color : driver.colors) {
        if (only != nullptr && &color != only) continue;
        for (const CatalogueCompression& compression : color.compressions) {
            // Compares ids, not addresses, as each colour format has its own entries. Lists of 1,
            // 2 and 2, 3 merge to 1, 2, 3.
            const bool seen = std::any_of(result.begin(), result.end(),
                                          [&](const CatalogueCompression* c) { return c->id == compression.id; });
            if (!seen) result.push_back(&compression);
        }
    }
    return result;
}

// KEL_IF_PACKAGE asks for drivers that write; the other package queries ask for drivers that read.
bool Offers(const CatalogueDriver& driver, int32_t query) noexcept {
    const int32_t feature = query == KEL_IF_PACKAGE ? KEL_IF_FEATURE_WRITE : KEL_IF_FEATURE_READ;
    return (driver.driver->features & feature) != 0;
}

// A plain cast could turn a count above 32767 negative; this one stops at 32767.
int16_t Clamp16(size_t n) noexcept { return static_cast<int16_t>(std::min<size_t>(n, INT16_MAX)); }

}  // namespace

// Gives the number of indexes CatalogueQuery answers for the same format and query. Package
// queries concern the one driver at iDriver, so they count 0 or 1, and a caller lists packages by
// stepping iDriver.
int16_t CatalogueCount(const Catalogue& catalogue, const KelIFFormat& format, int32_t query) {
    const CatalogueDriver* driver = DriverOf(catalogue, format);
    if (driver == nullptr) return 0;
    switch (query) {
        case KEL_IF_PACKAGE:
        case KEL_IF_PACKAGE_READ:
        case KEL_IF_PACKAGE_READ_ALL: return Offers(*driver, query) ? 1 : 0;
        case KEL_IF_COLORFORMAT: return Clamp16(ColorsOf(*driver, format).size());
        case KEL_IF_COMPRESSION: return Clamp16(CompressionsOf(*driver, format).size());
        case KEL_IF_FEATURES: return 1;
        case KEL_IF_SPP:
        case KEL_IF_BPS:
        case KEL_IF_PHOTO:
        case KEL_IF_REQUIRED: return RestrictedColor(*driver, format) != nullptr ? 1 : 0;
        default: return 0;
    }
}

// Whatever cannot be answered leaves both outputs untouched, so a caller that must notice this
// presets them. Either pointer may be null; a name buffer needs room for KEL_IF_NAME_BUFFER_UNITS
// units.
void CatalogueQuery(const Catalogue& catalogue, const KelIFFormat& format, int32_t query, int16_t index, char16_t* name,
                    int32_t* value) {
    const CatalogueDriver* driver = DriverOf(catalogue, format);
    if (driver == nullptr || index < 0) return;
    const auto i = static_cast<size_t>(index);
    const auto setValue = [&](int32_t v) {
        if (value != nullptr) *value = v;
    };
    switch (query) {
        case KEL_IF_PACKAGE:
        case KEL_IF_PACKAGE_READ:
        case KEL_IF_PACKAGE_READ_ALL:
            if (i != 0 || !Offers(*driver, query)) return;
            setValue(driver->driver->fileType);
            // The inner call runs first and yields the position for the pattern, giving the name,
            // a zero, the pattern and a zero. A name that fills the buffer leaves no room for the
            // pattern.
            if (name != nullptr) PutName(name, PutName(name, 0, driver->name), driver->pattern);
            return;
        case KEL_IF_FEATURES: setValue(driver->driver->features); return;
        case KEL_IF_COLORFORMAT: {
            const auto colors = ColorsOf(*driver, format);
            if (i >= colors.size()) return;
            setValue(colors[i]->format->id);
            if (name != nullptr) PutName(name, 0, colors[i]->name);
            return;
        }
        case KEL_IF_COMPRESSION: {
            const auto compressions = CompressionsOf(*driver, format);
            if (i >= compressions.size()) return;
            setValue(compressions[i]->id);
            if (name != nullptr) PutName(name, 0, compressions[i]->name);
            return;
        }
        default: break;
    }
    // The remaining queries describe a single colour format, so they need one named in the format;
    // the index is not looked at beyond the test for negative values.
    const CatalogueColor* color = RestrictedColor(*driver, format);
    if (color == nullptr) return;
    switch (query) {
        case KEL_IF_SPP: setValue(color->format->samples); return;
        case KEL_IF_BPS: setValue(color->format->bits); return;
        case KEL_IF_PHOTO: setValue(color->format->photometric); return;
        case KEL_IF_REQUIRED: {
            if (value == nullptr) return;
            // The tags a pipeline must deliver for this colour format; never more than the record holds.
            const KelIFRequiredTag pairs[] = {{KEL_IF_TAG_BITS_PER_SAMPLE, color->format->bits},
                                              {KEL_IF_TAG_SAMPLES_PER_PIXEL, color->format->samples},
                                              {KEL_IF_TAG_PHOTOMETRIC, color->format->photometric}};
            // For this query the value pointer must lead to a whole KelIFRequiredTags record, not
            // to a single int32.
            auto* record = reinterpret_cast<KelIFRequiredTags*>(value);
            constexpr size_t count = std::min<size_t>(std::size(pairs), KEL_IF_REQUIRED_MAX_PAIRS);
            record->count = static_cast<int32_t>(count);
            std::copy_n(pairs, count, record->pairs);
            return;
        }
        default: return;
    }
}

}  // namespace keltiff
