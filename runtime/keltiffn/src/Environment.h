// The environment: the loaded format drivers, the save formats hidden from writing, the language of
// the display names and the environment tags. The catalogue that the queries read is an immutable
// snapshot, published anew under the lock on every change.
#pragma once

#include "Errors.h"
#include "Formats.h"

#include <keltiffn/keltiffn.h>

#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace keltiff {

struct CatalogueCompression {
    int32_t id;
    std::u16string name;
};

struct CatalogueColor {
    const ColorFormatInfo* format;
    std::u16string name;
    std::vector<CatalogueCompression> compressions;  // those not hidden
};

struct CatalogueDriver {
    const FormatDriver* driver;
    std::u16string name;
    std::u16string pattern;  // "*.ext"
    std::vector<CatalogueColor> colors;
};

struct Catalogue {
    std::vector<CatalogueDriver> drivers;
};

using SaveFormat = std::tuple<int32_t, int32_t, int32_t>;  // packaging, colour format, compression

class Environment {
public:
    Environment();
    ~Environment();
    Environment(const Environment&) = delete;
    Environment& operator=(const Environment&) = delete;

    int32_t Add(const char* section);
    std::vector<const FormatDriver*> Drivers() const;
    std::shared_ptr<const Catalogue> Snapshot() const;

    int32_t ShowSaveFormat(const SaveFormat& format);
    int32_t HideSaveFormat(const SaveFormat& format);
    bool IsHidden(const SaveFormat& format) const;
    void SetLanguage(Language language);

    KeltListRef Tags() const noexcept { return m_Tags; }
    // The rendering settings of the environment tags as they are now.
    ReadSettings ReadSettingsNow() const;
    LastError& Error() noexcept { return m_Error; }

private:
    bool IsHiddenLocked(const SaveFormat& format) const;
    bool NamesSaveFormat(const SaveFormat& format) const;
    void PublishLocked();

    mutable std::mutex m_Mutex;
    std::vector<const FormatDriver*> m_Drivers;
    std::set<SaveFormat> m_Hidden;
    Language m_Language = Language::English;
    std::shared_ptr<const Catalogue> m_Catalogue;
    KeltListRef m_Tags = 0;
    LastError m_Error;
};

// The catalogue queries on a snapshot.
int16_t CatalogueCount(const Catalogue& catalogue, const KelIFFormat& format, int32_t query);
void CatalogueQuery(const Catalogue& catalogue, const KelIFFormat& format, int32_t query, int16_t index, char16_t* name,
                    int32_t* value);

}  // namespace keltiff
