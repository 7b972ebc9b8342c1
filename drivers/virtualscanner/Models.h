// The scanner models of the virtual scanner module: one read-only table shared by every driver.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

// The model descriptions of the module record, in the order of the table below. A marker before a
// name tells the kind of model: '+' and '|' extended (duplex) models, '~' a flatbed.
#define VIRTUALSCANNER_MODEL_DESCRIPTIONS \
    "VS-300 Simplex Sheetfed\0+VS-600 Duplex Sheetfed\0|VS-1200 Duplex Production\0~VS-F1 Flatbed"

namespace virtualscanner {

struct Model {
    std::string_view name;       // the description without its marker
    std::string_view transport;  // driver string 2
    int16_t resolutionCount;     // how many of kResolutions the model offers (the lowest ones)
    bool feeder;
    bool flatbed;
    bool duplex;
    int32_t feederCapacity;  // sheets
    int32_t maxPageWidth;    // 1/1000 inch
    int32_t maxPageHeight;
};

// Every resolution of the models, lowest first, in dots per inch.
inline constexpr std::array<int16_t, 8> kResolutions = {75, 100, 150, 200, 300, 400, 600, 1200};

inline constexpr std::array<Model, 4> kModels = {{
    {"VS-300 Simplex Sheetfed", "Sheet feeder, simplex", 5, true, false, false, 50, 8500, 14000},
    {"VS-600 Duplex Sheetfed", "Sheet feeder, duplex; flatbed", 7, true, true, true, 100, 8500, 14000},
    {"VS-1200 Duplex Production", "Sheet feeder, duplex", 8, true, false, true, 500, 12000, 17000},
    {"VS-F1 Flatbed", "Flatbed", 8, false, true, false, 0, 8500, 11693},
}};

// The highest resolution of `model`.
constexpr int16_t MaxResolution(const Model& model) {
    return kResolutions[static_cast<size_t>(model.resolutionCount) - 1];
}

// The index of the model named `name` (without marker), if there is one.
constexpr std::optional<size_t> FindModel(std::string_view name) {
    for (size_t i = 0; i < kModels.size(); ++i) {
        if (kModels[i].name == name) return i;
    }
    return std::nullopt;
}

// Description `index` of the record's list, marker included.
constexpr std::string_view ModelDescription(size_t index) {
    constexpr std::string_view all{VIRTUALSCANNER_MODEL_DESCRIPTIONS, sizeof(VIRTUALSCANNER_MODEL_DESCRIPTIONS) - 1};
    size_t begin = 0;
    for (size_t i = 0; i < index; ++i) begin = all.find('\0', begin) + 1;
    const size_t end = all.find('\0', begin);
    return all.substr(begin, end == std::string_view::npos ? std::string_view::npos : end - begin);
}

constexpr bool TableMatchesDescriptions() {
    constexpr std::string_view all{VIRTUALSCANNER_MODEL_DESCRIPTIONS, sizeof(VIRTUALSCANNER_MODEL_DESCRIPTIONS) - 1};
    size_t separators = 0;
    for (char c : all) separators += c == '\0' ? 1 : 0;
    if (separators + 1 != kModels.size()) return false;
    for (size_t i = 0; i < kModels.size(); ++i) {
        std::string_view description = ModelDescription(i);
        if (!description.empty() && (description[0] == '+' || description[0] == '|' || description[0] == '~'))
            description.remove_prefix(1);
        if (description != kModels[i].name) return false;
        if (kModels[i].resolutionCount < 1 || kModels[i].resolutionCount > static_cast<int16_t>(kResolutions.size()))
            return false;
    }
    return true;
}
static_assert(TableMatchesDescriptions(), "the model table follows the module record's descriptions");

}  // namespace virtualscanner
