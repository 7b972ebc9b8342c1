/*
 * Parses the embedded tables into maps by culture and key, then answers text requests from them.
 * strings::GetString picks the culture, from the one set or from the localizer, and the shared
 * manager searches from specific to neutral. The set culture can change at run time and is guarded
 * by a mutex; the parsed tables are const after construction and are read without one.
 */
#include "binding/strings.h"

#include "core/KelLocalizer.h"

namespace Kelvane::Drivers {

StringResourceManager::StringResourceManager() {
    for (const EmbeddedStringTable& table : EmbeddedStringTables()) {
        auto& entries = m_Tables[std::string(table.culture)];
        std::string_view rest = table.text;
        while (!rest.empty()) {
            const size_t end = rest.find('\n');
            const std::string_view line = rest.substr(0, end);
            // A last line without a newline leaves nothing in rest, which ends the loop.
            rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 1);
            const size_t equals = line.find('=');
            if (line.empty() || line.front() == '#' || equals == std::string_view::npos) continue;
            // Splits at the first '=', so A=b=c stores b=c under A. When a key repeats within a
            // culture, emplace keeps the earlier text.
            entries.emplace(std::string(line.substr(0, equals)), std::string(line.substr(equals + 1)));
        }
    }
}

std::optional<std::string> StringResourceManager::GetString(std::string_view key, std::string_view culture) const {
    auto lookup = [&](std::string_view tableCulture) -> std::optional<std::string> {
        const auto table = m_Tables.find(tableCulture);
        if (table == m_Tables.end()) return std::nullopt;
        const auto entry = table->second.find(key);
        if (entry == table->second.end()) return std::nullopt;
        return entry->second;
    };
    if (!culture.empty()) {
        if (auto text = lookup(culture)) return text;
        // The first dash decides the parent: zh-Hans-CN falls back to zh without trying zh-Hans.
        const size_t dash = culture.find('-');
        if (dash != std::string_view::npos) {
            if (auto text = lookup(culture.substr(0, dash))) return text;
        }
    }
    return lookup("");
}

std::mutex& strings::CultureMutex() {
    static std::mutex mutex;
    return mutex;
}

// Callers must hold CultureMutex while they use the reference; Culture returns a copy, so its lock
// can end on return.
std::optional<std::string>& strings::CultureValue() {
    static std::optional<std::string> culture;
    return culture;
}

std::optional<std::string> strings::Culture() {
    std::lock_guard lock(CultureMutex());
    return CultureValue();
}

void strings::SetCulture(std::optional<std::string> culture) {
    std::lock_guard lock(CultureMutex());
    CultureValue() = std::move(culture);
}

const StringResourceManager& strings::ResourceManager() {
    static const StringResourceManager manager;
    return manager;
}

std::string strings::GetString(std::string_view resourceId) {
    const std::string culture = Culture().value_or(KelLocalizer::Language());
    return ResourceManager().GetString(resourceId, culture).value_or(std::string(resourceId));
}

}  // namespace Kelvane::Drivers
