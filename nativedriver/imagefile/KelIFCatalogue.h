// The format catalogue of the image-file environment: for each file type its format driver,
// display name, extension, feature bits, colour formats and their compressions.
//
// Every object is built complete by its constructor and never changed; the environment publishes a
// new catalogue when it rebuilds one, so a catalogue once handed out stays as it is and may be read
// from any thread.
#pragma once

#include "binding/KelvaneApi.h"
#include "core/ColorFormat.h"
#include "core/Exceptions.h"
#include "core/ImageFileEnums.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace Kelvane::Drivers {

// A map with unique keys, iterated in the order of insertion. Add() refuses a key that is already
// there (ArgumentError); At() a key that is not (std::out_of_range).
template <class Key, class Value>
class InsertionOrderedMap {
public:
    using value_type = std::pair<Key, Value>;
    using const_iterator = typename std::vector<value_type>::const_iterator;

    const_iterator begin() const noexcept { return m_Entries.begin(); }
    const_iterator end() const noexcept { return m_Entries.end(); }
    size_t size() const noexcept { return m_Entries.size(); }
    bool empty() const noexcept { return m_Entries.empty(); }

    const_iterator find(const Key& key) const {
        return std::find_if(m_Entries.begin(), m_Entries.end(), [&](const value_type& e) { return e.first == key; });
    }
    bool contains(const Key& key) const { return find(key) != end(); }
    const Value& At(const Key& key) const {
        const auto found = find(key);
        if (found == end()) throw std::out_of_range("The key is not in the catalogue.");
        return found->second;
    }

    void Add(Key key, Value value) {
        if (contains(key)) throw ArgumentError("An item with the same key has already been added.");
        m_Entries.emplace_back(std::move(key), std::move(value));
    }

private:
    std::vector<value_type> m_Entries;
};

class KELVANE_API KelIFCompression {
public:
    KelIFCompression(KelCompression compression, std::string displayName)
        : m_Compression(compression), m_DisplayName(std::move(displayName)) {}
    KelCompression Compression() const noexcept { return m_Compression; }
    const std::string& ToString() const noexcept { return m_DisplayName; }

private:
    KelCompression m_Compression;
    std::string m_DisplayName;
};

using KelIFCompressionList = InsertionOrderedMap<KelCompression, KelIFCompression>;

class KELVANE_API KelIFColorFormat {
public:
    KelIFColorFormat(ColorFormat colorFormat, std::string displayName, KelIFCompressionList compressions)
        : m_ColorFormat(colorFormat), m_DisplayName(std::move(displayName)), m_CompressList(std::move(compressions)) {}
    ColorFormat KelColorFormat() const noexcept { return m_ColorFormat; }
    const KelIFCompressionList& CompressionList() const noexcept { return m_CompressList; }
    const std::string& ToString() const noexcept { return m_DisplayName; }

private:
    ColorFormat m_ColorFormat;
    std::string m_DisplayName;
    KelIFCompressionList m_CompressList;
};

using KelIFColorFormatList = InsertionOrderedMap<ColorFormat, KelIFColorFormat>;

class KELVANE_API KelIFDriverInfo {
public:
    KelIFDriverInfo(int32_t driverId, int32_t features, KelFileType packaging, std::string formatName,
                    std::string fileExtension, KelIFColorFormatList colorFormats)
        : m_DriverId(driverId), m_Features(features), m_Packaging(packaging), m_FormatName(std::move(formatName)),
          m_FileExtension(std::move(fileExtension)), m_ColorFormats(std::move(colorFormats)) {}
    int32_t DriverId() const noexcept { return m_DriverId; }
    KelFileType Packaging() const noexcept { return m_Packaging; }
    int32_t Features() const noexcept { return m_Features; }
    const std::string& FileExtension() const noexcept { return m_FileExtension; }
    const KelIFColorFormatList& ColorFormats() const noexcept { return m_ColorFormats; }
    const std::string& ToString() const noexcept { return m_FormatName; }

private:
    int32_t m_DriverId;
    int32_t m_Features;
    KelFileType m_Packaging;
    std::string m_FormatName;
    std::string m_FileExtension;
    KelIFColorFormatList m_ColorFormats;
};

using IFDriversInfo = InsertionOrderedMap<KelFileType, KelIFDriverInfo>;

}  // namespace Kelvane::Drivers
